// SPDX-License-Identifier: MIT
#include "platform/dialogs/Collate.h"

#include <algorithm>
#include <cstdint>

namespace platform::dialogs {
namespace {

// Decodes one UTF-8 sequence; a malformed byte counts as a code point of its own.
char32_t Next(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  int extra = b >= 0xF0 ? 3 : b >= 0xE0 ? 2 : b >= 0xC0 ? 1 : 0;
  if (extra && i + extra >= s.size()) {
    ++i;
    return b;
  }
  char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
  for (int k = 1; k <= extra; ++k) {
    auto n = static_cast<unsigned char>(s[i + k]);
    if ((n & 0xC0) != 0x80) {
      ++i;
      return b;
    }
    c = (c << 6) | (n & 0x3F);
  }
  i += extra + 1;
  return c;
}

// A sort key per character: lower case, and "ё" placed between "е" and "ж".
uint64_t Key(char32_t c) {
  if (c >= U'A' && c <= U'Z') c = c - U'A' + U'a';
  if (c >= 0x0410 && c <= 0x042F) c += 0x20;                         // А-Я
  if (c == 0x0401) c = 0x0451;                                       // Ё
  if (c == 0x0451) return (static_cast<uint64_t>(0x0435) << 1) | 1;  // just after е
  return static_cast<uint64_t>(c) << 1;
}

}  // namespace

bool CollateLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint64_t ka = Key(Next(a, i)), kb = Key(Next(b, j));
    if (ka != kb) return ka < kb;
  }
  return i >= a.size() && j < b.size();
}

size_t SortedInsertIndex(const std::vector<std::string>& items, std::string_view item) {
  auto it =
      std::upper_bound(items.begin(), items.end(), item,
                       [](std::string_view v, const std::string& e) { return CollateLess(v, e); });
  return static_cast<size_t>(it - items.begin());
}

}  // namespace platform::dialogs
