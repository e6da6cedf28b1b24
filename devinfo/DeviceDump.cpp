// SPDX-License-Identifier: MIT
#include "devinfo/DeviceDump.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devinfo/DeviceInfo.h"
#include "devinfo/DriverValues.h"
#include "devinfo/LineFormat.h"
#include "devinfo/RegisterRecord.h"
#include "devinfo/StateReplies.h"
#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/RawChannel.h"
#include "driver/StatusLine.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"

namespace devinfo {

namespace dispid = driver::dispid;
using driver::FiscalDriver;
using reports::RequestView;

namespace {

constexpr const char* kRule = "********************************************\n";

void Write(std::string_view text) { reports::WriteReportText(text); }

// Shown in place of a value whose read failed, followed by the driver's "(<code>) <text>".
constexpr const char* kNotRead = "не прочитано — ";

// The register section's reads by register and parameters, one key each.
constexpr int Key(int reg, int p, int q) { return reg * 100 + p * 10 + q; }

using reports::DumpEnd;

// One dump: its file, its exchanges with the register and what it could not read.
//
// A stop asked for is looked at before every exchange and ends the dump there. A lost link at
// a section check or at one of the register section's checks ends it (nothing of a register
// section whose reads did not all pass is written). A single value that could not be read is
// written as not read, and the dump goes on. Every ending that is not a whole dump leaves one
// mark in the file, where the dump stopped, or after its last section when it went to the end.
class Dump {
 public:
  Dump(RequestView& view, FiscalDriver& d) : view_(view), d_(d) {}

  DumpEnd Run();

 private:
  // false, and the dump stopped, when a stop has been asked for: no exchange may follow.
  bool MayExchange() {
    if (!stopped_ && view_.StopRequested()) stopped_ = true;
    return !stopped_;
  }
  std::string DriverReason() {
    return driver::FormatStatusLine(ErrorCode(d_), d_.GetText(dispid::ErrorText));
  }
  // Something the dump lacks while it goes on: the first gives the reason of its mark, unless
  // the dump then ends early (see Ends).
  void Lacks(const std::string& reason) {
    if (!reason_) reason_ = reason;
  }
  // Why the dump ends early: its mark says where and why it stopped.
  void Ends(const std::string& reason) { reason_ = reason; }
  // The dump ends here: its mark (if it lacks anything) into the file, the stream closed.
  DumpEnd End();
  // The link is lost: the status lines say so, the bar goes back to 0 and the dump ends.
  DumpEnd Abort() {
    Ends(DriverReason());
    SetStatusLines(view_, d_);
    view_.UpdateData(false);
    view_.SetProgress(0);
    return End();
  }
  // A stop asked for: the dump ends before its next exchange.
  DumpEnd Stop() {
    Ends(reports::kStoppedReason);
    view_.SetProgress(0);
    return End();
  }
  // A section's file cannot be reopened: nothing is written through a closed stream, and the
  // sections after it would meet the same file, so the dump ends.
  DumpEnd EndUnopened() {
    const std::string why = reports::FileFailureReason();
    Ends("невозможно открыть файл " + reports::ReportFile().ReportPath +
         (why.empty() ? "" : ": " + why));
    view_.SetProgress(0);
    return End();
  }
  // Before each later section: only a lost link (or a stop) ends the dump.
  bool SectionCheck() {
    if (!MayExchange()) return false;
    d_.Call(dispid::RefreshStatus);
    return !Lost();
  }
  // Why a section check ended the dump, and the dump ended so.
  DumpEnd EndAtCheck() { return stopped_ ? Stop() : Abort(); }
  bool Lost() { return ErrorCode(d_) == -1; }

  // false when the dump ended inside the section (already told, see end_).
  bool KkmSection();
  bool BlocksSection();
  bool RegistersSection();
  void EklzSection();

  // The reads of the register section, each noted; false when a check ended the dump.
  bool ReadRegisters();
  // One read of ReadRegisterRaw with its failure noted under its key; false when stopped.
  bool Read(int reg, int p, int q, int64_t* value = nullptr);
  int32_t Count(int reg, int p, int q);
  // A raw command of its own (registers 15 and 26): its reply, or nothing when it failed
  // (noted; -1 is a lost link).
  std::optional<std::string> RawRead(const char* command, int key);
  // Why the read under key failed, if it did.
  const std::string* Unread(int key) const {
    for (const auto& [k, why] : unread_)
      if (k == key) return &why;
    return nullptr;
  }
  void WriteRegisterLines();

  RequestView& view_;
  FiscalDriver& d_;
  bool stopped_ = false;
  std::optional<std::string> reason_;
  std::vector<std::pair<int, std::string>> unread_;  // key, "(<code>) <text>"
  RegisterRecord r_;
  int32_t receiptState_ = 0;  // from the status refresh before the register lines
  DumpEnd end_;
};

DumpEnd Dump::End() {
  if (reason_) {
    end_.kind = stopped_ ? DumpEnd::Kind::Stopped : DumpEnd::Kind::Cut;
    end_.mark = reports::DumpCutLine(*reason_);
    // The mark goes where the dump stopped; a file that cannot take it has its own fault told.
    if (reports::ReportFile().ReportStream.IsOpen() || reports::OpenReportStream())
      Write(end_.mark + "\n");
  }
  reports::CloseReportStream();
  return end_;
}

// ---------------------------------------------------------------------------------------------

bool Dump::KkmSection() {
  FiscalDriver& d = d_;
  Write(std::string("Состояние ККМ\n") + kRule);
  Write(Printf("Режим:\t\t\t\t%d.%d\n", d.GetI4(dispid::Mode), d.GetI4(dispid::SubMode)));
  Write(Printf("Номер чека:\t\t\t%d\n", d.GetI4(dispid::ReceiptNumber)));
  int32_t receiptState = d.GetI4(dispid::ReceiptState);
  switch (receiptState) {
    case 0:
      Write(Printf("Чек закрыт (%d)\n", receiptState));
      break;
    case 1:
      Write(Printf("Открыт чек продажи (%d)\n", receiptState));
      break;
    case 2:
      Write(Printf("Открыт чек возврата продажи (%d)\n", receiptState));
      break;
    case 3:
      Write(Printf("Открыт чек аннулирования продажи (%d)\n", receiptState));
      break;
    default:
      break;
  }
  DeviceDate date = ReadDate(d);
  Write(Printf("Текущая дата:\t\t\t%d/%d/%d\n", date.day, date.month, date.year));
  DeviceTime time = ReadTime(d);
  Write(Printf("Текущее время:\t\t\t%d:%d:%d\n", time.hour, time.minute, time.second));
  Write(d.GetBool(dispid::Fiscalized) ? "Касса фискализирована\n" : "Касса не фискализирована\n");
  Write(Printf("Номер ККМ в зале:\t\t%d\n", d.GetI4(dispid::HallNumber)));
  Write(Printf("Кассир:\t\t\t\t%d\n", d.GetI4(dispid::CashierNumber)));
  if (d.GetBool(dispid::PasswordEntered)) {
    Write(Printf("Пароль введен:\t\t\t%d\n", 1));
  } else {
    Write(Printf("Пароль не введен:\t\t\t%d\n", 0));
  }
  Write(Printf("Положение десятичной точки:\t%d\n", d.GetI4(dispid::DecimalPlaces)));
  Write(Printf("Номер последней закрытой смены:%d\n", d.GetI4(dispid::ShiftNumber)));
  if (!MayExchange()) {
    Stop();
    return false;
  }
  int32_t receiptSum = d.Call(dispid::QueryReceiptSum);
  if (ErrorCode(d) != 0) {
    const std::string why = DriverReason();
    Lacks(why);
    Write("Текущая сумма чека:\t\t" + (kNotRead + why) + "\n");
  } else {
    Write("Текущая сумма чека:\t\t" + FormatMoney(receiptSum) + "\n");
  }
  Write(Printf("Модель:\t\t\t\t%d\n", d.GetI4(dispid::ModelCode)));
  Write("Версия ПО ККМ:\t\t\t" + d.GetText(dispid::FirmwareVersion) + "\n");
  Write("Заводской номер:\t\t" + d.GetText(dispid::FactoryNumber) + "\n");
  Write(Printf("Соединение по порту:\t\t%d\n", d.GetI4(dispid::PortNumber)));

  if (!MayExchange()) {
    Stop();
    return false;
  }
  driver::CheckedReply printer = driver::ExchangeChecked(d, "069");
  if (printer.errorCode != 0) {
    // The section stays without its printer lines and the dump ends; the status lines are
    // the run's to set.
    Ends(DriverReason());
    view_.SetProgress(0);
    End();
    return false;
  }
  if (std::optional<int32_t> flags = DecodePrinterFlags(printer.reply)) {
    PrinterFlags f = SplitPrinterFlags(*flags);
    Write(f.noPaper ? "  Бумаги нет\n" : "  Бумага есть\n");
    Write(f.noPrinterLink ? "  Связи с принтером чеков нет\n" : "  Связь с принтером чеков есть\n");
    Write(f.printerError ? "  Есть ошибка печатающего устройства\n\n"
                         : "  Ошибок печатающего устройства нет\n\n");
  } else {
    Write(std::string("  Состояние принтера: ") + kShortReplyText + "\n\n");
  }
  view_.SetProgress(5);
  reports::CloseReportStream();
  return true;
}

bool Dump::BlocksSection() {
  Write(std::string("\nБлоки ККМ\n") + kRule);
  for (int n = 1;; ++n) {
    if (n > kMaxBlocks) {
      // A device that never ends the list must not keep the dump going for ever.
      Write(Printf("Список блоков прерван: больше %d блоков\n\n", kMaxBlocks));
      break;
    }
    if (!MayExchange()) {
      Stop();
      return false;
    }
    d_.PutI4(dispid::BlockNumber, n);
    d_.Call(dispid::ReadBlockVersion);
    const int32_t code = ErrorCode(d_);
    if (code == kNoSuchBlock) break;  // the list is over
    if (code != 0) {
      // The list ends here, but the register did not say it was over.
      const std::string why = DriverReason();
      Lacks(why);
      Write("Список блоков прерван: " + why + "\n\n");
      break;
    }
    Write(Printf("Номер блока:\t%d\n", n));
    Write(Printf("Версия:\t\t%d\n", d_.GetI4(dispid::BlockVersion)));
    Write(Printf("Подверсия:\t%d\n", d_.GetI4(dispid::BlockSubversion)));
    Write(Printf("Сборка:\t\t%d\n", d_.GetI4(dispid::BlockBuild)));
    Write(Printf("Кодовая страница: %d\n\n", d_.GetI4(dispid::BlockCodePage)));
    if (ErrorCode(d_) != 0) break;
  }
  view_.SetProgress(20);
  reports::CloseReportStream();
  return true;
}

bool Dump::Read(int reg, int p, int q, int64_t* value) {
  int64_t ignored = 0;
  const driver::RegisterRead read = driver::ReadRegisterChecked(
      d_, reg, p, q, value ? *value : ignored, [this] { return MayExchange(); });
  if (read.stopped) return false;
  if (read.errorCode != 0) {
    const std::string why = driver::FormatStatusLine(read.errorCode, read.errorText);
    Lacks(why);
    unread_.emplace_back(Key(reg, p, q), why);
  }
  return true;
}

int32_t Dump::Count(int reg, int p, int q) {
  if (!Read(reg, p, q)) return 0;
  return d_.GetI4(dispid::RegisterValue);
}

std::optional<std::string> Dump::RawRead(const char* command, int key) {
  if (!MayExchange()) return std::nullopt;
  driver::CheckedReply reply = driver::ExchangeChecked(d_, command);
  if (reply.errorCode == 0) return std::move(reply.reply);
  if (reply.errorCode != -1) {
    const std::string why = DriverReason();
    Lacks(why);
    unread_.emplace_back(key, why);
  }
  return std::nullopt;
}

bool Dump::ReadRegisters() {
  RegisterRecord& r = r_;
  FiscalDriver& d = d_;
  // Each step of the reads goes on only while no stop has been asked for.
  auto checkpoint = [&](int bar) {
    if (stopped_) return false;
    if (bar >= 0) view_.SetProgress(bar);
    return SectionCheck();
  };

  for (int i = 0; i < 3; ++i) Read(1, i + 1, 0, &r.sums[i]);
  for (int i = 0; i < 3; ++i) Read(2, i + 1, 0, &r.stornoSums[i]);
  for (int t = 0; t < 3; ++t) Read(3, 1, t + 1, &r.payments[0][t]);
  if (!checkpoint(30)) return false;

  Read(3, 1, 4, &r.payments[0][3]);
  for (int t = 0; t < 4; ++t) Read(3, 2, t + 1, &r.payments[1][t]);
  for (int t = 0; t < 4; ++t) Read(3, 3, t + 1, &r.payments[2][t]);
  if (!checkpoint(40)) return false;

  Read(4, 0, 0, &r.cashIn);
  Read(5, 0, 0, &r.cashOut);
  for (int i = 0; i < 3; ++i) r.counts[i] = Count(6, i + 1, 0);
  for (int i = 0; i < 3; ++i) r.stornoCounts[i] = Count(7, i + 1, 0);
  r.cashInCount = Count(8, 0, 0);
  r.cashOutCount = Count(9, 0, 0);
  if (!checkpoint(50)) return false;

  Read(10, 0, 0, &r.cash);
  Read(11, 0, 0, &r.revenue);
  Read(12, 0, 0, &r.shiftTotal);
  Read(13, 0, 0, &r.nonResettable);
  Read(14, 0, 0, &r.lastNonResettable);
  if (stopped_) return false;
  if (auto reply = RawRead("145015000000", Key(15, 0, 0)))
    r.reregistrationsLeft = DecodeRegisterByte(*reply);
  if (stopped_ || Lost()) return false;

  r.shiftRecordsLeft = Count(16, 0, 0);
  Read(17, 0, 0);
  r.currentDate = ReadDate(d);
  r.currentTime = ReadTime(d);
  if (!checkpoint(60)) return false;

  Read(18, 0, 0);
  r.shiftOpen = d.GetBool(dispid::ShiftOpen);
  r.shiftClosedDate = ReadDate(d);
  r.shiftClosedTime = ReadTime(d);
  Read(19, 0, 0);
  r.mode = d.GetI4(dispid::Mode);
  r.subMode = d.GetI4(dispid::SubMode);
  r.receiptNumber = d.GetI4(dispid::ReceiptNumber);
  r.receiptState = d.GetI4(dispid::ReceiptState);
  r.documentNumber = d.GetI4(dispid::DocumentNumber);
  if (!checkpoint(-1)) return false;

  const driver::RegisterRead triple = driver::ReadRegisterTripleChecked(
      d, 20, 0, 0, r.receiptSum, r.receiptRest, r.receiptChange, [this] { return MayExchange(); });
  if (triple.stopped) return false;
  if (triple.errorCode != 0) {
    const std::string why = driver::FormatStatusLine(triple.errorCode, triple.errorText);
    Lacks(why);
    unread_.emplace_back(Key(20, 0, 0), why);
  }
  Read(21, 0, 0);
  r.lastShift = d.GetI4(dispid::ShiftNumber);
  Read(22, 0, 0);
  r.factoryNumber = d.GetText(dispid::FactoryNumber);
  Read(23, 0, 0);
  r.modelCode = d.GetI4(dispid::ModelCode);
  r.firmwareVersion = d.GetText(dispid::FirmwareVersion);
  if (!checkpoint(70)) return false;

  Read(24, 0, 0);
  r.tapeWidthChars = d.GetI4(dispid::TapeWidthChars);
  r.tapeWidthPixels = d.GetI4(dispid::TapeWidthPixels);
  r.packetLength = Count(25, 0, 0);
  if (stopped_) return false;
  if (auto reply = RawRead("145026000000", Key(26, 0, 0)))
    r.eklzActivationsMade = DecodeRegisterByte(*reply);
  if (stopped_ || Lost()) return false;
  if (!checkpoint(-1)) return false;

  Read(27, 0, 0);
  r.taxpayerNumber = d.GetText(dispid::TaxpayerNumber);
  r.registrationNumber = d.GetText(dispid::RegistrationNumber);
  r.fiscalShift = d.GetI4(dispid::ShiftNumber);
  r.fiscalDate = ReadDate(d);
  Read(28, 0, 0);
  r.eklzNumber = d.GetText(dispid::FactoryNumber);
  r.eklzDate = ReadDate(d);
  r.eklzShift = d.GetI4(dispid::ShiftNumber);
  if (stopped_) return false;

  // The receipt state decides which lines the section has. Its result is not looked at: every
  // value was read, and a lost link is found by the check after the section.
  if (!MayExchange()) return false;
  d.Call(dispid::RefreshStatus);
  receiptState_ = d.GetI4(dispid::ReceiptState);
  return true;
}

void Dump::WriteRegisterLines() {
  const RegisterRecord& r = r_;
  // A line of one value, or of the reason it was not read.
  auto line = [this](int key, std::string_view label, auto&& value) {
    Write(label);
    if (const std::string* why = Unread(key)) {
      Write(kNotRead);
      Write(*why);
    } else {
      Write(value());
    }
    Write("\n");
  };
  auto money = [&](int key, std::string_view label, int64_t value) {
    line(key, label, [value] { return FormatMoney(value); });
  };
  auto number = [&](int key, std::string_view label, int64_t value) {
    line(key, label, [value] { return std::to_string(value); });
  };
  // Formats are literals; the compiler checks them where Printf is called.
  auto date = [&](int key, std::string_view label, const DeviceDate& v, bool slashes) {
    line(key, label, [&v, slashes] {
      return slashes ? Printf("%d/%d/%d", v.day, v.month, v.year)
                     : Printf("%d.%d.%d", v.day, v.month, v.year);
    });
  };
  auto clock = [&](int key, std::string_view label, const DeviceTime& v) {
    line(key, label, [&v] { return Printf("%d:%d:%d", v.hour, v.minute, v.second); });
  };
  auto text = [&](int key, std::string_view label, const std::string& value) {
    line(key, label, [&value] { return std::string_view(value); });
  };
  auto orShort = [](const std::optional<int32_t>& value) {
    return value ? std::to_string(*value) : std::string(kShortReplyText);
  };
  auto receiptOpen = [](int group) {
    Write(Printf("%d. Чек открыт - операция невозможна\n", group));
  };

  Write(std::string("Регистры ККМ\n") + kRule);
  if (receiptState_ != 0) {
    for (int group = 1; group <= 10; ++group) receiptOpen(group);
  } else {
    money(Key(1, 1, 0), "1. Сумма продаж: ", r.sums[0]);
    money(Key(1, 2, 0), "1. Сумма возвратов: ", r.sums[1]);
    money(Key(1, 3, 0), "1. Сумма аннулирований: ", r.sums[2]);
    money(Key(2, 1, 0), "2. Сумма сторно прождаж: ", r.stornoSums[0]);
    money(Key(2, 2, 0), "2. Сумма сторно возвратов: ", r.stornoSums[1]);
    money(Key(2, 3, 0), "2. Сумма сторно аннулирований: ", r.stornoSums[2]);
    static constexpr const char* kOperations[] = {"продаж", "возвратов", "аннулирований"};
    for (int op = 0; op < 3; ++op) {
      for (int t = 0; t < 4; ++t) {
        money(Key(3, op + 1, t + 1), Printf("3. Сумма платежей %s %d: ", kOperations[op], t + 1),
              r.payments[op][t]);
      }
    }
    money(Key(4, 0, 0), "4. Сумма внесений: ", r.cashIn);
    money(Key(5, 0, 0), "5. Сумма выплат: ", r.cashOut);
    number(Key(6, 1, 0), "6. Количество продаж: ", r.counts[0]);
    number(Key(6, 2, 0), "6. Количество возвратов: ", r.counts[1]);
    number(Key(6, 3, 0), "6. Количество аннулирований: ", r.counts[2]);
    number(Key(7, 1, 0), "7. Количество сторно продаж: ", r.stornoCounts[0]);
    number(Key(7, 2, 0), "7. Количество сторно возвратов: ", r.stornoCounts[1]);
    number(Key(7, 3, 0), "7. Количество сторно аннулирований: ", r.stornoCounts[2]);
    number(Key(8, 0, 0), "8. Количество внесений: ", r.cashInCount);
    number(Key(9, 0, 0), "9. Количество выплат: ", r.cashOutCount);
  }
  money(Key(10, 0, 0), "10. Наличность: ", r.cash);
  if (receiptState_ != 0) {
    for (int group = 11; group <= 14; ++group) receiptOpen(group);
  } else {
    money(Key(11, 0, 0), "11. Выручка: ", r.revenue);
    money(Key(12, 0, 0), "12. Сменный итог: ", r.shiftTotal);
    money(Key(13, 0, 0), "13. Необнуляемая сумма: ", r.nonResettable);
    money(Key(14, 0, 0), "14. Последняя необнуляемая сумма: ", r.lastNonResettable);
  }
  line(Key(15, 0, 0),
       "15. Кол-во ост. перерегистраций: ", [&] { return orShort(r.reregistrationsLeft); });
  number(Key(16, 0, 0), "16. Кол-во ост. сменных записей: ", r.shiftRecordsLeft);
  date(Key(17, 0, 0), "17. Текущая дата: ", r.currentDate, true);
  clock(Key(17, 0, 0), "17. Текущее время: ", r.currentTime);
  number(Key(18, 0, 0), "18. Смена открыта: ", r.shiftOpen ? 1 : 0);
  date(Key(18, 0, 0), "18. Дата закрытия смены: ", r.shiftClosedDate, true);
  clock(Key(18, 0, 0), "18. Время закрытия смены: ", r.shiftClosedTime);
  line(Key(19, 0, 0), "19. Режим: ", [&] { return Printf("%d.%d", r.mode, r.subMode); });
  number(Key(19, 0, 0), "19. Состояние чека: ", r.receiptState);
  number(Key(19, 0, 0), "19. Номер чека: ", r.receiptNumber);
  number(Key(19, 0, 0), "19. Номер документа: ", r.documentNumber);
  money(Key(20, 0, 0), "20. Сумма чека: ", r.receiptSum);
  money(Key(20, 0, 0), "20. Остаток чека: ", r.receiptRest);
  money(Key(20, 0, 0), "20. Сдача чека: ", r.receiptChange);
  number(Key(21, 0, 0), "21. Номер последней смены: ", r.lastShift);
  text(Key(22, 0, 0), "22. Заводской номер: ", r.factoryNumber);
  number(Key(23, 0, 0), "23. Модель: ", r.modelCode);
  text(Key(23, 0, 0), "23. Версия ПО ККМ: ", r.firmwareVersion);
  number(Key(24, 0, 0), "24. Ширина ЧЛ в символах: ", r.tapeWidthChars);
  number(Key(24, 0, 0), "24. Ширина ЧЛ в пикселах: ", r.tapeWidthPixels);
  line(Key(25, 0, 0), "25. Длинна пакета ККМ: ", [&] { return orShort(r.packetLength); });
  line(Key(26, 0, 0), "26. Количество оставшихся активизаций ЭКЛЗ: ", [&] {
    return r.eklzActivationsMade ? std::to_string(kEklzActivations - *r.eklzActivationsMade)
                                 : std::string(kShortReplyText);
  });
  text(Key(27, 0, 0), "27. ИНН фискализации: ", r.taxpayerNumber);
  text(Key(27, 0, 0), "27. РНМ фискализации: ", r.registrationNumber);
  number(Key(27, 0, 0), "27. Смена фискализации: ", r.fiscalShift);
  date(Key(27, 0, 0), "27. Дата фискализации: ", r.fiscalDate, false);
  text(Key(28, 0, 0), "28. Номер ЭКЛЗ: ", r.eklzNumber);
  date(Key(28, 0, 0), "28. Дата активизации ЭКЛЗ: ", r.eklzDate, false);
  number(Key(28, 0, 0), "28. Смена активизации ЭКЛЗ: ", r.eklzShift);
  Write("\n");
}

bool Dump::RegistersSection() {
  if (!ReadRegisters()) {
    if (stopped_)
      Stop();
    else
      Abort();
    return false;
  }
  WriteRegisterLines();
  reports::CloseReportStream();
  return true;
}

void Dump::EklzSection() {
  Write(std::string("Состояние ЭКЛЗ\n") + kRule);
  driver::CheckedReply reply = driver::ExchangeChecked(d_, "174");
  if (reply.errorCode != 0) {
    Write("Ошибка: " + d_.GetText(dispid::ErrorText) + "\n");
    Lacks(DriverReason());
    // The next run offers this file again and, unless it is overwritten, writes no dump.
    reports::ReportFile().AppendMode = true;
    return;
  }
  std::optional<EklzState> s = DecodeEklzState(reply.reply);
  if (!s) {
    Write(std::string("Состояние ЭКЛЗ: ") + kShortReplyText + "\n");
    return;
  }
  Write("Итог текущего документа: " + FormatMoney(s->documentTotal) + "\n");
  Write(Printf("Дата последнего документа: %u/%u/%u\n", s->day, s->month, 2000 + s->year));
  Write(Printf("Время последнего документа: %u:%u\n", s->hour, s->minute));
  Write(Printf("Номер КПК последнего документа: %lld\n", static_cast<long long>(s->kpkNumber)));
  Write(Printf("Серийный номер ЭКЛЗ: %lld\n", static_cast<long long>(s->serialNumber)));
  Write(Printf("Номер текущей смены: %u\n", s->shiftNumber));
  Write(Printf("Флаги: %u\n", s->flags));
  Write(Printf("   Тип документа: %u\n", DumpDocumentType(s->flags)));
  Write(Printf("   Архив открыт: %u\n", FlagBit(s->flags, 2)));
  Write(Printf("   ЭКЛЗ активизирована: %u\n", FlagBit(s->flags, 3)));
  Write(Printf("   Отчет открыт: %u\n", FlagBit(s->flags, 4)));
  Write(Printf("   Документ открыт: %u\n", FlagBit(s->flags, 5)));
  Write(Printf("   Смена открыта: %u\n", FlagBit(s->flags, 6)));
  Write(Printf("   Неисправимая ошибка: %u\n", FlagBit(s->flags, 7)));
}

DumpEnd Dump::Run() {
  reports::ReportFileValues& file = reports::ReportFile();
  view_.SetProgress(0);
  if (file.Appending) {
    view_.SetProgress(90);
    reports::CloseReportStream();
    return end_;
  }
  if (!MayExchange()) return Stop();
  d_.Call(dispid::RefreshStatus);
  if (ErrorCode(d_) != 0) return Abort();
  if (!file.ReportStream.IsOpen()) return EndUnopened();

  if (!KkmSection()) return end_;

  if (!SectionCheck()) return EndAtCheck();
  if (!reports::OpenReportStream()) return EndUnopened();
  if (!BlocksSection()) return end_;

  if (!SectionCheck()) return EndAtCheck();
  if (!reports::OpenReportStream()) return EndUnopened();
  if (!RegistersSection()) return end_;

  if (!SectionCheck()) return EndAtCheck();
  if (!MayExchange()) return Stop();
  if (!reports::OpenReportStream()) return EndUnopened();
  EklzSection();
  view_.SetProgress(90);
  return End();
}

}  // namespace

reports::DumpEnd WriteDeviceDump(RequestView& view, FiscalDriver& d) { return Dump(view, d).Run(); }

}  // namespace devinfo
