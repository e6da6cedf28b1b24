// SPDX-License-Identifier: MIT
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "devinfo/DeviceDump.h"
#include "devinfo/DeviceInfo.h"
#include "devinfo/DeviceLines.h"
#include "devinfo/LineFormat.h"
#include "platform/files/TextFile.h"
#include "reports/Readers.h"
#include "reports/ReportDecode.h"
#include "reports/ReportFile.h"
#include "tests/devinfo/Fixture.h"
#include "tests/devinfo/RegisterFake.h"
#include "tests/support/ReportFileBytes.h"
#include "tests/support/TempRegistry.h"

namespace {

using namespace devinfotest;
namespace dispid = driver::dispid;
using platform::files::OpenMode;
using reports::ReportFile;
using ::testing::ElementsAre;
using testsupport::FakeDriver;
using testsupport::OnDisk;
using testsupport::Result;

// The line under every section title; it is compared byte for byte, so its length matters.
const std::string kRule = "********************************************\n";

// The line a dump that is not whole ends with, where it stopped.
std::string Mark(const std::string& reason) {
  return "Сведения о ККМ сняты не полностью: " + reason + "\n";
}
const std::string kLostMark = Mark("(-1) Нет связи с ККМ");

// In place of a value whose read failed.
std::string NotRead(const std::string& label, const std::string& reason) {
  return label + "не прочитано — " + reason + "\n";
}

// The text with the line `from` replaced by `to` (which must be there).
std::string Replaced(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

// The EKLZ state of the dump's register: total 150.00, 7/3/2005 14:25, KPK 77, serial 123,
// flags 1, shift 42.
const std::string kEklzReply =
    Bytes({0, 0, 0, 0, 1, 80, 0, 5, 3, 7, 20, 37, 0, 0, 0, 0, 119, 0, 0, 0, 1, 35, 1, 0, 66});

// The file a dump of the fake register must leave, built from the dump's line formats.
struct ExpectedDump {
  // Zero selects the closed-receipt text and any other value the open one, which is always printed
  // as "(1)", so only 0 and 1 make sense. A test that sets it must give
  // registers.receiptStateOnRefresh the same value.
  int receiptState = 0;  // what the status refresh gives
  // Shared with the fake driver: the ReadBlockVersion handler in SetUp refuses numbers above it,
  // so changing it alters the device and the expected text together.
  int blocks = 2;

  std::string KkmWithoutPrinter() const {
    std::string s = "Состояние ККМ\n" + kRule;
    s += Fmt("Режим:\t\t\t\t%d.%d\n", 4, 0);
    s += Fmt("Номер чека:\t\t\t%d\n", 7);
    s += receiptState == 0 ? Fmt("Чек закрыт (%d)\n", 0) : Fmt("Открыт чек продажи (%d)\n", 1);
    s += Fmt("Текущая дата:\t\t\t%d/%d/%d\n", 1, 1, 2000);
    s += Fmt("Текущее время:\t\t\t%d:%d:%d\n", 0, 0, 0);
    s += "Касса фискализирована\n";
    s += Fmt("Номер ККМ в зале:\t\t%d\n", 3);
    s += Fmt("Кассир:\t\t\t\t%d\n", 30);
    s += Fmt("Пароль не введен:\t\t\t%d\n", 0);
    s += Fmt("Положение десятичной точки:\t%d\n", 2);
    s += Fmt("Номер последней закрытой смены:%d\n", 999);
    s += Fmt("Текущая сумма чека:\t\t%.2f\n", 12345 * 0.01);
    s += Fmt("Модель:\t\t\t\t%d\n", 6);
    s += Fmt("Версия ПО ККМ:\t\t\t%s\n", "A.3");
    s += Fmt("Заводской номер:\t\t%s\n", "refresh");
    s += Fmt("Соединение по порту:\t\t%d\n", 1);
    return s;
  }
  std::string Kkm() const {  // printer flags 5
    return KkmWithoutPrinter() + "  Бумаги нет\n" + "  Связь с принтером чеков есть\n" +
           "  Есть ошибка печатающего устройства\n\n";
  }
  std::string Blocks() const {
    std::string s = "\nБлоки ККМ\n" + kRule;
    for (int n = 1; n <= blocks; ++n) {
      s += Fmt("Номер блока:\t%d\n", n);
      s += Fmt("Версия:\t\t%d\n", n);
      s += Fmt("Подверсия:\t%d\n", 10 + n);
      s += Fmt("Сборка:\t\t%d\n", 100 + n);
      s += Fmt("Кодовая страница: %d\n\n", 866);
    }
    return s;
  }
  std::string Registers() const {
    auto M = [](int r, int p, int q) {
      return static_cast<double>(RegisterDevice::Money(r, p, q)) * 0.01;
    };
    auto C = [](int r, int p) { return RegisterDevice::Count(r, p); };
    std::string s = "Регистры ККМ\n" + kRule;
    if (receiptState != 0) {
      for (int g = 1; g <= 10; ++g) s += Fmt("%d. Чек открыт - операция невозможна\n", g);
    } else {
      s += Fmt("1. Сумма продаж: %.2f\n", M(1, 1, 0));
      s += Fmt("1. Сумма возвратов: %.2f\n", M(1, 2, 0));
      s += Fmt("1. Сумма аннулирований: %.2f\n", M(1, 3, 0));
      s += Fmt("2. Сумма сторно прождаж: %.2f\n", M(2, 1, 0));
      s += Fmt("2. Сумма сторно возвратов: %.2f\n", M(2, 2, 0));
      s += Fmt("2. Сумма сторно аннулирований: %.2f\n", M(2, 3, 0));
      for (int t = 1; t <= 4; ++t) s += Fmt("3. Сумма платежей продаж %d: %.2f\n", t, M(3, 1, t));
      for (int t = 1; t <= 4; ++t) {
        s += Fmt("3. Сумма платежей возвратов %d: %.2f\n", t, M(3, 2, t));
      }
      for (int t = 1; t <= 4; ++t) {
        s += Fmt("3. Сумма платежей аннулирований %d: %.2f\n", t, M(3, 3, t));
      }
      s += Fmt("4. Сумма внесений: %.2f\n", M(4, 0, 0));
      s += Fmt("5. Сумма выплат: %.2f\n", M(5, 0, 0));
      s += Fmt("6. Количество продаж: %d\n", C(6, 1));
      s += Fmt("6. Количество возвратов: %d\n", C(6, 2));
      s += Fmt("6. Количество аннулирований: %d\n", C(6, 3));
      s += Fmt("7. Количество сторно продаж: %d\n", C(7, 1));
      s += Fmt("7. Количество сторно возвратов: %d\n", C(7, 2));
      s += Fmt("7. Количество сторно аннулирований: %d\n", C(7, 3));
      s += Fmt("8. Количество внесений: %d\n", C(8, 0));
      s += Fmt("9. Количество выплат: %d\n", C(9, 0));
    }
    s += Fmt("10. Наличность: %.2f\n", M(10, 0, 0));
    if (receiptState != 0) {
      for (int g = 11; g <= 14; ++g) s += Fmt("%d. Чек открыт - операция невозможна\n", g);
    } else {
      s += Fmt("11. Выручка: %.2f\n", M(11, 0, 0));
      s += Fmt("12. Сменный итог: %.2f\n", M(12, 0, 0));
      s += Fmt("13. Необнуляемая сумма: %.2f\n", M(13, 0, 0));
      s += Fmt("14. Последняя необнуляемая сумма: %.2f\n", M(14, 0, 0));
    }
    s += Fmt("15. Кол-во ост. перерегистраций: %d\n", 5);
    s += Fmt("16. Кол-во ост. сменных записей: %d\n", C(16, 0));
    s += Fmt("17. Текущая дата: %d/%d/%d\n", 18, 12, 2026);
    s += Fmt("17. Текущее время: %d:%d:%d\n", 11, 20, 5);
    s += Fmt("18. Смена открыта: %d\n", 1);
    s += Fmt("18. Дата закрытия смены: %d/%d/%d\n", 17, 12, 2026);
    s += Fmt("18. Время закрытия смены: %d:%d:%d\n", 23, 59, 58);
    s += Fmt("19. Режим: %d.%d\n", 2, 1);
    s += Fmt("19. Состояние чека: %d\n", 3);
    s += Fmt("19. Номер чека: %d\n", 15);
    s += Fmt("19. Номер документа: %d\n", 4321);
    s += Fmt("20. Сумма чека: %.2f\n", 1234.56);
    s += Fmt("20. Остаток чека: %.2f\n", 5.0);
    s += Fmt("20. Сдача чека: %.2f\n", 0.66);
    s += Fmt("21. Номер последней смены: %d\n", 118);
    s += Fmt("22. Заводской номер: %s\n", "0012345678");
    s += Fmt("23. Модель: %d\n", 6);
    s += "23. Версия ПО ККМ: A.4\n";
    s += Fmt("24. Ширина ЧЛ в символах: %d\n", 36);
    s += Fmt("24. Ширина ЧЛ в пикселах: %d\n", 432);
    s += Fmt("25. Длинна пакета ККМ: %d\n", C(25, 0));
    s += Fmt("26. Количество оставшихся активизаций ЭКЛЗ: %d\n", 17);
    s += Fmt("27. ИНН фискализации: %s\n", "7701234567");
    s += Fmt("27. РНМ фискализации: %s\n", "0000123456");
    s += Fmt("27. Смена фискализации: %d\n", 1);
    s += Fmt("27. Дата фискализации: %d.%d.%d\n", 1, 2, 2004);
    s += Fmt("28. Номер ЭКЛЗ: %s\n", "EKLZ-42");
    s += Fmt("28. Дата активизации ЭКЛЗ: %d.%d.%d\n", 2, 2, 2004);
    s += Fmt("28. Смена активизации ЭКЛЗ: %d\n\n", 3);
    return s;
  }
  std::string EklzTitle() const { return "Состояние ЭКЛЗ\n" + kRule; }
  std::string Eklz() const {
    std::string s = EklzTitle();
    s += Fmt("Итог текущего документа: %.2f\n", 15000 * 0.01);
    s += Fmt("Дата последнего документа: %u/%u/%u\n", 7u, 3u, 2005u);
    s += Fmt("Время последнего документа: %u:%u\n", 14u, 25u);
    s += Fmt("Номер КПК последнего документа: %u\n", 77u);
    s += Fmt("Серийный номер ЭКЛЗ: %u\n", 123u);
    s += Fmt("Номер текущей смены: %u\n", 42u);
    s += Fmt("Флаги: %u\n", 1u);
    s += Fmt("   Тип документа: %d\n", 1 & 3);  // flags AND 3, where the journal shows 2
    for (const char* f :
         {"   Архив открыт: %d\n", "   ЭКЛЗ активизирована: %d\n", "   Отчет открыт: %d\n",
          "   Документ открыт: %d\n", "   Смена открыта: %d\n", "   Неисправимая ошибка: %d\n"}) {
      char line[128];
      std::snprintf(line, sizeof line, f, 0);  // NOLINT: the test's own literal formats
      s += line;
    }
    return s;
  }
  std::string Full() const { return Kkm() + Blocks() + Registers() + Eklz(); }
};

class DeviceDump : public HandlerTest {
 public:
  void SetUp() override {
    HandlerTest::SetUp();
    ReportFile() = reports::ReportFileValues{};
    path = (dir.Path() / "732005_952.txt").string();
    ReportFile().ReportPath = path;
    ASSERT_TRUE(ReportFile().ReportStream.Open(path, OpenMode::Write));

    registers.Install(fake);
    SetKkmState();
    fake.SetBool(dispid::Fiscalized, true);
    fake.Set(dispid::HallNumber, 3);
    fake.Set(dispid::CashierNumber, 30);
    fake.SetBool(dispid::PasswordEntered, false);
    fake.Set(dispid::DecimalPlaces, 2);
    fake.OnMethod(dispid::QueryReceiptSum, {Result::Returning(12345)});
    fake.Set(dispid::PortNumber, 1);
    fake.Reply("069", Bytes({0, 0, 5}));
    fake.Reply("174", kEklzReply);
    fake.OnMethod(dispid::ReadBlockVersion, [this](FakeDriver& f) {
      int n = f.Value(dispid::BlockNumber).AsI4();
      if (onBlock) onBlock(n);
      if (n == failingBlock) return blockFailure;
      if (n > expected.blocks) return Result{devinfo::kNoSuchBlock, "Нет такого блока"};
      f.Set(dispid::BlockVersion, n);
      f.Set(dispid::BlockSubversion, 10 + n);
      f.Set(dispid::BlockBuild, 100 + n);
      f.Set(dispid::BlockCodePage, 866);
      return Result{};
    });
  }
  void TearDown() override { ReportFile() = reports::ReportFileValues{}; }

  // The members of the first section that the register reads of a dump change.
  void SetKkmState() {
    fake.Set(dispid::Mode, 4);
    fake.Set(dispid::SubMode, 0);
    fake.Set(dispid::ReceiptNumber, 7);
    fake.Set(dispid::ModelCode, 6);
    fake.SetText(dispid::FirmwareVersion, "A.3");
  }

  // Reads the raw bytes, so code page and line ends are part of each comparison; the expected side
  // needs OnDisk to be comparable.
  std::string FileBytes() const { return testsupport::ReadBytes(path); }

  // Makes every status refresh from now on end with a lost link.
  void LoseLinkFromNowOn() { registers.refreshResult = Result{-1, "Нет связи с ККМ"}; }

  testsupport::TempDir dir;
  std::string path;
  RegisterDevice registers;
  ExpectedDump expected;
  std::function<void(int)> onBlock;
  int failingBlock = 0;  // ReadBlockVersion of this block ends with blockFailure
  Result blockFailure;

  // The exchanges with the register so far: every method call is one.
  std::size_t Exchanges() const {
    std::size_t n = 0;
    for (const auto& call : fake.Log()) n += call.kind == platform::automation::Kind::Method;
    return n;
  }
};

TEST_F(DeviceDump, FullRunByteForByte) {
  const reports::DumpEnd end = devinfo::WriteDeviceDump(window, driver);
  EXPECT_TRUE(end.IsWhole());
  EXPECT_EQ(end.mark, "");

  std::string bytes = FileBytes();
  EXPECT_EQ(bytes, OnDisk(expected.Full()));
  // the oracle's own encoding, spelt out: "Режим:" in code page 1251, four tabs, CR LF
  EXPECT_NE(bytes.find("\r\n\xD0\xE5\xE6\xE8\xEC:\t\t\t\t4.0\r\n"), std::string::npos);
  EXPECT_THAT(window.progress, ElementsAre(0, 5, 20, 30, 40, 50, 60, 70, 90));
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
  EXPECT_FALSE(ReportFile().AppendMode);
  EXPECT_TRUE(std::find(window.events.begin(), window.events.end(), "UpdateData(false)") ==
              window.events.end());  // the status lines are not touched on a full run
  // the dump's EKLZ request goes without the exchange setting of the journal report
  EXPECT_TRUE(fake.PutsTo(dispid::ExchangeSetting).empty());
}

// The dump's lines are the table's: read back by the report decoder with that table, every line
// of a dump is read, and every value the table gives the dump is there. A receipt open leaves
// only the groups it does not replace.
TEST_F(DeviceDump, ReadsBackWithTheTableOfItsLines) {
  struct Read : reports::data::ReportSink {
    reports::data::Json head;
    std::vector<std::string> skipped;
    void RunHead(const reports::data::Json& h) override { head = h; }
    void Document(const reports::data::DecodedDocument&) override {}
    void RunTail(const reports::data::DecodedTail&) override {}
    void Skipped(uint64_t, const std::string& text, const std::string&) override {
      skipped.push_back(text);
    }
  };
  for (const int receiptState : {0, 1}) {
    SCOPED_TRACE("receipt state " + std::to_string(receiptState));
    ReportFile().ReportPath = path;
    ASSERT_TRUE(ReportFile().ReportStream.Open(path, OpenMode::Write));
    registers.receiptStateOnRefresh = receiptState;
    ASSERT_TRUE(devinfo::WriteDeviceDump(window, driver).IsWhole());

    Read read;
    std::string problem;
    ASSERT_TRUE(reports::data::DecodeReportFile(path, 0, read, problem)) << problem;
    EXPECT_THAT(read.skipped, ::testing::IsEmpty());
    const reports::data::Json& dump = read.head["register"];
    ASSERT_TRUE(dump.is_object());
    for (const devinfo::DumpSection& section : devinfo::kDumpSections) {
      const reports::data::Json& values =
          section.section == devinfo::Section::Blocks ? dump[section.key].at(0) : dump[section.key];
      for (const devinfo::DeviceLine& line : devinfo::kDeviceLines) {
        const std::string key = line.key;
        // Lines of other states: a short reply, a refusal, a cut list, a receipt open.
        if (line.section != section.section || !(line.where & devinfo::kInDump) ||
            key == "printer" || key == "state" || key == "error" || key == "listCut" ||
            key == "unavailableGroup")
          continue;
        // The register group a line is numbered with ("10. Наличность" is always there).
        const int group = std::atoi(std::string(line.label).c_str());
        const bool replaced = receiptState != 0 && line.section == devinfo::Section::Registers &&
                              group >= 1 && group <= 14 && group != 10;
        if (replaced) continue;
        EXPECT_TRUE(values.contains(key)) << section.key << "." << key;
      }
    }
    const reports::data::Json groups =
        dump["registers"].value("unavailableGroups", reports::data::Json::array());
    EXPECT_EQ(groups, receiptState == 0
                          ? reports::data::Json::array()
                          : reports::data::Json({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}));
  }
}

TEST_F(DeviceDump, ReceiptOpenReplacesGroupsOneToNineAndElevenToFourteen) {
  // The fake and the oracle are switched together: the first decides what the dump sees, the
  // second what the file should say.
  registers.receiptStateOnRefresh = 1;
  expected.receiptState = 1;
  devinfo::WriteDeviceDump(window, driver);
  EXPECT_EQ(FileBytes(), OnDisk(expected.Full()));
}

TEST_F(DeviceDump, FourteenDigitMoneyIsWrittenWhole) {
  // The command is 145 followed by register 001, operation 001 and payment 000, three digits each.
  // Fourteen digits fill seven bytes, and the amount exceeds 32 bits by far; a double still holds
  // it exactly enough to print both decimals.
  fake.Replies("145001001000", {{BcdReply(99999999999999, 7), {}}});
  devinfo::WriteDeviceDump(window, driver);
  EXPECT_NE(FileBytes().find(OnDisk("\n1. Сумма продаж: 999999999999.99\n")), std::string::npos);
}

TEST_F(DeviceDump, ABlockListThatNeverEndsIsCut) {
  // The fake would go on answering for a million blocks, so kNoSuchBlock never arrives and only
  // the dump's own limit can stop the loop.
  expected.blocks = 1000000;
  devinfo::WriteDeviceDump(window, driver);

  ExpectedDump shown;
  shown.blocks = devinfo::kMaxBlocks;
  EXPECT_EQ(FileBytes(),
            OnDisk(shown.Kkm() + shown.Blocks() + "Список блоков прерван: больше 64 блоков\n\n" +
                   shown.Registers() + shown.Eklz()));
  // The limit counts reads: block 64 is the last one asked for, with no further call to see
  // whether the list goes on.
  EXPECT_EQ(fake.CallsTo(dispid::ReadBlockVersion).size(),
            static_cast<std::size_t>(devinfo::kMaxBlocks));
}

TEST_F(DeviceDump, AppendingWritesNothing) {
  // The stream opened by SetUp is closed first so that the file can be refilled from outside and
  // then reopened for appending with known contents.
  ReportFile().ReportStream.Close();
  { std::ofstream(path, std::ios::binary) << "old\r\n"; }
  ASSERT_TRUE(ReportFile().ReportStream.Open(path, OpenMode::Append));
  ReportFile().AppendMode = true;
  ReportFile().Appending = true;
  devinfo::WriteDeviceDump(window, driver);

  // In append mode the dump goes straight from 0 to 90: no driver call is made and the old text
  // survives, yet the stream is still closed.
  EXPECT_EQ(FileBytes(), "old\r\n");
  EXPECT_THAT(window.progress, ElementsAre(0, 90));
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
  EXPECT_TRUE(fake.Log().empty());
}

TEST_F(DeviceDump, FirstRefreshFailingWritesOnlyItsMark) {
  registers.refreshResult = Result{2, "Ошибка статуса", 1, "Параметр"};
  const reports::DumpEnd end = devinfo::WriteDeviceDump(window, driver);

  EXPECT_EQ(FileBytes(), OnDisk(Mark("(2) Ошибка статуса")));
  EXPECT_EQ(end.kind, reports::DumpEnd::Kind::Cut);
  EXPECT_EQ(end.mark, "Сведения о ККМ сняты не полностью: (2) Ошибка статуса");
  EXPECT_THAT(window.progress, ElementsAre(0, 0));
  EXPECT_EQ(window.controls.ResultLine, "(2) Ошибка статуса");
  EXPECT_EQ(window.controls.ParamLine, "(1) Параметр");
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
}

TEST_F(DeviceDump, PrinterRequestFailingEndsAfterTheFirstSection) {
  fake.Replies("069", {{"", Result{3, "Команда не поддерживается"}}});
  const reports::DumpEnd end = devinfo::WriteDeviceDump(window, driver);

  EXPECT_EQ(FileBytes(),
            OnDisk(expected.KkmWithoutPrinter() + Mark("(3) Команда не поддерживается")));
  EXPECT_EQ(end.kind, reports::DumpEnd::Kind::Cut);
  EXPECT_THAT(window.progress, ElementsAre(0, 0));
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");  // untouched
  EXPECT_TRUE(std::find(window.events.begin(), window.events.end(), "UpdateData(false)") ==
              window.events.end());
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
}

// One way the dump ends early: what sets it up, the file it leaves and the bar's positions.
struct EarlyEnd {
  const char* name;
  // Runs in the test body, after SetUp, so it can replace the fake's default handlers or set the
  // fixture's hooks.
  std::function<void(DeviceDump&)> arrange;
  // Plain text as the oracle builds it; the tests apply OnDisk before comparing.
  std::string file;
  std::vector<int> bars;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name on failure;
// without it, it would dump the object's raw bytes.
void PrintTo(const EarlyEnd& e, std::ostream* os) { *os << e.name; }

class DeviceDumpLostLink : public DeviceDump, public ::testing::WithParamInterface<EarlyEnd> {};

TEST_P(DeviceDumpLostLink, KeepsWhatWasWrittenAndSaysSo) {
  GetParam().arrange(*this);
  const reports::DumpEnd end = devinfo::WriteDeviceDump(window, driver);

  EXPECT_EQ(FileBytes(), OnDisk(GetParam().file + kLostMark));
  EXPECT_EQ(end.kind, reports::DumpEnd::Kind::Cut);
  EXPECT_EQ(end.mark + "\n", kLostMark);
  EXPECT_EQ(window.progress, GetParam().bars);
  EXPECT_EQ(window.controls.ResultLine, "(-1) Нет связи с ККМ");
  EXPECT_THAT(EventsFrom("UpdateData(false)"), ElementsAre("UpdateData(false)", "Progress 0"));
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
  EXPECT_FALSE(ReportFile().AppendMode);
}

// The parameter lists are built outside any fixture, where the member `expected` does not exist,
// so they use this one with its defaults: closed receipt, two blocks.
const ExpectedDump kDump;

INSTANTIATE_TEST_SUITE_P(
    AtEachCheck, DeviceDumpLostLink,
    ::testing::Values(EarlyEnd{"BeforeTheBlocks",
                               [](DeviceDump& dump) {
                                 dump.fake.OnMethod(dispid::QueryReceiptSum, [&dump](FakeDriver&) {
                                   dump.LoseLinkFromNowOn();
                                   return Result::Returning(12345);
                                 });
                               },
                               kDump.Kkm(),
                               {0, 5, 0}},
                      EarlyEnd{"BeforeTheRegisters",
                               [](DeviceDump& dump) {
                                 dump.onBlock = [&dump](int n) {
                                   if (n == 3) dump.LoseLinkFromNowOn();
                                 };
                               },
                               kDump.Kkm() + kDump.Blocks(),
                               {0, 5, 20, 0}},
                      EarlyEnd{"AfterRegister9",
                               [](DeviceDump& dump) {
                                 dump.registers.afterRead = [&dump](int reg) {
                                   if (reg == 9) dump.LoseLinkFromNowOn();
                                 };
                               },
                               kDump.Kkm() + kDump.Blocks(),
                               {0, 5, 20, 30, 40, 50, 0}},
                      EarlyEnd{"OnRegister15sOwnCommand",
                               [](DeviceDump& dump) {
                                 dump.fake.Replies(
                                     "145015000000",
                                     {{Bytes({0, 0, 5}), Result{-1, "Нет связи с ККМ"}}});
                               },
                               kDump.Kkm() + kDump.Blocks(),
                               {0, 5, 20, 30, 40, 50, 0}},
                      EarlyEnd{"OnRegister26sOwnCommand",
                               [](DeviceDump& dump) {
                                 dump.fake.Replies(
                                     "145026000000",
                                     {{Bytes({0, 0, 3}), Result{-1, "Нет связи с ККМ"}}});
                               },
                               kDump.Kkm() + kDump.Blocks(),
                               {0, 5, 20, 30, 40, 50, 60, 70, 0}},
                      // the register section is whole: its lines come after all its reads
                      EarlyEnd{"BeforeTheEklzState",
                               [](DeviceDump& dump) {
                                 dump.registers.afterRead = [&dump](int reg) {
                                   if (reg == 28) dump.LoseLinkFromNowOn();
                                 };
                               },
                               kDump.Kkm() + kDump.Blocks() + kDump.Registers(),
                               {0, 5, 20, 30, 40, 50, 60, 70, 0}}),
    [](const ::testing::TestParamInfo<EarlyEnd>& p) { return std::string(p.param.name); });

// Codes other than -1 at the checks say nothing of the values: the dump is whole.
TEST_F(DeviceDump, OtherCodesAtTheChecksLetTheDumpGoOnWhole) {
  fake.OnMethod(dispid::QueryReceiptSum, [this](FakeDriver&) {
    registers.refreshResult = Result{1, "Смена превысила 24 часа"};
    return Result::Returning(12345);
  });
  const reports::DumpEnd end = devinfo::WriteDeviceDump(window, driver);
  EXPECT_EQ(FileBytes(), OnDisk(expected.Full()));
  EXPECT_TRUE(end.IsWhole());
  EXPECT_EQ(window.progress.back(), 90);
}

// A single read that fails, with any code, shows no value: the line says it was not read and
// why, the dump goes on, and its mark after the last section names the first such failure.
struct UnreadCase {
  const char* name;
  std::function<void(DeviceDump&)> arrange;
  std::vector<std::pair<std::string, std::string>> lines;  // the whole line, what replaces it
  std::string reason;                                      // of the mark
};

void PrintTo(const UnreadCase& c, std::ostream* os) { *os << c.name; }

class DeviceDumpUnread : public DeviceDump, public ::testing::WithParamInterface<UnreadCase> {};

TEST_P(DeviceDumpUnread, IsWrittenAsNotReadAndTheDumpGoesOn) {
  GetParam().arrange(*this);
  const reports::DumpEnd end = devinfo::WriteDeviceDump(window, driver);

  std::string want = expected.Full();
  for (const auto& [line, replacement] : GetParam().lines) want = Replaced(want, line, replacement);
  EXPECT_EQ(FileBytes(), OnDisk(want + Mark(GetParam().reason)));
  EXPECT_EQ(end.kind, reports::DumpEnd::Kind::Cut);
  EXPECT_EQ(window.progress.back(), 90);
}

const std::string kNoLink = "(-1) Нет связи с ККМ";

INSTANTIATE_TEST_SUITE_P(
    SingleReads, DeviceDumpUnread,
    ::testing::Values(
        // The money of register 13 from a reply that never came; ReadRegister passed after it.
        UnreadCase{"MoneyReplyLost",
                   [](DeviceDump& dump) {
                     dump.fake.Replies("145013000000", {{"", Result{-1, "Нет связи с ККМ"}}});
                   },
                   {{Fmt("13. Необнуляемая сумма: %.2f\n",
                         static_cast<double>(RegisterDevice::Money(13, 0, 0)) * 0.01),
                     NotRead("13. Необнуляемая сумма: ", kNoLink)}},
                   kNoLink},
        // A counter is the driver's value after ReadRegister: refused, it is not shown.
        UnreadCase{"CounterRefused",
                   [](DeviceDump& dump) {
                     dump.registers.readResults[8] = Result{1, "Неверный регистр"};
                   },
                   {{Fmt("8. Количество внесений: %d\n", RegisterDevice::Count(8, 0)),
                     NotRead("8. Количество внесений: ", "(1) Неверный регистр")}},
                   "(1) Неверный регистр"},
        // Every line taken from the members after one read.
        UnreadCase{"MembersOfOneRead",
                   [](DeviceDump& dump) {
                     dump.registers.readResults[17] = Result{-1, "Нет связи с ККМ"};
                   },
                   {{"17. Текущая дата: 18/12/2026\n", NotRead("17. Текущая дата: ", kNoLink)},
                    {"17. Текущее время: 11:20:5\n", NotRead("17. Текущее время: ", kNoLink)}},
                   kNoLink},
        UnreadCase{"TripleReplyLost",
                   [](DeviceDump& dump) {
                     dump.fake.Replies("145020000000", {{"", Result{-1, "Нет связи с ККМ"}}});
                   },
                   {{"20. Сумма чека: 1234.56\n", NotRead("20. Сумма чека: ", kNoLink)},
                    {"20. Остаток чека: 5.00\n", NotRead("20. Остаток чека: ", kNoLink)},
                    {"20. Сдача чека: 0.66\n", NotRead("20. Сдача чека: ", kNoLink)}},
                   kNoLink},
        // Its own raw command refused by the register (a lost link there ends the dump).
        UnreadCase{"OwnCommandRefused",
                   [](DeviceDump& dump) {
                     dump.fake.Replies("145026000000", {{Bytes({0, 0, 3}),
                                                         Result{2, "Команда не поддерживается"}}});
                   },
                   {{"26. Количество оставшихся активизаций ЭКЛЗ: 17\n",
                     NotRead("26. Количество оставшихся активизаций ЭКЛЗ: ",
                             "(2) Команда не поддерживается")}},
                   "(2) Команда не поддерживается"},
        // Two failures: the mark names the first.
        UnreadCase{
            "TwoReads",
            [](DeviceDump& dump) {
              dump.registers.readResults[5] = Result{1, "Неверный регистр"};
              dump.fake.Replies("145015000000",
                                {{Bytes({0, 0, 5}), Result{2, "Команда не поддерживается"}}});
            },
            {{Fmt("5. Сумма выплат: %.2f\n",
                  static_cast<double>(RegisterDevice::Money(5, 0, 0)) * 0.01),
              NotRead("5. Сумма выплат: ", "(1) Неверный регистр")},
             {"15. Кол-во ост. перерегистраций: 5\n",
              NotRead("15. Кол-во ост. перерегистраций: ", "(2) Команда не поддерживается")}},
            "(1) Неверный регистр"},
        UnreadCase{
            "ReceiptSumOfTheFirstSection",
            [](DeviceDump& dump) {
              dump.fake.OnMethod(dispid::QueryReceiptSum, {Result{-1, "Нет связи с ККМ"}});
            },
            {{"Текущая сумма чека:\t\t123.45\n", NotRead("Текущая сумма чека:\t\t", kNoLink)}},
            kNoLink},
        // The list ends, but not on "no such block": it may lack blocks.
        UnreadCase{"BlockListCut",
                   [](DeviceDump& dump) {
                     dump.failingBlock = 2;
                     dump.blockFailure = Result{-1, "Нет связи с ККМ"};
                   },
                   {{Fmt("Номер блока:\t%d\n", 2) + Fmt("Версия:\t\t%d\n", 2) +
                         Fmt("Подверсия:\t%d\n", 12) + Fmt("Сборка:\t\t%d\n", 102) +
                         Fmt("Кодовая страница: %d\n\n", 866),
                     "Список блоков прерван: " + kNoLink + "\n\n"}},
                   kNoLink}),
    [](const ::testing::TestParamInfo<UnreadCase>& p) { return std::string(p.param.name); });

// A stop asked for at any exchange: not one exchange more, the file holds the start of the
// whole dump as far as it was written and then the mark, the bar is back at 0.
TEST_F(DeviceDump, AStopEndsItBeforeItsNextExchange) {
  devinfo::WriteDeviceDump(window, driver);
  const std::string whole = OnDisk(expected.Full());
  ASSERT_EQ(FileBytes(), whole);
  const std::size_t total = Exchanges();
  ASSERT_GT(total, 150u);
  const std::string mark = OnDisk(Mark(reports::kStoppedReason));

  for (std::size_t k = 0; k < total; ++k) {
    SCOPED_TRACE("stop asked after exchange " + std::to_string(k) + " of " + std::to_string(total));
    ReportFile() = reports::ReportFileValues{};
    ReportFile().ReportPath = path;
    ASSERT_TRUE(ReportFile().ReportStream.Open(path, OpenMode::Write));
    fake.ClearLog();
    SetKkmState();
    window.progress.clear();
    window.host.stopRequested = [this, k] { return Exchanges() >= k; };

    const reports::DumpEnd end = devinfo::WriteDeviceDump(window, driver);

    EXPECT_EQ(Exchanges(), k);
    EXPECT_EQ(end.kind, reports::DumpEnd::Kind::Stopped);
    const std::string bytes = FileBytes();
    ASSERT_TRUE(bytes.ends_with(mark)) << bytes.substr(bytes.size() > 80 ? bytes.size() - 80 : 0);
    const std::string written = bytes.substr(0, bytes.size() - mark.size());
    EXPECT_EQ(whole.substr(0, written.size()), written) << "a line the whole dump does not have";
    EXPECT_EQ(window.progress.back(), 0);
    EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
    if (HasFailure()) break;
  }
}

TEST_F(DeviceDump, EklzRequestFailingWritesItsErrorAndSetsAppendMode) {
  fake.Replies("174", {{kEklzReply, Result{-1, "ЭКЛЗ не отвечает"}}});
  const reports::DumpEnd end = devinfo::WriteDeviceDump(window, driver);

  EXPECT_EQ(FileBytes(), OnDisk(expected.Kkm() + expected.Blocks() + expected.Registers() +
                                expected.EklzTitle() + "Ошибка: ЭКЛЗ не отвечает\n" +
                                Mark("(-1) ЭКЛЗ не отвечает")));
  EXPECT_EQ(end.kind, reports::DumpEnd::Kind::Cut);
  EXPECT_TRUE(ReportFile().AppendMode);
  EXPECT_EQ(window.progress.back(), 90);
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");  // the status lines are not changed
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
}

// The file loses its write permission while the dump runs, so the next section cannot reopen it.
class DeviceDumpUnopened : public DeviceDump, public ::testing::WithParamInterface<EarlyEnd> {
 public:
  void TearDown() override {
    // Must come before the temporary folder is removed, since some systems refuse to delete a
    // read-only file. The fixture's members are destroyed after TearDown, so this is early enough.
    platform::files::ClearReadOnly(path);
    DeviceDump::TearDown();
  }
};

TEST_P(DeviceDumpUnopened, EndsTheDumpWithoutWritingThroughAClosedStream) {
  GetParam().arrange(*this);
  devinfo::WriteDeviceDump(window, driver);

  // The section being written when the permission goes is still complete, because access is
  // checked on opening and its stream was already open.
  EXPECT_EQ(FileBytes(), OnDisk(GetParam().file));
  EXPECT_EQ(window.progress, GetParam().bars);
  // the driver did not fail: the status lines are left alone
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");
  EXPECT_TRUE(std::find(window.events.begin(), window.events.end(), "UpdateData(false)") ==
              window.events.end());
  EXPECT_FALSE(ReportFile().ReportStream.IsOpen());
}

INSTANTIATE_TEST_SUITE_P(
    AtEachSection, DeviceDumpUnopened,
    ::testing::Values(EarlyEnd{"Blocks",
                               [](DeviceDump& dump) {
                                 dump.fake.OnMethod(dispid::QueryReceiptSum, [&dump](FakeDriver&) {
                                   platform::files::SetReadOnly(dump.path);
                                   return Result::Returning(12345);
                                 });
                               },
                               kDump.Kkm(),
                               {0, 5, 0}},
                      EarlyEnd{"Registers",
                               [](DeviceDump& dump) {
                                 dump.onBlock = [&dump](int n) {
                                   if (n == 3) platform::files::SetReadOnly(dump.path);
                                 };
                               },
                               kDump.Kkm() + kDump.Blocks(),
                               {0, 5, 20, 0}},
                      EarlyEnd{"EklzState",
                               [](DeviceDump& dump) {
                                 dump.registers.afterRead = [&dump](int reg) {
                                   if (reg == 28) platform::files::SetReadOnly(dump.path);
                                 };
                               },
                               kDump.Kkm() + kDump.Blocks() + kDump.Registers(),
                               {0, 5, 20, 30, 40, 50, 60, 70, 0}}),
    [](const ::testing::TestParamInfo<EarlyEnd>& p) { return std::string(p.param.name); });

TEST_F(DeviceDump, ShortRepliesAreWrittenAsSuch) {
  fake.Replies("069", {{Bytes({0, 0}), {}}});
  fake.Replies("145026000000", {{Bytes({0, 0}), {}}});
  fake.Replies("174", {{kEklzReply.substr(0, 74), {}}});
  devinfo::WriteDeviceDump(window, driver);

  std::string expectedRegisters = expected.Registers();
  const std::string activations = "26. Количество оставшихся активизаций ЭКЛЗ: 17\n";
  expectedRegisters.replace(expectedRegisters.find(activations), activations.size(),
                            std::string("26. Количество оставшихся активизаций ЭКЛЗ: ") +
                                devinfo::kShortReplyText + "\n");
  EXPECT_EQ(FileBytes(), OnDisk(expected.KkmWithoutPrinter() +
                                "  Состояние принтера: " + devinfo::kShortReplyText + "\n\n" +
                                expected.Blocks() + expectedRegisters + expected.EklzTitle() +
                                "Состояние ЭКЛЗ: " + devinfo::kShortReplyText + "\n"));
  EXPECT_FALSE(ReportFile().AppendMode);
}

}  // namespace
