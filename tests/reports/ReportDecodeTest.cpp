// SPDX-License-Identifier: MIT
// Reading report files back: what the decoder does with files that are not whole or hold
// lines of no report, and the typed values it reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "devinfo/DeviceLines.h"
#include "platform/text/CodePages.h"
#include "reports/FragmentLayout.h"
#include "reports/Fragments.h"
#include "reports/ReportDecode.h"
#include "tests/support/TempRegistry.h"

namespace {

using reports::data::Json;

// Documents and tails as the JSON written of them reads back: what decode gives.
template <typename Part>
Json Written(const Part& part) {
  std::string text;
  reports::data::AppendJson(text, part);
  return Json::parse(text);
}

struct Collected : reports::data::ReportSink {
  std::vector<Json> heads, documents, tails;
  std::vector<std::pair<uint64_t, std::string>> skipped, damaged;
  void RunHead(const Json& h) override { heads.push_back(h); }
  void Damaged(uint64_t line, const std::string& why) override { damaged.emplace_back(line, why); }
  void Document(const reports::data::DecodedDocument& d) override {
    documents.push_back(Written(d));
  }
  void RunTail(const reports::data::DecodedTail& t) override { tails.push_back(Written(t)); }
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
                           {1, "old text"},
                           {10, "Сумма документа: 12,50"},
                           {16, "a line far longer than any line of a text report"}}));
  const Json& digital = c.tails[0]["digital"];
  ASSERT_EQ(digital.size(), 2u);
  EXPECT_EQ(digital[0]["fields"], Json::object());  // the sum is not made up
  EXPECT_EQ(digital[0]["incomplete"], true);
  EXPECT_EQ(digital[1]["fields"]["sum"], "1.05");
  EXPECT_EQ(c.tails[0]["text"], Json::array({"ИТОГ        1.05"}));
  EXPECT_EQ(c.heads[0]["line"], 2);  // the run begins with its header's first line
}

// How a run ended, from the file alone: its marks, a refusal, or a file that ends early.
TEST(ReportDecode, EndingsOfRuns) {
  struct Case {
    const char* what;
    std::string body;
    Json ending;
  };
  const Case cases[] = {
      {"whole",
       "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n \nТекстовый отчет\n",
       {{"whole", true}}},
      {"the report mode refused, with no line end",
       "Ошибка: (-3822) Неверный пароль",
       {{"whole", false},
        {"mark", "Ошибка: (-3822) Неверный пароль"},
        {"reason", "(-3822) Неверный пароль"},
        {"code", -3822}}},
      {"cut off in the digital form",
       "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n",
       {{"whole", false},
        {"mark", nullptr},
        {"reason", "файл кончается до текстовой формы отчета"},
        {"code", nullptr}}},
      {"a refused request",
       "Тип отчета: Запрос итогов активизации\n(14) Команда не поддерживается\nЦифровой отчет\n"
       " \nТекстовый отчет\n",
       {{"whole", false},
        {"mark", nullptr},
        {"reason", "(14) Команда не поддерживается"},
        {"code", 14}}},
      {"documents missing from the range",
       "Тип отчета: Запрос всех документов по номеру КПК (с 1 по 2)\nНомер КПК: 1\n"
       "--------------------------------------\n",
       {{"whole", false},
        {"mark", nullptr},
        {"reason", "файл кончается до конца диапазона КПК"},
        {"code", nullptr}}},
      {"a document cut",
       "Тип отчета: Запрос всех документов по номеру КПК (с 1 по 1)\nНомер КПК: 1\n"
       "Документ снят не полностью: (-1) Нет связи с ККМ\n",
       {{"whole", false},
        {"mark", "Документ снят не полностью: (-1) Нет связи с ККМ"},
        {"reason", "(-1) Нет связи с ККМ"},
        {"code", -1}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    // A second run after it: a line without a line end is ended by the next header.
    const Collected c = Decode(kHeader + k.body + kHeader +
                               "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n \n"
                               "Текстовый отчет\n");
    ASSERT_EQ(c.tails.size(), 2u);
    EXPECT_EQ(c.tails[0]["ending"], k.ending);
    EXPECT_EQ(c.tails[1]["ending"], Json({{"whole", true}}));
    EXPECT_TRUE(c.skipped.empty());
  }
}

// A dump that ended short: a value it could not read is null, and its mark is the run's ending
// although the report after it is whole.
TEST(ReportDecode, ADumpCutShortEndsTheRunShort) {
  const std::string stars(44, '*');
  const std::string mark = "Сведения о ККМ сняты не полностью: (-1) Нет связи с ККМ";
  const Collected c =
      Decode("Состояние ККМ\n" + stars + "\nРежим:\t\t\t\t1.0\n\nРегистры ККМ\n" + stars +
             "\n10. Наличность: 5.00\n"
             "13. Необнуляемая сумма: не прочитано — (-1) Нет связи с ККМ\n"
             "21. Номер последней смены: не прочитано — (14) Ошибка ЭКЛЗ\n\n" +
             mark + kHeader +
             "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n \n"
             "Текстовый отчет\n");
  EXPECT_TRUE(c.skipped.empty());
  ASSERT_EQ(c.heads.size(), 1u);
  const Json& registers = c.heads[0]["register"]["registers"];
  EXPECT_EQ(registers["cash"], "5.00");
  ASSERT_TRUE(registers.contains("nonResettable"));
  EXPECT_TRUE(registers["nonResettable"].is_null());
  EXPECT_TRUE(registers["lastShift"].is_null());
  ASSERT_EQ(c.tails.size(), 1u);
  EXPECT_EQ(
      c.tails[0]["ending"],
      Json({{"whole", false}, {"mark", mark}, {"reason", "(-1) Нет связи с ККМ"}, {"code", -1}}));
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

// A run of two documents; the first is damaged one way or another, line by line. Only the
// damaged line is lost: the rest of the first document is read, it and the run are not whole,
// and the second document is read whole.
TEST(ReportDecode, ADamagedLineIsSkippedAloneAndItsDocumentIsNotWhole) {
  const std::vector<std::string> first = {"Номер КПК: 1",                             // line 7
                                          "Код фрагмента 2 (Отдел)",                  // 8
                                          "Количество 1.000",                         // 9
                                          "Сумма 1037.50",                            // 10
                                          "Отдел 8",                                  // 11
                                          "Код фрагмента 6 (Итог документа)",         // 12
                                          "Сумма документа: 1037.50",                 // 13
                                          "ПРОДАЖА",                                  // 14
                                          "--------------------------------------"};  // 15
  const std::string second =
      "Номер КПК: 2\nКод фрагмента 6 (Итог документа)\nСумма документа: 5.00\nИТОГ 5.00\n"
      "--------------------------------------\n";
  using Lines = std::vector<std::pair<uint64_t, std::string>>;
  struct Case {
    const char* what;
    std::size_t line;                    // of the first document, from 0
    std::optional<std::string> becomes;  // nothing: the line is lost
    Lines skipped, damaged;
    std::string reason;
    Json department;  // the fields of fragment 2 read
  };
  const Json allThree = {{"quantity", "1.000"}, {"sum", "1037.50"}, {"department", 8}};
  const std::string cut = "фрагмент без всех своих строк";
  const std::string next = "документ без строки-разделителя: здесь начинается следующий";
  const Case cases[] = {
      {"a value of no form",
       3,
       "Сумма 1e308",
       {{10, "Сумма 1e308"}},
       {},
       "строка 10: значение поля не прочитано",
       {{"quantity", "1.000"}, {"department", 8}}},
      {"a label of no form, short as a text line",
       3,
       "Cумма 1037.50",  // a Latin C
       {{10, "Cумма 1037.50"}, {11, "Отдел 8"}},
       {{8, cut}},
       "строка 8: " + cut,
       {{"quantity", "1.000"}}},
      {"a line of no form in the text",
       7,
       "ПРОДАЖА, и еще много знаков",
       {{14, "ПРОДАЖА, и еще много знаков"}},
       {},
       "строка 14: строка документа не прочитана",
       allThree},
      {"a line longer than any the file may hold",
       7,
       std::string(reports::data::kMaxLineBytes, 'x'),
       {{14, ""}},
       {},
       "строка 14: строка длиннее 65536 байт",
       allThree},
      {"the separator damaged",
       8,
       "-------------------------------------+",
       {{15, "-------------------------------------+"}},
       {{16, next}},
       "строка 15: строка документа не прочитана",
       allThree},
      {"the separator lost", 8, std::nullopt, {}, {{15, next}}, "строка 15: " + next, allThree},
      {"a field's line lost",
       4,
       std::nullopt,
       {},
       {{8, cut}},
       "строка 8: " + cut,
       {{"quantity", "1.000"}, {"sum", "1037.50"}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    std::string body;
    for (std::size_t i = 0; i < first.size(); ++i) {
      if (i != k.line)
        body += first[i] + "\n";
      else if (k.becomes)
        body += *k.becomes + "\n";
    }
    const Collected c = Decode(
        kHeader + "Тип отчета: Запрос всех документов по номеру КПК (с 1 по 2)\n" + body + second);
    EXPECT_EQ(c.skipped, k.skipped);
    ASSERT_EQ(c.documents.size(), 2u);
    const Json& d = c.documents[0];
    EXPECT_EQ(d["ending"],
              Json({{"whole", false}, {"mark", nullptr}, {"reason", k.reason}, {"code", nullptr}}));
    ASSERT_GE(d["digital"].size(), 2u);
    EXPECT_EQ(d["digital"][0]["fields"], k.department);
    EXPECT_EQ(d["digital"][0].contains("incomplete"), k.department != allThree);
    // The total after the damage is read, and nothing of the digital form is taken for text.
    EXPECT_EQ(d["digital"][1]["fields"], Json({{"sum", "1037.50"}}));
    EXPECT_EQ(d["text"], k.line == 7 ? Json::array() : Json::array({"ПРОДАЖА"}));
    EXPECT_EQ(c.documents[1]["line"], k.becomes ? 16 : 15);
    EXPECT_EQ(c.documents[1]["ending"], Json({{"whole", true}}));
    EXPECT_EQ(c.documents[1]["digital"][0]["fields"], Json({{"sum", "5.00"}}));
    EXPECT_EQ(c.tails[0]["ending"]["whole"], false);
    EXPECT_EQ(c.tails[0]["ending"]["reason"], k.reason);
    // A damage that no skipped line tells is told on its own.
    EXPECT_EQ(c.damaged, k.damaged);
  }
}

TEST(ReportDecode, ADamagedLineOfASingleReportLeavesItNotWhole) {
  const Collected c = Decode(kHeader +
                             "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n"
                             "Код фрагмента 6 (Итог документа)\nСумма документа: 1e308\n"
                             "Код фрагмента 3 (Скидка)\nСумма скидки 1.05\n \nТекстовый отчет\n"
                             "ИТОГ        1.05\n");
  ASSERT_EQ(c.tails.size(), 1u);
  EXPECT_EQ(c.tails[0]["ending"], Json({{"whole", false},
                                        {"mark", nullptr},
                                        {"reason", "строка 9: значение поля не прочитано"},
                                        {"code", nullptr}}));
  EXPECT_EQ(c.tails[0]["digital"][1]["fields"], Json({{"sum", "1.05"}}));
  EXPECT_EQ(c.tails[0]["text"], Json::array({"ИТОГ        1.05"}));
}

// A sink that takes a single report piece by piece is given the same report as one that takes
// it whole: decode's JSON written from the pieces is byte for byte the JSON of the whole tails,
// for reports whole, cut, damaged, without one form or the other, and past the held bounds.
TEST(ReportDecode, ASingleReportHandedOnInPiecesIsTheReportHandedOnWhole) {
  using namespace reports::data;
  // The writer as it was: each tail whole, its forms and all.
  struct WholeTails : JsonWriter {
    using JsonWriter::JsonWriter;
    bool TakesPieces() const override { return false; }
  };
  std::string manyLines =
      "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n"
      "Код фрагмента 6 (Итог документа)\nСумма документа: 1.00\n \n"
      "Текстовый отчет\n";
  for (std::size_t i = 0; i < kMaxHeldLines + 3; ++i) manyLines += "ИТОГ\n";
  const std::string totals = "Тип отчета: Полный по сменам по итогам смен (с 1 по 2)\n";
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"whole, both forms",
       totals + "Цифровой отчет\nКод фрагмента 14 (Заголовок смены)\nСмена: 1\n"
                "Код фрагмента 6 (Итог документа)\nСумма документа: 2.50\n"
                "Код фрагмента 3 (Скидка)\nСумма скидки 1.05\n \nТекстовый отчет\nСМЕНА 1\n"
                "ИТОГ        2.50\n"},
      {"an empty digital form",
       "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n \n"
       "Текстовый отчет\nИТОГ\n"},
      {"no digital form", "Тип отчета: Запрос итогов активизации\n \nТекстовый отчет\nИТОГ\n"},
      {"no text form, the file ends in a fragment",
       "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n"
       "Код фрагмента 6 (Итог документа)\n"},
      {"no form at all, a refusal",
       "Тип отчета: Запрос итогов активизации\n"
       "(14) Команда не поддерживается\n"},
      {"a damaged value and a refusal between the forms",
       "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n"
       "Код фрагмента 6 (Итог документа)\nСумма документа: 1e308\n"
       "(14) Команда не поддерживается\n \nТекстовый отчет\nИТОГ        1.05\n"
       "a line far longer than any line of a text report\n"},
      {"cut short with its mark",
       totals + "Цифровой отчет\nКод фрагмента 14 (Заголовок смены)\nСмена: 1\n"
                "Отчет снят не полностью: (-1) Нет связи с ККМ\n"},
      {"more lines than are held", manyLines},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A run of documents after it, so that the pieces must end where the run does.
    const std::string file =
        kHeader + k.body + kHeader +
        "Тип отчета: Запрос всех документов по номеру КПК (с 1 по 1)\nНомер КПК: 1\n"
        "Код фрагмента 6 (Итог документа)\nСумма документа: 5.00\n"
        "--------------------------------------\n";
    testsupport::TempDir dir;
    const std::string path = (dir.Path() / "r.txt").string();
    std::ofstream(path, std::ios::binary) << platform::text::Utf8ToCp1251(file);
    std::ostringstream pieces, whole;
    JsonWriter piecewise(pieces);
    WholeTails tails(whole);
    std::string problem;
    ASSERT_TRUE(DecodeReportFile(path, 0, piecewise, problem)) << problem;
    ASSERT_TRUE(DecodeReportFile(path, 0, tails, problem)) << problem;
    piecewise.End();
    tails.End();
    EXPECT_EQ(pieces.str(), whole.str());
    EXPECT_EQ(Json::parse(pieces.str())["runs"].size(), 2u);
  }
}

// The pieces come in the order of the file, after the run's head; the tail after them holds
// the forms the report has, and none of their contents.
TEST(ReportDecode, PiecesComeAfterTheHeadAndTheTailHoldsNone) {
  using namespace reports::data;
  struct Events : ReportSink {
    std::vector<std::string> seen;
    bool TakesPieces() const override { return true; }
    void RunHead(const Json& h) override {
      seen.push_back("head " + h["request"]["type"].get<std::string>());
    }
    void Document(const DecodedDocument& d) override {
      seen.push_back("document " + std::to_string(d.kpk));
    }
    void FormBegins(Form form) override {
      seen.push_back(form == Form::Digital ? "digital" : "text");
    }
    void TailFragment(const Fragment& f) override {
      seen.push_back("fragment " + std::to_string(f.Code()) + (f.incomplete ? " incomplete" : ""));
    }
    void TailTextLine(const std::string& line) override { seen.push_back("line " + line); }
    void RunTail(const DecodedTail& t) override {
      seen.push_back(std::string("tail") +
                     (t.digital ? " digital " + std::to_string(t.digital->size()) : "") +
                     (t.text ? " text " + std::to_string(t.text->size()) : "") +
                     (t.ending.whole ? " whole" : " short"));
    }
    void Skipped(uint64_t line, const std::string&, const std::string&) override {
      seen.push_back("skipped " + std::to_string(line));
    }
  };
  testsupport::TempDir dir;
  const std::string path = (dir.Path() / "r.txt").string();
  std::ofstream(path, std::ios::binary) << platform::text::Utf8ToCp1251(
      kHeader +
      "Тип отчета: Запрос итогов смены 5\nЦифровой отчет\n"
      "Код фрагмента 14 (Заголовок смены)\n"  // its fields cut: handed on incomplete
      "Код фрагмента 6 (Итог документа)\nСумма документа: 2.50\n \nТекстовый отчет\n"
      "СМЕНА 5\nИТОГ        2.50\n" +
      kHeader + "Тип отчета: Запрос итогов активизации\nстрока не отчета\n");
  Events e;
  std::string problem;
  ASSERT_TRUE(DecodeReportFile(path, 0, e, problem)) << problem;
  EXPECT_EQ(e.seen, (std::vector<std::string>{
                        "head shift", "digital", "fragment 14 incomplete", "fragment 6", "text",
                        "line СМЕНА 5", "line ИТОГ        2.50", "tail digital 0 text 0 short",
                        "skipped 21", "head activation", "tail short"}));
}

// What FragmentLines writes of every fragment code reads back as the values it was written
// from: one table drives both, and this shows that each kind's writing and reading agree.
TEST(ReportDecode, EveryFragmentReadsBackAsWritten) {
  reports::DecodedFragments f;
  f.documentHeader = {11, 4, 12, 31, 23, 59, 7};
  f.department = {2, 1500, 36684};
  f.discount.sum = -150;
  f.markup.sum = 5;
  f.text.text = "Привет 1%s  ";
  f.documentTotal.sum = 99999999999;
  f.kkmHeader = {12345678, "0123456789", "007712345678"};
  f.activation = {4, 6, 15, 9, 5, "1234567890", 121};
  f.shiftClosing = {101, 202, 303, 404};
  f.shiftClosingTotal = {1, 0, 123456789012, 10};
  f.kpkLine = {5, 192458};
  f.shiftHeader = {130, 5, 1, 2, 8, 30, 3};
  f.xReport = {419, {7, 70, 700, 7000}};

  std::string file = kHeader + "Тип отчета: Запрос итогов активизации\nЦифровой отчет\n";
  Json expected = Json::array();
  for (const reports::FragmentLayout& layout : reports::FragmentLayouts()) {
    f.code = layout.code;
    const std::vector<std::string> lines = reports::FragmentLines(f);
    ASSERT_EQ(lines.size(), layout.fields.size() + 1) << layout.code;
    EXPECT_EQ(lines[0], "Код фрагмента " + std::to_string(layout.code) + " (" +
                            std::string(layout.title) + ")");
    for (const std::string& line : lines) file += line + "\n";
    Json fields = Json::object();
    char text[64];
    for (const reports::FragmentField& field : layout.fields) {
      const reports::FieldValue v = field.value(f);
      switch (field.kind) {
        case reports::FieldKind::Int:
          fields[field.key] = v.number;
          continue;
        case reports::FieldKind::Money:
          std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v.number) / 100);
          break;
        case reports::FieldKind::Quantity:
          std::snprintf(text, sizeof text, "%.3f", static_cast<double>(v.number) / 1000);
          break;
        case reports::FieldKind::Date:
          std::snprintf(text, sizeof text, "%04d-%02d-%02d", 2000 + static_cast<int>(v.third),
                        static_cast<int>(v.second), static_cast<int>(v.number));
          break;
        case reports::FieldKind::Time:
          std::snprintf(text, sizeof text, "%02d:%02d", static_cast<int>(v.number),
                        static_cast<int>(v.second));
          break;
        case reports::FieldKind::Text:
          fields[field.key] = std::string(v.text);
          continue;
      }
      fields[field.key] = std::string(text);
    }
    expected.push_back(
        Json({{"code", layout.code}, {"name", std::string(layout.title)}, {"fields", fields}}));
  }
  file += " \nТекстовый отчет\nИТОГ        1.05\n";

  const Collected c = Decode(file);
  ASSERT_EQ(c.tails.size(), 1u);
  EXPECT_THAT(c.skipped, ::testing::IsEmpty());
  EXPECT_EQ(c.tails[0]["ending"]["whole"], true) << c.tails[0]["ending"];
  Json digital = c.tails[0]["digital"];
  for (Json& fragment : digital) fragment.erase("line");
  EXPECT_EQ(digital, expected);
}

// A value of its own for each line of the device sections, so that a line read under another's
// key, or in another's form, shows. Whole numbers stay above 18, so that the decimal places line
// leaves the sums at two places.
devinfo::LineData DeviceSample(const devinfo::DeviceLine& line, int i) {
  using K = devinfo::LineKind;
  switch (line.kind) {
    case K::Date:
    case K::DottedDate:
      return {1 + i % 28, 1 + i % 12, 2000 + i};
    case K::Time:
    case K::HourMinute:
      return {i % 24, (7 * i) % 60, (13 * i) % 60};
    case K::Money:
    case K::MoneyOrShort:
      return {(i % 2 ? -1 : 1) * (100000 + 37 * i)};
    case K::Numbered:
      return {line.means};
    case K::Text:
    case K::Cut:
      return {.text = std::array<const char*, 3>{"A.4", "Текст и пробелы", "0012345678"}[i % 3]};
    default:
      return {100 + i, 3 + i % 5};
  }
}

// What the line with that value reads back as, worked out apart from the readers.
Json DeviceExpected(const devinfo::DeviceLine& line, const devinfo::LineData& v,
                    const std::string& written) {
  using K = devinfo::LineKind;
  char text[64];
  const int n = static_cast<int>(v.number), second = static_cast<int>(v.second),
            third = static_cast<int>(v.third);
  switch (line.kind) {
    case K::Int:
    case K::IntOrShort:
    case K::Group:
      return v.number;
    case K::Money:
    case K::MoneyOrShort:
      std::snprintf(text, sizeof text, "%.2f", static_cast<double>(v.number) / 100);
      return std::string(text);
    case K::Date:
    case K::DottedDate:
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", third, second, n);
      return std::string(text);
    case K::Time:
      std::snprintf(text, sizeof text, "%02d:%02d:%02d", n, second, third);
      return std::string(text);
    case K::HourMinute:
      std::snprintf(text, sizeof text, "%02d:%02d", n, second);
      return std::string(text);
    case K::Mode:
      return Json({{"mode", v.number}, {"subMode", v.second}});
    case K::Text:
      return std::string(v.text);
    case K::Flag:
    case K::Whole:
      return line.means != 0;
    case K::Numbered:
      return line.means;
    case K::Cut:
      return written;
  }
  return nullptr;
}

// Every line of the device sections, written by each of its writers, reads back under its key
// with its value: one by one, and as a whole dump through the decoder. So does the dump's line
// of a value not read, and a short reply's, as null.
TEST(ReportDecode, EveryDeviceLineReadsBackAsWritten) {
  using devinfo::LineKind;
  using devinfo::Writer;
  std::string file;
  Json expected = Json::object();
  bool listCut = false;
  for (const devinfo::DumpSection& section : devinfo::kDumpSections) {
    file += std::string(section.heading) + "\n" + std::string(devinfo::kDumpRule) + "\n";
    Json& into = expected[section.key] =
        section.section == devinfo::Section::Blocks ? Json::array() : Json::object();
    int i = 0;
    for (const devinfo::DeviceLine& line : devinfo::kDeviceLines) {
      ++i;
      if (line.section != section.section) continue;
      SCOPED_TRACE(std::string(line.label));
      const devinfo::LineData value = DeviceSample(line, i);
      for (const Writer writer : {Writer::Dump, Writer::Journal}) {
        if ((line.where & (writer == Writer::Dump ? devinfo::kInDump : devinfo::kInJournal)) == 0)
          continue;
        const std::string written = devinfo::LineText(line, value, writer);
        const auto read = devinfo::ValueFromLine(line.section, written, 2);
        ASSERT_TRUE(read.has_value()) << written;
        EXPECT_EQ(read->key, line.key) << written;
        EXPECT_EQ(read->value, DeviceExpected(line, value, written)) << written;
        if (writer == Writer::Journal) continue;
        file += written + "\n";
        if (line.kind == LineKind::Group)
          into["unavailableGroups"].push_back(read->value);
        else if (line.kind == LineKind::Cut)
          listCut = true;
        else if (section.section == devinfo::Section::Blocks && std::string(line.key) == "block")
          into.push_back(Json({{"block", read->value}}));
        else if (section.section == devinfo::Section::Blocks)
          into.back()[line.key] = read->value;
        else
          into[line.key] = read->value;
      }
      // The forms a dump's value takes when it was not read, or a reply was too short.
      std::vector<std::string> empty;
      if ((line.where & devinfo::kInDump) && line.kind != LineKind::Whole &&
          line.kind != LineKind::Numbered && line.kind != LineKind::Group &&
          line.kind != LineKind::Cut)
        empty.push_back(devinfo::NotReadText(line, "(-4005) ККМ: неверный пароль"));
      if (line.kind == LineKind::IntOrShort || line.kind == LineKind::MoneyOrShort)
        empty.push_back(devinfo::LineText(line, {.shortReply = true}, Writer::Journal));
      for (const std::string& written : empty) {
        const auto read = devinfo::ValueFromLine(line.section, written, 2);
        ASSERT_TRUE(read.has_value()) << written;
        EXPECT_EQ(read->key, line.key) << written;
        EXPECT_TRUE(read->value.is_null()) << written;
      }
    }
    file += "\n";
  }
  if (listCut) expected["blocksListCut"] = true;

  const Collected c = Decode(file);
  EXPECT_THAT(c.skipped, ::testing::IsEmpty());
  ASSERT_EQ(c.heads.size(), 1u);
  EXPECT_EQ(c.heads[0]["register"], expected);

  // And what the command line's "ranges" prints, which its --json reads back.
  int i = 0;
  for (const devinfo::DeviceLine& line : devinfo::kDeviceLines) {
    ++i;
    if ((line.where & devinfo::kPrinted) == 0) continue;
    EXPECT_EQ(line.section, devinfo::Section::Ranges) << line.label;
    const devinfo::LineData value = DeviceSample(line, i);
    const std::string written = devinfo::LineText(line, value, Writer::Printed);
    const auto read = devinfo::ValueFromLine(line.section, written, 2);
    ASSERT_TRUE(read.has_value()) << written;
    EXPECT_EQ(read->key, line.key) << written;
    EXPECT_EQ(read->value, DeviceExpected(line, value, written)) << written;
  }
}

// Whatever a file holds, what is kept of it at once is bounded: the lines of one document or
// report, and the list of skipped lines, beyond which they are only counted.
TEST(ReportDecode, WhatIsHeldOfAFileIsBounded) {
  using reports::data::kMaxHeldLines;
  using reports::data::kMaxSkippedListed;
  const std::string title = "Тип отчета: Запрос всех документов по номеру КПК (с 1 по 2)\n";
  const std::string next =
      "Номер КПК: 2\nКод фрагмента 6 (Итог документа)\nСумма документа: 5.00\n"
      "--------------------------------------\n";
  {
    SCOPED_TRACE("a document of more lines than the bound");
    std::string text = "Номер КПК: 1\n";
    for (std::size_t i = 0; i < kMaxHeldLines + 3; ++i) text += "ИТОГ\n";
    const Collected c =
        Decode(kHeader + title + text + "--------------------------------------\n" + next);
    ASSERT_EQ(c.documents.size(), 2u);
    EXPECT_EQ(c.documents[0]["text"].size(), kMaxHeldLines);
    EXPECT_EQ(c.documents[0]["ending"]["reason"], "строка " +
                                                      std::to_string(7 + kMaxHeldLines + 1) +
                                                      ": документ длиннее 100000 строк или 8 МБ");
    EXPECT_EQ(c.skipped.size(), 3u);
    EXPECT_EQ(c.documents[1]["ending"], Json({{"whole", true}}));
  }
  {
    SCOPED_TRACE("a document of more bytes than the bound");
    std::string text = "Номер КПК: 1\n";
    const std::string long_text(60 * 1024, 'x');
    const std::size_t fits = reports::data::kMaxHeldBytes / (long_text.size() + 40);
    for (std::size_t i = 0; i < fits + 2; ++i)
      text += "Код фрагмента 5 (Текст)\nТекст: " + long_text + "\n";
    const Collected c =
        Decode(kHeader + title + text + "--------------------------------------\n" + next);
    ASSERT_EQ(c.documents.size(), 2u);
    EXPECT_EQ(c.documents[0]["ending"]["whole"], false);
    EXPECT_THAT(c.documents[0]["ending"]["reason"].get<std::string>(),
                ::testing::EndsWith(": документ длиннее 100000 строк или 8 МБ"));
    EXPECT_LE(c.documents[0]["digital"].size(), fits + 1);
    EXPECT_FALSE(c.skipped.empty());
    EXPECT_EQ(c.documents[1]["ending"], Json({{"whole", true}}));
  }
  {
    SCOPED_TRACE("more skipped lines than are listed");
    std::string junk;
    for (std::size_t i = 0; i < kMaxSkippedListed + 5; ++i)
      junk += "строка, которой нет ни в одном отчете\n";
    const Collected c = Decode(kHeader + title + junk + next);
    EXPECT_EQ(c.skipped.size(), kMaxSkippedListed + 5);  // each one is still told
    ASSERT_EQ(c.tails.size(), 1u);
    EXPECT_EQ(c.tails[0]["skipped"].size(), kMaxSkippedListed);
    EXPECT_EQ(c.tails[0]["skipped"].back()["line"], 6 + kMaxSkippedListed);
    EXPECT_EQ(c.tails[0]["skippedNotListed"], 5);
    EXPECT_EQ(c.documents.at(0)["ending"], Json({{"whole", true}}));
  }
}

TEST(ReportDecode, BoundsOfTheFile) {
  testsupport::TempDir dir;
  const auto path = dir.Path() / "long.txt";
  std::ofstream(path, std::ios::binary)
      << std::string(reports::data::kMaxLineBytes + 10, 'x') << "\r\n"
      << kHeader;
  Collected c;
  std::string problem;
  ASSERT_TRUE(reports::data::DecodeReportFile(path.string(), 0, c, problem));
  ASSERT_EQ(c.skipped.size(), 1u);
  EXPECT_EQ(c.skipped[0].first, 1u);

  // A file that cannot be read is named with the system's reason; a FIFO is refused, not waited
  // on.
  const std::string fifo = (dir.Path() / "fifo.txt").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path, reason;
  } unreadable[] = {{(dir.Path() / "none.txt").string(), "файл не найден"},
                    {dir.Path().string(), "это папка, а не файл"},
                    {fifo, "это канал (FIFO), а не обычный файл"}};
  for (const auto& u : unreadable) {
    SCOPED_TRACE(u.path);
    EXPECT_FALSE(reports::data::DecodeReportFile(u.path, 0, c, problem));
    EXPECT_EQ(problem, "Невозможно открыть файл " + u.path + ": " + u.reason);
  }
}

// The JSON of a document and a tail is written as it is read, without a tree; it must be byte
// for byte what the JSON library writes of the same values (what decode wrote before, and what
// files and scripts hold), whatever the texts hold: escapes, control characters, and text that
// is not well-formed UTF-8, which the library writes with replacement characters.
TEST(ReportDecode, TheJsonWrittenIsTheJsonLibrarysOwn) {
  using namespace reports::data;
  const std::string texts[] = {
      "",
      "ИТОГ        1.05",
      "\"quoted\" and \\back\\slash/",
      std::string("nul \0 and \x01\x08\t\n\x0b\x0c\r\x1f\x7f", 19),
      "four bytes \xF0\x9F\x98\x80 and three \xE2\x82\xAC",
      "\xC0\x80 overlong",
      "\xED\xA0\x80 surrogate",
      "\xF4\x90\x80\x80 above U+10FFFF",
      "cut \xD0",
      "\x80 lone continuation, \xFF",
      "\xE0\x9F\xBF overlong of three",
      "ok \xEF\xBF\xBF then \xF5\x80\x80\x80",
  };
  const reports::FragmentLayout& text = *reports::FragmentLayoutOf(5);
  const reports::FragmentLayout& header = *reports::FragmentLayoutOf(1);
  const auto dump = [](const Json& j) {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(::testing::PrintToString(t));
    DecodedDocument d;
    d.kpk = 99999999;
    d.line = UINT64_MAX;
    d.offset = 7;
    Fragment f;
    f.layout = &text;
    f.line = 3;
    f.fields = {Field{Field::Kind::Text, 0, t}};
    d.digital.push_back(f);
    Fragment partial;  // a field not read, a null one, a number below zero
    partial.layout = &header;
    partial.line = 4;
    partial.fields = {Field{Field::Kind::Number, -5, ""}, Field{Field::Kind::Null, 0, ""}, Field{},
                      Field{Field::Kind::Text, 0, t}};
    partial.incomplete = true;
    d.digital.push_back(partial);
    d.text = {t, t};
    d.refusals = {Refusal{9, -3822, t}, Refusal{10, std::nullopt, t}};
    d.ending = Ending{false, t, t, std::nullopt};

    const Json fields = {{"commandCode", -5}, {"date", nullptr}, {"cashier", t}};
    const Json expected = {
        {"kpk", 99999999},
        {"line", UINT64_MAX},
        {"offset", 7},
        {"digital",
         {{{"code", 5}, {"name", "Текст"}, {"line", 3}, {"fields", {{"text", t}}}},
          {{"code", 1},
           {"name", "Заголовок документа"},
           {"line", 4},
           {"fields", fields},
           {"incomplete", true}}}},
        {"text", {t, t}},
        {"refusals",
         {{{"line", 9}, {"code", -3822}, {"text", t}},
          {{"line", 10}, {"code", nullptr}, {"text", t}}}},
        {"ending", {{"whole", false}, {"mark", t}, {"reason", t}, {"code", nullptr}}}};
    std::string written;
    AppendJson(written, d);
    EXPECT_EQ(written, dump(expected));

    DecodedTail tail;
    tail.text = std::vector<std::string>{t};
    tail.ending = Ending{false, std::nullopt, t, 14};
    tail.skipped = {SkippedLine{12, t, t}};
    tail.skippedNotListed = 3;
    const Json expectedTail = {
        {"digital", nullptr},
        {"text", {t}},
        {"refusals", Json::array()},
        {"ending", {{"whole", false}, {"mark", nullptr}, {"reason", t}, {"code", 14}}},
        {"skipped", {{{"line", 12}, {"text", t}, {"why", t}}}},
        {"skippedNotListed", 3}};
    written.clear();
    AppendJson(written, tail);
    EXPECT_EQ(written, dump(expectedTail));
  }
  // A whole ending is the one member; a tail with nothing skipped beyond the list says no count.
  DecodedTail whole;
  whole.digital.emplace();
  std::string written;
  AppendJson(written, whole);
  EXPECT_EQ(written,
            R"({"digital":[],"text":null,"refusals":[],"ending":{"whole":true},"skipped":[]})");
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
