// SPDX-License-Identifier: MIT
#include "emulator/server/Server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

namespace emulator::server {

using zvlink::FaultPlan;
using zvlink::ServerSession;
using Clock = std::chrono::steady_clock;

namespace {
std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  size_t done = 0;
  int stalls = 0;
  while (done < size) {
    ssize_t n = ::write(fd, data + done, size - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == EAGAIN && ++stalls < 100) {
      pollfd p{fd, POLLOUT, 0};
      ::poll(&p, 1, 10);
      continue;
    }
    return false;  // the other side is gone or does not read: give the reply up
  }
  return true;
}
}  // namespace

Server::Server(ServerSession::Executor execute, zvlink::LinkFaults faults)
    : execute_(std::move(execute)), plan_(std::make_shared<FaultPlan>(std::move(faults))) {
  if (::pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) wake_[0] = wake_[1] = -1;
}

Server::~Server() {
  CloseFd(client_);
  CloseFd(listen_);
  CloseFd(master_);
  CloseFd(slave_);
  CloseFd(wake_[0]);
  CloseFd(wake_[1]);
}

void Server::Stop() {
  if (wake_[1] >= 0) {
    char c = 1;
    ssize_t ignored = ::write(wake_[1], &c, 1);
    (void)ignored;
  }
}

bool Server::OpenPty(std::string* slavePath, std::string* error) {
  char name[256] = {};
  if (::openpty(&master_, &slave_, name, nullptr, nullptr) != 0) {
    *error = Errno("openpty");
    return false;
  }
  // The line is raw from the start, so that nothing is echoed or translated before the
  // client sets it up; holding the slave open keeps the master readable between clients.
  termios tio{};
  ::tcgetattr(slave_, &tio);
  ::cfmakeraw(&tio);
  ::tcsetattr(slave_, TCSANOW, &tio);
  ::fcntl(master_, F_SETFL, ::fcntl(master_, F_GETFL) | O_NONBLOCK);
  ::fcntl(master_, F_SETFD, FD_CLOEXEC);
  ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
  *slavePath = name;
  return true;
}

bool Server::Listen(const std::string& host, int port, std::string* bound, std::string* error) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV | AI_PASSIVE;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
    *error = host + ": " + ::gai_strerror(rc);
    return false;
  }
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) continue;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, a->ai_addr, a->ai_addrlen) == 0 && ::listen(fd, 4) == 0) {
      sockaddr_storage ss{};
      socklen_t len = sizeof ss;
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&ss), &len);
      char text[INET6_ADDRSTRLEN] = {};
      int actualPort = 0;
      if (ss.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&ss);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
        actualPort = ntohs(in->sin_port);
        *bound = std::string(text) + ":" + std::to_string(actualPort);
      } else {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&ss);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
        actualPort = ntohs(in6->sin6_port);
        *bound = "[" + std::string(text) + "]:" + std::to_string(actualPort);
      }
      listen_ = fd;
      ::freeaddrinfo(found);
      return true;
    }
    *error = Errno("bind " + host + ":" + service);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (error->empty()) *error = "no address to listen on for " + host;
  return false;
}

void Server::WritePaced(int fd, const std::vector<uint8_t>& bytes) {
  auto byteTime = plan_->ByteDelay();
  if (byteTime.count() == 0) {
    WriteAll(fd, bytes.data(), bytes.size());
    return;
  }
  // The reply's slots follow the request's without a gap (or start now on a line left idle);
  // each write sends the bytes whose slots have ended by then.
  const auto start = std::max(lineFree_, Clock::now());
  lineFree_ = start + byteTime * static_cast<int64_t>(bytes.size());
  size_t sent = 0;
  while (sent < bytes.size()) {
    std::this_thread::sleep_until(start + byteTime * static_cast<int64_t>(sent + 1));
    size_t ready = std::min(bytes.size(), static_cast<size_t>((Clock::now() - start) / byteTime));
    if (ready <= sent) ready = sent + 1;
    if (!WriteAll(fd, bytes.data() + sent, ready - sent)) return;
    sent = ready;
  }
}

void Server::ServeBytes(int fd, const uint8_t* data, size_t size, bool* drop) {
  // On a paced line the request takes its time to come in as well: its bytes take their slots
  // from the first one on, and the answer goes out after them. The device works meanwhile.
  if (auto byteTime = plan_->ByteDelay(); byteTime.count() > 0) {
    lineFree_ = std::max(lineFree_, Clock::now()) + byteTime * static_cast<int64_t>(size);
  }
  Answer(fd, session_->Feed(std::span<const uint8_t>(data, size)), drop);
}

void Server::Answer(int fd, const ServerSession::Output& out, bool* drop) {
  if (!out.bytes.empty()) WritePaced(fd, out.bytes);
  *drop = out.dropLink;
}

int Server::Run() {
  // A paced byte is due every few tens of microseconds: the usual 50 us of timer slack would
  // make every sleep late by as much.
  if (plan_->ByteDelay().count() > 0) ::prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  return listen_ >= 0 ? RunTcp() : RunPty();
}

int Server::RunPty() {
  session_ = std::make_unique<ServerSession>(execute_, *plan_);
  uint8_t buffer[4096];
  for (;;) {
    pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(p, 2, session_->WaitMs());
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (ready == 0) {
      // A request stopped half-way: given up, and what came behind it answered.
      bool drop = false;
      Answer(master_, session_->Idle(), &drop);
      continue;
    }
    if (p[1].revents) return 0;
    if (p[0].revents & POLLIN) {
      ssize_t n = ::read(master_, buffer, sizeof buffer);
      if (n <= 0) continue;
      bool drop = false;
      ServeBytes(master_, buffer, static_cast<size_t>(n), &drop);
      // A pty cannot be hung up and brought back under the same name: a lost link is a line
      // that stays silent while the fault lasts.
      (void)drop;
    } else if (p[0].revents & (POLLHUP | POLLERR)) {
      // No client has the line open; the slave we hold normally prevents this.
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
}

int Server::RunTcp() {
  uint8_t buffer[4096];
  for (;;) {
    pollfd p[3] = {{listen_, POLLIN, 0}, {wake_[0], POLLIN, 0}, {client_, POLLIN, 0}};
    int count = client_ >= 0 ? 3 : 2;
    const int ready = ::poll(p, count, count == 3 ? session_->WaitMs() : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return 1;
    }
    if (ready == 0) {
      // A request stopped half-way: given up, and what came behind it answered.
      bool drop = false;
      Answer(client_, session_->Idle(), &drop);
      if (drop) CloseFd(client_);
      continue;
    }
    if (p[1].revents) return 0;
    if (p[0].revents & POLLIN) {
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) {
        // One register, one line: a new client takes over from the one before.
        CloseFd(client_);
        client_ = fd;
        int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        session_ = std::make_unique<ServerSession>(execute_, *plan_);
      }
      continue;
    }
    if (count == 3 && p[2].revents) {
      ssize_t n = ::read(client_, buffer, sizeof buffer);
      if (n <= 0) {
        if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
        CloseFd(client_);
        continue;
      }
      bool drop = false;
      ServeBytes(client_, buffer, static_cast<size_t>(n), &drop);
      if (drop) CloseFd(client_);
    }
  }
}

}  // namespace emulator::server
