// SPDX-License-Identifier: MIT
// The driver's settings window, offscreen: values shown, checked and saved, a wrong value named
// without losing anything, and OpenSettings through the real library returning when it closes.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QSpinBox>
#include <QTimer>
#include <fstream>
#include <sstream>

#include "driver/Dispids.h"
#include "fiskolan/Settings.h"
#include "fiskolan/SettingsDialogQt.h"
#include "tests/fiskolan/FiskolanSupport.h"

namespace {

namespace id = driver::dispid;

// Creates the one QApplication the process may have, on first use, and shares it between the
// tests. Qt keeps references to argc and argv for the application's whole life, so they are static
// too. The platform must be chosen before the constructor reads it, and a value already set from
// outside is respected.
QApplication& App() {
  static int argc = 1;
  static char name[] = "fiskolan_settings_tests";
  static char* argv[] = {name, nullptr};
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  static QApplication app(argc, argv);
  return app;
}

// A file that cannot be opened reads as an empty string.
std::string ReadAll(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Points XDG_CONFIG_HOME at a fresh directory, so each test has settings of its own and the user's
// stay untouched. home_ must be declared before xdg_, which is built from its path.
class SettingsWindow : public ::testing::Test {
 protected:
  void SetUp() override { App(); }
  testsupport::TempDir home_;
  testsupport::ScopedEnv xdg_{"XDG_CONFIG_HOME", home_.Path().string()};
};

TEST_F(SettingsWindow, ShowsTheSavedValuesAndSavesTheNewOnes) {
  fiskolan::Settings initial;
  initial.address = "tcp://127.0.0.1:7778";
  initial.baud = 9600;
  initial.timeoutMs = 1500;
  std::string error;
  ASSERT_TRUE(initial.Save(&error)) << error;

  fiskolan::SettingsDialog dialog(fiskolan::Settings::Load());
  // The fields are found by object name, so renaming one in the dialog breaks these tests; the
  // assertion below stops before a null pointer is used.
  auto* address = dialog.findChild<QComboBox*>("address");
  auto* baud = dialog.findChild<QComboBox*>("baud");
  auto* timeout = dialog.findChild<QSpinBox*>("timeout");
  auto* retries = dialog.findChild<QSpinBox*>("retries");
  ASSERT_TRUE(address && baud && timeout && retries);
  EXPECT_EQ(address->currentText(), "tcp://127.0.0.1:7778");
  EXPECT_EQ(baud->currentText(), "9600");
  EXPECT_EQ(timeout->value(), 1500);

  address->setEditText("serial:/dev/ttyUSB1");
  baud->setCurrentText("57600");
  timeout->setValue(800);
  retries->setValue(4);
  // Called directly, as the OK button would do it, so no event loop is needed. Saving happens in
  // here, and the values are then read back from the file, not from the dialog.
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  fiskolan::Settings saved = fiskolan::Settings::Load();
  EXPECT_EQ(saved.address, "serial:/dev/ttyUSB1");
  EXPECT_EQ(saved.baud, 57600);
  EXPECT_EQ(saved.timeoutMs, 800);
  EXPECT_EQ(saved.retries, 4);
  EXPECT_EQ(ReadAll(fiskolan::Settings::File()).find("password"), std::string::npos);
}

TEST_F(SettingsWindow, AWrongAddressIsNamedAndNothingIsSavedOrLost) {
  fiskolan::Settings initial;
  initial.address = "emulator";
  std::string error;
  ASSERT_TRUE(initial.Save(&error));
  std::string before = ReadAll(fiskolan::Settings::File());

  fiskolan::SettingsDialog dialog(initial);
  dialog.show();
  auto* address = dialog.findChild<QComboBox*>("address");
  address->setEditText("tcp://nowhere");
  dialog.accept();
  EXPECT_NE(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.isVisible()) << "the window stays open for the value to be mended";
  EXPECT_EQ(dialog.ErrorShown().toStdString(),
            "Настройки не сохранены: Адрес устройства: tcp: ожидается tcp://УЗЕЛ:ПОРТ");
  EXPECT_EQ(address->currentText(), "tcp://nowhere") << "what was typed stays";
  EXPECT_EQ(ReadAll(fiskolan::Settings::File()), before);

  address->setEditText("tcp://127.0.0.1:7000");
  dialog.accept();
  EXPECT_EQ(dialog.result(), QDialog::Accepted);
  EXPECT_TRUE(dialog.ErrorShown().isEmpty());
  EXPECT_EQ(fiskolan::Settings::Load().address, "tcp://127.0.0.1:7000");
}

TEST_F(SettingsWindow, OpenSettingsShowsTheWindowAndReturnsWhenItIsClosed) {
  fiskolantest::DriverUnderTest d("emulator");
  bool seen = false;
  QTimer::singleShot(0, [&] {
    for (QWidget* w : QApplication::topLevelWidgets()) {
      if (auto* dialog = qobject_cast<QDialog*>(w);
          dialog && dialog->isVisible() && dialog->objectName() == "FiskolanSettings") {
        seen = dialog->windowTitle() == QStringLiteral("Настройки драйвера ККМ");
        dialog->reject();
      }
    }
  });
  // A guard, so that a window that never shows cannot hold the test for ever.
  QTimer guard;
  guard.setSingleShot(true);
  QObject::connect(&guard, &QTimer::timeout, [] {
    if (QWidget* w = QApplication::activeModalWidget()) w->close();
  });
  guard.start(5000);
  EXPECT_EQ(d->Call(id::OpenSettings), 0);
  EXPECT_TRUE(seen);
  EXPECT_EQ(d->GetI4(id::ErrorCode), 0);
}

}  // namespace
