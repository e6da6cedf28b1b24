// SPDX-License-Identifier: MIT
#include "tests/fiskolan/FiskolanSupport.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "platform/automation/Runtime.h"

namespace fiskolantest {

DriverUnderTest::DriverUnderTest(const std::string& address,
                                 const std::optional<std::string>& tracePath)
    : xdg_("XDG_CONFIG_HOME", config_.Path().string()),
      device_("FISKOLAN_DEVICE", address),
      trace_("FISKOLAN_TRACE", tracePath) {
  registry_.WriteEntry("AddIn.Fiskolan",
                       std::string("progid=AddIn.Fiskolan\n"
                                   "clsid={5b0f7c1e-2f4a-4c6d-9e3b-8a1d2c3e4f50}\n"
                                   "inproc=") +
                           FISKOLAN_LIBRARY + "\n");
  std::string error;
  if (!platform::automation::Runtime::Initialize(&error)) throw std::runtime_error(error);
  if (!driver_.Create(&error)) throw std::runtime_error("driver not created: " + error);
}

DriverUnderTest::~DriverUnderTest() {
  // The driver object is let go while the runtime that created it is still up.
  driver_.Release();
  platform::automation::Runtime::Uninitialize();
}

EmulatorProcess::EmulatorProcess(std::vector<std::string> args, const std::string& errPath,
                                 int readyLines) {
  int pipeFds[2];
  if (::pipe(pipeFds) != 0) return;
  pid_ = ::fork();
  if (pid_ == 0) {
    ::dup2(pipeFds[1], STDOUT_FILENO);
    if (!errPath.empty()) {
      int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (err >= 0) ::dup2(err, STDERR_FILENO);
    }
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    std::vector<char*> argv;
    std::string program = KKM_EMULATOR;
    argv.push_back(program.data());
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(program.c_str(), argv.data());
    ::_exit(127);
  }
  ::close(pipeFds[1]);
  out_ = pipeFds[0];
  if (pid_ < 0) return;
  // The ready lines, within a bound.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10 + readyLines / 4);
  std::string got;
  std::vector<std::string> lines;
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{out_, POLLIN, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    char c;
    ssize_t n = ::read(out_, &c, 1);
    if (n <= 0) break;
    if (c == '\n') {
      lines.push_back(got);
      got.clear();
      if (static_cast<int>(lines.size()) == readyLines) {
        ready_ = lines.front();
        lines_ = std::move(lines);
        return;
      }
      continue;
    }
    got += c;
  }
}

int EmulatorProcess::Stop() {
  // A reaped child cannot be waited for again, so the status is kept for later calls, the
  // destructor's included.
  if (status_) return *status_;
  if (pid_ <= 0) return -1;
  ::kill(pid_, SIGTERM);
  int status = 0;
  // 500 waits of 10 ms give the child about five seconds before SIGKILL, reported as 128 + 9 =
  // 137.
  for (int i = 0; i < 500; ++i) {
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      return *status_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ::kill(pid_, SIGKILL);
  ::waitpid(pid_, &status, 0);
  status_ = 137;
  return *status_;
}

EmulatorProcess::~EmulatorProcess() {
  Stop();
  if (out_ >= 0) ::close(out_);
}

std::string WriteFile(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
  return path.string();
}

std::vector<int> BytesOf(const std::string& t) {
  std::vector<int> out;
  // "002010" gives 2 and 10; one or two characters left at the end are dropped.
  for (size_t i = 0; i + 3 <= t.size(); i += 3) out.push_back(std::stoi(t.substr(i, 3)));
  return out;
}

}  // namespace fiskolantest
