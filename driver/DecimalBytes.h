// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace driver {

// A DecimalByteString: bytes written as text, three decimal digits each ("000" to "255"), with
// no separators; byte n occupies characters 3n to 3n+2. Commands are built by joining the
// groups; replies are read by character position.

// The three-digit text of value. Values outside 0..255 are clamped into it, so a command
// always keeps three characters per byte.
std::string FormatDecimalByte(int32_t value);

// value as packed BCD, (value / 10) * 16 + value % 10, written as FormatDecimalByte writes it.
// Values outside 0..99 are clamped into it.
std::string FormatBcdByte(int32_t value);

// 100*d0 + 10*d1 + d2 from the digits at pos, pos+1 and pos+2. A byte whose three characters
// are not all inside text reads as 0, and a character that is not a digit counts as digit 0,
// so a short or garbled reply never reads past its end and always gives 0 to 999.
inline int32_t ReadDecimalByte(std::string_view text, std::size_t pos);

// The byte at pos read as packed BCD, (v / 16) * 10 + v % 16, without checking that both
// halves are decimal digits (58, hexadecimal 3A, reads as 40). Same rule for short text.
inline int32_t ReadBcdByte(std::string_view text, std::size_t pos);

// Whether the three characters of the byte at pos are inside text.
inline bool HasByteAt(std::string_view text, std::size_t pos) {
  return pos <= text.size() && text.size() - pos >= 3;
}

// Number of whole bytes in text.
inline std::size_t ByteCount(std::string_view text) { return text.size() / 3; }

// Inline: decoding a reply reads every byte of it this way.
inline int32_t ReadDecimalByte(std::string_view text, std::size_t pos) {
  if (!HasByteAt(text, pos)) return 0;
  int32_t value = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const char c = text[pos + i];
    value = value * 10 + ((c >= '0' && c <= '9') ? c - '0' : 0);
  }
  return value;
}

inline int32_t ReadBcdByte(std::string_view text, std::size_t pos) {
  const int32_t v = ReadDecimalByte(text, pos);
  return v / 16 * 10 + v % 16;
}

}  // namespace driver
