// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace cli {

// Where the serial lines are looked for: "/" unless this variable names another root (a test's
// fake tree with dev/ and sys/ inside).
inline constexpr const char* kPortsRootEnvVar = "ZORVEL_PORTS_ROOT";

// A serial line of this machine, as "zorvel-cli ports" lists it.
struct SerialPort {
  enum class Access { Open, Denied, Busy };
  std::string path;  // as a user names it: /dev/serial/by-id/... or /dev/ttyUSB0
  std::string line;  // a by-id name's line (/dev/ttyUSB0); empty for the others
  Access access = Access::Open;
  std::string group;      // the line's group, when joining it would give access
  std::string errorText;  // why it could not be opened, when that is not told by access
};

// The lines under root: the stable names in dev/serial/by-id first, then dev/ttyUSB*,
// dev/ttyACM* and the dev/ttyS* that have a port behind them; a line reached by a stable name
// is not listed again under its own.
std::vector<SerialPort> FindSerialPorts(const std::filesystem::path& root);

// "zorvel-cli ports": the lines, one a line, on out; what to do about the refused ones on err.
int ListSerialPorts(std::ostream& out, std::ostream& err);

}  // namespace cli
