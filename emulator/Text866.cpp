// SPDX-License-Identifier: MIT
#include "emulator/Text866.h"

#include <iconv.h>

#include <cerrno>

namespace emulator {
namespace {

// One converter per call keeps the functions thread-compatible without shared state.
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

}  // namespace

std::vector<uint8_t> ToCp866(std::string_view utf8) {
  std::vector<uint8_t> bytes;
  Converter conv("CP866", "UTF-8");
  std::string piece;
  for (std::size_t i = 0; i < utf8.size();) {
    std::size_t n = Utf8CharLength(static_cast<unsigned char>(utf8[i]));
    if (i + n > utf8.size()) n = utf8.size() - i;
    if (n == 1 && static_cast<unsigned char>(utf8[i]) < 0x80) {
      bytes.push_back(static_cast<uint8_t>(utf8[i]));
    } else if (conv.ok() && conv.Convert(utf8.data() + i, n, piece) && piece.size() == 1) {
      bytes.push_back(static_cast<uint8_t>(piece[0]));
    } else {
      bytes.push_back('?');
    }
    i += n;
  }
  return bytes;
}

std::string FromCp866(const uint8_t* data, std::size_t size) {
  std::string text;
  Converter conv("UTF-8", "CP866");
  std::string piece;
  for (std::size_t i = 0; i < size; ++i) {
    char c = static_cast<char>(data[i]);
    if (data[i] < 0x80) {
      text.push_back(c);
    } else if (conv.ok() && conv.Convert(&c, 1, piece)) {
      text += piece;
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
