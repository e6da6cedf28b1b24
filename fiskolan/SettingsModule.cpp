// SPDX-License-Identifier: MIT
// The entry point of libfiskolan-settings.so, the driver's settings window as a module of its
// own (see SettingsDialogLoader.cpp).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fiskolan/SettingsDialogQt.h"

extern "C" __attribute__((visibility("default"))) int32_t fiskolan_show_settings(
    int32_t ownerWindow, char* detail, std::size_t detailSize) {
  std::string why;
  const int32_t c = fiskolan::ShowSettingsWindow(ownerWindow, &why);
  if (detail && detailSize > 0) {
    const std::size_t n = std::min(why.size(), detailSize - 1);
    std::memcpy(detail, why.data(), n);
    detail[n] = '\0';
  }
  return c;
}
