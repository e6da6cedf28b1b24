// SPDX-License-Identifier: MIT
#pragma once

#include <optional>
#include <string>

namespace fiskolan::transport {

// Where the device is, written as a URI:
//   emulator                         the built-in emulated register
//   emulator:/path/scenario.json     the same, shaped by a scenario file
//   serial:/dev/ttyUSB0?baud=115200  a serial line (a pty works too); baud is optional
//   tcp://127.0.0.1:7778             a TCP connection
struct DeviceAddress {
  enum class Kind { Emulator, Serial, Tcp };
  Kind kind = Kind::Emulator;
  std::string path;  // scenario file (Emulator) or device path (Serial)
  std::string host;  // Tcp
  int port = 0;      // Tcp
  int baud = 0;      // Serial: 0 when the address does not say

  std::string ToString() const;
};

// Parses an address; on failure *error says what is wrong with it, in words the user reads.
std::optional<DeviceAddress> ParseDeviceAddress(const std::string& text, std::string* error);

}  // namespace fiskolan::transport
