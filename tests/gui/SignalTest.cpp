// SPDX-License-Identifier: MIT
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/text/CodePages.h"
#include "tests/support/CoreDumps.h"
#include "tests/support/ReportFileBytes.h"
#include "tests/support/TempRegistry.h"

namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Whether pid has a handler of its own for sig (the SigCgt mask of /proc/<pid>/status).
bool Catches(pid_t pid, int sig) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("SigCgt:", 0) == 0) {
      unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
      return (mask >> (sig - 1)) & 1u;
    }
  }
  return false;
}

// Waits for pid to end, at most `seconds`; kills it by its pid when it does not.
bool WaitEnded(pid_t pid, int seconds, int& status) {
  for (int i = 0; i < seconds * 20; ++i) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return false;
}

// The window program, offscreen, with a home of its own and the build tree's registry; its
// standard output goes to *out when out is given.
pid_t StartWindow(const testsupport::TempDir& home, const Env& env, int* out = nullptr) {
  int pipe[2] = {-1, -1};
  if (out && ::pipe2(pipe, O_CLOEXEC) != 0) return -1;
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
    ::unsetenv("ZORVEL_COMPONENT_REGISTRY");  // the build tree's own registry
    for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
    if (out) ::dup2(pipe[1], STDOUT_FILENO);
    ::execl(ZORVEL_WINDOW, ZORVEL_WINDOW, static_cast<char*>(nullptr));
    ::_exit(127);
  }
  if (out) {
    ::close(pipe[1]);
    if (pid < 0)
      ::close(pipe[0]);
    else
      *out = pipe[0];
  }
  return pid;
}

// Reads fd into text until it holds `wanted` (true), the other end closes or `seconds` pass.
bool ReadUntil(int fd, const std::string& wanted, int seconds, std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (text.find(wanted) == std::string::npos) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return text.find(wanted) != std::string::npos;
    text.append(buffer, static_cast<size_t>(n));
  }
  return true;
}

// Reads what is left of fd until the other end closes, at most `seconds`.
void ReadToEnd(int fd, int seconds, std::string& text) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char buffer[512];
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n <= 0) return;
    text.append(buffer, static_cast<size_t>(n));
  }
}

class WindowProcess : public ::testing::TestWithParam<int> {};

TEST_P(WindowProcess, ATerminationSignalClosesTheWindowAsExitDoes) {
  testsupport::TempDir home;
  pid_t pid = StartWindow(home, {});
  ASSERT_GE(pid, 0);
  const int sig = GetParam();
  bool ready = false;
  for (int i = 0; i < 400 && !ready; ++i) {  // up to 20 s for the program to start
    ready = Catches(pid, sig);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready) << "the window program never took its signals";
  ASSERT_EQ(::kill(pid, sig), 0);
  int status = 0;
  ASSERT_TRUE(WaitEnded(pid, 30, status)) << "still running 30 s after the signal";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by closing";
  // As zorvel-cli ends: 128 + the signal's number.
  EXPECT_EQ(WEXITSTATUS(status), 128 + sig);
}

// A report being taken when the signal comes: the run is stopped as the stop question's Yes
// stops it, the file marked, the device switched off, and the program ends.
TEST_P(WindowProcess, ATerminationSignalStopsAReportAndThenEndsTheProgram) {
  testsupport::TempDir home;
  // Forty shifts of fifty receipts at 200 µs a byte: the report takes seconds, and a stop
  // lands long before its end.
  const auto scenario = home.Path() / "register.json";
  std::ofstream(scenario) << R"({
    "device": {"password": "30",
               "activation": {"date": "2004-06-15", "time": "10:00", "shift": 120}},
    "journal": {"seed": 5, "shifts": 40, "receipts_per_shift": [40, 60]},
    "faults": {"byte_delay_us": 200}})";
  const auto report = home.Path() / "report.txt";
  const auto trace = home.Path() / "trace.txt";
  int out = -1;
  pid_t pid = StartWindow(home,
                          {{"QT_PLUGIN_PATH", ZORVEL_TEST_PLUGINS},
                           {"QT_QPA_GENERIC_PLUGINS", "zorvelrunstarter:121-160"},
                           {"ZORVEL_TEST_REPORT_FILE", report.string()},
                           {"FISKOLAN_DEVICE", "emulator:" + scenario.string()},
                           {"FISKOLAN_TRACE", trace.string()}},
                          &out);
  ASSERT_GE(pid, 0);
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{out};
  std::string said;
  if (!ReadUntil(out, "running\n", 60, said)) {
    int status = 0;
    WaitEnded(pid, 0, status);
    FAIL() << "the report never got under way; the program said: " << said;
  }
  ASSERT_EQ(::kill(pid, GetParam()), 0);
  int status = 0;
  ASSERT_TRUE(WaitEnded(pid, 60, status)) << "still running 60 s after the signal";
  ASSERT_TRUE(WIFEXITED(status)) << "ended by the signal itself, not by closing";
  EXPECT_EQ(WEXITSTATUS(status), 128 + GetParam());

  const std::string mark = "Отчет снят не полностью: снятие отчета прервано";
  ReadToEnd(out, 5, said);
  EXPECT_NE(said.find("result " + mark + "\n"), std::string::npos) << said;
  const std::string bytes = testsupport::ReadBytes(report);
  const std::string onDisk = testsupport::FileText({mark});
  EXPECT_TRUE(bytes.size() >= onDisk.size() &&
              bytes.compare(bytes.size() - onDisk.size(), onDisk.size(), onDisk) == 0)
      << "the report file does not end with the mark";
  const std::string cut = platform::text::Utf8ToCp1251("не полностью");
  EXPECT_EQ(bytes.find(cut), bytes.rfind(cut)) << "more than one mark";
  // The reading ended, the report mode left, then the device switched off on the way out.
  const std::string exchanges = testsupport::ReadBytes(trace);
  const size_t endReading = exchanges.rfind("> 175006");
  const size_t leaveMode = exchanges.rfind("> 030");
  const size_t off = exchanges.rfind("device off");
  ASSERT_NE(endReading, std::string::npos);
  ASSERT_NE(leaveMode, std::string::npos);
  ASSERT_NE(off, std::string::npos);
  EXPECT_LT(endReading, leaveMode);
  EXPECT_LT(leaveMode, off);
}

// The window holds the access password from its start: a crash leaves no core file with it.
TEST(WindowProcessCore, ACrashLeavesNoCoreFile) {
  testsupport::TempDir home;
  const std::filesystem::path folder = home.Path() / "crash";
  std::filesystem::create_directory(folder);
  testsupport::CoreDumpsInto cores(folder);
  if (!cores.CoresLandHere()) GTEST_SKIP() << testsupport::CoreDumpsInto::Why();
  pid_t pid = StartWindow(home, {});
  ASSERT_GE(pid, 0);
  bool ready = false;
  for (int i = 0; i < 400 && !ready; ++i) {  // up to 20 s for the program to start
    ready = Catches(pid, SIGTERM);
    if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  ASSERT_TRUE(ready) << "the window program never started";
  ASSERT_EQ(::kill(pid, SIGQUIT), 0);  // would dump core
  int status = 0;
  ASSERT_TRUE(WaitEnded(pid, 30, status));
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGQUIT);
  EXPECT_TRUE(testsupport::CoreFiles(folder).empty());
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowProcess, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
