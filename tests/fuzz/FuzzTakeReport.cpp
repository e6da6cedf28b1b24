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

fuzzsupport::ScriptedDriver& Fake() {
  static fuzzsupport::ScriptedDriver fake;  // the run's one driver object, reset for each input
  return fake;
}

// The device dump as the run calls it. Most inputs with the dump have it lose the link early:
// the dump makes some 550 driver calls, most of them reading the registers, and the dump
// target fuzzes those on its own; what the run must survive is a dump that ends on any of its
// ways out, which the whole dump and those cut short give.
struct DumpCut {
  unsigned lostAt = 0;  // the dump's status look (1-based) from which the link is lost; 0: never
  int32_t runCode = 0;  // what the run's status looks give after the dump
} dumpCut;

reports::DumpEnd CutDump(reports::RequestView& view, driver::FiscalDriver& d) {
  if (dumpCut.lostAt != 0) {
    // Before it, the looks answer; 1 is the dump's first, 2 and 3 its checks before the blocks
    // and before the registers.
    std::vector<Result> looks(dumpCut.lostAt - 1, Result{});
    looks.push_back(Result{-1});
    Fake().OnMethod(id::RefreshStatus, std::move(looks));
  }
  reports::DumpEnd end = devinfo::WriteDeviceDump(view, d);
  if (dumpCut.lostAt != 0) Fake().OnMethod(id::RefreshStatus, {Result{dumpCut.runCode}});
  return end;
}

}  // namespace

// Input: byte 0 the report type (8: every document), byte 1 flags (print, append, a receipt
// open, the report mode refused, the device dump, and in bits 5 and 6 how far the dump goes:
// 0 whole, 1 to 3 the link lost at its first look, before its blocks, before its registers),
// byte 2 the result code of the exchanges; the rest, split at '\n', the reply of every
// command, the reply of "174", then the blocks of the readings. The dump runs only when its
// flag is set: it alone makes some 550 driver calls, several times a whole report run, and the
// dump target fuzzes it on its own.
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
    fuzzsupport::ScriptedDriver& fake = Fake();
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

    static const std::filesystem::path file = fuzzsupport::ProcessFolder("take") / "report.txt";
    static const std::string old = "old contents\r\nwithout an end";
    const bool append = flags & 2;
    // A run appends to the old contents (a file the last append left is cut back to them), or
    // makes the file anew: one the last input left is removed.
    static bool fileLeft = false, leftWithOld = false;
    if (append) {
      fuzzsupport::CutBackTo(file, old, fileLeft && leftWithOld);
    } else if (fileLeft) {
      Check(::unlink(file.c_str()) == 0);
    }
    fileLeft = false;
    leftWithOld = false;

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

    dumpCut = DumpCut{static_cast<unsigned>(flags >> 5 & 3), code};
    reports::TakeReport(window, client, {2005, 6, 1, 10, 21, 0}, (flags & 16) ? &CutDump : nullptr);

    Check(window.controlsEnabled);
    Check(window.lastProgress <= 0);  // never set, or back at 0
    Check(!reports::ReportFile().ReportStream.IsOpen());
    std::string outcome;
    if (fuzzsupport::Twice())
      outcome = window.Outcome() + fuzzsupport::Joined(window.host.MessageTexts());
    bool found = false;
    const std::string bytes = fuzzsupport::ReadAll(file, &found);
    if (found) {
      Check(fuzzsupport::IsCp1251Text(bytes));
      if (append) Check(bytes.compare(0, old.size(), old) == 0);
      if (fuzzsupport::Twice()) outcome += bytes;
      fileLeft = true;
      leftWithOld = append;
    }
    fuzzsupport::FreshReportState(100);  // nothing this input made outlives it
    fake.Reset();
    return outcome;
  });
  return 0;
}
