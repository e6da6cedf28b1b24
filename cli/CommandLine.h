#pragma once

#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// What the command line asked for.
struct Options {
  std::optional<std::string> password;
  std::optional<std::string> device;
  std::optional<bool> answerYes;  // --yes / --no
  std::optional<std::string> file;
  std::optional<std::string> ifExists;  // "append" or "overwrite"
  std::string request;
};

// Parses argv. On a usage error or --help the message goes to err (or out, for help) and the
// exit status comes back instead of options.
struct Parsed {
  std::optional<Options> options;
  int exitStatus = kExitOk;
};
Parsed ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Switches the device on, runs the request, switches the device off; the journal goes to out,
// the status lines and message boxes to err. Returns the exit status.
int RunRequest(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace cli
