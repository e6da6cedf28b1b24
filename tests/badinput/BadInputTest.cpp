// SPDX-License-Identifier: MIT
// Bad input from the user and from the system: each gets a clear message, and nothing that
// was there before is lost (fields, files), whether it comes through the window's handler or
// through zorvel-cli.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <climits>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "devinfo/DeviceDump.h"
#include "driver/Dispids.h"
#include "platform/files/RegularFile.h"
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
    &MainWindowFields::DateFromDay, &MainWindowFields::DateToDay,
    &MainWindowFields::KpkNumber,   &MainWindowFields::DateFromMonth,
    &MainWindowFields::DateToMonth, &MainWindowFields::ShiftFrom,
    &MainWindowFields::ShiftTo,     &MainWindowFields::DateFromYear,
    &MainWindowFields::DateToYear};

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
  void Take() {
    reports::TakeReport(window, *d, {2005, 6, 1, 10, 21, 0}, &devinfo::WriteDeviceDump);
  }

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
    for (auto f : kNumberFields)
      EXPECT_EQ(window.fields.*f, typed.*f) << "a field lost what was typed";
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
    EXPECT_EQ(window.host.MessageTexts().front(), "Введите целое число.");
    EXPECT_EQ(window.fields.ShiftFrom, before.ShiftFrom);
    EXPECT_EQ(window.fields.KpkNumber, before.KpkNumber);
    EXPECT_EQ(window.fields.DateToYear, before.DateToYear);
  }
}

// Report files that cannot be opened: the message names the path and the system's reason,
// nothing is created, and a file that exists keeps its bytes.
TEST_F(TakeReportInput, AReportFileThatCannotBeOpenedIsNamedAndNothingIsWritten) {
  const std::filesystem::path readOnly = dir.Path() / "read-only";
  std::filesystem::create_directories(readOnly);
  std::filesystem::permissions(
      readOnly, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  std::vector<std::pair<std::string, std::string>> cases = {
      {(dir.Path() / "no-such-folder" / "report.txt").string(), "нет такой папки"},
      // A folder nobody, root included, can create files in; the system says ENOENT.
      {"/proc/zorvel-report.txt", "нет такого файла или папки"},
      {(dir.Path() / std::string(256, 'a')).string(), "слишком длинное имя"},
  };
  if (::geteuid() != 0) cases.emplace_back((readOnly / "report.txt").string(), "нет доступа");
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path.substr(0, 60));
    window = testsupport::FakeWindow{};
    SetUp();
    window.reportTypeIndex = reports::report_type::kActivationTotals;
    window.host.saveAsAnswers = {path};

    Take();

    EXPECT_THAT(window.host.MessageTexts(),
                ElementsAre("Невозможно открыть файл " + path + ": " + reason));
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(path, ec));
    EXPECT_TRUE(window.journal.empty());
  }
  std::filesystem::permissions(readOnly, std::filesystem::perms::owner_all);
}

// Stands in for a full disk while it lives: no file of this process may grow past `bytes`
// (the writes fail with EFBIG rather than ENOSPC, down the same path). A device such as
// /dev/full is no report file: it is refused when opened.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = old_;
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;

 private:
  rlimit old_{};
  void (*oldHandler_)(int) = SIG_DFL;
};

// A full disk: the writes fail, and the user is told that the report file lacks the report
// rather than shown a run that looks whole; the bytes it held are kept; a healthy run right
// after says nothing.
TEST_F(TakeReportInput, AFullDiskIsToldNotPassedOverInSilence) {
  const std::string full = fiskolantest::WriteFile(dir.Path() / "full.txt", "old\r\n");
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  window.host.saveAsAnswers = {full};
  window.fileExistsChoices = {1};  // append to it

  {
    FileSizeLimit diskFull(fs::file_size(full));
    Take();
  }

  // The system's reason: the file may not grow (EFBIG here, ENOSPC on a full disk).
  const std::string reason = ": файл больше допустимого размера";
  EXPECT_THAT(window.host.MessageTexts(), ElementsAre("Невозможно записать файл " + full + reason));
  // The run stops at the first line the file did not take, and says so.
  EXPECT_THAT(
      window.journal,
      ::testing::Contains("Отчет снят не полностью: невозможно записать файл " + full + reason));
  std::ifstream kept(full, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "old\r\n");

  window = testsupport::FakeWindow{};
  SetUp();
  window.reportTypeIndex = reports::report_type::kActivationTotals;
  window.host.saveAsAnswers = {(dir.Path() / "report.txt").string()};
  Take();
  EXPECT_THAT(window.host.MessageTexts(), ::testing::IsEmpty());
}

// zorvel-cli with the build tree's registry (the real driver and its emulated register), a
// private settings folder, and the device given on the command line.
// A launcher, when given, runs zorvel-cli (its first argument after the launcher's own).
ProcessResult Cli(std::vector<std::string> args,
                  std::map<std::string, std::optional<std::string>> env = {},
                  const std::vector<std::string>& launcher = {}) {
  static testsupport::TempDir home;
  args.insert(args.begin(), ZORVEL_CLI);
  args.insert(args.begin(), launcher.begin(), launcher.end());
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
      {"--shift-from", "-5"},          {"--shift-from", ""}, {"--shift-from", "abc"},
      {"--shift-from", "99999999999"}, {"--kpk", "0"},       {"--date-from", "32.1.5"},
      {"--date-to", "1.13.5"},         {"--date-to", "1.1"}};
  for (const auto& extra : cases) {
    SCOPED_TRACE(extra[0] + " " + extra[1]);
    std::vector<std::string> args = {"--device", "emulator", "report", "--file", file, "--type"};
    args.push_back(extra[0] == "--kpk"          ? "document"
                   : extra[0] == "--shift-from" ? "shift"
                                                : "dates-short");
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
    // A report file on a full disk: zorvel-cli runs under a file size limit (in blocks of at
    // most 1 KiB) below what the file holds, so every write appending to it fails.
    const std::string old(4096, 'o');
    const std::string full = fiskolantest::WriteFile(dir.Path() / "full.txt", old);
    ProcessResult r = Cli({"--device", "emulator", "--if-exists", "append", "report", "--type",
                           "activation", "--no-print", "--file", full},
                          {}, {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\""});
    EXPECT_THAT(r.err, HasSubstr("Невозможно записать файл " + full));
    EXPECT_EQ(r.exitStatus, 1);
    std::ifstream kept(full, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), old);
  }
  for (const std::string& file :
       {(dir.Path() / "missing" / "r.txt").string(), std::string("/proc/zorvel-report.txt"),
        (dir.Path() / std::string(256, 'b')).string()}) {
    SCOPED_TRACE(file.substr(0, 60));
    ProcessResult r = Cli(
        {"--device", "emulator", "report", "--type", "activation", "--no-print", "--file", file});
    EXPECT_THAT(r.err, HasSubstr("Невозможно открыть файл " + file));
    EXPECT_EQ(r.exitStatus, 1) << "a report that was never written is no success";
    std::error_code ec;
    EXPECT_FALSE(std::filesystem::exists(file, ec));
  }
}

// The closing line names the report file only when the run's report is in it: a file that
// did not take the report's lines (a full disk) is told as not written, and so is one that
// could not be opened.
TEST(CommandLineInput, TheClosingLineNamesNoFileThatDidNotTakeTheReport) {
  testsupport::TempDir dir;
  const std::string full = fiskolantest::WriteFile(dir.Path() / "full.txt", std::string(4096, 'o'));
  ProcessResult cut = Cli({"--device", "emulator", "--if-exists", "append", "report", "--type",
                           "activation", "--no-print", "--file", full},
                          {}, {"/bin/sh", "-c", "trap '' XFSZ; ulimit -f 1; exec \"$0\" \"$@\""});
  EXPECT_THAT(cut.err, HasSubstr("Невозможно записать файл " + full));
  EXPECT_THAT(cut.err, HasSubstr("; файл отчета не записан\n"));
  EXPECT_THAT(cut.err, Not(HasSubstr("файл отчета: ")));

  const std::string missing = (dir.Path() / "missing" / "r.txt").string();
  ProcessResult unopened = Cli(
      {"--device", "emulator", "report", "--type", "activation", "--no-print", "--file", missing});
  EXPECT_THAT(unopened.err, HasSubstr("; файл отчета не записан\n"));

  const std::string good = (dir.Path() / "good.txt").string();
  ProcessResult whole =
      Cli({"--device", "emulator", "report", "--type", "activation", "--no-print", "--file", good});
  EXPECT_EQ(whole.exitStatus, 0) << whole.err;
  EXPECT_THAT(whole.err, HasSubstr("; файл отчета: " + good + "\n"));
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
    ProcessResult r =
        Cli({"kkm-state"}, {{"ZORVEL_COMPONENT_REGISTRY", registry.Folder().string()}});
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

// A path made into something that is no regular file, the kinds a hostile user or a slip of
// the keyboard gives for a file: a FIFO nobody writes to (an open for reading would wait for a
// writer for ever), a FIFO the test holds open at both ends (an open would not wait, but a read
// would, and a write would go into the pipe), a link to /dev/zero (reads never end), a folder.
class NotAFile {
 public:
  static constexpr const char* kKinds[] = {"fifo", "held fifo", "device", "folder"};

  NotAFile(const fs::path& path, const std::string& kind) : path_(path.string()) {
    if (kind == "fifo" || kind == "held fifo") {
      if (::mkfifo(path.c_str(), 0644) != 0) ADD_FAILURE() << "mkfifo " << path_;
      if (kind == "held fifo") held_ = ::open(path.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
      reason_ = "это канал (FIFO), а не обычный файл";
    } else if (kind == "device") {
      fs::create_symlink("/dev/zero", path);
      reason_ = "это устройство, а не обычный файл";
    } else {
      fs::create_directory(path);
      reason_ = "это папка, а не файл";
    }
  }
  ~NotAFile() {
    if (held_ >= 0) ::close(held_);
  }
  NotAFile(const NotAFile&) = delete;
  NotAFile& operator=(const NotAFile&) = delete;

  const std::string& Path() const { return path_; }
  // The reason the programs give.
  const std::string& Reason() const { return reason_; }
  // Bytes that someone wrote into a held FIFO (none for the other kinds).
  std::string Written() const {
    std::string got;
    char buffer[4096];
    ssize_t n = 0;
    while (held_ >= 0 && (n = ::read(held_, buffer, sizeof buffer)) > 0) got.append(buffer, n);
    return got;
  }

 private:
  std::string path_;
  std::string reason_;
  int held_ = -1;
};

// A report file that is no regular file: zorvel-cli says it cannot open it and ends with 1 at
// once, whether or not it was told to append, and writes nothing anywhere.
TEST(CommandLineInput, AReportFileThatIsNoRegularFileEndsAtOnceWithOne) {
  for (const char* kind : NotAFile::kKinds) {
    for (bool append : {false, true}) {
      SCOPED_TRACE(std::string(kind) + (append ? ", --if-exists append" : ""));
      testsupport::TempDir dir;
      NotAFile file(dir.Path() / "report.txt", kind);
      std::vector<std::string> args = {"--device", "emulator"};
      if (append) args.insert(args.end(), {"--if-exists", "append"});
      args.insert(args.end(),
                  {"report", "--type", "activation", "--no-print", "--file", file.Path()});

      ProcessResult r = Cli(args);

      EXPECT_EQ(r.exitStatus, 1);
      EXPECT_THAT(r.err, HasSubstr("\nНевозможно открыть файл " + file.Path() + ": " +
                                   file.Reason() + "\n"));
      EXPECT_EQ(r.out, "") << "no report was taken";
      EXPECT_EQ(file.Written(), "");
      if (std::string(kind) == "folder") {
        EXPECT_TRUE(fs::is_empty(file.Path()));
      }
    }
  }
}

// The other path options given something that is no regular file: --json and --trace are
// refused before the register is touched (2, as the other faults of the command line),
// --resume's file when it is read (1); each at once, with the reason, writing nothing.
TEST(CommandLineInput, EveryPathOptionRefusesWhatIsNoRegularFileAtOnce) {
  struct Option {
    const char* name;
    int status;
    std::string (*said)(const std::string& path, const std::string& reason);
  };
  const Option options[] = {
      {"--json", 2,
       [](const std::string& p, const std::string& r) {
         return "zorvel-cli: --json: невозможно открыть файл " + p + ": " + r + "\n";
       }},
      {"--trace", 2,
       [](const std::string& p, const std::string& r) {
         return "--trace: не удалось открыть файл " + p + ": " + r + "\n";
       }},
      {"--resume", 1,
       [](const std::string& p, const std::string& r) {
         return "zorvel-cli: --resume: невозможно открыть файл " + p + ": " + r + "\n";
       }},
  };
  for (const Option& option : options) {
    for (const char* kind : NotAFile::kKinds) {
      SCOPED_TRACE(std::string(option.name) + ", " + kind);
      testsupport::TempDir dir;
      NotAFile file(dir.Path() / "given.txt", kind);
      const std::string report = (dir.Path() / "report.txt").string();
      std::vector<std::string> args = {"--device", "emulator"};
      const std::string name = option.name;
      if (name == "--json")
        args.insert(args.end(), {"--file", report, "report", "--type", "activation", "--no-print",
                                 "--json", file.Path()});
      if (name == "--trace") args.insert(args.end(), {"--trace", file.Path(), "kkm-state"});
      if (name == "--resume")
        args.insert(args.end(), {"--yes", "--file", file.Path(), "--if-exists", "append", "report",
                                 "--all-documents", "--resume", "--no-print"});

      ProcessResult r = Cli(args);

      EXPECT_EQ(r.exitStatus, option.status);
      EXPECT_THAT(r.err, HasSubstr(option.said(file.Path(), file.Reason())));
      EXPECT_EQ(r.out, "");
      EXPECT_FALSE(fs::exists(report)) << "the register was not asked for the report";
      EXPECT_EQ(file.Written(), "");
    }
  }
}

// What runs zorvel-cli so that the permission bits hold for it: nothing for a user, and for
// root setpriv without the capabilities that override them; nothing at all when root has no
// setpriv.
std::optional<std::vector<std::string>> NoAccessLauncher() {
  if (::geteuid() != 0) return std::vector<std::string>{};
  const std::vector<std::string> setpriv = {"/usr/bin/setpriv", "--bounding-set",
                                            "-dac_override,-dac_read_search"};
  std::vector<std::string> probe = setpriv;
  probe.push_back("/bin/true");
  if (RunProcess(probe).exitStatus != 0) return std::nullopt;
  return setpriv;
}

// The system's reason after the name of every file that could not be opened or written,
// as the user reads it in Russian: a missing folder, no access, for the report file, the JSON
// file and the trace. As root, access is taken away by dropping the capability that
// overrides it.
TEST(CommandLineInput, AFileThatCannotBeOpenedIsToldWithTheSystemsReason) {
  testsupport::TempDir dir;
  const fs::path locked = dir.Path() / "locked";
  fs::create_directories(locked);
  fs::permissions(locked, fs::perms::owner_read | fs::perms::owner_exec);
  const std::optional<std::vector<std::string>> noAccess = NoAccessLauncher();
  if (!noAccess) GTEST_SKIP() << "as root, without setpriv no folder can refuse access";
  const std::string missing = (dir.Path() / "missing").string();
  const std::string report = (dir.Path() / "report.txt").string();
  struct Case {
    std::vector<std::string> launcher;
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const std::vector<std::string> activation = {"report", "--type", "activation", "--no-print"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const Case cases[] = {
      {{},
       with({"--file", missing + "/r.txt"}, activation),
       1,
       "\nНевозможно открыть файл " + missing + "/r.txt: нет такой папки\n"},
      {*noAccess, with({"--file", (locked / "r.txt").string()}, activation), 1,
       "\nНевозможно открыть файл " + (locked / "r.txt").string() + ": нет доступа\n"},
      {{},
       with(with({"--file", report}, activation), {"--json", missing + "/j.json"}),
       2,
       "--json: невозможно открыть файл " + missing + "/j.json: нет такой папки\n"},
      {*noAccess,
       with(with({"--file", report}, activation), {"--json", (locked / "j.json").string()}), 2,
       "--json: невозможно открыть файл " + (locked / "j.json").string() + ": нет доступа\n"},
      {{},
       {"--trace", missing + "/t.txt", "kkm-state"},
       2,
       "--trace: не удалось открыть файл " + missing + "/t.txt: нет такой папки\n"},
      {*noAccess,
       {"--trace", (locked / "t.txt").string(), "kkm-state"},
       2,
       "--trace: не удалось открыть файл " + (locked / "t.txt").string() + ": нет доступа\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"--device", "emulator"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = Cli(args, {}, c.launcher);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_FALSE(fs::exists(report)) << "a run whose file is refused does not take the report";
  }
  fs::permissions(locked, fs::perms::owner_all);
}

// A report file its owner may write but not read exists all the same: it is asked about (here:
// no --if-exists, so no file is chosen) rather than emptied as if it were new.
TEST(CommandLineInput, AFileThatCannotBeReadIsAnExistingFileNotANewOne) {
  const std::optional<std::vector<std::string>> noAccess = NoAccessLauncher();
  if (!noAccess) GTEST_SKIP() << "as root, without setpriv every file can be read";
  testsupport::TempDir dir;
  const std::string file = fiskolantest::WriteFile(dir.Path() / "write-only.txt", "kept\r\n");
  fs::permissions(file, fs::perms::owner_write);
  ProcessResult r =
      Cli({"--device", "emulator", "--file", file, "report", "--type", "activation", "--no-print"},
          {}, *noAccess);
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("файл уже существует; задайте --if-exists append или overwrite"));
  std::ifstream kept(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "kept\r\n");
}

// A full disk and a read-only file system, real ones: a small tmpfs mounted in a mount
// namespace of zorvel-cli's own (skipped where the system allows none). The report file and
// the JSON file say "нет места на диске" when the disk fills; on a read-only file system
// every file says so when it is opened.
TEST(CommandLineInput, AFullDiskAndAReadOnlyFileSystemAreNamed) {
  testsupport::TempDir dir;
  const std::string mnt = (dir.Path() / "mnt").string();
  fs::create_directories(mnt);
  if (RunProcess({"/usr/bin/unshare", "-m", "/bin/sh", "-c", "mount -t tmpfs zorvel '" + mnt + "'"})
          .exitStatus != 0)
    GTEST_SKIP() << "no mount namespace here";
  // Mounted, and for a full one filled to its last byte, then zorvel-cli runs on it.
  auto on = [&](bool full) {
    const std::string script =
        full ? "mount -t tmpfs -o size=64k zorvel '" + mnt + "' && head -c 65536 /dev/zero > '" +
                   mnt + "/fill' 2>/dev/null; exec \"$0\" \"$@\""
             : "mount -t tmpfs -o ro zorvel '" + mnt + "' && exec \"$0\" \"$@\"";
    return std::vector<std::string>{"/usr/bin/unshare", "-m", "/bin/sh", "-c", script};
  };
  const std::string report = mnt + "/r.txt", json = mnt + "/j.json", trace = mnt + "/t.txt";
  const std::string outside = (dir.Path() / "report.txt").string();
  struct Case {
    bool full;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> said;
  };
  const Case cases[] = {
      {true,
       {"--file", report, "report", "--type", "activation", "--no-print"},
       1,
       {"\nНевозможно записать файл " + report + ": нет места на диске\n",
        "Результат: Отчет снят не полностью: невозможно записать файл " + report +
            ": нет места на диске\n"}},
      {true,
       {"--file", outside, "report", "--type", "activation", "--no-print", "--json", json},
       1,
       {"\nНевозможно записать файл " + json + ": нет места на диске\n"}},
      {false,
       {"--file", report, "report", "--type", "activation", "--no-print"},
       1,
       {"\nНевозможно открыть файл " + report + ": файловая система только для чтения\n"}},
      {false,
       {"--file", outside, "report", "--type", "activation", "--no-print", "--json", json},
       2,
       {"--json: невозможно открыть файл " + json + ": файловая система только для чтения\n"}},
      {false,
       {"--trace", trace, "kkm-state"},
       2,
       {"--trace: не удалось открыть файл " + trace + ": файловая система только для чтения\n"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said.front());
    std::vector<std::string> args = {"--device", "emulator"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = Cli(args, {}, on(c.full));
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    for (const std::string& text : c.said) EXPECT_THAT(r.err, HasSubstr(text));
    fs::remove(outside);
  }
}

// A symbolic link whose target is missing, given for a file: nothing is created through it
// unless asked. The report file counts as existing (and --if-exists creates the target), the
// JSON file is refused as existing, the trace is never written through a link.
TEST(CommandLineInput, ALinkThatLeadsNowhereIsNotWrittenThroughUnlessAsked) {
  testsupport::TempDir dir;
  const fs::path target = dir.Path() / "target.txt", link = dir.Path() / "link.txt";
  fs::create_symlink(target, link);
  const std::string report = (dir.Path() / "report.txt").string();
  const std::vector<std::string> activation = {"report", "--type", "activation", "--no-print"};
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string said;
  };
  const Case cases[] = {
      {{"--file", link.string(), "report", "--type", "activation", "--no-print"},
       1,
       link.string() + " — символическая ссылка на несуществующий файл " + target.string() +
           "; задайте --if-exists append или overwrite, чтобы создать его\n"},
      {{"--file", report, "report", "--type", "activation", "--no-print", "--json", link.string()},
       2,
       "--json: " + link.string() + " — символическая ссылка на несуществующий файл"},
      {{"--trace", link.string(), "kkm-state"},
       2,
       "--trace: не удалось открыть файл " + link.string() +
           ": это символическая ссылка, а не обычный файл\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.said);
    std::vector<std::string> args = {"--device", "emulator"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitStatus, c.status) << r.err;
    EXPECT_THAT(r.err, HasSubstr(c.said));
    EXPECT_FALSE(fs::exists(target));
    EXPECT_FALSE(fs::exists(report));
  }
  ProcessResult asked = Cli({"--device", "emulator", "--if-exists", "overwrite", "--file",
                             link.string(), "report", "--type", "activation", "--no-print"});
  EXPECT_EQ(asked.exitStatus, 0) << asked.err;
  EXPECT_TRUE(fs::is_regular_file(target));
}

// The driver's trace and the window's settings file, named by the user, are written or read
// only when they are regular files: a FIFO there (even one held open at its other end) or a
// device holds up nothing, and the request is taken as without them.
TEST(CommandLineInput, ATraceOrSettingsFileThatIsNoRegularFileHoldsUpNothing) {
  for (const char* kind : NotAFile::kKinds) {
    SCOPED_TRACE(kind);
    testsupport::TempDir dir;
    NotAFile trace(dir.Path() / "trace.txt", kind);
    fs::create_directories(dir.Path() / "config" / "zorvel");
    NotAFile settings(dir.Path() / "config" / "zorvel" / "zorvel.conf", kind);
    ProcessResult r = Cli(
        {"--device", "emulator", "kkm-state"},
        {{"FISKOLAN_TRACE", trace.Path()}, {"XDG_CONFIG_HOME", (dir.Path() / "config").string()}});
    EXPECT_EQ(r.exitStatus, 0) << r.err;
    EXPECT_THAT(r.err, HasSubstr("Результат: (0) "));
    EXPECT_EQ(trace.Written(), "");
    EXPECT_EQ(settings.Written(), "");
  }
}

// A scenario file that is no regular file, or is larger than 1 MiB: the driver refuses to switch
// the device on and says why; zorvel-cli ends with 1 at once.
TEST(CommandLineInput, AScenarioThatIsNoRegularFileOrTooLargeIsRefusedByTheDriver) {
  testsupport::TempDir dir;
  std::vector<std::unique_ptr<NotAFile>> files;
  for (const char* kind : NotAFile::kKinds) {
    files.push_back(std::make_unique<NotAFile>(dir.Path() / (std::string(kind) + ".json"), kind));
  }
  std::vector<std::pair<std::string, std::string>> cases;
  for (const auto& f : files) cases.emplace_back(f->Path(), f->Reason());
  cases.emplace_back(
      fiskolantest::WriteFile(dir.Path() / "big.json", "{}" + std::string(1024 * 1024 - 1, '\n')),
      "файл больше предела в 1048576 байт (1 МиБ)");
  for (const auto& [path, reason] : cases) {
    SCOPED_TRACE(path);
    ProcessResult r = Cli({"--device", "emulator:" + path, "kkm-state"});
    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, HasSubstr("Результат: (-5) Ошибка в настройках драйвера: " + path + ": " +
                                 reason + "\n"));
    EXPECT_EQ(r.out, "");
  }
  for (const auto& f : files) EXPECT_EQ(f->Written(), "");
}

// A registry entry that is no regular file, or is larger than its 16 KiB: the driver is not
// created, and the reason names the entry.
TEST(CommandLineInput, ARegistryEntryThatIsNoRegularFileOrTooLargeIsRefusedAtOnce) {
  const std::string progId = "AddIn.Fiskolan";
  const std::string entry =
      "progid=AddIn.Fiskolan\nclsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
      "inproc=" FISKOLAN_LIBRARY "\n";
  std::vector<std::string> kinds(std::begin(NotAFile::kKinds), std::end(NotAFile::kKinds));
  kinds.push_back("too large");
  for (const std::string& kind : kinds) {
    SCOPED_TRACE(kind);
    testsupport::TempRegistry registry;
    const fs::path path = registry.Folder() / (progId + ".component");
    std::unique_ptr<NotAFile> file;
    std::string reason = "файл больше предела в 16384 байт (16 КиБ)";
    if (kind == "too large") {
      registry.WriteEntry(progId, entry + "#" + std::string(16 * 1024, '-') + "\n");
    } else {
      file = std::make_unique<NotAFile>(path, kind);
      reason = file->Reason();
    }

    ProcessResult r =
        Cli({"kkm-state"}, {{"ZORVEL_COMPONENT_REGISTRY", registry.Folder().string()}});

    EXPECT_EQ(r.exitStatus, 1);
    EXPECT_THAT(r.err, HasSubstr("Не удалось создать объект общего драйвера ККМ! (запись реестра "
                                 "компонентов " +
                                 path.string()));
    // /dev/zero may be written by anyone, which the registry's trust refuses before it reads.
    if (kind == "device") {
      EXPECT_THAT(r.err, HasSubstr("/dev/zero"));
    } else {
      EXPECT_THAT(r.err, HasSubstr(path.string() + " не прочитана: " + reason + ")"));
    }
    if (file) {
      EXPECT_EQ(file->Written(), "");
    }
  }
}

// The file layer itself: only a regular file is read, and never past its bound, whatever size
// the system claims for it (a file under /proc claims 0 and holds text).
TEST(FileLayer, OnlyARegularFileIsReadAndNeverPastItsBound) {
  using platform::files::FileRefusal;
  using platform::files::ReadRegularFile;
  testsupport::TempDir dir;
  const fs::path socketPath = dir.Path() / "socket";
  const int sock = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

  EXPECT_EQ(ReadRegularFile(socketPath.string(), 100).refusal, FileRefusal::Socket);
  EXPECT_EQ(ReadRegularFile("/dev/null", 100).refusal, FileRefusal::Device);
  EXPECT_EQ(ReadRegularFile(dir.Path().string(), 100).refusal, FileRefusal::Folder);
  EXPECT_EQ(ReadRegularFile((dir.Path() / "none").string(), 100).refusal, FileRefusal::Missing);
  EXPECT_EQ(ReadRegularFile((dir.Path() / "socket" / "x").string(), 100).refusal,
            FileRefusal::Missing);
  ::close(sock);

  ASSERT_EQ(fs::file_size("/proc/self/status"), 0u);
  platform::files::FileRead cut = ReadRegularFile("/proc/self/status", 16);
  EXPECT_EQ(cut.refusal, FileRefusal::TooLarge);
  EXPECT_EQ(cut.text, "") << "a refused file gives no part of itself";
  EXPECT_EQ(platform::files::RefusalText(cut, 16), "файл больше предела в 16 байт");
  platform::files::FileRead whole = ReadRegularFile("/proc/self/status", 1024 * 1024);
  EXPECT_TRUE(whole.Ok());
  EXPECT_THAT(whole.text, ::testing::StartsWith("Name:"));

  const std::string exact = fiskolantest::WriteFile(dir.Path() / "exact", std::string(100, 'x'));
  EXPECT_EQ(ReadRegularFile(exact, 100).text, std::string(100, 'x'));
  EXPECT_EQ(ReadRegularFile(exact, 99).refusal, FileRefusal::TooLarge);
}

}  // namespace
