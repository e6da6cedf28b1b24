// SPDX-License-Identifier: MIT
#pragma once

#include <vector>

#include "platform/dialogs/DataExchange.h"
#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/Host.h"
#include "platform/dialogs/Template.h"

namespace platform::dialogs {

enum class Notification { SelectionChanged };

// A dialog's behaviour, whatever shows it. A host builds the window from Template(), attaches
// it, calls OnInitDialog, delivers commands and notifications until the dialog has ended, and
// detaches it again (OnDestroy runs then).
class Dialog {
 public:
  explicit Dialog(DialogTemplate dialogTemplate);
  virtual ~Dialog();
  Dialog(const Dialog&) = delete;
  Dialog& operator=(const Dialog&) = delete;

  const DialogTemplate& Template() const { return template_; }

  // Host side.
  void AttachWindow(DialogWindow* window, Host* host);
  void DetachWindow();
  bool HasWindow() const { return window_ != nullptr; }

  // Shows the fields (UpdateData(false)). Returning true lets the host put the focus on the
  // first control that takes it.
  virtual bool OnInitDialog();
  // A push button pressed or a check box clicked (after it ticked itself); kIdOk and kIdCancel
  // come from the keyboard and the close box too.
  virtual void OnCommand(int id);
  virtual void OnNotify(int id, Notification code);
  virtual void OnDestroy() {}

  // The keyboard, the same under every host: Enter presses the focused push button, and with
  // none focused gives the OK command; Escape (and the close box) gives the cancel command;
  // Tab moves the focus to the next control that takes it.
  void KeyEnter();
  void KeyEscape();
  void KeyTab(bool backwards = false);

  void EndDialog(int result);
  bool IsEnded() const { return ended_; }
  int ModalResult() const { return result_; }

  DialogWindow& Window() { return *window_; }
  Host& OwnerHost() { return *host_; }

  // The first control, in tab order, that takes the focus and is shown and enabled.
  int FirstFocusable() const;
  // Clicks a control as the user would: nothing if it is hidden or disabled; a check box
  // ticks or unticks itself first. Returns whether the click reached the dialog.
  bool Click(int id);

 protected:
  virtual void OnOK();      // the data exchange, then the dialog ends with kIdOk
  virtual void OnCancel();  // the dialog ends with kIdCancel
  // The dialog's bound values, in exchange order (none by default).
  virtual std::vector<ExchangeField> ExchangeFields() { return {}; }
  bool DoUpdateData(bool save);

 private:
  DialogTemplate template_;
  DialogWindow* window_ = nullptr;
  Host* host_ = nullptr;
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace platform::dialogs
