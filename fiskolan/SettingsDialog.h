// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>

namespace fiskolan {

// Shows the driver's settings dialog and returns when the user has closed it: code::Ok, or
// code::NoDisplay when this program has no window system to show it on, or the module that
// holds the window is not installed (*detail says why).
int32_t ShowSettingsDialog(int32_t ownerWindow, std::string* detail);

}  // namespace fiskolan
