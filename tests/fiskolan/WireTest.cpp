// SPDX-License-Identifier: MIT
// The wire under the driver: the system calls an exchange costs (counted by wrappers around the
// C library's calls, not timed), why a link failed as the user reads it, each from its real
// situation, the line speeds, and a serial line held alone and given back as it was found.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdarg>
#include <filesystem>
#include <string>
#include <vector>

#include "driver/Dispids.h"
#include "fiskolan/transport/Client.h"
#include "fiskolan/transport/Transport.h"
#include "tests/fiskolan/FiskolanSupport.h"

// --- Counting wrappers: this program's own definitions stand in for the C library's, so every
// call the link makes is seen; each passes on to the real one. ---
namespace calls {
enum Kind { Send, Recv, Read, Write, Poll, Ioctl, Fcntl, TcFlush, TcAttr, kKinds };
const char* const kNames[kKinds] = {
    "send", "recv", "read", "write", "poll", "ioctl", "fcntl", "tcflush", "tcgetattr/tcsetattr"};
std::atomic<bool> counting{false};
std::atomic<int> count[kKinds];
void Seen(Kind k) {
  if (counting.load(std::memory_order_relaxed)) ++count[k];
}
template <typename F>
F Real(const char* name) {
  return reinterpret_cast<F>(::dlsym(RTLD_NEXT, name));
}
}  // namespace calls

extern "C" {
ssize_t send(int fd, const void* b, size_t n, int flags) {
  static auto real = calls::Real<ssize_t (*)(int, const void*, size_t, int)>("send");
  calls::Seen(calls::Send);
  return real(fd, b, n, flags);
}
ssize_t recv(int fd, void* b, size_t n, int flags) {
  static auto real = calls::Real<ssize_t (*)(int, void*, size_t, int)>("recv");
  calls::Seen(calls::Recv);
  return real(fd, b, n, flags);
}
ssize_t read(int fd, void* b, size_t n) {
  static auto real = calls::Real<ssize_t (*)(int, void*, size_t)>("read");
  calls::Seen(calls::Read);
  return real(fd, b, n);
}
ssize_t write(int fd, const void* b, size_t n) {
  static auto real = calls::Real<ssize_t (*)(int, const void*, size_t)>("write");
  calls::Seen(calls::Write);
  return real(fd, b, n);
}
int poll(pollfd* fds, nfds_t n, int timeout) {
  static auto real = calls::Real<int (*)(pollfd*, nfds_t, int)>("poll");
  calls::Seen(calls::Poll);
  return real(fds, n, timeout);
}
int ioctl(int fd, unsigned long request, ...) noexcept {
  static auto real = calls::Real<int (*)(int, unsigned long, void*)>("ioctl");
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  calls::Seen(calls::Ioctl);
  return real(fd, request, arg);
}
int fcntl(int fd, int cmd, ...) {
  static auto real = calls::Real<int (*)(int, int, long)>("fcntl");
  va_list args;
  va_start(args, cmd);
  long arg = va_arg(args, long);
  va_end(args);
  calls::Seen(calls::Fcntl);
  return real(fd, cmd, arg);
}
int tcflush(int fd, int what) noexcept {
  static auto real = calls::Real<int (*)(int, int)>("tcflush");
  calls::Seen(calls::TcFlush);
  return real(fd, what);
}
int tcgetattr(int fd, termios* t) noexcept {
  static auto real = calls::Real<int (*)(int, termios*)>("tcgetattr");
  calls::Seen(calls::TcAttr);
  return real(fd, t);
}
int tcsetattr(int fd, int when, const termios* t) noexcept {
  static auto real = calls::Real<int (*)(int, int, const termios*)>("tcsetattr");
  calls::Seen(calls::TcAttr);
  return real(fd, when, t);
}
}

namespace {

namespace id = driver::dispid;
using fiskolantest::DriverUnderTest;
using fiskolantest::EmulatorProcess;
using namespace fiskolan::transport;

const char kScenario[] = R"({"device": {"cashier": 5}, "journal": {"seed": 2, "shifts": 3}})";

void WriteLinkSettings(const DriverUnderTest& d, int timeoutMs) {
  std::filesystem::create_directories(d.ConfigHome() / "fiskolan");
  fiskolantest::WriteFile(d.ConfigHome() / "fiskolan" / "fiskolan.conf",
                          "timeout_ms=" + std::to_string(timeoutMs) + "\nretries=0\n");
}

// A pty pair of the test's own: the driver gets the slave's path; nobody answers on it.
struct Pty {
  int master = -1, slave = -1;
  std::string path;
  Pty() {
    char name[256] = {};
    if (::openpty(&master, &slave, name, nullptr, nullptr) == 0) path = name;
  }
  ~Pty() {
    if (slave >= 0) ::close(slave);
    if (master >= 0) ::close(master);
  }
};

bool SameSettings(const termios& a, const termios& b) {
  return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
         a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
         cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

int Exclusive(int fd) {
  int on = -1;
  ::ioctl(fd, TIOCGEXCL, &on);
  return on;
}

class Wire : public ::testing::TestWithParam<const char*> {
 protected:
  bool Tcp() const { return std::string(GetParam()) == "tcp"; }
  std::string Scenario() { return fiskolantest::WriteFile(dir_.Path() / "s.json", kScenario); }
  testsupport::TempDir dir_;
};

// A steady run of exchanges costs send and receive alone on TCP; on a serial line write, poll
// and read, and never a send that the line refuses, nor a flush of a line with nothing to drop.
TEST_P(Wire, SystemCallsPerExchange) {
  EmulatorProcess server(Tcp() ? std::vector<std::string>{"--tcp", "0", "--scenario", Scenario()}
                               : std::vector<std::string>{"--pty", "--scenario", Scenario()});
  const std::string ready = server.ReadyLine();
  ASSERT_FALSE(ready.empty());
  std::unique_ptr<Transport> transport;
  if (Tcp()) {
    transport =
        std::make_unique<TcpTransport>("127.0.0.1", std::stoi(ready.substr(ready.rfind(':') + 1)));
  } else {
    transport = std::make_unique<SerialTransport>(ready, 115200);
  }
  LinkClient client(std::move(transport), LinkOptions{});
  const std::vector<uint8_t> state{63};
  for (int i = 0; i < 10; ++i) ASSERT_EQ(client.Exchange(state).status, ExchangeStatus::Ok);

  constexpr int kExchanges = 300;
  for (auto& c : calls::count) c = 0;
  calls::counting = true;
  int ok = 0;
  for (int i = 0; i < kExchanges; ++i) ok += client.Exchange(state).status == ExchangeStatus::Ok;
  calls::counting = false;

  ASSERT_EQ(ok, kExchanges);
  int total = 0;
  std::string seen;
  for (int k = 0; k < calls::kKinds; ++k) {
    total += calls::count[k];
    seen += std::string(calls::kNames[k]) + "=" + std::to_string(calls::count[k]) + " ";
  }
  SCOPED_TRACE(seen);
  // A reply that comes in two pieces, or later than the socket's own wait, costs a call or two
  // more now and then; the slack is for that, far below one more call per exchange.
  const int slack = kExchanges / 20;
  if (Tcp()) {
    EXPECT_EQ(calls::count[calls::Send], kExchanges);
    EXPECT_GE(calls::count[calls::Recv], kExchanges);
    EXPECT_LE(total, 2 * kExchanges + slack);
  } else {
    EXPECT_EQ(calls::count[calls::Send], 0) << "no send() on a line that is no socket";
    EXPECT_EQ(calls::count[calls::Write], kExchanges);
    EXPECT_EQ(calls::count[calls::TcFlush], 0) << "nothing to drop after a clean exchange";
    EXPECT_LE(total, 3 * kExchanges + slack);
  }
}

INSTANTIATE_TEST_SUITE_P(PtyAndTcp, Wire, ::testing::Values("pty", "tcp"));

// Each cause of a failed link, from its real situation, as ErrorText says it: the known text,
// the device, the cause and what to do. The code stays -1.
TEST(LinkCauses, EachFailedLinkSaysWhyAndWhatToDo) {
  testsupport::TempDir dir;
  Pty held;  // opened for itself alone by "another program": this test
  ASSERT_FALSE(held.path.empty());
  ASSERT_EQ(::ioctl(held.slave, TIOCEXCL), 0);
  Pty silent;  // a line whose device never answers
  ASSERT_FALSE(silent.path.empty());
  // A port with a socket bound to it but not listening: a connection is refused.
  int bound = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(bound, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::getsockname(bound, reinterpret_cast<sockaddr*>(&a), &len), 0);
  const std::string port = std::to_string(ntohs(a.sin_port));
  const std::string plainFile = fiskolantest::WriteFile(dir.Path() / "not-a-line", "x");
  const std::string missing = (dir.Path() / "ttyUSB9").string();

  struct Case {
    std::string address;
    std::string text;
  };
  const Case cases[] = {
      {"serial:" + missing,
       "Нет связи с ККМ: " + missing +
           ": нет такого устройства; проверьте, что ККМ подключена и "
           "включена и что адрес верен (постоянные имена линий: ls -l /dev/serial/by-id/)"},
      {"serial:" + held.path, "Нет связи с ККМ: " + held.path +
                                  ": линия занята другой программой; закройте ее (какой, покажет "
                                  "fuser -v " +
                                  held.path + ") и повторите"},
      {"serial:" + silent.path, "Нет связи с ККМ: " + silent.path +
                                    ": ККМ не отвечает (300 мс); проверьте, что ККМ включена, "
                                    "кабель и скорость линии"},
      {"serial:" + plainFile, "Нет связи с ККМ: " + plainFile + ": это не последовательная линия"},
      {"serial:" + dir.Path().string(),
       "Нет связи с ККМ: " + dir.Path().string() + ": это не последовательная линия"},
      {"tcp://127.0.0.1:" + port, "Нет связи с ККМ: 127.0.0.1:" + port +
                                      ": соединение отвергнуто; проверьте адрес и порт и что ККМ "
                                      "(или kkm-emulator) запущена и принимает соединения"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.address);
    DriverUnderTest d(c.address);
    WriteLinkSettings(d, 300);
    d->PutBool(id::DeviceOn, true);
    EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
    EXPECT_EQ(d->GetText(id::ErrorText).substr(0, c.text.size()), c.text);
    // Every later call says the same, for the same reason.
    d->Call(id::RefreshStatus);
    EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
    EXPECT_EQ(d->GetText(id::ErrorText).substr(0, c.text.size()), c.text);
  }
  ::close(bound);
}

// A failure of the system's that has no cause of its own is told in Russian all the same: here
// no descriptor is left for the connection.
TEST(LinkCauses, ASystemFailureWithoutACauseOfItsOwnIsToldInRussian) {
  DriverUnderTest d("tcp://127.0.0.1:9");
  WriteLinkSettings(d, 300);
  // Twice with descriptors to spare (the second switching on ends the first one's link): the
  // undefined-behaviour checker of the sanitizer build needs some the first time it looks at
  // each call, and keeps what it found.
  for (int warm = 0; warm < 2; ++warm) {
    d->PutBool(id::DeviceOn, true);
    ASSERT_EQ(d->GetI4(id::ErrorCode), -1);
  }
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  const int lowestFree = ::dup(0);
  ASSERT_GE(lowestFree, 0);
  ::close(lowestFree);
  rlimit low = saved;
  low.rlim_cur = static_cast<rlim_t>(lowestFree);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  d->PutBool(id::DeviceOn, true);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
  EXPECT_EQ(d->GetText(id::ErrorText),
            "Нет связи с ККМ: 127.0.0.1:9: сбой связи: открыто слишком много файлов");
}

// A line the user may not open. Root may open anything, so there the case cannot be made.
TEST(LinkCauses, ALineWithoutAccessNamesTheDialoutGroup) {
  if (::geteuid() == 0)
    GTEST_SKIP() << "running as root: the system lets root open a line of any mode";
  testsupport::TempDir dir;
  const std::string noAccess = fiskolantest::WriteFile(dir.Path() / "ttyS9", "");
  ASSERT_EQ(::chmod(noAccess.c_str(), 0), 0);
  DriverUnderTest d("serial:" + noAccess);
  d->PutBool(id::DeviceOn, true);
  EXPECT_EQ(d->GetI4(id::ErrorCode), -1);
  EXPECT_EQ(d->GetText(id::ErrorText), "Нет связи с ККМ: " + noAccess +
                                           ": нет доступа; добавьте пользователя в группу dialout "
                                           "(sudo usermod -aG dialout $USER) и войдите снова");
}

// Every speed the system has is set on the line as asked; any other is refused before the line
// is touched, with the speeds there are.
TEST(SerialSpeeds, EverySpeedTheSystemHasIsSetAndOthersAreRefusedWithTheList) {
  struct Case {
    int baud;
    speed_t constant;  // B0: refused
  };
  const Case cases[] = {{50, B50},         {1200, B1200},     {115200, B115200},
                        {230400, B230400}, {921600, B921600}, {4000000, B4000000},
                        {12345, B0},       {250000, B0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.baud);
    Pty line;
    ASSERT_FALSE(line.path.empty());
    termios before{};
    ASSERT_EQ(::tcgetattr(line.slave, &before), 0);
    DriverUnderTest d("serial:" + line.path + "?baud=" + std::to_string(c.baud));
    WriteLinkSettings(d, 100);
    d->PutBool(id::DeviceOn, true);
    termios during{};
    ASSERT_EQ(::tcgetattr(line.slave, &during), 0);
    if (c.constant == B0) {
      EXPECT_EQ(d->GetI4(id::ErrorCode), -5);
      EXPECT_EQ(d->GetText(id::ErrorText),
                "Ошибка в настройках драйвера: скорость " + std::to_string(c.baud) +
                    " не поддерживается; возможные скорости: 50, 75, 110, 134, 150, 200, 300, 600, "
                    "1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, "
                    "500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, 3000000, "
                    "3500000, 4000000");
      EXPECT_TRUE(SameSettings(before, during)) << "a refused speed never reaches the line";
    } else {
      EXPECT_EQ(d->GetI4(id::ErrorCode), -1)
          << "opened, then no answer: " << d->GetText(id::ErrorText);
      EXPECT_EQ(cfgetospeed(&during), c.constant);
      EXPECT_EQ(cfgetispeed(&during), c.constant);
    }
  }
}

// While the driver has the line it is raw at the asked speed and exclusive; once the driver lets
// go, the line has exactly the settings it had and is open to others again. Through a working
// exchange with kkm-emulator, at an unusual speed.
TEST(SerialLine, HeldAloneAndGivenBackAsItWasFound) {
  testsupport::TempDir dir;
  EmulatorProcess server(
      {"--pty", "--scenario", fiskolantest::WriteFile(dir.Path() / "s.json", kScenario)});
  ASSERT_FALSE(server.ReadyLine().empty());
  int own = ::open(server.ReadyLine().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(own, 0);
  termios set{};
  ASSERT_EQ(::tcgetattr(own, &set), 0);
  // Settings of the kind a terminal program leaves behind.
  set.c_iflag |= ICRNL | IXON;
  set.c_lflag |= ICANON | ECHO | ISIG;
  set.c_cflag |= CSTOPB;
  set.c_cc[VMIN] = 4;
  cfsetspeed(&set, B9600);
  ASSERT_EQ(::tcsetattr(own, TCSANOW, &set), 0);
  termios before{};
  ASSERT_EQ(::tcgetattr(own, &before), 0);
  ASSERT_EQ(Exclusive(own), 0);

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    DriverUnderTest d("serial:" + server.ReadyLine() + "?baud=460800");
    d->PutBool(id::DeviceOn, true);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
    d->Call(id::RefreshStatus);
    ASSERT_EQ(d->GetI4(id::ErrorCode), 0) << d->GetText(id::ErrorText);
    EXPECT_EQ(d->GetI4(id::CashierNumber), 5);
    termios during{};
    ASSERT_EQ(::tcgetattr(own, &during), 0);
    EXPECT_EQ(cfgetospeed(&during), static_cast<speed_t>(B460800));
    EXPECT_EQ(during.c_lflag & (ICANON | ECHO | ISIG), 0u);
    EXPECT_EQ(during.c_cflag & CSTOPB, 0u);
    EXPECT_EQ(Exclusive(own), 1) << "no other program may open the line now";
    d->PutBool(id::DeviceOn, false);
    termios after{};
    ASSERT_EQ(::tcgetattr(own, &after), 0);
    EXPECT_TRUE(SameSettings(before, after));
    EXPECT_EQ(Exclusive(own), 0);
  }
  ::close(own);
}

}  // namespace
