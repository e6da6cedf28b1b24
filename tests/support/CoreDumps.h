// SPDX-License-Identifier: MIT
#pragma once

#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace testsupport {

// The files named like core files in folder.
inline std::vector<std::string> CoreFiles(const std::filesystem::path& folder) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (entry.path().filename().string().starts_with("core")) found.push_back(entry.path());
  return found;
}

// For the life of the object, this process works in `folder` with no limit on core files, so
// that the programs it starts dump core there. Whether that happens at all depends on the
// system (its core_pattern may hand cores to a program instead): CoresLandHere() finds out with
// a child that crashes on purpose, and Why() tells what the system does instead.
class CoreDumpsInto {
 public:
  explicit CoreDumpsInto(const std::filesystem::path& folder)
      : folder_(folder), cwd_(std::filesystem::current_path()) {
    ::getrlimit(RLIMIT_CORE, &saved_);
    struct rlimit unlimited = saved_;
    unlimited.rlim_cur = unlimited.rlim_max;
    ::setrlimit(RLIMIT_CORE, &unlimited);
    std::filesystem::current_path(folder_);
  }
  ~CoreDumpsInto() {
    std::filesystem::current_path(cwd_);
    ::setrlimit(RLIMIT_CORE, &saved_);
  }
  CoreDumpsInto(const CoreDumpsInto&) = delete;
  CoreDumpsInto& operator=(const CoreDumpsInto&) = delete;

  bool CoresLandHere() const {
    const pid_t child = ::fork();
    if (child == 0) {
      ::signal(SIGQUIT, SIG_DFL);
      ::raise(SIGQUIT);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    const bool landed = !CoreFiles(folder_).empty();
    for (const auto& core : CoreFiles(folder_)) std::filesystem::remove(core);
    return landed;
  }
  static std::string Why() {
    std::ifstream pattern("/proc/sys/kernel/core_pattern");
    std::string how;
    std::getline(pattern, how);
    return "no core file is written into the program's folder here (core_pattern: " + how + ")";
  }

 private:
  std::filesystem::path folder_, cwd_;
  struct rlimit saved_ {};
};

}  // namespace testsupport
