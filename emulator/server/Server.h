// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "link/Faults.h"
#include "link/Pacer.h"
#include "link/ServerSession.h"

namespace emulator::server {

// Serves a device over a pseudo-terminal or a TCP port, one connection at a time, with the
// link's framing, sessions and faults. On TCP, while a client is connected, a newcomer gets the
// busy notice (zvlink::kBusyNotice) and its connection is closed: two drivers on one register
// would mix their readings. Run() returns when Stop() is called (from a signal handler too) or
// when serving cannot go on.
class Server {
 public:
  Server(zvlink::ServerSession::Executor execute, zvlink::LinkFaults faults);
  ~Server();

  // A pty pair; *slavePath receives the path a client opens.
  bool OpenPty(std::string* slavePath, std::string* error);
  // A listening socket on host:port (port 0 takes a free one); *bound receives "host:port".
  bool Listen(const std::string& host, int port, std::string* bound, std::string* error);

  int Run();    // exit status
  void Stop();  // async-signal-safe

  uint64_t Exchanges() const { return plan_->Exchanges(); }

  // Where the server's messages for its operator go (one line each, Russian, no line end);
  // without one they are dropped.
  void SetLog(std::function<void(const std::string&)> log) { log_ = std::move(log); }
  // Newcomers turned away since the start.
  uint64_t Refused() const { return refused_; }

 private:
  void ServeBytes(int fd, const uint8_t* data, size_t size, bool* drop);
  void Answer(int fd, const zvlink::ServerSession::Output& out, bool* drop);
  void WritePaced(int fd, const std::vector<uint8_t>& bytes);
  // A failed poll: false for an interrupted one, to be tried again; true (and said) for any
  // other, which ends the service.
  bool PollFailed();
  // A request stopped half-way is given up and what came behind it answered; true when the
  // link is to be dropped.
  bool AnswerIdle(int fd);
  int RunPty();
  int RunTcp();
  void Accept();
  void Turn(int fd, const std::string& peer);

  zvlink::ServerSession::Executor execute_;
  std::shared_ptr<zvlink::FaultPlan> plan_;
  std::unique_ptr<zvlink::ServerSession> session_;
  int master_ = -1, slave_ = -1, listen_ = -1, client_ = -1;
  // The slots of the bytes both ways, on a paced line.
  zvlink::Pacer pacer_;
  int wake_[2] = {-1, -1};
  std::string clientName_;  // "127.0.0.1:40212", for messages
  std::function<void(const std::string&)> log_;
  uint64_t refused_ = 0;
};

}  // namespace emulator::server
