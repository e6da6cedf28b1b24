// SPDX-License-Identifier: MIT
#include "emulator/Text866.h"

#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <iterator>
#include <mutex>
#include <string>

namespace emulator {
namespace {

// One conversion of a whole input at a time (the tables below hold it under their lock).
class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (ok()) {
      iconv_close(cd_);
    }
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }

  // Converts one whole input; false when the input cannot be converted as a whole.
  bool Convert(const char* in, std::size_t size, std::string& out) {
    out.clear();
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buffer[256];
    char* src = const_cast<char*>(in);
    std::size_t left = size;
    while (left > 0) {
      char* dst = buffer;
      std::size_t room = sizeof buffer;
      std::size_t rc = iconv(cd_, &src, &left, &dst, &room);
      out.append(buffer, static_cast<std::size_t>(dst - buffer));
      if (rc == static_cast<std::size_t>(-1) && errno != E2BIG) {
        return false;
      }
    }
    return true;
  }

 private:
  iconv_t cd_;
};

std::size_t Utf8CharLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

constexpr int kUnknown = -2;  // not asked yet
constexpr int kNone = -1;     // 866 cannot hold it

// What the converters answer, kept: opening a converter for every line of a report cost more
// than building the line. Each answer is asked once, under a lock (the emulator also runs in
// the driver library and in a server with threads), and never changes: an 866 byte for every
// two-byte character, UTF-8 text for every upper 866 byte. Longer characters (a few symbols
// and box lines) are rare enough to be asked each time.
class Cp866Tables {
 public:
  static Cp866Tables& Get() {
    static Cp866Tables tables;
    return tables;
  }

  // The 866 byte of the character of n bytes at utf8, or kNone.
  int ByteOf(const char* utf8, std::size_t n) {
    const auto lead = static_cast<unsigned char>(utf8[0]);
    std::lock_guard<std::mutex> held(lock_);
    if (n == 2) {
      const auto next = static_cast<unsigned char>(utf8[1]);
      int& known = twoBytes_[(lead & 0x3F) * 256 + next];
      if (known == kUnknown) known = Ask(utf8, n);
      return known;
    }
    return Ask(utf8, n);
  }

  // The UTF-8 text of an upper 866 byte, or nullptr when it has none.
  const std::string* TextOf(uint8_t byte) {
    std::lock_guard<std::mutex> held(lock_);
    Upper& u = upper_[byte - 0x80];
    if (!u.asked) {
      char c = static_cast<char>(byte);
      u.ok = fromCp866_.ok() && fromCp866_.Convert(&c, 1, u.text);
      u.asked = true;
    }
    return u.ok ? &u.text : nullptr;
  }

 private:
  Cp866Tables() : toCp866_("CP866", "UTF-8"), fromCp866_("UTF-8", "CP866") {
    std::fill(std::begin(twoBytes_), std::end(twoBytes_), kUnknown);
  }

  int Ask(const char* utf8, std::size_t n) {
    if (!toCp866_.ok() || !toCp866_.Convert(utf8, n, piece_) || piece_.size() != 1) return kNone;
    return static_cast<unsigned char>(piece_[0]);
  }

  struct Upper {
    bool asked = false;
    bool ok = false;
    std::string text;
  };

  std::mutex lock_;
  Converter toCp866_;
  Converter fromCp866_;
  std::string piece_;
  int twoBytes_[64 * 256];  // by the lead's low six bits and the second byte
  Upper upper_[128];
};

}  // namespace

std::vector<uint8_t> ToCp866(std::string_view utf8) {
  std::vector<uint8_t> bytes;
  bytes.reserve(utf8.size());
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t n = Utf8CharLength(static_cast<unsigned char>(utf8[i]));
    if (i + n > utf8.size()) n = utf8.size() - i;
    if (n == 1 && static_cast<unsigned char>(utf8[i]) < 0x80) {
      bytes.push_back(static_cast<uint8_t>(utf8[i]));
    } else {
      const int byte = Cp866Tables::Get().ByteOf(utf8.data() + i, n);
      bytes.push_back(byte == kNone ? '?' : static_cast<uint8_t>(byte));
    }
    i += n;
  }
  return bytes;
}

std::string FromCp866(const uint8_t* data, std::size_t size) {
  std::string text;
  text.reserve(size);
  for (std::size_t i = 0; i < size; ++i) {
    if (data[i] < 0x80) {
      text.push_back(static_cast<char>(data[i]));
    } else if (const std::string* piece = Cp866Tables::Get().TextOf(data[i])) {
      text += *piece;
    } else {
      text.push_back('?');
    }
  }
  return text;
}

std::size_t Utf8Length(std::string_view utf8) {
  std::size_t count = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++count;
  }
  return count;
}

std::string Utf8Prefix(std::string_view utf8, std::size_t n) {
  std::size_t i = 0;
  while (i < utf8.size() && n > 0) {
    i += Utf8CharLength(static_cast<unsigned char>(utf8[i]));
    --n;
  }
  if (i > utf8.size()) i = utf8.size();
  return std::string(utf8.substr(0, i));
}

std::string FitLine(std::string_view left, std::string_view right, std::size_t width) {
  std::size_t r = Utf8Length(right);
  if (r >= width) {
    return Utf8Prefix(right, width);
  }
  std::size_t room = width - r;
  std::string line = Utf8Prefix(left, room);
  std::size_t l = Utf8Length(line);
  line.append(room - l, ' ');
  line += right;
  return line;
}

}  // namespace emulator
