// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devinfo/DeviceInfo.h"
#include "devinfo/LineFormat.h"
#include "tests/devinfo/Fixture.h"

namespace {

using namespace devinfotest;
namespace dispid = driver::dispid;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testsupport::Result;

// A state reply of 28 bytes whose receipt sum (bytes 23 to 27) is BCD 00 00 01 23 45.
const std::string kStateReply = BytesAt(28, {{25, 1}, {26, 35}, {27, 69}});

// The fake driver is scripted here with a complete, successful state reading, so a test changes
// just the value or reply it is about. Plain values come from driver members; two raw requests
// bring the rest: "063" carries the receipt sum and "069" the printer flags.
class KkmState : public HandlerTest {
 protected:
  void SetUp() override {
    // This override hides the base version, so it has to be called by hand: without it the driver
    // is not attached to the fake, and the window has neither its password nor its old journal
    // lines.
    HandlerTest::SetUp();
    fake.Set(dispid::Mode, 2);
    fake.Set(dispid::SubMode, 1);
    fake.Set(dispid::CashierNumber, 30);
    fake.Set(dispid::HallNumber, 4);
    fake.SetBool(dispid::Fiscalized, true);
    // One-digit days, months and minutes pin the format down: the report prints them without
    // leading zeros, as 7/3/2005 and 9:5:0.
    fake.Set(dispid::DateDay, 7);
    fake.Set(dispid::DateMonth, 3);
    fake.Set(dispid::DateYear, 2005);
    fake.Set(dispid::TimeHour, 9);
    fake.Set(dispid::TimeMinute, 5);
    fake.Set(dispid::TimeSecond, 0);
    fake.Set(dispid::ReceiptNumber, 15);
    fake.Set(dispid::ReceiptState, 0);
    fake.SetBool(dispid::PasswordEntered, true);
    fake.Set(dispid::DecimalPlaces, 2);
    fake.Set(dispid::ShiftNumber, 118);
    fake.Set(dispid::ModelCode, 6);
    fake.SetText(dispid::FirmwareVersion, "A.4 %s%n");  // device text must not act as a format
    fake.SetText(dispid::FactoryNumber, "00112233");
    fake.Set(dispid::PortNumber, 1);
    // Bytes 25 to 27 are 1, 35 and 69, which is 0x01, 0x23 and 0x45. Read as decimal digit pairs
    // they give 12345 hundredths, shown as 123.45.
    fake.Reply("063", kStateReply);
    // The printer flags sit in byte 2, so three bytes is the shortest reply that holds them. Zero
    // there means paper present, link present and no error.
    fake.Reply("069", Bytes({0, 0, 0}));
  }

  // Gives the lines that come before the printer flags: 16 of them, or 15 when `stateLine` is
  // empty. The other texts repeat the values set in SetUp, so a change there has to be made here
  // as well.
  std::vector<std::string> StateLines(const std::string& stateLine, const std::string& sum) {
    std::vector<std::string> lines = {"Режим: 2.1",
                                      "Кассир: 30",
                                      "Номер ККМ в зале: 4",
                                      "Касса фискализирована",
                                      "Текущая дата: 7/3/2005",
                                      "Текущее время: 9:5:0",
                                      "Номер чека: 15"};
    // A receipt state without a text of its own adds no line at all, so whatever follows moves up
    // by one.
    if (!stateLine.empty()) lines.push_back(stateLine);
    for (const char* l : {"Пароль введен", "Положение десятичной точки: 2",
                          "Номер последней закрытой смены: 118"}) {
      lines.push_back(l);
    }
    // With a state line present this is journal index 11, which ReceiptSumFromTheStateReply relies
    // on.
    lines.push_back("Текущая сумма чека: " + sum);
    for (const char* l : {"Модель: 6", "Версия ПО ККМ: A.4 %s%n", "Заводской номер: 00112233",
                          "Соединение по порту: 1"}) {
      lines.push_back(l);
    }
    return lines;
  }
};

TEST_F(KkmState, FullRunListsStateAndPrinterInOrder) {
  devinfo::KkmStateReport(window, driver);

  std::vector<std::string> expected = StateLines("Чек закрыт (0)", "123.45");
  for (const char* l :
       {"  Бумага есть", "  Связь с принтером чеков есть", "  Ошибок печатающего устройства нет"}) {
    expected.push_back(l);
  }
  // The whole journal is compared, so this also checks that the two old lines from the fixture are
  // gone.
  EXPECT_THAT(window.journal, ElementsAreArray(expected));

  // The password has to reach the driver once, as the text typed in the window and not as a
  // number.
  EXPECT_THAT(fake.PutsTo(dispid::AccessPassword),
              ElementsAre(platform::automation::Variant::FromText("30")));
  EXPECT_THAT(fake.SentCommands(), ElementsAre("063", "069"));
  // the refresh comes before the state request
  auto log = fake.LogLines();
  // If the refresh is missing, find gives log.end() and the comparison fails. A missing state
  // request would pass it, but the check of the sent commands above covers that.
  auto refresh = std::find(log.begin(), log.end(), "method RefreshStatus I4 0");
  auto state = std::find(log.begin(), log.end(), "put CommandText BSTR \"063\"");
  EXPECT_LT(refresh, state);

  EXPECT_THAT(window.progress, ElementsAre(0, 30, 66, 100, 0));
  // UpdateData(true) must come first, because it takes the password from the controls before the
  // driver needs it.
  EXPECT_EQ(window.events.front(), "UpdateData(true)");
  EXPECT_EQ(window.events[1], "SetControlsEnabled(false)");
  // After the last line the fields go back to the window, then the controls are enabled and the
  // bar returns to zero. A failed state request ends with the first two steps the other way round.
  EXPECT_THAT(EventsFrom("Journal   Ошибок печатающего устройства нет"),
              ElementsAre("Journal   Ошибок печатающего устройства нет", "UpdateData(false)",
                          "SetControlsEnabled(true)", "Progress 0"));
  EXPECT_EQ(window.controls.KpkNumber, 0);  // shown, not only set
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
  EXPECT_EQ(window.controls.ParamLine, "(0) Ошибок в параметрах нет");
  EXPECT_TRUE(window.controlsEnabled);
}

// The sum is ten decimal digits in bytes 23 to 27. Five bytes of 153 (0x99) give 9999999999
// hundredths, more than 32 bits hold, shown as 99999999.99. Bytes after 27 have no effect, as the
// 40-byte reply shows.
TEST_F(KkmState, ReceiptSumFromTheStateReply) {
  struct Case {
    std::string reply;
    std::string shown;
  } cases[] = {
      {kStateReply, "123.45"},
      {BytesAt(28, {{23, 153}, {24, 153}, {25, 153}, {26, 153}, {27, 153}}), "99999999.99"},
      {BytesAt(40, {{27, 1}}), "0.01"},
      // too short to hold byte 27: a line that cannot pass for a sum
      {BytesAt(27, {{26, 153}}), devinfo::kShortReplyText},
      {"", devinfo::kShortReplyText},
  };
  for (const auto& c : cases) {
    fake.Replies("063", {{c.reply, {}}});
    devinfo::KkmStateReport(window, driver);
    // Stops before an index past the end. A short reply changes the text of the sum line and does
    // not remove the line.
    ASSERT_GE(window.journal.size(), 12u);
    EXPECT_EQ(window.journal[11], "Текущая сумма чека: " + c.shown) << c.reply;
  }
}

// States 0 to 3 have texts. The values 5 and -1 stand for those without one, above and below the
// range, and must leave the other lines unchanged.
TEST_F(KkmState, ReceiptStateLine) {
  struct Case {
    int state;
    std::string line;  // empty: no line
  } cases[] = {
      {0, "Чек закрыт (0)"},
      {1, "Открыт чек продажи (1)"},
      {2, "Открыт чек возврата продажи (2)"},
      {3, "Открыт чек аннулирования продажи (3)"},
      {5, ""},
      {-1, ""},
  };
  for (const auto& c : cases) {
    fake.Set(dispid::ReceiptState, c.state);
    devinfo::KkmStateReport(window, driver);
    std::vector<std::string> expected = StateLines(c.line, "123.45");
    for (const char* l : {"  Бумага есть", "  Связь с принтером чеков есть",
                          "  Ошибок печатающего устройства нет"}) {
      expected.push_back(l);
    }
    EXPECT_THAT(window.journal, ElementsAreArray(expected)) << c.state;
    // 16 state lines and 3 printer lines make 19; without the receipt state line it is 18.
    EXPECT_EQ(window.journal.size(), c.line.empty() ? 18u : 19u);
  }
}

// The flags are bits of byte 2: 1 is no paper, 2 is no link to the printer, 4 is a printer error.
// So 5 reports missing paper and an error with the link present, and 15 reads like 7 because bit 8
// adds nothing.
TEST_F(KkmState, PrinterFlagLines) {
  struct Case {
    std::string reply;
    std::vector<std::string> lines;
  } cases[] = {
      {Bytes({0, 0, 0}),
       {"  Бумага есть", "  Связь с принтером чеков есть", "  Ошибок печатающего устройства нет"}},
      {Bytes({0, 0, 4}),
       {"  Бумага есть", "  Связь с принтером чеков есть", "  Есть ошибка печатающего устройства"}},
      {Bytes({0, 0, 7}),
       {"  Бумаги нет", "  Связи с принтером чеков нет", "  Есть ошибка печатающего устройства"}},
      {Bytes({0, 0, 15}),
       {"  Бумаги нет", "  Связи с принтером чеков нет", "  Есть ошибка печатающего устройства"}},
      {Bytes({0, 0, 5}),
       {"  Бумаги нет", "  Связь с принтером чеков есть", "  Есть ошибка печатающего устройства"}},
      {Bytes({0, 0, 2}),
       {"  Бумага есть", "  Связи с принтером чеков нет", "  Ошибок печатающего устройства нет"}},
      // no byte 2: one line saying so instead of three made-up ones
      {Bytes({0, 0}), {std::string("  Состояние принтера: ") + devinfo::kShortReplyText}},
  };
  for (const auto& c : cases) {
    fake.Replies("069", {{c.reply, {}}});
    devinfo::KkmStateReport(window, driver);
    ASSERT_GE(window.journal.size(), 16u);
    // The printer part starts after the 16 state lines. Taking everything to the end also catches
    // extra lines, and the size check above keeps begin() + 16 within the vector.
    std::vector<std::string> tail(window.journal.begin() + 16, window.journal.end());
    EXPECT_EQ(tail, c.lines) << c.reply;
  }
}

TEST_F(KkmState, NegativeFlagsShowTheirOwnTexts) {
  fake.SetBool(dispid::Fiscalized, false);
  fake.SetBool(dispid::PasswordEntered, false);
  devinfo::KkmStateReport(window, driver);
  // A false flag changes the text of its line and not the number of lines, so indexes 3 and 8
  // still point at the two flags.
  ASSERT_EQ(window.journal.size(), 19u);
  EXPECT_EQ(window.journal[3], "Касса не фискализирована");
  EXPECT_EQ(window.journal[8], "Пароль не введен");
}

// With no state there is nothing to show, so the old journal stays, the printer request is not
// sent, and the error appears in the status line.
TEST_F(KkmState, StateRequestFailingLeavesTheJournal) {
  fake.Replies("063", {{"", Result{-1, "Нет связи", 0, ""}}});
  devinfo::KkmStateReport(window, driver);

  EXPECT_THAT(window.journal, ElementsAre("old line 1", "old line 2"));
  EXPECT_THAT(fake.SentCommands(), ElementsAre("063"));
  EXPECT_EQ(window.controls.ResultLine, "(-1) Нет связи");
  EXPECT_EQ(window.controls.ParamLine, "(0) Ошибок в параметрах нет");
  EXPECT_EQ(window.controls.KpkNumber, 0);
  EXPECT_TRUE(window.controlsEnabled);
  // The bar is set to zero at the start and again at the end, with no step between.
  EXPECT_THAT(window.progress, ElementsAre(0, 0));
  EXPECT_THAT(EventsFrom("SetControlsEnabled(true)"),
              ElementsAre("SetControlsEnabled(true)", "UpdateData(false)", "Progress 0"));
  EXPECT_TRUE(window.host.messages.empty());
}

TEST_F(KkmState, AnyNonZeroCodeFails) {
  // The reply itself is complete and readable; the code alone decides. RegistersReport differs
  // here, as it carries on after positive codes.
  fake.Replies("063", {{kStateReply, Result{3, "Команда не поддерживается"}}});
  devinfo::KkmStateReport(window, driver);
  EXPECT_THAT(window.journal, ElementsAre("old line 1", "old line 2"));
  EXPECT_EQ(window.controls.ResultLine, "(3) Команда не поддерживается");
}

TEST_F(KkmState, PrinterRequestFailingKeepsTheStateLines) {
  // The reply holds flags as well as an error. The flags must not be shown, while the state lines
  // already obtained stay and the status lines give this second request's error.
  fake.Replies("069", {{Bytes({0, 0, 7}), Result{-1, "Нет связи", 4, "Параметр"}}});
  devinfo::KkmStateReport(window, driver);

  EXPECT_THAT(window.journal, ElementsAreArray(StateLines("Чек закрыт (0)", "123.45")));
  EXPECT_EQ(window.controls.ResultLine, "(-1) Нет связи");
  EXPECT_EQ(window.controls.ParamLine, "(4) Параметр");
  EXPECT_EQ(window.controls.KpkNumber, 0);
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_EQ(window.progress.back(), 0);
}

TEST_F(KkmState, RefreshErrorIsIgnored) {
  fake.OnMethod(dispid::RefreshStatus, {Result{5, "Ошибка статуса"}});
  devinfo::KkmStateReport(window, driver);
  EXPECT_EQ(window.journal.size(), 19u);
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");  // the state request's result
}

}  // namespace
