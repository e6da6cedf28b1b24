// SPDX-License-Identifier: MIT
#include "devinfo/LineFormat.h"

#include <cstdarg>
#include <cstdio>

namespace devinfo {

std::string_view FormatLine(LineBuffer& buffer, const char* format, va_list args) {
  // One pass into the small buffer; only a longer line is formatted a second time, at its
  // length.
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(buffer.small, sizeof buffer.small, format, args);
  std::string_view out;
  if (length > 0 && static_cast<std::size_t>(length) < sizeof buffer.small) {
    out = std::string_view(buffer.small, static_cast<std::size_t>(length));
  } else if (length > 0) {
    buffer.large.resize(static_cast<std::size_t>(length) + 1);
    std::vsnprintf(buffer.large.data(), buffer.large.size(), format, again);
    buffer.large.resize(static_cast<std::size_t>(length));
    out = buffer.large;
  }
  va_end(again);
  return out;
}

std::string Printf(const char* format, ...) {
  LineBuffer buffer;
  va_list args;
  va_start(args, format);
  const std::string_view line = FormatLine(buffer, format, args);
  va_end(args);
  if (line.data() == buffer.large.data()) return std::move(buffer.large);
  return std::string(line);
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
