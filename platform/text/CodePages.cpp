// SPDX-License-Identifier: MIT
#include "platform/text/CodePages.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <cstddef>

namespace platform::text {

namespace {

// Length of the UTF-8 sequence that starts with lead, or 1 for a byte that starts none.
std::size_t Utf8SequenceLength(std::string_view s, std::size_t pos) {
  unsigned char c = static_cast<unsigned char>(s[pos]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
  if (pos + n > s.size()) return 1;
  for (std::size_t i = 1; i < n; ++i) {
    if ((static_cast<unsigned char>(s[pos + i]) & 0xC0) != 0x80) return 1;
  }
  return n;
}

const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

enum Direction { kToCp1251, kFromCp1251, kFromCp866, kToCp866, kDirections };
constexpr const char* kNames[kDirections][2] = {
    {"CP1251", "UTF-8"}, {"UTF-8", "CP1251"}, {"UTF-8", "CP866"}, {"CP866", "UTF-8"}};

// The converters are opened once and kept: opening one loads the code page's tables, which
// costs far more than a line's conversion. A converter holds shift state, so one conversion at
// a time uses them (a lock, not thread-local ones: this code also lives in the driver library,
// loaded at run time, where thread-local storage trips the sanitizers' leak checker).
class Converters {
 public:
  Converters() { std::fill(std::begin(cd_), std::end(cd_), kNoConverter); }
  ~Converters() {
    for (iconv_t cd : cd_)
      if (cd != kNoConverter) ::iconv_close(cd);
  }
  Converters(const Converters&) = delete;
  Converters& operator=(const Converters&) = delete;

  iconv_t Get(Direction d) {
    if (cd_[d] == kNoConverter && !tried_[d]) {
      tried_[d] = true;
      cd_[d] = ::iconv_open(kNames[d][0], kNames[d][1]);
    }
    if (cd_[d] != kNoConverter) ::iconv(cd_[d], nullptr, nullptr, nullptr, nullptr);
    return cd_[d];
  }

 private:
  iconv_t cd_[kDirections];
  bool tried_[kDirections] = {};
};

// Converts with iconv; where a character cannot be converted (or is not valid input), writes
// "?" and steps over one input character (one UTF-8 sequence, or one byte of an 8-bit page).
std::string Convert(Direction direction, std::string_view input, bool fromUtf8) {
  std::string out;
  if (input.empty()) return out;
  // Never destroyed: a conversion may still come from another object's end at exit.
  static std::mutex& lock = *new std::mutex;
  static Converters& converters = *new Converters;
  std::lock_guard<std::mutex> held(lock);
  iconv_t cd = converters.Get(direction);
  if (cd == kNoConverter) {
    // No converter: keep ASCII, mark the rest.
    out.reserve(input.size());
    for (char c : input) out.push_back(static_cast<unsigned char>(c) < 0x80 ? c : '?');
    return out;
  }
  out.reserve(input.size() * 2);
  std::size_t pos = 0;
  char buffer[256];
  while (pos < input.size()) {
    char* in = const_cast<char*>(input.data() + pos);
    std::size_t inLeft = input.size() - pos;
    char* o = buffer;
    std::size_t outLeft = sizeof buffer;
    std::size_t r = ::iconv(cd, &in, &inLeft, &o, &outLeft);
    int err = errno;
    out.append(buffer, static_cast<std::size_t>(o - buffer));
    std::size_t consumed = static_cast<std::size_t>(in - (input.data() + pos));
    pos += consumed;
    if (r != static_cast<std::size_t>(-1)) break;  // all input done
    if (err == E2BIG) continue;
    // EILSEQ or EINVAL: the character at pos cannot be taken
    out.push_back('?');
    pos += fromUtf8 ? Utf8SequenceLength(input, pos) : 1;
    ::iconv(cd, nullptr, nullptr, nullptr, nullptr);  // reset shift state
  }
  return out;
}

}  // namespace

std::string Utf8ToCp1251(std::string_view utf8) { return Convert(kToCp1251, utf8, true); }
std::string Cp1251ToUtf8(std::string_view cp1251) { return Convert(kFromCp1251, cp1251, false); }
std::string Cp866ToUtf8(std::string_view cp866) { return Convert(kFromCp866, cp866, false); }
std::string Utf8ToCp866(std::string_view utf8) { return Convert(kToCp866, utf8, true); }

bool IsValidUtf8(std::string_view s) {
  std::size_t pos = 0;
  while (pos < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[pos]);
    if (c < 0x80) {
      ++pos;
      continue;
    }
    std::size_t n = Utf8SequenceLength(s, pos);
    if (n == 1) return false;
    // reject overlong forms and surrogates in the common cases
    unsigned char c1 = static_cast<unsigned char>(s[pos + 1]);
    if (n == 2 && c < 0xC2) return false;
    if (n == 3 && ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0))) return false;
    if (n == 4 && ((c == 0xF0 && c1 < 0x90) || c > 0xF4 || (c == 0xF4 && c1 >= 0x90)))
      return false;
    pos += n;
  }
  return true;
}

}  // namespace platform::text
