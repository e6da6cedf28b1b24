// SPDX-License-Identifier: MIT
// Reading report files back: what the decoder does with files that are not whole or hold
// lines of no report, and the typed values it reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/text/CodePages.h"
#include "reports/ReportDecode.h"
#include "tests/support/TempRegistry.h"

namespace {

using reports::data::Json;

// Writes small report files, runs them through DecodeReportFile and checks what reaches the sink
// below: the heads, documents and tails as JSON, and the skipped lines. Decode turns UTF-8 text
// into a file in code page 1251 and returns what the sink collected. A header opens a run and one
// file can hold several, so some tests put two in a row to see that the first does not affect the
// second. The last test calls the number, date and time conversions directly.
struct Collected : reports::data::ReportSink {
  std::vector<Json> heads, documents, tails;
  // Pairs of line number, counted from 1, and the line's text. The third argument of Skipped is
  // not kept, so no test depends on it.
  std::vector<std::pair<uint64_t, std::string>> skipped;
  void RunHead(const Json& h) override { heads.push_back(h); }
  void Document(const Json& d) override { documents.push_back(d); }
  void RunTail(const Json& t) override { tails.push_back(t); }
  void Skipped(uint64_t line, const std::string& text, const std::string&) override {
    skipped.emplace_back(line, text);
  }
};

// The file as this program writes it: UTF-8 text into code page 1251, "\n" as CR LF.
Collected Decode(const std::string& utf8, bool crlf = true) {
  // The directory lives only as long as this call. That is enough, because Collected holds its own
  // copies of the text.
  testsupport::TempDir dir;
  const auto path = dir.Path() / "r.txt";
  std::string text;
  for (char c : utf8) {
    // Going byte by byte is sound in UTF-8: the bytes of a Cyrillic letter are above 127 and
    // cannot be mistaken for a line end.
    if (c == '\n' && crlf) text += '\r';
    text += c;
  }
  // The stream is a temporary, closed at the end of this statement, so the decoder finds the whole
  // text on disk. Binary mode prevents a second conversion of the line ends.
  std::ofstream(path, std::ios::binary) << platform::text::Utf8ToCp1251(text);
  Collected c;
  std::string problem;
  // Must be EXPECT: the ASSERT macros return without a value and do not compile in a function that
  // returns one.
  EXPECT_TRUE(reports::data::DecodeReportFile(path.string(), 0, c, problem)) << problem;
  return c;
}

// Five lines, the first two empty. A run is counted from the first empty one.
const std::string kHeader =
    "\n\n*********************************************\nОтчеты из ЭКЛЗ\n"
    "*********************************************\n";

TEST(ReportDecode, LinesOfNoReportAreSkippedWithTheirNumbersAndNeverGuessed) {
  const Collected c = Decode("old text\n" + kHeader +
                             "Тип отчета: Запрос итогов смены 5\n"
                             "Цифровой отчет\n"
                             "Код фрагмента 6 (Итог документа)\n"
                             "Сумма документа: 12,50\n"  // not the program's form of money
                             "Код фрагмента 3 (Скидка)\n"
                             "Сумма скидки 1.05\n"
                             " \n"
                             "Текстовый отчет\n"
                             "ИТОГ        1.05\n"
                             "a line far longer than any line of a text report\n");
  ASSERT_EQ(c.tails.size(), 1u);
  EXPECT_EQ(c.skipped, (std::vector<std::pair<uint64_t, std::string>>{
                           {1, "old text"}, {10, "Сумма документа: 12,50"},
                           {16, "a line far longer than any line of a text report"}}));
  const Json& digital = c.tails[0]["digital"];
  ASSERT_EQ(digital.size(), 2u);
  // The fragment itself is kept, marked incomplete, so a reader of the data can see that a value
  // was there but could not be read.
  EXPECT_EQ(digital[0]["fields"], Json::object());  // the sum is not made up
  EXPECT_EQ(digital[0]["incomplete"], true);
  // Money stays a string of decimal digits, which avoids the rounding of a floating-point number.
  EXPECT_EQ(digital[1]["fields"]["sum"], "1.05");
  EXPECT_EQ(c.tails[0]["text"], Json::array({"ИТОГ        1.05"}));
  EXPECT_EQ(c.heads[0]["line"], 2);  // the run begins with its header's first line
}

// How a run ended, from the file alone: its marks, a refusal, or a file that ends early.
TEST(ReportDecode, EndingsOfRuns) {
  struct Case {
    const char* what;
    std::string body;
    // The expected verdict. The mark is the full line that records the failure, or null if there
    // is none; the reason is its text, and the code is the number in brackets at its start.
    Json ending;
  };
  // A run is whole here when the text form has been reached and nothing was refused. The refused
  // request has both headings and still counts as not whole, and a range from 1 to 2 that stops
  // after document 1 is reported as ending early.
  const Case cases[] = {
      {"whole", "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n \nТекстовый отчет\n",
       {{"whole", true}}},
      {"the report mode refused, with no line end",
       "Ошибка: (-3822) Неверный пароль",
       {{"whole", false}, {"mark", "Ошибка: (-3822) Неверный пароль"},
        {"reason", "(-3822) Неверный пароль"}, {"code", -3822}}},
      {"cut off in the digital form",
       "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n",
       {{"whole", false}, {"mark", nullptr},
        {"reason", "файл кончается до текстовой формы отчета"}, {"code", nullptr}}},
      {"a refused request",
       "Тип отчета: Запрос итогов активизации\n(14) Команда не поддерживается\nЦифровой отчет\n"
       " \nТекстовый отчет\n",
       {{"whole", false}, {"mark", nullptr}, {"reason", "(14) Команда не поддерживается"},
        {"code", 14}}},
      {"documents missing from the range",
       "Тип отчета: Запрос всех документов по номеру КПК (с 1 по 2)\nНомер КПК: 1\n"
       "--------------------------------------\n",
       {{"whole", false}, {"mark", nullptr}, {"reason", "файл кончается до конца диапазона КПК"},
        {"code", nullptr}}},
      {"a document cut",
       "Тип отчета: Запрос всех документов по номеру КПК (с 1 по 1)\nНомер КПК: 1\n"
       "Документ снят не полностью: (-1) Нет связи с ККМ\n",
       {{"whole", false}, {"mark", "Документ снят не полностью: (-1) Нет связи с ККМ"},
        {"reason", "(-1) Нет связи с ККМ"}, {"code", -1}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A second run after it: a line without a line end is ended by the next header.
    const Collected c = Decode(kHeader + k.body + kHeader +
                               "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n \n"
                               "Текстовый отчет\n");
    ASSERT_EQ(c.tails.size(), 2u);
    EXPECT_EQ(c.tails[0]["ending"], k.ending);
    // The same good run follows each broken one, so an error carried over from the first would
    // show here.
    EXPECT_EQ(c.tails[1]["ending"], Json({{"whole", true}}));
    // Marks and refusal lines belong to the report, so they must not turn up among the skipped
    // ones.
    EXPECT_TRUE(c.skipped.empty());
  }
}

// A text line may be empty or look like a mark's start; inside a document it stays text.
TEST(ReportDecode, TextLinesOfADocumentAreTakenAsTheyAre) {
  // The range is 7 to 7 and the fragment is already complete, so "Номер КПК: 12345" cannot open
  // another document. It is kept as text, as is "Код фрагмента", which has no number after it.
  const Collected c = Decode(kHeader +
                             "Тип отчета: Запрос всех документов по номеру КПК (с 7 по 7)\n"
                             "Номер КПК: 7\n"
                             "Код фрагмента 11 (Строка КПК)\nНомер КПК 7\nЗначение КПК 42\n"
                             "Номер КПК: 12345\n\nКод фрагмента\n"
                             "--------------------------------------\n");
  ASSERT_EQ(c.documents.size(), 1u);
  EXPECT_EQ(c.documents[0]["text"], Json::array({"Номер КПК: 12345", "", "Код фрагмента"}));
  EXPECT_EQ(c.documents[0]["digital"][0]["fields"], Json({{"kpkNumber", 7}, {"kpkValue", 42}}));
  EXPECT_EQ(c.tails[0]["ending"], Json({{"whole", true}}));
}

TEST(ReportDecode, BoundsOfTheFile) {
  testsupport::TempDir dir;
  const auto path = dir.Path() / "long.txt";
  std::ofstream(path, std::ios::binary)
      << std::string(reports::data::kMaxLineBytes + 10, 'x') << "\r\n" << kHeader;
  Collected c;
  std::string problem;
  ASSERT_TRUE(reports::data::DecodeReportFile(path.string(), 0, c, problem));
  // The overlong line counts as one skipped line, not as several pieces.
  ASSERT_EQ(c.skipped.size(), 1u);
  EXPECT_EQ(c.skipped[0].first, 1u);

  EXPECT_FALSE(reports::data::DecodeReportFile((dir.Path() / "none.txt").string(), 0, c, problem));
  EXPECT_EQ(problem, "Невозможно открыть файл " + (dir.Path() / "none.txt").string());
  // A directory exists but is no file to read, so it must fail like a missing path.
  EXPECT_FALSE(reports::data::DecodeReportFile(dir.Path().string(), 0, c, problem));
}

TEST(ReportDecode, TypedValues) {
  using namespace reports::data;
  EXPECT_EQ(DecimalString(1234, 2), "12.34");
  // Zeros are added until a digit stands before the point: 5 with two places is 0.05.
  EXPECT_EQ(DecimalString(5, 2), "0.05");
  EXPECT_EQ(DecimalString(-5, 3), "-0.005");
  EXPECT_EQ(DecimalString(1234, 0), "1234");
  // The negative of this value does not fit in int64_t, so simply flipping the sign first would
  // overflow.
  EXPECT_EQ(DecimalString(INT64_MIN, 2), "-92233720368547758.08");
  EXPECT_EQ(HundredthsFromText("99999999999.99"), 9999999999999);
  // Needs at least one digit, a point and exactly two digits; a comma, a plus sign or a sign after
  // the point is refused.
  for (const char* bad : {"1.2", "1.234", "1,20", "", ".50", "1.-5", "+1.00"})
    EXPECT_EQ(HundredthsFromText(bad), std::nullopt) << bad;
  // The order is day, month, year, and a year of one digit counts from 2000.
  EXPECT_EQ(IsoDate("3/2/5"), "2005-02-03");
  EXPECT_EQ(IsoDate("29.2.2004"), "2004-02-29");
  // The day is checked against its month: 2005 is no leap year and April has 30 days. Missing or
  // empty parts fail as well.
  for (const char* bad : {"29/2/5", "31/4/4", "0/1/4", "1/13/4", "1/1", "a/1/4", "1//4"})
    EXPECT_EQ(IsoDate(bad), std::nullopt) << bad;
  // Hours and minutes are padded to two digits, and seconds are not added when the text has none.
  EXPECT_EQ(IsoTime("9:5"), "09:05");
  EXPECT_EQ(IsoTime("23:59:59"), "23:59:59");
  for (const char* bad : {"24:0", "1:60", "1:2:60", "1", "1:"})
    EXPECT_EQ(IsoTime(bad), std::nullopt) << bad;
}

}  // namespace
