// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>

#include "platform/dialogs/Dialog.h"

namespace app {

// Asked when the chosen report file exists. Choice: 1 append, 2 overwrite, 3 choose another
// file. Every way out sets it; the modal run itself always ends with the cancel result.
class CFileExistsDlg : public platform::dialogs::Dialog {
 public:
  static constexpr int32_t kAppend = 1;
  static constexpr int32_t kOverwrite = 2;
  static constexpr int32_t kChooseAgain = 3;

  CFileExistsDlg();
  void OnCommand(int id) override;

  int32_t Choice = kChooseAgain;

 protected:
  void OnOK() override;
  void OnCancel() override;
};

}  // namespace app
