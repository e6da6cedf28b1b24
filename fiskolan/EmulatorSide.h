// SPDX-License-Identifier: MIT
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "fiskolan/transport/Transport.h"
#include "link/Faults.h"

namespace emulator {
class Device;
struct Faults;
}  // namespace emulator

namespace fiskolan {

// A result code chosen for a driver member by a scenario (applied by the driver, in process).
struct MemberOverride {
  std::string member;
  int32_t code = 0;
  int times = 0;  // 0: every call
  int used = 0;
};

// The emulated register inside the driver: built from a scenario file (or the defaults) and
// kept for as long as the driver uses the same address, so that switching the device off and
// on again finds it as it was, as a real register would be.
class EmulatorSide {
 public:
  // Throws std::runtime_error with a readable message when the scenario cannot be used.
  explicit EmulatorSide(const std::string& scenarioPath);
  // A copy reaches the same register.
  EmulatorSide(const EmulatorSide&) = default;
  ~EmulatorSide();

  // The register itself, for a test that resets it between uses.
  emulator::Device& Device();

  // A new transport to this register (each Open is a new connection).
  std::unique_ptr<transport::Transport> NewTransport();
  std::vector<MemberOverride>& MemberOverrides() { return overrides_; }

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
  std::vector<MemberOverride> overrides_;
};

}  // namespace fiskolan
