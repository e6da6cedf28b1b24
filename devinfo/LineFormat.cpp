// SPDX-License-Identifier: MIT
#include "devinfo/LineFormat.h"

#include <cstdarg>
#include <cstdio>

namespace devinfo {

std::string Printf(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::string line;
  if (length > 0) {
    line.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(line.data(), line.size(), format, again);
    line.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return line;
}

std::string FormatMoney(int64_t hundredths) {
  // Magnitude in unsigned arithmetic so that the smallest int64 does not overflow.
  uint64_t magnitude =
      hundredths < 0 ? 0 - static_cast<uint64_t>(hundredths) : static_cast<uint64_t>(hundredths);
  return Printf("%s%llu.%02llu", hundredths < 0 ? "-" : "",
                static_cast<unsigned long long>(magnitude / 100),
                static_cast<unsigned long long>(magnitude % 100));
}

}  // namespace devinfo
