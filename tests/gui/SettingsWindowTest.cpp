// SPDX-License-Identifier: MIT
// The driver's settings window, as the main window opens it, when FISKOLAN_DEVICE names
// another address than the saved one.
#include <gtest/gtest.h>

#include <QComboBox>
#include <optional>
#include <string>

#include "fiskolan/Settings.h"
#include "fiskolan/SettingsDialogQt.h"
#include "tests/support/TempRegistry.h"

namespace guitest {
namespace {

struct OverrideCase {
  const char* name;
  std::optional<std::string> environment;
  bool named;  // the window says which address is in use, and why
};

class SettingsAddressTest : public ::testing::TestWithParam<OverrideCase> {};

TEST_P(SettingsAddressTest, TheAddressInUseIsNamedWhenTheEnvironmentOverridesTheSavedOne) {
  const OverrideCase& c = GetParam();
  testsupport::TempDir home;
  testsupport::ScopedEnv config("XDG_CONFIG_HOME", home.Path().string());
  testsupport::ScopedEnv device(fiskolan::Settings::kDeviceEnvVar, c.environment);
  fiskolan::Settings saved;
  saved.address = "serial:/dev/ttyUSB0";
  fiskolan::SettingsDialog dialog(saved);
  // The field still edits the saved address: that is what OK keeps.
  auto* address = dialog.findChild<QComboBox*>("address");
  ASSERT_NE(address, nullptr);
  EXPECT_EQ(address->currentText(), "serial:/dev/ttyUSB0");
  const QString line = dialog.AddressInUseShown();
  if (!c.named) {
    EXPECT_TRUE(line.isEmpty()) << line.toStdString();
    return;
  }
  EXPECT_TRUE(line.contains(QString::fromStdString(*c.environment))) << line.toStdString();
  EXPECT_TRUE(line.contains("FISKOLAN_DEVICE")) << line.toStdString();
  EXPECT_TRUE(line.contains(QString::fromUtf8("Сейчас используется адрес"))) << line.toStdString();
}

INSTANTIATE_TEST_SUITE_P(
    Environment, SettingsAddressTest,
    ::testing::Values(OverrideCase{"Unset", std::nullopt, false},
                      OverrideCase{"Empty", std::string(), false},
                      OverrideCase{"SameAsSaved", std::string("serial:/dev/ttyUSB0"), false},
                      OverrideCase{"Other", std::string("tcp://127.0.0.1:7790"), true},
                      OverrideCase{"Emulator", std::string("emulator"), true}),
    [](const auto& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace guitest
