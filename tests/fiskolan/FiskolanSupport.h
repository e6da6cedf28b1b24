// SPDX-License-Identifier: MIT
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "driver/FiscalDriver.h"
#include "tests/support/TempRegistry.h"

namespace fiskolantest {

// The real driver library, created by ProgID through a private registry, with its own settings
// folder and the device address given for this test.
class DriverUnderTest {
 public:
  explicit DriverUnderTest(const std::string& address,
                           const std::optional<std::string>& tracePath = std::nullopt);
  ~DriverUnderTest();
  driver::FiscalDriver& operator*() { return driver_; }
  driver::FiscalDriver* operator->() { return &driver_; }
  const std::filesystem::path& ConfigHome() const { return config_.Path(); }

 private:
  testsupport::TempDir config_;
  testsupport::ScopedEnv xdg_;
  testsupport::ScopedEnv device_;
  testsupport::ScopedEnv trace_;
  testsupport::TempRegistry registry_;
  driver::FiscalDriver driver_;
};

// kkm-emulator as a child process: started with the given options, ready when it has printed
// its ready line (the address to connect to), stopped by its own process id. With errPath, what
// it writes to standard error goes to that file.
class EmulatorProcess {
 public:
  // readyLines: the lines it prints once it serves (one for each register with --registers).
  explicit EmulatorProcess(std::vector<std::string> args, const std::string& errPath = {},
                           int readyLines = 1);
  ~EmulatorProcess();
  // Empty when the program did not become ready in time.
  const std::string& ReadyLine() const { return ready_; }
  // All of them; empty when they did not all come in time.
  const std::vector<std::string>& ReadyLines() const { return lines_; }
  pid_t Pid() const { return pid_; }
  // Stops it (SIGTERM, then SIGKILL if it does not end in time); returns its exit status.
  int Stop();

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string ready_;
  std::vector<std::string> lines_;
  std::optional<int> status_;
};

// Writes text into a file and returns its path.
std::string WriteFile(const std::filesystem::path& path, const std::string& text);

// A reply as bytes, from a decimal-byte text.
std::vector<int> BytesOf(const std::string& decimalText);

}  // namespace fiskolantest
