// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::dialogs {

// The live window of a running dialog: its controls reached by id, as the platform offers them.
// List calls work on list boxes, drop-down lists and tab controls (whose items are the tabs);
// a sorted list puts each new item at its place in the collating order. SelectedIndex is -1
// when nothing is chosen; for a tab control it is the current tab.
class DialogWindow {
 public:
  virtual ~DialogWindow() = default;

  // A handle that names this window to other components (never 0).
  virtual int32_t Handle() const = 0;
  virtual void SetIcon(int resourceId) = 0;
  // The window's own title: the template's caption until a handler sets another.
  virtual std::string Title() const = 0;
  virtual void SetTitle(const std::string& title) = 0;
  // Ends the window's modal run; the host returns `result` from RunModal.
  virtual void End(int result) = 0;

  virtual bool Has(int id) const = 0;
  virtual std::string Text(int id) const = 0;
  virtual void SetText(int id, const std::string& text) = 0;
  virtual bool IsEnabled(int id) const = 0;
  virtual void Enable(int id, bool enable) = 0;
  virtual bool IsVisible(int id) const = 0;
  virtual void Show(int id, bool show) = 0;
  virtual bool IsChecked(int id) const = 0;
  virtual void SetChecked(int id, bool checked) = 0;

  virtual void ListAppend(int id, const std::string& item) = 0;
  virtual void ListClear(int id) = 0;
  virtual std::vector<std::string> ListItems(int id) const = 0;
  virtual int SelectedIndex(int id) const = 0;
  virtual void SetSelectedIndex(int id, int index) = 0;

  virtual void SetRange(int id, int low, int high) = 0;
  virtual void SetPosition(int id, int position) = 0;
  virtual int Position(int id) const = 0;

  // The most characters the user can type into an edit (0: no limit).
  virtual void SetLimitText(int id, int maxChars) = 0;
  virtual void SetFocus(int id) = 0;
  // The id of the control with the focus, or kNoId.
  virtual int FocusId() const = 0;
};

}  // namespace platform::dialogs
