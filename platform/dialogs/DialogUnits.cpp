// SPDX-License-Identifier: MIT
#include "platform/dialogs/DialogUnits.h"

#include <cstdint>

namespace platform::dialogs {

// Turns dialog units into pixels from a font's measurements, in whole numbers throughout: a
// 52-letter extent of 338 gives 338 / 26 = 13, then (13 + 1) / 2 = 7.
BaseUnits BaseUnitsFromFont(int widthOf52Letters, int height) {
  return {(widthOf52Letters / 26 + 1) / 2, height};
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return 0;
  int64_t p = static_cast<int64_t>(a) * b;
  int64_t half = (c > 0 ? c : -c) / 2;
  bool negative = (p < 0) != (c < 0);
  int64_t ap = p < 0 ? -p : p;
  int64_t ac = c < 0 ? -static_cast<int64_t>(c) : c;
  // Rounds the magnitudes and puts the sign back after: -5 * 1 / 2 gives (5 + 1) / 2 = 3, then -3.
  int64_t q = (ap + half) / ac;
  return static_cast<int>(negative ? -q : q);
}

PixelRect ToPixels(const DluRect& r, BaseUnits u) {
  return {MulDiv(r.x, u.x, 4), MulDiv(r.y, u.y, 8), MulDiv(r.width, u.x, 4),
          MulDiv(r.height, u.y, 8)};
}

}  // namespace platform::dialogs
