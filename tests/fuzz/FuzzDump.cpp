// SPDX-License-Identifier: MIT
// The device dump and the range query on any replies and member values a driver might give:
// the dump closes the report file on every path, writes code page 1251 text only, and never
// loses what the file held before it; the range query gives the window back.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzReports.h"
#include "FuzzSupport.h"
#include "FuzzWindow.h"
#include "ScriptedDriver.h"
#include "devinfo/DeviceDump.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "reports/RangeQuery.h"
#include "reports/ReportFile.h"

namespace {

namespace id = driver::dispid;
using fuzzsupport::Check;
using fuzzsupport::Result;

}  // namespace

// Input: byte 0 picks the result code of the exchanges and of the status refreshes, byte 1 the
// number of firmware blocks, bytes 2 to 9 the member numbers; the rest, split at '\n', gives
// the replies of "069", "174" and of every other command, then the device's texts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 10) return 0;
  static const int32_t kCodes[] = {0, 0, 0, 1, -1, -3902, 13};
  const int32_t code = kCodes[data[0] % (sizeof kCodes / sizeof kCodes[0])];
  const int blocks = data[1] % 5;
  std::vector<std::string> parts = fuzzsupport::Split(
      std::string_view(reinterpret_cast<const char*>(data) + 10, size - 10), '\n', 7);
  parts.resize(7);

  fuzzsupport::RunInput([&] {
    static fuzzsupport::ScriptedDriver fake;  // the run's one driver object, reset for each input
    fake.Reset();
    fake.Reply("069", parts[0], Result{code});
    fake.Reply("174", parts[1], Result{code});
    fake.DefaultReply(parts[2], Result{code});
    fake.SetText(id::FirmwareVersion, parts[3]);
    fake.SetText(id::FactoryNumber, parts[4]);
    fake.SetText(id::TaxpayerNumber, parts[5]);
    fake.SetText(id::RegistrationNumber, parts[6]);
    const int32_t numbers[] = {id::Mode,           id::SubMode,       id::ReceiptState,
                               id::ShiftNumber,    id::RegisterValue, id::DecimalPlaces,
                               id::DocumentNumber, id::ReceiptNumber};
    for (int i = 0; i < 8; ++i) fake.Set(numbers[i], static_cast<int8_t>(data[2 + i]) * 1000003);
    fake.SetBool(id::Fiscalized, data[2] & 1);
    fake.OnMethod(id::RefreshStatus,
                  {Result{code == -1 && (data[3] & 1) ? 0 : code}, Result{code}});
    fake.OnMethod(id::QueryReceiptSum, {Result::Returning(static_cast<int32_t>(data[4]) << 24)});
    fake.OnMethod(id::ReadBlockVersion, [blocks](fuzzsupport::ScriptedDriver& f) {
      return f.Value(id::BlockNumber).AsI4() > blocks ? Result{-3902, "Нет такого блока"}
                                                      : Result{};
    });
    fake.OnMethod(id::ReadRegister, {Result{code}});
    driver::FiscalDriver client;
    client.Attach(fake.Ref());

    // The dump goes after what the file already held.
    const std::string path = (fuzzsupport::ProcessFolder("dump") / "report.txt").string();
    const std::string old = "old\r\n";
    fuzzsupport::WriteAll(path, old);
    fuzzsupport::FreshReportState(100);
    reports::ReportFile().ReportPath = path;
    Check(reports::OpenReportStream());
    fuzzsupport::FuzzWindow window;
    devinfo::WriteDeviceDump(window, client);
    Check(!reports::ReportFile().ReportStream.IsOpen());
    const std::string bytes = fuzzsupport::ReadAll(path);
    Check(bytes.compare(0, old.size(), old) == 0);
    Check(fuzzsupport::IsCp1251Text(bytes));

    fuzzsupport::FuzzWindow query;
    reports::RangeQuery(query, client);
    Check(query.controlsEnabled);
    std::string outcome = window.Outcome() + bytes + query.Outcome();
    fuzzsupport::FreshReportState(100);  // nothing this input made outlives it
    fake.Reset();
    return outcome;
  });
  return 0;
}
