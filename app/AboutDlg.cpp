// SPDX-License-Identifier: MIT
#include "app/AboutDlg.h"

#include "app/Templates.h"
#include "driver/Dispids.h"

namespace app {

CAboutDlg::CAboutDlg(driver::FiscalDriver& driver) : Dialog(AboutTemplate()), driver_(driver) {}

bool CAboutDlg::OnInitDialog() {
  Dialog::OnInitDialog();
  // The driver's result is not looked at: an empty version still makes the line.
  Window().ListAppend(res::IDC_VERSIONS,
                      kDriverVersionLabel + driver_.GetText(driver::dispid::DriverVersion));
  Window().ListAppend(res::IDC_VERSIONS, kTestVersionLine);
  return true;
}

}  // namespace app
