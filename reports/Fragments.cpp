// SPDX-License-Identifier: MIT
#include "reports/Fragments.h"

#include <cstdio>

#include "driver/DecimalBytes.h"
#include "platform/text/CodePages.h"

namespace reports {

namespace {

using driver::HasByteAt;

// Reads fields of one reply by reply byte number.
class Block {
 public:
  explicit Block(std::string_view reply) : reply_(reply) {}

  bool Has(int byte) const { return HasByteAt(reply_, Pos(byte)); }
  // A missing byte reads as 0 (the codec's rule).
  int64_t Plain(int byte) const { return driver::ReadDecimalByte(reply_, Pos(byte)); }
  int64_t Bcd(int byte) const { return driver::ReadBcdByte(reply_, Pos(byte)); }

  int64_t BcdNumber(int first, int count) const {
    int64_t value = 0;
    for (int i = 0; i < count; ++i) value = value * 100 + Bcd(first + i);
    return value;
  }
  int64_t Pair(int first) const { return Plain(first) * 100 + Plain(first + 1); }
  int64_t AsciiDigits(int first, int count) const {
    int64_t value = 0;
    for (int i = 0; i < count; ++i)
      value = value * 10 + (Has(first + i) ? Plain(first + i) - 48 : 0);
    return value;
  }
  std::string DigitString(int first, int count) const {
    std::string out;
    for (int i = 0; i < count && Has(first + i); ++i) {
      // At least two digits: "0%d" below 10, else "%d" (a byte with nibbles above 9 may give
      // three).
      int64_t v = Bcd(first + i);
      if (v < 10) out += '0';
      out += std::to_string(v);
    }
    return out;
  }
  std::string Text(int first, int count) const { return OemText(reply_, first, count); }

 private:
  static std::size_t Pos(int byte) { return static_cast<std::size_t>(byte) * 3; }
  std::string_view reply_;
};

DecodedFragments::Totals ReadTotals(const Block& b, int first) {
  return {b.BcdNumber(first, 6), b.BcdNumber(first + 6, 6), b.BcdNumber(first + 12, 6),
          b.BcdNumber(first + 18, 6)};
}

std::string Heading(const char* title, int32_t code) {
  std::string out = "Код фрагмента ";
  out += std::to_string(code);
  out += " (";
  out += title;
  out += ')';
  return out;
}

std::string Number(const char* label, int64_t value) { return label + std::to_string(value); }

// label, then units / scale with `places` decimals: what "%.<places>f" makes of units * 1/scale,
// in whole numbers. Reply fields are far below 2^53, where the two cannot differ.
std::string Fixed(const char* label, int64_t units, int64_t scale, int places) {
  const bool negative = units < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  char text[48];
  char* end = text + sizeof text;
  char* p = end;
  uint64_t fraction = magnitude % static_cast<uint64_t>(scale);
  for (int i = 0; i < places; ++i, fraction /= 10) *--p = static_cast<char>('0' + fraction % 10);
  *--p = '.';
  uint64_t whole = magnitude / static_cast<uint64_t>(scale);
  do {
    *--p = static_cast<char>('0' + whole % 10);
    whole /= 10;
  } while (whole);
  if (negative) *--p = '-';
  std::string out(label);
  out.append(p, static_cast<std::size_t>(end - p));
  return out;
}

std::string Money(const char* label, int64_t hundredths) { return Fixed(label, hundredths, 100, 2); }

std::string Quantity(const char* label, int64_t thousandths) {
  return Fixed(label, thousandths, 1000, 3);
}

std::string Date(const char* label, int64_t day, int64_t month, int64_t year) {
  return label + std::to_string(day) + "/" + std::to_string(month) + "/" + std::to_string(year);
}

std::string Time(const char* label, int64_t hour, int64_t minute) {
  return label + std::to_string(hour) + ":" + std::to_string(minute);
}

void TotalsLines(std::vector<std::string>& out, const DecodedFragments::Totals& t) {
  out.push_back(Money("Сумма продажи: ", t.sales));
  out.push_back(Money("Сумма покупки: ", t.purchases));
  out.push_back(Money("Сумма возвратов продажи: ", t.saleReturns));
  out.push_back(Money("Сумма возвратов покупки: ", t.purchaseReturns));
}

}  // namespace

std::string OemText(std::string_view reply, int firstByte, int count) {
  // Gathered on the stack, a chunk at a time (a field is a few dozen characters), and
  // converted once.
  char chunk[64];
  std::size_t n = 0;
  std::string oem;
  for (int i = 0; i < count; ++i) {
    std::size_t pos = static_cast<std::size_t>(firstByte + i) * 3;
    if (!HasByteAt(reply, pos)) break;
    int32_t v = driver::ReadDecimalByte(reply, pos);
    if (v == 0) continue;
    // A group above 255 is no byte at all; it shows as "?" rather than as some other letter.
    chunk[n++] = v <= 255 ? static_cast<char>(static_cast<unsigned char>(v)) : '?';
    if (n == sizeof chunk) {
      oem.append(chunk, n);
      n = 0;
    }
  }
  if (oem.empty()) return platform::text::Cp866ToUtf8(std::string_view(chunk, n));
  oem.append(chunk, n);
  return platform::text::Cp866ToUtf8(oem);
}

DecodedFragments& FragmentFields() {
  static DecodedFragments fields;
  return fields;
}

bool IsKnownFragmentCode(int32_t code) {
  return (code >= 1 && code <= 11) || code == 14 || code == 16;
}

void DecodeFragment(std::string_view reply) { DecodeFragment(reply, FragmentFields()); }

void DecodeFragment(std::string_view reply, DecodedFragments& f) {
  const Block b(reply);
  f.code = static_cast<int32_t>(b.Plain(3));
  switch (f.code) {
    case 1:
      f.documentHeader = {b.Bcd(4), b.Bcd(5), b.Bcd(6), b.Bcd(7), b.Bcd(8), b.Bcd(9), b.Bcd(10)};
      break;
    case 2:
      f.department = {b.Plain(4), b.BcdNumber(5, 4), b.BcdNumber(9, 5)};
      break;
    case 3:
      f.discount.sum = b.BcdNumber(4, 5);
      break;
    case 4:
      f.markup.sum = b.BcdNumber(4, 5);
      break;
    case 5:
      f.text.text = b.Text(4, 16);
      break;
    case 6:
      f.documentTotal.sum = b.BcdNumber(4, 5);
      break;
    case 7:
      f.kkmHeader = {b.AsciiDigits(4, 12), b.DigitString(16, 5), b.DigitString(21, 6)};
      break;
    case 8:
      f.activation = {b.Bcd(4),  b.Bcd(5), b.Bcd(6), b.Bcd(7), b.Bcd(8), b.DigitString(9, 6),
                      b.Pair(15)};
      break;
    case 9:
      f.shiftClosing = ReadTotals(b, 4);
      break;
    case 10:
      f.shiftClosingTotal = ReadTotals(b, 4);
      break;
    case 11:
      f.kpkLine = {b.BcdNumber(4, 4), b.BcdNumber(8, 3)};
      break;
    case 14:
      f.shiftHeader = {b.Pair(4), b.Bcd(6), b.Bcd(7), b.Bcd(8), b.Bcd(9), b.Bcd(10), b.Plain(11)};
      break;
    case 16:
      f.xReport = {b.Pair(4), ReadTotals(b, 6)};
      break;
    default:
      break;  // no fields: every group keeps what it had
  }
}

std::vector<std::string> FragmentLines(const DecodedFragments& f) {
  std::vector<std::string> out;
  out.reserve(6);  // the most a fragment has
  const int32_t c = f.code;
  switch (c) {
    case 1: {
      const auto& d = f.documentHeader;
      out.push_back(Heading("Заголовок документа", c));
      out.push_back(Number("Код команды ", d.commandCode));
      out.push_back(Date("Дата: ", d.day, d.month, d.year));
      out.push_back(Time("Время: ", d.hour, d.minute));
      out.push_back(Number("Кассир ", d.cashier));
      break;
    }
    case 2:
      out.push_back(Heading("Отдел", c));
      out.push_back(Quantity("Количество ", f.department.quantity));
      out.push_back(Money("Сумма ", f.department.sum));
      out.push_back(Number("Отдел ", f.department.department));
      break;
    case 3:
      out.push_back(Heading("Скидка", c));
      out.push_back(Money("Сумма скидки ", f.discount.sum));
      break;
    case 4:
      out.push_back(Heading("Наценка", c));
      out.push_back(Money("Сумма надбавки ", f.markup.sum));
      break;
    case 5:
      out.push_back(Heading("Текст", c));
      out.push_back("Текст: " + f.text.text);
      break;
    case 6:
      out.push_back(Heading("Итог документа", c));
      out.push_back(Money("Сумма документа: ", f.documentTotal.sum));
      break;
    case 7:
      out.push_back(Heading("Заголовок ККМ", c));
      out.push_back(Number("Заводской номер ККМ: ", f.kkmHeader.factoryNumber));
      out.push_back("Номер ЭКЛЗ: " + f.kkmHeader.eklzNumber);
      out.push_back("ИНН: " + f.kkmHeader.inn);
      break;
    case 8: {
      const auto& a = f.activation;
      out.push_back(Heading("Активизация", c));
      out.push_back(Date("Дата активизации: ", a.day, a.month, a.year));
      out.push_back(Time("Время активизации: ", a.hour, a.minute));
      out.push_back("РНМ: " + a.rnm);
      out.push_back(Number("Смена активизации ", a.shift));
      break;
    }
    case 9:
      out.push_back(Heading("Закрытие смены", c));
      TotalsLines(out, f.shiftClosing);
      break;
    case 10:
      out.push_back(Heading("Итог закрытия смены", c));
      TotalsLines(out, f.shiftClosingTotal);
      break;
    case 11:
      out.push_back(Heading("Строка КПК", c));
      out.push_back(Number("Номер КПК ", f.kpkLine.kpkNumber));
      out.push_back(Number("Значение КПК ", f.kpkLine.kpkValue));
      break;
    case 14: {
      const auto& s = f.shiftHeader;
      out.push_back(Heading("Заголовок смены", c));
      out.push_back(Date("Дата: ", s.day, s.month, s.year));
      out.push_back(Time("Время: ", s.hour, s.minute));
      out.push_back(Number("Оператор: ", s.op));
      out.push_back(Number("Смена: ", s.shift));
      break;
    }
    case 16:
      out.push_back(Heading("X - отчет", c));
      TotalsLines(out, f.xReport.totals);
      out.push_back(Number("Смена: ", f.xReport.shift));
      break;
    default:
      break;
  }
  return out;
}

}  // namespace reports
