// SPDX-License-Identifier: MIT
#pragma once

#include <iosfwd>
#include <optional>
#include <string>

#include "cli/Options.h"

namespace CLI {
class App;
}

// Reports as data on the command line: "report --json FILE", "--json" of the state requests,
// "decode", "--encoding", "--from-kpk", "--to-kpk" and "--resume".
namespace cli {

// Adds these options to their requests and the "decode" request to cli (whose requests of
// kRequests must be there already); the values go into data.
void AddDataOptions(CLI::App& cli, DataOptions& data);

// After parsing: reads the numbers and names given as text into options.data and says what
// is wrong with these options for the request, in Russian ("" when nothing is).
std::string TakeDataOptions(Options& options);

// Runs a request that asked for any of these options, and "decode"; nothing for any other,
// which RunRequest then runs as it is (RunHandlerRequest).
std::optional<int> RunDataRequest(const Options& options, std::ostream& out, std::ostream& err);

// The journal lines of a state request (kkm-state, eklz-state, registers, blocks, ranges) as
// one JSON document with typed values; lines it cannot read are listed under "skipped".
std::string StateJson(const std::string& request, const std::string& journal);

}  // namespace cli
