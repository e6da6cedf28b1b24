// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devinfo/DeviceInfo.h"
#include "devinfo/LineFormat.h"
#include "tests/devinfo/Fixture.h"

namespace {

using namespace devinfotest;
namespace dispid = driver::dispid;
using platform::automation::Variant;
using ::testing::ElementsAre;
using testsupport::Result;

// The worked example: total 150.00, 7/3/2005 14:25, KPK 77, serial 123, flags 73, shift 42.
const std::string kExample =
    Bytes({0, 0, 0, 0, 1, 80, 0, 5, 3, 7, 20, 37, 0, 0, 0, 0, 119, 0, 0, 0, 1, 35, 73, 0, 66});

using EklzState = HandlerTest;

TEST_F(EklzState, WorkedExample) {
  fake.Reply("174", kExample);
  devinfo::EklzStateReport(window, driver);

  // Flags 73 are 64 + 8 + 1: 64 is the open shift, 8 the activated EKLZ, and the low two bits give
  // 1, which the journal shows as document type 2.
  EXPECT_THAT(window.journal,
              ElementsAre("Итог текущего документа: 150.00", "Дата последнего документа: 7/3/2005",
                          "Время последнего документа: 14:25", "Номер КПК последнего документа: 77",
                          "Серийный номер ЭКЛЗ: 123", "Номер текущей смены: 42", "Флаги: 73",
                          "   Тип документа: 2", "   Архив открыт: 0", "   ЭКЛЗ активизирована: 1",
                          "   Отчет открыт: 0", "   Документ открыт: 0", "   Смена открыта: 1",
                          "   Неисправимая ошибка: 0"));
  EXPECT_THAT(fake.SentCommands(), ElementsAre("174"));
  // ExchangeSetting goes to the driver before the request
  auto log = fake.LogLines();
  auto setting = std::find(log.begin(), log.end(), "put ExchangeSetting I4 100");
  auto request = std::find(log.begin(), log.end(), "put CommandText BSTR \"174\"");
  // Both finds return end() when nothing matches. A missing setting would stop the test here; a
  // missing request is already ruled out by the SentCommands check above.
  ASSERT_NE(setting, log.end());
  EXPECT_LT(setting, request);
  EXPECT_THAT(fake.PutsTo(dispid::AccessPassword), ElementsAre(Variant::FromText("30")));

  EXPECT_EQ(window.events[0], "SetControlsEnabled(false)");
  EXPECT_EQ(window.events[1], "UpdateData(true)");
  // The bar returns to 0 when the report is done, unlike that of a full device dump, which stays
  // at 90.
  EXPECT_THAT(window.progress, ElementsAre(0, 30, 60, 0));
  EXPECT_EQ(window.events.back(), "UpdateData(false)");
  EXPECT_EQ(window.controls.KpkNumber, 0);
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
  EXPECT_TRUE(window.controlsEnabled);
}

TEST_F(EklzState, FlagsAndFields) {
  struct Case {
    // Pairs of byte position, counted from 0, and value; the remaining bytes of the 25 are zero,
    // so each case shows one field by itself.
    std::vector<std::pair<int, int>> bytes;
    // Index into the fourteen journal lines, from 0 for the total to 13 for the last flag.
    std::size_t line;
    std::string text;
  } cases[] = {
      {{{22, 1}}, 7, "   Тип документа: 2"},
      {{{22, 2}}, 7, "   Тип документа: 1"},
      {{{22, 3}}, 7, "   Тип документа: 3"},
      {{{22, 128}}, 13, "   Неисправимая ошибка: 1"},
      {{{22, 255}}, 6, "Флаги: 255"},
      {{{22, 4}}, 8, "   Архив открыт: 1"},
      {{{22, 16}}, 10, "   Отчет открыт: 1"},
      {{{22, 32}}, 11, "   Документ открыт: 1"},
      {{{7, 5}, {8, 3}, {9, 7}}, 1, "Дата последнего документа: 7/3/2005"},
      {{{10, 9}, {11, 5}}, 2, "Время последнего документа: 9:5"},
      {{{23, 1}, {24, 35}}, 5, "Номер текущей смены: 123"},
      // ten digits, first digit 5 or more: beyond 32 bits, shown whole
      {{{17, 0x98}, {18, 0x76}, {19, 0x54}, {20, 0x32}, {21, 0x10}},
       4,
       "Серийный номер ЭКЛЗ: 9876543210"},
      {{{12, 0x99}, {13, 0x99}, {14, 0x99}, {15, 0x99}, {16, 0x99}},
       3,
       "Номер КПК последнего документа: 9999999999"},
      {{{2, 0x99}, {3, 0x99}, {4, 0x99}, {5, 0x99}, {6, 0x99}},
       0,
       "Итог текущего документа: 99999999.99"},
  };
  for (const auto& c : cases) {
    // Numbers are packed two decimal digits to a byte: bytes 23 and 24 holding 1 and 35, that is
    // 0x01 and 0x23, give shift 123. The document type swaps 1 and 2 and keeps 3, as the first
    // three cases show.
    fake.Replies("174", {{BytesAt(25, c.bytes), {}}});
    devinfo::EklzStateReport(window, driver);
    // The window is reused for all cases, so a count of 14 each time also shows that a report
    // replaces the previous journal and does not add to it. It must stop the test because the next
    // line indexes the journal.
    ASSERT_EQ(window.journal.size(), 14u);
    EXPECT_EQ(window.journal[c.line], c.text);
  }
}

TEST_F(EklzState, ShortReplyIsShownAsSuch) {
  // One character short of the whole reply is enough for the report to show no field at all, only
  // the notice; the request still counts as successful.
  fake.Reply("174", kExample.substr(0, 74));
  devinfo::EklzStateReport(window, driver);
  EXPECT_THAT(window.journal,
              ElementsAre(std::string("Состояние ЭКЛЗ: ") + devinfo::kShortReplyText));
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
  EXPECT_TRUE(window.controlsEnabled);
}

TEST_F(EklzState, RequestFailingKeepsJournalAndTheShownKpkNumber) {
  // A lost link and an ordinary error are treated alike here, whereas the device dump
  // distinguishes them.
  for (int code : {-1, 2}) {
    fake.Replies("174", {{kExample, Result{code, "Ошибка ЭКЛЗ", 1, "Неверный параметр"}}});
    // Events from the previous round would otherwise be found first by EventsFrom, which returns
    // everything from the named event on.
    window.events.clear();
    // A number left over from an earlier report, so that the checks below can tell a kept value
    // from a cleared one.
    window.controls.KpkNumber = 77;
    devinfo::EklzStateReport(window, driver);

    // These lines were in the journal before the report ran; a failed request must not clear them.
    EXPECT_THAT(window.journal, ElementsAre("old line 1", "old line 2"));
    EXPECT_EQ(window.controls.ResultLine, "(" + std::to_string(code) + ") Ошибка ЭКЛЗ");
    EXPECT_EQ(window.controls.ParamLine, "(1) Неверный параметр");
    EXPECT_TRUE(window.controlsEnabled);
    EXPECT_EQ(window.progress.back(), 0);
    // set to 0 after the window was refreshed: the window still shows the old number
    EXPECT_EQ(window.fields.KpkNumber, 0);
    EXPECT_EQ(window.controls.KpkNumber, 77);
    // The window is refreshed before the controls are enabled again, and the bar is put back last.
    EXPECT_THAT(EventsFrom("UpdateData(false)"),
                ElementsAre("UpdateData(false)", "SetControlsEnabled(true)", "Progress 0"));
  }
}

}  // namespace
