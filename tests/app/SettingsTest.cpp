// SPDX-License-Identifier: MIT
// Where the default access password comes from.
#include <gmock/gmock.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "app/Settings.h"
#include "tests/support/TempRegistry.h"

namespace apptest {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

class PasswordSettingTest : public ::testing::Test {
 protected:
  PasswordSettingTest()
      : config_("XDG_CONFIG_HOME", dir_.Path().string()),
        env_(app::kPasswordEnvVar, std::nullopt) {}

  void WriteFile(const std::string& contents, mode_t mode) {
    std::filesystem::create_directories(dir_.Path() / "zorvel");
    auto path = dir_.Path() / "zorvel" / "zorvel.conf";
    // The temporary stream closes at the end of this statement, so the contents are written before
    // the mode changes.
    std::ofstream(path) << contents;
    ::chmod(path.c_str(), mode);
  }

  // Must stay ahead of config_, whose initializer uses this directory's path.
  testsupport::TempDir dir_;
  testsupport::ScopedEnv config_;
  testsupport::ScopedEnv env_;
};

TEST_F(PasswordSettingTest, BuiltInDefaultWhenNothingIsSet) {
  auto s = app::DefaultAccessPassword();
  EXPECT_EQ(s.value, "30");
  EXPECT_EQ(s.source, "built-in");
  EXPECT_EQ(s.warning, "");
}

TEST_F(PasswordSettingTest, TheEnvironmentComesFirstThenAPrivateFile) {
  WriteFile("# ours\ndefault-password=1234\n", 0600);
  EXPECT_EQ(app::DefaultAccessPassword().value, "1234");
  testsupport::ScopedEnv env(app::kPasswordEnvVar, "77");
  EXPECT_EQ(app::DefaultAccessPassword().value, "77");
}

TEST_F(PasswordSettingTest, UnusableValuesFallBackWithAWarningThatNeverShowsThem) {
  struct Case {
    const char* env;
    const char* file;
    mode_t mode;
  };
  // Each row fills one source only: letters among the digits, nine digits, letters in a file, and
  // a usable value in a file with too wide a mode.
  const Case cases[] = {
      {"12a45", nullptr, 0},
      {"123456789", nullptr, 0},
      {nullptr, "default-password=9x9x9\n", 0600},
      {nullptr, "default-password=24681357\n", 0644},  // others may read it
  };
  for (const Case& c : cases) {
    // Without this, a file from an earlier row would still be there for the next.
    std::filesystem::remove_all(dir_.Path() / "zorvel");
    if (c.file) WriteFile(c.file, c.mode);
    testsupport::ScopedEnv env(app::kPasswordEnvVar,
                               c.env ? std::optional<std::string>(c.env) : std::nullopt);
    auto s = app::DefaultAccessPassword();
    EXPECT_EQ(s.value, "30") << (c.env ? c.env : c.file);
    EXPECT_FALSE(s.warning.empty());
    for (const char* secret : {"12a45", "123456789", "9x9x9", "24681357"})
      EXPECT_THAT(s.warning, Not(HasSubstr(secret)));
  }
}

}  // namespace
}  // namespace apptest
