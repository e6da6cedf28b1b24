// SPDX-License-Identifier: MIT
// A TCP device address by name: the look-up counts against the exchange time-out, a resolver
// that never answers ends the call as a link that could not be opened (the driver's -1), and
// what is left of an abandoned look-up neither hangs nor breaks the next call.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <resolv.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "fiskolan/transport/Client.h"
#include "fiskolan/transport/Transport.h"

namespace {

using namespace fiskolan::transport;
using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;
using ::testing::HasSubstr;

constexpr const char* kName = "register.zorvel-test.invalid";
constexpr int kTimeoutMs = 300;
// Far above the time-out, far below a resolver's own ten seconds: the bound, loosely.
constexpr auto kMargin = 2700ms;

LinkOptions Options() { return LinkOptions{kTimeoutMs, 20, 2}; }

// A socket on 127.0.0.1 of the kind given, on a free port; closed at the end of the scope.
class LocalSocket {
 public:
  explicit LocalSocket(int type) : fd_(::socket(AF_INET, type | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof at;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
        (type == SOCK_STREAM && ::listen(fd_, 4) != 0) ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&at), &len) != 0) {
      ADD_FAILURE() << "no local socket";
      return;
    }
    port_ = ntohs(at.sin_port);
  }
  ~LocalSocket() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Port() const { return port_; }
  // Whether a datagram arrived within the wait; it is read and never answered.
  bool Heard(std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return false;
    char query[512];
    return ::recv(fd_, query, sizeof query, 0) > 0;
  }

 private:
  int fd_;
  int port_ = 0;
};

// A resolver that answers only once the test lets it (or after a bound of its own), and then
// with 127.0.0.1: what an abandoned look-up receives must be freed by the transport's helper.
class HeldResolver {
 public:
  NameResolver Resolver() {
    auto s = state_;
    return [s](const std::string&, const std::string& service, const addrinfo& hints,
               addrinfo** found) {
      std::unique_lock lock(s->mutex);
      ++s->asked;
      s->changed.notify_all();
      s->changed.wait_for(lock, 30s, [&] { return s->released; });
      addrinfo numeric = hints;
      numeric.ai_flags |= AI_NUMERICHOST;
      int rc = ::getaddrinfo("127.0.0.1", service.c_str(), &numeric, found);
      ++s->answered;
      s->changed.notify_all();
      return rc;
    };
  }
  void Release() {
    std::lock_guard lock(state_->mutex);
    state_->released = true;
    state_->changed.notify_all();
  }
  int Asked() {
    std::lock_guard lock(state_->mutex);
    return state_->asked;
  }
  // Waits (bounded) until every look-up asked so far has been answered.
  bool AllAnswered() {
    std::unique_lock lock(state_->mutex);
    return state_->changed.wait_for(lock, 10s, [&] { return state_->answered == state_->asked; });
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int asked = 0;
    int answered = 0;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};

TEST(NameLookup, AResolverThatDoesNotAnswerEndsTheCallWithinTheTimeoutAndTheNextCallConnects) {
  LocalSocket device(SOCK_STREAM);  // takes the connection, never answers a frame
  HeldResolver resolver;
  LinkClient client(std::make_unique<TcpTransport>(kName, device.Port(), resolver.Resolver()),
                    Options());
  const auto start = Clock::now();
  ExchangeResult r = client.Exchange(Bytes{63});
  const auto elapsed = Clock::now() - start;
  EXPECT_EQ(r.status, ExchangeStatus::NotOpen) << r.detail;  // the driver's "no link", -1
  EXPECT_THAT(r.detail, HasSubstr(std::string(kName) + ": the name was not resolved within " +
                                  std::to_string(kTimeoutMs) + " ms"));
  EXPECT_LT(elapsed, std::chrono::milliseconds(kTimeoutMs) + kMargin);
  EXPECT_EQ(resolver.Asked(), 1);

  // The abandoned look-up ends when its resolver does, and the next call looks the name up
  // again and reaches the device (which stays silent: a time-out, not a link never opened).
  resolver.Release();
  ASSERT_TRUE(resolver.AllAnswered());
  ExchangeResult next = client.Exchange(Bytes{63});
  EXPECT_EQ(next.status, ExchangeStatus::TimedOut) << next.detail;
  EXPECT_EQ(resolver.Asked(), 2);
}

TEST(NameLookup, LookUpsLeftUnansweredAreBoundedAndRefusedAtOnceBeyondThat) {
  HeldResolver resolver;
  TcpTransport transport(kName, 7778, resolver.Resolver());
  std::string error;
  int opens = 0;
  // A few more tries than the bound: at the latest the ninth is refused without waiting.
  for (; opens < 12; ++opens) {
    error.clear();
    ASSERT_FALSE(transport.Open(20, &error));
    if (error.find("still unanswered") != std::string::npos) break;
    EXPECT_THAT(error, HasSubstr("not resolved within 20 ms"));
  }
  EXPECT_LE(opens, 8);
  EXPECT_THAT(error,
              HasSubstr(std::string(kName) + ": 8 earlier name look-ups are still unanswered"));
  EXPECT_LE(resolver.Asked(), 8);
  resolver.Release();
  ASSERT_TRUE(resolver.AllAnswered());
}

// The system's own resolver, pointed at a name server on 127.0.0.1 that reads each query and
// never answers: without the bound getaddrinfo would wait its full retries (10 s here).
TEST(NameLookup, TheSystemResolverAskingASilentNameServerIsAbandonedInTime) {
  LocalSocket silent(SOCK_DGRAM);
  const int port = silent.Port();
  NameResolver resolver = [port](const std::string& host, const std::string& service,
                                 const addrinfo& hints, addrinfo** found) {
    // The resolver's state is per thread: this one, the transport's helper, is set up here.
    res_init();
    _res.nscount = 1;
    _res.nsaddr_list[0].sin_family = AF_INET;
    _res.nsaddr_list[0].sin_port = htons(static_cast<uint16_t>(port));
    _res.nsaddr_list[0].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    _res.retrans = 5;
    _res.retry = 2;
    return ::getaddrinfo(host.c_str(), service.c_str(), &hints, found);
  };
  LinkClient client(std::make_unique<TcpTransport>(kName, 7778, resolver), Options());
  const auto start = Clock::now();
  ExchangeResult r = client.Exchange(Bytes{63});
  const auto elapsed = Clock::now() - start;
  if (!silent.Heard(2s))
    GTEST_SKIP() << "the system's resolver did not ask a name server for " << kName
                 << " (hosts not looked up by DNS here?): " << r.detail;
  EXPECT_EQ(r.status, ExchangeStatus::NotOpen) << r.detail;
  EXPECT_THAT(r.detail, HasSubstr("not resolved within " + std::to_string(kTimeoutMs) + " ms"));
  EXPECT_LT(elapsed, std::chrono::milliseconds(kTimeoutMs) + kMargin);
}

TEST(NameLookup, ANameTheSystemKnowsIsStillConnected) {
  LocalSocket device(SOCK_STREAM);
  TcpTransport transport("localhost", device.Port());
  std::string error;
  EXPECT_TRUE(transport.Open(kTimeoutMs, &error)) << error;
}

}  // namespace
