// SPDX-License-Identifier: MIT
#pragma once

#include "archive/OverviewPage.h"

namespace pagetest {

// A small archive's figures: seven shifts (one without returns, one that fails its check), five
// days, two checks of which one fails, three parts of which one ended short.
inline archive::PageModel SmallArchive() {
  archive::PageModel m;
  m.factoryNumber = "000012345678";
  m.eklzNumber = "0123456789";
  m.inn = "007712345678";
  m.rnm = "0000123456";
  m.periodFrom = "2004-06-14";
  m.periodTo = "2004-06-18";
  m.shiftCount = 7;
  m.documentCount = 123456;
  m.takenStarted = "2027-01-02T20:15:00Z";
  m.takenUpdated = "2027-01-02T20:47:09Z";
  m.programVersion = "1.0.0";
  m.driverVersion = "AddIn.Fiskolan 1.0.0";
  m.checked = true;
  const struct {
    int number;
    const char *first, *last;
    int64_t documents, sales, returns;
    bool holds;
  } shifts[] = {
      {120, "2004-06-14", "2004-06-14", 14, 1'523'456, 12'000, true},
      {121, "2004-06-14", "2004-06-15", 30, 123'456'789, 45'050, true},
      {122, "2004-06-15", "2004-06-15", 9, 98'765'432, 0, false},
      {123, "2004-06-16", "2004-06-16", 21, 61'000'001, 3'000'000, true},
      {124, "2004-06-16", "2004-06-17", 18, 45'000'000, 1'250'000, true},
      {125, "2004-06-17", "2004-06-17", 25, 87'654'321, 9'999'999, true},
      {126, "2004-06-18", "2004-06-18", 6, 30'000'000, 800'000, true},
  };
  for (const auto& s : shifts) {
    archive::PageShift p;
    p.number = s.number;
    p.firstDate = s.first;
    p.lastDate = s.last;
    p.documents = s.documents;
    p.sales = s.sales;
    p.saleReturns = s.returns;
    p.holds = s.holds;
    if (!s.holds)
      p.problem = "смена 122: продажи: по документам 987 654,32, в итогах смены 987 644,32";
    m.shifts.push_back(p);
  }
  m.days = {{"2004-06-14", 30},
            {"2004-06-15", 25},
            {"2004-06-16", 31},
            {"2004-06-17", 32},
            {"2004-06-18", 5}};
  m.checks = {
      {1, "Файлы архива совпадают с manifest.json", "файлов: 6", true, {}, 0},
      {6,
       "Итоги смен совпадают с документами",
       "смен 7",
       false,
       {{"shifts.txt, строка 310",
         "смена 122: продажи: по документам 987654.32, в итогах смены 987644.32"},
        {"documents.txt, строка 9120, КПК 917",
         "смена 122: закрыта документом КПК 917, в итогах смены — КПК 916"}},
       3},
  };
  m.parts = {
      {"device", "Состояние регистратора", "device.txt", "device.json", true, "целиком",
       "2027-01-02T20:15:02Z"},
      {"shift-122-totals", "Итоги смены 122", "shifts.txt", "shifts.json", true, "целиком",
       "2027-01-02T20:16:40Z"},
      {"documents", "Все документы", "documents.txt", "documents.json", false,
       "Отчет снят не полностью: нет связи с устройством", "2027-01-02T20:47:09Z"},
  };
  return m;
}

}  // namespace pagetest
