// zorvel-cli as a program: started for real, on a private registry with the stand-in driver.
#include <gmock/gmock.h>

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
    registry_.WriteEntry("AddIn.Fiskolan", "progid=AddIn.Fiskolan\n"
                                           "clsid={0B8E4B52-2D5A-4C1E-9F00-5E1D7A3C2B11}\n"
                                           "inproc=" TEST_DRIVER_LIBRARY "\n");
  }

  ProcessResult Cli(std::vector<std::string> args,
                    std::map<std::string, std::optional<std::string>> env = {}) {
    args.insert(args.begin(), ZORVEL_CLI);
    env.emplace("ZORVEL_COMPONENT_REGISTRY", registry_.Folder().string());
    env.emplace("FISKOLAN_DEVICE", std::nullopt);
    env.emplace("ZORVEL_DEFAULT_PASSWORD", std::nullopt);
    env.emplace("XDG_CONFIG_HOME", config_.Path().string());
    ProcessResult r = RunProcess(args, env, 60);
    EXPECT_FALSE(r.timedOut);
    return r;
  }

  testsupport::TempRegistry registry_;
  testsupport::TempDir config_;
};

TEST_F(CliTest, AboutPrintsTheListAndTheStatusLines) {
  ProcessResult r = Cli({"about"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_EQ(r.out, "Версия драйвера:      8.0\nВерсия теста ЭКЛЗ:  1.0.1.62\n"
                   "Библиотека драйвера: " TEST_DRIVER_LIBRARY "\n"
                   "Запись реестра: " +
                       (registry_.Folder() / "AddIn.Fiskolan.component").string() + "\n");
  EXPECT_THAT(r.err, HasSubstr("Результат: (0) Ошибок нет\n"));
  EXPECT_THAT(r.err, HasSubstr("Параметр: (0) Ошибок в параметрах нет\n"));
}

TEST_F(CliTest, DeviceIsSetForTheDriverBeforeItIsCreated) {
  ProcessResult r = Cli({"--device", "tcp://127.0.0.1:7778", "about"});
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_THAT(r.out, HasSubstr("Версия драйвера:      8.0@tcp://127.0.0.1:7778\n"));
}

TEST_F(CliTest, AFailedSwitchOnEndsWithOneAndTheDriversResult) {
  ProcessResult r = Cli({"about"}, {{"TESTDRIVER_DEVICEON_CODE", "-1"}});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("Результат: (-1) Нет связи\n"));
}

TEST_F(CliTest, HalfOnEndsWithOne) {
  ProcessResult r = Cli({"about"}, {{"TESTDRIVER_REFRESH_CODE", "-7"}});
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("Результат: (-7) Нет связи\n"));
}

TEST_F(CliTest, WithoutTheDriverItSaysSoAndEndsWithOne) {
  testsupport::TempRegistry empty;
  ProcessResult r = RunProcess({ZORVEL_CLI, "about"},
                               {{"ZORVEL_COMPONENT_REGISTRY", empty.Folder().string()}}, 60);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_THAT(r.err, HasSubstr("Не удалось создать объект общего драйвера ККМ!"));
}

TEST_F(CliTest, UsageErrorsEndWithTwoAndNameTheProblem) {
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
    std::string shown;
    for (const auto& a : args) shown += a + " ";
    EXPECT_EQ(r.exitStatus, 2) << shown;
    EXPECT_FALSE(r.err.empty()) << shown;
    EXPECT_EQ(r.out, "") << shown;
  }
}

TEST_F(CliTest, ThePasswordIsNeverPrinted) {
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
  testsupport::TempDir home;
  ProcessResult r = RunProcess({ZORVEL_CLI, "--device", "emulator", "kkm-state"},
                               {{"ZORVEL_COMPONENT_REGISTRY", std::nullopt},
                                {"XDG_DATA_HOME", home.Path().string()},
                                {"XDG_CONFIG_HOME", home.Path().string()},
                                {"ZORVEL_DEFAULT_PASSWORD", std::nullopt}},
                               120);
  ASSERT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  EXPECT_FALSE(r.out.empty());
  EXPECT_THAT(r.err, HasSubstr("Результат: (0) "));
}

}  // namespace
}  // namespace apptest
