// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Everything inside the program is UTF-8; files are written in code page 1251 and the
// register's own texts arrive in code page 866. None of these ever fails: a character the
// target cannot hold, or a byte that is not valid input, becomes "?".
std::string Utf8ToCp1251(std::string_view utf8);
std::string Cp1251ToUtf8(std::string_view cp1251);
// The same into `into` (its text replaced, its room kept): for the reading of a file line by line.
void Cp1251ToUtf8(std::string_view cp1251, std::string& into);
std::string Cp866ToUtf8(std::string_view cp866);
std::string Utf8ToCp866(std::string_view utf8);

// True when every byte sequence in text is valid UTF-8.
bool IsValidUtf8(std::string_view text);

}  // namespace platform::text
