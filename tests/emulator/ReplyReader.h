// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "driver/DecimalBytes.h"
#include "emulator/Device.h"

namespace emutest {

// Replies read the way the utility reads them: by character position, with its own codec.
inline int32_t Plain(std::string_view reply, std::size_t byte) {
  return driver::ReadDecimalByte(reply, 3 * byte);
}
inline int32_t Bcd(std::string_view reply, std::size_t byte) {
  return driver::ReadBcdByte(reply, 3 * byte);
}
// n BCD bytes from byte first, most significant first.
inline int64_t BcdNumber(std::string_view reply, std::size_t first, std::size_t n) {
  int64_t value = 0;
  for (std::size_t i = 0; i < n; ++i) value = value * 100 + Bcd(reply, first + i);
  return value;
}
// n BCD bytes as their digits, two per byte, leading zeros kept.
inline std::string BcdDigits(std::string_view reply, std::size_t first, std::size_t n) {
  std::string digits;
  for (std::size_t i = 0; i < n; ++i) {
    int32_t v = Bcd(reply, first + i);
    digits += static_cast<char>('0' + v / 10);
    digits += static_cast<char>('0' + v % 10);
  }
  return digits;
}
inline int32_t ResultCode(std::string_view reply) { return Plain(reply, 1); }
inline std::size_t Bytes(std::string_view reply) { return reply.size() / 3; }

}  // namespace emutest
