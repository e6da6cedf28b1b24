// SPDX-License-Identifier: MIT
#include "driver/DecimalBytes.h"

#include <algorithm>

namespace driver {

std::string FormatDecimalByte(int32_t value) {
  // Clamping keeps the hundreds digit at 2 or less, so 300 is written as "255".
  unsigned v = static_cast<unsigned>(std::clamp<int32_t>(value, 0, 255));
  std::string out(3, '0');
  out[0] = static_cast<char>('0' + v / 100);
  out[1] = static_cast<char>('0' + v / 10 % 10);
  out[2] = static_cast<char>('0' + v % 10);
  return out;
}

std::string FormatBcdByte(int32_t value) {
  int32_t v = std::clamp<int32_t>(value, 0, 99);
  // 25 becomes 2 * 16 + 5 = 37, written "037"; ReadBcdByte turns that back into 25.
  return FormatDecimalByte(v / 10 * 16 + v % 10);
}

int32_t ReadDecimalByte(std::string_view text, std::size_t pos) {
  if (!HasByteAt(text, pos)) return 0;
  int32_t value = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    char c = text[pos + i];
    // A bad character still holds its decimal place, so "1x3" gives 103, not 13.
    value = value * 10 + ((c >= '0' && c <= '9') ? c - '0' : 0);
  }
  return value;
}

int32_t ReadBcdByte(std::string_view text, std::size_t pos) {
  int32_t v = ReadDecimalByte(text, pos);
  // The result is not limited to 99: "999" gives 62 * 10 + 7 = 627.
  return v / 16 * 10 + v % 16;
}

}  // namespace driver
