// SPDX-License-Identifier: MIT
#pragma once

// The lines a report must give, formatted here from the emulated register's own values (its
// fragments and text lines), not from the bytes the utility decodes.

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "emulator/Device.h"
#include "emulator/Fragments.h"

namespace workflowtest {

// Builds the text lines expected for a report, one fragment at a time, for the tests to compare
// with the file and the journal. FragmentLinesOf asks the emulated device for the fragments of a
// digital request and passes them in order to LinesOf, which writes a title line and then the
// lines that belong to the fragment's code. The small helpers turn stored integers into labelled
// text. Nothing here keeps state between calls, so equal fragments give equal lines.
inline std::string Formatted(const char* label, const char* format, double value) {
  char text[128];
  // The label is joined outside the buffer, so only the number counts towards its 127 characters;
  // snprintf would cut a longer one.
  std::snprintf(text, sizeof text, format, value);
  return label + std::string(text);
}

// Sums are held as whole hundredths: 12345 becomes "123.45" and 5 becomes "0.05".
inline std::string Money(const char* label, int64_t hundredths) {
  return Formatted(label, "%.2f", static_cast<double>(hundredths) / 100.0);
}

// No part is padded with zeros, and the year keeps only its remainder by 100: 15 June 2004 gives
// "15/6/4".
inline std::string DayMonthYear(const char* label, const emulator::DateTime& t) {
  return label + std::to_string(t.date.day) + "/" + std::to_string(t.date.month) + "/" +
         std::to_string(t.date.year % 100);
}

// Unpadded as well, so ten o'clock gives "10:0".
inline std::string HourMinute(const char* label, const emulator::DateTime& t) {
  return label + std::to_string(t.time.hour) + ":" + std::to_string(t.time.minute);
}

inline void AddSums(std::vector<std::string>& out, const emulator::Sums& s) {
  out.push_back(Money("Сумма продажи: ", s.sales));
  out.push_back(Money("Сумма покупки: ", s.purchases));
  out.push_back(Money("Сумма возвратов продажи: ", s.saleReturns));
  out.push_back(Money("Сумма возвратов покупки: ", s.purchaseReturns));
}

inline std::vector<std::string> LinesOf(const emulator::Fragment& f) {
  static const std::map<int, const char*> titles = {{1, "Заголовок документа"},
                                                    {2, "Отдел"},
                                                    {3, "Скидка"},
                                                    {4, "Наценка"},
                                                    {5, "Текст"},
                                                    {6, "Итог документа"},
                                                    {7, "Заголовок ККМ"},
                                                    {8, "Активизация"},
                                                    {9, "Закрытие смены"},
                                                    {10, "Итог закрытия смены"},
                                                    {11, "Строка КПК"},
                                                    {14, "Заголовок смены"},
                                                    {16, "X - отчет"}};
  std::vector<std::string> out;
  auto title = titles.find(f.code);
  if (title == titles.end()) return out;
  out.push_back("Код фрагмента " + std::to_string(f.code) + " (" + title->second + ")");
  switch (f.code) {
    case 1:
      out.push_back("Код команды " + std::to_string(f.commandCode));
      out.push_back(DayMonthYear("Дата: ", f.when));
      out.push_back(HourMinute("Время: ", f.when));
      out.push_back("Кассир " + std::to_string(f.cashier));
      break;
    case 2:
      out.push_back(Formatted("Количество ", "%.3f", static_cast<double>(f.quantity) / 1000.0));
      out.push_back(Money("Сумма ", f.sum));
      out.push_back("Отдел " + std::to_string(f.department));
      break;
    case 3:
      out.push_back(Money("Сумма скидки ", f.sum));
      break;
    case 4:
      out.push_back(Money("Сумма надбавки ", f.sum));
      break;
    case 5:
      out.push_back("Текст: " + f.text);
      break;
    case 6:
      out.push_back(Money("Сумма документа: ", f.sum));
      break;
    case 7:
      out.push_back("Заводской номер ККМ: " + std::to_string(std::stoll(f.factoryNumber)));
      out.push_back("Номер ЭКЛЗ: " + f.eklzNumber);
      out.push_back("ИНН: " + f.inn);
      break;
    case 8:
      out.push_back(DayMonthYear("Дата активизации: ", f.when));
      out.push_back(HourMinute("Время активизации: ", f.when));
      out.push_back("РНМ: " + f.rnm);
      out.push_back("Смена активизации " + std::to_string(f.shift));
      break;
    case 9:
    case 10:
      AddSums(out, f.sums);
      break;
    case 11:
      out.push_back("Номер КПК " + std::to_string(f.kpkNumber));
      out.push_back("Значение КПК " + std::to_string(f.kpkValue));
      break;
    case 14:
      out.push_back(DayMonthYear("Дата: ", f.when));
      out.push_back(HourMinute("Время: ", f.when));
      out.push_back("Оператор: " + std::to_string(f.operatorNumber));
      out.push_back("Смена: " + std::to_string(f.shift));
      break;
    case 16:
      AddSums(out, f.sums);
      out.push_back("Смена: " + std::to_string(f.shift));
      break;
  }
  return out;
}

// The digital form's lines of a request, then its text form's lines, as the journal holds them.
inline std::vector<std::string> FragmentLinesOf(const emulator::Device& twin,
                                                const std::string& digital) {
  std::vector<std::string> lines;
  // Lines are joined without a separator between fragments.
  for (const auto& f : twin.ExpectedFragments(digital))
    for (auto& line : LinesOf(f)) lines.push_back(line);
  return lines;
}

}  // namespace workflowtest
