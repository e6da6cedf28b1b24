// SPDX-License-Identifier: MIT
// The driver seam: zorvel-driver-check's verdicts on our driver, on the sample driver and on
// components that each break one rule; a user's registry entry that puts another driver
// behind AddIn.Fiskolan, as zorvel-cli and the window's start-up find it.
#include <gmock/gmock.h>

#include <atomic>
#include <csignal>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <thread>

#include "app/AboutDlg.h"
#include "app/Resource.h"
#include "app/ZorvelApp.h"
#include "platform/dialogs/headless/HeadlessHost.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"
#include "zorvel/members.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProcessResult;
using testsupport::RunProcess;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerBuild = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kSanitizerBuild = true;
#else
constexpr bool kSanitizerBuild = false;
#endif
#else
constexpr bool kSanitizerBuild = false;
#endif

const std::vector<std::string> kRules = {"load",        "exports", "members", "no-device",
                                         "raw-channel", "calls",   "cycles",  "no-crash"};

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
  ProcessResult Check(std::vector<std::string> args,
                      std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), DRIVER_CHECK);
    env.emplace("XDG_CONFIG_HOME", config_.Path().string());
    env.emplace("FISKOLAN_DEVICE", "emulator");
    env.emplace("BROKEN_DRIVER", std::nullopt);
    return RunProcess(args, env, 300);
  }
  // The test component, broken the way `how` says (empty: sound).
  ProcessResult CheckBroken(const std::string& how, std::vector<std::string> options = {}) {
    options.push_back(BROKEN_DRIVER);
    std::map<std::string, std::optional<std::string>> env = {{"BROKEN_DRIVER", how}};
    // In a sanitizer build a crash is a report, which must take no longer than a call may:
    // without symbols it does.
    if (const char* asan = std::getenv("ASAN_OPTIONS"))
      env["ASAN_OPTIONS"] = std::string(asan) + ":symbolize=0";
    return Check(options, env);
  }
  testsupport::TempDir config_;
};

// The sample leaves out the optional member our driver has: said under "members", failing nothing.
TEST_F(DriverCheck, OurDriverAndTheSampleDriverKeepEveryRule) {
  for (const auto& [library, optional] :
       {std::pair{FISKOLAN_LIBRARY, "present"}, std::pair{SAMPLE_DRIVER, "absent"}}) {
    ProcessResult r = Check({library});
    EXPECT_THAT(r.out, HasSubstr(std::string("holds  every member answers at its DISPID with its "
                                             "kinds and value type\n") +
                                 std::string(24, ' ') + "DeviceEmulated (DISPID 1000): optional, " +
                                 optional + "\n"));
    EXPECT_EQ(r.exitStatus, 0) << library << "\n" << r.out << r.err;
    EXPECT_EQ(FailingRules(r.out), std::set<std::string>{}) << r.out;
    for (const std::string& rule : kRules)
      EXPECT_THAT(r.out, HasSubstr("  " + rule + std::string(12 - rule.size(), ' ') + " holds"));
    EXPECT_THAT(r.out, HasSubstr("\nall 8 rules hold\n"));
  }
}

// Each break of the test component fails the rule it breaks (and those that follow from it),
// with a finding that names the fault; the same component unbroken passes.
TEST_F(DriverCheck, EachBrokenComponentFailsTheRuleItBreaksAndSaysHow) {
  struct Case {
    const char* how;
    std::set<std::string> failing;
    const char* finding;
  };
  const Case cases[] = {
      {"", {}, "\nall 8 rules hold\n"},
      {"abi_version",
       {"load", "members", "no-device", "raw-channel", "calls", "cycles"},
       "abi_version is 2, not 1"},
      {"missing_member",
       {"members", "no-device", "calls"},
       "ReadBlockVersion (DISPID 233): method call gives ZV_E_MEMBER_NOT_FOUND"},
      {"wrong_type",
       {"members", "no-device"},
       "ErrorText (DISPID 2): get gives I4, the table says BSTR"},
      {"no_device_success",
       {"no-device", "raw-channel"},
       "PrintLine with no device: ErrorCode 0 (\"Ошибок нет\"), not -1"},
      {"empty_error_text",
       {"no-device"},
       "RefreshStatus with no device: ErrorCode -1 with an empty ErrorText"},
      {"stale_reply", {"raw-channel"}, "ExecuteCommand of \"06\" leaves ReplyText \"063000001"},
      {"leak", {"cycles"}, "1000 cycles left "},
      {"bool_into_i4",
       {"members"},
       "OwnerWindow (DISPID 10): put of BOOL gives ZV_E_TYPE_MISMATCH; an I4 member must take "
       "BOOL too"},
  };
  for (const Case& c : cases) {
    ProcessResult r = CheckBroken(c.how);
    EXPECT_EQ(r.exitStatus, c.failing.empty() ? 0 : 1) << c.how << "\n" << r.out << r.err;
    EXPECT_EQ(FailingRules(r.out), c.failing) << c.how << "\n" << r.out;
    EXPECT_THAT(r.out, HasSubstr(c.finding)) << c.how;
  }
}

TEST_F(DriverCheck, AnExportBesidesTheCreateFunctionIsNamed) {
  ProcessResult r = Check({BROKEN_DRIVER_EXTRA_EXPORT});
  EXPECT_EQ(r.exitStatus, 1) << r.out << r.err;
  EXPECT_EQ(FailingRules(r.out), std::set<std::string>{"exports"}) << r.out;
  EXPECT_THAT(r.out, HasSubstr("the library exports 1 symbol besides zv_create_object "
                               "(zv_broken_helper)"));
  EXPECT_THAT(r.out, HasSubstr("\n1 of 8 rules does not hold\n"));
}

// A crash or a hang in any member the utility calls, whether the device is on or off, is
// caught and pinned on that member by the rule that makes every call a report makes.
// (OpenSettings opens a window and is never called by the tool.)
TEST_F(DriverCheck, ACrashOrAHangInAnyMemberDeviceOnOrOffIsNamed) {
  struct Case {
    std::string how;
    std::string expected;  // in the no-crash row, from the calls rule
  };
  std::vector<Case> cases;
#define MEMBER_NAME(name, id, kinds, type) #name,
  const std::vector<std::string> members = {ZV_MEMBERS(MEMBER_NAME)};
#undef MEMBER_NAME
  for (const std::string& member : members) {
    if (member == "OpenSettings") continue;
    for (const std::string state : {"on", "off"}) {
      const std::string call = " " + member + " \\((get|put|method), device " + state + "\\)";
      cases.push_back(
          {"crash:" + member + ":" + state,
           "calls: the component crashed the program \\(signal [0-9]+ [^\n]*\\) in" + call + "\n"});
      cases.push_back(
          {"hang:" + member + ":" + state, "calls:" + call + " did not return within 0.3 s\n"});
    }
  }
  std::vector<ProcessResult> results(cases.size());
  // Eight at a time: each hang waits out its time limit in one rule after another.
  std::atomic<size_t> next{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < cases.size();)
        results[i] = CheckBroken(cases[i].how, {"--call-timeout", "0.3", "--cycles", "50"});
    });
  for (std::thread& t : workers) t.join();
  for (size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(cases[i].how);
    EXPECT_EQ(results[i].exitStatus, 1) << results[i].out << results[i].err;
    EXPECT_TRUE(FailingRules(results[i].out).count("no-crash")) << results[i].out;
    EXPECT_THAT(results[i].out, ::testing::ContainsRegex(cases[i].expected)) << results[i].out;
  }
}

TEST_F(DriverCheck, ACrashIsPinnedOnTheCallThatCrashed) {
  ProcessResult r = CheckBroken("crash:PrintLine:off");
  EXPECT_THAT(r.out, HasSubstr("members: the component crashed the program (signal "));
  EXPECT_THAT(r.out, HasSubstr(") in PrintLine (method)\n"));
  // The device on: only the calls of a report reach it.
  r = CheckBroken("crash:ReadRegister:on");
  EXPECT_EQ(FailingRules(r.out), (std::set<std::string>{"calls", "no-crash"})) << r.out;
  EXPECT_THAT(r.out, HasSubstr(") in ReadRegister (method, device on)\n"));
  EXPECT_THAT(r.out, HasSubstr("\n2 of 8 rules do not hold\n"));
}

// With no register attached, the rules are checked as far as they go without one, and the
// table says what was left out; without the option, a device that does not come on fails.
TEST_F(DriverCheck, WithoutARegisterAttachedTheDevicePartsAreSaidToBeLeftOut) {
  const std::map<std::string, std::optional<std::string>> nowhere = {
      {"FISKOLAN_DEVICE", "tcp://127.0.0.1:1"}};
  ProcessResult r = Check({"--device", "none", FISKOLAN_LIBRARY}, nowhere);
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr("  device: none attached (--device none)\n"));
  EXPECT_THAT(r.out, HasSubstr("with the device on: not checked (--device none)"));
  EXPECT_THAT(r.out, HasSubstr("\nall 8 rules hold; what needs a device was not checked "
                               "(--device none)\n"));

  r = Check({"--call-timeout", "60", FISKOLAN_LIBRARY}, nowhere);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(FailingRules(r.out), (std::set<std::string>{"raw-channel", "calls"})) << r.out;
  EXPECT_THAT(r.out, HasSubstr("needs the driver's device to answer (with no register attached: "
                               "--device none)"));

  // Even without a device, a crash in a member is caught.
  r = CheckBroken("crash:ReadRegister:off", {"--device", "none"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.out, HasSubstr(") in ReadRegister (method, device off)\n"));
}

TEST_F(DriverCheck, VersionAndHelp) {
  ProcessResult r = Check({"--version"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.out, ::testing::MatchesRegex("zorvel-driver-check [0-9]+\\.[0-9]+\\.[0-9]+ "
                                             "\\(driver interface ABI version 1\\)\n"));
  r = Check({"--help"});
  EXPECT_EQ(r.exitStatus, 0);
  for (const char* option : {"--progid NAME", "--class-id ID", "--device none", "--cycles N",
                             "--call-timeout S", "--timeout S", "--version", "--help"})
    EXPECT_THAT(r.out, HasSubstr("  " + std::string(option))) << option;
  EXPECT_EQ(r.err, "");
}

TEST_F(DriverCheck, ByProgIdItChecksTheLibraryTheRegistryNamesWithItsClassId) {
  testsupport::TempRegistry registry;
  const fs::path entry =
      registry.WriteEntry("AddIn.Fiskolan",
                          "progid=AddIn.Fiskolan\nclsid={7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}\n"
                          "inproc=" SAMPLE_DRIVER "\n");
  ProcessResult r = Check({"--progid", "AddIn.Fiskolan"});
  EXPECT_EQ(r.exitStatus, 0) << r.out << r.err;
  EXPECT_THAT(r.out, HasSubstr(std::string(SAMPLE_DRIVER) + " (AddIn.Fiskolan, entry " +
                               entry.string() + ")"));
  EXPECT_THAT(r.out, HasSubstr("class id: {7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}"));

  // The sample serves its own class only: another class id makes nothing to check.
  r = Check({"--class-id", "{00000000-0000-0000-0000-000000000001}", SAMPLE_DRIVER});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.out, HasSubstr("gave ZV_E_MEMBER_NOT_FOUND and no object"));
}

TEST_F(DriverCheck, UsageErrorsAndMissingComponentsExitTwo) {
  testsupport::TempRegistry registry;  // empty
  const std::vector<std::vector<std::string>> calls = {
      {},
      {"--progid", "AddIn.Fiskolan"},
      {"/nonexistent/libdriver.so"},
      {"--cycles", "0", SAMPLE_DRIVER},
      {SAMPLE_DRIVER, "--progid", "AddIn.Fiskolan"}};
  for (const auto& args : calls) {
    ProcessResult r = Check(args);
    EXPECT_EQ(r.exitStatus, 2) << ::testing::PrintToString(args) << r.out << r.err;
    EXPECT_EQ(r.out, "");
  }
}

// The user's registry before the one beside the programs: with no test registry variable,
// the build tree's own entry names libfiskolan, and a user's entry puts the sample in its place.
class UserEntry : public ::testing::Test {
 protected:
  UserEntry() {
    const fs::path folder = testsupport::MakeFolder(
        testsupport::MakeFolder(testsupport::MakeFolder(home_.Path() / "data") / "zorvel") /
        "components");
    entry_ = folder / "AddIn.Fiskolan.component";
  }
  void Register() {
    Write(
        "# the sample driver for this user\nprogid=AddIn.Fiskolan\n"
        "clsid={7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}\ninproc=" SAMPLE_DRIVER "\n");
  }
  void Write(const std::string& contents, unsigned mode = 0644) {
    std::ofstream(entry_) << contents;
    fs::permissions(entry_, fs::perms(mode));
  }
  std::map<std::string, std::optional<std::string>> Env() const {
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

  // The window's start-up with this user's environment: it opens "О программе" and closes.
  struct WindowRun {
    int status = -1;
    std::string library;  // the driver the window got
    std::vector<std::string> versions;
    std::vector<std::string> warnings;  // what it says on standard error at start-up
  };
  WindowRun RunTheWindow() {
    std::vector<std::unique_ptr<testsupport::ScopedEnv>> env;
    for (const auto& [name, value] : Env())
      env.push_back(std::make_unique<testsupport::ScopedEnv>(name.c_str(), value));
    WindowRun run;
    platform::dialogs::headless::HeadlessHost host;
    app::CZorvelApp* running = nullptr;
    host.responders[app::res::IDD_ZORVEL_DIALOG] = [&](platform::dialogs::Dialog& d,
                                                       platform::dialogs::headless::MemoryWindow&) {
      run.library = running->Driver().Library();
      d.Click(app::res::IDC_ABOUT);
      d.Click(app::res::IDC_EXIT);
    };
    host.responders[app::res::IDD_ABOUTBOX] = [&](platform::dialogs::Dialog& d,
                                                  platform::dialogs::headless::MemoryWindow& w) {
      run.versions = w.ListItems(app::res::IDC_VERSIONS);
      d.Click(platform::dialogs::kIdOk);
    };
    app::CZorvelApp app(host);
    running = &app;
    app.onWarning = [&](const std::string& text) { run.warnings.push_back(text); };
    run.status = app.Run({});
    return run;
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
  const fs::path file = home_.Path() / "report.txt";
  ProcessResult r = Cli({"--file", file.string(), "report", "--type", "activation", "--no-print"});
  ASSERT_EQ(r.exitStatus, 0) << r.out << r.err;
  // The sample register's activation, as fragments and as its text lines.
  EXPECT_THAT(r.out, HasSubstr("Номер ЭКЛЗ: 0000004242\n"));
  EXPECT_THAT(r.out, HasSubstr("РНМ: 000000000777\n"));
  EXPECT_THAT(r.out, HasSubstr("Текстовый отчет\nККМ 000000004242\nЭКЛЗ  0000004242\n"));
  EXPECT_THAT(r.err, HasSubstr("Результат: (0) Ошибок нет\n"));
  std::ifstream in(file, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  EXPECT_THAT(bytes.str(), HasSubstr("SAMPLE01"));  // the dump's firmware version
}

TEST_F(UserEntry, TheWindowsStartUpCreatesTheUsersDriver) {
  Register();
  const WindowRun run = RunTheWindow();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.library, SAMPLE_DRIVER);
  EXPECT_THAT(run.versions,
              ::testing::Contains(std::string(app::kDriverVersionLabel) + "Sample driver 1.0"));
  EXPECT_THAT(run.warnings, ::testing::IsEmpty());
}

// A user's entry that is refused is said, with the reason, on standard error, and the driver
// that answers instead (ours, from the next folder) is the one `about` names;
// zorvel-driver-check --progid lists the refusal above its table.
TEST_F(UserEntry, ARefusedUserEntryIsSaidWithItsReasonAndTheDriverThatAnsweredInstead) {
  const std::string sampleEntry =
      "progid=AddIn.Fiskolan\nclsid={7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}\n";
  struct Case {
    const char* what;
    std::string contents;
    unsigned mode;
    std::string reason;
  };
  const std::string file = "файл " + entry_.string() + ": ";
  const Case cases[] = {
      {"group-writable", sampleEntry + "inproc=" SAMPLE_DRIVER "\n", 0664,
       file + "писать может группа, права 0664"},
      {"relative path", sampleEntry + "inproc=build/libmydriver.so\n", 0644,
       "путь библиотеки не абсолютный: build/libmydriver.so"},
      {"malformed class id",
       "progid=AddIn.Fiskolan\nclsid=7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15\ninproc=" SAMPLE_DRIVER
       "\n",
       0644,
       "недопустимый идентификатор класса «7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15» (нужен вид "
       "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}, шестнадцатеричные цифры)"},
      {"garbage", "\x7f\x45\x4c\x46 not an entry\n", 0644, "строка 1 не вида «ключ=значение»"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Write(c.contents, c.mode);
    const std::string said =
        "запись реестра компонентов " + entry_.string() + " отклонена: " + c.reason;
    ProcessResult about = Cli({"about"});
    EXPECT_EQ(about.exitStatus, 0) << about.err;
    EXPECT_THAT(about.err, HasSubstr("zorvel-cli: " + said + "\n"));
    EXPECT_THAT(about.out, HasSubstr("Библиотека драйвера: " FISKOLAN_LIBRARY "\n"));

    ProcessResult check =
        RunProcess({DRIVER_CHECK, "--cycles", "20", "--progid", "AddIn.Fiskolan"}, Env(), 120);
    EXPECT_EQ(check.exitStatus, 0) << check.out << check.err;
    EXPECT_THAT(check.out, HasSubstr("\n  refused: " + said + "\n"));
    EXPECT_THAT(check.out,
                HasSubstr("zorvel-driver-check: " FISKOLAN_LIBRARY " (AddIn.Fiskolan, entry "));
  }
  // A good entry is no refusal.
  Register();
  ProcessResult about = Cli({"about"});
  EXPECT_THAT(about.err, Not(HasSubstr("отклонена")));
}

// The window says it too (its start-up's warnings go to standard error), and runs on ours.
TEST_F(UserEntry, TheWindowsStartUpSaysWhichUserEntryItRefused) {
  Write("progid=AddIn.Fiskolan\nclsid={7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}\ninproc=" SAMPLE_DRIVER
        "\n",
        0666);
  const WindowRun run = RunTheWindow();
  EXPECT_EQ(run.status, 0);
  EXPECT_EQ(run.library, FISKOLAN_LIBRARY);
  EXPECT_THAT(run.warnings, ::testing::Contains("запись реестра компонентов " + entry_.string() +
                                                " отклонена: файл " + entry_.string() +
                                                ": писать может любой пользователь, права 0666"));
}

// The library serves one class and the entry names another: said as such, not as a bare
// refusal of the call.
TEST_F(UserEntry, AClassIdThatIsNotTheDriversHasAMessageOfItsOwn) {
  Write("progid=AddIn.Fiskolan\nclsid={00000000-0000-0000-0000-000000000001}\ninproc=" SAMPLE_DRIVER
        "\n");
  ProcessResult r = Cli({"kkm-state"});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(
      r.err,
      HasSubstr(
          "Не удалось создать объект общего драйвера ККМ! (библиотека компонента " SAMPLE_DRIVER
          " не обслуживает класс {00000000-0000-0000-0000-000000000001}, "
          "названный в записи реестра " +
          entry_.string() +
          ": идентификатор класса (clsid=) в записи не совпадает с "
          "идентификатором драйвера)\n"));
  EXPECT_EQ(r.out, "");
}

// A component that serves another version of the interface is refused as such.
TEST_F(UserEntry, AComponentOfAnotherInterfaceVersionIsRefusedAsSuch) {
  Write("progid=AddIn.Fiskolan\nclsid={7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}\ninproc=" BROKEN_DRIVER
        "\n");
  auto env = Env();
  env["BROKEN_DRIVER"] = "abi_version";
  ProcessResult r = RunProcess({ZORVEL_CLI, "kkm-state"}, env, 120);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("Не удалось создать объект общего драйвера ККМ! (библиотека "
                               "компонента " BROKEN_DRIVER " поддерживает другую версию "
                               "интерфейса драйвера (abi_version 2, нужна 1))\n"));
}

// A driver that crashes takes the program down with one line that names the library and the
// member, and the status 128 + the signal; the same program's own work is not blamed on it.
TEST_F(UserEntry, ADriverCrashNamesTheLibraryAndTheMemberAndExitsWith128PlusTheSignal) {
  Write("progid=AddIn.Fiskolan\nclsid={7d3c9a20-41e6-4b8f-a5d2-0c9e8b7a6f15}\ninproc=" BROKEN_DRIVER
        "\n");
  struct Case {
    const char* how;
    const char* call;
    int signal;
    const char* name;
  };
  for (const Case& c :
       {Case{"crash:ReadRegister:on", "вызов ReadRegister (метод)", 11, "SIGSEGV"},
        Case{"crash:DeviceOn:off", "вызов DeviceOn (запись)", 11, "SIGSEGV"},
        Case{"crash:ErrorText:on", "вызов ErrorText (чтение)", 11, "SIGSEGV"},
        Case{"abort:RefreshStatus:on", "вызов RefreshStatus (метод)", 6, "SIGABRT"}}) {
    SCOPED_TRACE(c.how);
    auto env = Env();
    env["BROKEN_DRIVER"] = c.how;
    ProcessResult r = RunProcess({ZORVEL_CLI, "registers"}, env, 120);
    EXPECT_EQ(r.exitStatus, 128 + c.signal) << r.err;
    EXPECT_THAT(r.err, HasSubstr("zorvel-cli: аварийное завершение в коде драйвера ККМ: драйвер " +
                                 std::string(BROKEN_DRIVER) + ", " + c.call + ", сигнал " +
                                 std::to_string(c.signal) + " (" + c.name + ")\n"))
        << r.err;
  }
  // The same signal sent from outside while the driver waits is no crash of the driver's: the
  // program ends by it as it would without the handler, and blames no one.
  auto env = Env();
  env["BROKEN_DRIVER"] = "hang:RefreshStatus:on";
  ProcessResult killed =
      RunProcess({"/bin/bash", "-c",
                  "\"$0\" registers & pid=$!; sleep 1; kill -SEGV $pid; "
                  "for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done; "
                  "kill -KILL $pid 2>/dev/null; wait $pid; echo \"status $?\"",
                  ZORVEL_CLI},
                 env, 60);
  // (A sanitizer build's own handler reports the signal and aborts.)
  const int ended = kSanitizerBuild ? 128 + SIGABRT : 128 + SIGSEGV;
  EXPECT_EQ(killed.out, "status " + std::to_string(ended) + "\n") << killed.err;
  EXPECT_THAT(killed.err, Not(HasSubstr("аварийное")));

  env["BROKEN_DRIVER"] = std::nullopt;
  ProcessResult sound = RunProcess({ZORVEL_CLI, "registers"}, env, 120);
  EXPECT_EQ(sound.exitStatus, 0) << sound.err;
  EXPECT_THAT(sound.err, Not(HasSubstr("аварийное")));
}

}  // namespace
