// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <random>

#include "driver/DecimalBytes.h"
#include "reports/Fragments.h"

namespace {

using reports::DecodedFragments;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// A reply: the three frame bytes, the fragment code, then the fragment's bytes (BCD bytes are
// written in hexadecimal, 0x15 for the digits 1 and 5).
std::string Block(int code, std::initializer_list<int> bytes) {
  // The code is byte 3 of the reply and the first of the given bytes is byte 4; the row names
  // below count bytes this way.
  std::string reply = "000000000" + driver::FormatDecimalByte(code);
  // Written as a decimal group, so 0x15 goes into the reply as "021".
  for (int b : bytes) reply += driver::FormatDecimalByte(b);
  return reply;
}

// Decodes into the caller's fields, which keep the groups of earlier fragments, and returns the
// lines of the fragment just decoded.
std::vector<std::string> Decode(const std::string& reply, DecodedFragments& fields) {
  reports::DecodeFragment(reply, fields);
  return reports::FragmentLines(fields);
}

// One row: a whole reply and the lines it must give, the title line with the code first.
struct FragmentCase {
  const char* what;
  std::string reply;
  std::vector<std::string> lines;
};

// A BCD byte reads as its high nibble times 10 plus its low one, even above 9: 0x3A is 3 * 10 + 10
// = 40, and 0xFF is 165, which adds three digits to the INN. Shift numbers are pairs of plain
// bytes, the first times 100: 1 and 2 give 102. Department and operator are plain bytes too, so
// 0x20 prints as 32.
TEST(DecodeFragment, BlocksToLines) {
  // In the department row the bytes after 0x20 are four of quantity, 00 00 15 00, read as 1500
  // thousandths or 1.500, then five of sum, 00 00 00 12 34, read as 12.34. In the X report cut
  // after byte 8 the first sum has only 00 00 12 of its six bytes; the missing ones count as
  // zeros, so 12000000 hundredths print as 120000.00. The half group "09" at the end of the last
  // row adds no character.
  const FragmentCase cases[] = {
      {"1 document header: date day first, no zero padding",
       Block(1, {0x35, 0x07, 0x03, 0x15, 0x09, 0x05, 0x12}),
       {"Код фрагмента 1 (Заголовок документа)", "Код команды 35", "Дата: 15/3/7", "Время: 9:5",
        "Кассир 12"}},
      {"2 department: plain department, quantity in thousandths, sum in hundredths",
       Block(2, {0x20, 0x00, 0x00, 0x15, 0x00, 0x00, 0x00, 0x00, 0x12, 0x34}),
       {"Код фрагмента 2 (Отдел)", "Количество 1.500", "Сумма 12.34", "Отдел 32"}},
      {"3 discount",
       Block(3, {0x00, 0x00, 0x01, 0x00, 0x50}),
       {"Код фрагмента 3 (Скидка)", "Сумма скидки 100.50"}},
      {"4 markup",
       Block(4, {0x00, 0x00, 0x00, 0x00, 0x05}),
       {"Код фрагмента 4 (Наценка)", "Сумма надбавки 0.05"}},
      {"5 text: 866 Cyrillic, 0 bytes add nothing, blanks and % kept",
       Block(5, {0x8F, 0xE0, 0xA8, 0xA2, 0xA5, 0xE2, 0, ' ', '1', '%', 's', ' ', ' ', 0, 0, 0}),
       {"Код фрагмента 5 (Текст)", "Текст: Привет 1%s  "}},
      {"6 document total, five bytes of 99",
       Block(6, {0x99, 0x99, 0x99, 0x99, 0x99}),
       {"Код фрагмента 6 (Итог документа)", "Сумма документа: 99999999.99"}},
      {"7 KKM header: twelve ASCII digits whole, nibbles above 9 inside digit strings",
       Block(7, {'0',  '0',  '0',  '0',  '1',  '2', '3', '4', '5', '6', '7', '8',  // factory number
                 0x12, 0x34, 0x05, 0x3A, 0x90,                                     // EKLZ number
                 0x77, 0x01, 0x23, 0x45, 0x67, 0xFF}),                             // INN
       {"Код фрагмента 7 (Заголовок ККМ)", "Заводской номер ККМ: 12345678",
        "Номер ЭКЛЗ: 1234054090", "ИНН: 7701234567165"}},
      {"7 KKM header: a twelve-digit factory number prints in full",
       Block(7, {'9', '8', '7', '6', '5', '4', '3', '2', '1', '0', '9', '8',
                 0,   0,   0,   0,   0,   0,   0,   0,   0,   0,   0}),
       {"Код фрагмента 7 (Заголовок ККМ)", "Заводской номер ККМ: 987654321098",
        "Номер ЭКЛЗ: 0000000000", "ИНН: 000000000000"}},
      {"8 activation: date from bytes 6, 5, 4, shift as the pair 1 and 2",
       Block(8, {0x05, 0x12, 0x31, 0x23, 0x59, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 1, 2}),
       {"Код фрагмента 8 (Активизация)", "Дата активизации: 31/12/5", "Время активизации: 23:59",
        "РНМ: 000102030405", "Смена активизации 102"}},
      {"9 shift closing: six-byte sums, 3A reading as 40",
       Block(9, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0, 0, 0, 0, 0, 0,  //
                 0,    0,    0,    0,    0x01, 0x00, 0, 0, 0, 0, 0, 0x3A}),
       {"Код фрагмента 9 (Закрытие смены)", "Сумма продажи: 9999999999.99", "Сумма покупки: 0.00",
        "Сумма возвратов продажи: 1.00", "Сумма возвратов покупки: 0.40"}},
      {"10 shift closing total",
       Block(10, {0x12, 0x34, 0x56, 0x78, 0x90, 0x12, 0, 0, 0, 0, 0,    0x01,  //
                  0,    0,    0,    0,    0,    0x10, 0, 0, 0, 0, 0x10, 0x00}),
       {"Код фрагмента 10 (Итог закрытия смены)", "Сумма продажи: 1234567890.12",
        "Сумма покупки: 0.01", "Сумма возвратов продажи: 0.10", "Сумма возвратов покупки: 10.00"}},
      {"11 KPK line",
       Block(11, {0x12, 0x34, 0x56, 0x78, 0x01, 0x23, 0x45}),
       {"Код фрагмента 11 (Строка КПК)", "Номер КПК 12345678", "Значение КПК 12345"}},
      {"14 shift header: date from bytes 8, 7, 6, plain operator",
       Block(14, {0, 7, 0x06, 0x01, 0x02, 0x08, 0x00, 0x30}),
       {"Код фрагмента 14 (Заголовок смены)", "Дата: 2/1/6", "Время: 8:0", "Оператор: 48",
        "Смена: 7"}},
      {"16 X report: the pair 99 and 99 is 9999, not 99 * 256 + 99",
       Block(16, {99, 99, 0, 0, 0, 0, 0x10, 0x00, 0, 0, 0,    0,   0, 0x01,  //
                  0,  0,  0, 0, 0, 0, 0,    0,    0, 0, 0x12, 0x34}),
       {"Код фрагмента 16 (X - отчет)", "Сумма продажи: 10.00", "Сумма покупки: 0.01",
        "Сумма возвратов продажи: 0.00", "Сумма возвратов покупки: 12.34", "Смена: 9999"}},
      // A reply cut short is never read past its end: numbers get zeros in the missing
      // places, digit strings and texts end with the reply.
      {"16 cut after byte 8",
       Block(16, {0, 1, 0x00, 0x00, 0x12}),
       {"Код фрагмента 16 (X - отчет)", "Сумма продажи: 120000.00", "Сумма покупки: 0.00",
        "Сумма возвратов продажи: 0.00", "Сумма возвратов покупки: 0.00", "Смена: 1"}},
      {"7 cut inside the factory number",
       Block(7, {'1', '2', '3'}),
       {"Код фрагмента 7 (Заголовок ККМ)", "Заводской номер ККМ: 123000000000",
        "Номер ЭКЛЗ: ", "ИНН: "}},
      {"7 cut inside the EKLZ number",
       Block(7, {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '1', 0x12, 0x34}),
       {"Код фрагмента 7 (Заголовок ККМ)", "Заводской номер ККМ: 1", "Номер ЭКЛЗ: 1234", "ИНН: "}},
      {"5 cut inside the text, with half a group at the end",
       Block(5, {'a', 'b', 'c'}) + "09",
       {"Код фрагмента 5 (Текст)", "Текст: abc"}},
  };
  for (const FragmentCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each row, so no line can come from a fragment decoded earlier.
    DecodedFragments fields;
    EXPECT_EQ(Decode(c.reply, fields), c.lines);
  }
}

// The lines every known code's group would give now, to see which groups changed.
std::vector<std::vector<std::string>> AllGroups(DecodedFragments f) {
  // The fields come by value, so changing the code below leaves the caller's fields as they were.
  std::vector<std::vector<std::string>> out;
  // The codes that have lines. A new one belongs here as well, or a change to its group would go
  // unnoticed.
  for (int code : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 16}) {
    // FragmentLines chooses the group by this code, so each group can be printed without decoding
    // again.
    f.code = code;
    out.push_back(reports::FragmentLines(f));
  }
  return out;
}

// Four groups are filled first, so an unknown code that cleared or overwrote one of them would
// show against the saved lines.
TEST(DecodeFragment, UnknownCodesGiveNoLinesAndChangeNoGroup) {
  DecodedFragments fields;
  Decode(Block(1, {0x35, 0x07, 0x03, 0x15, 0x09, 0x05, 0x12}), fields);
  Decode(Block(5, {'x', 'y'}), fields);
  Decode(Block(11, {0x12, 0x34, 0x56, 0x78, 0x01, 0x23, 0x45}), fields);
  Decode(Block(16, {1, 2, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}), fields);
  const auto before = AllGroups(fields);

  // The gaps between the known codes, the values just outside them, and larger ones up to the
  // highest a byte can hold.
  for (int code : {0, 12, 13, 15, 17, 218, 255}) {
    SCOPED_TRACE(code);
    // Bytes that would change several groups if they were decoded as a known code.
    EXPECT_THAT(Decode(Block(code, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99}), fields),
                IsEmpty());
    // The code itself is stored even when unknown, which is why FragmentLines gives nothing
    // afterwards.
    EXPECT_EQ(fields.code, code);
    EXPECT_EQ(AllGroups(fields), before);
  }
  // Too short to hold the code byte: read as code 0.
  EXPECT_THAT(Decode("000218", fields), IsEmpty());
  // The reply has bytes 0 and 1 only, so its 218 is not taken for the code.
  EXPECT_EQ(fields.code, 0);
  EXPECT_EQ(AllGroups(fields), before);
}

// The number has to outlive the other fragments of a document, as they arrive between one fragment
// 11 and the next.
TEST(DecodeFragment, KpkNumberOfFragment11IsKeptUntilTheNextOne) {
  DecodedFragments fields;
  EXPECT_EQ(fields.kpkLine.kpkNumber, 0);
  Decode(Block(11, {0x00, 0x00, 0x00, 0x42, 0, 0, 0}), fields);
  // Codes 1 to 10 come round five times each and 14 comes every time, with nonzero bytes that
  // would spoil the number if they reached it.
  for (int i = 0; i < 50; ++i) {
    Decode(Block(1 + i % 10, {0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0x10}), fields);
    Decode(Block(14, {0, 1, 2, 3, 4, 5, 6, 7}), fields);
  }
  EXPECT_EQ(fields.kpkLine.kpkNumber, 42);
  // Four BCD bytes make eight digits: 00 01 00 00 is 10000.
  Decode(Block(11, {0x00, 0x01, 0x00, 0x00, 0, 0, 0}), fields);
  EXPECT_EQ(fields.kpkLine.kpkNumber, 10000);

  // The one-argument form decodes into the program's own fields.
  reports::DecodeFragment(Block(11, {0x99, 0x99, 0x99, 0x99, 0x99, 0x99, 0x99}));
  // These fields are shared by the whole program and keep the values after this test. The number
  // takes four bytes of 99 and the value three, hence eight nines and six.
  EXPECT_EQ(reports::FragmentFields().kpkLine.kpkNumber, 99999999);
  EXPECT_EQ(reports::FragmentFields().kpkLine.kpkValue, 999999);
  EXPECT_EQ(reports::FragmentFields().code, 11);
}

// The register's 866 text out of a reply: zero bytes left out, a group past 255 shown as "?",
// the text ending where the reply does, and a field longer than a tape line kept whole.
TEST(OemText, TextFieldsOfAReply) {
  std::string cyrillic;  // "Ж" (0x86 in 866) then "a", 50 times: 100 characters
  for (int i = 0; i < 50; ++i)
    cyrillic += driver::FormatDecimalByte(0x86) + driver::FormatDecimalByte('a');
  std::string wanted;
  for (int i = 0; i < 50; ++i) wanted += "Жa";
  struct Case {
    const char* what;
    std::string reply;
    int first, count;
    std::string text;
  } cases[] = {
      {"zeros left out", "000065000066000", 0, 5, "AB"},
      {"a group past 255", "065999066", 0, 3, "A?B"},
      {"cut where the reply ends", "065066", 0, 16, "AB"},
      {"from a later byte", "065066067", 1, 2, "BC"},
      {"longer than a tape line", cyrillic, 0, 100, wanted},
      {"nothing there", "065", 3, 4, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(reports::OemText(c.reply, c.first, c.count), c.text) << c.what;
}

// Sums and quantities are written as "%.2f" and "%.3f" write them; the lines are made in whole
// numbers, so they must agree over every value a reply can hold (five or six BCD bytes, nibbles
// above 9 included) and the places where a carry or a leading zero could go wrong.
TEST(FragmentLines, SumsAndQuantitiesAsPrintfWritesThem) {
  std::vector<int64_t> values = {0,
                                 1,
                                 5,
                                 9,
                                 10,
                                 99,
                                 100,
                                 101,
                                 999,
                                 1000,
                                 1001,
                                 12345,
                                 99999,
                                 100000,
                                 99999999,
                                 9999999999,
                                 999999999999,
                                 165165165165LL,
                                 165165165165165165LL / 1000000};
  std::mt19937_64 random(7);
  for (int i = 0; i < 2000; ++i)
    values.push_back(static_cast<int64_t>(random() % 1000000000000000ULL));
  for (int64_t v : values) {
    char money[64], quantity[64];
    std::snprintf(money, sizeof money, "%.2f", static_cast<double>(v) * 0.01);
    std::snprintf(quantity, sizeof quantity, "%.3f", static_cast<double>(v) * 0.001);
    DecodedFragments f;
    f.code = 6;
    f.documentTotal.sum = v;
    EXPECT_THAT(reports::FragmentLines(f), ElementsAre("Код фрагмента 6 (Итог документа)",
                                                       std::string("Сумма документа: ") + money))
        << v;
    f.code = 2;
    f.department.quantity = v;
    ASSERT_EQ(reports::FragmentLines(f).size(), 4u);
    EXPECT_EQ(reports::FragmentLines(f)[1], std::string("Количество ") + quantity) << v;
  }
}

}  // namespace
