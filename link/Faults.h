// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <vector>

namespace zvlink {

// A fault of the line between the driver and the device, aimed at exchanges. Exchanges are
// counted from 1 over the whole life of the device side (across reconnections); a retransmitted
// request belongs to the exchange it repeats.
struct LinkFault {
  enum class Kind {
    Lost,     // the link drops when the request arrives; the request is not executed
    Silent,   // the request is executed but no reply is sent
    Cut,      // only the first keepBytes bytes of the reply frame are sent
    Garbage,  // `bytes` go out before the reply frame
  };
  Kind kind = Kind::Lost;
  uint64_t at = 1;     // the first exchange it hits
  uint64_t count = 1;  // exchanges hit from `at` on; 0 means every one from `at` on
  size_t keepBytes = 0;
  std::vector<uint8_t> bytes;
  // Transmissions of one exchange's reply that it hits; 0 means all, so that retransmission
  // cannot mend it.
  int times = 0;

  bool Hits(uint64_t exchange) const {
    return exchange >= at && (count == 0 || exchange < at + count);
  }
};

struct LinkFaults {
  std::vector<LinkFault> faults;
  // Time each reply byte takes on the line (10 bits at the serial speed it stands for);
  // zero means no pacing.
  std::chrono::nanoseconds byteDelay{0};

  static std::chrono::nanoseconds DelayForBaud(int baud) {
    return baud > 0 ? std::chrono::nanoseconds(10'000'000'000LL / baud)
                    : std::chrono::nanoseconds(0);
  }
};

// Which fault, if any, hits a transmission. Shared by every connection of one device side.
class FaultPlan {
 public:
  explicit FaultPlan(LinkFaults faults = {});

  // Counts a new exchange and returns its number.
  uint64_t BeginExchange();
  uint64_t Exchanges() const;

  // The fault that hits this transmission of exchange n (a copy), counting it as used.
  bool Take(uint64_t exchange, LinkFault* hit);

  std::chrono::nanoseconds ByteDelay() const { return faults_.byteDelay; }

 private:
  mutable std::mutex mutex_;
  LinkFaults faults_;
  std::vector<uint64_t> lastExchange_;  // per fault: exchange of its last use
  std::vector<int> usedOnLast_;         // per fault: transmissions hit in that exchange
  uint64_t exchanges_ = 0;
};

}  // namespace zvlink
