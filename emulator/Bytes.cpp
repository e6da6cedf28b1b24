// SPDX-License-Identifier: MIT
#include "emulator/Bytes.h"

#include <algorithm>

namespace emulator {

// Converts between numbers, digit strings, packed BCD and decimal-byte text. The Put functions
// append fixed-width fields to the caller's buffer, so a message is built by calling them in field
// order. Oversized values lose their leading part there, whereas BcdValue and FromDecimalText
// answer malformed input with nullopt.
void PutBcd(Bytes& out, uint64_t value, int n) {
  std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(n));
  for (int i = n - 1; i >= 0; --i) {
    // Filled from the last byte back: 12345 in two bytes gives the pairs 45 and 23, stored as 0x23
    // 0x45, and the leading 1 is lost.
    int pair = static_cast<int>(value % 100);
    value /= 100;
    out[start + static_cast<std::size_t>(i)] = static_cast<uint8_t>((pair / 10) * 16 + pair % 10);
  }
}

void PutDigits(Bytes& out, std::string_view digits, int n) {
  std::size_t width = static_cast<std::size_t>(n) * 2;
  std::string padded(width, '0');
  std::size_t take = std::min(width, digits.size());
  // Aligns the kept digits to the right: "123" with n = 2 becomes "0123", then 0x01 0x23.
  std::copy(digits.end() - static_cast<std::ptrdiff_t>(take), digits.end(),
            padded.end() - static_cast<std::ptrdiff_t>(take));
  for (std::size_t i = 0; i < width; i += 2) {
    auto digit = [](char c) { return (c >= '0' && c <= '9') ? c - '0' : 0; };
    out.push_back(static_cast<uint8_t>(digit(padded[i]) * 16 + digit(padded[i + 1])));
  }
}

void PutPlain(Bytes& out, uint64_t value, int n) {
  for (int i = n - 1; i >= 0; --i) {
    // n must not exceed 8, since shifting a 64-bit value by 64 or more is undefined.
    out.push_back(static_cast<uint8_t>((value >> (8 * i)) & 0xFF));
  }
}

std::optional<int> BcdValue(uint8_t byte) {
  int high = byte >> 4;
  int low = byte & 0x0F;
  if (high > 9 || low > 9) {
    return std::nullopt;
  }
  return high * 10 + low;
}

std::string ZeroPadded(uint64_t value, int width) {
  std::string digits = std::to_string(value);
  // A number longer than width stays whole, unlike in PadDigits.
  if (static_cast<int>(digits.size()) < width) {
    digits.insert(0, static_cast<std::size_t>(width) - digits.size(), '0');
  }
  return digits;
}

}  // namespace emulator

namespace emulator {
std::string PadDigits(std::string_view digits, std::size_t width) {
  std::string out(width, '0');
  std::size_t take = std::min(width, digits.size());
  // Keeps the last digits: "12345" at width 3 gives "345", while "7" gives "007".
  out.replace(width - take, take, digits.substr(digits.size() - take));
  return out;
}
}  // namespace emulator
