// SPDX-License-Identifier: MIT
#include "link/Faults.h"

namespace zvlink {

// Matches transmissions against the planned faults: BeginExchange numbers an exchange, and Take
// picks the first fault in list order that still applies to it, with use counts per fault kept
// under the same mutex.
FaultPlan::FaultPlan(LinkFaults faults)
    : faults_(std::move(faults)),
      lastExchange_(faults_.faults.size(), 0),
      usedOnLast_(faults_.faults.size(), 0) {}

uint64_t FaultPlan::BeginExchange() {
  std::lock_guard lock(mutex_);
  return ++exchanges_;
}

uint64_t FaultPlan::Exchanges() const {
  std::lock_guard lock(mutex_);
  return exchanges_;
}

bool FaultPlan::Take(uint64_t exchange, LinkFault* hit) {
  std::lock_guard lock(mutex_);
  for (size_t i = 0; i < faults_.faults.size(); ++i) {
    const LinkFault& f = faults_.faults[i];
    if (!f.Hits(exchange)) continue;
    if (lastExchange_[i] != exchange) {
      lastExchange_[i] = exchange;
      // A new exchange gets the full allowance again: with times 2, its third transmission passes
      // this fault by.
      usedOnLast_[i] = 0;
    }
    if (f.times > 0 && usedOnLast_[i] >= f.times) continue;
    ++usedOnLast_[i];
    *hit = f;
    return true;
  }
  return false;
}

}  // namespace zvlink
