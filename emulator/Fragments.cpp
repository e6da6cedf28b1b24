// SPDX-License-Identifier: MIT
#include "emulator/Fragments.h"

#include <algorithm>
#include <cstdio>

#include "emulator/Bytes.h"
#include "emulator/Text866.h"

namespace emulator {
namespace {

// Turns one report record into its two forms: the bytes of a digital block and the lines of the
// text form. EncodeFragment and FragmentTextLines each switch on the record's code and read just
// the fields that code uses, so a new code needs a case in both. The small helpers format dates,
// sums and numbers for them. Nothing is kept between calls.
void PutDate(Bytes& out, const Date& d) {  // year, month, day
  PutBcd(out, static_cast<uint64_t>(d.year % 100), 1);
  PutBcd(out, static_cast<uint64_t>(d.month), 1);
  PutBcd(out, static_cast<uint64_t>(d.day), 1);
}

void PutHourMinute(Bytes& out, const TimeOfDay& t) {
  PutBcd(out, static_cast<uint64_t>(t.hour), 1);
  PutBcd(out, static_cast<uint64_t>(t.minute), 1);
}

// Two plain binary bytes of 0 to 99, hundreds first, not BCD: 1234 goes out as 12 and 34. The
// first % 100 drops what lies above 9999, so 12345 gives 23 and 45.
void PutPair(Bytes& out, int value) {
  out.push_back(static_cast<uint8_t>(value / 100 % 100));
  out.push_back(static_cast<uint8_t>(value % 100));
}

// The order is the record's layout and matches SumLines. Sums must not be negative, since the cast
// would turn them into huge unsigned values.
void PutSums(Bytes& out, const Sums& s) {
  PutBcd(out, static_cast<uint64_t>(s.sales), 6);
  PutBcd(out, static_cast<uint64_t>(s.purchases), 6);
  PutBcd(out, static_cast<uint64_t>(s.saleReturns), 6);
  PutBcd(out, static_cast<uint64_t>(s.purchaseReturns), 6);
}

// Whole-number arithmetic, so nothing is rounded: 12345 gives 123.45, and the two-digit padding
// keeps 5 as 0.05. Expects a non-negative amount, as the remainder would carry its own minus sign.
std::string Money(int64_t hundredths) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%02lld", static_cast<long long>(hundredths / 100),
                static_cast<long long>(hundredths % 100));
  return buf;
}

std::string Quantity(int64_t thousandths) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%lld.%03lld", static_cast<long long>(thousandths / 1000),
                static_cast<long long>(thousandths % 1000));
  return buf;
}

// The pattern makes 8 + 3 + 5 = 16 characters, a full text line. Each % 100 keeps its field to two
// digits so that the width holds; seconds are left out.
std::string DateTimeLine(const DateTime& when) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d/%02d/%02d   %02d:%02d", when.date.day % 100,
                when.date.month % 100, when.date.year % 100, when.time.hour % 100,
                when.time.minute % 100);
  return buf;
}

std::string Number(int value, int width) {
  // A negative value becomes 0 first, because the unsigned cast would otherwise give a huge
  // number.
  return ZeroPadded(static_cast<uint64_t>(value < 0 ? 0 : value), width);
}

const char* CommandTitle(int commandCode) {
  switch (commandCode) {
    case command_code::Sale:
      return "ПРОДАЖА";
    case command_code::SaleReturn:
      return "ВОЗВРАТ ПРОДАЖИ";
    case command_code::XReport:
      return "X-ОТЧЕТ";
    case command_code::ShiftClosing:
      return "ЗАКРЫТИЕ СМЕНЫ";
    case command_code::Activation:
      return "АКТИВИЗАЦИЯ";
    default:
      return "ДОКУМЕНТ";
  }
}

void SumLines(std::vector<std::string>& lines, const Sums& s) {
  lines.push_back(FitLine("ПРОДАЖА", Money(s.sales)));
  lines.push_back(FitLine("ПОКУПКА", Money(s.purchases)));
  lines.push_back(FitLine("ВОЗВР.ПРОД.", Money(s.saleReturns)));
  lines.push_back(FitLine("ВОЗВР.ПОК.", Money(s.purchaseReturns)));
}

}  // namespace

std::vector<uint8_t> EncodeFragment(const Fragment& f) {
  Bytes out;
  // The code goes out as a plain byte before the switch, so a record with an unlisted code is this
  // one byte.
  out.push_back(static_cast<uint8_t>(f.code));
  switch (f.code) {
    case 1:
      PutBcd(out, static_cast<uint64_t>(f.commandCode), 1);
      PutDate(out, f.when.date);
      PutHourMinute(out, f.when.time);
      PutBcd(out, static_cast<uint64_t>(f.cashier), 1);
      break;
    case 2:
      out.push_back(static_cast<uint8_t>(f.department));
      PutBcd(out, static_cast<uint64_t>(f.quantity), 4);
      PutBcd(out, static_cast<uint64_t>(f.sum), 5);
      break;
    // Discount, markup and total share one layout; just the code byte tells them apart.
    case 3:
    case 4:
    case 6:
      PutBcd(out, static_cast<uint64_t>(f.sum), 5);
      break;
    case 5: {
      // Convert first, then size: CP866 has one byte per character, whereas a Cyrillic letter
      // takes two in UTF-8. The resize fills a short text with zero bytes and cuts a long one at
      // 16, so the field length is constant.
      Bytes text = ToCp866(f.text);
      text.resize(16, 0);
      out.insert(out.end(), text.begin(), text.end());
      break;
    }
    case 7: {
      // This number goes out as 12 character codes, one byte per digit, unlike the two after it.
      for (char c : PadDigits(f.factoryNumber, 12)) out.push_back(static_cast<uint8_t>(c));
      PutDigits(out, f.eklzNumber, 5);
      PutDigits(out, f.inn, 6);
      break;
    }
    case 8:
      PutDate(out, f.when.date);
      PutHourMinute(out, f.when.time);
      PutDigits(out, f.rnm, 6);
      PutPair(out, f.shift);
      break;
    case 9:
    case 10:
      PutSums(out, f.sums);
      break;
    case 11:
      PutBcd(out, f.kpkNumber, 4);
      // The journal keeps this value below 1000000, so its six digits fit three BCD bytes.
      PutBcd(out, f.kpkValue, 3);
      break;
    case 14:
      PutPair(out, f.shift);
      PutDate(out, f.when.date);
      PutHourMinute(out, f.when.time);
      out.push_back(static_cast<uint8_t>(f.operatorNumber));
      break;
    case 16:
      PutPair(out, f.shift);
      PutSums(out, f.sums);
      break;
    default:
      break;
  }
  return out;
}

std::vector<std::string> FragmentTextLines(const Fragment& f) {
  std::vector<std::string> lines;
  switch (f.code) {
    case 1:
      lines.push_back(FitLine(CommandTitle(f.commandCode), ""));
      lines.push_back(FitLine(DateTimeLine(f.when), ""));
      lines.push_back(FitLine("КАССИР", Number(f.cashier, 2)));
      break;
    case 2:
      lines.push_back(FitLine("ОТДЕЛ", Number(f.department, 2)));
      lines.push_back(FitLine("КОЛ-ВО", Quantity(f.quantity)));
      lines.push_back(FitLine("СУММА", Money(f.sum)));
      break;
    case 3:
      lines.push_back(FitLine("СКИДКА", Money(f.sum)));
      break;
    case 4:
      lines.push_back(FitLine("НАДБАВКА", Money(f.sum)));
      break;
    case 5:
      lines.push_back(FitLine(f.text, ""));
      break;
    case 6:
      lines.push_back(FitLine("ИТОГ", Money(f.sum)));
      break;
    case 7:
      lines.push_back(FitLine("ККМ", PadDigits(f.factoryNumber, 12)));
      lines.push_back(FitLine("ЭКЛЗ", PadDigits(f.eklzNumber, 10)));
      lines.push_back(FitLine("ИНН", PadDigits(f.inn, 12)));
      break;
    case 8:
      lines.push_back(FitLine("АКТИВИЗАЦИЯ", ""));
      lines.push_back(FitLine(DateTimeLine(f.when), ""));
      lines.push_back(FitLine("РНМ", PadDigits(f.rnm, 12)));
      lines.push_back(FitLine("СМЕНА", Number(f.shift, 4)));
      break;
    case 9:
      lines.push_back(FitLine("ИТОГИ СМЕНЫ", ""));
      SumLines(lines, f.sums);
      break;
    case 10:
      lines.push_back(FitLine("ИТОГИ ДИАПАЗОНА", ""));
      SumLines(lines, f.sums);
      break;
    case 11:
      // Eight digits, a space and #, then six digits fill the 16 characters of a line, as in
      // 00000123 #004567.
      lines.push_back(FitLine(ZeroPadded(f.kpkNumber, 8) + " #" + ZeroPadded(f.kpkValue, 6), ""));
      break;
    case 14:
      lines.push_back(FitLine("СМЕНА", Number(f.shift, 4)));
      lines.push_back(FitLine(DateTimeLine(f.when), ""));
      lines.push_back(FitLine("ОПЕРАТОР", Number(f.operatorNumber, 2)));
      break;
    case 16:
      lines.push_back(FitLine("X-ОТЧЕТ", "СМЕНА " + Number(f.shift, 4)));
      SumLines(lines, f.sums);
      break;
    default:
      break;
  }
  return lines;
}

}  // namespace emulator
