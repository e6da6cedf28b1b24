// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "reports/ValueLines.h"

// The lines of the device sections: the KKM state, the block versions, the registers and the
// EKLZ state, as the dump writes them at the top of a report file and the journal shows them, and
// the ranges the command line prints. One table that the writers write from and the readers read
// back with, so that a label, a key or a kind cannot differ between the two. It depends on the
// value texts alone, so that the report decoder, which sits below the device information, reads
// a dump by the very table its writer used.
namespace devinfo {

using Json = reports::data::Json;

// The state requests whose journal lines are read back, and the dump's sections.
enum class Section { KkmState, Blocks, Registers, EklzState, Ranges };

// How a line holds its value.
enum class LineKind {
  Int,           // "<label>: 12"
  Money,         // "<label>: 12.34": hundredths, read back with the register's decimal places
  Date,          // "<label>: d/m/y"
  DottedDate,    // "<label>: d.m.y" in the dump, "d/m/y" in the journal
  Time,          // "<label>: h:m:s"
  HourMinute,    // "<label>: h:m"
  Mode,          // "<label>: mode.subMode"
  Text,          // "<label>: <text as it is>"
  IntOrShort,    // Int, or kShortReplyText for a reply too short to hold it
  MoneyOrShort,  // Money, or kShortReplyText
  Flag,          // "<label>: 1": the label says the flag (`means`), the digit repeats it
  Whole,         // the label alone is the line, and says the flag (`means`)
  Numbered,      // "<label> (n)": the label names state `means`, n is its number
  Group,         // "<n><label>": n is the register group the line stands for
  Cut,           // "<label>: <why>": the whole line is the value
};

// Which writers write a line.
inline constexpr uint8_t kInDump = 1;
inline constexpr uint8_t kInJournal = 2;
inline constexpr uint8_t kInBoth = kInDump | kInJournal;
inline constexpr uint8_t kPrinted = 4;  // by the command line's "ranges"

struct DeviceLine {
  Section section;
  std::string_view label;  // as written, with any indent; the readers take it trimmed
  const char* key;         // of the value in the data read back
  LineKind kind;
  uint8_t where;
  // What the dump writes after the label's colon: the tabs that align its values.
  std::string_view dumpGap = " ";
  int means = 0;  // see Flag, Whole and Numbered
};

// Shown in place of a value that a reply too short for its layout does not hold.
inline constexpr const char* kShortReplyText = "нет данных (ответ ККМ слишком короткий)";
// Shown by the dump in place of a value whose read failed, before the driver's "(<code>) <text>".
inline constexpr std::string_view kNotReadText = "не прочитано — ";

namespace table {
using S = Section;
using K = LineKind;

// Every line, in the order the dump writes them within its section (the journal's lines of the
// block list before the dump's).
inline constexpr DeviceLine kDeviceLines[] = {
    // The KKM state: the journal and the dump's first section.
    {S::KkmState, "Режим", "mode", K::Mode, kInBoth, "\t\t\t\t"},
    {S::KkmState, "Номер чека", "receiptNumber", K::Int, kInBoth, "\t\t\t"},
    {S::KkmState, "Чек закрыт", "receiptState", K::Numbered, kInBoth, "", 0},
    {S::KkmState, "Открыт чек продажи", "receiptState", K::Numbered, kInBoth, "", 1},
    {S::KkmState, "Открыт чек возврата продажи", "receiptState", K::Numbered, kInBoth, "", 2},
    {S::KkmState, "Открыт чек аннулирования продажи", "receiptState", K::Numbered, kInBoth, "", 3},
    {S::KkmState, "Текущая дата", "currentDate", K::Date, kInBoth, "\t\t\t"},
    {S::KkmState, "Текущее время", "currentTime", K::Time, kInBoth, "\t\t\t"},
    {S::KkmState, "Касса фискализирована", "fiscalized", K::Whole, kInBoth, "", 1},
    {S::KkmState, "Касса не фискализирована", "fiscalized", K::Whole, kInBoth, "", 0},
    {S::KkmState, "Номер ККМ в зале", "hallNumber", K::Int, kInBoth, "\t\t"},
    {S::KkmState, "Кассир", "cashier", K::Int, kInBoth, "\t\t\t\t"},
    {S::KkmState, "Пароль введен", "passwordEntered", K::Flag, kInDump, "\t\t\t", 1},
    {S::KkmState, "Пароль не введен", "passwordEntered", K::Flag, kInDump, "\t\t\t", 0},
    {S::KkmState, "Пароль введен", "passwordEntered", K::Whole, kInJournal, "", 1},
    {S::KkmState, "Пароль не введен", "passwordEntered", K::Whole, kInJournal, "", 0},
    {S::KkmState, "Положение десятичной точки", "decimalPlaces", K::Int, kInBoth, "\t"},
    {S::KkmState, "Номер последней закрытой смены", "lastClosedShift", K::Int, kInBoth, ""},
    {S::KkmState, "Текущая сумма чека", "receiptSum", K::MoneyOrShort, kInBoth, "\t\t"},
    {S::KkmState, "Модель", "model", K::Int, kInBoth, "\t\t\t\t"},
    {S::KkmState, "Версия ПО ККМ", "firmwareVersion", K::Text, kInBoth, "\t\t\t"},
    {S::KkmState, "Заводской номер", "factoryNumber", K::Text, kInBoth, "\t\t"},
    {S::KkmState, "Соединение по порту", "port", K::Int, kInBoth, "\t\t"},
    {S::KkmState, "  Бумага есть", "paper", K::Whole, kInBoth, "", 1},
    {S::KkmState, "  Бумаги нет", "paper", K::Whole, kInBoth, "", 0},
    {S::KkmState, "  Связь с принтером чеков есть", "printerLink", K::Whole, kInBoth, "", 1},
    {S::KkmState, "  Связи с принтером чеков нет", "printerLink", K::Whole, kInBoth, "", 0},
    {S::KkmState, "  Ошибок печатающего устройства нет", "printerError", K::Whole, kInBoth, "", 0},
    {S::KkmState, "  Есть ошибка печатающего устройства", "printerError", K::Whole, kInBoth, "", 1},
    {S::KkmState, "  Состояние принтера", "printer", K::IntOrShort, kInBoth},
    // The block versions: the journal's labels, then the dump's.
    {S::Blocks, "Тип блока", "block", K::Int, kInJournal},
    {S::Blocks, "Версия ПО", "version", K::Int, kInJournal},
    {S::Blocks, "Подверсия ПО", "subversion", K::Int, kInJournal},
    {S::Blocks, "Сборка ПО", "build", K::Int, kInJournal},
    {S::Blocks, "Номер блока", "block", K::Int, kInDump, "\t"},
    {S::Blocks, "Версия", "version", K::Int, kInDump, "\t\t"},
    {S::Blocks, "Подверсия", "subversion", K::Int, kInDump, "\t"},
    {S::Blocks, "Сборка", "build", K::Int, kInDump, "\t\t"},
    {S::Blocks, "Кодовая страница", "codePage", K::Int, kInBoth},
    {S::Blocks, "Список блоков прерван", "listCut", K::Cut, kInBoth},
    // The registers, numbered as the register's groups are.
    {S::Registers, ". Чек открыт - операция невозможна", "unavailableGroup", K::Group, kInBoth},
    {S::Registers, "1. Сумма продаж", "sales", K::Money, kInBoth},
    {S::Registers, "1. Сумма возвратов", "returns", K::Money, kInBoth},
    {S::Registers, "1. Сумма аннулирований", "annulments", K::Money, kInBoth},
    {S::Registers, "2. Сумма сторно прождаж", "stornoSales", K::Money, kInBoth},
    {S::Registers, "2. Сумма сторно возвратов", "stornoReturns", K::Money, kInBoth},
    {S::Registers, "2. Сумма сторно аннулирований", "stornoAnnulments", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей продаж 1", "salePayment1", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей продаж 2", "salePayment2", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей продаж 3", "salePayment3", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей продаж 4", "salePayment4", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей возвратов 1", "returnPayment1", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей возвратов 2", "returnPayment2", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей возвратов 3", "returnPayment3", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей возвратов 4", "returnPayment4", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей аннулирований 1", "annulmentPayment1", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей аннулирований 2", "annulmentPayment2", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей аннулирований 3", "annulmentPayment3", K::Money, kInBoth},
    {S::Registers, "3. Сумма платежей аннулирований 4", "annulmentPayment4", K::Money, kInBoth},
    {S::Registers, "4. Сумма внесений", "cashIn", K::Money, kInBoth},
    {S::Registers, "5. Сумма выплат", "cashOut", K::Money, kInBoth},
    {S::Registers, "6. Количество продаж", "saleCount", K::Int, kInBoth},
    {S::Registers, "6. Количество возвратов", "returnCount", K::Int, kInBoth},
    {S::Registers, "6. Количество аннулирований", "annulmentCount", K::Int, kInBoth},
    {S::Registers, "7. Количество сторно продаж", "stornoSaleCount", K::Int, kInBoth},
    {S::Registers, "7. Количество сторно возвратов", "stornoReturnCount", K::Int, kInBoth},
    {S::Registers, "7. Количество сторно аннулирований", "stornoAnnulmentCount", K::Int, kInBoth},
    {S::Registers, "8. Количество внесений", "cashInCount", K::Int, kInBoth},
    {S::Registers, "9. Количество выплат", "cashOutCount", K::Int, kInBoth},
    {S::Registers, "10. Наличность", "cash", K::Money, kInBoth},
    {S::Registers, "11. Выручка", "revenue", K::Money, kInBoth},
    {S::Registers, "12. Сменный итог", "shiftTotal", K::Money, kInBoth},
    {S::Registers, "13. Необнуляемая сумма", "nonResettable", K::Money, kInBoth},
    {S::Registers, "14. Последняя необнуляемая сумма", "lastNonResettable", K::Money, kInBoth},
    {S::Registers, "15. Кол-во ост. перерегистраций", "reregistrationsLeft", K::IntOrShort,
     kInBoth},
    {S::Registers, "16. Кол-во ост. сменных записей", "shiftRecordsLeft", K::Int, kInBoth},
    {S::Registers, "17. Текущая дата", "currentDate", K::Date, kInBoth},
    {S::Registers, "17. Текущее время", "currentTime", K::Time, kInBoth},
    {S::Registers, "18. Смена открыта", "shiftOpen", K::Int, kInBoth},
    {S::Registers, "18. Дата закрытия смены", "shiftClosedDate", K::Date, kInBoth},
    {S::Registers, "18. Время закрытия смены", "shiftClosedTime", K::Time, kInBoth},
    {S::Registers, "19. Режим", "mode", K::Mode, kInBoth},
    {S::Registers, "19. Состояние чека", "receiptState", K::Int, kInBoth},
    {S::Registers, "19. Номер чека", "receiptNumber", K::Int, kInBoth},
    {S::Registers, "19. Номер документа", "documentNumber", K::Int, kInBoth},
    {S::Registers, "20. Сумма чека", "receiptSum", K::Money, kInBoth},
    {S::Registers, "20. Остаток чека", "receiptRest", K::Money, kInBoth},
    {S::Registers, "20. Сдача чека", "receiptChange", K::Money, kInBoth},
    {S::Registers, "21. Номер последней смены", "lastShift", K::Int, kInBoth},
    {S::Registers, "22. Заводской номер", "factoryNumber", K::Text, kInBoth},
    {S::Registers, "23. Модель", "model", K::Int, kInBoth},
    {S::Registers, "23. Версия ПО ККМ", "firmwareVersion", K::Text, kInBoth},
    {S::Registers, "24. Ширина ЧЛ в символах", "tapeWidthChars", K::Int, kInBoth},
    {S::Registers, "24. Ширина ЧЛ в пикселах", "tapeWidthPixels", K::Int, kInBoth},
    {S::Registers, "25. Длинна пакета ККМ", "packetLength", K::IntOrShort, kInBoth},
    {S::Registers, "26. Количество оставшихся активизаций ЭКЛЗ", "eklzActivationsLeft",
     K::IntOrShort, kInBoth},
    {S::Registers, "27. ИНН фискализации", "fiscalInn", K::Text, kInBoth},
    {S::Registers, "27. РНМ фискализации", "fiscalRnm", K::Text, kInBoth},
    {S::Registers, "27. Смена фискализации", "fiscalShift", K::Int, kInBoth},
    {S::Registers, "27. Дата фискализации", "fiscalDate", K::DottedDate, kInBoth},
    {S::Registers, "28. Номер ЭКЛЗ", "eklzNumber", K::Text, kInBoth},
    {S::Registers, "28. Дата активизации ЭКЛЗ", "eklzActivationDate", K::DottedDate, kInBoth},
    {S::Registers, "28. Смена активизации ЭКЛЗ", "eklzActivationShift", K::Int, kInBoth},
    // The EKLZ state: the journal and the dump's last section.
    {S::EklzState, "Итог текущего документа", "documentTotal", K::Money, kInBoth},
    {S::EklzState, "Дата последнего документа", "lastDocumentDate", K::Date, kInBoth},
    {S::EklzState, "Время последнего документа", "lastDocumentTime", K::HourMinute, kInBoth},
    {S::EklzState, "Номер КПК последнего документа", "lastKpk", K::Int, kInBoth},
    {S::EklzState, "Серийный номер ЭКЛЗ", "serialNumber", K::Int, kInBoth},
    {S::EklzState, "Номер текущей смены", "shift", K::Int, kInBoth},
    {S::EklzState, "Флаги", "flags", K::Int, kInBoth},
    {S::EklzState, "   Тип документа", "documentType", K::Int, kInBoth},
    {S::EklzState, "   Архив открыт", "archiveOpen", K::Int, kInBoth},
    {S::EklzState, "   ЭКЛЗ активизирована", "activated", K::Int, kInBoth},
    {S::EklzState, "   Отчет открыт", "reportOpen", K::Int, kInBoth},
    {S::EklzState, "   Документ открыт", "documentOpen", K::Int, kInBoth},
    {S::EklzState, "   Смена открыта", "shiftOpen", K::Int, kInBoth},
    {S::EklzState, "   Неисправимая ошибка", "fatalError", K::Int, kInBoth},
    {S::EklzState, "Состояние ЭКЛЗ", "state", K::IntOrShort, kInBoth},
    {S::EklzState, "Ошибка", "error", K::Text, kInDump},
    // What the command line's "ranges" prints ("Дата С: d.m.y"), in the form "report" takes.
    {S::Ranges, "Дата С", "dateFrom", K::DottedDate, kPrinted},
    {S::Ranges, "Дата По", "dateTo", K::DottedDate, kPrinted},
    {S::Ranges, "Смена С", "shiftFrom", K::Int, kPrinted},
    {S::Ranges, "Смена По", "shiftTo", K::Int, kPrinted},
    {S::Ranges, "Номер КПК", "kpk", K::Int, kPrinted},
};
}  // namespace table
using table::kDeviceLines;

// The line of `section` with `key` (and, for a flag or a state, what it means) that the writers
// `where` write. Evaluated while compiling: a line that is not in the table does not build.
consteval const DeviceLine& Line(Section section, std::string_view key, uint8_t where,
                                 int means = 0) {
  for (const DeviceLine& line : kDeviceLines) {
    if (line.section == section && std::string_view(line.key) == key && (line.where & where) != 0 &&
        line.means == means)
      return line;
  }
  throw "no such device line";
}
consteval const DeviceLine& DumpLine(Section section, std::string_view key, int means = 0) {
  return Line(section, key, kInDump, means);
}
consteval const DeviceLine& JournalLine(Section section, std::string_view key, int means = 0) {
  return Line(section, key, kInJournal, means);
}
consteval const DeviceLine& PrintedLine(Section section, std::string_view key) {
  return Line(section, key, kPrinted);
}

// The dump's sections, in their order: the heading that opens each, and the key of its values
// in the data read back.
struct DumpSection {
  Section section;
  std::string_view heading;
  const char* key;
};
inline constexpr DumpSection kDumpSections[] = {{Section::KkmState, "Состояние ККМ", "kkm"},
                                                {Section::Blocks, "Блоки ККМ", "blocks"},
                                                {Section::Registers, "Регистры ККМ", "registers"},
                                                {Section::EklzState, "Состояние ЭКЛЗ", "eklz"}};
// The rule under every heading of the dump.
inline constexpr std::string_view kDumpRule = "********************************************";

// A value to write on a line of its kind: `number`, with `second` and `third` for the month and
// year of a date, the minute and second of a time, the sub-mode of a mode; `text` for a text or
// the reason of a cut; `shortReply` for a value a short reply does not hold (the -OrShort kinds).
struct LineData {
  int64_t number = 0, second = 0, third = 0;
  std::string_view text = {};
  bool shortReply = false;
};

enum class Writer { Dump, Journal, Printed };

// The line as `writer` writes it, without its line end: the label, then the colon and the gap
// (the dump's tabs, a space elsewhere), then the value in the line's kind.
std::string LineText(const DeviceLine& line, const LineData& value, Writer writer);
// The dump's line of a value whose read failed: "не прочитано — " and the driver's reason.
std::string NotReadText(const DeviceLine& line, std::string_view reason);

// One line read: the key it fills and its typed value (null where the line says the reply was
// too short to hold it, or that the value was not read).
struct LineValue {
  std::string key;
  Json value;
};
// A line of the section as a key and value; nothing for a line that is not one of the section's,
// or whose value does not read as its kind. Tabs and spaces around the label and the value are
// not part of either. `moneyPlaces` gives the decimal places of sums.
std::optional<LineValue> ValueFromLine(Section section, std::string_view line, int moneyPlaces);

}  // namespace devinfo
