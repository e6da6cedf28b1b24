// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace platform::files {

// Replaces target's contents with text as a whole: written beside it first, given mode, then
// renamed over it, so a reader never sees half a file and a failed write leaves the old one.
// On failure *error says what could not be done and no temporary file is left behind.
bool ReplaceFile(const std::filesystem::path& target, std::string_view text, unsigned mode,
                 std::string* error);
// The same for a text made piece by piece: produce hands each piece to write (false once
// writing failed) and is false when it could not make the text.
using TextWriter = std::function<bool(std::string_view)>;
bool ReplaceFile(const std::filesystem::path& target,
                 const std::function<bool(const TextWriter&)>& produce, unsigned mode,
                 std::string* error);

}  // namespace platform::files
