// Built without the window toolkit: there is no dialog to show.
#include "fiskolan/Errors.h"
#include "fiskolan/SettingsDialog.h"

namespace fiskolan {

int32_t ShowSettingsDialog(int32_t, std::string* detail) {
  *detail = "this driver was built without its settings window; edit the settings file instead";
  return code::NoDisplay;
}

}  // namespace fiskolan
