// SPDX-License-Identifier: MIT
#pragma once

#include <nlohmann/json.hpp>

namespace archivetest {

// The runs of decode's JSON without where things stand in the file (lines and offsets of runs,
// documents and fragments): what two archives taken in different pieces must agree on.
inline nlohmann::ordered_json RunsWithoutPlaces(const nlohmann::ordered_json& decoded) {
  nlohmann::ordered_json runs = nlohmann::ordered_json::array();
  for (nlohmann::ordered_json run : decoded["runs"]) {
    for (const char* key : {"line", "offset"}) run.erase(key);
    for (auto& d : run["documents"]) {
      d.erase("line"), d.erase("offset");
      for (auto& f : d["digital"]) f.erase("line");
    }
    if (run["digital"].is_array())
      for (auto& f : run["digital"]) f.erase("line");
    runs.push_back(run);
  }
  return runs;
}

}  // namespace archivetest
