// SPDX-License-Identifier: MIT
#pragma once

#include "devinfo/RegisterRecord.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/StatusLine.h"
#include "reports/RequestView.h"

// Small shared steps of the device information requests.
namespace devinfo {

inline DeviceDate ReadDate(driver::FiscalDriver& d) {
  DeviceDate out;
  out.day = d.GetI4(driver::dispid::DateDay);
  out.month = d.GetI4(driver::dispid::DateMonth);
  out.year = d.GetI4(driver::dispid::DateYear);
  return out;
}

inline DeviceTime ReadTime(driver::FiscalDriver& d) {
  DeviceTime out;
  out.hour = d.GetI4(driver::dispid::TimeHour);
  out.minute = d.GetI4(driver::dispid::TimeMinute);
  out.second = d.GetI4(driver::dispid::TimeSecond);
  return out;
}

inline int32_t ErrorCode(driver::FiscalDriver& d) { return d.GetI4(driver::dispid::ErrorCode); }

// Both status lines from the driver's last result, "(%d) %s" each.
inline void SetStatusLines(reports::RequestView& view, driver::FiscalDriver& d) {
  driver::StatusLines lines = driver::ReadStatusLines(d);
  view.Fields().ResultLine = lines.result;
  view.Fields().ParamLine = lines.param;
}

// The start every journal request shares: the window's values in, the typed password to the
// driver.
inline void TakePassword(reports::RequestView& view, driver::FiscalDriver& d) {
  view.UpdateData(true);
  d.PutText(driver::dispid::AccessPassword, view.Fields().PasswordText);
}

}  // namespace devinfo
