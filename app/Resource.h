// SPDX-License-Identifier: MIT
#pragma once

// Resource and control ids of the program's dialogs, icon and bitmaps.
namespace app::res {

inline constexpr int IDR_MAINFRAME = 128;  // the program icon
// Goes into DialogTemplate::resourceId in Templates.cpp, as do the other two IDD_ values; the host
// gets it with the template.
inline constexpr int IDD_ZORVEL_DIALOG = 102;
inline constexpr int IDD_ABOUTBOX = 132;
// The three IDB_ values are the image argument of picture controls in the About template, not
// control ids.
inline constexpr int IDB_BANNER = 136;
inline constexpr int IDB_STRIPE = 137;
inline constexpr int IDB_TITLE = 138;
inline constexpr int IDD_FILE_EXISTS = 140;

// Main window.
inline constexpr int IDC_SETTINGS = 1000;
// Controls are found by these numbers when they are enabled, shown or exchanged, so ids within one
// dialog must stay distinct.
inline constexpr int IDC_TAKE_REPORT = 1001;
inline constexpr int IDC_REPORT_TYPE = 1003;
inline constexpr int IDC_PASSWORD = 1004;
inline constexpr int IDC_KKM_STATE = 1007;
inline constexpr int IDC_DEVICE_ON = 1008;
inline constexpr int IDC_ABOUT = 1019;
inline constexpr int IDC_PARAM_LINE = 1023;
inline constexpr int IDC_RESULT_LINE = 1024;
// Page index 0 is the journal and 1 the parameters; OnTabChanged relies on that order.
inline constexpr int IDC_PAGE_TABS = 1026;
inline constexpr int IDC_EKLZ_STATE = 1029;
inline constexpr int IDC_BLOCK_VERSIONS = 1032;
inline constexpr int IDC_REGISTERS = 1033;
inline constexpr int IDC_JOURNAL = 1034;
inline constexpr int IDC_DATE_FROM_DAY = 1035;
inline constexpr int IDC_DATE_FROM_MONTH = 1036;
inline constexpr int IDC_DATE_FROM_YEAR = 1037;
inline constexpr int IDC_DATE_TO_DAY = 1038;
inline constexpr int IDC_DATE_TO_MONTH = 1039;
inline constexpr int IDC_DATE_TO_YEAR = 1040;
inline constexpr int IDC_SHIFT_FROM = 1041;
inline constexpr int IDC_SHIFT_TO = 1042;
inline constexpr int IDC_KPK_NUMBER = 1043;
// These labels have ids, unlike the fixed ones made with kNoId, because kParameterPage shows and
// hides them with their fields.
inline constexpr int IDC_LABEL_DATE_FROM = 1044;
inline constexpr int IDC_LABEL_DATE_TO = 1045;
inline constexpr int IDC_LABEL_SHIFT_FROM = 1046;
inline constexpr int IDC_LABEL_SHIFT_TO = 1047;
inline constexpr int IDC_LABEL_KPK = 1048;
inline constexpr int IDC_LABEL_REPORT_TYPE = 1049;
inline constexpr int IDC_ALL_DOCUMENTS = 1050;
inline constexpr int IDC_PRINT_REPORT = 1051;
inline constexpr int IDC_PROGRESS = 1054;
// Listed in both kParameterPage and kRequestControls: the tab decides whether it is visible, the
// device whether it is enabled.
inline constexpr int IDC_RANGE_QUERY = 1057;
inline constexpr int IDC_EXIT = 2;  // the cancel command

// About dialog.
inline constexpr int IDC_VERSIONS = 1020;

// File-exists dialog.
inline constexpr int IDC_APPEND = 1052;
// CFileExistsDlg::OnCommand turns this and IDC_APPEND into a Choice before it ends the dialog.
inline constexpr int IDC_OVERWRITE = 1053;

}  // namespace app::res
