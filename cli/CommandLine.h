// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/ExitStatus.h"
#include "cli/OptionValues.h"
#include "cli/Options.h"

namespace cli {

// Parses argv. On a usage error, --help or --version the message goes to err (or out, for help
// and the versions) and the exit status comes back instead of options. Usage errors are said
// in Russian, a mistyped request or option with the name it most likely meant.
Parsed ParseCommandLine(int argc, const char* const* argv, std::ostream& out, std::ostream& err);

// Runs what the options ask for: an archive or a verify, a request with data options or decode, or
// the request itself (RunHandlerRequest). Returns the exit status.
int RunRequest(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace cli
