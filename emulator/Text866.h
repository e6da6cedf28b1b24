// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace emulator {

// UTF-8 text as code page 866 bytes; a character 866 cannot hold becomes '?'.
std::vector<uint8_t> ToCp866(std::string_view utf8);
// Code page 866 bytes as UTF-8 (for the tape and for commands that carry text).
std::string FromCp866(const uint8_t* data, std::size_t size);

// Number of characters (not bytes) in UTF-8 text.
std::size_t Utf8Length(std::string_view utf8);
// The first n characters of UTF-8 text.
std::string Utf8Prefix(std::string_view utf8, std::size_t n);

// A tape line of exactly width characters: left, blanks, then right at the end. When both do
// not fit, left is shortened; right is never cut unless it alone is longer than width.
std::string FitLine(std::string_view left, std::string_view right, std::size_t width = 16);

}  // namespace emulator
