// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "reports/Catalogue.h"
#include "tests/support/FakeWindow.h"

namespace {

using reports::MainWindowFields;
using ::testing::ElementsAre;

// One row: set fills fresh fields, type picks the report, and the last four texts are what
// BuildReportRequests must return. Requests are written as decimal bytes, three digits each.
struct RequestCase {
  const char* what;
  int type;
  std::function<void(MainWindowFields&)> set;
  const char* title;
  const char* print;
  const char* digital;
  const char* text;
};

// Print requests carry their numbers as BCD pairs: shift 1234 is 0x12 0x34, written 018052.
// Digital and text requests carry shifts as two binary bytes, high first: 1234 = 4 * 256 + 210,
// written 004210. KPK numbers are BCD in all three, filled with zeros to eight digits, so 12345678
// becomes 018052086120. The digital and text requests of a row differ only in their second byte,
// which is 128 higher for text: 033 and 161, 036 and 164.
TEST(BuildReportRequests, CatalogueBytesAndTitles) {
  const RequestCase cases[] = {
      {"KPK 12 34 56 78", 0, [](auto& f) { f.KpkNumber = 12345678; },
       "Тип отчета: Запрос документа по номеру КПК 12345678", "171018052086120",
       "175033018052086120", "175161018052086120"},
      {"KPK 5 padded with zero pairs", 0, [](auto& f) { f.KpkNumber = 5; },
       "Тип отчета: Запрос документа по номеру КПК 5", "171000000000005", "175033000000000005",
       "175161000000000005"},
      {"KPK 99999999", 0, [](auto& f) { f.KpkNumber = 99999999; },
       "Тип отчета: Запрос документа по номеру КПК 99999999", "171153153153153",
       "175033153153153153", "175161153153153153"},
      {"KPK 12 34 56 00", 0, [](auto& f) { f.KpkNumber = 12345600; },
       "Тип отчета: Запрос документа по номеру КПК 12345600", "171018052086000",
       "175033018052086000", "175161018052086000"},
      {"KPK 1 23 00 00", 0, [](auto& f) { f.KpkNumber = 1230000; },
       "Тип отчета: Запрос документа по номеру КПК 1230000", "171001035000000",
       "175033001035000000", "175161001035000000"},
      {"activation totals: 168 alone", 1, [](auto&) {}, "Тип отчета: Запрос итогов активизации",
       "168", "175036", "175164"},
      {"shift 1234", 2, [](auto& f) { f.ShiftFrom = 1234; }, "Тип отчета: Запрос итогов смены 1234",
       "169018052", "175035004210", "175163004210"},
      {"shift 9999 in both forms", 2, [](auto& f) { f.ShiftFrom = 9999; },
       "Тип отчета: Запрос итогов смены 9999", "169153153", "175035039015", "175163039015"},
      {"control tape title has no number", 3, [](auto& f) { f.ShiftFrom = 9999; },
       "Тип отчета: Запрос контрльной ленты смены", "170153153", "175032039015", "175160039015"},
      {"short by dates, day first to print and year first to read", 4,
       [](auto& f) {
         // Day 15 is 0x15, written 021, and month 12 is 018. The print request therefore has
         // 021018004 for this date and the other two have 004018021.
         f.DateFromDay = 15, f.DateFromMonth = 12, f.DateFromYear = 4;
         f.DateToDay = 3, f.DateToMonth = 1, f.DateToYear = 5;
       },
       "Тип отчета: Краткий по датам по итогам смен (с 15/12/4 по 3/1/5)",
       "172002021018004003001005", "175034005004018021005001003", "175162005004018021005001003"},
      {"full by dates, one-digit, 10 to 12 and 31", 5,
       [](auto& f) {
         // A two-digit value shows that the bytes are BCD: 10 gives 016, 31 gives 049 and 99 gives
         // 153. The range runs from year 99 to year 0 and ends on 31 November, and both go through
         // as typed.
         f.DateFromDay = 7, f.DateFromMonth = 10, f.DateFromYear = 99;
         f.DateToDay = 31, f.DateToMonth = 11, f.DateToYear = 0;
       },
       "Тип отчета: Полный по датам по итогам смен (с 7/10/99 по 31/11/0)",
       "172003007016153049017000", "175034004153016007000017049", "175162004153016007000017049"},
      {"short by shifts 12 to 345", 6, [](auto& f) { f.ShiftFrom = 12, f.ShiftTo = 345; },
       "Тип отчета: Краткий по сменам по итогам смен (с 12 по 345)", "173002000018003069",
       "175034007000012001089", "175162007000012001089"},
      {"full by shifts, from above to, sent as typed", 7,
       [](auto& f) { f.ShiftFrom = 9999, f.ShiftTo = 1; },
       "Тип отчета: Полный по сменам по итогам смен (с 9999 по 1)", "173003153153000001",
       "175034006039015000001", "175162006039015000001"},
  };
  for (const RequestCase& c : cases) {
    SCOPED_TRACE(c.what);
    // Made anew for each row, so a number set by one row cannot reach the next.
    MainWindowFields f;
    c.set(f);
    // Each row must pass the check first, which ties the two functions together: the requests are
    // compared only for values the program would accept. A row that fails here ends the whole
    // test.
    ASSERT_TRUE(reports::CheckReportParameters(c.type, f).passed);
    reports::ReportRequests r = reports::BuildReportRequests(c.type, f);
    EXPECT_EQ(r.title, c.title);
    EXPECT_EQ(r.print, c.print);
    EXPECT_EQ(r.digital, c.digital);
    EXPECT_EQ(r.text, c.text);
  }
}

// The same bytes as the row "KPK 1 23 00 00" above: 1230000 is filled to 01 23 00 00, written
// 001035000000. A run over many documents thus asks for each one as a single request would.
TEST(BuildDocumentRequests, ThreeRequestsOfOneDocument) {
  reports::ReportRequests r = reports::BuildDocumentRequests(1230000);
  EXPECT_EQ(r.print, "171001035000000");
  EXPECT_EQ(r.digital, "175033001035000000");
  EXPECT_EQ(r.text, "175161001035000000");
  EXPECT_EQ(reports::AllDocumentsTitle(1, 250),
            "Тип отчета: Запрос всех документов по номеру КПК (с 1 по 250)");
}

// These texts are compared whole with the check's message, so a changed letter, quote or limit
// fails the rows that use it.
constexpr const char* kKpk = "Необходимо ввести номер КПК в диапазоне от 1 до 99999999";
// "cмены с" begins with a Latin "c".
const std::string kShiftFrom =
    std::string("Необходимо ввести номер \"") + "\x63" + "мены с\" в диапазоне от 1 до 9999";
constexpr const char* kShiftTo = "Необходимо ввести номер \"смены по\" в диапазоне от 1 до 9999";
// Zero is a valid year, unlike a day or month. The test of ShowParameterCheck below depends on it,
// as a cleared year passes the next check.
constexpr const char* kYear = "Необходимо ввести год в диапазоне от 0 до 99";
constexpr const char* kDay = "Необходимо ввести дату в диапазоне от 1 до 31";
constexpr const char* kMonth = "Необходимо ввести месяц в диапазоне от 1 до 12";

using Field = int32_t MainWindowFields::*;

// One row: what set leaves in the fields, the message expected and the field to blame. Rows that
// pass have an empty message and a null field.
struct CheckCase {
  const char* what;
  int type;
  std::function<void(MainWindowFields&)> set;
  std::string message;  // empty: passes
  Field field;
};

// Every field out of range: a type may look only at its own fields.
void AllBad(MainWindowFields& f) {
  // Values lie just outside their ranges, some below and some above: 0 and 10000 for shifts, 0 and
  // 32 for days, 13 and 0 for months, 100 and -1 for years. A row calls this first and then
  // corrects only the fields its type should read.
  f.KpkNumber = 0, f.ShiftFrom = 0, f.ShiftTo = 10000;
  f.DateFromDay = 0, f.DateToDay = 32, f.DateFromMonth = 13, f.DateToMonth = 0;
  f.DateFromYear = 100, f.DateToYear = -1;
}

// Only the first fault is reported. For dates the order is from year, to year, from day, to day,
// to month, from month; the to month comes before the from month. For shift ranges it is from,
// then to. Rows with two faults pin the order down.
TEST(CheckReportParameters, MessagesFieldsAndOrder) {
  using M = MainWindowFields;
  // Rows that set a single field rely on the defaults of MainWindowFields being in range: "shift
  // range: to 10000" reaches ShiftTo only because the untouched ShiftFrom passes.
  const CheckCase cases[] = {
      {"KPK 0", 0, [](auto& f) { f.KpkNumber = 0; }, kKpk, &M::KpkNumber},
      {"KPK 100000000", 0, [](auto& f) { f.KpkNumber = 100000000; }, kKpk, &M::KpkNumber},
      {"KPK 99999999 passes", 0, [](auto& f) { f.KpkNumber = 99999999; }, "", nullptr},
      {"KPK type ignores the other fields", 0, [](auto& f) { AllBad(f), f.KpkNumber = 1; }, "",
       nullptr},
      {"activation totals check nothing", 1, AllBad, "", nullptr},
      {"no type checks nothing", -1, AllBad, "", nullptr},
      {"shift 10000", 2, [](auto& f) { f.ShiftFrom = 10000; }, kShiftFrom, &M::ShiftFrom},
      {"shift totals ignore ShiftTo", 2, [](auto& f) { AllBad(f), f.ShiftFrom = 9999; }, "",
       nullptr},
      {"control tape shift 0", 3, [](auto& f) { f.ShiftFrom = 0; }, kShiftFrom, &M::ShiftFrom},
      {"control tape ignores ShiftTo", 3, [](auto& f) { AllBad(f), f.ShiftFrom = 1; }, "", nullptr},
      {"shift range: from before to", 6, AllBad, kShiftFrom, &M::ShiftFrom},
      {"shift range: to 10000", 6, [](auto& f) { f.ShiftTo = 10000; }, kShiftTo, &M::ShiftTo},
      {"full shift range: to 0", 7, [](auto& f) { f.ShiftTo = 0; }, kShiftTo, &M::ShiftTo},
      {"shift range from above to passes", 7, [](auto& f) { f.ShiftFrom = 9999, f.ShiftTo = 1; },
       "", nullptr},
      {"dates: both years out, from year first", 4, AllBad, kYear, &M::DateFromYear},
      {"dates: to year", 5, [](auto& f) { f.DateToYear = 100, f.DateFromDay = 0; }, kYear,
       &M::DateToYear},
      {"dates: from day before to day", 4, [](auto& f) { f.DateFromDay = 32, f.DateToDay = 0; },
       kDay, &M::DateFromDay},
      {"dates: to day before months", 5, [](auto& f) { f.DateToDay = 0, f.DateToMonth = 13; }, kDay,
       &M::DateToDay},
      {"dates: to month before from month", 4,
       [](auto& f) { f.DateFromMonth = 0, f.DateToMonth = 13; }, kMonth, &M::DateToMonth},
      {"dates: from month", 5, [](auto& f) { f.DateFromMonth = 13; }, kMonth, &M::DateFromMonth},
      {"dates: years 0 and 99, 31 February, from after to pass", 4,
       [](auto& f) {
         // The KPK and shift fields stay bad while the six date fields are replaced. Each number
         // is held against its own range alone, so 31/2/99 to 1/1/0 passes.
         AllBad(f);
         f.DateFromDay = 31, f.DateFromMonth = 2, f.DateFromYear = 99;
         f.DateToDay = 1, f.DateToMonth = 1, f.DateToYear = 0;
       },
       "", nullptr},
  };
  for (const CheckCase& c : cases) {
    SCOPED_TRACE(c.what);
    MainWindowFields f;
    c.set(f);
    reports::ParameterCheck check = reports::CheckReportParameters(c.type, f);
    // The expected result follows from the message, so a row cannot contradict itself.
    EXPECT_EQ(check.passed, c.message.empty());
    EXPECT_EQ(check.message, c.message);
    EXPECT_EQ(check.field, c.field);
  }
}

// Walks through a user's three tries. Each refusal shows one message and sets the blamed field to
// 0, and the check must be made again to find the next fault.
TEST(ShowParameterCheck, ShowsMessageClearsFieldAndNextTryReportsTheNext) {
  testsupport::FakeWindow window;
  window.fields.DateFromYear = 100;
  window.fields.DateToYear = 200;

  auto check = reports::CheckReportParameters(4, window.fields);
  EXPECT_FALSE(reports::ShowParameterCheck(window, check));
  EXPECT_EQ(window.fields.DateFromYear, 0);
  // The second bad year is left alone until its own turn.
  EXPECT_EQ(window.fields.DateToYear, 200);

  // The earlier result still names the from year, so it cannot be reused.
  check = reports::CheckReportParameters(4, window.fields);
  EXPECT_FALSE(reports::ShowParameterCheck(window, check));
  EXPECT_EQ(window.fields.DateToYear, 0);

  EXPECT_TRUE(
      reports::ShowParameterCheck(window, reports::CheckReportParameters(4, window.fields)));
  // Two messages after three tries: the passing one showed nothing.
  EXPECT_THAT(window.host.MessageTexts(), ElementsAre(kYear, kYear));
  // An ASSERT, since the next line indexes the list and must not run on an empty one.
  ASSERT_EQ(window.host.messages.size(), 2u);
  EXPECT_EQ(window.host.messages[0].buttons, platform::dialogs::MessageButtons::Ok);
}

}  // namespace
