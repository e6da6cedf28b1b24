// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>

namespace zvlink {

// A paced line is one wire for both directions: each byte has its slot of byteTime, and a
// byte sent while the line is busy takes the slot after the last one taken (on a line left
// idle, the slot from now on). Sleeping only decides when a byte leaves, never where the next
// slot starts, so the overshoot of a sleep cannot add up, byte after byte or exchange after
// exchange.
class Pacer {
 public:
  explicit Pacer(std::chrono::nanoseconds byteTime) : byteTime_(byteTime) {}
  bool Active() const { return byteTime_.count() > 0; }
  std::chrono::nanoseconds ByteTime() const { return byteTime_; }
  // Takes the slots of `count` more bytes, sent now; the moment the last of them has gone out.
  std::chrono::steady_clock::time_point Schedule(std::size_t count);

 private:
  std::chrono::nanoseconds byteTime_;
  std::chrono::steady_clock::time_point lineFree_{};
};

}  // namespace zvlink
