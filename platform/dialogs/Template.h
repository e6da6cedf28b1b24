// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform::dialogs {

// Command ids the platform gives meaning to.
inline constexpr int kIdOk = 1;      // the OK command (also the Enter key with no button focused)
inline constexpr int kIdCancel = 2;  // the cancel command (also Escape and the close box)
inline constexpr int kNoId = -1;     // a control nobody addresses (labels, pictures)

enum class ControlKind {
  PushButton,
  CheckBox,  // ticks itself when clicked
  Edit,
  ListBox,
  DropDownList,  // a combo box whose list is the only way to choose
  TabControl,
  ProgressBar,
  Label,
  Picture,
};

// Style flags of a control; which apply depends on its kind.
namespace style {
inline constexpr uint32_t Disabled = 1u << 0;
inline constexpr uint32_t Hidden = 1u << 1;
inline constexpr uint32_t TabStop = 1u << 2;  // takes the focus from Tab and at start
inline constexpr uint32_t Border = 1u << 3;
inline constexpr uint32_t VScroll = 1u << 4;
inline constexpr uint32_t Number = 1u << 5;       // edit: digits only
inline constexpr uint32_t ReadOnly = 1u << 6;     // edit
inline constexpr uint32_t AutoHScroll = 1u << 7;  // edit: the text scrolls sideways
inline constexpr uint32_t Sort = 1u << 8;         // list box, drop-down list
inline constexpr uint32_t NoSelection = 1u << 9;  // list box
inline constexpr uint32_t Center = 1u << 10;      // label: centred text
inline constexpr uint32_t Multiline = 1u << 11;   // push button: text on several lines
inline constexpr uint32_t VCenter = 1u << 12;     // push button: text centred vertically
inline constexpr uint32_t Smooth = 1u << 13;      // progress bar
inline constexpr uint32_t RealSize = 1u << 14;    // picture: shown at the bitmap's own size
inline constexpr uint32_t Password = 1u << 15;    // edit: what is typed shows as dots
}  // namespace style

// Style flags of a dialog.
namespace dialogstyle {
inline constexpr uint32_t SysMenu = 1u << 0;
inline constexpr uint32_t MinimizeBox = 1u << 1;
inline constexpr uint32_t ModalFrame = 1u << 2;
inline constexpr uint32_t CenterScreen = 1u << 3;
inline constexpr uint32_t AppWindow = 1u << 4;  // its own taskbar button
}  // namespace dialogstyle

// A rectangle in dialog units: x and width in quarters of the font's average character width,
// y and height in eighths of its height.
struct DluRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ControlTemplate {
  int id = kNoId;
  ControlKind kind = ControlKind::Label;
  std::string text;
  uint32_t style = 0;
  DluRect rect;
  int imageId = 0;  // picture: the bitmap resource it shows

  bool Has(uint32_t flag) const { return (style & flag) != 0; }
};

// A dialog as data. The order of `controls` is the creation order and the tab order.
struct DialogTemplate {
  int resourceId = 0;
  std::string caption;
  int width = 0;  // dialog units
  int height = 0;
  std::string fontName;
  int fontPoints = 8;
  uint32_t style = 0;
  std::vector<ControlTemplate> controls;

  // The first control with this id, or nullptr (kNoId finds nothing).
  const ControlTemplate* Find(int id) const;
};

}  // namespace platform::dialogs
