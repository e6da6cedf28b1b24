// SPDX-License-Identifier: MIT
// The report readers and the catalogue through the real driver component, against the
// emulated register: in process and as a kkm-emulator process on a TCP port. What the readers
// write is compared with what the register's journal holds, formatted from the journal's own
// values (the same oracle as the workflow's tests), so the request bytes, the block layouts and
// the decoding all meet.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "driver/Dispids.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "reports/Catalogue.h"
#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/ReportFileBytes.h"
#include "tests/workflow/ExpectedLines.h"

namespace {

namespace id = driver::dispid;
using fiskolantest::DriverUnderTest;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;
using testsupport::FileText;
using testsupport::ReadBytes;

const char kScenario[] = R"({
  "device": {
    "mode": 1, "password": "30", "printer_flags": 0,
    "receipt": {"state": 0, "number": 1, "sum": 0},
    "factory_number": "000987654321", "inn": "770101234567", "rnm": "000011112222",
    "eklz_number": "9876543210",
    "activation": {"date": "2005-04-07", "time": "09:05", "shift": 35}
  },
  "journal": {"seed": 11, "shifts": 6, "receipts_per_shift": [2, 4], "first_kpk": 500},
  "clock": {"start": "2005-06-01 10:20:30"},
  "printer": {"lines_per_tick": 4}FAULTS
})";

class ReportsOnTheRegister : public ::testing::Test {
 protected:
  void SetUp() override {
    reports::ReportFile() = reports::ReportFileValues{};
    reports::ReportFile().ReportPath = report.string();
    reports::ReadingSettings() = reports::ReaderSettings{};
    Scenario("");
  }
  void TearDown() override {
    reports::ReportFile() = reports::ReportFileValues{};
    reports::ReadingSettings() = reports::ReaderSettings{};
  }

  // Writes the scenario, with these faults, to the scenario file.
  void Scenario(const std::string& faults) {
    std::string text = kScenario;
    text.replace(text.find("FAULTS"), 6, faults.empty() ? "" : ", \"faults\": " + faults);
    fiskolantest::WriteFile(scenario, text);
  }
  emulator::Device Twin() const {
    return emulator::Device(emulator::LoadScenario(scenario.string()));
  }
  // Switches the register on and puts it into the report mode, as a report run does.
  static void IntoReportMode(DriverUnderTest& d) {
    d->PutBool(id::DeviceOn, true);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
    d->PutText(id::AccessPassword, "30");
    d->PutI4(id::Mode, 6);
    d->Call(id::EnterMode);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
  }
  // The journal lines that reading this digital and this text request must give.
  std::vector<std::string> Expected(const reports::ReportRequests& r) const {
    emulator::Device twin = Twin();
    std::vector<std::string> lines = {"Цифровой отчет"};
    for (auto& line : workflowtest::FragmentLinesOf(twin, r.digital)) lines.push_back(line);
    lines.push_back(" ");
    lines.push_back("Текстовый отчет");
    for (const auto& line : twin.ExpectedTextLines(r.text)) lines.push_back(line);
    return lines;
  }
  // The number of the journal's n-th shift (from 0), all of them closed but the last.
  int ShiftNumber(std::size_t n) const { return Twin().GetJournal().Shifts().at(n).number; }
  void Read(driver::FiscalDriver& d, const reports::ReportRequests& r) {
    reports::ReadDigitalReport(window, d, r.digital, false, false);
    reports::ReadTextReport(window, d, r.text, false, false);
  }

  testsupport::TempDir dir;
  std::filesystem::path scenario = dir.Path() / "register.json";
  std::filesystem::path report = dir.Path() / "report.txt";
  testsupport::FakeWindow window;
};

TEST_F(ReportsOnTheRegister, ActivationTotalsPrintedAndReadBackInProcess) {
  DriverUnderTest d("emulator:" + scenario.string());
  IntoReportMode(d);
  reports::MainWindowFields fields;
  const reports::ReportRequests r = reports::BuildReportRequests(1, fields);

  reports::PrintReportOnDevice(window, *d, r.print);
  EXPECT_EQ(d->GetI4(id::SubMode), 0);
  EXPECT_TRUE(window.journal.empty()) << window.journal.front();
  Read(*d, r);

  const std::vector<std::string> expected = Expected(r);
  ASSERT_GT(expected.size(), 8u);
  EXPECT_THAT(window.journal, ElementsAreArray(expected));
  EXPECT_EQ(ReadBytes(report), FileText(expected));
  // Values of the register itself, not only of its journal.
  EXPECT_THAT(window.journal, ::testing::Contains("Заводской номер ККМ: 987654321"));
  EXPECT_THAT(window.journal, ::testing::Contains("РНМ: 000011112222"));
  EXPECT_THAT(window.journal, ::testing::Contains("Дата активизации: 7/4/5"));
  EXPECT_THAT(window.journal, ::testing::Contains("Смена активизации 35"));
  // The first number of a run over all documents.
  EXPECT_EQ(reports::FragmentFields().kpkLine.kpkNumber, 500);
  EXPECT_EQ(window.fields.ResultLine, "(0) Ошибок нет");
}

TEST_F(ReportsOnTheRegister, ShiftControlTapeDocumentAndRangesOverTcp) {
  fiskolantest::EmulatorProcess server({"--tcp", "0", "--scenario", scenario.string()});
  ASSERT_THAT(server.ReadyLine(), StartsWith("tcp://127.0.0.1:"));
  DriverUnderTest d(server.ReadyLine());
  IntoReportMode(d);

  reports::MainWindowFields fields;
  fields.ShiftFrom = ShiftNumber(1);
  fields.ShiftTo = ShiftNumber(3);
  fields.KpkNumber = 503;
  fields.DateFromDay = 1, fields.DateFromMonth = 1, fields.DateFromYear = 4;
  fields.DateToDay = 31, fields.DateToMonth = 12, fields.DateToYear = 5;
  for (int type = 0; type <= 7; ++type) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(reports::CheckReportParameters(type, fields).passed);
    const reports::ReportRequests r = reports::BuildReportRequests(type, fields);
    std::filesystem::remove(report);
    window.journal.clear();
    Read(*d, r);
    const std::vector<std::string> expected = Expected(r);
    ASSERT_GT(expected.size(), 4u);
    EXPECT_THAT(window.journal, ElementsAreArray(expected));
    EXPECT_EQ(ReadBytes(report), FileText(expected));
    EXPECT_EQ(window.fields.ResultLine, "(0) Ошибок нет");
  }
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(ReportsOnTheRegister, LinkLostInTheMiddleLeavesWholeLinesAndEndsTheReading) {
  reports::MainWindowFields fields;
  fields.ShiftFrom = ShiftNumber(2);
  const reports::ReportRequests r = reports::BuildReportRequests(3, fields);
  const std::vector<std::string> full = Expected(r);
  ASSERT_GT(full.size(), 20u);
  int cutMidway = 0;
  // The loss is aimed at successive exchanges; some fall inside the readings.
  for (int at = 4; at <= 40; at += 6) {
    SCOPED_TRACE(at);
    Scenario(R"({"link": [{"kind": "lost", "at": )" + std::to_string(at) + R"(, "count": 0}]})");
    std::filesystem::remove(report);
    window = testsupport::FakeWindow{};
    DriverUnderTest d("emulator:" + scenario.string());
    std::filesystem::create_directories(d.ConfigHome() / "fiskolan");
    fiskolantest::WriteFile(d.ConfigHome() / "fiskolan" / "fiskolan.conf",
                            "timeout_ms=150\nbyte_timeout_ms=20\nretries=1\n");
    d->PutBool(id::DeviceOn, true);
    d->PutText(id::AccessPassword, "30");
    d->PutI4(id::Mode, 6);
    d->Call(id::EnterMode);
    if (d->GetI4(id::ErrorCode) != 0) continue;  // lost before the report began
    Read(*d, r);

    // Whatever was written is the start of the whole report, line for line, and at most the
    // line of a request refused for want of a link after it.
    std::string file = ReadBytes(report);
    const std::string refused = FileText({"(-1) "}).substr(0, 5);
    if (const std::size_t last = file.size() > 2 ? file.rfind("\r\n", file.size() - 3) : 0;
        file.size() > 2 &&
        file.compare(last == std::string::npos ? 0 : last + 2, 5, refused) == 0) {
      file.resize(last == std::string::npos ? 0 : last + 2);
    }
    std::vector<std::string> prefix;
    for (std::size_t n = 0; n <= full.size(); ++n) {
      if (FileText(std::vector<std::string>(full.begin(), full.begin() + n)) == file) {
        prefix.assign(full.begin(), full.begin() + n);
        break;
      }
    }
    EXPECT_EQ(FileText(prefix), file) << "the file is not whole lines of the report";
    if (prefix.size() > 1 && prefix.size() < full.size()) {
      ++cutMidway;
      EXPECT_THAT(window.fields.ResultLine, StartsWith("(-1) "));
    }
  }
  EXPECT_GE(cutMidway, 1) << "no loss fell inside a reading";
}

TEST_F(ReportsOnTheRegister, AReportWithoutEndAndAPrintThatNeverEndsAreBounded) {
  Scenario(R"({"report_without_end": "175160", "print_never_finishes": true})");
  DriverUnderTest d("emulator:" + scenario.string());
  IntoReportMode(d);
  reports::ReadingSettings().maxBlocks = 40;
  reports::ReadingSettings().printWait = std::chrono::milliseconds(200);
  reports::MainWindowFields fields;
  fields.ShiftFrom = ShiftNumber(2);
  const reports::ReportRequests r = reports::BuildReportRequests(3, fields);

  EXPECT_EQ(reports::PrintReportOnDevice(window, *d, r.print).kind,
            reports::ReadingEnd::Kind::PrintBound);

  window.journal.clear();
  const reports::ReadingEnd end = reports::ReadTextReport(window, *d, r.text, false, false);
  EXPECT_EQ(end.kind, reports::ReadingEnd::Kind::BlockBound);
  EXPECT_EQ(end.count, 40);
  EXPECT_EQ(window.journal.size(), 2u + 40u);

  // The register took the end of the reading: the next report reads normally.
  window.journal.clear();
  std::filesystem::remove(report);
  const reports::ReportRequests totals = reports::BuildReportRequests(2, fields);
  Read(*d, totals);
  EXPECT_THAT(window.journal, ElementsAreArray(Expected(totals)));
}

}  // namespace
