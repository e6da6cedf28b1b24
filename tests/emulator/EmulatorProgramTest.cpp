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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "driver/Dispids.h"
#include "link/Frame.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/Process.h"
#include "tests/support/TempRegistry.h"

namespace {

namespace fs = std::filesystem;
using fiskolantest::EmulatorProcess;
using fiskolantest::WriteFile;
using ::testing::HasSubstr;
using zvlink::EncodeFrame;
using zvlink::Frame;
using zvlink::FrameReader;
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
      {WriteFile(dir.Path() / "nul.json", std::string("{}\0junk", 7)),
       "это не JSON (байт NUL в позиции 3)"},
      {WriteFile(dir.Path() / "twice.json", R"({"device": {"mode": 1, "mode": 2}})"),
       "device.mode: задано больше одного раза"},
      {WriteFile(dir.Path() / "baud.json", R"({"faults": {"baud": 0}})"),
       "faults.baud: должно быть целым числом от 300 до 4000000"},
      // Nesting is refused before it is parsed: a million open brackets (just under the size
      // bound) and a hundred thousand closed ones cost no more than reading them.
      {WriteFile(dir.Path() / "deep.json", std::string(1000000, '[')),
       "это не сценарий: вложенность глубже 32 уровней (байт 33)"},
      {WriteFile(dir.Path() / "deep-closed.json",
                 std::string(100000, '[') + std::string(100000, ']')),
       "это не сценарий: вложенность глубже 32 уровней (байт 33)"},
      // A tape file on a FIFO would hang the first printout.
      {WriteFile(dir.Path() / "tape-fifo.json",
                 R"({"printer": {"tape_file": ")" + tapeFifo.string() + R"("}})"),
       "printer.tape_file: " + tapeFifo.string() + ": это канал (FIFO), а не обычный файл"},
      {WriteFile(dir.Path() / "tape-device.json", R"({"printer": {"tape_file": "/dev/null"}})"),
       "printer.tape_file: /dev/null: это устройство, а не обычный файл"},
      {WriteFile(
           dir.Path() / "tape-link.json",
           R"({"printer": {"tape_file": ")" + (dir.Path() / "dangling.txt").string() + R"("}})"),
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
  struct sigaction ignore {
  }, old{};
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

// The words of a ready line of --registers: address, factory number, EKLZ number.
std::vector<std::string> WordsOf(const std::string& line) {
  std::vector<std::string> words;
  std::istringstream in(line);
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// What the register behind an address says its factory and EKLZ numbers are, asked by the
// real driver.
std::pair<std::string, std::string> NumbersOf(const std::string& address) {
  fiskolantest::DriverUnderTest d(address);
  d->PutBool(driver::dispid::DeviceOn, true);
  auto text = [&d](int reg) {
    d->PutI4(driver::dispid::RegisterFirstParam, 0);
    d->PutI4(driver::dispid::RegisterSecondParam, 0);
    d->PutI4(driver::dispid::RegisterIndex, reg);
    d->Call(driver::dispid::ReadRegister);
    return d->GetI4(driver::dispid::ErrorCode) == 0
               ? d->GetText(driver::dispid::FactoryNumber)
               : "error " + d->GetText(driver::dispid::ErrorText);
  };
  auto numbers = std::make_pair(text(22), text(28));
  d->PutBool(driver::dispid::DeviceOn, false);
  return numbers;
}

// The process ids of a process's children.
std::vector<pid_t> ChildrenOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) + "/children");
  std::vector<pid_t> children;
  for (pid_t c; in >> c;) children.push_back(c);
  return children;
}

bool EndsWithin(pid_t pid, std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  while (Clock::now() < deadline) {
    if (::kill(pid, 0) != 0 && errno == ESRCH) return true;
    std::string state;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::getline(stat, state);
    if (state.find(") Z ") != std::string::npos) return true;  // ended, not yet reaped
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

// Several registers from one command, each on a line of its own with numbers of its own, as the
// real driver reads them over that line; SIGTERM to the program stops them all.
TEST_P(EmulatorLine, SeveralRegistersEachOnItsOwnLineWithItsOwnNumbers) {
  const bool pty = std::string(GetParam()) == "pty";
  testsupport::TempDir dir;
  const std::string own =
      WriteFile(dir.Path() / "third.json",
                R"({"device": {"factory_number": "000000000500", "eklz_number": "9000000000"}})");
  const std::string err = (dir.Path() / "err.txt").string();
  std::vector<std::string> args =
      pty ? std::vector<std::string>{"--pty"} : std::vector<std::string>{"--tcp", "0"};
  args.insert(args.end(), {"--registers", "3", "--scenario-for", "3", own});
  EmulatorProcess server(args, err, 3);
  ASSERT_EQ(server.ReadyLines().size(), 3u);
  const std::string expected[3][2] = {{"000012345678", "0123456789"},
                                      {"000012345679", "0123456790"},
                                      {"000000000502", "9000000002"}};  // its own, plus two
  std::set<std::string> addresses;
  std::vector<pid_t> children = ChildrenOf(server.Pid());
  EXPECT_EQ(children.size(), 3u) << "a process for each register";
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(server.ReadyLines()[k]);
    const std::vector<std::string> words = WordsOf(server.ReadyLines()[k]);
    ASSERT_EQ(words.size(), 3u);
    EXPECT_TRUE(words[0].starts_with(pty ? "serial:/dev/" : "tcp://127.0.0.1:"));
    addresses.insert(words[0]);
    EXPECT_EQ(words[1], expected[k][0]);
    EXPECT_EQ(words[2], expected[k][1]);
    EXPECT_EQ(NumbersOf(words[0]), std::make_pair(expected[k][0], expected[k][1]));
  }
  EXPECT_EQ(addresses.size(), 3u);
  EXPECT_EQ(server.Stop(), 0);
  for (pid_t c : children) EXPECT_TRUE(EndsWithin(c, std::chrono::seconds(2))) << c;
  std::ifstream in(err);
  const std::string log((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_THAT(log, HasSubstr("kkm-emulator: ККМ 3: остановлен, обменов: "));
  EXPECT_THAT(log, HasSubstr("kkm-emulator: остановлены все ККМ: 3"));
}

// A register whose process is killed is told of and leaves the others serving, and the end
// says that one did not stop well; the parent killed outright takes its registers with it.
TEST(EmulatorProgram, OneRegisterThatDiesLeavesTheOthersServing) {
  testsupport::TempDir dir;
  const std::string err = (dir.Path() / "err.txt").string();
  EmulatorProcess server({"--tcp", "0", "--registers", "3"}, err, 3);
  ASSERT_EQ(server.ReadyLines().size(), 3u);
  std::vector<pid_t> children = ChildrenOf(server.Pid());
  ASSERT_EQ(children.size(), 3u);
  // The children are started in order, so the lowest id is register 1's.
  std::sort(children.begin(), children.end());
  ASSERT_EQ(::kill(children[1], SIGKILL), 0);
  ASSERT_TRUE(EndsWithin(children[1], std::chrono::seconds(2)));
  for (int k : {0, 2}) {
    SCOPED_TRACE(k);
    const std::string address = WordsOf(server.ReadyLines()[k])[0];
    EXPECT_EQ(NumbersOf(address).first, WordsOf(server.ReadyLines()[k])[1]);
  }
  const auto deadline = Clock::now() + std::chrono::seconds(5);
  std::string log;
  while (Clock::now() < deadline && log.find("ККМ 2 завершилась") == std::string::npos) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    std::ifstream in(err);
    log.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  EXPECT_THAT(log, HasSubstr("kkm-emulator: ККМ 2 завершилась: сигнал SIGKILL"));
  EXPECT_EQ(server.Stop(), 1) << "one register did not end as asked";

  EmulatorProcess again({"--pty", "--registers", "2"}, {}, 2);
  ASSERT_EQ(again.ReadyLines().size(), 2u);
  const std::vector<pid_t> orphans = ChildrenOf(again.Pid());
  ASSERT_EQ(orphans.size(), 2u);
  ASSERT_EQ(::kill(again.Pid(), SIGKILL), 0);
  for (pid_t c : orphans) EXPECT_TRUE(EndsWithin(c, std::chrono::seconds(3))) << c;
}

TEST(EmulatorProgram, SeveralRegistersRefuseWhatTheyCannotServe) {
  testsupport::TempDir dir;
  const std::string bad = WriteFile(dir.Path() / "bad.json", R"({"journal": {"shifts": -1}})");
  const std::string full =
      WriteFile(dir.Path() / "full.json", R"({"device": {"factory_number": "999999999999"}})");
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string message;
  };
  const Case cases[] = {
      {{"--pty", "--registers", "0"}, 2, "--registers: нужно число ККМ от 1 до 256"},
      {{"--pty", "--registers", "257"}, 2, "--registers: нужно число ККМ от 1 до 256"},
      {{"--pty", "--registers", "2x"}, 2, "--registers: нужно число ККМ от 1 до 256"},
      {{"--pty", "--scenario-for", "1", bad}, 2, "--scenario-for: только с --registers"},
      {{"--pty", "--registers", "2", "--scenario-for", "3", bad},
       2,
       "--scenario-for: ККМ номер 3 нет, их 2"},
      {{"--pty", "--registers", "2", "--scenario-for", "2"},
       2,
       "--scenario-for: нужен файл сценария"},
      {{"--pty", "--registers", "2", "--scenario-for", "2", bad},
       2,
       bad + ": journal.shifts: должно быть целым числом от 0 до 100000"},
      {{"--tcp", "65535", "--registers", "2"}, 2, "--tcp: портов от 65535 не хватит на 2 ККМ"},
      {{"--pty", "--registers", "2", "--scenario", full},
       2,
       full + ": заводской номер или номер ЭКЛЗ ККМ 2 не умещается в свои разряды"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{KKM_EMULATOR};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    SCOPED_TRACE(c.message);
    testsupport::ProcessResult r = testsupport::RunProcess(argv, {}, 30);
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(r.exitStatus, c.status);
    EXPECT_THAT(r.err, HasSubstr("kkm-emulator: " + c.message));
    EXPECT_EQ(r.out, "");
  }

  // A port taken on the way: the registers already started are stopped, and no ready line
  // promises what is not there.
  EmulatorProcess holder({"--tcp", "0"});
  ASSERT_FALSE(holder.ReadyLine().empty());
  const int taken = std::stoi(holder.ReadyLine().substr(holder.ReadyLine().rfind(':') + 1));
  testsupport::ProcessResult r = testsupport::RunProcess(
      {KKM_EMULATOR, "--tcp", std::to_string(taken - 1), "--registers", "3"}, {}, 60);
  EXPECT_FALSE(r.timedOut);
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_THAT(r.err, HasSubstr("kkm-emulator: ККМ 2: не удалось занять 127.0.0.1:" +
                               std::to_string(taken) + ": адрес уже занят другой программой"));
  EXPECT_THAT(r.err, HasSubstr("kkm-emulator: ККМ 2 не готова к работе"));
}

INSTANTIATE_TEST_SUITE_P(PtyAndTcp, EmulatorLine, ::testing::Values("pty", "tcp"));

}  // namespace
