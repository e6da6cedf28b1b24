#pragma once

#include <optional>
#include <string>

namespace platform::dialogs {

enum class MessageButtons { Ok, YesNo };
enum class MessageIcon { None, Stop, Question, Warning, Information };
enum class MessageAnswer { Ok, Yes, No };

// The "Save As" dialog's settings: the name field preset, the extension added to a name typed
// without one, and the filter in the platform's "Text (*.txt)|*.txt|...||" form.
struct SaveAsRequest {
  std::string initialName;
  std::string defaultExtension;
  std::string filter;
};

// What handlers need from the toolkit besides their own window: message boxes and the file
// dialog. A Qt host shows real ones; a headless host answers from a script or from
// command-line flags and records what was asked.
class Host {
 public:
  virtual ~Host() = default;
  virtual MessageAnswer MessageBox(const std::string& text, MessageButtons buttons,
                                   MessageIcon icon) = 0;
  // The full path chosen, or nothing when the user cancelled.
  virtual std::optional<std::string> SaveAs(const SaveAsRequest& request) = 0;
};

}  // namespace platform::dialogs
