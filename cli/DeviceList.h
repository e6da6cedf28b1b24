// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cli {

// One register of the list given to "archive --devices FILE".
struct ListedDevice {
  std::string name;                     // as the progress lines and the table name it
  std::string address;                  // in the --device form
  std::optional<std::string> password;  // its own; without one, the common password
  int line = 0;                         // where it is written, for messages
};

// A list file holds at most this many bytes and registers.
inline constexpr std::size_t kMaxDeviceListBytes = 1024 * 1024;
inline constexpr std::size_t kMaxListedDevices = 1000;

// Reads the list: one register a line, "NAME ADDRESS [PASSWORD]" separated by blanks; a "#"
// that begins a word begins a comment to the line's end; empty lines are skipped. On a bad
// list nothing is returned and *error says, in Russian, which line is bad and why
// ("devices.txt: строка 3: …"), or what is wrong with the file.
std::optional<std::vector<ListedDevice>> ParseDeviceList(std::string_view text,
                                                         const std::string& sourceName,
                                                         std::string* error);
std::optional<std::vector<ListedDevice>> LoadDeviceList(const std::string& path,
                                                        std::string* error);

}  // namespace cli
