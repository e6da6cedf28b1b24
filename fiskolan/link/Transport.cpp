#include "fiskolan/link/Transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>

namespace fiskolan::link {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

speed_t BaudConstant(int baud) {
  switch (baud) {
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    default: return 0;
  }
}

}  // namespace

FdTransport::~FdTransport() { FdTransport::Close(); }

void FdTransport::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FdTransport::Send(std::span<const uint8_t> bytes, int timeoutMs, std::string* error) {
  if (fd_ < 0) {
    *error = "link not open";
    return false;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == ENOTSOCK) n = ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      int left = MsLeft(deadline);
      if (left == 0) {
        *error = "send timed out";
        return false;
      }
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, left);
      continue;
    }
    *error = Errno("send");
    return false;
  }
  return true;
}

int FdTransport::Receive(std::span<uint8_t> buffer, int timeoutMs, std::string* error) {
  if (fd_ < 0) {
    *error = "link not open";
    return -1;
  }
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, MsLeft(deadline));
    if (r < 0) {
      if (errno == EINTR) continue;
      *error = Errno("poll");
      return -1;
    }
    if (r == 0) return 0;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (MsLeft(deadline) == 0) return 0;
        continue;
      }
      *error = n == 0 ? std::string("the other side closed the link") : Errno("read");
      return -1;
    }
    if (p.revents & POLLNVAL) {
      *error = "link descriptor is not valid";
      return -1;
    }
  }
}

void FdTransport::Flush() {
  if (fd_ < 0) return;
  uint8_t junk[512];
  // Bounded: at most a few frames' worth of left-overs are expected.
  for (int i = 0; i < 64; ++i) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) return;
    ssize_t n = ::read(fd_, junk, sizeof junk);
    if (n <= 0) return;
  }
}

SerialTransport::SerialTransport(std::string path, int baud) : path_(std::move(path)), baud_(baud) {}

bool SerialTransport::IsSupportedBaud(int baud) { return BaudConstant(baud) != 0; }

bool SerialTransport::Open(int, std::string* error) {
  Close();
  speed_t speed = BaudConstant(baud_);
  if (speed == 0) {
    *error = "unsupported speed " + std::to_string(baud_);
    return false;
  }
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    *error = Errno(path_.c_str());
    return false;
  }
  // One driver on a line at a time: two would mix their frames. The lock goes with the
  // descriptor, so a driver that dies leaves the line free.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    *error = errno == EWOULDBLOCK ? path_ + ": the line is in use by another program"
                                  : Errno("flock");
    ::close(fd);
    return false;
  }
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    *error = Errno("tcgetattr");
    ::close(fd);
    return false;
  }
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  ::cfsetispeed(&tio, speed);
  ::cfsetospeed(&tio, speed);
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    *error = Errno("tcsetattr");
    ::close(fd);
    return false;
  }
  ::tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  return true;
}

void SerialTransport::Flush() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
  FdTransport::Flush();
}

std::string SerialTransport::Describe() const {
  return "serial:" + path_ + "?baud=" + std::to_string(baud_);
}

namespace {

// One look-up on a helper thread. The state is shared, so the thread may outlive a caller that
// stopped waiting: it then frees what it found on its own.
struct PendingLookup {
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;
  bool abandoned = false;
  int rc = 0;
  addrinfo* found = nullptr;
};

// Look-ups the resolver has not answered yet, abandoned ones included. A resolver that never
// answers would otherwise gather one thread per call.
std::atomic<int> lookupsInFlight{0};
constexpr int kMaxLookupsInFlight = 8;

int SystemResolver(const std::string& host, const std::string& service, const addrinfo& hints,
                   addrinfo** found) {
  return ::getaddrinfo(host.c_str(), service.c_str(), &hints, found);
}

bool Resolve(const NameResolver& resolver, const std::string& host, const std::string& service,
             const addrinfo& hints, Clock::time_point deadline, int timeoutMs, addrinfo** found,
             std::string* error) {
  // A numeric address is never looked up, so it needs no thread.
  addrinfo numeric = hints;
  numeric.ai_flags |= AI_NUMERICHOST;
  if (::getaddrinfo(host.c_str(), service.c_str(), &numeric, found) == 0) return true;

  if (lookupsInFlight.load() >= kMaxLookupsInFlight) {
    *error = host + ": " + std::to_string(kMaxLookupsInFlight) +
             " earlier name look-ups are still unanswered";
    return false;
  }
  auto lookup = std::make_shared<PendingLookup>();
  NameResolver resolve = resolver ? resolver : NameResolver(SystemResolver);
  // The helper takes no signal: those belong to the program's own threads.
  sigset_t all, old;
  ::sigfillset(&all);
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  ++lookupsInFlight;
  try {
    std::thread([lookup, resolve, host, service, hints] {
      addrinfo* result = nullptr;
      int rc = EAI_FAIL;
      try {
        rc = resolve(host, service, hints, &result);
      } catch (...) {
        result = nullptr;
      }
      {
        std::lock_guard lock(lookup->mutex);
        if (lookup->abandoned) {
          if (result) ::freeaddrinfo(result);
        } else {
          lookup->rc = rc;
          lookup->found = result;
          lookup->done = true;
          lookup->finished.notify_one();
        }
      }
      --lookupsInFlight;
    }).detach();
  } catch (const std::system_error& e) {
    --lookupsInFlight;
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    *error = host + ": no thread for the name look-up: " + e.what();
    return false;
  }
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);

  std::unique_lock lock(lookup->mutex);
  if (!lookup->finished.wait_until(lock, deadline, [&] { return lookup->done; })) {
    lookup->abandoned = true;
    *error = host + ": the name was not resolved within " + std::to_string(timeoutMs) + " ms";
    return false;
  }
  if (lookup->rc != 0 || !lookup->found) {
    if (lookup->found) ::freeaddrinfo(lookup->found);
    *error = host + ": " + (lookup->rc != 0 ? ::gai_strerror(lookup->rc) : "no address");
    return false;
  }
  *found = lookup->found;
  return true;
}

}  // namespace

TcpTransport::TcpTransport(std::string host, int port, NameResolver resolver)
    : host_(std::move(host)), port_(port), resolver_(std::move(resolver)) {}

bool TcpTransport::Open(int timeoutMs, std::string* error) {
  Close();
  // The look-up counts against the time-out as the connect does.
  auto deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  std::string port = std::to_string(port_);
  if (!Resolve(resolver_, host_, port, hints, deadline, timeoutMs, &found, error)) return false;
  std::string lastError = "no address for " + host_;
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastError = Errno("socket");
      continue;
    }
    int rc = ::connect(fd, a->ai_addr, a->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd p{fd, POLLOUT, 0};
      int r = ::poll(&p, 1, MsLeft(deadline));
      int soError = 0;
      socklen_t len = sizeof soError;
      if (r <= 0) {
        errno = r == 0 ? ETIMEDOUT : errno;
        rc = -1;
      } else if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soError, &len) != 0 || soError != 0) {
        errno = soError ? soError : errno;
        rc = -1;
      } else {
        rc = 0;
      }
    }
    if (rc == 0) {
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      ::freeaddrinfo(found);
      return true;
    }
    lastError = Errno(("connect " + host_ + ":" + port).c_str());
    ::close(fd);
  }
  ::freeaddrinfo(found);
  *error = lastError;
  return false;
}

std::string TcpTransport::Describe() const {
  return "tcp://" + host_ + ":" + std::to_string(port_);
}

}  // namespace fiskolan::link
