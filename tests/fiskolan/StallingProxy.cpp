// SPDX-License-Identifier: MIT
#include "tests/fiskolan/StallingProxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace fiskolantest {

namespace {

using Clock = std::chrono::steady_clock;

bool WriteAll(int fd, const uint8_t* data, size_t size) {
  while (size > 0) {
    ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::string DecimalText(const uint8_t* data, size_t size) {
  std::string out;
  char group[4];
  for (size_t i = 0; i < size; ++i) {
    std::snprintf(group, sizeof group, "%03u", data[i]);
    out += group;
  }
  return out;
}

int ConnectTo(const std::string& host, int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

struct Pair {
  int down = -1;                    // the client's side
  int up = -1;                      // the device's side
  std::vector<uint8_t> fromClient;  // client bytes not yet cut into frames
  std::vector<uint8_t> held;        // what the stall holds back
  bool frozen = false;
  Clock::time_point frozenUntil{};
};

}  // namespace

StallingProxy::StallingProxy(const std::string& upstream) {
  const auto colon = upstream.rfind(':');
  upstreamHost_ = upstream.substr(0, colon);
  upstreamPort_ = std::stoi(upstream.substr(colon + 1));
  listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_, 16) != 0 ||
      ::getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0)
    return;
  address_ = "tcp://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
  thread_ = std::thread([this] { Serve(); });
}

StallingProxy::~StallingProxy() {
  if (thread_.joinable()) {
    char c = 0;
    ssize_t ignored = ::write(wake_[1], &c, 1);
    (void)ignored;
    thread_.join();
  }
  for (int fd : {listen_, wake_[0], wake_[1]})
    if (fd >= 0) ::close(fd);
}

void StallingProxy::StallAt(const std::string& prefix, std::chrono::milliseconds length) {
  std::lock_guard lock(mutex_);
  prefix_ = prefix;
  length_ = length;
}

void StallingProxy::Serve() {
  std::vector<Pair> pairs;
  uint8_t buffer[4096];
  auto drop = [](Pair& p) {
    ::close(p.down);
    ::close(p.up);
    p.down = p.up = -1;
  };
  for (;;) {
    const auto now = Clock::now();
    int timeoutMs = 100;
    std::vector<pollfd> fds = {{wake_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
    for (Pair& p : pairs) {
      if (p.frozen && now >= p.frozenUntil) {
        p.frozen = false;
        if (!WriteAll(p.up, p.held.data(), p.held.size())) drop(p);
        p.held.clear();
      }
      if (p.down < 0) continue;
      if (p.frozen) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(p.frozenUntil - now).count();
        timeoutMs = std::clamp(static_cast<int>(left) + 1, 1, timeoutMs);
      }
      // A held connection is only watched for its client going away.
      fds.push_back({p.down, static_cast<short>(p.frozen ? POLLRDHUP : POLLIN), 0});
      fds.push_back({p.frozen ? -1 : p.up, POLLIN, 0});
    }
    if (::poll(fds.data(), fds.size(), timeoutMs) < 0) continue;
    if (fds[0].revents) {
      for (Pair& p : pairs)
        if (p.down >= 0) drop(p);
      return;
    }
    size_t at = 2;
    for (Pair& p : pairs) {
      if (p.down < 0) continue;
      const pollfd& down = fds[at++];
      const pollfd& up = fds[at++];
      if (p.frozen) {
        if (down.revents) drop(p);
        continue;
      }
      if (up.revents) {
        ssize_t n = ::recv(p.up, buffer, sizeof buffer, 0);
        if (n <= 0 || !WriteAll(p.down, buffer, static_cast<size_t>(n))) {
          drop(p);
          continue;
        }
      }
      if (!down.revents) continue;
      ssize_t n = ::recv(p.down, buffer, sizeof buffer, 0);
      if (n <= 0) {
        drop(p);
        continue;
      }
      p.fromClient.insert(p.fromClient.end(), buffer, buffer + n);
      // Whole frames go on one by one, so that the one to stall at is found by its payload.
      std::string prefix;
      std::chrono::milliseconds length;
      {
        std::lock_guard lock(mutex_);
        prefix = prefix_;
        length = length_;
      }
      std::vector<uint8_t>& in = p.fromClient;
      size_t done = 0;
      while (in.size() - done >= 4) {
        if (in[done] != 0x02) {
          if (!WriteAll(p.up, &in[done], 1)) break;
          ++done;
          continue;
        }
        const size_t payload = static_cast<size_t>(in[done + 2]) << 8 | in[done + 3];
        const size_t frame = 4 + payload + 2;
        if (in.size() - done < frame) break;
        if (!prefix.empty() && !stalled_ &&
            DecimalText(&in[done + 4], payload).starts_with(prefix)) {
          stalled_ = true;
          p.frozen = true;
          p.frozenUntil = Clock::now() + length;
          p.held.assign(in.begin() + static_cast<std::ptrdiff_t>(done), in.end());
          done = in.size();
          break;
        }
        if (!WriteAll(p.up, &in[done], frame)) break;
        done += frame;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(done));
    }
    std::erase_if(pairs, [](const Pair& p) { return p.down < 0; });
    if (fds[1].revents & POLLIN) {
      int down = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (down < 0) continue;
      int up = ConnectTo(upstreamHost_, upstreamPort_);
      if (up < 0) {
        ::close(down);
        continue;
      }
      int one = 1;
      ::setsockopt(down, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++connections_;
      pairs.push_back(Pair{down, up, {}, {}, false, {}});
    }
  }
}

}  // namespace fiskolantest
