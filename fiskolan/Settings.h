// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>

#include "fiskolan/transport/Client.h"

namespace fiskolan {

// The driver's own settings, kept in $XDG_CONFIG_HOME/fiskolan/fiskolan.conf
// (~/.config/fiskolan/fiskolan.conf) as "key=value" lines. The access password is never kept.
struct Settings {
  static constexpr const char* kDeviceEnvVar = "FISKOLAN_DEVICE";  // overrides address for a run

  std::string address = "emulator";
  int baud = 115200;  // serial speed when the address gives none
  int timeoutMs = 2000;
  int byteTimeoutMs = 100;
  int retries = 2;

  transport::LinkOptions LinkOptions() const { return {timeoutMs, byteTimeoutMs, retries}; }

  // The address to use for this run: FISKOLAN_DEVICE when set, else the saved one.
  std::string EffectiveAddress() const;

  // Checks every value; on failure *error names the setting and what is wrong.
  bool Validate(std::string* error) const;

  static std::filesystem::path File();
  // Reads the file; a missing file gives the defaults. Unusable lines are skipped and named in
  // *warnings (when given), so one bad value does not lose the others.
  static Settings Load(std::string* warnings = nullptr);
  // Writes the file atomically; the folder is made when missing.
  bool Save(std::string* error) const;
};

}  // namespace fiskolan
