// SPDX-License-Identifier: MIT
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <string_view>

namespace devinfo {

// snprintf into a string. Callers pass literal formats only (checked by the compiler); text
// from the device goes in through "%s", never as the format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// Room for a formatted line that needs no allocation: every line of the reports fits in
// `small`; only a longer one (a device text through "%s") goes into `large`.
struct LineBuffer {
  char small[256];
  std::string large;
};
// Formats into buffer; the view is good while buffer lives and is not formatted into again.
std::string_view FormatLine(LineBuffer& buffer, const char* format, va_list args)
    __attribute__((format(printf, 2, 0)));

// A count of hundredths as "%.2f" shows value * 0.01, but computed from the integer so that
// fourteen-digit sums keep every digit.
std::string FormatMoney(int64_t hundredths);

// Shown in place of a value that a reply too short for its layout does not hold.
inline constexpr const char* kShortReplyText = "нет данных (ответ ККМ слишком короткий)";

}  // namespace devinfo
