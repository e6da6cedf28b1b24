// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace driver {

class FiscalDriver;

// "(%d) %s": a result code and its text, as both status lines of the main window show them.
std::string FormatStatusLine(int32_t code, const std::string& text);

struct StatusLines {
  std::string result;  // from ErrorCode and ErrorText
  std::string param;   // from ParamErrorCode and ParamErrorText
};

// Reads ErrorCode, ErrorText, ParamErrorCode and ParamErrorText, in this order.
StatusLines ReadStatusLines(FiscalDriver& driver);

}  // namespace driver
