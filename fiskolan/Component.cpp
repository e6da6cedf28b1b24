// SPDX-License-Identifier: MIT
// The component library's one entry point.
#include "zorvel/component.h"

#include <strings.h>

#include "fiskolan/Fiskolan.h"

extern "C" __attribute__((visibility("default"))) int32_t zv_create_object(const char* classId,
                                                                           zv_dispatch** out) {
  if (!out) return ZV_E_EXCEPTION;
  *out = nullptr;
  // An entry that names another class is not ours to serve.
  if (classId && *classId && strcasecmp(classId, fiskolan::kClassId) != 0) {
    return ZV_E_MEMBER_NOT_FOUND;
  }
  try {
    *out = (new fiskolan::Driver)->Abi();
  } catch (...) {
    return ZV_E_OUT_OF_MEMORY;
  }
  return ZV_OK;
}
