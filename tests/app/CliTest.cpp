// SPDX-License-Identifier: MIT
// zorvel-cli as a program: started for real, on a private registry with the stand-in driver.
#include <gmock/gmock.h>
#include <grp.h>
#include <pty.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace apptest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using testsupport::ProcessResult;
using testsupport::RunProcess;

class CliTest : public ::testing::Test {
 protected:
  CliTest() {
    registry_.WriteEntry("AddIn.Fiskolan",
                         "progid=AddIn.Fiskolan\n"
                         "clsid={0B8E4B52-2D5A-4C1E-9F00-5E1D7A3C2B11}\n"
                         "inproc=" TEST_DRIVER_LIBRARY "\n");
  }

  // Runs the program with the fixture's surroundings and returns its exit status and both outputs.
  // Tests steer the driver through `env`, for example with TESTDRIVER_DEVICEON_CODE.
  ProcessResult Cli(std::vector<std::string> args,
                    std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), ZORVEL_CLI);
    // emplace leaves a key that is already there alone, so a variable given by the test wins over
    // these defaults.
    env.emplace("ZORVEL_COMPONENT_REGISTRY", registry_.Folder().string());
    env.emplace("FISKOLAN_DEVICE", std::nullopt);
    env.emplace("ZORVEL_DEFAULT_PASSWORD", std::nullopt);
    env.emplace("XDG_CONFIG_HOME", config_.Path().string());
    ProcessResult r = RunProcess(args, env, 60);
    // EXPECT and not ASSERT, because ASSERT macros return without a value and can't be used in a
    // function that returns a result. The test goes on after a timeout and may report more
    // failures.
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  testsupport::TempRegistry registry_;
  testsupport::TempDir config_;
};

TEST_F(CliTest, AboutPrintsTheListAndTheStatusLines) {
  ProcessResult r = Cli({"about"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out,
            "Версия драйвера:      8.0\nВерсия теста ЭКЛЗ:  1.0.1.62\n"
            "Библиотека драйвера: " TEST_DRIVER_LIBRARY
            "\n"
            "Запись реестра: " +
                (registry_.Folder() / "AddIn.Fiskolan.component").string() + "\n");
  EXPECT_THAT(r.err, HasSubstr("Результат: (0) Ошибок нет\n"));
  EXPECT_THAT(r.err, HasSubstr("Параметр: (0) Ошибок в параметрах нет\n"));
}

TEST_F(CliTest, DeviceIsSetForTheDriverBeforeItIsCreated) {
  ProcessResult r = Cli({"--device", "tcp://127.0.0.1:7778", "about"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // The driver's version text carries the device after "@", which shows that the driver knew it.
  // Without --device the test above expects a bare 8.0.
  EXPECT_THAT(r.out, HasSubstr("Версия драйвера:      8.0@tcp://127.0.0.1:7778\n"));
}

TEST_F(CliTest, AFailedSwitchOnEndsWithOneAndTheDriversResult) {
  ProcessResult r = Cli({"about"}, {{"TESTDRIVER_DEVICEON_CODE", "-1"}});
  EXPECT_EQ(r.exitStatus, 1);
  // A failed switch-on must leave stdout empty, so that a script reading it doesn't take half a
  // list for an answer.
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Результат: (-1) Нет связи\n"));
}

TEST_F(CliTest, HalfOnEndsWithOne) {
  // Another stage fails here than in the test above, and the different code, -7, shows in the
  // message which of the two was met.
  ProcessResult r = Cli({"about"}, {{"TESTDRIVER_REFRESH_CODE", "-7"}});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("Результат: (-7) Нет связи\n"));
}

TEST_F(CliTest, WithoutTheDriverItSaysSoAndEndsWithOne) {
  testsupport::TempRegistry empty;
  // Calls RunProcess itself, with a registry that has no entries, so the fixture's driver entry
  // plays no part.
  ProcessResult r = RunProcess({ZORVEL_CLI, "about"},
                               {{"ZORVEL_COMPONENT_REGISTRY", empty.Folder().string()}}, 60);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("Не удалось создать объект общего драйвера ККМ!"));
}

TEST_F(CliTest, UsageErrorsEndWithTwoAndNameTheProblem) {
  // Each list is a full command line after the program name; the empty one runs the program with
  // no arguments. Both a password with a letter and one of nine digits must be refused.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"no-such-request"},
      {"--password", "12a", "about"},
      {"--password", "123456789", "about"},
      {"--password", "", "about"},
      {"--yes", "--no", "about"},
      {"--if-exists", "keep", "about"},
      {"--device", "", "about"},
      {"--file", "", "about"},
      {"--bogus", "about"},
  };
  for (const auto& args : cases) {
    ProcessResult r = Cli(args);
    // Joins the arguments so that a failure in the loop names the command line it came from.
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.exitStatus, 2) << shown;
    // Here it is enough that something is said; the wording is checked in
    // UsageErrorsAreSaidInRussianWithTheNameMeant.
    EXPECT_FALSE(r.err.empty()) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST_F(CliTest, ThePasswordIsNeverPrinted) {
  // One password is all digits; the other has a letter, which is refused as "12a" is above, so the
  // error text must not quote it either. "73915x" contains "73915", so one search serves both
  // runs.
  for (auto args : std::vector<std::vector<std::string>>{{"--password", "73915", "about"},
                                                         {"--password", "73915x", "about"}}) {
    ProcessResult r = Cli(args);
    EXPECT_THAT(r.out + r.err, Not(HasSubstr("73915")));
  }
}

TEST_F(CliTest, HelpListsTheRequestsAndEndsWithZero) {
  ProcessResult r = Cli({"--help"});
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_THAT(r.out, HasSubstr("about"));
  EXPECT_THAT(r.out, HasSubstr("--if-exists"));
}

// The program as shipped: the build tree's own registry names the driver component, which
// talks to its built-in emulated register.
TEST(CliOnTheEmulatedRegister, KkmStateListsTheRegistersStateAndEndsWithZero) {
  // Serves as both the data and the configuration folder, so that the user's own settings don't
  // shape the result.
  testsupport::TempDir home;
  ProcessResult r = RunProcess({ZORVEL_CLI, "--device", "emulator", "kkm-state"},
                               {{"ZORVEL_COMPONENT_REGISTRY", std::nullopt},
                                {"XDG_DATA_HOME", home.Path().string()},
                                {"XDG_CONFIG_HOME", home.Path().string()},
                                {"ZORVEL_DEFAULT_PASSWORD", std::nullopt}},
                               120);
  // Stops here on a timeout, since the status and output of an unfinished run would only add
  // misleading failures.
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_THAT(r.err, HasSubstr("Результат: (0) "));
}

// Words of CLI11's English that must not be left in what zorvel-cli says.
const char* const kEnglish[] = {"Usage",      "Options",  "Subcommands", "Excludes",
                                "required",   "REQUIRED", "expected",    "Run with",
                                "Print this", "not in",   "TEXT"};

TEST_F(CliTest, HelpSpeaksRussianOnly) {
  for (std::vector<std::string> args :
       {std::vector<std::string>{"--help"}, {"report", "--help"}, {"ports", "--help"}}) {
    ProcessResult r = Cli(args);
    EXPECT_EQ(r.exitStatus, 0) << args[0];
    EXPECT_THAT(r.out, HasSubstr("Использование: zorvel-cli"));
    EXPECT_THAT(r.out, HasSubstr("\nПараметры:\n"));
    for (const char* word : kEnglish) EXPECT_THAT(r.out, Not(HasSubstr(word))) << args[0];
  }
  ProcessResult top = Cli({"--help"});
  EXPECT_THAT(top.out, HasSubstr("\nЗапросы:\n"));
  EXPECT_THAT(
      top.out,
      HasSubstr("--yes                       отвечать «Да» на вопросы (не вместе с --no)\n"));
}

TEST_F(CliTest, UsageErrorsAreSaidInRussianWithTheNameMeant) {
  struct Case {
    std::vector<std::string> args;
    const char* said;
  };
  const Case cases[] = {
      {{"kkm-stat"}, "неизвестный запрос «kkm-stat»; возможно, имелось в виду kkm-state\n"},
      {{"repotr"}, "возможно, имелось в виду report\n"},
      {{"xyz"},
       "неизвестный запрос «xyz»; запросы: about, kkm-state, eklz-state, registers, "
       "blocks, report, ranges, ports"},
      {{"report", "--shift-form", "3"},
       "неизвестный параметр --shift-form; возможно, имелось в виду --shift-from\n"},
      {{"--passwrd", "1", "about"}, "возможно, имелось в виду --password\n"},
      {{"report", "--all"}, "возможно, имелось в виду --all-documents\n"},
      {{"--bogus", "about"}, "неизвестный параметр --bogus\n"},
      {{"--type", "shift", "report"},
       "--type (это параметр запроса report, он пишется после report)"},
      {{}, "не задан запрос; запросы: about,"},
      {{"report", "--kpk"}, "--kpk: не задано значение\n"},
      // Given twice, each with its value: the value is there, the repetition is the fault.
      {{"report", "--type", "0", "--kpk", "5", "--kpk", "6"},
       "--kpk: задан больше одного раза; задайте его один раз\n"},
      {{"--file", "a.txt", "--file", "b.txt", "about"}, "--file: задан больше одного раза"},
      {{"--trace"}, "--trace: не задано значение\n"},
      {{"--yes", "--no", "about"}, "--yes и --no нельзя задавать вместе\n"},
      {{"report", "--print", "--no-print", "--type", "1"},
       "--print и --no-print нельзя задавать вместе"},
      {{"--if-exists", "apend", "about"}, "задано «apend»; возможно, имелось в виду append\n"},
      // The fault itself, not the word after it nor a generic text.
      {{"decode", "--json", "--csv", "FILE"},
       "zorvel-cli: --json и --csv нельзя задавать вместе\n"},
      {{"report", "--type", "1", "--encoding", "utf8"},
       "zorvel-cli: --encoding: cp1251 или utf-8, задано «utf8»; возможно, имелось в виду utf-8\n"},
      {{"report", "--type", "1", "--encoding", "UTF-8"}, "возможно, имелось в виду utf-8\n"},
      {{"decode"}, "zorvel-cli: decode: не задан файл отчета («-» — стандартный ввод)\n"},
      {{"decode", "a.txt", "b.txt"},
       "лишний аргумент «b.txt»: запросу decode задается один аргумент\n"},
      {{"--", "kkm-state", "--json"},
       "лишний аргумент «--json»: после «--» параметры не читаются; запрос kkm-state аргументов "
       "не принимает\n"},
      {{"--", "kkm-sate"}, "неизвестный запрос «kkm-sate»; возможно, имелось в виду kkm-state\n"},
      {{"about", "kkm-state"},
       "лишний аргумент «kkm-state»: запрос about аргументов не принимает\n"},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const auto& a : c.args) shown += a + " ";
    ProcessResult r = Cli(c.args);
    EXPECT_EQ(r.exitStatus, 2) << shown;
    EXPECT_EQ(r.out, "") << shown;
    EXPECT_THAT(r.err, HasSubstr(c.said)) << shown;
    for (const char* word : kEnglish) EXPECT_THAT(r.err, Not(HasSubstr(word))) << shown;
  }
}

TEST_F(CliTest, VersionNamesTheProgramAndTheDriverWithoutSwitchingItOn) {
  // A switch-on would fail here: the version must not need one.
  ProcessResult r = Cli({"--version"}, {{"TESTDRIVER_DEVICEON_CODE", "-1"}});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // MatchesRegex must match the entire output, so exactly these two lines are allowed. The
  // program's own number may be any three-part version, while the driver's must be 8.0.
  EXPECT_THAT(r.out, ::testing::MatchesRegex("zorvel-cli [0-9]+\\.[0-9]+\\.[0-9]+\n"
                                             "Драйвер ККМ AddIn.Fiskolan: 8\\.0\n"));
  // Unlike "about", this prints no result lines, even on success.
  EXPECT_EQ(r.err, "");

  testsupport::TempRegistry empty;
  ProcessResult missing = RunProcess({ZORVEL_CLI, "--version"},
                                     {{"ZORVEL_COMPONENT_REGISTRY", empty.Folder().string()}}, 60);
  EXPECT_EQ(missing.exitStatus, 1);
  // The program's own version still reaches stdout when the driver can't be created; only the exit
  // status and stderr tell of the failure.
  EXPECT_THAT(missing.out, ::testing::StartsWith("zorvel-cli "));
  EXPECT_THAT(missing.err, HasSubstr("Не удалось создать объект общего драйвера ККМ!"));
}

// "ports" on a tree made to look like a machine's /dev and /sys: lines that are terminals
// (pseudo-terminals here), a stable name, a port the kernel says is not there, files that are
// no terminals and a stable name whose line is gone.
class PortsTest : public ::testing::Test {
 protected:
  PortsTest() {
    namespace fs = std::filesystem;
    for (const char* dir : {"dev/serial/by-id", "sys/class/tty/ttyS0", "sys/class/tty/ttyS1"})
      fs::create_directories(root_.Path() / dir);
    for (const char* name : {"ttyUSB0", "ttyACM1", "ttyS0", "ttyS1"}) {
      int master = -1, slave = -1;
      char path[128];
      EXPECT_EQ(::openpty(&master, &slave, path, nullptr, nullptr), 0);
      fds_.push_back(master);
      fds_.push_back(slave);
      fs::create_symlink(path, root_.Path() / "dev" / name);
    }
    fs::create_symlink("../../ttyUSB0",
                       root_.Path() / "dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0");
    fs::create_symlink("../../ttyUSB7", root_.Path() / "dev/serial/by-id/usb-gone-if00-port0");
    std::ofstream(root_.Path() / "sys/class/tty/ttyS0/type") << "4\n";
    std::ofstream(root_.Path() / "sys/class/tty/ttyS1/type") << "0\n";  // no UART there
    std::ofstream(root_.Path() / "dev/ttyS2") << "not a terminal";
    std::ofstream(root_.Path() / "dev/ttyUSBx");  // no line: a name only begins like one
  }
  ~PortsTest() override {
    for (int fd : fds_) ::close(fd);
  }

  // `prefix` is a command placed before the program, such as setpriv with its options, and is
  // empty for a plain run. The variable moves the search to root_, yet the names printed still
  // begin with /dev.
  ProcessResult Ports(std::vector<std::string> prefix = {}) {
    prefix.push_back(ZORVEL_CLI);
    prefix.push_back("ports");
    return RunProcess(prefix, {{"ZORVEL_PORTS_ROOT", root_.Path().string()}}, 60);
  }

  testsupport::TempDir root_;
  std::vector<int> fds_;
};

TEST_F(PortsTest, ListsTheLinesThatAnswerByTheirStableNamesFirst) {
  ProcessResult r = Ports();
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  // An exact comparison also proves what is left out: ttyS1, ttyS2, ttyUSBx and the dangling name.
  // ttyUSB0 appears once, in brackets after its stable name, and not again on a line of its own.
  EXPECT_EQ(r.out,
            "/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0 (/dev/ttyUSB0): можно открыть\n"
            "/dev/ttyACM1: можно открыть\n"
            "/dev/ttyS0: можно открыть\n");
  EXPECT_THAT(r.err, HasSubstr("serial:/dev/serial/by-id/usb-FTDI_FT232R_A1-if00-port0"));
}

TEST_F(PortsTest, ALineThisUserMayNotOpenSaysWhichGroupToJoin) {
  namespace fs = std::filesystem;
  const fs::path line = root_.Path() / "dev/ttyUSB3";
  std::ofstream(line).flush();
  std::vector<std::string> asOther;
  std::string groupName;
  if (::geteuid() == 0) {
    // Root may open anything: the listing is run as nobody, in a tree nobody can walk.
    if (::access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv to drop root";
    ASSERT_EQ(::chown(line.c_str(), 0, 20), 0);
    fs::permissions(line, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                              fs::perms::group_write);
    for (fs::path p = root_.Path(); p != p.root_path(); p = p.parent_path())
      fs::permissions(p, fs::perms::others_exec | fs::perms::others_read, fs::perm_options::add);
    const ::group* g = ::getgrgid(20);
    ASSERT_NE(g, nullptr);
    groupName = g->gr_name;
    asOther = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
  } else {
    fs::permissions(line, fs::perms::none);
  }
  ProcessResult r = Ports(asOther);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  if (groupName.empty()) {
    EXPECT_THAT(r.out, HasSubstr("/dev/ttyUSB3: нет доступа\n"));
  } else {
    EXPECT_THAT(r.out,
                HasSubstr("/dev/ttyUSB3: нет доступа (доступ у группы " + groupName + ")\n"));
    EXPECT_THAT(r.err, HasSubstr("добавьте пользователя в группу " + groupName +
                                 " (sudo usermod -aG " + groupName + " $USER) и войдите снова\n"));
  }
}

TEST(PortsOnAnEmptyMachine, SaysThatNoneWasFound) {
  testsupport::TempDir root;
  ProcessResult r =
      RunProcess({ZORVEL_CLI, "ports"}, {{"ZORVEL_PORTS_ROOT", root.Path().string()}}, 60);
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "zorvel-cli: последовательные порты не найдены\n");
}

}  // namespace
}  // namespace apptest
