// SPDX-License-Identifier: MIT
#include "reports/FragmentLayout.h"

namespace reports {

namespace {

using F = DecodedFragments;

FieldValue Number(int64_t n) { return {n, 0, 0, {}}; }
FieldValue Date(int64_t day, int64_t month, int64_t year) { return {day, month, year, {}}; }
FieldValue Time(int64_t hour, int64_t minute) { return {hour, minute, 0, {}}; }
FieldValue Text(const std::string& text) { return {0, 0, 0, text}; }

// The four sums of a closing or an X-report, from the group that holds them.
template <const F::Totals& (*Group)(const F&)>
std::vector<FragmentField> Totals() {
  return {
      {"Сумма продажи: ", "sales", FieldKind::Money,
       [](const F& f) { return Number(Group(f).sales); }},
      {"Сумма покупки: ", "purchases", FieldKind::Money,
       [](const F& f) { return Number(Group(f).purchases); }},
      {"Сумма возвратов продажи: ", "saleReturns", FieldKind::Money,
       [](const F& f) { return Number(Group(f).saleReturns); }},
      {"Сумма возвратов покупки: ", "purchaseReturns", FieldKind::Money,
       [](const F& f) { return Number(Group(f).purchaseReturns); }},
  };
}

const F::Totals& ShiftClosing(const F& f) { return f.shiftClosing; }
const F::Totals& ShiftClosingTotal(const F& f) { return f.shiftClosingTotal; }
const F::Totals& XReportTotals(const F& f) { return f.xReport.totals; }

std::vector<FragmentField> XReportFields() {
  std::vector<FragmentField> fields = Totals<XReportTotals>();
  fields.push_back(
      {"Смена: ", "shift", FieldKind::Int, [](const F& f) { return Number(f.xReport.shift); }});
  return fields;
}

}  // namespace

const std::vector<FragmentLayout>& FragmentLayouts() {
  static const std::vector<FragmentLayout> layouts = {
      {1,
       "Заголовок документа",
       {{"Код команды ", "commandCode", FieldKind::Int,
         [](const F& f) { return Number(f.documentHeader.commandCode); }},
        {"Дата: ", "date", FieldKind::Date,
         [](const F& f) {
           const auto& d = f.documentHeader;
           return Date(d.day, d.month, d.year);
         }},
        {"Время: ", "time", FieldKind::Time,
         [](const F& f) { return Time(f.documentHeader.hour, f.documentHeader.minute); }},
        {"Кассир ", "cashier", FieldKind::Int,
         [](const F& f) { return Number(f.documentHeader.cashier); }}}},
      {2,
       "Отдел",
       {{"Количество ", "quantity", FieldKind::Quantity,
         [](const F& f) { return Number(f.department.quantity); }},
        {"Сумма ", "sum", FieldKind::Money, [](const F& f) { return Number(f.department.sum); }},
        {"Отдел ", "department", FieldKind::Int,
         [](const F& f) { return Number(f.department.department); }}}},
      {3,
       "Скидка",
       {{"Сумма скидки ", "sum", FieldKind::Money,
         [](const F& f) { return Number(f.discount.sum); }}}},
      {4,
       "Наценка",
       {{"Сумма надбавки ", "sum", FieldKind::Money,
         [](const F& f) { return Number(f.markup.sum); }}}},
      {5,
       "Текст",
       {{"Текст: ", "text", FieldKind::Text, [](const F& f) { return Text(f.text.text); }}}},
      {6,
       "Итог документа",
       {{"Сумма документа: ", "sum", FieldKind::Money,
         [](const F& f) { return Number(f.documentTotal.sum); }}}},
      {7,
       "Заголовок ККМ",
       {{"Заводской номер ККМ: ", "factoryNumber", FieldKind::Int,
         [](const F& f) { return Number(f.kkmHeader.factoryNumber); }},
        {"Номер ЭКЛЗ: ", "eklzNumber", FieldKind::Text,
         [](const F& f) { return Text(f.kkmHeader.eklzNumber); }},
        {"ИНН: ", "inn", FieldKind::Text, [](const F& f) { return Text(f.kkmHeader.inn); }}}},
      {8,
       "Активизация",
       {{"Дата активизации: ", "date", FieldKind::Date,
         [](const F& f) {
           const auto& a = f.activation;
           return Date(a.day, a.month, a.year);
         }},
        {"Время активизации: ", "time", FieldKind::Time,
         [](const F& f) { return Time(f.activation.hour, f.activation.minute); }},
        {"РНМ: ", "rnm", FieldKind::Text, [](const F& f) { return Text(f.activation.rnm); }},
        {"Смена активизации ", "shift", FieldKind::Int,
         [](const F& f) { return Number(f.activation.shift); }}}},
      {9, "Закрытие смены", Totals<ShiftClosing>()},
      {10, "Итог закрытия смены", Totals<ShiftClosingTotal>()},
      {11,
       "Строка КПК",
       {{"Номер КПК ", "kpkNumber", FieldKind::Int,
         [](const F& f) { return Number(f.kpkLine.kpkNumber); }},
        {"Значение КПК ", "kpkValue", FieldKind::Int,
         [](const F& f) { return Number(f.kpkLine.kpkValue); }}}},
      {14,
       "Заголовок смены",
       {{"Дата: ", "date", FieldKind::Date,
         [](const F& f) {
           const auto& s = f.shiftHeader;
           return Date(s.day, s.month, s.year);
         }},
        {"Время: ", "time", FieldKind::Time,
         [](const F& f) { return Time(f.shiftHeader.hour, f.shiftHeader.minute); }},
        {"Оператор: ", "operator", FieldKind::Int,
         [](const F& f) { return Number(f.shiftHeader.op); }},
        {"Смена: ", "shift", FieldKind::Int,
         [](const F& f) { return Number(f.shiftHeader.shift); }}}},
      {16, "X - отчет", XReportFields()},
  };
  return layouts;
}

const FragmentLayout* FragmentLayoutOf(int32_t code) {
  for (const FragmentLayout& layout : FragmentLayouts())
    if (layout.code == code) return &layout;
  return nullptr;
}

}  // namespace reports
