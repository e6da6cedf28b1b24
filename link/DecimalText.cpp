// SPDX-License-Identifier: MIT
#include "link/DecimalText.h"

namespace zvlink {

std::string DecimalText(std::span<const uint8_t> bytes) {
  std::string text;
  text.reserve(bytes.size() * 3);
  for (uint8_t b : bytes) {
    text.push_back(static_cast<char>('0' + b / 100));
    text.push_back(static_cast<char>('0' + b / 10 % 10));
    text.push_back(static_cast<char>('0' + b % 10));
  }
  return text;
}

std::optional<std::vector<uint8_t>> ParseDecimalText(std::string_view text) {
  if (text.size() % 3 != 0) return std::nullopt;
  std::vector<uint8_t> bytes;
  bytes.reserve(text.size() / 3);
  for (std::size_t i = 0; i < text.size(); i += 3) {
    int value = 0;
    for (std::size_t k = 0; k < 3; ++k) {
      const char c = text[i + k];
      if (c < '0' || c > '9') return std::nullopt;
      value = value * 10 + (c - '0');
    }
    if (value > 255) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(value));
  }
  return bytes;
}

}  // namespace zvlink
