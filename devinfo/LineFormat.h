// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

#include "devinfo/DeviceLines.h"  // kShortReplyText, with the lines that show it

namespace devinfo {

// snprintf into a string. Callers pass literal formats only (checked by the compiler); text
// from the device goes in through "%s", never as the format.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

// A count of hundredths as "%.2f" shows value * 0.01, but computed from the integer so that
// fourteen-digit sums keep every digit.
std::string FormatMoney(int64_t hundredths);

}  // namespace devinfo
