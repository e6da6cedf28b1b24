// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fiskolan {

// An optional trace of the driver's exchanges, for a service engineer: FISKOLAN_TRACE names a
// file that lines are appended to. The access password never reaches it: MaskedCommand hides
// the password bytes of the commands that carry one.
class Trace {
 public:
  static constexpr const char* kEnvVar = "FISKOLAN_TRACE";

  Trace();  // reads the variable once
  bool Enabled() const { return !path_.empty(); }
  void Line(const std::string& text) const;

  // The command as decimal bytes with the password (if the command carries one) as "***".
  static std::string MaskedCommand(std::span<const uint8_t> command);

 private:
  std::string path_;
};

}  // namespace fiskolan
