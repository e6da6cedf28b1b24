// SPDX-License-Identifier: MIT
#pragma once

#include <array>

#include "app/Resource.h"
#include "platform/dialogs/Template.h"

namespace app {

const platform::dialogs::DialogTemplate& MainWindowTemplate();
const platform::dialogs::DialogTemplate& AboutTemplate();
const platform::dialogs::DialogTemplate& FileExistsTemplate();

// The controls of the "Параметры" page, hidden on "Журнал".
inline constexpr std::array<int, 19> kParameterPage = {
    res::IDC_DATE_FROM_DAY,   res::IDC_DATE_FROM_MONTH, res::IDC_DATE_FROM_YEAR,
    res::IDC_DATE_TO_DAY,     res::IDC_DATE_TO_MONTH,   res::IDC_DATE_TO_YEAR,
    res::IDC_SHIFT_FROM,      res::IDC_SHIFT_TO,        res::IDC_KPK_NUMBER,
    res::IDC_LABEL_DATE_FROM, res::IDC_LABEL_DATE_TO,   res::IDC_LABEL_SHIFT_FROM,
    res::IDC_LABEL_SHIFT_TO,  res::IDC_LABEL_KPK,       res::IDC_LABEL_REPORT_TYPE,
    res::IDC_REPORT_TYPE,     res::IDC_ALL_DOCUMENTS,   res::IDC_PRINT_REPORT,
    res::IDC_RANGE_QUERY};

// What SetControlsEnabled switches, in its order.
inline constexpr std::array<int, 9> kRequestControls = {
    res::IDC_KKM_STATE,  res::IDC_BLOCK_VERSIONS, res::IDC_REGISTERS,
    res::IDC_EKLZ_STATE, res::IDC_TAKE_REPORT,    res::IDC_RANGE_QUERY,
    res::IDC_SETTINGS,   res::IDC_ABOUT,          res::IDC_EXIT};

// The entries of the report type list, in the order they are added (the list sorts them).
inline constexpr std::array<const char*, 8> kReportTypes = {"Итоги активизации",
                                                            "Итоги смены",
                                                            "Контрольная лента смены",
                                                            "Документ по номеру КПК",
                                                            "По датам краткий по итогам смен",
                                                            "По датам полный по итогам смен",
                                                            "По сменам краткий по итогам смен",
                                                            "По сменам полный по итогам смен"};

}  // namespace app
