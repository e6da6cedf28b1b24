// SPDX-License-Identifier: MIT
#include "reports/ValueLines.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace reports::data {

namespace {

// Shown in place of a value a short reply does not hold (devinfo's kShortReplyText).
constexpr std::string_view kShortReply = "нет данных (ответ ККМ слишком короткий)";
// Shown by the device dump in place of a value whose read failed, before the driver's reason.
constexpr std::string_view kNotRead = "не прочитано — (";

enum class Kind { Int, Money, Date, Time, Text, Mode, IntOrShort, MoneyOrShort, True, False };

using S = Section;

struct Entry {
  Section section;
  std::string_view label;  // before the colon, trimmed
  const char* key;
  Kind kind;
};

// The labels of the journal lines and of the dump, as devinfo writes them.
constexpr Entry kEntries[] = {
    // KKM state: the journal and the dump's first section.
    {S::KkmState, "Режим", "mode", Kind::Mode},
    {S::KkmState, "Кассир", "cashier", Kind::Int},
    {S::KkmState, "Номер ККМ в зале", "hallNumber", Kind::Int},
    {S::KkmState, "Текущая дата", "currentDate", Kind::Date},
    {S::KkmState, "Текущее время", "currentTime", Kind::Time},
    {S::KkmState, "Номер чека", "receiptNumber", Kind::Int},
    {S::KkmState, "Пароль введен", "passwordEntered", Kind::True},
    {S::KkmState, "Пароль не введен", "passwordEntered", Kind::False},
    {S::KkmState, "Положение десятичной точки", "decimalPlaces", Kind::Int},
    {S::KkmState, "Номер последней закрытой смены", "lastClosedShift", Kind::Int},
    {S::KkmState, "Текущая сумма чека", "receiptSum", Kind::MoneyOrShort},
    {S::KkmState, "Модель", "model", Kind::Int},
    {S::KkmState, "Версия ПО ККМ", "firmwareVersion", Kind::Text},
    {S::KkmState, "Заводской номер", "factoryNumber", Kind::Text},
    {S::KkmState, "Соединение по порту", "port", Kind::Int},
    {S::KkmState, "Состояние принтера", "printer", Kind::IntOrShort},
    // Block versions: the journal's labels and the dump's.
    {S::Blocks, "Тип блока", "block", Kind::Int},
    {S::Blocks, "Номер блока", "block", Kind::Int},
    {S::Blocks, "Версия ПО", "version", Kind::Int},
    {S::Blocks, "Версия", "version", Kind::Int},
    {S::Blocks, "Подверсия ПО", "subversion", Kind::Int},
    {S::Blocks, "Подверсия", "subversion", Kind::Int},
    {S::Blocks, "Сборка ПО", "build", Kind::Int},
    {S::Blocks, "Сборка", "build", Kind::Int},
    {S::Blocks, "Кодовая страница", "codePage", Kind::Int},
    // Registers: numbered as the register's groups are.
    {S::Registers, "1. Сумма продаж", "sales", Kind::Money},
    {S::Registers, "1. Сумма возвратов", "returns", Kind::Money},
    {S::Registers, "1. Сумма аннулирований", "annulments", Kind::Money},
    {S::Registers, "2. Сумма сторно прождаж", "stornoSales", Kind::Money},
    {S::Registers, "2. Сумма сторно возвратов", "stornoReturns", Kind::Money},
    {S::Registers, "2. Сумма сторно аннулирований", "stornoAnnulments", Kind::Money},
    {S::Registers, "3. Сумма платежей продаж 1", "salePayment1", Kind::Money},
    {S::Registers, "3. Сумма платежей продаж 2", "salePayment2", Kind::Money},
    {S::Registers, "3. Сумма платежей продаж 3", "salePayment3", Kind::Money},
    {S::Registers, "3. Сумма платежей продаж 4", "salePayment4", Kind::Money},
    {S::Registers, "3. Сумма платежей возвратов 1", "returnPayment1", Kind::Money},
    {S::Registers, "3. Сумма платежей возвратов 2", "returnPayment2", Kind::Money},
    {S::Registers, "3. Сумма платежей возвратов 3", "returnPayment3", Kind::Money},
    {S::Registers, "3. Сумма платежей возвратов 4", "returnPayment4", Kind::Money},
    {S::Registers, "3. Сумма платежей аннулирований 1", "annulmentPayment1", Kind::Money},
    {S::Registers, "3. Сумма платежей аннулирований 2", "annulmentPayment2", Kind::Money},
    {S::Registers, "3. Сумма платежей аннулирований 3", "annulmentPayment3", Kind::Money},
    {S::Registers, "3. Сумма платежей аннулирований 4", "annulmentPayment4", Kind::Money},
    {S::Registers, "4. Сумма внесений", "cashIn", Kind::Money},
    {S::Registers, "5. Сумма выплат", "cashOut", Kind::Money},
    {S::Registers, "6. Количество продаж", "saleCount", Kind::Int},
    {S::Registers, "6. Количество возвратов", "returnCount", Kind::Int},
    {S::Registers, "6. Количество аннулирований", "annulmentCount", Kind::Int},
    {S::Registers, "7. Количество сторно продаж", "stornoSaleCount", Kind::Int},
    {S::Registers, "7. Количество сторно возвратов", "stornoReturnCount", Kind::Int},
    {S::Registers, "7. Количество сторно аннулирований", "stornoAnnulmentCount", Kind::Int},
    {S::Registers, "8. Количество внесений", "cashInCount", Kind::Int},
    {S::Registers, "9. Количество выплат", "cashOutCount", Kind::Int},
    {S::Registers, "10. Наличность", "cash", Kind::Money},
    {S::Registers, "11. Выручка", "revenue", Kind::Money},
    {S::Registers, "12. Сменный итог", "shiftTotal", Kind::Money},
    {S::Registers, "13. Необнуляемая сумма", "nonResettable", Kind::Money},
    {S::Registers, "14. Последняя необнуляемая сумма", "lastNonResettable", Kind::Money},
    {S::Registers, "15. Кол-во ост. перерегистраций", "reregistrationsLeft", Kind::IntOrShort},
    {S::Registers, "16. Кол-во ост. сменных записей", "shiftRecordsLeft", Kind::Int},
    {S::Registers, "17. Текущая дата", "currentDate", Kind::Date},
    {S::Registers, "17. Текущее время", "currentTime", Kind::Time},
    {S::Registers, "18. Смена открыта", "shiftOpen", Kind::Int},
    {S::Registers, "18. Дата закрытия смены", "shiftClosedDate", Kind::Date},
    {S::Registers, "18. Время закрытия смены", "shiftClosedTime", Kind::Time},
    {S::Registers, "19. Режим", "mode", Kind::Mode},
    {S::Registers, "19. Состояние чека", "receiptState", Kind::Int},
    {S::Registers, "19. Номер чека", "receiptNumber", Kind::Int},
    {S::Registers, "19. Номер документа", "documentNumber", Kind::Int},
    {S::Registers, "20. Сумма чека", "receiptSum", Kind::Money},
    {S::Registers, "20. Остаток чека", "receiptRest", Kind::Money},
    {S::Registers, "20. Сдача чека", "receiptChange", Kind::Money},
    {S::Registers, "21. Номер последней смены", "lastShift", Kind::Int},
    {S::Registers, "22. Заводской номер", "factoryNumber", Kind::Text},
    {S::Registers, "23. Модель", "model", Kind::Int},
    {S::Registers, "23. Версия ПО ККМ", "firmwareVersion", Kind::Text},
    {S::Registers, "24. Ширина ЧЛ в символах", "tapeWidthChars", Kind::Int},
    {S::Registers, "24. Ширина ЧЛ в пикселах", "tapeWidthPixels", Kind::Int},
    {S::Registers, "25. Длинна пакета ККМ", "packetLength", Kind::IntOrShort},
    {S::Registers, "26. Количество оставшихся активизаций ЭКЛЗ", "eklzActivationsLeft",
     Kind::IntOrShort},
    {S::Registers, "27. ИНН фискализации", "fiscalInn", Kind::Text},
    {S::Registers, "27. РНМ фискализации", "fiscalRnm", Kind::Text},
    {S::Registers, "27. Смена фискализации", "fiscalShift", Kind::Int},
    {S::Registers, "27. Дата фискализации", "fiscalDate", Kind::Date},
    {S::Registers, "28. Номер ЭКЛЗ", "eklzNumber", Kind::Text},
    {S::Registers, "28. Дата активизации ЭКЛЗ", "eklzActivationDate", Kind::Date},
    {S::Registers, "28. Смена активизации ЭКЛЗ", "eklzActivationShift", Kind::Int},
    // EKLZ state: the journal and the dump's last section.
    {S::EklzState, "Итог текущего документа", "documentTotal", Kind::Money},
    {S::EklzState, "Дата последнего документа", "lastDocumentDate", Kind::Date},
    {S::EklzState, "Время последнего документа", "lastDocumentTime", Kind::Time},
    {S::EklzState, "Номер КПК последнего документа", "lastKpk", Kind::Int},
    {S::EklzState, "Серийный номер ЭКЛЗ", "serialNumber", Kind::Int},
    {S::EklzState, "Номер текущей смены", "shift", Kind::Int},
    {S::EklzState, "Флаги", "flags", Kind::Int},
    {S::EklzState, "Тип документа", "documentType", Kind::Int},
    {S::EklzState, "Архив открыт", "archiveOpen", Kind::Int},
    {S::EklzState, "ЭКЛЗ активизирована", "activated", Kind::Int},
    {S::EklzState, "Отчет открыт", "reportOpen", Kind::Int},
    {S::EklzState, "Документ открыт", "documentOpen", Kind::Int},
    {S::EklzState, "Смена открыта", "shiftOpen", Kind::Int},
    {S::EklzState, "Неисправимая ошибка", "fatalError", Kind::Int},
    {S::EklzState, "Состояние ЭКЛЗ", "state", Kind::IntOrShort},
    {S::EklzState, "Ошибка", "error", Kind::Text},
    // What "ranges" prints.
    {S::Ranges, "Дата С", "dateFrom", Kind::Date},
    {S::Ranges, "Дата По", "dateTo", Kind::Date},
    {S::Ranges, "Смена С", "shiftFrom", Kind::Int},
    {S::Ranges, "Смена По", "shiftTo", Kind::Int},
    {S::Ranges, "Номер КПК", "kpk", Kind::Int},
};

// Lines that are a value whole, without a label.
struct WholeLine {
  Section section;
  std::string_view line;  // trimmed
  const char* key;
  bool value;
};
constexpr WholeLine kWholeLines[] = {
    {S::KkmState, "Касса фискализирована", "fiscalized", true},
    {S::KkmState, "Касса не фискализирована", "fiscalized", false},
    {S::KkmState, "Пароль введен", "passwordEntered", true},
    {S::KkmState, "Пароль не введен", "passwordEntered", false},
    {S::KkmState, "Бумага есть", "paper", true},
    {S::KkmState, "Бумаги нет", "paper", false},
    {S::KkmState, "Связь с принтером чеков есть", "printerLink", true},
    {S::KkmState, "Связи с принтером чеков нет", "printerLink", false},
    {S::KkmState, "Ошибок печатающего устройства нет", "printerError", false},
    {S::KkmState, "Есть ошибка печатающего устройства", "printerError", true},
};

// "<text> (<n>)": the receipt states of the KKM state.
constexpr std::string_view kReceiptStates[] = {"Чек закрыт", "Открыт чек продажи",
                                               "Открыт чек возврата продажи",
                                               "Открыт чек аннулирования продажи"};

std::optional<int64_t> Digits(std::string_view text, std::size_t most) {
  if (text.empty() || text.size() > most) return std::nullopt;
  int64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
  }
  return value;
}

std::optional<int64_t> Fixed(std::string_view text, std::size_t places) {
  bool negative = !text.empty() && text.front() == '-';
  if (negative) text.remove_prefix(1);
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot - 1 != places) return std::nullopt;
  const auto whole = Digits(text.substr(0, dot), 16);
  const auto part = Digits(text.substr(dot + 1), places);
  if (!whole || !part) return std::nullopt;
  int64_t scale = 1;
  for (std::size_t i = 0; i < places; ++i) scale *= 10;
  const int64_t value = *whole * scale + *part;
  return negative ? -value : value;
}

// Up to three numbers joined by sep.
std::optional<std::array<int64_t, 3>> Parts(std::string_view text, char sep, int count) {
  std::array<int64_t, 3> out{};
  for (int i = 0; i < count; ++i) {
    const std::size_t end = i + 1 < count ? text.find(sep) : text.size();
    if (end == std::string_view::npos) return std::nullopt;
    const auto v = Digits(text.substr(0, end), 6);
    if (!v) return std::nullopt;
    out[static_cast<std::size_t>(i)] = *v;
    text.remove_prefix(std::min(end + 1, text.size()));
  }
  return out;
}

std::string TwoDigits(int64_t v) {
  std::string s = std::to_string(v);
  return v < 10 ? "0" + s : s;
}

Json Typed(Kind kind, std::string_view value, int moneyPlaces, bool& good) {
  good = true;
  // A value the dump could not read is no value of any kind.
  if (value.starts_with(kNotRead)) return nullptr;
  auto orNull = [&good](auto optional) -> Json {
    if (!optional) {
      good = false;
      return nullptr;
    }
    return *optional;
  };
  switch (kind) {
    case Kind::Int:
      return orNull(NumberFromText(value));
    case Kind::Money: {
      const auto v = HundredthsFromText(value);
      if (!v) return orNull(v);
      return DecimalString(*v, moneyPlaces);
    }
    case Kind::MoneyOrShort:
      if (value == kShortReply) return nullptr;
      return Typed(Kind::Money, value, moneyPlaces, good);
    case Kind::IntOrShort:
      if (value == kShortReply) return nullptr;
      return orNull(NumberFromText(value));
    case Kind::Date:
      return orNull(IsoDate(value));
    case Kind::Time:
      return orNull(IsoTime(value));
    case Kind::Text:
      return std::string(value);
    case Kind::Mode: {
      const auto p = Parts(value, '.', 2);
      if (!p) return orNull(std::optional<int>());
      Json mode = Json::object();
      mode["mode"] = (*p)[0];
      mode["subMode"] = (*p)[1];
      return mode;
    }
    case Kind::True:
    case Kind::False:
      // The dump writes these with the digit the flag has.
      if (value != (kind == Kind::True ? "1" : "0")) good = false;
      return kind == Kind::True;
  }
  good = false;
  return nullptr;
}

}  // namespace

std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<int64_t> HundredthsFromText(std::string_view text) { return Fixed(text, 2); }
std::optional<int64_t> ThousandthsFromText(std::string_view text) { return Fixed(text, 3); }
std::optional<int64_t> NumberFromText(std::string_view text) { return Digits(text, 18); }

std::string DecimalString(int64_t units, int places) {
  places = std::clamp(places, 0, 18);
  const bool negative = units < 0;
  // In unsigned arithmetic so that the smallest int64 keeps its digits.
  uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string digits = std::to_string(magnitude);
  if (digits.size() <= static_cast<std::size_t>(places))
    digits.insert(0, static_cast<std::size_t>(places) + 1 - digits.size(), '0');
  if (places > 0) digits.insert(digits.size() - static_cast<std::size_t>(places), ".");
  return negative ? "-" + digits : digits;
}

std::optional<std::string> IsoDate(std::string_view text) {
  const char sep = text.find('/') != std::string_view::npos ? '/' : '.';
  const auto p = Parts(text, sep, 3);
  if (!p) return std::nullopt;
  int64_t day = (*p)[0], month = (*p)[1], year = (*p)[2];
  if (year < 100) year += 2000;
  if (year > 9999 || month < 1 || month > 12 || day < 1) return std::nullopt;
  static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  if (day > kDays[month - 1] || (month == 2 && day == 29 && !leap)) return std::nullopt;
  std::string y = std::to_string(year);
  y.insert(0, 4 - y.size(), '0');
  return y + "-" + TwoDigits(month) + "-" + TwoDigits(day);
}

std::optional<std::string> IsoTime(std::string_view text) {
  const int count = text.find(':') != text.rfind(':') ? 3 : 2;
  const auto p = Parts(text, ':', count);
  if (!p || (*p)[0] > 23 || (*p)[1] > 59 || (*p)[2] > 59) return std::nullopt;
  std::string out = TwoDigits((*p)[0]) + ":" + TwoDigits((*p)[1]);
  if (count == 3) out += ":" + TwoDigits((*p)[2]);
  return out;
}

std::optional<LineValue> ValueFromLine(Section section, std::string_view line, int moneyPlaces) {
  const std::string_view whole = Trim(line);
  for (const WholeLine& w : kWholeLines) {
    if (w.section == section && whole == w.line) return LineValue{w.key, w.value};
  }
  if (section == Section::KkmState) {
    for (std::size_t i = 0; i < std::size(kReceiptStates); ++i) {
      const std::string_view name = kReceiptStates[i];
      if (whole.starts_with(name) && whole.substr(name.size()).starts_with(" (") &&
          whole.ends_with(")")) {
        const auto n =
            NumberFromText(whole.substr(name.size() + 2, whole.size() - name.size() - 3));
        if (n) return LineValue{"receiptState", *n};
      }
    }
  }
  if (section == Section::Registers && whole.ends_with(". Чек открыт - операция невозможна")) {
    const auto group = NumberFromText(whole.substr(0, whole.find('.')));
    if (group) return LineValue{"unavailableGroup", *group};
  }
  if (section == Section::Blocks && whole.starts_with("Список блоков прерван"))
    return LineValue{"listCut", std::string(whole)};
  const std::size_t colon = whole.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string_view label = Trim(whole.substr(0, colon));
  const std::string_view value = Trim(whole.substr(colon + 1));
  for (const Entry& e : kEntries) {
    if (e.section != section || e.label != label) continue;
    bool good = false;
    Json typed = Typed(e.kind, value, moneyPlaces, good);
    if (!good) return std::nullopt;
    return LineValue{e.key, std::move(typed)};
  }
  return std::nullopt;
}

}  // namespace reports::data
