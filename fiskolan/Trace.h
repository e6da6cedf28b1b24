// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace fiskolan {

// An optional trace of the driver's exchanges, for a service engineer: FISKOLAN_TRACE names a
// file that lines are appended to. Lines that could not be written are counted, and the next
// line that is written is preceded by how many were lost and why, so a gap is never silent. The
// access password never reaches it: MaskedCommand hides the password bytes of the commands that
// carry one.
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
  // Lines that could not be written (a full disk), told in the trace by the next line that is.
  mutable long lost_ = 0;
  mutable int lostError_ = 0;
};

}  // namespace fiskolan
