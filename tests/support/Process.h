// SPDX-License-Identifier: MIT
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace testsupport {

struct ProcessResult {
  int exitStatus = -1;  // the exit code; -1 if it was killed or could not start
  bool timedOut = false;
  std::string out;
  std::string err;
};

// Runs a program to its end, with environment changes (a value of nullopt unsets the
// variable), and collects its standard output and error. A program still running after
// timeoutSeconds is killed, by its own process id.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         int timeoutSeconds = 60);

}  // namespace testsupport
