// SPDX-License-Identifier: MIT
// kkm-emulator as a program, started and stopped by the tests: the scenario files it refuses
// before it serves, and its device side finding its feet again on a line that damaged a request.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "driver/Dispids.h"
#include "link/Frame.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
using zvlink::EncodeFrame;
using zvlink::Frame;
using zvlink::FrameReader;
using fiskolantest::EmulatorProcess;
using fiskolantest::WriteFile;
using ::testing::HasSubstr;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// A descriptor closed when the test leaves its scope.
struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Each of these scenarios ends kkm-emulator at once with status 2 and the reason, before it
// serves anything; a scenario it took would keep it running until the bound kills it. The
// driver, given the same file as its built-in register's scenario, refuses to switch the device
// on with the same reason.
TEST(EmulatorProgram, AScenarioFileItCannotUseEndsItAtOnceWithTheReason) {
  testsupport::TempDir dir;
  const fs::path fifo = dir.Path() / "fifo.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const fs::path heldFifo = dir.Path() / "held.json";
  ASSERT_EQ(::mkfifo(heldFifo.c_str(), 0600), 0);
  // Held open for writing by the test: an open would not wait, but a read would for ever.
  Fd writer(::open(heldFifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC));
  ASSERT_GE(writer.fd, 0);
  const fs::path folder = dir.Path() / "folder.json";
  fs::create_directory(folder);
  const std::string oversize =
      WriteFile(dir.Path() / "big.json", "{}" + std::string(1024 * 1024 - 1, ' '));
  const fs::path tapeFifo = dir.Path() / "tape.fifo";
  ASSERT_EQ(::mkfifo(tapeFifo.c_str(), 0600), 0);
  fs::create_symlink(dir.Path() / "nowhere" / "tape.txt", dir.Path() / "dangling.txt");
  struct Case {
    std::string path;
    std::string message;
  };
  const Case cases[] = {
      {fifo.string(), "это канал (FIFO), а не обычный файл"},
      {heldFifo.string(), "это канал (FIFO), а не обычный файл"},
      {"/dev/zero", "это устройство, а не обычный файл"},
      {folder.string(), "это папка, а не файл"},
      {oversize, "файл больше предела в 1048576 байт (1 МиБ)"},
      {WriteFile(dir.Path() / "nul.json", std::string("{}\0junk", 7)), "это не JSON (байт NUL в позиции 3)"},
      {WriteFile(dir.Path() / "twice.json", R"({"device": {"mode": 1, "mode": 2}})"),
       "device.mode: задано больше одного раза"},
      {WriteFile(dir.Path() / "baud.json", R"({"faults": {"baud": 0}})"),
       "faults.baud: должно быть целым числом от 300 до 4000000"},
      // Nesting is refused before it is parsed: a million open brackets (just under the size
      // bound) and a hundred thousand closed ones cost no more than reading them.
      {WriteFile(dir.Path() / "deep.json", std::string(1000000, '[')),
       "это не сценарий: вложенность глубже 32 уровней (байт 33)"},
      {WriteFile(dir.Path() / "deep-closed.json", std::string(100000, '[') + std::string(100000, ']')),
       "это не сценарий: вложенность глубже 32 уровней (байт 33)"},
      // A tape file on a FIFO would hang the first printout.
      {WriteFile(dir.Path() / "tape-fifo.json",
                 R"({"printer": {"tape_file": ")" + tapeFifo.string() + R"("}})"),
       "printer.tape_file: " + tapeFifo.string() + ": это канал (FIFO), а не обычный файл"},
      {WriteFile(dir.Path() / "tape-device.json", R"({"printer": {"tape_file": "/dev/null"}})"),
       "printer.tape_file: /dev/null: это устройство, а не обычный файл"},
      {WriteFile(dir.Path() / "tape-link.json", R"({"printer": {"tape_file": ")" +
                                                     (dir.Path() / "dangling.txt").string() + R"("}})"),
       "printer.tape_file: " + (dir.Path() / "dangling.txt").string() +
           ": ссылка ведет на несуществующий файл"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    testsupport::ProcessResult r =
        testsupport::RunProcess({KKM_EMULATOR, "--tcp", "0", "--scenario", c.path}, {}, 30);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, 2);
    EXPECT_THAT(r.err, HasSubstr("kkm-emulator: " + c.path + ": " + c.message));
    EXPECT_EQ(r.out, "") << "no ready line for a register it could not make";

    fiskolantest::DriverUnderTest d("emulator:" + c.path);
    d->PutBool(driver::dispid::DeviceOn, true);
    EXPECT_EQ(d->GetI4(driver::dispid::ErrorCode), -5);
    EXPECT_EQ(d->GetText(driver::dispid::ErrorText),
              "Ошибка в настройках драйвера: " + c.path + ": " + c.message);
  }
}

// A line to a running kkm-emulator, as the test's own end of it.
int Connect(const std::string& ready, bool pty) {
  if (pty) {
    int fd = ::open(ready.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    termios tio{};
    if (fd >= 0 && ::tcgetattr(fd, &tio) == 0) {
      ::cfmakeraw(&tio);
      ::tcsetattr(fd, TCSANOW, &tio);
    }
    return fd;
  }
  const std::string address = ready.substr(std::string("tcp://").size());
  const std::string host = address.substr(0, address.rfind(':'));
  const std::string port = address.substr(address.rfind(':') + 1);
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (::getaddrinfo(host.c_str(), port.c_str(), &hints, &found) != 0) return -1;
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) != 0) {
    ::close(fd);
    fd = -1;
  }
  ::freeaddrinfo(found);
  return fd;
}

bool SendAll(int fd, const Bytes& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

// The next whole frame from fd, or nothing once `bound` has passed.
std::optional<Frame> NextFrame(int fd, FrameReader& reader, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    if (auto frame = reader.Next()) return frame;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    uint8_t buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return std::nullopt;
    reader.Feed(std::span<const uint8_t>(buffer, static_cast<size_t>(n)));
  }
}

class EmulatorLine : public ::testing::TestWithParam<const char*> {};

// A request whose length byte was damaged upwards (1 became 200) would have the register wait
// for 200 payload bytes; the valid requests sent behind it, at once and later, are each answered.
TEST_P(EmulatorLine, ARequestWithItsLengthDamagedUpwardsHoldsUpNoRequestAfterIt) {
  const bool pty = std::string(GetParam()) == "pty";
  EmulatorProcess server(pty ? std::vector<std::string>{"--pty"}
                             : std::vector<std::string>{"--tcp", "0"});
  ASSERT_FALSE(server.ReadyLine().empty());
  Fd line(Connect(server.ReadyLine(), pty));
  ASSERT_GE(line.fd, 0) << server.ReadyLine();

  Bytes damaged = EncodeFrame(1, Bytes{63});
  damaged[3] = 200;
  ASSERT_TRUE(SendAll(line.fd, damaged));
  FrameReader replies;
  for (uint8_t seq = 10; seq < 22; ++seq) {
    SCOPED_TRACE("request " + std::to_string(seq - 9));
    ASSERT_TRUE(SendAll(line.fd, EncodeFrame(seq, Bytes{63})));
    std::optional<Frame> reply = NextFrame(line.fd, replies, std::chrono::seconds(5));
    ASSERT_TRUE(reply) << "not answered";
    EXPECT_EQ(reply->seq, seq);
    ASSERT_GE(reply->payload.size(), 2u);
    EXPECT_EQ(reply->payload[0], 63);
    EXPECT_EQ(reply->payload[1], 0) << "the register's own answer to 063";
  }
  EXPECT_FALSE(NextFrame(line.fd, replies, std::chrono::milliseconds(300)))
      << "the damaged request itself is never answered";
  EXPECT_EQ(server.Stop(), 0);
}

// Everything fd brings until the other side closes it, or what came once `bound` has passed.
std::string ReadToEnd(int fd, std::chrono::milliseconds bound, bool* closed) {
  const auto deadline = Clock::now() + bound;
  std::string got;
  *closed = false;
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return got;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    char buffer[512];
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) {
      *closed = true;
      return got;
    }
    got.append(buffer, static_cast<size_t>(n));
  }
}

// One client at a time on TCP: a newcomer reads the busy notice and finds its connection closed,
// whether it sent a request or not, while the client already there is answered as before; a
// client that closes its connection and connects again at once is taken, not turned away.
TEST(EmulatorProgram, OnTcpANewcomerIsTurnedAwayWhileAClientIsConnected) {
  // A connection the emulator closed fails the test's write, rather than ending the test.
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ignore, &old);
  struct Restore {
    struct sigaction& old;
    ~Restore() { ::sigaction(SIGPIPE, &old, nullptr); }
  } restore{old};
  EmulatorProcess server({"--tcp", "0"});
  ASSERT_FALSE(server.ReadyLine().empty());
  auto answered = [](int fd, uint8_t seq) {
    FrameReader replies;
    if (!SendAll(fd, EncodeFrame(seq, Bytes{63}))) return false;
    std::optional<Frame> reply = NextFrame(fd, replies, std::chrono::seconds(5));
    return reply && reply->seq == seq && reply->payload.size() >= 2 && reply->payload[0] == 63;
  };
  auto first = std::make_unique<Fd>(Connect(server.ReadyLine(), false));
  ASSERT_GE(first->fd, 0);
  ASSERT_TRUE(answered(first->fd, 1));

  for (bool sends : {false, true}) {
    SCOPED_TRACE(sends ? "the newcomer sends a request" : "the newcomer only reads");
    Fd newcomer(Connect(server.ReadyLine(), false));
    ASSERT_GE(newcomer.fd, 0);
    if (sends) {
      ASSERT_TRUE(SendAll(newcomer.fd, EncodeFrame(7, Bytes{63})));
    }
    bool closed = false;
    EXPECT_EQ(ReadToEnd(newcomer.fd, std::chrono::seconds(5), &closed),
              std::string(zvlink::kBusyNotice));
    EXPECT_TRUE(closed);
    EXPECT_TRUE(answered(first->fd, sends ? 3 : 2)) << "the first client keeps the register";
  }

  first.reset();
  Fd again(Connect(server.ReadyLine(), false));
  ASSERT_GE(again.fd, 0);
  EXPECT_TRUE(answered(again.fd, 4)) << "a client that came back is served";
  EXPECT_EQ(server.Stop(), 0);
}

INSTANTIATE_TEST_SUITE_P(PtyAndTcp, EmulatorLine, ::testing::Values("pty", "tcp"));

}  // namespace
