// SPDX-License-Identifier: MIT
#include "fiskolan/transport/Transport.h"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/ioctl.h>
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
#include <optional>
#include <system_error>
#include <thread>

namespace fiskolan::transport {

namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

std::string Errno(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

// Every speed the system's termios has, with its constant.
struct Speed {
  int baud;
  speed_t constant;
};
constexpr Speed kSpeeds[] = {
    {50, B50},           {75, B75},         {110, B110},       {134, B134},     {150, B150},
    {200, B200},         {300, B300},       {600, B600},       {1200, B1200},   {1800, B1800},
    {2400, B2400},       {4800, B4800},     {9600, B9600},     {19200, B19200}, {38400, B38400},
    {57600, B57600},     {115200, B115200}, {230400, B230400},
#ifdef B460800
    {460800, B460800},
#endif
#ifdef B500000
    {500000, B500000},
#endif
#ifdef B576000
    {576000, B576000},
#endif
#ifdef B921600
    {921600, B921600},
#endif
#ifdef B1000000
    {1000000, B1000000},
#endif
#ifdef B1152000
    {1152000, B1152000},
#endif
#ifdef B1500000
    {1500000, B1500000},
#endif
#ifdef B2000000
    {2000000, B2000000},
#endif
#ifdef B2500000
    {2500000, B2500000},
#endif
#ifdef B3000000
    {3000000, B3000000},
#endif
#ifdef B3500000
    {3500000, B3500000},
#endif
#ifdef B4000000
    {4000000, B4000000},
#endif
};

speed_t BaudConstant(int baud) {
  for (const Speed& s : kSpeeds) {
    if (s.baud == baud) return s.constant;
  }
  return B0;
}

// What an errno of open, connect or a transfer means to the user.
LinkCause CauseOf(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
    case ENOTDIR:
      return LinkCause::NoDevice;
    case EISDIR:
      return LinkCause::NotALine;
    case EACCES:
    case EPERM:
    case EROFS:
      return LinkCause::NoAccess;
    case EBUSY:
    case EWOULDBLOCK:
      return LinkCause::InUse;
    case ENOTTY:
      return LinkCause::NotALine;
    case ECONNREFUSED:
      return LinkCause::Refused;
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    case EADDRNOTAVAIL:
      return LinkCause::Unreachable;
    case ETIMEDOUT:
      return LinkCause::ConnectTimedOut;
    case EPIPE:
    case ECONNRESET:
    case EIO:
      return LinkCause::Lost;
    default:
      return LinkCause::Other;
  }
}

}  // namespace

bool Transport::Fail(LinkCause cause, std::string detail, std::string* error, int timeoutMs,
                     int systemError) {
  failure_ = {cause, Where(), detail, timeoutMs};
  failure_.systemError = systemError;
  *error = std::move(detail);
  return false;
}

FdTransport::~FdTransport() { FdTransport::Close(); }

void FdTransport::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool FdTransport::Send(std::span<const uint8_t> bytes, int timeoutMs, std::string* error) {
  if (fd_ < 0) return Fail(LinkCause::Lost, "link not open", error);
  // The clock is read only when the line makes the send wait.
  std::optional<Clock::time_point> deadline;
  size_t done = 0;
  while (done < bytes.size()) {
    // A socket's own receive waits, so its sends must not: MSG_DONTWAIT says so per call.
    ssize_t n =
        socket_ ? ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT)
                : ::write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!deadline) deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
      int left = MsLeft(*deadline);
      if (left == 0) return Fail(LinkCause::NoReply, "send timed out", error, timeoutMs);
      pollfd p{fd_, POLLOUT, 0};
      ::poll(&p, 1, left);
      continue;
    }
    return Fail(LinkCause::Lost, Errno("send"), error);
  }
  return true;
}

int FdTransport::Receive(std::span<uint8_t> buffer, int timeoutMs, std::string* error) {
  if (fd_ < 0) {
    Fail(LinkCause::Lost, "link not open", error);
    return -1;
  }
  auto lost = [&](ssize_t n) {
    Fail(LinkCause::Lost, n == 0 ? std::string("the other side closed the link") : Errno("read"),
         error);
    return -1;
  };
  // A socket waits for the reply inside its receive: one call where poll and read are two. The
  // kernel may round its wait up by a tick, hence the margin.
  int pollMs = timeoutMs;
  if (socket_ && timeoutMs >= kSocketWaitMs + 20) {
    pollMs -= kSocketWaitMs;  // what the receive's own wait, when it came to nothing, left
    ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
    if (n > 0) return static_cast<int>(n);
    if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) return lost(n);
  }
  // Read only when the receive has to wait in poll.
  const auto deadline = Clock::now() + std::chrono::milliseconds(pollMs);
  for (;;) {
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, MsLeft(deadline));
    if (r < 0) {
      const int e = errno;
      if (e == EINTR) continue;
      Fail(LinkCause::Other, Errno("poll"), error, 0, e);
      return -1;
    }
    if (r == 0) return 0;
    if (p.revents & (POLLIN | POLLHUP | POLLERR)) {
      ssize_t n = socket_ ? ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT)
                          : ::read(fd_, buffer.data(), buffer.size());
      if (n > 0) return static_cast<int>(n);
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) {
        if (MsLeft(deadline) == 0) return 0;
        continue;
      }
      return lost(n);
    }
    if (p.revents & POLLNVAL) {
      Fail(LinkCause::Lost, "link descriptor is not valid", error);
      return -1;
    }
  }
}

void FdTransport::Flush() {
  if (fd_ < 0) return;
  uint8_t junk[512];
  // Bounded: at most a few frames' worth of left-overs are expected.
  for (int i = 0; i < 64; ++i) {
    ssize_t n =
        socket_ ? ::recv(fd_, junk, sizeof junk, MSG_DONTWAIT) : ::read(fd_, junk, sizeof junk);
    if (n <= 0) return;
  }
}

SerialTransport::SerialTransport(std::string path, int baud)
    : path_(std::move(path)), baud_(baud) {}

SerialTransport::~SerialTransport() { SerialTransport::Close(); }

bool SerialTransport::IsSupportedBaud(int baud) { return BaudConstant(baud) != B0; }

const std::vector<int>& SerialTransport::SupportedBauds() {
  static const std::vector<int> bauds = [] {
    std::vector<int> out;
    for (const Speed& s : kSpeeds) out.push_back(s.baud);
    return out;
  }();
  return bauds;
}

bool SerialTransport::Open(int, std::string* error) {
  Close();
  const speed_t speed = BaudConstant(baud_);
  if (speed == B0)
    return Fail(LinkCause::BadSpeed, "unsupported speed " + std::to_string(baud_), error);
  int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    const int e = errno;
    return Fail(CauseOf(e), Errno(path_.c_str()), error, 0, e);
  }
  auto refuse = [&](LinkCause cause, std::string detail) {
    const int e = errno;
    ::close(fd);
    return Fail(cause, std::move(detail), error, 0, e);
  };
  termios tio{};
  if (::tcgetattr(fd, &tio) != 0) {
    const int e = errno;
    return refuse(e == ENOTTY || e == EINVAL ? LinkCause::NotALine : CauseOf(e),
                  Errno("tcgetattr"));
  }
  // One driver on a line at a time: two would mix their frames. Another program's exclusive
  // mode is refused even where the system would let us through it (root may open such a line);
  // ours keeps out every other opener, the advisory lock the programs that only take locks. The
  // lock goes with the descriptor, so a driver that dies leaves the line free.
  int exclusive = 0;
  if (::ioctl(fd, TIOCGEXCL, &exclusive) == 0 && exclusive) {
    return refuse(LinkCause::InUse, path_ + ": the line is held exclusively by another program");
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    return refuse(
        errno == EWOULDBLOCK ? LinkCause::InUse : CauseOf(errno),
        errno == EWOULDBLOCK ? path_ + ": the line is in use by another program" : Errno("flock"));
  }
  saved_ = tio;
  ::cfmakeraw(&tio);
  tio.c_cflag |= CLOCAL | CREAD;
  tio.c_cflag &= ~static_cast<tcflag_t>(CSTOPB | PARENB | CRTSCTS);
  tio.c_cc[VMIN] = 0;
  tio.c_cc[VTIME] = 0;
  if (::cfsetispeed(&tio, speed) != 0 || ::cfsetospeed(&tio, speed) != 0) {
    return refuse(LinkCause::BadSpeed, Errno("cfsetspeed"));
  }
  if (::tcsetattr(fd, TCSANOW, &tio) != 0) {
    return refuse(errno == EINVAL ? LinkCause::BadSpeed : CauseOf(errno), Errno("tcsetattr"));
  }
  // A driver may take a speed it cannot do without saying so: read back what holds.
  termios set{};
  if (::tcgetattr(fd, &set) == 0 &&
      (::cfgetospeed(&set) != speed || ::cfgetispeed(&set) != speed)) {
    ::tcsetattr(fd, TCSANOW, &saved_);
    return refuse(LinkCause::BadSpeed, path_ + ": the line does not take " + std::to_string(baud_));
  }
  ::ioctl(fd, TIOCEXCL);
  ::tcflush(fd, TCIOFLUSH);
  fd_ = fd;
  socket_ = false;
  return true;
}

void SerialTransport::Close() {
  if (fd_ < 0) return;
  // The line goes back as it was found, and open to others again: a pty outlives us in the
  // program that holds its other side, and with it the exclusive mode would.
  ::tcsetattr(fd_, TCSANOW, &saved_);
  ::ioctl(fd_, TIOCNXCL);
  FdTransport::Close();
}

void SerialTransport::Flush() {
  if (fd_ >= 0) ::tcflush(fd_, TCIFLUSH);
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
  if (!Resolve(resolver_, host_, port, hints, deadline, timeoutMs, &found, error)) {
    // Out of time means the look-up, not the name, failed.
    return Fail(LinkCause::NoName, *error, error, MsLeft(deadline) == 0 ? timeoutMs : 0);
  }
  std::string lastError = "no address for " + host_;
  int lastErrno = EADDRNOTAVAIL;
  for (addrinfo* a = found; a; a = a->ai_next) {
    int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      lastErrno = errno;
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
      // From here on the socket blocks, its receives for at most kSocketWaitMs at a time; sends
      // say MSG_DONTWAIT, so that is set once here and costs nothing per exchange.
      timeval wait{kSocketWaitMs / 1000, (kSocketWaitMs % 1000) * 1000};
      if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait) == 0) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
      }
      fd_ = fd;
      socket_ = true;
      ::freeaddrinfo(found);
      return true;
    }
    lastErrno = errno;
    lastError = Errno(("connect " + host_ + ":" + port).c_str());
    ::close(fd);
  }
  ::freeaddrinfo(found);
  return Fail(CauseOf(lastErrno), lastError, error, lastErrno == ETIMEDOUT ? timeoutMs : 0,
              lastErrno);
}

std::string TcpTransport::Where() const {
  return (host_.find(':') != std::string::npos ? "[" + host_ + "]" : host_) + ":" +
         std::to_string(port_);
}

std::string TcpTransport::Describe() const {
  return "tcp://" + host_ + ":" + std::to_string(port_);
}

}  // namespace fiskolan::transport
