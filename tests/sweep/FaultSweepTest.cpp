// SPDX-License-Identifier: MIT
// The fault sweep: each report is taken once on a healthy link to count its exchanges K, its
// blocks B and the times P the run looks for a stop; then once more for every k in 1..K with the
// link lost for good at exchange k, with the reply of exchange k cut short, and with line noise
// before the reply of exchange k; for every j in 1..B with the j-th "175005" refused; and for
// every p in 1..P with a stop asked for at the p-th look. Whatever happens, the run ends, the
// window is given back (controls enabled, progress 0), the report file stays a code page 1251
// text of whole lines with an earlier run's contents untouched, and a run that ends short says
// so: in the file where it stopped, in the status lines, and in how it ended.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "devinfo/DeviceDump.h"
#include "driver/Dispids.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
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
using platform::dialogs::MessageAnswer;

// A small register: two shifts of one or two receipts keep K (and the sweep) short while every
// fragment kind and both report forms still occur.
const char kScenario[] = R"({
  "device": {"mode": 1, "password": "30",
             "activation": {"date": "2005-04-07", "time": "09:05", "shift": 35}},
  "journal": {"seed": 5, "shifts": 2, "receipts_per_shift": [1, 2], "last_shift_open": false,
              "first_kpk": 500},
  "clock": {"start": "2005-06-01 10:20:30"},
  "printer": {"lines_per_tick": 32}FAULTS
})";

// A reply cut short is waited for until the exchange's time-out, so those runs get a short one
// (a time-out that a busy machine causes only adds a lost exchange to what they check). The
// others keep a long time-out: a lost link is found out at once, and the noise below costs one
// between-bytes time-out, and those runs must come out as the healthy one.
const char kShortTimeouts[] = "timeout_ms=60\nbyte_timeout_ms=5\nretries=1\n";
const char kLongTimeouts[] = "timeout_ms=3000\nbyte_timeout_ms=20\nretries=1\n";

// Noise, then a false frame start whose length runs past the real reply frame.
const char kGarbage[] = "[255, 0, 2, 0, 3, 255, 23, 2]";

// What an earlier run left in the file; appending must keep it byte for byte.
const std::string kOldContents = platform::text::Utf8ToCp1251(
    "Отчет прошлого запуска\r\nСумма продажи: 12.50\r\nстрока без конца");

// The longest a run may take: far above what any run needs (at most a few hundred exchanges of
// at most one time-out each), far below a hang.
constexpr auto kRunBound = std::chrono::seconds(60);

enum class Fault { None, Lost, Cut, Garbage, Refused, Stop };

const char* Name(Fault f) {
  switch (f) {
    case Fault::None:
      return "none";
    case Fault::Lost:
      return "lost";
    case Fault::Cut:
      return "cut";
    case Fault::Garbage:
      return "garbage";
    case Fault::Refused:
      return "refused";
    case Fault::Stop:
      return "stop";
  }
  return "?";
}

bool StartsWith(const std::string& text, const std::string& lead) {
  return text.rfind(lead, 0) == 0;
}

// The lines that say where a report ended short.
bool IsMark(const std::string& utf8) {
  return StartsWith(utf8, "Отчет снят не полностью: ") ||
         StartsWith(utf8, "Документ снят не полностью: ");
}

// The line that says where the device dump ended short.
bool IsDumpMark(const std::string& utf8) {
  return StartsWith(utf8, "Сведения о ККМ сняты не полностью: ");
}

// The line of a run over all documents whose range could not be read (a fault in the reading
// of the activation totals or of the EKLZ state): no document is taken.
bool IsRangeProblem(const std::string& utf8) {
  return StartsWith(utf8, "Все документы не сняты: ");
}

struct SweepCase {
  const char* name;
  int type;  // report_type, or kNone with allDocuments
  bool allDocuments;
  bool newFile;  // a new file gets the device dump; else the run appends to kOldContents
  bool print;
};

void PrintTo(const SweepCase& c, std::ostream* os) { *os << c.name; }

// "" when the texts are the same, else the first line where they part (files are long, and a
// whole-file message would bury it).
std::string FirstDifference(const std::string& got, const std::string& want) {
  if (got == want) return "";
  const auto a = SplitLines(got), b = SplitLines(want);
  std::size_t i = 0;
  while (i < a.size() && i < b.size() && a[i] == b[i]) ++i;
  const auto show = [](const std::vector<std::string>& v, std::size_t n) {
    return n < v.size() ? platform::text::Cp1251ToUtf8(v[n]) : std::string("(end)");
  };
  return "line " + std::to_string(i + 1) + ": got \"" + show(a, i) + "\", want \"" + show(b, i) +
         "\"";
}

struct Outcome {
  std::string file;  // what the run added to the file (everything for a new file)
  std::vector<std::string> journal;
  std::string resultLine;
  reports::RunEnd end = reports::RunEnd::Failed;
  int exchanges = 0;  // counted from the trace, switching on included
  int exchangesBeforeRun = 0;
  int blocks = 0;      // "175005" sent
  int stopLooks = 0;   // times the run looked for a stop
  int modeAfter = -1;  // the register's mode once the run is over
};

// The lines of the report section (after "Отчеты из ЭКЛЗ"), in UTF-8; the dump before it may
// differ from run to run by design.
std::vector<std::string> ReportSection(const std::string& file) {
  std::vector<std::string> out;
  bool in = false;
  for (const auto& raw : SplitLines(file)) {
    const std::string line = platform::text::Cp1251ToUtf8(raw);
    if (in) out.push_back(line);
    if (line == "Отчеты из ЭКЛЗ") in = true;
  }
  return out;
}

// How many lines `got` shares with the start of `want`.
std::size_t CommonStart(const std::vector<std::string>& got, const std::vector<std::string>& want) {
  std::size_t n = 0;
  while (n < got.size() && n < want.size() && got[n] == want[n]) ++n;
  return n;
}

class FaultSweep : public ::testing::TestWithParam<SweepCase> {
 protected:
  void SetUp() override {
    reports::ReportFile() = reports::ReportFileValues{};
    reports::FragmentFields() = reports::DecodedFragments{};
    reports::ReadingSettings() = reports::ReaderSettings{};
    // A run left with a print that never ends or a reading without end still ends quickly.
    reports::ReadingSettings().printWait = std::chrono::seconds(5);
    reports::ReadingSettings().maxBlocks = 2000;
  }
  void TearDown() override {
    reports::ReportFile() = reports::ReportFileValues{};
    reports::ReadingSettings() = reports::ReaderSettings{};
  }

  bool printNeverFinishes_ = false;

  // One run of the case with the fault at exchange k (counted from the first exchange of the
  // run itself, after switching on).
  Outcome Run(Fault fault, int k, int before) {
    const SweepCase& c = GetParam();
    const int at = before + k;
    std::string faults;
    switch (fault) {
      case Fault::None:
      case Fault::Stop:
        break;
      case Fault::Refused:
        // The k-th block asked for is refused, once.
        faults = R"(, "results": [{"prefix": "175005", "code": 14, "times": 1, "skip": )" +
                 std::to_string(k - 1) + "}]";
        break;
      case Fault::Lost:
        faults = R"(, "faults": {"link": [{"kind": "lost", "at": )" + std::to_string(at) +
                 R"(, "count": 0}]})";
        break;
      case Fault::Cut:
        faults = R"(, "faults": {"link": [{"kind": "cut", "at": )" + std::to_string(at) +
                 R"(, "keep_bytes": 5}]})";
        break;
      case Fault::Garbage:
        faults = R"(, "faults": {"link": [{"kind": "garbage", "at": )" + std::to_string(at) +
                 R"(, "bytes": )" + kGarbage + "}]}";
        break;
    }
    if (printNeverFinishes_) faults += R"(, "faults": {"print_never_finishes": true})";
    SweptRegister d(kScenario, faults, fault == Fault::Cut ? kShortTimeouts : kLongTimeouts);
    const auto& trace = d.trace;
    const auto& file = d.file;
    if (!c.newFile) fiskolantest::WriteFile(file, kOldContents);
    Outcome out;
    out.exchangesBeforeRun = d.exchangesBeforeRun;

    testsupport::FakeWindow window;
    window.journal = {"строка прошлого запуска"};
    window.controls.PasswordText = "30";
    window.controls.ShiftFrom = 36, window.controls.ShiftTo = 37;
    window.controls.KpkNumber = 502;
    window.controls.DateFromDay = 1, window.controls.DateFromMonth = 1;
    window.controls.DateFromYear = 5;
    window.controls.DateToDay = 31, window.controls.DateToMonth = 12;
    window.controls.DateToYear = 5;
    window.controls.PrintReport = c.print;
    window.controls.AllDocuments = c.allDocuments;
    if (c.type != reports::report_type::kNone) window.reportTypeIndex = c.type;
    window.host.saveAsAnswers = {file.string()};
    window.host.answers = {MessageAnswer::Yes, MessageAnswer::Yes};
    window.fileExistsChoices = {1};  // append
    window.host.stopRequested = [&out, fault, k] {
      return ++out.stopLooks >= k && fault == Fault::Stop;
    };

    const auto started = std::chrono::steady_clock::now();
    out.end = reports::TakeReport(window, *d, {2005, 6, 1, 10, 21, 0}, &devinfo::WriteDeviceDump);
    const auto took = std::chrono::steady_clock::now() - started;
    for (const auto& command : ReportCommands(trace)) out.blocks += command == "175005";
    if (fault == Fault::Stop || fault == Fault::None) {
      d->Call(id::RefreshMode);
      out.modeAfter = d->GetI4(id::Mode);
    }

    const std::string where = std::string(Name(fault)) + " at " + std::to_string(k);
    EXPECT_LT(took, kRunBound) << where;
    EXPECT_TRUE(window.controlsEnabled) << where;
    // Untouched (a run that stops at its first status refresh) or set back to 0.
    EXPECT_TRUE(window.progress.empty() || window.progress.back() == 0) << where;
    EXPECT_FALSE(reports::ReportFile().ReportStream.IsOpen()) << where;

    const std::string bytes = ReadBytes(file);
    if (!c.newFile) {
      EXPECT_EQ(bytes.substr(0, kOldContents.size()), kOldContents)
          << where << ": the earlier contents changed";
    }
    out.file = c.newFile ? bytes : bytes.substr(std::min(bytes.size(), kOldContents.size()));
    ExpectWholeLines(out.file, where);
    out.journal = window.journal;
    out.resultLine = window.controls.ResultLine;
    out.exchanges = CountExchanges(trace);
    if (fault == Fault::Stop || fault == Fault::None) --out.exchanges;  // the mode read above
    return out;
  }

  // Code page 1251 text, every CR followed by LF and every LF preceded by CR, and the last line
  // ended too unless it is the report-mode error line (which is written without a line end).
  static void ExpectWholeLines(const std::string& bytes, const std::string& where) {
    EXPECT_EQ(platform::text::Utf8ToCp1251(platform::text::Cp1251ToUtf8(bytes)), bytes)
        << where << ": not code page 1251 text";
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      if (bytes[i] == '\n') {
        ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << where << ": bare LF";
      }
      if (bytes[i] == '\r') {
        ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << where << ": bare CR";
      }
    }
    if (bytes.empty() || bytes.ends_with("\r\n")) return;
    const std::string last = platform::text::Cp1251ToUtf8(bytes.substr(bytes.rfind('\n') + 1));
    EXPECT_TRUE(last.starts_with("Ошибка: ("))
        << where << ": the file ends in a torn line: " << last;
  }
};

TEST_P(FaultSweep, EveryExchangeLostCutOrNoisy) {
  const Outcome clean = Run(Fault::None, 0, 0);
  const int before = clean.exchangesBeforeRun;
  const int total = clean.exchanges - before;
  ASSERT_GT(total, 5) << "the run hardly talked to the register";
  ASSERT_EQ(clean.resultLine, "(0) Ошибок нет");
  ASSERT_EQ(clean.end, reports::RunEnd::Whole);
  const std::vector<std::string> whole = ReportSection(clean.file);
  // Every line a faulted run may write: the clean run's lines, and the lines that say a step
  // failed (they carry the driver's code).
  std::set<std::string> known;
  for (const auto& line : SplitLines(clean.file)) known.insert(line);
  // The dump is left out: a single register read that fails between its link checks goes on
  // with the value the read gave, by design, so its lines may differ from the healthy run's.
  const auto expectKnownLines = [&](const Outcome& o, const std::string& where) {
    bool inReports = !GetParam().newFile;
    for (const auto& raw : SplitLines(o.file)) {
      const std::string line = platform::text::Cp1251ToUtf8(raw);
      if (line == "Отчеты из ЭКЛЗ") inReports = true;
      if (!inReports || known.count(raw) || line.find("(-1) ") != std::string::npos ||
          IsRangeProblem(line))
        continue;
      ADD_FAILURE() << where << ": a line the healthy run never wrote: " << line;
    }
  };

  int runs = 1, stoppedEarly = 0;
  for (int k = 1; k <= total; ++k) {
    SCOPED_TRACE("exchange " + std::to_string(k) + " of " + std::to_string(total));
    const Outcome lost = Run(Fault::Lost, k, before);
    expectKnownLines(lost, "lost");
    // From k on nothing gets through: the file holds the start of the healthy report, then
    // at most the line of a request refused for want of a link and the one mark, nothing else.
    const std::vector<std::string> got = ReportSection(lost.file);
    const std::size_t same = CommonStart(got, whole);
    const std::vector<std::string> tail(got.begin() + static_cast<std::ptrdiff_t>(same), got.end());
    EXPECT_LE(tail.size(), 2u);
    for (const auto& line : tail) {
      EXPECT_TRUE(line.find("(-1) ") != std::string::npos || IsRangeProblem(line)) << line;
    }
    if (tail.size() == 2) {
      EXPECT_TRUE(StartsWith(tail[1], "Документ снят не полностью: (-1) ") ||
                  IsRangeProblem(tail[1]))
          << tail[1];
    }
    if (got != whole) {
      ++stoppedEarly;
      // Never told as a success: the status lines say why.
      EXPECT_NE(lost.end, reports::RunEnd::Whole);
      EXPECT_TRUE(lost.resultLine.find("(-1) ") != std::string::npos ||
                  StartsWith(lost.resultLine, "Документов снято полностью: "))
          << lost.resultLine;
    }

    const Outcome cut = Run(Fault::Cut, k, before);
    expectKnownLines(cut, "cut");
    if (ReportSection(cut.file) != whole) {
      EXPECT_NE(cut.end, reports::RunEnd::Whole);
    }

    // Noise before a whole reply is skipped by the link: the run is the healthy one.
    const Outcome noisy = Run(Fault::Garbage, k, before);
    EXPECT_EQ(FirstDifference(noisy.file, clean.file), "");
    EXPECT_EQ(noisy.journal, clean.journal);
    EXPECT_EQ(noisy.resultLine, clean.resultLine);
    EXPECT_EQ(noisy.end, reports::RunEnd::Whole);
    runs += 3;
    if (HasFatalFailure() || ::testing::Test::HasFailure()) break;  // one k is enough to look at
  }
  EXPECT_GT(stoppedEarly, 0);
  RecordProperty("exchanges", total);
  RecordProperty("runs", runs);
  std::printf("sweep %s: %d exchanges, %d runs\n", GetParam().name, total, runs);
}

TEST_P(FaultSweep, EveryBlockRefusedAndEveryStop) {
  const Outcome clean = Run(Fault::None, 0, 0);
  ASSERT_EQ(clean.end, reports::RunEnd::Whole);
  // A whole run leaves the register in the report mode, as the next request expects it.
  EXPECT_EQ(clean.modeAfter, 6);
  const std::vector<std::string> whole = ReportSection(clean.file);
  const auto empties = [](const std::vector<std::string>& lines) {
    return std::count(lines.begin(), lines.end(), std::string());
  };
  ASSERT_GT(clean.blocks, 0);
  ASSERT_GT(clean.stopLooks, 2);

  int runs = 1;
  for (int j = 1; j <= clean.blocks; ++j) {
    SCOPED_TRACE("block " + std::to_string(j) + " of " + std::to_string(clean.blocks));
    const Outcome refused = Run(Fault::Refused, j, 0);
    ++runs;
    const std::vector<std::string> got = ReportSection(refused.file);
    // Refused in the reading that finds the first number of the range: either before its KPK
    // line, and no document is taken, or after it, and the documents are all there.
    if (!got.empty() && IsRangeProblem(got.back())) {
      // The header's line of asterisks, then the line that says why.
      EXPECT_EQ(got.size(), 2u);
      EXPECT_EQ(refused.end, reports::RunEnd::Failed);
      continue;
    }
    if (GetParam().allDocuments && got == whole) {
      EXPECT_EQ(refused.end, reports::RunEnd::Whole);
      continue;
    }
    // One mark with the register's code, no empty line for the refused reply, and every other
    // line one the healthy run wrote.
    std::vector<std::string> marks;
    for (const auto& line : got)
      if (IsMark(line)) marks.push_back(line);
    ASSERT_EQ(marks.size(), 1u);
    EXPECT_NE(marks[0].find("(-4014) "), std::string::npos) << marks[0];
    EXPECT_LE(empties(got), empties(whole));
    const std::set<std::string> known(whole.begin(), whole.end());
    for (const auto& line : got) {
      if (!IsMark(line)) {
        EXPECT_TRUE(known.count(line)) << "a line the healthy run never wrote: " << line;
      }
    }
    EXPECT_EQ(refused.end, reports::RunEnd::Short);
    EXPECT_TRUE(refused.resultLine == marks[0] ||
                StartsWith(refused.resultLine, "Документов снято полностью: "))
        << refused.resultLine;
    if (HasFailure()) break;
  }

  // The whole run's lines (the dump's too: a stop leaves every value it read as the healthy
  // run read it).
  const std::vector<std::string> wholeRun = Utf8Lines(clean.file);
  for (int p = 1; p <= clean.stopLooks; ++p) {
    SCOPED_TRACE("stop at look " + std::to_string(p) + " of " + std::to_string(clean.stopLooks));
    const Outcome stopped = Run(Fault::Stop, p, 0);
    ++runs;
    // Every line the register gave up to the stop, then the one mark, nothing else.
    const std::vector<std::string> got = Utf8Lines(stopped.file);
    ASSERT_FALSE(got.empty());
    const std::size_t same = CommonStart(got, wholeRun);
    EXPECT_EQ(same + 1, got.size()) << "more than one line after the healthy run's: " << got.back();
    EXPECT_TRUE(IsMark(got.back()) || IsDumpMark(got.back())) << got.back();
    EXPECT_TRUE(got.back().ends_with(reports::kStoppedReason)) << got.back();
    EXPECT_EQ(stopped.end, reports::RunEnd::Stopped);
    EXPECT_TRUE(stopped.resultLine == got.back() ||
                StartsWith(stopped.resultLine, "Документов снято полностью: "))
        << stopped.resultLine;
    // Out of the report mode.
    EXPECT_NE(stopped.modeAfter, 6);
    if (HasFailure()) break;
  }
  std::printf("sweep %s: %d blocks, %d looks for a stop, %d runs\n", GetParam().name, clean.blocks,
              clean.stopLooks, runs);
}

// The bounds: a reading that takes more blocks than allowed, and a print that never ends.
TEST_P(FaultSweep, BoundsEndTheReportShortWithTheirMark) {
  const Outcome clean = Run(Fault::None, 0, 0);
  const std::vector<std::string> whole = ReportSection(clean.file);

  // Four: the reading that finds the range of the run over all documents still takes its
  // KPK line, and the documents' readings are longer.
  reports::ReadingSettings().maxBlocks = 4;
  const Outcome bounded = Run(Fault::None, 0, 0);
  const std::vector<std::string> got = ReportSection(bounded.file);
  int marks = 0;
  for (const auto& line : got) {
    if (!IsMark(line)) continue;
    ++marks;
    EXPECT_NE(line.find("прочитано 4 блоков, конец отчета не получен"), std::string::npos) << line;
  }
  if (got == whole) {
    EXPECT_EQ(bounded.end, reports::RunEnd::Whole);  // no reading had more than two blocks
  } else {
    EXPECT_GT(marks, 0);
    EXPECT_EQ(bounded.end, reports::RunEnd::Short);
    EXPECT_NE(bounded.resultLine, "(0) Ошибок нет");
  }

  if (!GetParam().print && !GetParam().allDocuments) return;  // nothing printed
  reports::ReadingSettings() = reports::ReaderSettings{};
  reports::ReadingSettings().printWait = std::chrono::milliseconds(100);
  printNeverFinishes_ = true;
  const Outcome stuck = Run(Fault::None, 0, 0);
  printNeverFinishes_ = false;
  const std::vector<std::string> lines = ReportSection(stuck.file);
  if (GetParam().print) {
    ASSERT_FALSE(lines.empty());
    EXPECT_TRUE(IsMark(lines.back())) << lines.back();
    EXPECT_NE(lines.back().find("печать отчета не закончилась"), std::string::npos);
    EXPECT_EQ(stuck.end, reports::RunEnd::Short);
  } else {
    // The run over all documents prints only its tape header, whose end it does not wait for.
    EXPECT_EQ(lines, whole);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Reports, FaultSweep,
    ::testing::Values(
        SweepCase{"DocumentByKpk", reports::report_type::kDocumentByKpk, false, false, true},
        SweepCase{"ActivationTotals", reports::report_type::kActivationTotals, false, false, false},
        SweepCase{"ShiftTotals", reports::report_type::kShiftTotals, false, false, true},
        SweepCase{"ShiftControlTape", reports::report_type::kShiftControlTape, false, false, false},
        SweepCase{"ShortByDates", reports::report_type::kShortByDates, false, false, true},
        SweepCase{"FullByDates", reports::report_type::kFullByDates, false, false, false},
        SweepCase{"ShortByShifts", reports::report_type::kShortByShifts, false, false, true},
        SweepCase{"FullByShifts", reports::report_type::kFullByShifts, false, false, false},
        SweepCase{"AllDocuments", reports::report_type::kNone, true, false, false},
        // A new file: the device dump's exchanges are swept too.
        SweepCase{"NewFileWithDump", reports::report_type::kShiftTotals, false, true, false}),
    [](const ::testing::TestParamInfo<SweepCase>& p) { return std::string(p.param.name); });

}  // namespace
