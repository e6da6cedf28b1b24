// SPDX-License-Identifier: MIT
// The device dump swept: a report into a new file is taken once on a healthy link, and then once
// for every exchange k of its dump with the link lost for good from k, with exchange k alone
// lost (the link drops there and is opened again for the next), and with
// exchange k alone refused by the register. Whatever happens, a dump that is not
// the healthy one is marked once, at its end, with every line either the healthy dump's line at
// that place or that line's label with "не прочитано — (<code>) <text>"; the run ends short (exit
// status 1) with its status line on the mark. No value that was not read is shown as a value.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "devinfo/DeviceDump.h"
#include "driver/Dispids.h"
#include "platform/text/CodePages.h"
#include "reports/Catalogue.h"
#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/TempRegistry.h"
#include "tests/sweep/SweepSupport.h"

namespace {

namespace id = driver::dispid;
using namespace sweeptest;

// Two short shifts; the activation totals without a print are the report taken after the dump.
const char kScenario[] = R"({
  "device": {"mode": 1, "password": "30",
             "activation": {"date": "2005-04-07", "time": "09:05", "shift": 35}},
  "journal": {"seed": 5, "shifts": 2, "receipts_per_shift": [1, 2], "last_shift_open": false,
              "first_kpk": 500},
  "clock": {"start": "2005-06-01 10:20:30"}FAULTS
})";

// Short time-outs, as no fault here waits for one. A time-out a busy machine causes besides only
// adds a failed exchange, which the checks below hold for as for any other.
const char kTimeouts[] = "timeout_ms=50\nbyte_timeout_ms=5\nretries=0\n";

constexpr auto kRunBound = std::chrono::seconds(60);

const std::string kDumpMark = "Сведения о ККМ сняты не полностью: ";
const std::string kNotRead = "не прочитано — (";

enum class Fault { None, LostForGood, LostOnce, Refused };

const char* Name(Fault f) {
  switch (f) {
    case Fault::None:
      return "none";
    case Fault::LostForGood:
      return "lost for good";
    case Fault::LostOnce:
      return "lost once";
    case Fault::Refused:
      return "refused";
  }
  return "?";
}

struct Outcome {
  std::vector<std::string> lines;     // of the whole file, UTF-8
  std::vector<std::string> commands;  // every exchange of the trace, switching on included
  int beforeRun = 0;                  // the exchanges of switching on
  reports::RunEnd end = reports::RunEnd::Failed;
  std::string resultLine;
};

// The dump's lines: everything before the header's two empty lines and asterisks.
std::vector<std::string> DumpLines(const std::vector<std::string>& lines) {
  const auto header = std::find(lines.begin(), lines.end(), "Отчеты из ЭКЛЗ");
  if (header == lines.end()) return lines;
  return {lines.begin(), header - std::min<std::ptrdiff_t>(3, header - lines.begin())};
}

bool StartsWith(const std::string& text, const std::string& lead) {
  return text.rfind(lead, 0) == 0;
}

// "" when `got` (without its mark) is the healthy dump `whole` as far as it goes, each line
// either the healthy one or its label with the not-read text; else what is wrong.
std::string ExplainDifference(const std::vector<std::string>& got,
                              const std::vector<std::string>& whole) {
  std::size_t j = 0;
  for (std::size_t i = 0; i < got.size(); ++i, ++j) {
    const std::string& line = got[i];
    const std::string at = "line " + std::to_string(i + 1) + " \"" + line + "\": ";
    if (j < whole.size() && line == whole[j]) continue;
    const std::size_t notRead = line.find(kNotRead);
    if (notRead != std::string::npos) {
      if (j < whole.size() && StartsWith(whole[j], line.substr(0, notRead))) continue;
      return at + "not read, but the healthy dump has \"" + (j < whole.size() ? whole[j] : "") +
             "\" there";
    }
    // The block list ends early: the healthy dump goes on at the empty line before the
    // register section.
    if (StartsWith(line, "Список блоков прерван: (")) {
      const auto registers = std::find(whole.begin(), whole.end(), "Регистры ККМ");
      if (registers == whole.end()) return at + "no register section in the healthy dump";
      j = static_cast<std::size_t>(registers - whole.begin()) - 2;
      continue;
    }
    // The EKLZ state refused: its lines are left out, the dump is at its end.
    if (StartsWith(line, "Ошибка: ") && j > 0 && whole[j - 1] == std::string(44, '*')) {
      j = whole.size();
      continue;
    }
    return at + "the healthy dump has \"" + (j < whole.size() ? whole[j] : "(end)") + "\" there";
  }
  return "";
}

class DumpSweep : public ::testing::Test {
 protected:
  void SetUp() override {
    reports::ReadingSettings() = reports::ReaderSettings{};
    reports::ReadingSettings().maxBlocks = 2000;
  }
  void TearDown() override {
    reports::ReportFile() = reports::ReportFileValues{};
    reports::ReadingSettings() = reports::ReaderSettings{};
  }

  // One run of "Снять отчет" into a new file with the fault at exchange `at` (counted from
  // switching on); `command` and `earlier` (how often it went before) aim a refusal.
  Outcome Run(Fault fault, int at, const std::string& command = "", int earlier = 0) {
    std::string faults;
    switch (fault) {
      case Fault::None:
        break;
      case Fault::LostForGood:
        faults = R"(, "faults": {"link": [{"kind": "lost", "at": )" + std::to_string(at) +
                 R"(, "count": 0}]})";
        break;
      case Fault::LostOnce:
        // The link drops at this exchange, which fails with -1; the driver opens it again for
        // the next one, which is answered.
        faults = R"(, "faults": {"link": [{"kind": "lost", "at": )" + std::to_string(at) +
                 R"(, "count": 1}]})";
        break;
      case Fault::Refused:
        faults = R"(, "results": [{"command": ")" + command +
                 R"(", "code": 14, "times": 1, "skip": )" + std::to_string(earlier) + "}]";
        break;
    }
    SweptRegister d(kScenario, faults, kTimeouts);
    Outcome out;
    out.beforeRun = d.exchangesBeforeRun;

    testsupport::FakeWindow window;
    window.controls.PasswordText = "30";
    window.controls.PrintReport = false;
    window.reportTypeIndex = reports::report_type::kActivationTotals;
    window.host.saveAsAnswers = {d.file.string()};

    const auto started = std::chrono::steady_clock::now();
    out.end = reports::TakeReport(window, *d, {2005, 6, 1, 10, 21, 0}, &devinfo::WriteDeviceDump);
    EXPECT_LT(std::chrono::steady_clock::now() - started, kRunBound);
    EXPECT_TRUE(window.controlsEnabled);
    EXPECT_TRUE(window.progress.empty() || window.progress.back() == 0);
    EXPECT_FALSE(reports::ReportFile().ReportStream.IsOpen());
    out.lines = Utf8Lines(ReadBytes(d.file));
    out.commands = ReportCommands(d.trace);
    out.resultLine = window.controls.ResultLine;
    return out;
  }
};

void PrintTo(Fault f, std::ostream* os) { *os << Name(f); }

class DumpSweepOf : public DumpSweep, public ::testing::WithParamInterface<Fault> {};

TEST_P(DumpSweepOf, EveryExchangeOfTheDump) {
  const Fault fault = GetParam();
  const Outcome clean = Run(Fault::None, 0);
  ASSERT_EQ(clean.end, reports::RunEnd::Whole);
  const std::vector<std::string> whole = DumpLines(clean.lines);
  ASSERT_GT(whole.size(), 80u) << "no dump in the healthy run";
  ASSERT_EQ(whole.back(), "   Неисправимая ошибка: 0");
  // The dump's exchanges: after the run's own status and receipt looks, up to its "174".
  const auto eklz = std::find(clean.commands.begin(), clean.commands.end(), "174");
  ASSERT_NE(eklz, clean.commands.end());
  const int last = static_cast<int>(eklz - clean.commands.begin()) + 1;  // counted from 1
  const int first = clean.beforeRun + 3;  // after the run's two status refreshes
  ASSERT_EQ(clean.commands[static_cast<std::size_t>(first - 1)], "063");
  ASSERT_GT(last - first, 100) << "the dump hardly talked to the register";

  int marked = 0, notReadLines = 0;
  for (int at = first; at <= last; ++at) {
    const std::string& command = clean.commands[static_cast<std::size_t>(at - 1)];
    const int earlier = static_cast<int>(
        std::count(clean.commands.begin(), clean.commands.begin() + (at - 1), command));
    SCOPED_TRACE(std::string(Name(fault)) + " at exchange " + std::to_string(at) + " (" + command +
                 "), the dump's are " + std::to_string(first) + " to " + std::to_string(last));
    const Outcome o = Run(fault, at, command, earlier);
    const std::vector<std::string> dump = DumpLines(o.lines);
    // Nothing the dump shows was lost (a refused status look says nothing of the values).
    if (dump == whole) continue;
    ++marked;
    ASSERT_FALSE(dump.empty());
    // One mark, the dump's last line; the status lines end on it; the run is not whole.
    const std::string& mark = dump.back();
    EXPECT_TRUE(StartsWith(mark, kDumpMark)) << "the dump ends unmarked: " << mark;
    EXPECT_EQ(std::count_if(o.lines.begin(), o.lines.end(),
                            [](const std::string& l) { return StartsWith(l, kDumpMark); }),
              1);
    EXPECT_EQ(o.resultLine, mark);
    EXPECT_EQ(o.end, reports::RunEnd::Short);
    const std::vector<std::string> shown(dump.begin(), dump.end() - 1);
    EXPECT_EQ(ExplainDifference(shown, whole), "");
    notReadLines += static_cast<int>(std::count_if(shown.begin(), shown.end(), [](const auto& l) {
      return l.find(kNotRead) != std::string::npos;
    }));
    if (fault == Fault::LostForGood) {
      // The report needs the link: the run ends with the dump.
      EXPECT_EQ(dump.size(), o.lines.size()) << "a report after a dump whose link is gone";
      EXPECT_NE(mark.find("(-1) "), std::string::npos) << mark;
    }
    if (HasFailure()) return;
  }
  // Every lost link from an exchange of the dump on cuts it; a single fault cuts it unless it
  // hits a status look, and some leave values not read.
  if (fault == Fault::LostForGood) {
    EXPECT_EQ(marked, last - first + 1);
  } else {
    EXPECT_GT(marked, (last - first) / 3);
    EXPECT_GT(notReadLines, 0);
  }
  std::printf("dump sweep, %s: exchanges %d to %d, %d marked, %d lines not read\n", Name(fault),
              first, last, marked, notReadLines);
}

INSTANTIATE_TEST_SUITE_P(Faults, DumpSweepOf,
                         ::testing::Values(Fault::LostForGood, Fault::LostOnce, Fault::Refused),
                         [](const ::testing::TestParamInfo<Fault>& p) {
                           std::string name = Name(p.param);
                           std::erase(name, ' ');
                           return name;
                         });

}  // namespace
