// SPDX-License-Identifier: MIT
#pragma once

#include <string>

namespace emulator {

// Why the tape file cannot be written, in words a user reads (Russian), or "" when it can: a
// regular file that exists, or a name in a folder that does. Only looks, never opens, so it
// cannot wait on a FIFO or act on a device.
std::string TapeFileRefusal(const std::string& path);

// Appends one line (and a line end) to the tape file. The file is opened without blocking and
// looked at once open, so that a FIFO, a device or a folder put in its place is never written
// to or waited on. Returns "" when the line was written, else the reason.
std::string AppendTapeLine(const std::string& path, const std::string& line);

}  // namespace emulator
