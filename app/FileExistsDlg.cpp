// SPDX-License-Identifier: MIT
#include "app/FileExistsDlg.h"

#include "app/Templates.h"

namespace app {

using platform::dialogs::kIdCancel;

CFileExistsDlg::CFileExistsDlg() : Dialog(FileExistsTemplate()) {}

void CFileExistsDlg::OnCommand(int id) {
  if (id == res::IDC_APPEND) {
    Choice = kAppend;
    EndDialog(kIdCancel);
  } else if (id == res::IDC_OVERWRITE) {
    Choice = kOverwrite;
    EndDialog(kIdCancel);
  } else {
    Dialog::OnCommand(id);
  }
}

// Only the three buttons take the focus, so Enter always presses one of them; should the OK
// command come anyway, it is read as the safe answer, choosing another file.
void CFileExistsDlg::OnOK() { OnCancel(); }

void CFileExistsDlg::OnCancel() {
  Choice = kChooseAgain;
  EndDialog(kIdCancel);
}

}  // namespace app
