// SPDX-License-Identifier: MIT
// The whole "Снять отчет" run through the real driver component against the emulated
// register: dump, header, report mode, print and both forms. What the file holds is checked
// against what the register's journal says each report holds.
#include <algorithm>

#include "devinfo/DeviceDump.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "reports/Catalogue.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/fiskolan/StallingProxy.h"
#include "tests/workflow/ExpectedLines.h"
#include "tests/workflow/Fixture.h"

namespace workflowtest {
namespace {

using fiskolantest::DriverUnderTest;
using platform::dialogs::MessageAnswer;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// A JSON template that Scenario() completes: SHIFTS, TAPE and FAULTS are marks to be replaced, and
// the text is not valid JSON until then. FAULTS follows the printer's closing brace with no comma,
// because it becomes either nothing or a further member that brings its own comma along.
const char kScenario[] = R"({
  "device": {
    "mode": 1, "password": "30",
    "factory_number": "000987654321", "inn": "770101234567", "rnm": "000011112222",
    "eklz_number": "9876543210",
    "activation": {"date": "2005-04-07", "time": "09:05", "shift": 35}
  },
  "journal": {"seed": 7, "shifts": SHIFTS, "receipts_per_shift": [1, 3], "first_kpk": 500},
  "clock": {"start": "2005-06-01 10:20:30"},
  "printer": {"lines_per_tick": 16, "tape_file": "TAPE"}FAULTS
})";

// A code page 1251 text whose every line ends with CR LF.
void ExpectWindowsText(const std::string& bytes) {
  // Both directions are checked, LF without a CR before it and CR without an LF after it: "a\r\n"
  // passes, "a\n" and "a\r" each fail at 1. A failed ASSERT leaves this helper alone; the calling
  // test goes on.
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
    if (bytes[i] == '\r') {
      ASSERT_TRUE(i + 1 < bytes.size() && bytes[i + 1] == '\n') << "bare CR at " << i;
    }
  }
  EXPECT_EQ(platform::text::Utf8ToCp1251(platform::text::Cp1251ToUtf8(bytes)), bytes)
      << "not a code page 1251 text";
}

class OnTheRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    reports::ReportFile() = reports::ReportFileValues{};
    reports::ReadingSettings() = reports::ReaderSettings{};
    window.controls.PasswordText = "30";
  }
  void TearDown() override {
    EXPECT_FALSE(reports::ReportFile().ReportStream.IsOpen());
    reports::ReportFile() = reports::ReportFileValues{};
  }
  void Scenario(int shifts, const std::string& faults = "") {
    std::string text = kScenario;
    text.replace(text.find("FAULTS"), 6, faults.empty() ? "" : ", \"faults\": " + faults);
    text.replace(text.find("SHIFTS"), 6, std::to_string(shifts));
    text.replace(text.find("TAPE"), 4, tape.string());
    fiskolantest::WriteFile(scenario, text);
  }
  emulator::Device Twin() const {
    return emulator::Device(emulator::LoadScenario(scenario.string()));
  }
  std::vector<std::string> Tape() const {
    std::ifstream in(tape);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }
  void SwitchOn(DriverUnderTest& d) {
    d->PutBool(dispid::DeviceOn, true);
    ASSERT_EQ(d->GetI4(dispid::ErrorCode), 0) << d->GetText(dispid::ErrorText);
  }
  // Takes a report into a new file; returns the file's bytes after the dump and the header,
  // having checked that those come first.
  std::string TakeInto(DriverUnderTest& d, const std::filesystem::path& file) {
    window.host.saveAsAnswers = {file.string()};
    reports::TakeReport(window, *d, {2005, 6, 1, 10, 21, 0}, &devinfo::WriteDeviceDump);
    const std::string bytes = ReadBytes(file);
    ExpectWindowsText(bytes);
    const std::string dumpStart = platform::text::Utf8ToCp1251(
        "Состояние ККМ\r\n********************************************\r\n");
    EXPECT_THAT(bytes, StartsWith(dumpStart));
    const std::size_t header = bytes.find(kHeader);
    EXPECT_NE(header, std::string::npos);
    if (header == std::string::npos) return {};
    const std::string dump = platform::text::Cp1251ToUtf8(bytes.substr(0, header));
    for (const char* section : {"\r\nБлоки ККМ\r\n", "Регистры ККМ\r\n", "Состояние ЭКЛЗ\r\n",
                                "Номер КПК последнего документа: "})
      EXPECT_THAT(dump, HasSubstr(section));
    return bytes.substr(header + kHeader.size());
  }

  // Stands first because the two paths below are initialised from it, and members are built in the
  // order of their declaration.
  testsupport::TempDir dir;
  std::filesystem::path scenario = dir.Path() / "register.json";
  std::filesystem::path tape = dir.Path() / "tape.txt";
  testsupport::FakeWindow window;
};

TEST_F(OnTheRegister, EveryReportTypeIntoItsOwnNewFile) {
  Scenario(6);
  const emulator::Device twin = Twin();
  const auto& shifts = twin.GetJournal().Shifts();
  DriverUnderTest d("emulator:" + scenario.string());
  SwitchOn(d);

  window.controls.ShiftFrom = shifts.at(1).number;
  window.controls.ShiftTo = shifts.at(3).number;
  window.controls.KpkNumber = static_cast<int32_t>(twin.GetJournal().FirstKpk() + 3);
  // Years have two digits here: 4 and 5 make the range run from the start of 2004 to the end of
  // 2005, which takes in both the activation and the clock of the scenario.
  window.controls.DateFromDay = 1, window.controls.DateFromMonth = 1;
  window.controls.DateFromYear = 4;
  window.controls.DateToDay = 31, window.controls.DateToMonth = 12;
  window.controls.DateToYear = 5;
  for (int type = 0; type <= 7; ++type) {
    SCOPED_TRACE(type);
    std::filesystem::remove(tape);
    window.reportTypeIndex = type;
    window.controls.PrintReport = type % 2 == 0;  // printed and not, across the types

    const std::string report = TakeInto(d, dir.Path() / ("report" + std::to_string(type) + ".txt"));

    // The twin is asked with the requests built from the same window values as the run's, so the
    // comparison is about what the register holds and how the answers are read and written.
    const reports::ReportRequests r = reports::BuildReportRequests(type, window.controls);
    std::vector<std::string> expected = {r.title, "Цифровой отчет"};
    for (auto& line : FragmentLinesOf(twin, r.digital)) expected.push_back(line);
    expected.push_back(" ");
    expected.push_back("Текстовый отчет");
    const std::vector<std::string> text = twin.ExpectedTextLines(r.text);
    expected.insert(expected.end(), text.begin(), text.end());
    // Four of the expected lines are fixed: the title, two headings and the single space. More
    // than 8 lines therefore means at least five from the journal, so an empty report cannot pass
    // by matching an empty expectation.
    ASSERT_GT(expected.size(), 8u) << "the register has nothing for this report";
    EXPECT_EQ(report, FileText(expected));
    EXPECT_THAT(window.journal, ElementsAreArray(expected));
    EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
    EXPECT_TRUE(window.controlsEnabled);
    EXPECT_EQ(window.progress.back(), 0);

    // Printed, the tape holds the report's text form and a cut; not printed, nothing.
    std::vector<std::string> printed;
    if (window.controls.PrintReport) {
      printed = text;
      printed.push_back("-- cut --");
    }
    EXPECT_EQ(Tape(), printed);
  }
}

// The file lines of one document of a run over all documents, from the register's journal.
std::vector<std::string> DocumentLines(const emulator::Device& twin, int n) {
  // A document in such a run has no headings, unlike a single report: its number, the digital
  // form, the text form and the separator. The separator belongs to the document, so the last one
  // of a range ends with it too.
  const reports::ReportRequests r = reports::BuildDocumentRequests(n);
  std::vector<std::string> lines = {"Номер КПК: " + std::to_string(n)};
  for (auto& line : FragmentLinesOf(twin, r.digital)) lines.push_back(line);
  for (auto& line : twin.ExpectedTextLines(r.text)) lines.push_back(line);
  lines.push_back(reports::kDocumentSeparator);
  return lines;
}

TEST_F(OnTheRegister, EveryDocumentOfTheEklzOneAfterTheOther) {
  Scenario(3);
  const emulator::Device twin = Twin();
  const int first = static_cast<int>(twin.GetJournal().FirstKpk());
  const int last = static_cast<int>(twin.GetJournal().LastKpk());
  ASSERT_GE(last - first, 5);
  DriverUnderTest d("emulator:" + scenario.string());
  SwitchOn(d);
  window.controls.AllDocuments = true;
  window.controls.PrintReport = false;
  window.host.answers = {MessageAnswer::Yes};

  const std::string report = TakeInto(d, dir.Path() / "all.txt");

  char question[256];
  std::snprintf(question, sizeof question,
                "Сейчас будут сняты все документы по номеру КПК с %d по %d\n"
                "Это может занять много времени. Продолжить?",
                first, last);
  EXPECT_THAT(window.host.MessageTexts(), ElementsAreArray({std::string(question)}));

  const std::string title = "Тип отчета: Запрос всех документов по номеру КПК (с " +
                            std::to_string(first) + " по " + std::to_string(last) + ")";
  std::vector<std::string> expected = {title};
  std::vector<std::string> journal = {title};
  for (int n = first; n <= last; ++n) {
    const reports::ReportRequests r = reports::BuildDocumentRequests(n);
    const std::string number = "Номер КПК: " + std::to_string(n);
    expected.push_back(number);
    const auto fragments = FragmentLinesOf(twin, r.digital);
    ASSERT_FALSE(fragments.empty()) << n;
    expected.insert(expected.end(), fragments.begin(), fragments.end());
    const auto text = twin.ExpectedTextLines(r.text);
    expected.insert(expected.end(), text.begin(), text.end());
    expected.push_back(reports::kDocumentSeparator);
    journal.push_back(number);
    journal.push_back(reports::kDocumentSeparator);
  }
  EXPECT_EQ(report, FileText(expected));
  EXPECT_THAT(window.journal, ElementsAreArray(journal));
  // Not printed document by document, but the tape header all the same.
  const std::string range = "КПК: с " + std::to_string(first) + " по " + std::to_string(last);
  EXPECT_THAT(Tape(),
              ElementsAreArray({" ", "Печать всех документов", range.c_str(), " ", "-- cut --"}));
  EXPECT_EQ(window.progress.back(), 0);
  EXPECT_EQ(*(window.progress.end() - 2), 100);
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
}

TEST_F(OnTheRegister, EveryDocumentOverASerialLine) {
  Scenario(2);
  const emulator::Device twin = Twin();
  const int first = static_cast<int>(twin.GetJournal().FirstKpk());
  const int last = static_cast<int>(twin.GetJournal().LastKpk());
  // The emulator is a process of its own here, reached through a pseudo-terminal whose path is the
  // ready line. The twin, loaded in this process from the same file, still supplies the expected
  // lines.
  fiskolantest::EmulatorProcess server({"--pty", "--scenario", scenario.string()});
  ASSERT_THAT(server.ReadyLine(), StartsWith("/dev/"));
  DriverUnderTest d("serial:" + server.ReadyLine());
  SwitchOn(d);
  window.controls.AllDocuments = true;
  window.controls.PrintReport = false;
  window.host.answers = {MessageAnswer::Yes};

  const std::string report = TakeInto(d, dir.Path() / "serial.txt");

  std::vector<std::string> expected = {"Тип отчета: Запрос всех документов по номеру КПК (с " +
                                       std::to_string(first) + " по " + std::to_string(last) + ")"};
  for (int n = first; n <= last; ++n) {
    auto doc = DocumentLines(twin, n);
    expected.insert(expected.end(), doc.begin(), doc.end());
  }
  EXPECT_EQ(report, FileText(expected));
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
  EXPECT_EQ(server.Stop(), 0);
}

// The link lost for good somewhere in the run: the file holds whole documents, each with its
// separator, and at most one last document marked as cut; the status lines say why.
TEST_F(OnTheRegister, LinkLostDuringTheRunLeavesWholeDocuments) {
  Scenario(2);
  const emulator::Device twin = Twin();
  const int first = static_cast<int>(twin.GetJournal().FirstKpk());
  const int last = static_cast<int>(twin.GetJournal().LastKpk());
  int stoppedInside = 0;
  for (int at : {130, 160, 190, 220}) {
    SCOPED_TRACE(at);
    Scenario(2, R"({"link": [{"kind": "lost", "at": )" + std::to_string(at) + R"(, "count": 0}]})");
    window = testsupport::FakeWindow{};
    window.controls.PasswordText = "30";
    window.controls.AllDocuments = true;
    window.controls.PrintReport = false;
    window.host.answers = {MessageAnswer::Yes};
    reports::ReportFile() = reports::ReportFileValues{};
    DriverUnderTest d("emulator:" + scenario.string());
    std::filesystem::create_directories(d.ConfigHome() / "fiskolan");
    fiskolantest::WriteFile(d.ConfigHome() / "fiskolan" / "fiskolan.conf",
                            "timeout_ms=150\nbyte_timeout_ms=20\nretries=1\n");
    SwitchOn(d);
    const std::filesystem::path file = dir.Path() / ("lost" + std::to_string(at) + ".txt");
    window.host.saveAsAnswers = {file.string()};
    reports::TakeReport(window, *d, {2005, 6, 1, 10, 21, 0}, &devinfo::WriteDeviceDump);

    const std::string bytes = ReadBytes(file);
    const std::size_t header = bytes.find(kHeader);
    if (header == std::string::npos) continue;  // lost during the dump
    const std::string title = platform::text::Utf8ToCp1251("Тип отчета:");
    std::string rest = bytes.substr(header + kHeader.size());
    if (rest.rfind(title, 0) != 0) continue;  // lost before the range was known
    ExpectWindowsText(bytes);
    rest = rest.substr(rest.find("\r\n") + 2);
    // Whole documents first, in order.
    int n = first;
    for (; n <= last; ++n) {
      const std::string whole = FileText(DocumentLines(twin, n));
      if (rest.compare(0, whole.size(), whole) != 0) break;
      rest = rest.substr(whole.size());
    }
    if (n > last) continue;  // the loss came after the last document
    ++stoppedInside;
    // The run ends short: the closing line counts what was taken whole; "Параметр:" shows it
    // and "Результат:" the mark of what ended the run.
    EXPECT_EQ(window.journal.back().rfind(
                  "Документов снято полностью: " + std::to_string(n - first) + " из ", 0),
              0u)
        << window.journal.back();
    EXPECT_EQ(window.controls.ParamLine, window.journal.back());
    // Then one mark, last: the run stopped between two documents, or one document was cut (a
    // start of its lines, perhaps its refused request's line, and the mark).
    ASSERT_TRUE(rest.ends_with("\r\n"));
    const std::size_t lastLine = rest.rfind("\r\n", rest.size() - 3);
    const std::size_t markAt = lastLine == std::string::npos ? 0 : lastLine + 2;
    const std::string mark = platform::text::Cp1251ToUtf8(rest.substr(markAt));
    EXPECT_EQ(window.controls.ResultLine + "\r\n", mark);
    if (mark.rfind("Отчет снят не полностью: (-1) ", 0) == 0) {
      EXPECT_EQ(markAt, 0u) << "a stop between documents follows a whole one: "
                            << platform::text::Cp1251ToUtf8(rest);
      continue;
    }
    ASSERT_EQ(mark.rfind("Документ снят не полностью: (-1) ", 0), 0u) << mark;
    std::string cut = rest.substr(0, markAt);
    const std::string refused = platform::text::Utf8ToCp1251("(-1) ");
    if (const std::size_t r = cut.rfind("\r\n", cut.size() >= 3 ? cut.size() - 3 : 0);
        !cut.empty() &&
        cut.compare(r == std::string::npos ? 0 : r + 2, refused.size(), refused) == 0)
      cut.resize(r == std::string::npos ? 0 : r + 2);
    const std::string whole = FileText(DocumentLines(twin, n));
    EXPECT_EQ(whole.compare(0, cut.size(), cut), 0) << "not the start of document " << n;
  }
  EXPECT_GE(stoppedInside, 1) << "no loss fell inside the run over the documents";
}

// A connection that stalls on its way (a stuck proxy) while a new one would be answered: the
// document whose request it held is cut, the time-out gives the connection up, the next
// exchange connects again and the run takes every other document whole.
TEST_F(OnTheRegister, AStalledConnectionCutsOneDocumentAndTheRunGoesOnOverANewOne) {
  Scenario(2);
  const emulator::Device twin = Twin();
  const int first = static_cast<int>(twin.GetJournal().FirstKpk());
  const int last = static_cast<int>(twin.GetJournal().LastKpk());
  ASSERT_GE(last - first, 2);
  const int stalled = first + 1;  // documents before it and after it
  fiskolantest::EmulatorProcess server({"--tcp", "0", "--scenario", scenario.string()});
  ASSERT_THAT(server.ReadyLine(), StartsWith("tcp://"));
  fiskolantest::StallingProxy proxy(server.ReadyLine().substr(6));
  ASSERT_FALSE(proxy.Address().empty());
  // Far longer than the time-outs of the two exchanges that follow the stalled one.
  proxy.StallAt(reports::BuildDocumentRequests(stalled).digital, std::chrono::seconds(20));
  DriverUnderTest d(proxy.Address());
  std::filesystem::create_directories(d.ConfigHome() / "fiskolan");
  fiskolantest::WriteFile(d.ConfigHome() / "fiskolan" / "fiskolan.conf",
                          "timeout_ms=300\nbyte_timeout_ms=30\nretries=2\n");
  SwitchOn(d);
  window.controls.AllDocuments = true;
  window.controls.PrintReport = false;
  window.host.answers = {MessageAnswer::Yes};

  const std::string report = TakeInto(d, dir.Path() / "stalled.txt");

  EXPECT_TRUE(proxy.Stalled());
  EXPECT_EQ(proxy.Connections(), 2);
  const std::string port = proxy.Address().substr(proxy.Address().rfind(':') + 1);
  const std::string noReply =
      "(-1) Нет связи с ККМ: 127.0.0.1:" + port +
      ": ККМ не отвечает (300 мс); проверьте, что ККМ включена, кабель и скорость линии";
  std::vector<std::string> expected = {"Тип отчета: Запрос всех документов по номеру КПК (с " +
                                       std::to_string(first) + " по " + std::to_string(last) + ")"};
  for (int n = first; n <= last; ++n) {
    if (n != stalled) {
      auto doc = DocumentLines(twin, n);
      expected.insert(expected.end(), doc.begin(), doc.end());
      continue;
    }
    // Its digital request went unanswered; its text form came over the new connection.
    expected.push_back("Номер КПК: " + std::to_string(n));
    expected.push_back(noReply);
    for (auto& line : twin.ExpectedTextLines(reports::BuildDocumentRequests(n).text))
      expected.push_back(line);
    expected.push_back("Документ снят не полностью: " + noReply);
  }
  EXPECT_EQ(platform::text::Cp1251ToUtf8(report), platform::text::Cp1251ToUtf8(FileText(expected)));
  const std::string closing = "Документов снято полностью: " + std::to_string(last - first) +
                              " из " + std::to_string(last - first + 1) +
                              "; не полностью: " + std::to_string(stalled);
  EXPECT_EQ(window.journal.back(), closing);
  EXPECT_EQ(window.controls.ResultLine, "Документ снят не полностью: " + noReply);
  EXPECT_EQ(window.controls.ParamLine, closing);
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(OnTheRegister, RegisterThatRefusesTheReportModeLeavesTheErrorLineLast) {
  Scenario(2);
  DriverUnderTest d("emulator:" + scenario.string());
  SwitchOn(d);
  // Changed after the device was switched on with the right one, so that the dump and the header
  // are still written and the refusal falls on the report mode.
  window.controls.PasswordText = "31";  // not the register's password
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  const std::filesystem::path file = dir.Path() / "refused.txt";
  window.host.saveAsAnswers = {file.string()};

  reports::TakeReport(window, *d, {2005, 6, 1, 10, 21, 0}, &devinfo::WriteDeviceDump);

  const std::string bytes = ReadBytes(file);
  const std::size_t header = bytes.find(kHeader);
  ASSERT_NE(header, std::string::npos);
  const std::string rest = platform::text::Cp1251ToUtf8(bytes.substr(header + kHeader.size()));
  EXPECT_THAT(rest, StartsWith("Ошибка: ("));
  // The error line closes the file without a line end, so the whole rest of the file is this one
  // line.
  EXPECT_EQ(rest.find('\n'), std::string::npos) << rest;
  EXPECT_EQ(rest, "Ошибка: " + window.controls.ResultLine);
  EXPECT_THAT(window.controls.ResultLine, ::testing::Not(StartsWith("(0)")));
}

}  // namespace
}  // namespace workflowtest
