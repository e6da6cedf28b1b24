// SPDX-License-Identifier: MIT
#pragma once

// The report file as the tests read it back and as they expect it on disk.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include "platform/text/CodePages.h"

namespace testsupport {

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Lines as the report file holds them: code page 1251, CR LF after each.
inline std::string FileText(const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& line : lines) text += line + "\r\n";
  return platform::text::Utf8ToCp1251(text);
}

// What a file holding utf8 holds on disk: code page 1251, each "\n" as CR LF.
inline std::string OnDisk(std::string_view utf8) {
  std::string crlf;
  for (char c : utf8) {
    if (c == '\n') crlf += '\r';
    crlf += c;
  }
  return platform::text::Utf8ToCp1251(crlf);
}

}  // namespace testsupport
