// SPDX-License-Identifier: MIT
// What the sweeps read back: report files as lines, and the driver's trace as exchanges.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/text/CodePages.h"

namespace sweeptest {

inline std::string ReadBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The lines of a CR LF text, without their line ends.
inline std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find("\r\n", at);
    if (end == std::string::npos) {
      lines.push_back(text.substr(at));
      break;
    }
    lines.push_back(text.substr(at, end - at));
    at = end + 2;
  }
  return lines;
}

// Every line of a code page 1251 text, in UTF-8.
inline std::vector<std::string> Utf8Lines(const std::string& file) {
  std::vector<std::string> out;
  for (const auto& raw : SplitLines(file)) out.push_back(platform::text::Cp1251ToUtf8(raw));
  return out;
}

// The command of every exchange in the driver's trace, as decimal bytes.
inline std::vector<std::string> ReportCommands(const std::filesystem::path& trace) {
  std::ifstream in(trace);
  std::vector<std::string> out;
  for (std::string line; std::getline(in, line);) {
    const std::size_t at = line.find(" > ");
    if (at != std::string::npos) out.push_back(line.substr(at + 3));
  }
  return out;
}

inline int CountExchanges(const std::filesystem::path& trace) {
  return static_cast<int>(ReportCommands(trace).size());
}

}  // namespace sweeptest
