// SPDX-License-Identifier: MIT
#include "devinfo/LineFormat.h"

#include <cstdarg>
#include <cstdio>

namespace devinfo {

std::string Printf(const char* format, ...) {
  // One pass into a buffer that holds every line of the reports; only a longer one (a device
  // text through "%s") is formatted a second time, at its length.
  char line[256];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  std::string out;
  if (length > 0 && static_cast<std::size_t>(length) < sizeof line) {
    out.assign(line, static_cast<std::size_t>(length));
  } else if (length > 0) {
    out.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(out.data(), out.size(), format, again);
    out.resize(static_cast<std::size_t>(length));
  }
  va_end(again);
  return out;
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
