// SPDX-License-Identifier: MIT
#include "platform/dialogs/headless/MemoryWindow.h"

#include <algorithm>
#include <stdexcept>

#include "platform/dialogs/Collate.h"

namespace platform::dialogs::headless {

// Keeps a dialog's controls in a map by id and imitates how a platform window changes them.
// Controls with kNoId and later duplicates of an id get no entry. A control's state is reached
// through At(), which throws std::out_of_range for an unknown id. The setters work on disabled and
// hidden controls too, while Type() applies the limits a user meets.
MemoryWindow::MemoryWindow(const DialogTemplate& t, int32_t handle)
    : handle_(handle), title_(t.caption) {
  for (const auto& c : t.controls) {
    if (c.id == kNoId || controls_.count(c.id)) continue;
    Control k;
    k.layout = c;
    // Edits, lists and tab controls start with empty text, whatever the template holds for them.
    if (c.kind != ControlKind::Edit && c.kind != ControlKind::ListBox &&
        c.kind != ControlKind::DropDownList && c.kind != ControlKind::TabControl)
      k.text = c.text;
    k.enabled = !c.Has(style::Disabled);
    k.visible = !c.Has(style::Hidden);
    controls_.emplace(c.id, std::move(k));
  }
}

MemoryWindow::Control& MemoryWindow::At(int id) {
  auto it = controls_.find(id);
  if (it == controls_.end()) throw std::out_of_range("no control " + std::to_string(id));
  return it->second;
}

const MemoryWindow::Control& MemoryWindow::At(int id) const {
  // The other At() only looks the control up, so casting const away modifies nothing.
  return const_cast<MemoryWindow*>(this)->At(id);
}

std::string MemoryWindow::Type(int id, const std::string& text) {
  Control& c = At(id);
  if (c.layout.kind != ControlKind::Edit || c.layout.Has(style::ReadOnly) || !c.enabled ||
      !c.visible)
    return c.text;
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < text.size();) {
    auto b = static_cast<unsigned char>(text[i]);
    // The lead byte gives the length of a UTF-8 character, so the limit counts characters, not
    // bytes: a lead byte of 0xD0 takes 2 bytes and counts once.
    size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    std::string ch = text.substr(i, len);
    i += len;
    // Refused characters are skipped before the limit is looked at: "a1b2" with a limit of 2 gives
    // "12".
    if (c.layout.Has(style::Number) && (ch.size() != 1 || ch[0] < '0' || ch[0] > '9')) continue;
    if (c.limit > 0 && static_cast<int>(chars) >= c.limit) break;
    out += ch;
    ++chars;
  }
  // The typed text replaces what the edit held; it is not added to it.
  c.text = out;
  return c.text;
}

bool MemoryWindow::Has(int id) const { return controls_.count(id) != 0; }
std::string MemoryWindow::Text(int id) const { return At(id).text; }
void MemoryWindow::SetText(int id, const std::string& text) { At(id).text = text; }
bool MemoryWindow::IsEnabled(int id) const { return At(id).enabled; }
void MemoryWindow::Enable(int id, bool enable) {
  At(id).enabled = enable;
  // The focus is not passed on to another control, so Enter then gives the OK command.
  if (!enable && focus_ == id) focus_ = kNoId;
}
bool MemoryWindow::IsVisible(int id) const { return At(id).visible; }
void MemoryWindow::Show(int id, bool show) {
  At(id).visible = show;
  if (!show && focus_ == id) focus_ = kNoId;
}
bool MemoryWindow::IsChecked(int id) const { return At(id).checked; }
void MemoryWindow::SetChecked(int id, bool checked) { At(id).checked = checked; }

void MemoryWindow::ListAppend(int id, const std::string& item) {
  Control& c = At(id);
  if (onListAppend && handOnOnly.count(id) && !c.layout.Has(style::Sort)) {
    onListAppend(id, item);
    return;
  }
  size_t at = c.layout.Has(style::Sort) ? SortedInsertIndex(c.items, item) : c.items.size();
  c.items.insert(c.items.begin() + static_cast<long>(at), item);
  if (c.layout.kind == ControlKind::TabControl && c.selected < 0)
    c.selected = 0;
  else if (c.selected >= static_cast<int>(at))
    ++c.selected;
  if (onListAppend) onListAppend(id, item);
}

void MemoryWindow::ListClear(int id) {
  Control& c = At(id);
  c.items.clear();
  c.selected = -1;
}

std::vector<std::string> MemoryWindow::ListItems(int id) const { return At(id).items; }
int MemoryWindow::SelectedIndex(int id) const { return At(id).selected; }
void MemoryWindow::SetSelectedIndex(int id, int index) {
  Control& c = At(id);
  // An index outside the list clears the selection; it is not clamped to the nearest item.
  c.selected = (index >= 0 && index < static_cast<int>(c.items.size())) ? index : -1;
}

void MemoryWindow::SetRange(int id, int low, int high) {
  Control& c = At(id);
  c.low = low;
  c.high = high;
  // std::clamp needs ordered bounds, so a high below low counts as low: a range of 10 to 5 pins
  // the position to 10.
  c.position = std::clamp(c.position, low, std::max(low, high));
}
void MemoryWindow::SetPosition(int id, int position) {
  Control& c = At(id);
  c.position = std::clamp(position, c.low, std::max(c.low, c.high));
  // Reports the clamped value: 150 in a range of 0 to 100 arrives as 100. SetRange can move the
  // position without this call.
  if (onPosition) onPosition(id, c.position);
}
int MemoryWindow::Position(int id) const { return At(id).position; }
void MemoryWindow::SetLimitText(int id, int maxChars) { At(id).limit = maxChars; }
int MemoryWindow::LimitText(int id) const { return At(id).limit; }

void MemoryWindow::SetFocus(int id) {
  // An unknown id leaves the focus where it was; whether the control is shown or enabled is up to
  // the caller.
  if (id == kNoId || Has(id)) focus_ = id;
}

}  // namespace platform::dialogs::headless
