// SPDX-License-Identifier: MIT
#include "app/Templates.h"

namespace app {
namespace {

using platform::dialogs::ControlKind;
using platform::dialogs::ControlTemplate;
using platform::dialogs::DialogTemplate;
using platform::dialogs::kNoId;
namespace st = platform::dialogs::style;
namespace ds = platform::dialogs::dialogstyle;

// Equal to kCheck: the ControlKind, not the style, tells a push button from a check box.
constexpr uint32_t kButton = st::TabStop;
constexpr uint32_t kCheck = st::TabStop;
// Used for the password too, so that field takes digits although it is exchanged as text and not
// as a number.
constexpr uint32_t kNumberEdit = st::TabStop | st::Border | st::Number | st::AutoHScroll;
// The window opens on the journal page, so the fields of the parameter page must start hidden;
// OnTabChanged shows them later.
constexpr uint32_t kHiddenNumber = kNumberEdit | st::Hidden;

ControlTemplate C(int id, ControlKind kind, const char* text, uint32_t style, int x, int y, int w,
                  int h, int image = 0) {
  return ControlTemplate{id, kind, text, style, {x, y, w, h}, image};
}

DialogTemplate BuildMain() {
  using K = ControlKind;
  using namespace res;
  DialogTemplate t;
  t.resourceId = IDD_ZORVEL_DIALOG;
  t.caption = "Утилита для снятия отчетов из ЭКЛЗ";
  t.width = 327;
  t.height = 290;
  t.fontName = "MS Sans Serif";
  t.fontPoints = 8;
  t.style = ds::SysMenu | ds::MinimizeBox | ds::CenterScreen | ds::AppWindow;
  t.controls = {
      // The password shows as dots: a secret is never on the screen in the clear.
      C(IDC_PASSWORD, K::Edit, "", kNumberEdit | st::Password, 271, 7, 46, 12),
      C(IDC_KKM_STATE, K::PushButton, "Cостояние ККМ", kButton | st::Disabled, 242, 30, 72, 16),
      C(IDC_BLOCK_VERSIONS, K::PushButton, "Версии блоков", kButton | st::Disabled, 242, 72, 72,
        16),
      C(IDC_REGISTERS, K::PushButton, "Регистры ККМ", kButton | st::Disabled, 242, 93, 72, 16),
      C(IDC_EKLZ_STATE, K::PushButton, "Состояние ЭКЛЗ", kButton | st::Disabled, 242, 114, 72, 16),
      C(IDC_TAKE_REPORT, K::PushButton, "Снять отчет", kButton | st::Disabled, 242, 135, 72, 16),
      C(IDC_DEVICE_ON, K::CheckBox, "Устройство включено", kCheck, 230, 172, 91, 10),
      C(IDC_SETTINGS, K::PushButton, "Настройка свойств", kButton, 231, 185, 90, 16),
      C(IDC_ABOUT, K::PushButton, "О программе", kButton, 231, 206, 90, 15),
      C(IDC_EXIT, K::PushButton, "Выход", kButton, 231, 225, 90, 15),
      // In the Tab chain, so that the "Параметры" page is reached without a mouse.
      C(IDC_PAGE_TABS, K::TabControl, "", st::TabStop, 4, 3, 219, 242),
      C(IDC_DATE_FROM_DAY, K::Edit, "", kHiddenNumber, 56, 50, 25, 14),
      C(IDC_DATE_FROM_MONTH, K::Edit, "", kHiddenNumber, 85, 50, 25, 14),
      C(IDC_DATE_FROM_YEAR, K::Edit, "", kHiddenNumber, 115, 50, 25, 14),
      C(IDC_DATE_TO_DAY, K::Edit, "", kHiddenNumber, 56, 69, 25, 14),
      C(IDC_DATE_TO_MONTH, K::Edit, "", kHiddenNumber, 85, 69, 25, 14),
      C(IDC_DATE_TO_YEAR, K::Edit, "", kHiddenNumber, 115, 69, 25, 14),
      C(IDC_SHIFT_FROM, K::Edit, "", kHiddenNumber, 56, 91, 40, 14),
      C(IDC_SHIFT_TO, K::Edit, "", kHiddenNumber, 56, 110, 40, 14),
      C(IDC_RANGE_QUERY, K::PushButton, "  Запрос диапазонов",
        kButton | st::Multiline | st::VCenter | st::Hidden | st::Disabled, 147, 54, 60, 27),
      C(IDC_KPK_NUMBER, K::Edit, "", kHiddenNumber, 56, 132, 61, 14),
      C(IDC_ALL_DOCUMENTS, K::CheckBox, "Снять все документы", kCheck | st::Hidden, 56, 175, 89,
        10),
      C(IDC_REPORT_TYPE, K::DropDownList, "", st::TabStop | st::Sort | st::VScroll | st::Hidden, 55,
        155, 130, 118),
      C(IDC_PRINT_REPORT, K::CheckBox, "Печатать отчет", kCheck | st::Hidden, 56, 190, 67, 10),
      C(kNoId, K::Label, "Пароль:", st::Center, 232, 8, 38, 12),
      C(kNoId, K::Label, "Результат:", 0, 8, 259, 38, 8),
      C(kNoId, K::Label, "Параметр:", 0, 7, 274, 37, 8),
      C(IDC_PARAM_LINE, K::Edit, "", st::TabStop | st::ReadOnly | st::Border | st::AutoHScroll, 54,
        273, 267, 13),
      C(IDC_RESULT_LINE, K::Edit, "", st::TabStop | st::ReadOnly | st::Border | st::AutoHScroll, 54,
        257, 267, 12),
      C(IDC_JOURNAL, K::ListBox, "", st::TabStop | st::NoSelection | st::VScroll | st::Border, 9,
        19, 205, 219),
      C(IDC_LABEL_DATE_FROM, K::Label, "Дата С:", st::Hidden, 24, 52, 27, 8),
      C(IDC_LABEL_DATE_TO, K::Label, "Дата По:", st::Hidden, 19, 70, 32, 8),
      C(IDC_LABEL_SHIFT_FROM, K::Label, "Смена С:", st::Hidden, 18, 94, 32, 8),
      C(IDC_LABEL_SHIFT_TO, K::Label, "Смена По:", st::Hidden, 13, 113, 36, 8),
      C(IDC_LABEL_KPK, K::Label, "Номер КПК:", st::Hidden, 8, 136, 42, 8),
      C(IDC_LABEL_REPORT_TYPE, K::Label, "Тип отчета:", st::Hidden, 13, 157, 40, 8),
      C(IDC_PROGRESS, K::ProgressBar, "", st::Smooth | st::Border, 3, 248, 220, 6),
  };
  return t;
}

// Only the version list is filled at run time, by CAboutDlg::OnInitDialog; everything else is
// fixed here. CAboutDlg handles no commands itself, so the OK button relies on the base Dialog to
// close the window.
DialogTemplate BuildAbout() {
  using K = ControlKind;
  using namespace res;
  DialogTemplate t;
  t.resourceId = IDD_ABOUTBOX;
  t.caption = "О программе";
  t.width = 235;
  t.height = 173;
  t.fontName = "MS Sans Serif";
  t.fontPoints = 8;
  t.style = ds::ModalFrame | ds::SysMenu;
  // The pictures are stacked by their numbers: the title starts at 54 and is 15 high, so it ends
  // at 69, exactly where the stripe begins. Moving one means moving the other.
  t.controls = {
      C(platform::dialogs::kIdOk, K::PushButton, "OK", kButton, 79, 149, 78, 14),
      C(kNoId, K::Picture, "", st::RealSize, 0, 0, 235, 52, IDB_BANNER),
      C(IDC_VERSIONS, K::ListBox, "", st::TabStop | st::Sort | st::Border | st::VScroll, 45, 85,
        178, 58),
      C(kNoId, K::Label, "Детально:", 0, 6, 88, 36, 8),
      C(kNoId, K::Picture, "", 0, 0, 69, 235, 6, IDB_STRIPE),
      C(kNoId, K::Label, "Продукт:", 0, 8, 56, 31, 8),
      C(kNoId, K::Picture, "", 0, 41, 54, 113, 15, IDB_TITLE),
  };
  return t;
}

DialogTemplate BuildFileExists() {
  using K = ControlKind;
  using namespace res;
  DialogTemplate t;
  t.resourceId = IDD_FILE_EXISTS;
  t.caption = "Диалог";
  t.width = 335;
  t.height = 70;
  t.fontName = "MS Sans Serif";
  t.fontPoints = 8;
  t.style = ds::ModalFrame | ds::SysMenu;
  t.controls = {
      C(platform::dialogs::kIdCancel, K::PushButton, "Отмена", kButton, 260, 47, 67, 15),
      C(kNoId, K::Label, "Файл с данным именем уже существует.", 0, 7, 7, 147, 11),
      C(kNoId, K::Label, "- Для дописывания отчета в конец файла, нажмите \"Дописать\".", 0, 23, 22,
        221, 8),
      C(kNoId, K::Label, "- Для перезаписи файла, нажмите \"Перезаписать\".", 0, 23, 32, 178, 8),
      C(kNoId, K::Label, "- Для выбора другого файла нажмите \"Отмена\".", 0, 23, 42, 166, 8),
      C(IDC_APPEND, K::PushButton, "Дописать", kButton, 260, 7, 67, 15),
      C(IDC_OVERWRITE, K::PushButton, "Перезаписать", kButton, 260, 27, 67, 15),
  };
  return t;
}

}  // namespace

// The template is built on the first call and lives until the program ends, so the reference stays
// valid for every dialog made from it. C++ guarantees that the static is initialized once even if
// threads race for it.
const DialogTemplate& MainWindowTemplate() {
  static const DialogTemplate t = BuildMain();
  return t;
}

// Shared by all About dialogs. It is const, so text added at run time goes to the window's
// controls and never into the template.
const DialogTemplate& AboutTemplate() {
  static const DialogTemplate t = BuildAbout();
  return t;
}

// A new CFileExistsDlg is made for each question, but the layout behind them is built just once.
const DialogTemplate& FileExistsTemplate() {
  static const DialogTemplate t = BuildFileExists();
  return t;
}

}  // namespace app
