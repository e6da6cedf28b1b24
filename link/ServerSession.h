// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "link/Faults.h"
#include "link/Frame.h"

namespace zvlink {

// The device side of one connection: reads request frames, has each executed once, answers
// with the reply frame, and applies the faults of the plan. A request repeated with the same
// sequence number and payload within a minute (the driver retransmitting after a lost reply)
// is answered from the kept reply, not executed again: reading a report block twice would skip
// one. On a line that outlives its clients (a pty) a new client may start with the number the
// last one ended on; its different payload, or the time passed, tells it apart.
class ServerSession {
 public:
  using Executor = std::function<std::vector<uint8_t>(std::span<const uint8_t> command)>;

  ServerSession(Executor execute, FaultPlan& plan);

  // A fault of the plan that shaped the answer, for a side that can tell its client which.
  struct AppliedFault {
    LinkFault::Kind kind = LinkFault::Kind::Lost;
    uint64_t exchange = 0;
    size_t sent = 0;   // bytes of the reply frame that went out (Cut), or of noise (Garbage)
    size_t whole = 0;  // bytes of the whole reply frame
  };
  struct Output {
    std::vector<uint8_t> bytes;         // to send, in order
    bool dropLink = false;              // close the connection after sending bytes
    std::optional<AppliedFault> fault;  // the last fault applied to these bytes
  };
  using Clock = FrameReader::Clock;
  Output Feed(std::span<const uint8_t> input, Clock::time_point now = Clock::now());

  // The request frames are read as the driver reads its replies, byte time-out included: a
  // server waits for input at most WaitMs() (-1: as long as it likes) and calls Idle() when
  // nothing came, so that a request whose length byte was damaged upwards is given up and the
  // requests that came behind it are answered.
  int WaitMs(Clock::time_point now = Clock::now()) const { return reader_.WaitMs(-1, now); }
  Output Idle(Clock::time_point now = Clock::now());

 private:
  Output Serve();

  Executor execute_;
  FaultPlan& plan_;
  FrameReader reader_;
  std::optional<uint8_t> lastSeq_;
  uint64_t lastExchange_ = 0;
  std::vector<uint8_t> lastRequest_;
  std::chrono::steady_clock::time_point lastAt_{};
  std::vector<uint8_t> lastReply_;  // the frame, as sent when whole
};

}  // namespace zvlink
