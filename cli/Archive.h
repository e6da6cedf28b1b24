// SPDX-License-Identifier: MIT
#pragma once

#include <iosfwd>
#include <optional>

#include "cli/Options.h"

namespace CLI {
class App;
}

// The whole EKLZ in one run on the command line: "archive DIR" and "verify DIR".
namespace cli {

// Adds the two requests to cli; their values go into options.
void AddArchiveRequests(CLI::App& cli, ArchiveOptions& options);

// Runs "archive" or "verify"; nothing for any other request.
std::optional<int> RunArchiveRequest(const Options& options, std::ostream& out, std::ostream& err);

}  // namespace cli
