// SPDX-License-Identifier: MIT
#include "fiskolan/transport/Client.h"

#include <algorithm>
#include <chrono>
#include <random>

namespace fiskolan::transport {

namespace {
using Clock = std::chrono::steady_clock;

int MsUntil(Clock::time_point t, Clock::time_point now) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - now).count();
  return ms > 0 ? static_cast<int>(ms) : 0;
}
}  // namespace

LinkClient::LinkClient(std::unique_ptr<Transport> transport, LinkOptions options)
    : transport_(std::move(transport)), options_(options) {
  options_.timeoutMs = std::max(options_.timeoutMs, 1);
  options_.byteTimeoutMs = std::max(options_.byteTimeoutMs, 1);
  options_.retries = std::clamp(options_.retries, 0, 10);
  reader_ = zvlink::FrameReader(options_.byteTimeoutMs);
}

bool LinkClient::Open(std::string* error) {
  reader_.Reset();
  opening_.clear();
  // A fresh start for the numbering, so that a line which outlives its clients does not take
  // this client's first request for a repeat of the last one's.
  seq_ = static_cast<uint8_t>(std::random_device{}());
  return transport_->Open(options_.timeoutMs, error);
}

void LinkClient::Close() {
  transport_->Close();
  reader_.Reset();
}

LinkFailure LinkClient::Failure() const {
  LinkFailure failure = transport_->Failure();
  // A device side that serves another client says so before it closes this connection.
  if (failure.cause == LinkCause::Lost && opening_ == zvlink::kBusyNotice)
    failure.cause = LinkCause::Busy;
  return failure;
}

ExchangeResult LinkClient::Exchange(std::span<const uint8_t> command) {
  ExchangeResult result;
  if (command.empty() || command.size() > zvlink::kMaxPayload) {
    result.status = ExchangeStatus::NotOpen;
    result.detail = "command of " + std::to_string(command.size()) + " bytes cannot be framed";
    return result;
  }
  auto start = Clock::now();
  const auto deadline = start + std::chrono::milliseconds(options_.timeoutMs);
  if (!transport_->IsOpen()) {
    std::string error;
    if (!Open(&error)) {
      result.status = ExchangeStatus::NotOpen;
      result.detail = transport_->Describe() + ": " + error;
      result.failure = transport_->Failure();
      return result;
    }
    clean_ = true;  // a fresh line holds nothing old
    // The opening took its share of the time-out: the tries have what it left.
    start = Clock::now();
  }

  const uint8_t seq = ++seq_;
  zvlink::EncodeFrameInto(seq, command, frame_);
  const std::vector<uint8_t>& frame = frame_;
  const int tries = options_.retries + 1;
  const bool flushFirst = !clean_;
  clean_ = false;

  // The clock is read once before each try and once after each wait: a reading costs more than
  // the rest of an exchange's own work on some machines.
  for (int attempt = 0; attempt < tries; ++attempt) {
    const auto tryStart = attempt == 0 ? start : Clock::now();
    if (attempt > 0 && tryStart >= deadline) break;
    result.attempts = attempt + 1;
    // Each try gets its share of what is left, the last one all of it.
    const auto tryDeadline =
        attempt + 1 == tries ? deadline : tryStart + (deadline - tryStart) / (tries - attempt);
    // Left-overs of an earlier, broken reply go before a try; after a clean exchange there
    // are none, and looking would cost a system call every time.
    if (attempt > 0 || flushFirst) transport_->Flush();
    reader_.Reset();
    std::string error;
    if (!transport_->Send(frame, MsUntil(deadline, tryStart), &error)) {
      result.failure = Failure();
      Close();
      result.status = ExchangeStatus::Lost;
      result.detail = transport_->Describe() + ": " + error;
      return result;
    }
    bytesSent_ += frame.size();

    for (auto now = tryStart;;) {
      // Inside a frame the next byte must come soon; before one, until the try's deadline.
      int wait = reader_.WaitMs(MsUntil(tryDeadline, now), now);
      if (MsUntil(deadline, now) == 0) wait = 0;
      int n = wait > 0 ? transport_->Receive(buffer_, wait, &error) : 0;
      now = Clock::now();
      if (n < 0) {
        result.failure = Failure();
        Close();
        result.status = ExchangeStatus::Lost;
        result.detail = transport_->Describe() + ": " + error;
        return result;
      }
      if (n > 0) {
        if (opening_.size() < zvlink::kBusyNotice.size()) {
          opening_.append(
              reinterpret_cast<const char*>(buffer_.data()),
              std::min(static_cast<size_t>(n), zvlink::kBusyNotice.size() - opening_.size()));
        }
        bytesReceived_ += static_cast<uint64_t>(n);
        reader_.Feed(std::span<const uint8_t>(buffer_.data(), static_cast<size_t>(n)), now);
      } else if (reader_.InFrame() && !reader_.Expire(now) && now >= tryDeadline) {
        reader_.Abandon();  // the try is over: what its frame held is searched now or never
      }
      while (auto reply = reader_.Next()) {
        if (reply->seq != seq) continue;  // a late answer to an earlier request
        result.status = ExchangeStatus::Ok;
        result.reply = std::move(reply->payload);
        // A repeat may still bring a second copy of the reply; other bytes may follow it.
        clean_ = attempt == 0 && !reader_.InFrame() && !reader_.Next();
        return result;
      }
      if (n == 0 && !reader_.InFrame() && now >= tryDeadline) break;
      if (now >= deadline && n == 0) break;
    }
  }
  result.status = ExchangeStatus::TimedOut;
  result.failure = {
      LinkCause::NoReply, transport_->Where(), {}, options_.timeoutMs, transport_->InjectedFault()};
  result.detail = transport_->Describe() + ": no whole reply in " +
                  std::to_string(options_.timeoutMs) + " ms after " +
                  std::to_string(result.attempts) + " tries";
  if (transport_->ReopenAfterTimeout()) {
    Close();
    result.detail += "; connection closed, the next call connects again";
  }
  return result;
}

}  // namespace fiskolan::transport
