#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "tests/support/TempRegistry.h"

namespace {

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

class WindowProcess : public ::testing::TestWithParam<int> {};

TEST_P(WindowProcess, ATerminationSignalClosesTheWindowAsExitDoes) {
  testsupport::TempDir home;
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    ::setenv("HOME", home.Path().c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home.Path() / "data").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home.Path() / "config").c_str(), 1);
    ::unsetenv("ZORVEL_COMPONENT_REGISTRY");  // the build tree's own registry
    ::execl(ZORVEL_WINDOW, ZORVEL_WINDOW, static_cast<char*>(nullptr));
    ::_exit(127);
  }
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
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, WindowProcess, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

}  // namespace
