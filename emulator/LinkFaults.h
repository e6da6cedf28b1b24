// SPDX-License-Identifier: MIT
#pragma once

#include "link/Faults.h"

namespace emulator {

struct Faults;

// The link faults a scenario names, as the link applies them (on either side of it: the
// driver's in-process device and kkm-emulator).
zvlink::LinkFaults LinkFaultsFor(const Faults& faults);

}  // namespace emulator
