// SPDX-License-Identifier: MIT
#include "fiskolan/transport/Loopback.h"

#include <thread>

namespace fiskolan::transport {

using Clock = std::chrono::steady_clock;

LoopbackTransport::LoopbackTransport(zvlink::ServerSession::Executor execute,
                                     std::shared_ptr<zvlink::FaultPlan> plan)
    : execute_(std::move(execute)),
      plan_(std::move(plan)),
      pacer_(plan_ ? plan_->ByteDelay() : std::chrono::nanoseconds(0)) {}

bool LoopbackTransport::Open(int, std::string*) {
  session_ = std::make_unique<zvlink::ServerSession>(execute_, *plan_);
  inbound_.clear();
  dropAfterInbound_ = false;
  fault_.reset();
  return true;
}

void LoopbackTransport::Close() {
  session_.reset();
  inbound_.clear();
  dropAfterInbound_ = false;
}

std::string LoopbackTransport::InjectedFault() const {
  if (!fault_) return {};
  const std::string exchange = "обмен " + std::to_string(fault_->exchange);
  switch (fault_->kind) {
    case zvlink::LinkFault::Kind::Lost:
      return "связь разорвана сбоем сценария (\"lost\", " + exchange + ")";
    case zvlink::LinkFault::Kind::Cut:
      return "ответ обрезан сбоем сценария (\"cut\", " + exchange +
             ", послано байт: " + std::to_string(fault_->sent) + " из " +
             std::to_string(fault_->whole) + ")";
    case zvlink::LinkFault::Kind::Garbage:
      return "перед ответом посланы лишние байты по сценарию (\"garbage\", " + exchange +
             ", байт: " + std::to_string(fault_->sent) + ")";
    case zvlink::LinkFault::Kind::Silent:
      return "ответ не послан по сценарию (" + exchange + ")";
  }
  return {};
}

bool LoopbackTransport::Send(std::span<const uint8_t> bytes, int, std::string* error) {
  if (!session_ || dropAfterInbound_) {
    *error = "link not open";
    failure_ = {LinkCause::Lost, Where(), *error, 0, InjectedFault()};
    return false;
  }
  // One line both ways: the request takes its time on it before the reply can follow.
  if (pacer_.Active()) pacer_.Schedule(bytes.size());
  zvlink::ServerSession::Output out = session_->Feed(bytes);
  fault_ = out.fault;
  for (uint8_t b : out.bytes) {
    auto at = pacer_.Active() ? pacer_.Schedule(1) : Clock::time_point{};
    inbound_.push_back({b, at});
  }
  if (out.dropLink) dropAfterInbound_ = true;
  return true;
}

int LoopbackTransport::Receive(std::span<uint8_t> buffer, int timeoutMs, std::string* error) {
  if (!session_) {
    *error = "link not open";
    failure_ = {LinkCause::Lost, Where(), *error, 0, {}};
    return -1;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  if (inbound_.empty()) {
    if (dropAfterInbound_) {
      *error = "the other side closed the link";
      failure_ = {LinkCause::Lost, Where(), *error, 0, InjectedFault()};
      return -1;
    }
    // Nothing will come: the device answers only what was sent. Wait out the time-out as a
    // silent line would, so callers see the same timing in process as over a wire.
    std::this_thread::sleep_until(deadline);
    return 0;
  }
  if (inbound_.front().readyAt > Clock::now()) {
    if (inbound_.front().readyAt > deadline) {
      std::this_thread::sleep_until(deadline);
      return 0;
    }
    std::this_thread::sleep_until(inbound_.front().readyAt);
  }
  auto now = Clock::now();
  size_t n = 0;
  while (n < buffer.size() && !inbound_.empty() && inbound_.front().readyAt <= now) {
    buffer[n++] = inbound_.front().byte;
    inbound_.pop_front();
  }
  return static_cast<int>(n);
}

void LoopbackTransport::Flush() {
  // Only bytes that have "arrived" are dropped; those still on the way keep coming.
  auto now = Clock::now();
  while (!inbound_.empty() && inbound_.front().readyAt <= now) inbound_.pop_front();
}

}  // namespace fiskolan::transport
