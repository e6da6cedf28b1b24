// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zvlink {

// Length of the UTF-8 sequence that starts at pos, or 1 for a byte that starts none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t pos);

// One 8-bit code page as two tables, read once from the system's converter: the character of
// each byte, and the byte of each character. A line's conversion is then a table look-up per
// character instead of a converter call with its locking and state. Neither direction fails:
// a byte without a character, a character the page cannot hold, or a sequence that is not
// valid UTF-8, becomes one "?".
class CodePage {
 public:
  explicit CodePage(const char* name);
  void AppendToUtf8(std::string_view bytes, std::string& out) const;
  // A sequence that is not valid UTF-8 is stepped over whole.
  void AppendFromUtf8(std::string_view utf8, std::string& out) const;

 private:
  static constexpr uint32_t kNone = 0xFFFFFFFF;
  static constexpr uint32_t kCyrillic = 0x400;
  struct Entry {
    uint32_t cp;
    uint8_t byte;
    bool operator<(const Entry& o) const { return cp < o.cp; }
  };
  // Each byte's character as UTF-8 ("?" for none), copied whole and then counted.
  struct Utf8 {
    char bytes[4];
    std::size_t length;
  };

  void FillUtf8(const std::array<uint32_t, 256>& toUnicode);
  char ByteOf(uint32_t cp) const;

  std::array<Utf8, 256> utf8_{};
  std::array<uint8_t, 0x60> cyrillic_{};  // U+0400 to U+045F; 0 for none
  std::array<Entry, 128> fromUnicode_{};
  std::size_t count_ = 0;
};

// The register's own texts: code page 866. Built on first use and never destroyed: a
// conversion may still come from another object's end at exit.
const CodePage& Cp866Page();
std::string Cp866ToUtf8(std::string_view cp866);
std::string Utf8ToCp866(std::string_view utf8);

}  // namespace zvlink
