// SPDX-License-Identifier: MIT
#include "platform/dialogs/Dialog.h"

#include <utility>

namespace platform::dialogs {

// Runs a dialog's commands, keyboard and data exchange against whatever window is attached. Enter,
// Escape and accepted clicks end in OnCommand, which sends kIdOk and kIdCancel to OnOK and
// OnCancel, and these lead to EndDialog. The window and host pointers are borrowed: AttachWindow
// must come before anything that needs them, and DetachWindow drops the window.
Dialog::Dialog(DialogTemplate dialogTemplate) : template_(std::move(dialogTemplate)) {}

Dialog::~Dialog() = default;

void Dialog::AttachWindow(DialogWindow* window, Host* host) {
  window_ = window;
  host_ = host;
  // Clears the outcome of an earlier run, so the same object can be shown again.
  ended_ = false;
  result_ = 0;
}

void Dialog::DetachWindow() {
  if (!window_) return;
  // Runs while window_ is still set, so an override can still read the controls.
  OnDestroy();
  window_ = nullptr;
}

bool Dialog::OnInitDialog() {
  DoUpdateData(false);
  return true;
}

void Dialog::OnCommand(int id) {
  if (id == kIdOk)
    OnOK();
  else if (id == kIdCancel)
    OnCancel();
}

void Dialog::OnNotify(int, Notification) {}

void Dialog::OnOK() {
  // A failed exchange leaves the dialog open, with the focus on the field to correct.
  if (!DoUpdateData(true)) return;
  EndDialog(kIdOk);
}

void Dialog::OnCancel() { EndDialog(kIdCancel); }

bool Dialog::DoUpdateData(bool save) {
  if (!window_) return false;
  auto fields = ExchangeFields();
  return ExchangeData(*window_, *host_, fields, save);
}

void Dialog::EndDialog(int result) {
  ended_ = true;
  result_ = result;
  if (window_) window_->End(result);
}

int Dialog::FirstFocusable() const {
  if (!window_) return kNoId;
  for (const auto& c : template_.controls)
    if (c.id != kNoId && c.Has(style::TabStop) && window_->IsVisible(c.id) &&
        window_->IsEnabled(c.id))
      return c.id;
  return kNoId;
}

void Dialog::KeyEnter() {
  int focus = window_ ? window_->FocusId() : kNoId;
  const ControlTemplate* c = template_.Find(focus);
  // A focused button that is disabled or hidden swallows Enter; it does not fall back to the OK
  // command.
  if (c && c->kind == ControlKind::PushButton) {
    Click(focus);
    return;
  }
  OnCommand(kIdOk);
}

void Dialog::KeyEscape() { OnCommand(kIdCancel); }

void Dialog::KeyTab(bool backwards) {
  if (!window_) return;
  std::vector<int> stops;
  for (const auto& c : template_.controls)
    if (c.id != kNoId && c.Has(style::TabStop) && window_->IsVisible(c.id) &&
        window_->IsEnabled(c.id))
      stops.push_back(c.id);
  if (stops.empty()) return;
  int focus = window_->FocusId();
  size_t at = stops.size();
  for (size_t i = 0; i < stops.size(); ++i)
    if (stops[i] == focus) at = i;
  size_t next;
  if (at == stops.size())
    next = backwards ? stops.size() - 1 : 0;
  else
    next = backwards ? (at + stops.size() - 1) % stops.size() : (at + 1) % stops.size();
  window_->SetFocus(stops[next]);
}

bool Dialog::Click(int id) {
  if (!window_ || !window_->Has(id) || !window_->IsVisible(id) || !window_->IsEnabled(id))
    return false;
  const ControlTemplate* c = template_.Find(id);
  if (c && c->kind == ControlKind::CheckBox) window_->SetChecked(id, !window_->IsChecked(id));
  OnCommand(id);
  return true;
}

}  // namespace platform::dialogs
