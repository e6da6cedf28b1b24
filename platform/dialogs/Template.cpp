// SPDX-License-Identifier: MIT
#include "platform/dialogs/Template.h"

namespace platform::dialogs {

// Looks a control up by a linear scan; the pointer leads into `controls`, so changing that vector
// can invalidate it.
const ControlTemplate* DialogTemplate::Find(int id) const {
  if (id == kNoId) return nullptr;
  for (const auto& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

}  // namespace platform::dialogs
