// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "fiskolan/transport/Transport.h"
#include "link/Frame.h"

namespace fiskolan::transport {

struct LinkOptions {
  int timeoutMs = 2000;  // the whole exchange, every retransmission included
  int byteTimeoutMs =
      zvlink::kDefaultByteTimeoutMs;  // silence allowed between two bytes of one frame
  int retries = 2;                    // retransmissions after the first try
};

enum class ExchangeStatus {
  Ok,
  NotOpen,   // the link could not be (re)opened
  Lost,      // the other side closed the link, or sending failed
  TimedOut,  // no whole reply within the time-out, retransmissions included
};

struct ExchangeResult {
  ExchangeStatus status = ExchangeStatus::NotOpen;
  std::vector<uint8_t> reply;  // the reply payload when status is Ok
  std::string detail;          // what went wrong, for traces
  LinkFailure failure;         // why, for the user, when status is not Ok
  int attempts = 0;
};

// The driver's side of the link: one request frame out, its reply frame back, within the
// time-out. A broken or missing reply is asked for again (the same sequence number, so the
// device does not act twice) a bounded number of times. A lost link is closed, and so is a
// connection whose exchange timed out (see Transport::ReopenAfterTimeout); the next exchange
// opens it again.
class LinkClient {
 public:
  LinkClient(std::unique_ptr<Transport> transport, LinkOptions options);

  bool Open(std::string* error);
  void Close();
  bool IsOpen() const { return transport_->IsOpen(); }
  const LinkOptions& Options() const { return options_; }
  Transport& Carrier() { return *transport_; }

  ExchangeResult Exchange(std::span<const uint8_t> command);

  // Bytes that crossed the line, both ways, frames included (for the speed measurements).
  uint64_t BytesSent() const { return bytesSent_; }
  uint64_t BytesReceived() const { return bytesReceived_; }

 private:
  // Why the link failed: the transport's word, or that the device side is busy.
  LinkFailure Failure() const;

  std::unique_ptr<Transport> transport_;
  LinkOptions options_;
  zvlink::FrameReader reader_;
  std::vector<uint8_t> buffer_ = std::vector<uint8_t>(1024);
  std::vector<uint8_t> frame_;  // the request being sent, kept for its capacity
  // The last exchange ended with its reply and nothing behind it: no left-overs to drop.
  bool clean_ = false;
  uint8_t seq_ = 0;
  std::string opening_;  // the first bytes this connection brought, up to a busy notice's length
  uint64_t bytesSent_ = 0;
  uint64_t bytesReceived_ = 0;
};

}  // namespace fiskolan::transport
