// SPDX-License-Identifier: MIT
#include "emulator/Text866.h"

#include <string>

#include "link/CodePage.h"

namespace emulator {
namespace {

std::size_t Utf8CharLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

}  // namespace

std::vector<uint8_t> ToCp866(std::string_view utf8) {
  const std::string bytes = zvlink::Utf8ToCp866(utf8);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::string FromCp866(const uint8_t* data, std::size_t size) {
  return zvlink::Cp866ToUtf8(std::string_view(reinterpret_cast<const char*>(data), size));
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
