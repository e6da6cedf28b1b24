// SPDX-License-Identifier: MIT
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace fiskolantest {

// A TCP proxy on 127.0.0.1 in front of a device address, on a thread of its own, that can stall
// one connection the way a stuck hop does: the request frame that matches is held, and that
// connection carries nothing either way for the stall's length, while new connections are
// served at once. A held connection whose client closes it is closed towards the device too.
class StallingProxy {
 public:
  // upstream: "127.0.0.1:PORT" (a kkm-emulator's ready line without "tcp://").
  explicit StallingProxy(const std::string& upstream);
  ~StallingProxy();
  StallingProxy(const StallingProxy&) = delete;
  StallingProxy& operator=(const StallingProxy&) = delete;

  // "tcp://127.0.0.1:PORT"; empty when the proxy could not listen.
  const std::string& Address() const { return address_; }

  // The first request whose payload, as decimal-byte text, starts with `prefix` stalls its
  // connection for `length`.
  void StallAt(const std::string& prefix, std::chrono::milliseconds length);
  // Whether the stall has happened.
  bool Stalled() const { return stalled_; }
  // Connections accepted so far.
  int Connections() const { return connections_; }

 private:
  void Serve();

  std::string address_;
  int listen_ = -1;
  int wake_[2] = {-1, -1};
  std::string upstreamHost_;
  int upstreamPort_ = 0;
  std::mutex mutex_;
  std::string prefix_;
  std::chrono::milliseconds length_{0};
  std::atomic<bool> stalled_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

}  // namespace fiskolantest
