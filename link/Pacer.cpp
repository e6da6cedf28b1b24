// SPDX-License-Identifier: MIT
#include "link/Pacer.h"

#include <cstdint>

namespace zvlink {

std::chrono::steady_clock::time_point Pacer::Schedule(std::size_t count) {
  const auto now = std::chrono::steady_clock::now();
  if (lineFree_ < now) lineFree_ = now;
  lineFree_ += byteTime_ * static_cast<int64_t>(count);
  return lineFree_;
}

}  // namespace zvlink
