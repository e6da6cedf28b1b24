// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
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

// The environment of this process with the changes (a value of nullopt unsets the variable),
// as the "NAME=value" strings a spawned program is given.
std::vector<std::string> ChildEnvironment(
    const std::map<std::string, std::optional<std::string>>& env);

// Runs a program to its end, with environment changes (a value of nullopt unsets the
// variable), and collects its standard output and error. A program still running after
// timeoutSeconds is killed, by its own process id.
ProcessResult RunProcess(const std::vector<std::string>& argv,
                         const std::map<std::string, std::optional<std::string>>& env = {},
                         int timeoutSeconds = 60);

// A program run with its standard input and standard error on a pseudo-terminal of its own
// (its controlling terminal) and its standard output on a pipe: what the terminal showed (what
// the program wrote there and the echo of what was typed) and what went to the pipe.
struct TerminalResult {
  int exitStatus = -1;  // the exit code; -1 if it was killed or could not start
  bool timedOut = false;
  std::string terminal;
  std::string out;
};

// Runs it to its end. `type`, when given, is asked each time the terminal shows more, with all
// it has shown so far; what it returns is typed on the terminal's keyboard (nothing: nothing
// typed; "\x04", Ctrl+D, at the start of a line is the end of input).
TerminalResult RunOnTerminal(const std::vector<std::string>& argv,
                             const std::map<std::string, std::optional<std::string>>& env,
                             const std::function<std::string(const std::string&)>& type,
                             int timeoutSeconds = 60);

}  // namespace testsupport
