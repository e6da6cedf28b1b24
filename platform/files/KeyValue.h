// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace platform::files {

// One meaningful line of a key=value settings text.
struct KeyValueLine {
  int lineNo = 0;          // counted from 1 in the text
  std::string key;         // trimmed; the whole line when it has no "="
  std::string value;       // trimmed; empty when the line has no "="
  bool hasEquals = false;  // whether the line had "=" at all
};

// The settings files of the programs (the window's, the driver's, the registry entries) are
// lines of "key = value": blanks around key and value and CR line ends are dropped, empty
// lines and lines starting with "#" are skipped. At most maxLines lines are looked at.
std::vector<KeyValueLine> KeyValueLines(std::string_view text, std::size_t maxLines = 1000);

}  // namespace platform::files
