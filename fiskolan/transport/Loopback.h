// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "fiskolan/transport/Transport.h"
#include "link/Pacer.h"
#include "link/ServerSession.h"

namespace fiskolan::transport {

// The device in this process: the same framing, sessions and faults as over a real line,
// with the bytes handed over in memory. Opening it starts a new session (a new connection);
// the device behind it, and the fault plan, outlive the sessions.
class LoopbackTransport final : public Transport {
 public:
  LoopbackTransport(zvlink::ServerSession::Executor execute,
                    std::shared_ptr<zvlink::FaultPlan> plan);

  bool Open(int timeoutMs, std::string* error) override;
  void Close() override;
  bool IsOpen() const override { return session_ != nullptr; }
  bool Send(std::span<const uint8_t> bytes, int timeoutMs, std::string* error) override;
  int Receive(std::span<uint8_t> buffer, int timeoutMs, std::string* error) override;
  void Flush() override;
  std::string Describe() const override { return "emulator"; }
  std::string InjectedFault() const override;

 private:
  struct Pending {
    uint8_t byte;
    std::chrono::steady_clock::time_point readyAt;
  };
  zvlink::ServerSession::Executor execute_;
  std::shared_ptr<zvlink::FaultPlan> plan_;
  std::unique_ptr<zvlink::ServerSession> session_;
  std::deque<Pending> inbound_;
  bool dropAfterInbound_ = false;
  // The fault the last request's answer was given, if any.
  std::optional<zvlink::ServerSession::AppliedFault> fault_;
  zvlink::Pacer pacer_;
};

}  // namespace fiskolan::transport
