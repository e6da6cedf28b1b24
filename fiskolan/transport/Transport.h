// SPDX-License-Identifier: MIT
#pragma once

#include <termios.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

struct addrinfo;

namespace fiskolan::transport {

// Why a link could not be used, for the driver's error text (which says what to do about it).
enum class LinkCause {
  None,
  NoDevice,         // no such device file, or the device is gone
  NotALine,         // the path is no serial line
  NoAccess,         // the user may not open the device
  InUse,            // another program holds the line
  BadSpeed,         // the system has no such line speed
  Refused,          // nothing listens at the TCP address
  Unreachable,      // no route to the host
  NoName,           // the host name was not resolved
  ConnectTimedOut,  // the TCP connection was not made within the time-out
  NoReply,          // the device did not answer within the time-out
  Lost,             // the other side closed the link, or a send failed
  Busy,             // the device side serves another client and turned this one away
  Other,            // anything else; the detail says what
};

struct LinkFailure {
  LinkCause cause = LinkCause::None;
  std::string where;   // "/dev/ttyUSB0", "127.0.0.1:7778", "emulator"
  std::string detail;  // the system's own words, for the trace and for LinkCause::Other
  int timeoutMs = 0;   // ConnectTimedOut, NoReply
  // The scenario's fault that did it, in words the user reads, when the device is the
  // emulated register in this process: "связь разорвана сбоем сценария (\"lost\", обмен 6)".
  std::string injected = {};
  int systemError = 0;  // the errno behind it, where there is one (LinkCause::Other)
};

// How bytes reach the device: open, send, receive with a time-out, drop unread input, close.
// The framing never depends on which transport carries it.
class Transport {
 public:
  virtual ~Transport() = default;

  virtual bool Open(int timeoutMs, std::string* error) = 0;
  virtual void Close() = 0;
  virtual bool IsOpen() const = 0;

  // Sends every byte or fails; a failure means the link is lost.
  virtual bool Send(std::span<const uint8_t> bytes, int timeoutMs, std::string* error) = 0;

  // Waits up to timeoutMs for input. Returns the number of bytes read (> 0), 0 when nothing came
  // in time, -1 when the link is lost (*error says how).
  virtual int Receive(std::span<uint8_t> buffer, int timeoutMs, std::string* error) = 0;

  // Drops input that nobody has read (left-overs of an earlier, broken reply).
  virtual void Flush() = 0;

  // Whether an exchange that timed out gives the link up, so that the next one opens it anew.
  // A connection can stall on its way (a proxy, a lost route) while a new one is answered at
  // once; a line cannot: reopening it gains nothing and would free it for another program.
  virtual bool ReopenAfterTimeout() const { return false; }

  // For traces and error texts: "tcp://127.0.0.1:7778", "serial:/dev/ttyUSB0?baud=9600", ...
  virtual std::string Describe() const = 0;
  // The device as a user names it: "/dev/ttyUSB0", "127.0.0.1:7778".
  virtual std::string Where() const { return Describe(); }

  // Why the last Open, Send or Receive that failed did so.
  const LinkFailure& Failure() const { return failure_; }
  // The fault a scenario put on the last exchange, for a transport that injects them (the
  // in-process register), in the words of LinkFailure::injected; "" for a real line.
  virtual std::string InjectedFault() const { return {}; }

 protected:
  // Records why the link failed; *error gets the detail (for the trace). Returns false.
  // systemError: the errno behind it, where there is one.
  bool Fail(LinkCause cause, std::string detail, std::string* error, int timeoutMs = 0,
            int systemError = 0);

  LinkFailure failure_;
};

// A transport over a file descriptor (serial line, socket): the shared receive, send and flush.
// An exchange that goes well costs two system calls on a socket (send, then a receive that
// waits for the reply itself) and three on a serial line, whose descriptor stays non-blocking
// so that a write can never hang on a line nobody reads: write, poll, read.
class FdTransport : public Transport {
 public:
  ~FdTransport() override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  bool Send(std::span<const uint8_t> bytes, int timeoutMs, std::string* error) override;
  int Receive(std::span<uint8_t> buffer, int timeoutMs, std::string* error) override;
  void Flush() override;

  // A socket's receive waits this long in the kernel before the transport falls back to poll
  // for what is left of its time-out; only a wait at least this long (plus a margin for the
  // kernel's clock) starts that way, so no time-out is ever overrun.
  static constexpr int kSocketWaitMs = 200;

 protected:
  int fd_ = -1;
  bool socket_ = false;  // a socket (send/recv and the kernel's receive time-out), else a line
};

class SerialTransport final : public FdTransport {
 public:
  SerialTransport(std::string path, int baud);
  ~SerialTransport() override;
  // Opens the line for this driver alone (TIOCEXCL and an advisory lock), raw 8N1 at the
  // speed, and keeps the settings it had, which Close() puts back.
  bool Open(int timeoutMs, std::string* error) override;
  void Close() override;
  void Flush() override;
  std::string Describe() const override;
  std::string Where() const override { return path_; }

  // Whether the system has this line speed, and the speeds it has, slowest first.
  static bool IsSupportedBaud(int baud);
  static const std::vector<int>& SupportedBauds();

 private:
  std::string path_;
  int baud_;
  termios saved_{};  // the line's settings before Open
};

// Turns a host name into addresses as ::getaddrinfo does (the result is freed with
// ::freeaddrinfo). It may block for as long as the system's resolver likes: the transport runs
// it on a helper thread and waits only as long as its time-out allows.
using NameResolver = std::function<int(const std::string& host, const std::string& service,
                                       const addrinfo& hints, addrinfo** found)>;

class TcpTransport final : public FdTransport {
 public:
  // Without a resolver, the system's (::getaddrinfo); tests give one of their own.
  TcpTransport(std::string host, int port, NameResolver resolver = {});
  // Name look-up and connect together take at most timeoutMs.
  bool Open(int timeoutMs, std::string* error) override;
  bool ReopenAfterTimeout() const override { return true; }
  std::string Describe() const override;
  std::string Where() const override;

 private:
  std::string host_;
  int port_;
  NameResolver resolver_;
};

}  // namespace fiskolan::transport
