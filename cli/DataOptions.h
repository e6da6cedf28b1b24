// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace cli {

// What the command line asked for of reports as data: JSON and CSV out, the report file's
// encoding, a part of the run over all documents, and the file that "decode" reads.
struct DataOptions {
  std::optional<std::string> jsonFile;  // report --json FILE
  bool json = false;                    // --json of the state requests and of decode
  bool csv = false;                     // decode --csv
  bool utf8 = false;                    // report --encoding utf-8
  bool encodingGiven = false;           // report --encoding, either way
  std::optional<int32_t> fromKpk, toKpk;
  bool resume = false;
  std::string decodeFile;

  bool Any() const {
    return jsonFile || json || csv || utf8 || fromKpk || toKpk || resume || !decodeFile.empty();
  }
};

// The request that reads a report file back; it needs no device.
inline constexpr const char* kDecodeRequest = "decode";

}  // namespace cli
