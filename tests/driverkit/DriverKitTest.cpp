// SPDX-License-Identifier: MIT
// The driver seam: zorvel-driver-check's verdicts on our driver, on the sample driver and on
// components that each break one rule; a user's registry entry that puts another driver
// behind AddIn.Fiskolan, as zorvel-cli and the window's start-up find it.
#include <gmock/gmock.h>

#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "app/AboutDlg.h"
#include "app/Resource.h"
#include "app/ZorvelApp.h"
#include "platform/dialogs/headless/HeadlessHost.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProcessResult;
using testsupport::RunProcess;
namespace fs = std::filesystem;

// Runs the real programs and the window against different driver libraries and checks what they
// report. The first fixture starts the checking tool, whose table has one line per rule, and reads
// the verdicts from its output and exit status. These names must match that table, since they
// serve both to find failing lines and to rebuild the expected ones. The second fixture writes a
// component entry in a temporary user folder, then starts the command-line program or the window
// with an environment pointing there, so the choice of driver goes through the registry lookup.
const std::vector<std::string> kRules = {"load",        "members", "no-device",
                                         "raw-channel", "cycles",  "no-crash"};

// The rules the tool's table marks as not holding.
std::set<std::string> FailingRules(const std::string& table) {
  // A verdict line starts with two spaces, the rule name and a space. Matching at the start keeps
  // a finding that merely mentions a rule from being counted, and the set drops duplicates.
  std::set<std::string> failing;
  std::istringstream in(table);
  for (std::string line; std::getline(in, line);) {
    for (const std::string& rule : kRules)
      if (line.rfind("  " + rule + " ", 0) == 0 && line.find(" FAILS ") != std::string::npos)
        failing.insert(rule);
  }
  return failing;
}

// Our driver reads its settings from here; an empty folder gives the built-in emulated register.
class DriverCheck : public ::testing::Test {
 protected:
  // Arguments and environment are taken by value because both are extended here. The tool's path
  // goes in front, as the program to run.
  ProcessResult Check(std::vector<std::string> args,
                      std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), DRIVER_CHECK);
    // emplace does not replace an existing key, so a caller that passes either variable in env
    // keeps its own value.
    env.emplace("XDG_CONFIG_HOME", config_.Path().string());
    env.emplace("FISKOLAN_DEVICE", "emulator");
    return RunProcess(args, env, 300);
  }
  testsupport::TempDir config_;
};

// The sample leaves out the optional member our driver has: said under "members", failing nothing.
TEST_F(DriverCheck, OurDriverAndTheSampleDriverKeepEveryRule) {
  // The same expectations run for both libraries; they differ in whether the optional member is
  // reported present or absent.
  for (const auto& [library, optional] :
       {std::pair{FISKOLAN_LIBRARY, "present"}, std::pair{SAMPLE_DRIVER, "absent"}}) {
    ProcessResult r = Check({library});
    EXPECT_THAT(r.out, HasSubstr(std::string("holds  every member answers at its DISPID with its "
                                             "kinds and value type\n") +
                                 std::string(24, ' ') + "DeviceEmulated (DISPID 1000): optional, " +
                                 optional + "\n"));
    EXPECT_EQ(r.exitStatus, 0) << library << "\n" << r.out << r.err;
    EXPECT_EQ(FailingRules(r.out), std::set<std::string>{}) << r.out;
    // Names are padded to twelve characters, one more than the longest, "raw-channel", so the
    // verdicts line up in a column.
    for (const std::string& rule : kRules)
      EXPECT_THAT(r.out, HasSubstr("  " + rule + std::string(12 - rule.size(), ' ') + " holds"));
    EXPECT_THAT(r.out, HasSubstr("all 6 rules hold"));
  }
}

// Each broken component fails the rule it breaks (and those that follow from it), with a
// finding that names the fault; the same component unbroken passes.
TEST_F(DriverCheck, EachBrokenComponentFailsTheRuleItBreaksAndSaysHow) {
  // build is the suffix of the test library's file name, failing is the exact set of rules
  // expected to fail, and finding is a piece of the output. The "none" row is the control: the
  // same component with nothing broken, so a failure in another row comes from its one change.
  struct Case {
    const char* build;
    std::set<std::string> failing;
    const char* finding;
  };
  const Case cases[] = {
      {"none", {}, "all 6 rules hold"},
      {"abi_version",
       {"load", "members", "no-device", "raw-channel", "cycles"},
       "abi_version is 2, not 1"},
      {"missing_member",
       {"members", "no-device"},
       "ReadBlockVersion (DISPID 233): method call gives ZV_E_MEMBER_NOT_FOUND"},
      {"wrong_type", {"members", "no-device"}, "ErrorText (DISPID 2): get gives I4, the table says BSTR"},
      {"no_device_success",
       {"no-device", "raw-channel"},
       "PrintLine with no device: ErrorCode 0 (\"Ошибок нет\"), not -1"},
      {"empty_error_text", {"no-device"}, "RefreshStatus with no device: ErrorCode -1 with an empty ErrorText"},
      {"crash", {"members", "no-device", "no-crash"}, "crashed the program"},
      {"stale_reply", {"raw-channel"}, "ExecuteCommand of \"06\" leaves ReplyText \"063000001"},
      {"leak", {"cycles"}, "1000 cycles left "},
  };
  for (const Case& c : cases) {
    const std::string library =
        std::string(BROKEN_DRIVER_DIR) + "/libzv_test_driver_" + c.build + ".so";
    ProcessResult r = Check({library});
    // A broken rule exits with 1, which keeps it apart from the 2 used for wrong arguments or a
    // component that cannot be found.
    EXPECT_EQ(r.exitStatus, c.failing.empty() ? 0 : 1) << c.build << "\n" << r.out << r.err;
    // The sets are compared for equality, so a rule that fails without being listed is an error
    // too. In the crash row raw-channel and cycles must not be marked as failing, so one crash may
    // not spoil the whole table.
    EXPECT_EQ(FailingRules(r.out), c.failing) << c.build << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.finding)) << c.build;
  }
}

TEST_F(DriverCheck, ACrashIsPinnedOnTheCallThatCrashed) {
  ProcessResult r = Check({std::string(BROKEN_DRIVER_DIR) + "/libzv_test_driver_crash.so"});
  // The report has to name the member and the kind of call as well as the rule, so that a driver's
  // author knows where to look.
  EXPECT_THAT(r.out, HasSubstr("in PrintLine (method)"));
  EXPECT_THAT(r.out, HasSubstr("members: the component crashed the program"));
}

TEST_F(DriverCheck, ByProgIdItChecksTheLibraryTheRegistryNamesWithItsClassId) {
  // The registry has to outlive the Check calls below, because the tool looks the ProgID up from
  // its own process.
  testsupport::TempRegistry registry;
  const fs::path entry = registry.WriteEntry(
      "AddIn.Fiskolan", "progid=AddIn.Fiskolan\nclsid={7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}\n"
                        "inproc=" SAMPLE_DRIVER "\n");
  ProcessResult r = Check({"--progid", "AddIn.Fiskolan"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  // The heading shows both the library and the entry file it came from, so the user can see which
  // registration was used.
  EXPECT_THAT(r.out, HasSubstr(std::string(SAMPLE_DRIVER) + " (AddIn.Fiskolan, entry " +
                               entry.string() + ")"));
  EXPECT_THAT(r.out, HasSubstr("class id: {7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}"));

  // The sample serves its own class only: another class id makes nothing to check.
  r = Check({"--class-id", "{00000000-0000-0000-0000-000000000001}", SAMPLE_DRIVER});
  // The library itself is found, so this is a failed check with status 1, not a usage error with
  // status 2.
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.out, HasSubstr("gave ZV_E_MEMBER_NOT_FOUND and no object"));
}

TEST_F(DriverCheck, UsageErrorsAndMissingComponentsExitTwo) {
  testsupport::TempRegistry registry;  // empty
  // In order: no arguments, a ProgID missing from the empty registry, a library path that does not
  // exist, a cycle count of zero, and a library given together with a ProgID.
  const std::vector<std::vector<std::string>> calls = {
      {}, {"--progid", "AddIn.Fiskolan"}, {"/nonexistent/libdriver.so"},
      {"--cycles", "0", SAMPLE_DRIVER}, {SAMPLE_DRIVER, "--progid", "AddIn.Fiskolan"}};
  for (const auto& args : calls) {
    ProcessResult r = Check(args);
    EXPECT_EQ(r.exitStatus, 2) << ::testing::PrintToString(args) << r.out << r.err;
    // Nothing goes to standard output, so a caller reading the table cannot take a refused call
    // for a set of verdicts.
    EXPECT_EQ(r.out, "");
  }
}

// The user's registry before the one beside the programs: with no test registry variable,
// the build tree's own entry names libfiskolan, and a user's entry puts the sample in its place.
class UserEntry : public ::testing::Test {
 protected:
  // The folders data, zorvel and components are made one inside the other, from the innermost call
  // outwards. Only the entry's path is set here; the file does not exist until Register runs, so a
  // test can first look at the default driver.
  UserEntry() {
    const fs::path folder = testsupport::MakeFolder(
        testsupport::MakeFolder(testsupport::MakeFolder(home_.Path() / "data") / "zorvel") /
        "components");
    entry_ = folder / "AddIn.Fiskolan.component";
  }
  void Register() {
    // The stream is a temporary, closed at the end of this statement, so the entry is completely
    // written before its permissions change and before a program reads it.
    std::ofstream(entry_) << "# the sample driver for this user\nprogid=AddIn.Fiskolan\n"
                             "clsid={7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}\ninproc=" SAMPLE_DRIVER
                             "\n";
    // Sets the mode explicitly, so it does not depend on the umask of whoever runs the tests.
    fs::permissions(entry_, fs::perms(0644));
  }
  std::map<std::string, std::optional<std::string>> Env() const {
    // nullopt stands for a variable that must be absent. The test registry variable has to be, or
    // the lookup would not reach the user's folder under XDG_DATA_HOME.
    return {{"ZORVEL_COMPONENT_REGISTRY", std::nullopt},
            {"XDG_DATA_HOME", (home_.Path() / "data").string()},
            {"XDG_CONFIG_HOME", (home_.Path() / "config").string()},
            {"FISKOLAN_DEVICE", std::nullopt},
            {"ZORVEL_DEFAULT_PASSWORD", std::nullopt}};
  }
  ProcessResult Cli(std::vector<std::string> args) {
    args.insert(args.begin(), ZORVEL_CLI);
    return RunProcess(args, Env(), 120);
  }

  testsupport::TempDir home_;
  fs::path entry_;
};

TEST_F(UserEntry, ZorvelCliAboutNamesTheLibraryThatAnsweredAndTheEntryThatNamedIt) {
  ProcessResult ours = Cli({"about"});
  // Runs before Register, so this is the default lookup: our library answers and the user's entry
  // path is not mentioned.
  ASSERT_EQ(ours.exitStatus, 0) << ours.err;
  EXPECT_THAT(ours.out, HasSubstr("Библиотека драйвера: " FISKOLAN_LIBRARY "\n"));
  EXPECT_THAT(ours.out, Not(HasSubstr(entry_.string())));

  // From here the same command must find the sample, with no change but the new file.
  Register();
  ProcessResult sample = Cli({"about"});
  ASSERT_EQ(sample.exitStatus, 0) << sample.err;
  EXPECT_THAT(sample.out, HasSubstr("Версия драйвера:      Sample driver 1.0\n"));
  EXPECT_THAT(sample.out, HasSubstr("Библиотека драйвера: " SAMPLE_DRIVER "\n"));
  EXPECT_THAT(sample.out, HasSubstr("Запись реестра: " + entry_.string() + "\n"));
}

TEST_F(UserEntry, AReportIsTakenThroughTheUsersDriver) {
  Register();
  // The report is checked in two places: as text on standard output and as the dump saved to this
  // file.
  const fs::path file = home_.Path() / "report.txt";
  ProcessResult r =
      Cli({"--file", file.string(), "report", "--type", "activation", "--no-print"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  // The sample register's activation, as fragments and as its text lines.
  EXPECT_THAT(r.out, HasSubstr("Номер ЭКЛЗ: 0000004242\n"));
  EXPECT_THAT(r.out, HasSubstr("РНМ: 000000000777\n"));
  EXPECT_THAT(r.out, HasSubstr("Текстовый отчет\nККМ 000000004242\nЭКЛЗ  0000004242\n"));
  // The result line goes to standard error, which keeps standard output for the report itself.
  EXPECT_THAT(r.err, HasSubstr("Результат: (0) Ошибок нет\n"));
  // Binary mode reads the dump's bytes without any translation.
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_THAT(bytes.str(), HasSubstr("SAMPLE01"));  // the dump's firmware version
}

TEST_F(UserEntry, TheWindowsStartUpCreatesTheUsersDriver) {
  Register();
  // The window runs inside this process, so the variables are set here and not passed to a child.
  // The vector keeps the guards alive beyond the loop, and being declared first it is destroyed
  // after the host and the application.
  std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
  for (const auto& [name, value] : Env())
    env.push_back(std::make_unique<testsupport::ScopedEnv>(name.c_str(), value));

  platform::dialogs::headless::HeadlessHost host;
  std::vector<std::string> versions;
  std::string library;
  // The responder needs the application, but the host it belongs to must exist before the
  // application is constructed. The pointer bridges this: it is set after construction and before
  // Run, which is when the responder is used.
  app::CZorvelApp* running = nullptr;
  host.responders[app::res::IDD_ZORVEL_DIALOG] = [&](platform::dialogs::Dialog& d,
                                                      platform::dialogs::headless::MemoryWindow&) {
    library = running->Driver().Library();
    // About brings up the box handled by the second responder, which copies the version list and
    // closes it with OK. Exit then ends the main dialog, without which Run would not return.
    d.Click(app::res::IDC_ABOUT);
    d.Click(app::res::IDC_EXIT);
  };
  host.responders[app::res::IDD_ABOUTBOX] = [&](platform::dialogs::Dialog& d,
                                                 platform::dialogs::headless::MemoryWindow& w) {
    // The list is copied while the box is open, because the window is lent to the responder by
    // reference.
    versions = w.ListItems(app::res::IDC_VERSIONS);
    d.Click(platform::dialogs::kIdOk);
  };
  app::CZorvelApp app(host);
  running = &app;
  EXPECT_EQ(app.Run({}), 0);
  // The library path shows which file was loaded, and the version text below shows that the sample
  // itself answered.
  EXPECT_EQ(library, SAMPLE_DRIVER);
  EXPECT_THAT(versions, ::testing::Contains(std::string(app::kDriverVersionLabel) +
                                            "Sample driver 1.0"));
}

}  // namespace
