// SPDX-License-Identifier: MIT
#include "driver/StatusLine.h"

#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"

namespace driver {

std::string FormatStatusLine(int32_t code, const std::string& text) {
  // The text comes from the driver and is appended, never used as a format.
  return "(" + std::to_string(code) + ") " + text;
}

StatusLines ReadStatusLines(FiscalDriver& driver) {
  StatusLines lines;
  int32_t code = driver.GetI4(dispid::ErrorCode);
  lines.result = FormatStatusLine(code, driver.GetText(dispid::ErrorText));
  int32_t paramCode = driver.GetI4(dispid::ParamErrorCode);
  lines.param = FormatStatusLine(paramCode, driver.GetText(dispid::ParamErrorText));
  return lines;
}

}  // namespace driver
