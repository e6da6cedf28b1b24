// SPDX-License-Identifier: MIT
#include "platform/dialogs/FileDialog.h"

namespace platform::dialogs {

// Splits a filter string into descriptions with their patterns, and completes typed file names;
// the two functions share no state.
std::vector<FilterEntry> ParseFilter(const std::string& filter) {
  std::vector<std::string> parts;
  std::string cur;
  for (char c : filter) {
    if (c == '|') {
      parts.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Keeps the last pair of a filter that lacks the closing bars.
  if (!cur.empty()) parts.push_back(cur);
  std::vector<FilterEntry> out;
  // A last description with no patterns part after it is dropped.
  for (size_t i = 0; i + 1 < parts.size(); i += 2) {
    if (parts[i].empty()) break;
    FilterEntry e{parts[i], {}};
    std::string p;
    // The added ";" flushes the last pattern: "*.c;*.h" gives two, and empty ones are skipped.
    for (char c : parts[i + 1] + ";") {
      if (c == ';') {
        if (!p.empty()) e.patterns.push_back(p);
        p.clear();
      } else {
        p += c;
      }
    }
    out.push_back(std::move(e));
  }
  return out;
}

std::string WithDefaultExtension(const std::string& path, const std::string& extension) {
  if (extension.empty() || path.empty() || path.back() == '/') return path;
  size_t slash = path.find_last_of('/');
  std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  // A dot that starts the name (".profile") begins no extension.
  size_t dot = name.rfind('.');
  // A dot at the end counts as an extension too, so "report." comes back unchanged.
  if (dot != std::string::npos && dot > 0) return path;
  return path + "." + extension;
}

}  // namespace platform::dialogs
