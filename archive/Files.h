// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "archive/Sha256.h"

// The archive's own file handling: every file of DIR is opened without following a link and
// only when it is a regular file, so that a link or a FIFO put in its place cannot make the
// program read or write elsewhere, or wait.
namespace archive {

// Opens path for reading (O_NOFOLLOW, non-blocking); -1 with the reason in Russian when it is
// missing, a link, not a regular file, or cannot be opened. `size` gets its size.
int OpenRegularForReading(const std::string& path, uint64_t& size, std::string& problem);
// The whole file, when it is regular and at most maxBytes long.
bool ReadRegularFile(const std::string& path, uint64_t maxBytes, std::string& text,
                     std::string& problem);
// Feeds bytes [from, to) of the file into sha; false with the reason when the file is shorter
// or cannot be read.
bool HashFileRange(const std::string& path, uint64_t from, uint64_t to, Sha256& sha,
                   std::string& problem);
// The size of a regular file (not a link); nothing when there is none; problem set when the
// name is taken by something else.
std::optional<uint64_t> RegularFileSize(const std::string& path, std::string& problem);
// Puts what a regular file holds on the disk (its data, and its size).
bool SyncFile(const std::string& path, std::string& problem);
// Cuts a regular file back to size bytes and syncs it.
bool TruncateFile(const std::string& path, uint64_t size, std::string& problem);
// Writes text to path through a temporary file that is synced and renamed over it, then syncs
// the folder.
bool WriteFileAtomically(const std::string& dir, const std::string& name, const std::string& text,
                         std::string& problem);
// The same for a text made piece by piece: produce hands each piece to write (which is false
// once writing failed) and is false when the text could not be made.
using PieceWriter = std::function<bool(std::string_view)>;
bool WriteFileAtomically(const std::string& dir, const std::string& name,
                         const std::function<bool(const PieceWriter&)>& produce,
                         std::string& problem);
// The system's text for errno, in the locale's language.
std::string SystemError(int error);

}  // namespace archive
