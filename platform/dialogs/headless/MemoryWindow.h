// SPDX-License-Identifier: MIT
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "platform/dialogs/DialogWindow.h"
#include "platform/dialogs/Template.h"

namespace platform::dialogs::headless {

// A dialog window held in memory: every control of the template with the state the platform
// would keep for it, starting as the template says.
class MemoryWindow : public DialogWindow {
 public:
  MemoryWindow(const DialogTemplate& dialogTemplate, int32_t handle);

  // Told of every item appended to a list (the command line prints the journal this way).
  std::function<void(int id, const std::string& item)> onListAppend;
  // Lists whose appended items are only handed on to onListAppend, not kept: a journal that
  // goes to standard output need not grow with the run (sorted lists are always kept).
  std::set<int> handOnOnly;
  // Told of every new position of a progress bar (the command line shows progress this way).
  std::function<void(int id, int position)> onPosition;

  // Typing into an edit as a user would: digits only for a number edit, no more than its
  // limit, nothing for a read-only, hidden or disabled one. Returns the text it then holds.
  std::string Type(int id, const std::string& text);

  int32_t Handle() const override { return handle_; }
  void SetIcon(int resourceId) override { icon_ = resourceId; }
  int Icon() const { return icon_; }
  std::string Title() const override { return title_; }
  void SetTitle(const std::string& title) override { title_ = title; }
  void End(int result) override {
    ended_ = true;
    result_ = result;
  }
  bool Ended() const { return ended_; }
  int EndResult() const { return result_; }

  bool Has(int id) const override;
  std::string Text(int id) const override;
  void SetText(int id, const std::string& text) override;
  bool IsEnabled(int id) const override;
  void Enable(int id, bool enable) override;
  bool IsVisible(int id) const override;
  void Show(int id, bool show) override;
  bool IsChecked(int id) const override;
  void SetChecked(int id, bool checked) override;
  void ListAppend(int id, const std::string& item) override;
  void ListClear(int id) override;
  std::vector<std::string> ListItems(int id) const override;
  int SelectedIndex(int id) const override;
  void SetSelectedIndex(int id, int index) override;
  void SetRange(int id, int low, int high) override;
  void SetPosition(int id, int position) override;
  int Position(int id) const override;
  void SetLimitText(int id, int maxChars) override;
  int LimitText(int id) const;
  void SetFocus(int id) override;
  int FocusId() const override { return focus_; }

 private:
  struct Control {
    ControlTemplate layout;
    std::string text;
    bool enabled = true;
    bool visible = true;
    bool checked = false;
    std::vector<std::string> items;
    int selected = -1;
    int low = 0, high = 100, position = 0;
    int limit = 0;
  };
  Control& At(int id);
  const Control& At(int id) const;

  std::map<int, Control> controls_;
  int32_t handle_;
  int icon_ = 0;
  std::string title_;
  int focus_ = kNoId;
  bool ended_ = false;
  int result_ = 0;
};

}  // namespace platform::dialogs::headless
