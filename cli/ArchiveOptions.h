// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace cli {

// "archive DIR [--resume]" and "verify DIR [--json] [--kinds FILE] [--html]"; with "--devices FILE"
// DIR holds one archive per register of the list (cli/ArchiveMany.h).
struct ArchiveOptions {
  std::string dir;
  bool resume = false;
  std::string devicesFile;  // many registers, each by a child process
  int jobs = 0;             // at most so many children at a time; 0: all
  int hangSeconds = 0;      // a child silent for so long is killed; 0: the default
  // The child's side: DIR is the parent folder, and its progress goes to this descriptor.
  bool subfolder = false;
  int progressFd = -1;
  bool json = false;
  std::string kindsFile;
  bool html = false;  // verify writes DIR/index.html too
};

inline constexpr const char* kArchiveRequest = "archive";
inline constexpr const char* kVerifyRequest = "verify";

}  // namespace cli
