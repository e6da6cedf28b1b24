// SPDX-License-Identifier: MIT
#pragma once

#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

namespace zvtest {

// A device that answers every command with [0, 0, command..., count] and counts executions.
struct EchoDevice {
  int executed = 0;
  std::vector<uint8_t> Execute(std::span<const uint8_t> command) {
    ++executed;
    std::vector<uint8_t> reply(command.size() + 3, 0);
    std::copy(command.begin(), command.end(), reply.begin() + 2);
    reply.back() = static_cast<uint8_t>(executed);
    return reply;
  }
};

}  // namespace zvtest
