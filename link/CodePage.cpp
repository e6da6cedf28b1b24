// SPDX-License-Identifier: MIT
#include "link/CodePage.h"

#include <iconv.h>

#include <algorithm>
#include <cstring>

namespace zvlink {

std::size_t Utf8SequenceLength(std::string_view s, std::size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  std::size_t n = c < 0x80           ? 1
                  : (c >> 5) == 0x6  ? 2
                  : (c >> 4) == 0xE  ? 3
                  : (c >> 3) == 0x1E ? 4
                                     : 1;
  if (pos + n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

namespace {

// The code point of the well-formed sequence of n bytes at pos, or -1 for an overlong form, a
// surrogate or a value past U+10FFFF (which a UTF-8 decoder refuses).
int32_t DecodeSequence(std::string_view s, std::size_t pos, std::size_t n) {
  const auto b = [&](std::size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(s[pos + i]));
  };
  uint32_t cp = 0;
  if (n == 2) cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
  if (n == 3) cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
  if (n == 4)
    cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  const uint32_t least = n == 2 ? 0x80 : n == 3 ? 0x800 : 0x10000;
  if (cp < least || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return -1;
  return static_cast<int32_t>(cp);
}

void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

}  // namespace

CodePage::CodePage(const char* name) {
  std::array<uint32_t, 256> toUnicode;  // each byte's character, kNone for none
  toUnicode.fill(kNone);
  for (uint32_t i = 0; i < 0x80; ++i) toUnicode[i] = i;
  iconv_t cd = ::iconv_open("UTF-32LE", name);
  if (cd == reinterpret_cast<iconv_t>(-1)) {  // ASCII kept, the rest becomes "?"
    FillUtf8(toUnicode);
    return;
  }
  for (uint32_t i = 0x80; i < 0x100; ++i) {
    char in = static_cast<char>(i);
    unsigned char out[8];
    char* ip = &in;
    char* op = reinterpret_cast<char*>(out);
    std::size_t inLeft = 1, outLeft = sizeof out;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);
    if (::iconv(cd, &ip, &inLeft, &op, &outLeft) == static_cast<std::size_t>(-1)) continue;
    if (sizeof out - outLeft != 4) continue;  // not one character
    toUnicode[i] = out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<uint32_t>(out[3]) << 24);
    fromUnicode_[count_++] = {toUnicode[i], static_cast<uint8_t>(i)};
    if (toUnicode[i] >= kCyrillic && toUnicode[i] < kCyrillic + cyrillic_.size())
      cyrillic_[toUnicode[i] - kCyrillic] = static_cast<uint8_t>(i);
  }
  ::iconv_close(cd);
  std::sort(fromUnicode_.begin(), fromUnicode_.begin() + count_);
  FillUtf8(toUnicode);
}

void CodePage::AppendToUtf8(std::string_view bytes, std::string& out) const {
  // Four bytes are copied for each, at most four kept.
  const std::size_t before = out.size();
  out.resize(before + bytes.size() * sizeof(Utf8::bytes));
  char* o = out.data() + before;
  for (char c : bytes) {
    const Utf8& u = utf8_[static_cast<unsigned char>(c)];
    std::memcpy(o, u.bytes, sizeof u.bytes);
    o += u.length;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

// A character the page cannot hold, or a sequence that is not valid UTF-8, becomes one "?"
// and is stepped over whole.
void CodePage::AppendFromUtf8(std::string_view utf8, std::string& out) const {
  const std::size_t before = out.size();
  out.resize(before + utf8.size());  // one byte per character at most
  char* o = out.data() + before;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const unsigned char c = static_cast<unsigned char>(utf8[pos]);
    if (c < 0x80) {
      *o++ = static_cast<char>(c);
      ++pos;
      continue;
    }
    // Two bytes, as every Cyrillic letter is: straight to the table.
    if (c >= 0xC2 && c < 0xE0 && pos + 1 < utf8.size() &&
        (static_cast<unsigned char>(utf8[pos + 1]) & 0xC0) == 0x80) {
      *o++ = ByteOf(((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[pos + 1]) & 0x3Fu));
      pos += 2;
      continue;
    }
    const std::size_t n = Utf8SequenceLength(utf8, pos);
    const int32_t cp = n == 1 ? -1 : DecodeSequence(utf8, pos, n);
    *o++ = cp < 0 ? '?' : ByteOf(static_cast<uint32_t>(cp));
    pos += n;
  }
  out.resize(static_cast<std::size_t>(o - out.data()));
}

void CodePage::FillUtf8(const std::array<uint32_t, 256>& toUnicode) {
  for (std::size_t i = 0; i < utf8_.size(); ++i) {
    std::string u;
    if (toUnicode[i] == kNone)
      u = "?";
    else
      AppendUtf8(u, toUnicode[i]);
    std::memcpy(utf8_[i].bytes, u.data(), u.size());
    utf8_[i].length = u.size();
  }
}

char CodePage::ByteOf(uint32_t cp) const {
  // Nearly every character of a report is Cyrillic: those straight from a table.
  if (cp >= kCyrillic && cp < kCyrillic + cyrillic_.size()) {
    const uint8_t b = cyrillic_[cp - kCyrillic];
    return b ? static_cast<char>(b) : '?';
  }
  const auto end = fromUnicode_.begin() + count_;
  const auto it = std::lower_bound(fromUnicode_.begin(), end, Entry{cp, 0});
  return it != end && it->cp == cp ? static_cast<char>(it->byte) : '?';
}

// A function-local static rather than a thread-local one: this code also lives in the driver
// library, loaded at run time, where thread-local storage trips the leak checker.
const CodePage& Cp866Page() {
  static const CodePage& page = *new CodePage("CP866");
  return page;
}

std::string Cp866ToUtf8(std::string_view cp866) {
  std::string out;
  Cp866Page().AppendToUtf8(cp866, out);
  return out;
}

std::string Utf8ToCp866(std::string_view utf8) {
  std::string out;
  Cp866Page().AppendFromUtf8(utf8, out);
  return out;
}

}  // namespace zvlink
