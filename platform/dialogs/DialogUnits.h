// SPDX-License-Identifier: MIT
#pragma once

#include "platform/dialogs/Template.h"

namespace platform::dialogs {

// The dialog base units of a font, in pixels: its average character width and its height.
struct BaseUnits {
  int x = 0;
  int y = 0;
};

// The platform's average width: the extent of the 52 Latin letters, "A" to "Z" then "a" to
// "z", divided by 26 and halved, rounded; the height is the font's full line height.
BaseUnits BaseUnitsFromFont(int widthOf52Letters, int height);

// The letters whose extent gives the average width.
inline constexpr const char* kAverageWidthSample =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c);

struct PixelRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// Horizontal values scale by x/4, vertical ones by y/8, each rounded on its own.
PixelRect ToPixels(const DluRect& rect, BaseUnits units);

}  // namespace platform::dialogs
