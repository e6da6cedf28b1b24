// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "devinfo/DeviceInfo.h"
#include "devinfo/LineFormat.h"
#include "tests/devinfo/Fixture.h"
#include "tests/devinfo/RegisterFake.h"

namespace {

using namespace devinfotest;
namespace dispid = driver::dispid;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testsupport::Result;

double M(int reg, int p, int q) {
  return static_cast<double>(RegisterDevice::Money(reg, p, q)) * 0.01;
}
int C(int reg, int p) { return RegisterDevice::Count(reg, p); }

// The journal the fake register must give, from the report's line formats.
std::vector<std::string> ExpectedJournal(bool receiptOpen) {
  std::vector<std::string> l;
  if (receiptOpen) {
    // One notice per register takes the place of the 28 lines in the other branch, which is how 62
    // lines become 43.
    for (int g = 1; g <= 9; ++g) l.push_back(Fmt("%d. Чек открыт - операция невозможна", g));
  } else {
    l.push_back(Fmt("1. Сумма продаж: %.2f", M(1, 1, 0)));
    l.push_back(Fmt("1. Сумма возвратов: %.2f", M(1, 2, 0)));
    l.push_back(Fmt("1. Сумма аннулирований: %.2f", M(1, 3, 0)));
    l.push_back(Fmt("2. Сумма сторно прождаж: %.2f", M(2, 1, 0)));
    l.push_back(Fmt("2. Сумма сторно возвратов: %.2f", M(2, 2, 0)));
    l.push_back(Fmt("2. Сумма сторно аннулирований: %.2f", M(2, 3, 0)));
    for (int t = 1; t <= 4; ++t)
      l.push_back(Fmt("3. Сумма платежей продаж %d: %.2f", t, M(3, 1, t)));
    for (int t = 1; t <= 4; ++t) {
      l.push_back(Fmt("3. Сумма платежей возвратов %d: %.2f", t, M(3, 2, t)));
    }
    for (int t = 1; t <= 4; ++t) {
      l.push_back(Fmt("3. Сумма платежей аннулирований %d: %.2f", t, M(3, 3, t)));
    }
    l.push_back(Fmt("4. Сумма внесений: %.2f", M(4, 0, 0)));
    l.push_back(Fmt("5. Сумма выплат: %.2f", M(5, 0, 0)));
    l.push_back(Fmt("6. Количество продаж: %d", C(6, 1)));
    l.push_back(Fmt("6. Количество возвратов: %d", C(6, 2)));
    l.push_back(Fmt("6. Количество аннулирований: %d", C(6, 3)));
    l.push_back(Fmt("7. Количество сторно продаж: %d", C(7, 1)));
    l.push_back(Fmt("7. Количество сторно возвратов: %d", C(7, 2)));
    l.push_back(Fmt("7. Количество сторно аннулирований: %d", C(7, 3)));
    l.push_back(Fmt("8. Количество внесений: %d", C(8, 0)));
    l.push_back(Fmt("9. Количество выплат: %d", C(9, 0)));
  }
  // Register 10 is shown whether or not a receipt is open, so it stands between the two guarded
  // groups.
  l.push_back(Fmt("10. Наличность: %.2f", M(10, 0, 0)));
  if (receiptOpen) {
    for (int g = 11; g <= 14; ++g) l.push_back(Fmt("%d. Чек открыт - операция невозможна", g));
  } else {
    l.push_back(Fmt("11. Выручка: %.2f", M(11, 0, 0)));
    l.push_back(Fmt("12. Сменный итог: %.2f", M(12, 0, 0)));
    l.push_back(Fmt("13. Необнуляемая сумма: %.2f", M(13, 0, 0)));
    l.push_back(Fmt("14. Последняя необнуляемая сумма: %.2f", M(14, 0, 0)));
  }
  l.push_back(Fmt("15. Кол-во ост. перерегистраций: %d", 5));
  l.push_back(Fmt("16. Кол-во ост. сменных записей: %d", C(16, 0)));
  // This date must be the one from reading register 17. The status refresh leaves 1/1/2000 in the
  // same members, so a value taken too early would show.
  l.push_back(Fmt("17. Текущая дата: %d/%d/%d", 18, 12, 2026));
  l.push_back(Fmt("17. Текущее время: %d:%d:%d", 11, 20, 5));
  l.push_back(Fmt("18. Смена открыта: %d", 1));
  l.push_back(Fmt("18. Дата закрытия смены: %d/%d/%d", 17, 12, 2026));
  l.push_back(Fmt("18. Время закрытия смены: %d:%d:%d", 23, 59, 58));
  l.push_back(Fmt("19. Режим: %d.%d", 2, 1));
  // The 3 comes from reading register 19, not from the state the refresh gave, which is 0 or 1 in
  // these tests.
  l.push_back(Fmt("19. Состояние чека: %d", 3));
  l.push_back(Fmt("19. Номер чека: %d", 15));
  l.push_back(Fmt("19. Номер документа: %d", 4321));
  // The three sums of register 20 come from a single reply, at ten digits apiece.
  l.push_back(Fmt("20. Сумма чека: %.2f", 1234.56));
  l.push_back(Fmt("20. Остаток чека: %.2f", 5.00));
  l.push_back(Fmt("20. Сдача чека: %.2f", 0.66));
  l.push_back(Fmt("21. Номер последней смены: %d", 118));
  l.push_back(Fmt("22. Заводской номер: %s", "0012345678"));
  l.push_back(Fmt("23. Модель: %d", 6));
  l.push_back(std::string("23. Версия ПО ККМ: ") + "A.4");
  l.push_back(Fmt("24. Ширина ЧЛ в символах: %d", 36));
  l.push_back(Fmt("24. Ширина ЧЛ в пикселах: %d", 432));
  // The reply bytes 0x02 0x56 are decimal digit pairs and give 256; read as a binary number they
  // would give 598.
  l.push_back(Fmt("25. Длинна пакета ККМ: %d", 256));
  l.push_back(Fmt("26. Количество оставшихся активизаций ЭКЛЗ: %d", 17));
  l.push_back(Fmt("27. ИНН фискализации: %s", "7701234567"));
  l.push_back(Fmt("27. РНМ фискализации: %s", "0000123456"));
  l.push_back(Fmt("27. Смена фискализации: %d", 1));
  // Registers 27 and 28 use the same date and shift members, so these lines also check that the
  // first values were kept before the second read.
  l.push_back(Fmt("27. Дата фискализации: %d/%d/%d", 1, 2, 2004));
  l.push_back(Fmt("28. Номер ЭКЛЗ: %s", "EKLZ-42"));
  l.push_back(Fmt("28. Дата активизации ЭКЛЗ: %d/%d/%d", 2, 2, 2004));
  l.push_back(Fmt("28. Смена активизации ЭКЛЗ: %d", 3));
  return l;
}

// Installs the register's replies before a test starts. Tests then adjust `device` directly, which
// works because its handlers look at the fields when they are called.
class Registers : public HandlerTest {
 protected:
  void SetUp() override {
    HandlerTest::SetUp();
    device.Install(fake);
  }
  RegisterDevice device;
};

TEST_F(Registers, NoReceiptOpenGives62Lines) {
  devinfo::RegistersReport(window, driver);

  std::vector<std::string> expected = ExpectedJournal(false);
  ASSERT_EQ(expected.size(), 62u);
  EXPECT_THAT(window.journal, ElementsAreArray(expected));
  // Checks the order and also that no register is skipped or read twice.
  EXPECT_THAT(fake.SentCommands(), ElementsAreArray(RegisterDevice::CommandOrder()));

  // The first zero is the reset at the start and the second is the first step. The bar then rises
  // by 2 with two jumps, from 64 to 68 and from 84 to 94, and ends with 100 and a return to zero.
  std::vector<int> bars = {0};
  for (int b = 0; b <= 64; b += 2) bars.push_back(b);
  for (int b = 68; b <= 84; b += 2) bars.push_back(b);
  for (int b : {94, 96, 98, 100, 0}) bars.push_back(b);
  EXPECT_THAT(window.progress, ElementsAreArray(bars));

  // the status lines carry the texts alone
  EXPECT_EQ(window.controls.ResultLine, "Ошибок нет");
  EXPECT_EQ(window.controls.ParamLine, "Ошибок в параметрах нет");
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_THAT(EventsFrom("SetControlsEnabled(true)"),
              ElementsAre("SetControlsEnabled(true)", "UpdateData(false)", "Progress 0"));
}

TEST_F(Registers, ReceiptOpenGives43Lines) {
  // The refresh alone decides that a receipt is open; the register replies stay the same as in the
  // 62-line test.
  device.receiptStateOnRefresh = 1;
  devinfo::RegistersReport(window, driver);
  std::vector<std::string> expected = ExpectedJournal(true);
  ASSERT_EQ(expected.size(), 43u);
  EXPECT_THAT(window.journal, ElementsAreArray(expected));
}

TEST_F(Registers, FourteenDigitMoneyIsWhole) {
  // Fourteen nines in hundredths are far beyond 32 bits, yet within the 53 bits a double holds
  // exactly, so no digit may be lost in the printed sum.
  fake.Replies("145001001000", {{BcdReply(99999999999999, 7), {}}});
  // Index 28 is the first line after registers 1 to 9, which take 28 lines when no receipt is
  // open. The 250 hundredths show as 2.50.
  fake.Replies("145010000000", {{BcdReply(250, 7), {}}});
  devinfo::RegistersReport(window, driver);
  ASSERT_EQ(window.journal.size(), 62u);
  EXPECT_EQ(window.journal[0], "1. Сумма продаж: 999999999999.99");
  EXPECT_EQ(window.journal[28], "10. Наличность: 2.50");
}

// These replies are read as decimal digit pairs: 0x12 is 12 re-registrations and not 18, and 0x20
// is 20 activations made, which leaves 0 of 20. The `line` field is a journal index in the 62-line
// report.
TEST_F(Registers, RepliesOfTheirOwn) {
  struct Case {
    const char* command;
    std::string reply;
    std::size_t line;
    std::string text;
  } cases[] = {
      {"145026000000", Bytes({0, 0, 0x03}), 54, "26. Количество оставшихся активизаций ЭКЛЗ: 17"},
      {"145026000000", Bytes({0, 0, 0x20}), 54, "26. Количество оставшихся активизаций ЭКЛЗ: 0"},
      {"145025000000", Bytes({0, 0, 0x02, 0x56}), 53, "25. Длинна пакета ККМ: 256"},
      {"145015000000", Bytes({0, 0, 0x12}), 33, "15. Кол-во ост. перерегистраций: 12"},
      // too short for their bytes: a line that no number could give
      {"145026000000", Bytes({0, 0}), 54,
       std::string("26. Количество оставшихся активизаций ЭКЛЗ: ") + devinfo::kShortReplyText},
      {"145025000000", Bytes({0, 0, 0x02}), 53,
       std::string("25. Длинна пакета ККМ: ") + devinfo::kShortReplyText},
      {"145015000000", "", 33,
       std::string("15. Кол-во ост. перерегистраций: ") + devinfo::kShortReplyText},
  };
  for (const auto& c : cases) {
    fake.Replies(c.command, {{c.reply, {}}});
    devinfo::RegistersReport(window, driver);
    // A reply that is too short changes the text after the label but keeps the line, so the
    // indexes of later lines hold.
    ASSERT_EQ(window.journal.size(), 62u);
    EXPECT_EQ(window.journal[c.line], c.text) << c.command << " " << c.reply;
  }
}

// Code -1 ends the report at once. Registers 1 to 4 were read without trouble, yet the old journal
// is untouched, so the new lines must not reach the window before all reads are done.
TEST_F(Registers, LostLinkAfterRegister5Aborts) {
  device.readResults[5] = Result{-1, "Нет связи с ККМ"};
  devinfo::RegistersReport(window, driver);

  EXPECT_THAT(window.journal, ElementsAre("old line 1", "old line 2"));
  // Register 5 is the last command sent: nothing more may go out once the link is lost.
  EXPECT_EQ(fake.SentCommands().back(), "145005000000");
  // On an abort the status lines carry the codes in brackets, while a completed run shows the
  // texts alone.
  EXPECT_EQ(window.controls.ResultLine, "(-1) Нет связи с ККМ");
  EXPECT_EQ(window.controls.ParamLine, "(0) Ошибок в параметрах нет");
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_EQ(window.progress.back(), 0);
  // On an abort the fields are shown before the controls are enabled; a completed run does these
  // two in the opposite order.
  EXPECT_THAT(EventsFrom("UpdateData(false)"),
              ElementsAre("UpdateData(false)", "SetControlsEnabled(true)", "Progress 0"));
}

TEST_F(Registers, LostLinkOnARawCommandAborts) {
  // Raw commands get their result from the scripted reply and not from readResults, so this path
  // needs its own test. The bytes are valid, so it is the code that stops the report.
  fake.Replies("145026000000", {{Bytes({0, 0, 3}), Result{-1, "Нет связи с ККМ"}}});
  devinfo::RegistersReport(window, driver);
  EXPECT_THAT(window.journal, ElementsAre("old line 1", "old line 2"));
  EXPECT_EQ(fake.SentCommands().back(), "145026000000");
  EXPECT_EQ(window.controls.ResultLine, "(-1) Нет связи с ККМ");
}

TEST_F(Registers, OtherCodesGoOnToTheEnd) {
  // Codes 1 and 2 stand for errors other than a lost link. The failing reads still deliver their
  // values, so the journal must come out complete.
  device.readResults[7] = Result{1, "Неверный регистр"};
  device.readResults[28] = Result{1, "Неверный регистр"};
  fake.Replies("145015000000", {{Bytes({0, 0, 5}), Result{2, "Команда не поддерживается"}}});
  // The final status lines show the texts of the refresh, not those of the register reads that
  // failed, and leave out its codes 1 and 3.
  device.refreshResult = Result{1, "Смена превысила 24 часа", 3, "Параметр вне диапазона"};
  devinfo::RegistersReport(window, driver);

  EXPECT_THAT(window.journal, ElementsAreArray(ExpectedJournal(false)));
  EXPECT_EQ(window.controls.ResultLine, "Смена превысила 24 часа");
  EXPECT_EQ(window.controls.ParamLine, "Параметр вне диапазона");
}

}  // namespace
