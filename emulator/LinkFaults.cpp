// SPDX-License-Identifier: MIT
#include "emulator/LinkFaults.h"

#include <chrono>

#include "emulator/Scenario.h"

namespace emulator {

zvlink::LinkFaults LinkFaultsFor(const emulator::Faults& faults) {
  zvlink::LinkFaults out;
  for (const emulator::LinkFault& f : faults.link) {
    zvlink::LinkFault l;
    switch (f.kind) {
      case emulator::LinkFaultKind::Lost:
        l.kind = zvlink::LinkFault::Kind::Lost;
        break;
      case emulator::LinkFaultKind::Cut:
        l.kind = zvlink::LinkFault::Kind::Cut;
        break;
      case emulator::LinkFaultKind::Garbage:
        l.kind = zvlink::LinkFault::Kind::Garbage;
        break;
    }
    l.at = f.at > 0 ? static_cast<uint64_t>(f.at) : 1;
    l.count = f.count > 0 ? static_cast<uint64_t>(f.count) : 0;
    l.keepBytes = f.keepBytes > 0 ? static_cast<size_t>(f.keepBytes) : 0;
    l.bytes = f.bytes;
    out.faults.push_back(std::move(l));
  }
  out.byteDelay = std::chrono::microseconds(emulator::ByteDelayMicros(faults));
  return out;
}

}  // namespace emulator
