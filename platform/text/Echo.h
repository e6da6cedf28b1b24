// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::text {

// Text from a file (a key, a line) as it goes into a message for a terminal: cut to `maxChars`
// characters (then "…"), and control characters shown as "?", so that a hostile file can
// neither flood the message nor send the terminal its escape sequences.
inline constexpr std::size_t kMaxEchoChars = 60;

inline std::string Echo(std::string_view text, std::size_t maxChars = kMaxEchoChars) {
  std::string out;
  std::size_t chars = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const bool starts = (c & 0xC0) != 0x80;
    if (starts && chars++ == maxChars) return out + "…";
    // The C1 controls U+0080 to U+009F too: a terminal may take U+009B for the escape that
    // opens a control sequence.
    const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
    if (c == 0xC2 && next >= 0x80 && next <= 0x9F) {
      out += '?';
      ++i;
      continue;
    }
    out += c < 0x20 || c == 0x7F ? '?' : text[i];
  }
  return out;
}

}  // namespace platform::text
