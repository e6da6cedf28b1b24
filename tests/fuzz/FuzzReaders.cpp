// SPDX-License-Identifier: MIT
// The text and digital readers on any sequence of blocks a driver might answer: the input is
// split at '\n' into the replies of successive "175005" exchanges, the first byte of each
// choosing the exchange's result code. Every reading must end, and every journal line must be
// valid text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "FuzzReports.h"
#include "FuzzSupport.h"
#include "FuzzWindow.h"
#include "ScriptedDriver.h"
#include "driver/FiscalDriver.h"
#include "platform/text/CodePages.h"
#include "reports/Readers.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<fuzzsupport::RawReply> blocks;
  std::string input(reinterpret_cast<const char*>(data), size);
  std::size_t start = 0;
  while (start <= input.size() && blocks.size() < 64) {
    std::size_t end = input.find('\n', start);
    if (end == std::string::npos) end = input.size();
    std::string part = input.substr(start, end - start);
    int32_t code = 0;
    if (!part.empty()) {
      unsigned char c = static_cast<unsigned char>(part[0]);
      code = c % 7 == 0 ? -1 : c % 11 == 0 ? 2 : 0;
      part.erase(0, 1);
    }
    blocks.push_back({part, fuzzsupport::Result(code)});
    start = end + 1;
  }
  // Whatever the input, the register ends the report after it.
  blocks.push_back({"000218", {}});

  fuzzsupport::RunInput([&] {
    std::string outcome;
    for (int digital = 0; digital < 2; ++digital) {
      fuzzsupport::FreshReportState(200);
      static fuzzsupport::ScriptedDriver
          fake;  // the run's one driver object, reset for each reading
      fake.Reset();
      driver::FiscalDriver client;
      client.Attach(fake.Ref());
      fuzzsupport::FuzzWindow window;
      window.checkJournal = true;  // every journal line valid text
      fake.Reply("175001", "000000");
      fake.Replies("175005", blocks);
      if (digital) {
        reports::ReadDigitalReport(window, client, "175001", false, true);
      } else {
        reports::ReadTextReport(window, client, "175001", false, true);
      }
      fuzzsupport::Check(fake.CommandsSent() <= 300);
      outcome += window.Outcome();
      fake.Reset();  // nothing this reading scripted outlives it
    }
    fuzzsupport::FreshReportState(200);
    return outcome;
  });
  return 0;
}
