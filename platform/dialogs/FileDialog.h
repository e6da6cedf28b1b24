// SPDX-License-Identifier: MIT
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace platform::dialogs {

// A file dialog filter in the platform's form "Text file (*.txt)|*.txt|All Files (*.*)|*.*||":
// pairs of a description and its patterns (";"-separated), ended by an empty entry.
struct FilterEntry {
  std::string description;
  std::vector<std::string> patterns;
};
std::vector<FilterEntry> ParseFilter(const std::string& filter);

// What the Save As dialog does to a typed name: with no extension in its last component, the
// default extension is added ("report" -> "report.txt"); a name with one is left alone.
std::string WithDefaultExtension(const std::string& path, const std::string& extension);

}  // namespace platform::dialogs
