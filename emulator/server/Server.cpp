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
// The system's reason, in the words the operator reads.
std::string Reason(int error) {
  switch (error) {
    case EADDRINUSE:
      return "адрес уже занят другой программой";
    case EADDRNOTAVAIL:
      return "у этой машины нет такого адреса";
    case EACCES:
    case EPERM:
      return "нет прав (порты до 1024 открывает только root)";
    case EMFILE:
    case ENFILE:
      return "слишком много открытых файлов";
    default:
      return std::string("ошибка системы: ") + std::strerror(error);
  }
}

std::string Errno(const std::string& what) { return what + ": " + Reason(errno); }

// "host:port" ("[::1]:7778"), as the ready line names addresses.
std::string AddressText(const sockaddr_storage& ss) {
  char text[INET6_ADDRSTRLEN] = {};
  if (ss.ss_family == AF_INET) {
    auto* in = reinterpret_cast<const sockaddr_in*>(&ss);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    return std::string(text) + ":" + std::to_string(ntohs(in->sin_port));
  }
  auto* in6 = reinterpret_cast<const sockaddr_in6*>(&ss);
  ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
  return "[" + std::string(text) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

std::string PeerOf(int fd) {
  sockaddr_storage ss{};
  socklen_t len = sizeof ss;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "?";
  return AddressText(ss);
}

// Whether the other side of a connection has closed it (or it broke); what it sent before
// is not looked at.
bool Gone(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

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
    : execute_(std::move(execute)),
      plan_(std::make_shared<FaultPlan>(std::move(faults))),
      pacer_(plan_->ByteDelay()) {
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
    *error = Errno("псевдотерминал не открыт");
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
    *error = host + ": " + (rc == EAI_SYSTEM ? Reason(errno) : std::string("адрес не найден"));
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
      *bound = AddressText(ss);
      listen_ = fd;
      ::freeaddrinfo(found);
      return true;
    }
    *error = Errno("не удалось занять " + host + ":" + service);
    ::close(fd);
  }
  ::freeaddrinfo(found);
  if (error->empty()) *error = host + ": нет адреса, на котором принимать соединения";
  return false;
}

void Server::WritePaced(int fd, const std::vector<uint8_t>& bytes) {
  if (!pacer_.Active()) {
    WriteAll(fd, bytes.data(), bytes.size());
    return;
  }
  // The reply's slots follow the request's without a gap (or start now on a line left idle);
  // each write sends the bytes whose slots have ended by then.
  const auto byteTime = pacer_.ByteTime();
  const auto start = pacer_.Schedule(bytes.size()) - byteTime * static_cast<int64_t>(bytes.size());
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
  if (pacer_.Active()) pacer_.Schedule(size);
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

bool Server::PollFailed() {
  if (errno == EINTR) return false;
  if (log_) log_("обслуживание прервано: " + Reason(errno));
  return true;
}

bool Server::AnswerIdle(int fd) {
  bool drop = false;
  Answer(fd, session_->Idle(), &drop);
  return drop;
}

int Server::RunPty() {
  session_ = std::make_unique<ServerSession>(execute_, *plan_);
  uint8_t buffer[4096];
  for (;;) {
    pollfd p[2] = {{master_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    const int ready = ::poll(p, 2, session_->WaitMs());
    if (ready < 0) {
      if (PollFailed()) return 1;
      continue;
    }
    if (ready == 0) {
      AnswerIdle(master_);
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
      if (PollFailed()) return 1;
      continue;
    }
    if (ready == 0) {
      if (AnswerIdle(client_)) CloseFd(client_);
      continue;
    }
    if (p[1].revents) return 0;
    // The client's bytes before a newcomer: a client that closed its connection and opened a
    // new one is found gone first, and its new connection is not taken for a second client.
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
      continue;
    }
    if (p[0].revents & POLLIN) Accept();
  }
}

void Server::Accept() {
  int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return;
  if (client_ >= 0 && Gone(client_)) CloseFd(client_);
  if (client_ >= 0) {
    Turn(fd, PeerOf(fd));
    return;
  }
  client_ = fd;
  clientName_ = PeerOf(fd);
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  // A client whose machine vanished without closing would hold the register for ever: the
  // system asks after a quiet connection and gives it up after about 16 s without an answer.
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &one, sizeof one);
  int idle = 10, interval = 2, probes = 3;
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
  ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
  session_ = std::make_unique<ServerSession>(execute_, *plan_);
}

void Server::Turn(int fd, const std::string& peer) {
  ++refused_;
  // The notice, then the end of what we send, so the newcomer reads both before it finds the
  // connection closed; what it already sent is read, so that closing does not reset the
  // connection under the notice.
  ::send(fd, zvlink::kBusyNotice.data(), zvlink::kBusyNotice.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd, SHUT_WR);
  uint8_t junk[512];
  for (int i = 0; i < 8 && ::recv(fd, junk, sizeof junk, MSG_DONTWAIT) > 0; ++i) {
  }
  ::close(fd);
  if (log_) {
    log_("отказано в соединении " + peer + ": уже подключен другой клиент (" + clientName_ +
         "); ККМ обслуживает одного клиента за раз");
  }
}

}  // namespace emulator::server
