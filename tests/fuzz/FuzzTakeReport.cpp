// SPDX-License-Identifier: MIT
// The whole "Снять отчет" run on any replies and results a driver might give: the run ends,
// gives the window back (controls enabled, progress 0), leaves the report file closed, code
// page 1251 text, and an appended file's old bytes as they were. The question of the run over
// all documents is answered No, so the range the replies make is worked out but not taken.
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
#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"

namespace {

namespace id = driver::dispid;
using fuzzsupport::Check;
using fuzzsupport::Result;
using platform::dialogs::MessageAnswer;

}  // namespace

// Input: byte 0 the report type (8: every document), byte 1 flags (print, append, a receipt
// open, the report mode refused, the device dump), byte 2 the result code of the exchanges;
// the rest, split at '\n', the reply of every command, the reply of "174", then the blocks of
// the readings. The dump runs only when its flag is set: it alone makes some 550 driver calls,
// several times a whole report run, and the dump target fuzzes it on its own.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3) return 0;
  static const int32_t kCodes[] = {0, 0, 0, 1, -1, -4008};
  const int type = data[0] % 9;
  const uint8_t flags = data[1];
  const int32_t code = kCodes[data[2] % (sizeof kCodes / sizeof kCodes[0])];
  std::vector<std::string> parts = fuzzsupport::Split(
      std::string_view(reinterpret_cast<const char*>(data) + 3, size - 3), '\n', 40);
  parts.resize(std::max<size_t>(parts.size(), 2));

  fuzzsupport::RunInput([&] {
    static fuzzsupport::ScriptedDriver fake;  // the run's one driver object, reset for each input
    fake.Reset();
    fake.DefaultReply(parts[0], Result{code});
    fake.Reply("174", parts[1], Result{code});
    std::vector<fuzzsupport::RawReply> blocks;
    for (size_t i = 2; i < parts.size(); ++i) blocks.push_back({parts[i], Result{code}});
    blocks.push_back({"000218", {}});
    fake.Replies("175005", blocks);
    fake.Set(id::ReceiptState, (flags & 4) ? 1 : 0);
    fake.OnMethod(id::RefreshStatus, {Result{}, Result{}, Result{code}});
    fake.OnMethod(id::EnterMode, {Result{(flags & 8) ? -4006 : 0, "Чек открыт"}});
    fake.OnMethod(id::ReadBlockVersion, {Result{}, Result{-3902, "Нет такого блока"}});
    driver::FiscalDriver client;
    client.Attach(fake.Ref());

    const std::filesystem::path file = fuzzsupport::ProcessFolder("take") / "report.txt";
    const std::string old = "old contents\r\nwithout an end";
    const bool append = flags & 2;
    if (append) {
      fuzzsupport::WriteAll(file, old);
    } else {
      std::filesystem::remove(file);
    }

    fuzzsupport::FreshReportState(100);
    fuzzsupport::FuzzWindow window;
    window.controls.PasswordText = "30";
    window.controls.KpkNumber = 5, window.controls.ShiftFrom = 2, window.controls.ShiftTo = 3;
    window.controls.DateToDay = 31, window.controls.DateToMonth = 12;
    window.controls.DateToYear = 5;
    window.controls.PrintReport = flags & 1;
    window.controls.AllDocuments = type == 8;
    if (type < 8) window.reportTypeIndex = type;
    // Yes to the open receipt, when there is one; No to the range of every document.
    window.host.answers = {MessageAnswer::No};
    if (flags & 4) window.host.answers.push_front(MessageAnswer::Yes);
    window.host.saveAsAnswers = {file.string()};
    window.fileExistsChoices = {1};

    reports::TakeReport(window, client, {2005, 6, 1, 10, 21, 0},
                        (flags & 16) ? &devinfo::WriteDeviceDump : nullptr);

    Check(window.controlsEnabled);
    Check(window.lastProgress <= 0);  // never set, or back at 0
    Check(!reports::ReportFile().ReportStream.IsOpen());
    std::string outcome =
        window.Outcome() + fuzzsupport::Joined(window.host.MessageTexts());
    if (std::filesystem::exists(file)) {
      const std::string bytes = fuzzsupport::ReadAll(file);
      Check(fuzzsupport::IsCp1251Text(bytes));
      if (append) Check(bytes.compare(0, old.size(), old) == 0);
      outcome += bytes;
    }
    fuzzsupport::FreshReportState(100);  // nothing this input made outlives it
    fake.Reset();
    return outcome;
  });
  return 0;
}
