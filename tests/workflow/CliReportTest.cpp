// SPDX-License-Identifier: MIT
// "zorvel-cli report" and "zorvel-cli ranges" as programs, on the real driver component and the
// emulated register, and the parsing of the report's options.
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "cli/CommandLine.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "reports/Catalogue.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/Process.h"
#include "tests/workflow/CliFixture.h"
#include "tests/workflow/ExpectedLines.h"
#include "tests/workflow/Fixture.h"

namespace workflowtest {
namespace {

using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using testsupport::ProcessResult;

constexpr const char* kScenario = kSmallRegister;

// Splits at '\n' and drops the newlines. Empty lines inside the text are kept, but a newline at
// the very end adds no empty last element: "a\n\nb\n" gives "a", "", "b". A last line without a
// newline is still returned.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

// Gives each run 60 seconds and works out the expected journal from the twin register, so a
// comparison does not depend on a stored copy of the report.
class CliReportTest : public CliProcessTest {
 protected:
  CliReportTest() : CliProcessTest(kScenario, 60) {}
  // The journal lines of one report of the catalogue, from the register's journal.
  std::vector<std::string> ReportLines(int type, const reports::MainWindowFields& fields) const {
    // The twin is built from the scenario file as it stands at the call, so a test that rewrites
    // `scenario` must do so before asking for expected lines.
    const emulator::Device twin = Twin();
    const reports::ReportRequests r = reports::BuildReportRequests(type, fields);
    // Order matters, since the tests compare line by line: the title, the digital heading and its
    // lines, a line holding one space (not an empty one), then the text heading and its lines.
    std::vector<std::string> lines = {r.title, "Цифровой отчет"};
    for (auto& line : FragmentLinesOf(twin, r.digital)) lines.push_back(line);
    lines.push_back(" ");
    lines.push_back("Текстовый отчет");
    for (auto& line : twin.ExpectedTextLines(r.text)) lines.push_back(line);
    return lines;
  }
};

TEST_F(CliReportTest, ReportByNameOrPositionWritesTheFileAndPrintsTheJournal) {
  // The second shift, not the first, so the number passed on the command line differs from the
  // field's initial value of 1 and a lost --shift-from would show.
  const int shift = Twin().GetJournal().Shifts().at(1).number;
  for (const char* type : {"shift", "2"}) {
    SCOPED_TRACE(type);
    // The previous pass left a report here, and without --if-exists a run refuses an existing file
    // with status 1.
    std::filesystem::remove(file);
    ProcessResult r = Cli({"--file", file.string(), "report", "--type", type, "--shift-from",
                           std::to_string(shift), "--no-print"});

    EXPECT_EQ(r.exitStatus, 0) << r.err;
    reports::MainWindowFields fields;
    fields.ShiftFrom = shift;
    const std::vector<std::string> expected = ReportLines(2, fields);
    // ReportLines gives four lines of its own (title, two headings, the separator), so more than
    // six means at least three came from the register. Without this, two nearly empty reports
    // could match and prove nothing.
    ASSERT_GT(expected.size(), 6u);
    std::vector<std::string> out = Lines(r.out);
    EXPECT_THAT(out, ElementsAreArray(expected));
    const std::string bytes = ReadBytes(file);
    // A new file is in CP1251 with CRLF line ends. It holds the dump of the register's state, then
    // kHeader, then the report, while the program's own output is compared as UTF-8.
    EXPECT_THAT(bytes, StartsWith(platform::text::Utf8ToCp1251("Состояние ККМ\r\n")));
    // The position found is used as an offset in the next check, so the test has to stop here if
    // the header is missing.
    ASSERT_NE(bytes.find(kHeader), std::string::npos);
    EXPECT_EQ(bytes.substr(bytes.find(kHeader) + kHeader.size()), FileText(expected));
    EXPECT_THAT(r.err, HasSubstr("Результат: (0) Ошибок нет\n"));
    EXPECT_THAT(r.err, HasSubstr("Файл отчета: " + file.string() + "\n"));
    EXPECT_THAT(r.err, Not(HasSubstr("Ход:")));  // standard error is no terminal here
  }
}

// --trace FILE: the driver's exchanges of this run appended to the file, the access password
// hidden as FISKOLAN_TRACE hides it; a file that cannot be opened is refused before the
// register is touched.
TEST_F(CliReportTest, TraceFileHoldsTheExchangesWithoutThePassword) {
  fiskolantest::WriteFile(scenario, R"({"device": {"password": "73915"},
                                        "journal": {"seed": 3, "shifts": 2}})");
  const std::filesystem::path trace = dir.Path() / "trace.txt";
  ProcessResult r = Cli({"--password", "73915", "--trace", trace.string(), "--file", file.string(),
                         "report", "--type", "activation", "--no-print"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const std::string text = ReadBytes(trace);
  EXPECT_THAT(text, HasSubstr("device on: "));
  EXPECT_THAT(text, HasSubstr("***"));  // the mode command's password
  // The password as text and as the decimal bytes of a traced command ('7' '3' '9' '1' '5').
  EXPECT_THAT(text, Not(HasSubstr("73915")));
  EXPECT_THAT(text, Not(HasSubstr("055051057049053")));

  ProcessResult refused = Cli({"--trace", dir.Path().string(), "kkm-state"});
  EXPECT_EQ(refused.exitStatus, 2);
  EXPECT_THAT(refused.err, HasSubstr("--trace: не удалось открыть файл " + dir.Path().string() +
                                     ": это папка, а не файл\n"));
  EXPECT_THAT(refused.err, Not(HasSubstr("Результат:")));
}

TEST_F(CliReportTest, ExistingFileIsAppendedOnlyWhenAskedAndOtherwiseFails) {
  { std::ofstream(file, std::ios::binary) << "old\r\n"; }

  // The braces above close the stream, so the old line is on disk before the child looks at the
  // file. The refusal has status 1, not the 2 of a usage error, and the old bytes must stay as
  // they were.
  ProcessResult refused = Cli({"--file", file.string(), "report", "--type", "activation"});
  EXPECT_EQ(refused.exitStatus, 1);
  EXPECT_THAT(refused.err, HasSubstr("--if-exists"));
  EXPECT_EQ(ReadBytes(file), "old\r\n");

  ProcessResult appended = Cli({"--file", file.string(), "--if-exists", "append", "report",
                                "--type", "activation", "--no-print"});
  EXPECT_EQ(appended.exitStatus, 0) << appended.err;
  // After the old content comes the header at once: an appended report has no dump of the
  // register's state before it, unlike a new file. Type 1 is "activation", and {} leaves the
  // fields at their initial values.
  EXPECT_EQ(ReadBytes(file), "old\r\n" + kHeader + FileText(ReportLines(1, {})));
}

// The Save As rule for --file: a name without an extension gets ".txt", but a name that is a
// device, a FIFO or a folder there is refused as it was given, and nothing is created beside
// it.
TEST_F(CliReportTest, AFileNameWithoutExtensionGetsTxtUnlessItIsNoRegularFile) {
  const auto plain = dir.Path() / "plain";
  ProcessResult named =
      Cli({"--file", plain.string(), "report", "--type", "activation", "--no-print"});
  EXPECT_EQ(named.exitStatus, 0) << named.err;
  EXPECT_THAT(named.err, HasSubstr("Файл отчета: " + plain.string() + ".txt\n"));
  EXPECT_TRUE(std::filesystem::is_regular_file(plain.string() + ".txt"));
  EXPECT_FALSE(std::filesystem::exists(plain));

  const auto fifo = dir.Path() / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto folder = dir.Path() / "folder";
  std::filesystem::create_directory(folder);
  const std::pair<std::string, std::string> refused[] = {
      {"/dev/full", "это устройство, а не обычный файл"},
      {fifo.string(), "это канал (FIFO), а не обычный файл"},
      {folder.string(), "это папка, а не файл"},
  };
  for (const auto& [path, reason] : refused) {
    SCOPED_TRACE(path);
    ProcessResult r = Cli({"--file", path, "report", "--type", "activation", "--no-print"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, HasSubstr("\nНевозможно открыть файл " + path + ": " + reason + "\n"));
    EXPECT_FALSE(std::filesystem::exists(path + ".txt"));
  }
}

TEST_F(CliReportTest, AllDocumentsOnlyWithYes) {
  const emulator::Device twin = Twin();
  const std::string range = "с " + std::to_string(twin.GetJournal().FirstKpk()) + " по " +
                            std::to_string(twin.GetJournal().LastKpk());

  ProcessResult no = Cli({"--file", file.string(), "report", "--all-documents"});
  EXPECT_EQ(no.exitStatus, 3) << no.err;  // nothing taken: the question got No
  EXPECT_THAT(no.err, HasSubstr("Сейчас будут сняты все документы по номеру КПК " + range));
  EXPECT_EQ(no.out, "");
  EXPECT_EQ(ReadBytes(file).substr(ReadBytes(file).size() - kHeader.size()), kHeader);

  std::filesystem::remove(file);
  ProcessResult yes =
      Cli({"--yes", "--file", file.string(), "report", "--all-documents", "--no-print"});
  EXPECT_EQ(yes.exitStatus, 0) << yes.err;
  std::vector<std::string> journal = {"Тип отчета: Запрос всех документов по номеру КПК (" + range +
                                      ")"};
  for (uint32_t n = twin.GetJournal().FirstKpk(); n <= twin.GetJournal().LastKpk(); ++n) {
    journal.push_back("Номер КПК: " + std::to_string(n));
    journal.push_back(reports::kDocumentSeparator);
  }
  EXPECT_THAT(Lines(yes.out), ElementsAreArray(journal));
}

TEST_F(CliReportTest, RangesPrintsTheFilledFieldsInTheFormReportTakes) {
  ProcessResult r = Cli({"ranges"});

  EXPECT_EQ(r.exitStatus, 0) << r.err;
  const emulator::Device twin = Twin();
  const int lastClosed = twin.GetJournal().LastClosedShift()->number;
  // Dates are printed without leading zeros and with the year counted from 2000, the form
  // --date-from and --date-to accept, so the output can be typed back into a report request.
  EXPECT_EQ(r.out, "Дата С: 15.6.4\nДата По: 3.2.5\nСмена С: 121\nСмена По: " +
                       std::to_string(lastClosed) + "\nНомер КПК: 1\n");
}

// Once the device is on, the driver's built-in register names itself on standard error, once;
// kkm-emulator over TCP is a device the driver cannot tell from a real register, and a device
// that did not switch on is named as nothing. Standard output, the About list with it, is the
// same whichever register answers.
TEST_F(CliReportTest, TheBuiltInEmulatedRegisterIsNamedOnceOnStandardError) {
  const std::string named = "Устройство: встроенный эмулятор ККМ, не настоящая ККМ\n";
  // Lives until the test ends, because several cases below connect to it. Port 0 asks for a free
  // port, and ReadyLine gives the address to pass as --device, which is why an empty one stops the
  // test.
  fiskolantest::EmulatorProcess server({"--tcp", "0", "--scenario", scenario.string()});
  ASSERT_FALSE(server.ReadyLine().empty());
  struct Case {
    std::string device;
    const char* request;
    int exitStatus;
    bool isNamed;
  };
  // "about" and "ranges" are each asked of the built-in register and of the one over TCP, both on
  // the same scenario, so their outputs can be compared. The last case names a scenario that does
  // not exist, so the device never switches on.
  const Case cases[] = {
      {"emulator", "kkm-state", 0, true},
      {"emulator:" + scenario.string(), "about", 0, true},
      {"emulator:" + scenario.string(), "ranges", 0, true},
      {server.ReadyLine(), "about", 0, false},
      {server.ReadyLine(), "ranges", 0, false},
      {"emulator:" + (dir.Path() / "missing.json").string(), "kkm-state", 1, false},
  };
  std::map<std::string, std::string> outs;  // by request, of the runs that switched on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device + " " + c.request);
    ProcessResult r = Cli({"--device", c.device, c.request});
    EXPECT_EQ(r.exitStatus, c.exitStatus) << r.err;
    std::size_t times = 0;
    for (std::size_t at = r.err.find(named); at != std::string::npos;
         at = r.err.find(named, at + 1))
      ++times;
    EXPECT_EQ(times, c.isNamed ? 1u : 0u) << r.err;
    if (c.isNamed) {
      // The naming has to come before the status line, since it belongs to switching on and not to
      // the request's result.
      EXPECT_LT(r.err.find(named), r.err.find("Результат: ")) << r.err;
    }
    EXPECT_THAT(r.out, Not(HasSubstr("эмулятор")));
    // A run that never switched on has no answer to compare, so it must not become the reference
    // for its request.
    if (c.exitStatus != 0) continue;
    // try_emplace stores the output only for the first run of a request, and `first` tells whether
    // it did. Each later run of that request is compared with the stored text.
    auto [at, first] = outs.try_emplace(c.request, r.out);
    if (!first) {
      EXPECT_EQ(r.out, at->second);
    }
  }
}

TEST_F(CliReportTest, UsageErrorsEndWithTwoAndSayWhy) {
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  const Case cases[] = {
      {{"report"}, "--type или --all-documents"},
      {{"report", "--type", "8"}, "--type: тип отчета"},
      {{"report", "--type", "Shift"}, "--type: тип отчета"},
      {{"report", "--type", "dates-short", "--date-from", "1.1"}, "--date-from: дата"},
      {{"report", "--type", "dates-short", "--date-to", "1.1.05x"}, "--date-to: дата"},
      {{"report", "--type", "dates-short", "--date-from", "1.1.2004"},
       "Необходимо ввести год в диапазоне от 0 до 99"},
      {{"report", "--type", "document", "--kpk", "0"},
       "Необходимо ввести номер КПК в диапазоне от 1 до 99999999"},
      // Checked with "Снять все документы" too, as the window does.
      {{"report", "--all-documents", "--type", "shifts-full", "--shift-to", "10000"},
       "Необходимо ввести номер \"смены по\" в диапазоне от 1 до 9999"},
      {{"report", "--type", "1", "--print", "--no-print"},
       "--print и --no-print нельзя задавать вместе"},
      {{"report", "--type", "1", "--kpk", "x"}, "--kpk"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.says);
    ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.err, HasSubstr(c.says));
    EXPECT_EQ(r.out, "");
  }
}

// A bound of the report readings that cannot be used stops the program before the register
// is asked anything; a usable one is taken.
TEST_F(CliReportTest, ReadingBoundsFromTheEnvironmentAreCheckedFirst) {
  auto env = Env();
  env["ZORVEL_PRINT_WAIT_SECONDS"] = "0";
  env["ZORVEL_MAX_REPORT_BLOCKS"] = "1e3";
  ProcessResult r = testsupport::RunProcess(
      {ZORVEL_CLI, "--file", file.string(), "report", "--type", "activation"}, env, 60);
  EXPECT_EQ(r.exitStatus, 2);
  EXPECT_THAT(r.err,
              HasSubstr("ZORVEL_PRINT_WAIT_SECONDS: нужно целое число секунд от 1 до 604800, "
                        "задано «0»"));
  EXPECT_THAT(r.err, HasSubstr("ZORVEL_MAX_REPORT_BLOCKS: нужно целое число блоков от 1 до "
                               "100000000, задано «1e3»"));
  EXPECT_FALSE(std::filesystem::exists(file));

  // Three blocks at most: the activation totals' readings end short at the bound.
  env.erase("ZORVEL_PRINT_WAIT_SECONDS");
  env["ZORVEL_MAX_REPORT_BLOCKS"] = "3";
  r = testsupport::RunProcess(
      {ZORVEL_CLI, "--file", file.string(), "report", "--type", "activation", "--no-print"}, env,
      60);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.out,
              HasSubstr("Отчет снят не полностью: прочитано 3 блоков, конец отчета не получен"));
}

TEST(CliReportOptions, TypesDatesAndFields) {
  for (int i = 0; i <= 7; ++i) {
    EXPECT_EQ(cli::ReportTypeFromText(std::to_string(i)), i);
    EXPECT_EQ(cli::ReportTypeFromText(cli::kReportTypeNames[i]), i);
  }
  EXPECT_EQ(cli::ReportTypeFromText("07"), 7);  // decimal, as every number here
  for (const char* bad : {"", "-1", "+1", "8", "08", "0x7", "4294967298", "shifts", " shift"})
    EXPECT_EQ(cli::ReportTypeFromText(bad), std::nullopt) << bad;
  // The names follow the window's list.
  reports::MainWindowFields f;
  EXPECT_EQ(reports::BuildReportRequests(*cli::ReportTypeFromText("tape"), f).print.substr(0, 3),
            "170");
  EXPECT_EQ(
      reports::BuildReportRequests(*cli::ReportTypeFromText("shifts-short"), f).print.substr(0, 6),
      "173002");

  using Parts = std::array<std::string, 3>;
  EXPECT_EQ(cli::DatePartsFromText("15.6.4"), (Parts{"15", "6", "4"}));
  EXPECT_EQ(cli::DatePartsFromText("03.02.2005"), (Parts{"03", "02", "2005"}));
  for (const char* bad : {"", "1.1", "1.1.", ".1.1", "1..1", "1.1.1.1", "a.1.1", "1.1.1 ", "1.-1.1",
                          "1.+1.1", "1.0x1.1"})
    EXPECT_EQ(cli::DatePartsFromText(bad), std::nullopt) << bad;

  cli::ReportOptions o;
  o.kpk = 7;
  o.dateTo = std::array<int32_t, 3>{3, 2, 5};
  o.print = false;
  const reports::MainWindowFields got = cli::ReportFields(o);
  EXPECT_EQ(got.KpkNumber, 7);
  EXPECT_EQ(got.DateToDay, 3);
  EXPECT_EQ(got.DateToMonth, 2);
  EXPECT_EQ(got.DateToYear, 5);
  EXPECT_EQ(got.DateFromYear, 4);  // the window's initial value
  EXPECT_EQ(got.ShiftFrom, 1);
  EXPECT_FALSE(got.PrintReport);
}

// The window's range messages, as the command line must repeat them after the option's name.
const std::string kKpkMessage = "Необходимо ввести номер КПК в диапазоне от 1 до 99999999";
const std::string kShiftFromMessage =
    "Необходимо ввести номер \"cмены с\" в диапазоне от 1 до 9999";
const std::string kShiftToMessage = "Необходимо ввести номер \"смены по\" в диапазоне от 1 до 9999";
const std::string kDayMessage = "Необходимо ввести дату в диапазоне от 1 до 31";
const std::string kMonthMessage = "Необходимо ввести месяц в диапазоне от 1 до 12";
const std::string kYearMessage = "Необходимо ввести год в диапазоне от 0 до 99";

// What a parse leaves behind: `parsed.options` is empty when the line was refused, and
// `parsed.exitStatus` then holds the status to end with.
struct ParseOutcome {
  cli::Parsed parsed;
  std::string out, err;
};

ParseOutcome ParseReport(const std::string& option, const std::string& text) {
  const std::vector<std::string> args = {"zorvel-cli", "report", "--type",
                                         "activation", option,   text};
  std::vector<const char*> argv;
  for (const auto& a : args) argv.push_back(a.c_str());
  std::ostringstream out, err;
  ParseOutcome r;
  r.parsed = cli::ParseCommandLine(static_cast<int>(argv.size()), argv.data(), out, err);
  r.out = out.str();
  r.err = err.str();
  return r;
}

// Numbers are decimal whatever they start with, and nothing but digits makes one. A value
// 2^32 above a valid one catches a reading that wraps around in 32 bits.
TEST(CliNumbers, DecimalWithLeadingZerosAndNothingElse) {
  struct Case {
    const char* option;
    const char* text;
    std::optional<int32_t> value;  // nothing: refused with the option's range message
  };
  const Case cases[] = {
      {"--kpk", "10", 10},
      {"--kpk", "00000010", 10},
      {"--kpk", "0300", 300},
      {"--kpk", "08", 8},
      {"--kpk", "09", 9},
      {"--kpk", "1", 1},
      {"--kpk", "99999999", 99999999},
      {"--kpk", "0099999999", 99999999},
      {"--kpk", "0", {}},
      {"--kpk", "00", {}},
      {"--kpk", "100000000", {}},
      {"--kpk", "0x10", {}},
      {"--kpk", "0X10", {}},
      {"--kpk", "1e3", {}},
      {"--kpk", "-5", {}},
      {"--kpk", "+5", {}},
      {"--kpk", "", {}},
      {"--kpk", " 5", {}},
      {"--kpk", "5 ", {}},
      {"--kpk", "5.0", {}},
      {"--kpk", "1,000", {}},
      {"--kpk", "2147483648", {}},
      {"--kpk", "4294967306", {}},
      {"--kpk", "99999999999999999999999", {}},
      {"--kpk", "٣", {}},
      {"--shift-from", "0300", 300},
      {"--shift-from", "9999", 9999},
      {"--shift-from", "08", 8},
      {"--shift-from", "10000", {}},
      {"--shift-from", "0", {}},
      {"--shift-from", "-1", {}},
      {"--shift-from", "4294967297", {}},
      {"--shift-to", "0009", 9},
      {"--shift-to", "1", 1},
      {"--shift-to", "10000", {}},
      {"--shift-to", "0x1", {}},
      {"--shift-to", "4294967297", {}},
  };
  const std::map<std::string, std::pair<std::optional<int32_t> cli::ReportOptions::*, std::string>>
      fields = {{"--kpk", {&cli::ReportOptions::kpk, kKpkMessage}},
                {"--shift-from", {&cli::ReportOptions::shiftFrom, kShiftFromMessage}},
                {"--shift-to", {&cli::ReportOptions::shiftTo, kShiftToMessage}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.text + "'");
    const auto& [field, message] = fields.at(c.option);
    const ParseOutcome r = ParseReport(c.option, c.text);
    EXPECT_EQ(r.out, "");
    if (c.value) {
      ASSERT_TRUE(r.parsed.options) << r.err;
      EXPECT_EQ((*r.parsed.options).report.*field, c.value);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_FALSE(r.parsed.options);
      EXPECT_EQ(r.parsed.exitStatus, 2);
      EXPECT_EQ(r.err, std::string(c.option) + ": " + message + " (задано «" + c.text + "»)\n");
    }
  }
}

// Each part of a date is such a number within its own range; the message names the part's
// range, and a year of four digits is refused as the window refuses it.
TEST(CliNumbers, DatePartsAreDecimalWithinTheirRanges) {
  struct Case {
    const char* option;
    const char* text;
    std::optional<std::array<int32_t, 3>> value;
    std::string message;  // for a refusal
  };
  const std::string form = "дата — Д.М.Г, три числа через точку, например 15.6.04";
  // Shape is judged before ranges: "1.1.0x5" gets `form`, "1.1.100" the year's message. Leading
  // zeros do not count, so "0031.0012.0099" is 31, 12, 99. In "4294967297.1.5" the day would wrap
  // to 1 in 32 bits.
  const Case cases[] = {
      {"--date-from", "15.6.4", std::array<int32_t, 3>{15, 6, 4}, ""},
      {"--date-from", "08.09.08", std::array<int32_t, 3>{8, 9, 8}, ""},
      {"--date-to", "0031.0012.0099", std::array<int32_t, 3>{31, 12, 99}, ""},
      {"--date-to", "1.1.0", std::array<int32_t, 3>{1, 1, 0}, ""},
      {"--date-from", "32.1.5", {}, kDayMessage},
      {"--date-from", "0.1.5", {}, kDayMessage},
      {"--date-to", "4294967297.1.5", {}, kDayMessage},
      {"--date-from", "1.13.5", {}, kMonthMessage},
      {"--date-to", "1.00.5", {}, kMonthMessage},
      {"--date-from", "1.1.100", {}, kYearMessage},
      {"--date-to", "1.1.2004", {}, kYearMessage},
      {"--date-from", "32.13.100", {}, kYearMessage},  // the window's order: year, day, month
      {"--date-from", "1.1.0x5", {}, form},
      {"--date-from", "1.-1.5", {}, form},
      {"--date-to", "1.1", {}, form},
      {"--date-to", "", {}, form},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.option) + " '" + c.text + "'");
    const ParseOutcome r = ParseReport(c.option, c.text);
    EXPECT_EQ(r.out, "");
    if (c.value) {
      ASSERT_TRUE(r.parsed.options) << r.err;
      const cli::ReportOptions& got = r.parsed.options->report;
      EXPECT_EQ(std::string(c.option) == "--date-from" ? got.dateFrom : got.dateTo, c.value);
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_FALSE(r.parsed.options);
      EXPECT_EQ(r.parsed.exitStatus, 2);
      EXPECT_EQ(r.err, std::string(c.option) + ": " + c.message + " (задано «" + c.text + "»)\n");
    }
  }
}

// The command line refuses exactly what the window's check refuses, at both ends of each range.
TEST(CliNumbers, RangesAreTheWindows) {
  for (const cli::NumberRange* range : {&cli::kKpkRange, &cli::kShiftFromRange, &cli::kShiftToRange,
                                        &cli::kDayRange, &cli::kMonthRange, &cli::kYearRange}) {
    SCOPED_TRACE(cli::RangeMessage(*range));
    for (int64_t value : {int64_t{range->low} - 1, int64_t{range->low}, int64_t{range->high},
                          int64_t{range->high} + 1}) {
      reports::MainWindowFields fields;
      fields.*range->field = static_cast<int32_t>(value);
      const bool windowTakes = reports::CheckReportParameters(range->reportType, fields).passed;
      const bool lineTakes = value >= 0 && cli::NumberInRange(std::to_string(value), *range);
      EXPECT_EQ(lineTakes, windowTakes) << value;
    }
  }
}

// How a run ended, in the exit status, with the real driver and the emulated register.
TEST_F(CliReportTest, ExitStatusSaysHowTheReportEnded) {
  struct Case {
    const char* what;
    const char* scenario;  // the register for this case
    std::vector<std::string> args;
    int status;
    const char* says;  // on standard error
  };
  const Case cases[] = {
      {"whole",
       kScenario,
       {"report", "--type", "activation", "--no-print"},
       0,
       "Результат: (0) Ошибок нет\n"},
      {"every block refused: short",
       R"({"journal": {"seed": 3, "shifts": 4}, "results": [{"prefix": "175005", "code": 14}]})",
       {"report", "--type", "activation", "--no-print"},
       1,
       "Результат: Отчет снят не полностью: (-4014) "},
      {"receipt open, answered No",
       R"({"journal": {"seed": 3, "shifts": 4}, "device": {"receipt": {"state": 1, "sum": 500}}})",
       {"--no", "report", "--type", "activation", "--no-print"},
       3,
       "Чек в ККМ открыт. Отчеты из ЭКЛЗ при этом снять невозможно."},
      {"receipt open, no answer given",
       R"({"journal": {"seed": 3, "shifts": 4}, "device": {"receipt": {"state": 1, "sum": 500}}})",
       {"report", "--type", "activation", "--no-print"},
       3,
       "ответ «Нет»"},
      {"receipt open, answered Yes: the register refuses the report mode",
       R"({"journal": {"seed": 3, "shifts": 4}, "device": {"receipt": {"state": 1, "sum": 500}}})",
       {"--yes", "report", "--type", "activation", "--no-print"},
       1,
       "Результат: ("},
      {"all documents, answered No",
       kScenario,
       {"--no", "report", "--all-documents"},
       3,
       "Сейчас будут сняты все документы"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    const std::string register_ = fiskolantest::WriteFile(dir.Path() / "case.json", c.scenario);
    std::vector<std::string> args = {"--device", "emulator:" + register_, "--file", file.string()};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.says));
  }
}

// The device dump of a new file cut by lost exchanges: the file says where and why, no value
// that was not read is shown as one, the status line ends on the dump's mark and the exit
// status is 1. The register answers again after the lost exchanges, so the report follows.
TEST_F(CliReportTest, ADumpCutShortEndsWithOne) {
  // Where the exchanges of the dump lie, from a healthy run's trace.
  const std::filesystem::path trace = dir.Path() / "trace.txt";
  ProcessResult clean = Cli({"--trace", trace.string(), "--file", file.string(), "report", "--type",
                             "activation", "--no-print"});
  ASSERT_EQ(clean.exitStatus, 0) << clean.err;
  std::vector<std::string> sent;
  for (const std::string& line : Lines(ReadBytes(trace)))
    if (line.find(" > ") != std::string::npos) sent.push_back(line.substr(line.find(" > ") + 3));
  // Counted from 1: register 1's read is a status refresh, its reply and ReadRegister; the
  // section check before it starts the register section.
  const auto at = [&sent](const std::string& command) {
    return static_cast<int>(std::find(sent.begin(), sent.end(), command) - sent.begin()) + 1;
  };
  const int registers = at("145001001000") - 2;
  const int register13 = at("145013000000") - 1;
  ASSERT_EQ(sent.at(static_cast<std::size_t>(registers - 1)), "063");
  ASSERT_LT(register13, static_cast<int>(sent.size()));

  struct Case {
    const char* what;
    int lostAt, count;
    std::vector<std::string> has;     // what the file holds, MARK standing for the dump's mark
    std::vector<std::string> hasNot;  // and must not
  };
  // The driver says why the link went: its text follows.
  const std::string lost = "Сведения о ККМ сняты не полностью: (-1) Нет связи с ККМ";
  const Case cases[] = {
      {"one exchange lost at the start of the register section",
       registers,
       1,
       {"Кодовая страница: 1251\r\n\r\nMARK\r\n\r\n\r\n*****", "Отчеты из ЭКЛЗ"},
       {"Регистры ККМ", "Состояние ЭКЛЗ"}},
      {"the three exchanges of register 13 lost",
       register13,
       3,
       {"\r\n13. Необнуляемая сумма: не прочитано — (-1) Нет связи с ККМ",
        "   Неисправимая ошибка: 0\r\nMARK\r\n\r\n\r\n*****", "Отчеты из ЭКЛЗ"},
       {"13. Необнуляемая сумма: 0.00"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::filesystem::remove(file);
    const std::string text = std::string(kScenario).insert(
        std::string(kScenario).rfind('}'), R"(, "faults": {"link": [{"kind": "lost", "at": )" +
                                               std::to_string(c.lostAt) + R"(, "count": )" +
                                               std::to_string(c.count) + "}]}");
    const std::string register_ = fiskolantest::WriteFile(dir.Path() / "case.json", text);
    const ProcessResult r = Cli({"--device", "emulator:" + register_, "--file", file.string(),
                                 "report", "--type", "activation", "--no-print"});
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    // The journal begins with the mark, and the status line ends on it.
    const std::string mark = Lines(r.out).front();
    EXPECT_THAT(mark, StartsWith(lost));
    EXPECT_THAT(r.err, HasSubstr("Результат: " + mark + "\n"));
    const std::string bytes = platform::text::Cp1251ToUtf8(ReadBytes(file));
    for (std::string line : c.has) {
      if (line.find("MARK") != std::string::npos) line.replace(line.find("MARK"), 4, mark);
      EXPECT_THAT(bytes, HasSubstr(line));
    }
    for (const std::string& line : c.hasNot) EXPECT_THAT(bytes, Not(HasSubstr(line)));
  }
}

// Standard output that cannot be written fails the run, and says so in Russian; the report
// file is written all the same.
TEST_F(CliReportTest, StandardOutputThatCannotBeWrittenEndsWithOne) {
  struct Case {
    const char* redirection;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {">/dev/full", {"kkm-state"}},
      {">/dev/full", {"--file", file.string(), "report", "--type", "activation", "--no-print"}},
      {">&-", {"kkm-state"}},  // no standard output at all
      {">/dev/full", {"--help"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.redirection) + " " + c.args.front());
    std::filesystem::remove(file);
    // The shell only redirects; the program it becomes is zorvel-cli itself.
    std::vector<std::string> args = {
        "/bin/sh", "-c", std::string("exec \"$0\" \"$@\" ") + c.redirection, ZORVEL_CLI};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const ProcessResult r = testsupport::RunProcess(args, Env(), 60);
    ASSERT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_THAT(r.err, HasSubstr("zorvel-cli: не удалось записать стандартный вывод\n"));
    if (c.args.front() == "--file") {
      EXPECT_THAT(r.err, HasSubstr("Результат: (0) Ошибок нет\n"));
      EXPECT_EQ(ReadBytes(file).substr(ReadBytes(file).find(kHeader) + kHeader.size()),
                FileText(ReportLines(1, {})));
    }
  }
}

// With standard error on a terminal, a single report draws the per cent of its bar there, and
// wipes it before the status lines; the journal on its pipe gets none of it.
TEST_F(CliReportTest, ProgressOnATerminal) {
  const testsupport::TerminalResult r = testsupport::RunOnTerminal(
      {ZORVEL_CLI, "--file", file.string(), "report", "--type", "activation", "--no-print"}, Env(),
      nullptr, 60);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.terminal;
  EXPECT_THAT(r.terminal, HasSubstr("\r\033[KХод: 95%"));
  EXPECT_THAT(r.terminal, HasSubstr("\r\033[KРезультат: (0) Ошибок нет"));
  EXPECT_THAT(r.out, Not(HasSubstr("Ход:")));
  EXPECT_THAT(r.out, StartsWith("Тип отчета: Запрос итогов активизации\n"));
}

}  // namespace
}  // namespace workflowtest
