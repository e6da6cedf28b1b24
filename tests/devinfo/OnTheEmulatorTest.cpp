// SPDX-License-Identifier: MIT
// The device-information requests through the real driver component on the emulated register:
// in process, over a TCP port of kkm-emulator and over a pseudo-terminal (a real serial line).
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "devinfo/DeviceDump.h"
#include "devinfo/DeviceInfo.h"
#include "driver/Dispids.h"
#include "emulator/Device.h"
#include "emulator/Scenario.h"
#include "platform/files/TextFile.h"
#include "platform/text/CodePages.h"
#include "reports/ReportFile.h"
#include "tests/fiskolan/FiskolanSupport.h"
#include "tests/support/FakeWindow.h"

namespace {

namespace dispid = driver::dispid;
using fiskolantest::DriverUnderTest;
using fiskolantest::EmulatorProcess;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::StartsWith;

// A register with values told apart from every default; RECEIPT is its receipt state.
const char kScenario[] = R"({
  "device": {
    "mode": 1, "cashier": 7, "hall": 3, "fiscalized": true, "decimal_places": 2,
    "model": 24, "firmware_version": "Б.12", "factory_number": "000987654321", "port": 4,
    "receipt": {"state": RECEIPT, "number": 15, "sum": 12345},
    "inn": "770101234567", "rnm": "000011112222", "eklz_number": "9876543210",
    "activation": {"date": "2005-04-07", "time": "09:05", "shift": 35},
    "fiscalisation": {"date": "2004-11-30", "shift": 2},
    "tape": {"chars": 40, "pixels": 640},
    "blocks": [{"version": 3, "subversion": 1, "build": 1520, "code_page": 866},
               {"version": 2, "subversion": 4, "build": 300, "code_page": 1251}],
    "packet_length": 256, "activations_made": 3, "remaining_reregistrations": 4,
    "non_resettable_base": 90000000000000,
    "printer_flags": 5
  },
  "journal": {"seed": 7, "shifts": 12, "receipts_per_shift": [3, 6]},
  "clock": {"start": "2005-06-01 10:20:30"}
})";

// The template is not valid JSON until the upper-case RECEIPT, seven characters long, is replaced;
// find is case-sensitive and so passes over the "receipt" key. The state is part of the file name,
// so scenarios with different states can share one directory.
std::string Scenario(const testsupport::TempDir& dir, int receiptState) {
  std::string text = kScenario;
  text.replace(text.find("RECEIPT"), 7, std::to_string(receiptState));
  return fiskolantest::WriteFile(dir.Path() / ("register" + std::to_string(receiptState) + ".json"),
                                 text);
}

// A register's value as its raw data gives it, in hundredths, with two decimals.
std::string MoneyOf(const emulator::Device& twin, int reg) {
  // Fourteen digits do not fit in 32 bits, and whole-number arithmetic keeps the last hundredth
  // exact.
  int64_t v = 0;
  // A byte holds two decimal digits, the high one in its upper half: 0x01, 0x23, 0x45 builds up 1,
  // then 123, then 12345.
  for (uint8_t b : twin.RegisterData(reg, 0, 0)) v = v * 100 + (b >> 4) * 10 + (b & 15);
  // Pads the hundredths to two digits, so 1205 becomes 12.05 and not 12.5.
  std::string cents = std::to_string(v % 100);
  return std::to_string(v / 100) + "." + (cents.size() < 2 ? "0" : "") + cents;
}

// The block report's full journal for the two blocks in the scenario. Blocks are numbered from 1,
// and a line holding a single space closes both of them.
std::vector<std::string> BlockLines() {
  return {"Тип блока: 1",    "Версия ПО: 3",           "Подверсия ПО: 1",
          "Сборка ПО: 1520", "Кодовая страница: 866",  " ",
          "Тип блока: 2",    "Версия ПО: 2",           "Подверсия ПО: 4",
          "Сборка ПО: 300",  "Кодовая страница: 1251", " "};
}

// What each journal request shows of the register with a return receipt open.
void CheckJournalRequests(driver::FiscalDriver& d, const emulator::Device& twin) {
  testsupport::FakeWindow window;
  window.controls.PasswordText = "30";
  // Switching the device on has to come before the requests. If it fails, ASSERT returns from this
  // helper but not from the calling test, so a caller still goes on to stop its server.
  d.PutBool(dispid::DeviceOn, true);
  ASSERT_EQ(d.GetI4(dispid::ErrorCode), 0) << d.GetText(dispid::ErrorText);

  devinfo::KkmStateReport(window, d);
  // State 2 has a text of its own, so all 19 lines are present. The check also guards the fixed
  // indexes below.
  ASSERT_EQ(window.journal.size(), 19u) << window.controls.ResultLine;
  // The cashier comes from the register, where it is 7, and not from the password 30 typed in the
  // window.
  EXPECT_EQ(window.journal[1], "Кассир: 7");
  EXPECT_EQ(window.journal[2], "Номер ККМ в зале: 3");
  EXPECT_EQ(window.journal[3], "Касса фискализирована");
  // The scenario clock starts on 2005-06-01, printed day first. Index 5 holds the time and is not
  // compared.
  EXPECT_EQ(window.journal[4], "Текущая дата: 1/6/2005");
  EXPECT_EQ(window.journal[6], "Номер чека: 15");
  EXPECT_EQ(window.journal[7], "Открыт чек возврата продажи (2)");
  // The shift history is generated from the scenario's seed, so the expected number is asked of
  // `twin`, a second device loaded from the same file, instead of being written out here.
  EXPECT_EQ(window.journal[10], "Номер последней закрытой смены: " +
                                    std::to_string(twin.GetJournal().LastClosedShift()->number));
  EXPECT_EQ(window.journal[11], "Текущая сумма чека: 123.45");
  EXPECT_EQ(window.journal[12], "Модель: 24");
  EXPECT_EQ(window.journal[13], "Версия ПО ККМ: Б.12");
  EXPECT_EQ(window.journal[14], "Заводской номер: 000987654321");
  EXPECT_EQ(window.journal[15], "Соединение по порту: 4");
  // The scenario's printer flags are 5, that is 4 + 1: a printer error and no paper. The link bit,
  // 2, is clear, so the link is reported as present.
  EXPECT_EQ(window.journal[16], "  Бумаги нет");
  EXPECT_EQ(window.journal[17], "  Связь с принтером чеков есть");
  EXPECT_EQ(window.journal[18], "  Есть ошибка печатающего устройства");
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");

  // A report replaces the journal of the one before it, so the sizes and indexes below count from
  // this report's own first line.
  devinfo::EklzStateReport(window, d);
  ASSERT_EQ(window.journal.size(), 14u) << window.controls.ResultLine;
  EXPECT_EQ(window.journal[3],
            "Номер КПК последнего документа: " + std::to_string(twin.GetJournal().LastKpk()));
  EXPECT_EQ(window.journal[4], "Серийный номер ЭКЛЗ: 9876543210");  // beyond 32 bits
  EXPECT_EQ(window.journal[9], "   ЭКЛЗ активизирована: 1");
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");

  devinfo::RegistersReport(window, d);
  // An open receipt turns registers 1 to 9 and 11 to 14 into one notice apiece. With no receipt
  // open the same report has 62 lines.
  ASSERT_EQ(window.journal.size(), 43u) << window.controls.ResultLine;  // a receipt is open
  EXPECT_EQ(window.journal[0], "1. Чек открыт - операция невозможна");
  EXPECT_THAT(window.journal, Contains("15. Кол-во ост. перерегистраций: 4"));
  EXPECT_THAT(window.journal, Contains("22. Заводской номер: 000987654321"));
  EXPECT_THAT(window.journal, Contains("24. Ширина ЧЛ в символах: 40"));
  EXPECT_THAT(window.journal, Contains("25. Длинна пакета ККМ: 256"));
  // The report shows what is left of 20: the scenario has 3 activations made, so 17 remain.
  EXPECT_THAT(window.journal, Contains("26. Количество оставшихся активизаций ЭКЛЗ: 17"));
  EXPECT_THAT(window.journal, Contains("27. ИНН фискализации: 770101234567"));
  EXPECT_THAT(window.journal, Contains("27. Дата фискализации: 30/11/2004"));
  EXPECT_THAT(window.journal, Contains("28. Номер ЭКЛЗ: 9876543210"));
  EXPECT_THAT(window.journal, Contains("28. Дата активизации ЭКЛЗ: 7/4/2005"));
  EXPECT_THAT(window.journal, Contains("28. Смена активизации ЭКЛЗ: 35"));
  // This report puts the bare text in the status line, where the other three show the code in
  // front of it.
  EXPECT_EQ(window.controls.ResultLine, "Ошибок нет");

  devinfo::BlockVersionsReport(window, d);
  EXPECT_EQ(window.journal, BlockLines());
  EXPECT_EQ(window.controls.ResultLine, "(0) Ошибок нет");  // not the -3902 that ended it
  EXPECT_TRUE(window.controlsEnabled);
  EXPECT_EQ(window.progress.back(), 0);
}

// GoogleTest builds a new fixture for a test, so scenario files do not mix between tests. Drivers
// and servers are locals of the test bodies and are destroyed before `dir`.
class OnTheEmulator : public ::testing::Test {
 protected:
  testsupport::TempDir dir;
};

// The register runs inside the test process. The TCP and serial tests make the same checks with
// the same scenario, so a failure in just one of them points to its transport.
TEST_F(OnTheEmulator, InProcess) {
  std::string scenario = Scenario(dir, 2);
  DriverUnderTest d("emulator:" + scenario);
  CheckJournalRequests(*d, emulator::Device(emulator::LoadScenario(scenario)));
}

TEST_F(OnTheEmulator, OverTcp) {
  std::string scenario = Scenario(dir, 2);
  // Port 0 lets the system choose a free port, which avoids clashes between parallel runs. The
  // real address is known only from the ready line, so that line has to be read before the driver
  // is created.
  EmulatorProcess server({"--tcp", "0", "--scenario", scenario});
  ASSERT_THAT(server.ReadyLine(), StartsWith("tcp://127.0.0.1:"));
  DriverUnderTest d(server.ReadyLine());
  CheckJournalRequests(*d, emulator::Device(emulator::LoadScenario(scenario)));
  // The server is stopped after the requests, while the driver object still exists, and has to
  // exit with code 0.
  EXPECT_EQ(server.Stop(), 0);
}

TEST_F(OnTheEmulator, OverASerialLine) {
  std::string scenario = Scenario(dir, 2);
  EmulatorProcess server({"--pty", "--scenario", scenario});
  ASSERT_THAT(server.ReadyLine(), StartsWith("/dev/pts/"));
  // The ready line is a bare terminal path and needs the "serial:" prefix, unlike the TCP one,
  // which already is a complete address.
  DriverUnderTest d("serial:" + server.ReadyLine());
  CheckJournalRequests(*d, emulator::Device(emulator::LoadScenario(scenario)));
  EXPECT_EQ(server.Stop(), 0);
}

// With receipt state 0 the sums and counters are readable, so the full 62-line report and the file
// dump can be checked through one driver.
TEST_F(OnTheEmulator, RegistersWithNoReceiptOpenAndTheDump) {
  std::string scenario = Scenario(dir, 0);
  emulator::Device twin(emulator::LoadScenario(scenario));
  DriverUnderTest d("emulator:" + scenario);
  d->PutBool(dispid::DeviceOn, true);
  testsupport::FakeWindow window;
  window.controls.PasswordText = "30";

  devinfo::RegistersReport(window, *d);
  ASSERT_EQ(window.journal.size(), 62u) << window.controls.ResultLine;
  // a fourteen-digit register, whole
  EXPECT_THAT(window.journal, Contains("13. Необнуляемая сумма: " + MoneyOf(twin, 13)));
  // Makes sure the value above really was a long one: fourteen digits print as at least 15
  // characters, for example 900000000000.00.
  EXPECT_GE(MoneyOf(twin, 13).size(), 15u);

  // The report file settings are shared by the whole process. Starting from defaults keeps an
  // earlier test's path, stream or append mode out of this one.
  reports::ReportFile() = reports::ReportFileValues{};
  reports::ReportFile().ReportPath = (dir.Path() / "dump.txt").string();
  // The dump writes to a stream that its caller has opened, so the path and the stream must be
  // ready before the call.
  ASSERT_TRUE(reports::ReportFile().ReportStream.Open(reports::ReportFile().ReportPath,
                                                      platform::files::OpenMode::Write));
  // Drops the steps left by RegistersReport, so the list checked below is the dump's own.
  window.progress.clear();
  devinfo::WriteDeviceDump(window, *d);

  // Binary mode keeps the CR LF pairs as they are in the file, which the line-end check needs.
  std::ifstream in(reports::ReportFile().ReportPath, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  // The dump stops at 90 and does not return the bar to zero, unlike the journal reports.
  EXPECT_THAT(window.progress, ElementsAre(0, 5, 20, 30, 40, 50, 60, 70, 90));
  EXPECT_FALSE(reports::ReportFile().ReportStream.IsOpen());
  EXPECT_FALSE(reports::ReportFile().AppendMode);
  // every line end is CR LF
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\n') {
      ASSERT_TRUE(i > 0 && bytes[i - 1] == '\r') << "bare LF at " << i;
    }
  }
  // The file is in code page 1251 while the expected texts here are UTF-8, so it is converted
  // before searching.
  std::string text = platform::text::Cp1251ToUtf8(bytes);
  std::size_t kkm = text.find("Состояние ККМ\r\n");
  std::size_t blocks = text.find("\r\nБлоки ККМ\r\n");
  std::size_t registers = text.find("Регистры ККМ\r\n");
  std::size_t eklz = text.find("Состояние ЭКЛЗ\r\n");
  EXPECT_EQ(kkm, 0u);
  EXPECT_LT(kkm, blocks);
  EXPECT_LT(blocks, registers);
  EXPECT_LT(registers, eklz);
  // A heading that is not found gives npos, the largest value. The comparisons above fail when an
  // earlier heading is missing but would pass for this last one, so it is checked on its own.
  EXPECT_NE(eklz, std::string::npos);
  // The dump has its own layout: tabs after some labels, and dots in the date, 7.4.2005, where the
  // journal has 7/4/2005. The sum is 0.00 although the scenario gives 12345, because the receipt
  // is closed.
  for (const std::string& line :
       {std::string("Кассир:\t\t\t\t7\r\n"),
        std::string("Текущая сумма чека:\t\t0.00\r\n"),  // no receipt open
        std::string("  Есть ошибка печатающего устройства\r\n\r\n"),
        std::string("Номер блока:\t2\r\nВерсия:\t\t2\r\nПодверсия:\t4\r\nСборка:\t\t300\r\n"),
        "13. Необнуляемая сумма: " + MoneyOf(twin, 13) + "\r\n",
        std::string("26. Количество оставшихся активизаций ЭКЛЗ: 17\r\n"),
        std::string("28. Дата активизации ЭКЛЗ: 7.4.2005\r\n"),
        std::string("Серийный номер ЭКЛЗ: 9876543210\r\n"),
        std::string("   ЭКЛЗ активизирована: 1\r\n")}) {
    EXPECT_NE(text.find(line), std::string::npos) << line;
  }
  // Leaves default settings for tests that run later in the same process.
  reports::ReportFile() = reports::ReportFileValues{};
}

}  // namespace
