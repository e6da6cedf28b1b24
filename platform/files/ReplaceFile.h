// SPDX-License-Identifier: MIT
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace platform::files {

// Replaces target's contents with text as a whole: written beside it first, given mode, then
// renamed over it, so a reader never sees half a file and a failed write leaves the old one.
// On failure *error says what could not be done and no temporary file is left behind.
bool ReplaceFile(const std::filesystem::path& target, std::string_view text, unsigned mode,
                 std::string* error);

}  // namespace platform::files
