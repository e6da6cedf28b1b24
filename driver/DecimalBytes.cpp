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

}  // namespace driver
