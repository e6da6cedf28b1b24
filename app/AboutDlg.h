// SPDX-License-Identifier: MIT
#pragma once

#include "driver/FiscalDriver.h"
#include "platform/dialogs/Dialog.h"

namespace app {

inline constexpr const char* kDriverVersionLabel = "Версия драйвера:      ";
inline constexpr const char* kTestVersionLine = "Версия теста ЭКЛЗ:  1.0.1.62";

// "О программе": the driver's version and the program's, in a sorted list.
class CAboutDlg : public platform::dialogs::Dialog {
 public:
  explicit CAboutDlg(driver::FiscalDriver& driver);
  bool OnInitDialog() override;

 private:
  driver::FiscalDriver& driver_;
};

}  // namespace app
