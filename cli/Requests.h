// SPDX-License-Identifier: MIT
#pragma once

#include "app/ZorvelDlg.h"

namespace cli {

// One request of the command line: its name, its help text and the main window's handler
// it runs. Adding a request is adding one line to the table.
struct Request {
  const char* name;
  const char* help;
  void (app::CZorvelDlg::*handler)();
};

inline constexpr Request kRequests[] = {
    {"about", "версии драйвера и программы (окно «О программе»)", &app::CZorvelDlg::OnAbout},
    {"kkm-state", "состояние ККМ", &app::CZorvelDlg::OnKkmState},
    {"eklz-state", "состояние ЭКЛЗ", &app::CZorvelDlg::OnEklzState},
    {"registers", "регистры ККМ", &app::CZorvelDlg::OnRegisters},
    {"blocks", "версии блоков", &app::CZorvelDlg::OnBlockVersions},
    {"report", "снять отчет из ЭКЛЗ в файл (кнопка «Снять отчет»)", &app::CZorvelDlg::OnTakeReport},
    {"ranges", "диапазоны дат, смен и КПК, которые хранит ЭКЛЗ («Запрос диапазонов»)",
     &app::CZorvelDlg::OnRangeQuery},
};

}  // namespace cli
