// Bad input from the user and from the system: each gets a clear message, and nothing that
// was there before is lost (fields, files), whether it comes through the window's handler or
// through zorvel-cli.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devinfo/DeviceDump.h"
#include "driver/Dispids.h"
#include "reports/Catalogue.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/FakeWindow.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
namespace id = driver::dispid;
using fiskolantest::DriverUnderTest;
using reports::MainWindowFields;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testsupport::ProcessResult;
using testsupport::RunProcess;

constexpr int32_t MainWindowFields::*kNumberFields[] = {
    &MainWindowFields::DateFromDay, &MainWindowFields::DateToDay,    &MainWindowFields::KpkNumber,
    &MainWindowFields::DateFromMonth, &MainWindowFields::DateToMonth, &MainWindowFields::ShiftFrom,
    &MainWindowFields::ShiftTo,       &MainWindowFields::DateFromYear, &MainWindowFields::DateToYear};

class TakeReportInput : public ::testing::Test {
 protected:
  void SetUp() override {
    reports::ReportFile() = reports::ReportFileValues{};
    d->PutBool(id::DeviceOn, true);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0);
    window.controls.PasswordText = "30";
    window.controls.KpkNumber = 3, window.controls.ShiftFrom = 121, window.controls.ShiftTo = 122;
    window.controls.DateFromDay = 1, window.controls.DateFromMonth = 1;
    window.controls.DateFromYear = 4;
    window.controls.DateToDay = 31, window.controls.DateToMonth = 12;
    window.controls.DateToYear = 5;
    window.controls.PrintReport = false;
  }
  void TearDown() override {
    EXPECT_TRUE(window.controlsEnabled);
    EXPECT_TRUE(window.progress.empty() || window.progress.back() == 0);
    EXPECT_FALSE(reports::ReportFile().ReportStream.IsOpen());
    reports::ReportFile() = reports::ReportFileValues{};
  }
  void Take() { reports::TakeReport(window, *d, {2005, 6, 1, 10, 21, 0}, &devinfo::WriteDeviceDump); }

  testsupport::TempDir dir;
  DriverUnderTest d{"emulator"};
  testsupport::FakeWindow window;
};

// Every parameter a report type checks, out of its range: the type's message, the field set
// to 0, every other field as typed, and no file asked for or written.
TEST_F(TakeReportInput, ParametersOutOfRangeAreNamedAndCleared) {
  const std::string kpk = "Необходимо ввести номер КПК в диапазоне от 1 до 99999999";
  const std::string from = "Необходимо ввести номер \"cмены с\" в диапазоне от 1 до 9999";
  const std::string to = "Необходимо ввести номер \"смены по\" в диапазоне от 1 до 9999";
  const std::string day = "Необходимо ввести дату в диапазоне от 1 до 31";
  const std::string month = "Необходимо ввести месяц в диапазоне от 1 до 12";
  const std::string year = "Необходимо ввести год в диапазоне от 0 до 99";
  struct Case {
    int type;
    int32_t MainWindowFields::*field;
    int32_t value;
    std::string message;
  };
  const Case cases[] = {
      {0, &MainWindowFields::KpkNumber, 0, kpk},
      {0, &MainWindowFields::KpkNumber, -1, kpk},
      {0, &MainWindowFields::KpkNumber, 100000000, kpk},
      {0, &MainWindowFields::KpkNumber, INT32_MIN, kpk},
      {2, &MainWindowFields::ShiftFrom, -5, from},
      {3, &MainWindowFields::ShiftFrom, 10000, from},
      {6, &MainWindowFields::ShiftTo, INT32_MAX, to},
      {7, &MainWindowFields::ShiftTo, 0, to},
      {4, &MainWindowFields::DateFromDay, 32, day},
      {5, &MainWindowFields::DateToDay, -1, day},
      {4, &MainWindowFields::DateFromMonth, 13, month},
      {5, &MainWindowFields::DateToMonth, 0, month},
      {4, &MainWindowFields::DateFromYear, 100, year},
      {5, &MainWindowFields::DateToYear, -1, year},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message + " / " + std::to_string(c.value));
    window = testsupport::FakeWindow{};
    SetUp();
    window.reportTypeIndex = c.type;
    window.controls.*c.field = c.value;
    MainWindowFields typed = window.controls;
    window.host.saveAsAnswers = {(dir.Path() / "report.txt").string()};

    Take();

    EXPECT_THAT(window.host.MessageTexts(), ElementsAre(c.message));
    EXPECT_EQ(window.fields.*c.field, 0);
    typed.*c.field = 0;
    for (auto f : kNumberFields) EXPECT_EQ(window.fields.*f, typed.*f) << "a field lost what was typed";
    EXPECT_TRUE(window.host.saveAsRequests.empty());
    EXPECT_TRUE(std::filesystem::is_empty(dir.Path()));
    EXPECT_TRUE(window.controlsEnabled);
  }
}

// A field that holds no number (empty, or text): the data exchange says so and the field keeps
// the value it had; the other fields are not lost either.
TEST_F(TakeReportInput, AFieldWithoutANumberIsNamedAndKeepsItsValue) {
  for (const char* field : {"ShiftFrom", "KpkNumber", "DateToYear"}) {
    SCOPED_TRACE(field);
    window = testsupport::FakeWindow{};
    SetUp();
    window.fields = window.controls;  // what the window showed before
    window.reportTypeIndex = reports::report_type::kShiftTotals;
    window.invalidNumberField = field;
    const MainWindowFields before = window.fields;
    window.host.saveAsAnswers = {std::nullopt};  // the user cancels once told

    Take();

    ASSERT_FALSE(window.host.MessageTexts().empty());
    EXPECT_EQ(window.host.MessageTexts().front(), "Please enter an integer.");
    EXPECT_EQ(window.fields.ShiftFrom, before.ShiftFrom);
    EXPECT_EQ(window.fields.KpkNumber, before.KpkNumber);
    EXPECT_EQ(window.fields.DateToYear, before.DateToYear);
  }
}

// Report files that cannot be opened: the message names the path, nothing is created, and a
// file that exists keeps its bytes.
TEST_F(TakeReportInput, AReportFileThatCannotBeOpenedIsNamedAndNothingIsWritten) {
  const std::filesystem::path readOnly = dir.Path() / "read-only";
  std::filesystem::create_directories(readOnly);
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_read |
                                             std::filesystem::perms::owner_exec);
  std::vector<std::string> paths = {
      (dir.Path() / "no-such-folder" / "report.txt").string(),
      "/proc/zorvel-report.txt",  // a folder nobody, root included, can create files in
      (dir.Path() / std::string(256, 'a')).string(),
  };
  if (::geteuid() != 0) paths.push_back((readOnly / "report.txt").string());
  for (const std::string& path : paths) {
    SCOPED_TRACE(path.substr(0, 60));
    window = testsupport::FakeWindow{};
    SetUp();
    window.reportTypeIndex = reports::report_type::kActivationTotals;
    window.host.saveAsAnswers = {path};

    Take();

    EXPECT_THAT(window.host.MessageTexts(), ElementsAre("Невозможно открыть файл " + path));
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(path, ec));
    EXPECT_TRUE(window.journal.empty());
  }
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

// A full disk: the writes fail, and the user is told that the report file lacks the report
// rather than shown a run that looks whole; a healthy run right after says nothing.
TEST_F(TakeReportInput, AFullDiskIsToldNotPassedOverInSilence) {
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  window.host.saveAsAnswers = {std::string("/dev/full")};
  window.fileExistsChoices = {1};  // append to it

  Take();

  EXPECT_THAT(window.host.MessageTexts(), ElementsAre("Невозможно записать файл /dev/full"));
  // The run stops at the first line the file did not take, and says so.
  EXPECT_EQ(window.journal.back(), "Отчет снят не полностью: невозможно записать файл /dev/full");

  window = testsupport::FakeWindow{};
  SetUp();
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  window.host.saveAsAnswers = {(dir.Path() / "report.txt").string()};
  Take();
  EXPECT_THAT(window.host.MessageTexts(), ::testing::IsEmpty());
}

// zorvel-cli with the build tree's registry (the real driver and its emulated register), a
// private settings folder, and the device given on the command line.
ProcessResult Cli(std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> env = {}) {
  static testsupport::TempDir home;
  args.insert(args.begin(), ZORVEL_CLI);
  env.emplace("ZORVEL_COMPONENT_REGISTRY", std::nullopt);
  env.emplace("FISKOLAN_DEVICE", std::nullopt);
  env.emplace("XDG_DATA_HOME", home.Path().string());
  env.emplace("XDG_CONFIG_HOME", home.Path().string());
  env.emplace("ZORVEL_DEFAULT_PASSWORD", std::nullopt);
  ProcessResult r = RunProcess(args, env, 120);
  EXPECT_FALSE(r.timedOut);
  return r;
}

TEST(CommandLineInput, ParametersThatAreNoNumberOrOutOfRangeEndWithTwo) {
  testsupport::TempDir dir;
  const std::string file = (dir.Path() / "r.txt").string();
  const std::vector<std::vector<std::string>> cases = {
      {"--shift-from", "-5"}, {"--shift-from", ""}, {"--shift-from", "abc"},
      {"--shift-from", "99999999999"}, {"--kpk", "0"}, {"--date-from", "32.1.5"},
      {"--date-to", "1.13.5"}, {"--date-to", "1.1"}};
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    std::vector<std::string> args = {"--device", "emulator", "report", "--file", file, "--type"};
    args.push_back(extra[0] == "--kpk" ? "document" : extra[0] == "--shift-from" ? "shift" : "dates-short");
    args.insert(args.end(), extra.begin(), extra.end());
    ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_FALSE(r.err.empty());
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(file, ec));
  }
}

TEST(CommandLineInput, AReportFileThatCannotBeOpenedEndsWithOne) {
  testsupport::TempDir dir;
  {
    // A report file that is the full disk (a link to /dev/full, since the command line gives
    // every name its extension): appended to, every write fails.
    const fs::path full = dir.Path() / "full.txt";
    fs::create_symlink("/dev/full", full);
    ProcessResult r = Cli({"--device", "emulator", "--if-exists", "append", "report", "--type",
                           "activation", "--no-print", "--file", full.string()});
    EXPECT_THAT(r.err, HasSubstr("Невозможно записать файл " + full.string()));
    EXPECT_EQ(r.exitStatus, 1);
  }
  for (const std::string& file : {(dir.Path() / "missing" / "r.txt").string(),
                                 std::string("/proc/zorvel-report.txt"),
                                 (dir.Path() / std::string(256, 'b')).string()}) {
    SCOPED_TRACE(file.substr(0, 60));
    ProcessResult r = Cli({"--device", "emulator", "report", "--type", "activation", "--no-print",
                           "--file", file});
    EXPECT_THAT(r.err, HasSubstr("Невозможно открыть файл " + file));
    EXPECT_EQ(r.exitStatus, 1) << "a report that was never written is no success";
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(file, ec));
  }
}

TEST(CommandLineInput, ABrokenDriverRegistryEntryIsNamedAndEndsWithOne) {
  testsupport::TempRegistry registry;
  const std::vector<std::string> entries = {
      "progid=AddIn.Fiskolan\nclsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n",  // no server
      "progid=AddIn.Fiskolan\nclsid=not-a-clsid\ninproc=/usr/lib/libfiskolan.so\n",
      "progid=AddIn.Fiskolan\nclsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
      "inproc=/nonexistent/libfiskolan.so\n",
      "progid=AddIn.Fiskolan\nclsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\ninproc=/etc/hostname\n",
      "\x01\x02 not an entry at all",
  };
  for (const std::string& entry : entries) {
    SCOPED_TRACE(entry);
    registry.WriteEntry("AddIn.Fiskolan", entry);
    ProcessResult r = Cli({"kkm-state"}, {{"ZORVEL_COMPONENT_REGISTRY", registry.Folder().string()}});
    EXPECT_EQ(r.exitStatus, 1);
    // The start-up message, with the reason the entry was refused after it.
    EXPECT_THAT(r.err, HasSubstr("Не удалось создать объект общего драйвера ККМ! ("));
    EXPECT_EQ(r.out, "");
  }
}

TEST(CommandLineInput, ADeviceThatDoesNotExistIsALostLinkNotAHang) {
  // A port nobody listens on: bound, then closed again.
  int port = 0;
  {
    fiskolantest::EmulatorProcess probe({"--tcp", "0"});
    const std::string& ready = probe.ReadyLine();
    port = ready.empty() ? 0 : std::stoi(ready.substr(ready.rfind(':') + 1));
    probe.Stop();
  }
  std::vector<std::string> devices = {"serial:/dev/zorvel-no-such-line", "tcp://127.0.0.1:1"};
  if (port > 0) devices.push_back("tcp://127.0.0.1:" + std::to_string(port));
  for (const std::string& device : devices) {
    SCOPED_TRACE(device);
    ProcessResult r = Cli({"--device", device, "kkm-state"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, HasSubstr("(-1) "));
  }
  ProcessResult r = Cli({"--device", "bogus:thing", "kkm-state"});
  EXPECT_NE(r.exitStatus, 0);
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
