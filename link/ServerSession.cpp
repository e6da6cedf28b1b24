// SPDX-License-Identifier: MIT
#include "link/ServerSession.h"

namespace zvlink {

// Turns the bytes received on one connection into reply bytes: Feed and Idle drive the frame
// reader and both end in Serve, which takes the frames that are ready. The last request, its
// sequence number, exchange and whole reply frame carry over between calls, which is how a
// retransmission is matched and answered.
ServerSession::ServerSession(Executor execute, FaultPlan& plan)
    : execute_(std::move(execute)), plan_(plan) {}

ServerSession::Output ServerSession::Feed(std::span<const uint8_t> input, Clock::time_point now) {
  reader_.Feed(input, now);
  return Serve();
}

ServerSession::Output ServerSession::Idle(Clock::time_point now) {
  if (!reader_.Expire(now)) return {};
  return Serve();
}

ServerSession::Output ServerSession::Serve() {
  Output out;
  while (auto frame = reader_.Next()) {
    auto now = std::chrono::steady_clock::now();
    bool repeat = lastSeq_ && *lastSeq_ == frame->seq && lastRequest_ == frame->payload &&
                  now - lastAt_ < std::chrono::minutes(1);
    lastRequest_ = frame->payload;
    lastAt_ = now;
    uint64_t exchange = repeat ? lastExchange_ : plan_.BeginExchange();
    LinkFault hit;
    const LinkFault* fault = plan_.Take(exchange, &hit) ? &hit : nullptr;
    if (fault && fault->kind == LinkFault::Kind::Lost) {
      // Remembered, so that a line which cannot hang up (a pty) stays dead for every repeat
      // of this request while the fault lasts.
      lastSeq_ = frame->seq;
      lastExchange_ = exchange;
      lastReply_.clear();
      out.dropLink = true;
      out.fault = AppliedFault{fault->kind, exchange, 0, 0};
      return out;
    }
    if (!repeat || lastReply_.empty()) {
      std::vector<uint8_t> reply = execute_(frame->payload);
      if (reply.empty()) reply = {0, 0};
      if (reply.size() > kMaxPayload) reply.resize(kMaxPayload);
      lastReply_ = EncodeFrame(frame->seq, reply);
      lastSeq_ = frame->seq;
      lastExchange_ = exchange;
    }
    std::vector<uint8_t> bytes = lastReply_;
    if (fault) {
      out.fault = AppliedFault{fault->kind, exchange, 0, bytes.size()};
      switch (fault->kind) {
        case LinkFault::Kind::Silent:
          bytes.clear();
          break;
        case LinkFault::Kind::Cut:
          if (fault->keepBytes < bytes.size()) bytes.resize(fault->keepBytes);
          out.fault->sent = bytes.size();
          break;
        case LinkFault::Kind::Garbage: {
          out.fault->sent = fault->bytes.size();
          std::vector<uint8_t> noisy = fault->bytes;
          noisy.insert(noisy.end(), bytes.begin(), bytes.end());
          bytes = std::move(noisy);
          break;
        }
        case LinkFault::Kind::Lost:
          break;
      }
    }
    out.bytes.insert(out.bytes.end(), bytes.begin(), bytes.end());
  }
  return out;
}

}  // namespace zvlink
