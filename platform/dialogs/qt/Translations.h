// SPDX-License-Identifier: MIT
#pragma once

#include <QString>

namespace platform::dialogs::qt {

// Loads Qt's own Russian translation (the texts of the standard dialogs: Save As, the buttons
// of message boxes) into the running application, whatever the user's locale: every text of
// the window is Russian. Returns the file loaded, or an empty string when none is installed
// (the windows then still say Да and Нет, and the rest stays English).
QString InstallRussianTranslations();

}  // namespace platform::dialogs::qt
