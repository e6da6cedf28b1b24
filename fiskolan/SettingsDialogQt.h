// SPDX-License-Identifier: MIT
#pragma once

#include <QDialog>
#include <cstdint>
#include <string>

#include "fiskolan/Settings.h"

class QComboBox;
class QLabel;
class QSpinBox;

namespace fiskolan {

// The settings window: device address, serial speed and time-outs. OK checks the values and
// saves them; a wrong value is named in the window and nothing is lost or saved.
class SettingsDialog final : public QDialog {
 public:
  explicit SettingsDialog(const Settings& initial, QWidget* parent = nullptr);

  Settings Values() const;
  // Checks and saves; on failure shows why in the window and returns false.
  bool SaveValues();
  QString ErrorShown() const;
  // The line naming the address in use when FISKOLAN_DEVICE overrides the saved one (else empty).
  QString AddressInUseShown() const;

  void accept() override;

 private:
  QComboBox* address_;
  QComboBox* baud_;
  QSpinBox* timeout_;
  QSpinBox* byteTimeout_;
  QSpinBox* retries_;
  QLabel* override_;
  QLabel* error_;
};

// Shows the settings window and returns when the user has closed it: code::Ok, or
// code::NoDisplay when this program has no window system or this is not its window thread.
int32_t ShowSettingsWindow(int32_t ownerWindow, std::string* detail);

}  // namespace fiskolan
