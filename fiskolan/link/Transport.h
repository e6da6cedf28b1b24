#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

struct addrinfo;

namespace fiskolan::link {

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

  // For traces and error texts: "tcp://127.0.0.1:7778", "serial:/dev/ttyUSB0?baud=9600", ...
  virtual std::string Describe() const = 0;
};

// A transport over a file descriptor (serial line, socket): the shared receive, send and flush.
class FdTransport : public Transport {
 public:
  ~FdTransport() override;
  void Close() override;
  bool IsOpen() const override { return fd_ >= 0; }
  bool Send(std::span<const uint8_t> bytes, int timeoutMs, std::string* error) override;
  int Receive(std::span<uint8_t> buffer, int timeoutMs, std::string* error) override;
  void Flush() override;

 protected:
  int fd_ = -1;
};

class SerialTransport final : public FdTransport {
 public:
  SerialTransport(std::string path, int baud);
  bool Open(int timeoutMs, std::string* error) override;
  void Flush() override;
  std::string Describe() const override;

  // Whether the speed is one this transport can set.
  static bool IsSupportedBaud(int baud);

 private:
  std::string path_;
  int baud_;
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
  std::string Describe() const override;

 private:
  std::string host_;
  int port_;
  NameResolver resolver_;
};

}  // namespace fiskolan::link
