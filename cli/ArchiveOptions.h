// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace cli {

// "archive DIR [--resume]" and "verify DIR [--json] [--kinds FILE] [--html]".
struct ArchiveOptions {
  std::string dir;
  bool resume = false;
  bool json = false;
  std::string kindsFile;
  bool html = false;  // verify writes DIR/index.html too
};

inline constexpr const char* kArchiveRequest = "archive";
inline constexpr const char* kVerifyRequest = "verify";

}  // namespace cli
