// SPDX-License-Identifier: MIT
#pragma once

#include <QPixmap>
#include <QSize>

namespace app::window {

// The program icon (128) and the About dialog's bitmaps (136 banner, 137 separator strip,
// 138 title), drawn at the size asked for.
QPixmap DrawResource(int resourceId, QSize size);

}  // namespace app::window
