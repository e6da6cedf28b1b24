// SPDX-License-Identifier: MIT
#include "reports/RangeQuery.h"

#include <limits>

#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/StatusLine.h"
#include "reports/RequestView.h"

namespace reports {

namespace dispid = driver::dispid;

namespace {
constexpr int32_t kEklzActivationRegister = 28;
}  // namespace

int32_t TwoDigitYear(int32_t year) {
  // Subtracting from a year near the bottom of the range must not overflow.
  if (year < 2000) return year < std::numeric_limits<int32_t>::min() + 1900 ? year : year - 1900;
  return year - 2000;
}

void RangeQuery(RequestView& view, driver::FiscalDriver& driver) {
  MainWindowFields& f = view.Fields();
  if (driver.GetBool(dispid::Fiscalized)) {
    driver.Call(dispid::RefreshStatus);
    f.DateToDay = driver.GetI4(dispid::DateDay);
    f.DateToMonth = driver.GetI4(dispid::DateMonth);
    f.DateToYear = TwoDigitYear(driver.GetI4(dispid::DateYear));
    f.ShiftTo = driver.GetI4(dispid::ShiftNumber);

    driver.PutI4(dispid::RegisterFirstParam, 0);
    driver.PutI4(dispid::RegisterSecondParam, 0);
    driver.PutI4(dispid::RegisterIndex, kEklzActivationRegister);
    driver.Call(dispid::ReadRegister);
    f.DateFromDay = driver.GetI4(dispid::DateDay);
    f.DateFromMonth = driver.GetI4(dispid::DateMonth);
    f.DateFromYear = TwoDigitYear(driver.GetI4(dispid::DateYear));
    const int32_t activationShift = driver.GetI4(dispid::ShiftNumber);
    // The shift after the activation; a shift number at the top of the range stays there.
    f.ShiftFrom = activationShift == std::numeric_limits<int32_t>::max() ? activationShift
                                                                         : activationShift + 1;
    f.KpkNumber = 1;
  }
  driver::StatusLines lines = driver::ReadStatusLines(driver);
  f.ResultLine = lines.result;
  f.ParamLine = lines.param;
  view.UpdateData(false);
}

}  // namespace reports
