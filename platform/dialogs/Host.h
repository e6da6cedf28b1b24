// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace platform::dialogs {

class Dialog;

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
  // A box with a title of its own instead of the program's name.
  virtual MessageAnswer TitledMessageBox(const std::string& text, const std::string& title,
                                         MessageButtons buttons, MessageIcon icon) {
    (void)title;
    return MessageBox(text, buttons, icon);
  }
  // The full path chosen, or nothing when the user cancelled.
  virtual std::optional<std::string> SaveAs(const SaveAsRequest& request) = 0;

  // Runs a dialog modally and returns the result it ended with; -1 when this host cannot show
  // dialogs (the platform's answer for a dialog that could not be created).
  virtual int RunModal(Dialog& dialog) {
    (void)dialog;
    return -1;
  }

  // Runs one handler of a window from start to end. The window must not take input meanwhile
  // and the handler must not be entered again; a host with a screen keeps the window painted.
  // A handler that can be stopped names the question to ask (stopQuestion, else empty): closing
  // its window while it runs asks it, and Yes makes StopRequested() true until the next run.
  virtual void RunBusy(const std::function<void()>& work, const std::string& stopQuestion) {
    (void)stopQuestion;
    work();
  }

  // Whether the running handler has been asked to stop (by the user, or by a termination
  // signal). A long handler looks at it between its exchanges with the register.
  virtual bool StopRequested() { return false; }
};

}  // namespace platform::dialogs
