// SPDX-License-Identifier: MIT
#include "devinfo/DeviceInfo.h"

#include <algorithm>
#include <string>

#include "devinfo/DriverValues.h"
#include "devinfo/LineFormat.h"
#include "devinfo/RegisterRecord.h"
#include "devinfo/StateReplies.h"
#include "driver/Dispids.h"
#include "driver/RawChannel.h"

namespace devinfo {

namespace dispid = driver::dispid;
using driver::FiscalDriver;
using reports::RequestView;

// ---------------------------------------------------------------------------------------------
// KKM state

namespace {

void KkmStateFailed(RequestView& view, FiscalDriver& d) {
  view.Fields().KpkNumber = 0;
  view.SetControlsEnabled(true);
  SetStatusLines(view, d);
  view.UpdateData(false);
  view.SetProgress(0);
}

}  // namespace

void KkmStateReport(RequestView& view, FiscalDriver& d) {
  TakePassword(view, d);
  view.SetControlsEnabled(false);
  view.SetProgress(0);
  d.Call(dispid::RefreshStatus);  // its result is not looked at: the lines show what it left

  driver::CheckedReply state = driver::ExchangeChecked(d, "063");
  if (state.errorCode != 0) return KkmStateFailed(view, d);

  view.SetProgress(30);
  int32_t mode = d.GetI4(dispid::Mode);
  int32_t subMode = d.GetI4(dispid::SubMode);
  int32_t cashier = d.GetI4(dispid::CashierNumber);
  int32_t hall = d.GetI4(dispid::HallNumber);
  bool fiscalized = d.GetBool(dispid::Fiscalized);
  DeviceDate date = ReadDate(d);
  DeviceTime time = ReadTime(d);
  int32_t receiptNumber = d.GetI4(dispid::ReceiptNumber);
  int32_t receiptState = d.GetI4(dispid::ReceiptState);
  bool passwordEntered = d.GetBool(dispid::PasswordEntered);
  int32_t decimalPlaces = d.GetI4(dispid::DecimalPlaces);
  int32_t shift = d.GetI4(dispid::ShiftNumber);
  view.SetProgress(66);
  std::optional<int64_t> receiptSum = DecodeReceiptSum(state.reply);
  int32_t model = d.GetI4(dispid::ModelCode);
  std::string firmware = d.GetText(dispid::FirmwareVersion);
  std::string factory = d.GetText(dispid::FactoryNumber);
  int32_t port = d.GetI4(dispid::PortNumber);

  view.JournalClear();
  view.JournalAppend(Printf("Режим: %d.%d", mode, subMode));
  view.JournalAppend(Printf("Кассир: %d", cashier));
  view.JournalAppend(Printf("Номер ККМ в зале: %d", hall));
  view.JournalAppend(fiscalized ? "Касса фискализирована" : "Касса не фискализирована");
  view.JournalAppend(Printf("Текущая дата: %d/%d/%d", date.day, date.month, date.year));
  view.JournalAppend(Printf("Текущее время: %d:%d:%d", time.hour, time.minute, time.second));
  view.JournalAppend(Printf("Номер чека: %d", receiptNumber));
  switch (receiptState) {
    case 0:
      view.JournalAppend(Printf("Чек закрыт (%d)", receiptState));
      break;
    case 1:
      view.JournalAppend(Printf("Открыт чек продажи (%d)", receiptState));
      break;
    case 2:
      view.JournalAppend(Printf("Открыт чек возврата продажи (%d)", receiptState));
      break;
    case 3:
      view.JournalAppend(Printf("Открыт чек аннулирования продажи (%d)", receiptState));
      break;
    default:
      break;  // a state the register does not define gets no line
  }
  view.JournalAppend(passwordEntered ? "Пароль введен" : "Пароль не введен");
  view.JournalAppend(Printf("Положение десятичной точки: %d", decimalPlaces));
  view.JournalAppend(Printf("Номер последней закрытой смены: %d", shift));
  view.JournalAppend("Текущая сумма чека: " +
                     (receiptSum ? FormatMoney(*receiptSum) : std::string(kShortReplyText)));
  view.JournalAppend(Printf("Модель: %d", model));
  view.JournalAppend("Версия ПО ККМ: " + firmware);
  view.JournalAppend("Заводской номер: " + factory);
  view.JournalAppend(Printf("Соединение по порту: %d", port));

  view.Fields().KpkNumber = 0;
  view.SetProgress(100);
  SetStatusLines(view, d);

  driver::CheckedReply printer = driver::ExchangeChecked(d, "069");
  if (printer.errorCode != 0) return KkmStateFailed(view, d);
  if (std::optional<int32_t> flags = DecodePrinterFlags(printer.reply)) {
    PrinterFlags f = SplitPrinterFlags(*flags);
    view.JournalAppend(f.noPaper ? "  Бумаги нет" : "  Бумага есть");
    view.JournalAppend(f.noPrinterLink ? "  Связи с принтером чеков нет"
                                       : "  Связь с принтером чеков есть");
    view.JournalAppend(f.printerError ? "  Есть ошибка печатающего устройства"
                                      : "  Ошибок печатающего устройства нет");
  } else {
    view.JournalAppend(std::string("  Состояние принтера: ") + kShortReplyText);
  }

  view.UpdateData(false);
  view.SetControlsEnabled(true);
  view.SetProgress(0);
}

// ---------------------------------------------------------------------------------------------
// EKLZ state

void EklzStateReport(RequestView& view, FiscalDriver& d) {
  view.SetControlsEnabled(false);
  TakePassword(view, d);
  view.SetProgress(0);
  d.PutI4(dispid::ExchangeSetting, 100);

  driver::CheckedReply reply = driver::ExchangeChecked(d, "174");
  if (reply.errorCode != 0) {
    SetStatusLines(view, d);
    view.UpdateData(false);
    view.SetControlsEnabled(true);
    view.SetProgress(0);
    // After the window was refreshed: it keeps showing the old number until the next
    // UpdateData(true) takes it back.
    view.Fields().KpkNumber = 0;
    return;
  }

  view.SetProgress(30);
  std::optional<EklzState> s = DecodeEklzState(reply.reply);
  view.SetProgress(60);

  view.JournalClear();
  if (s) {
    view.JournalAppend("Итог текущего документа: " + FormatMoney(s->documentTotal));
    view.JournalAppend(
        Printf("Дата последнего документа: %u/%u/%u", s->day, s->month, 2000 + s->year));
    view.JournalAppend(Printf("Время последнего документа: %u:%u", s->hour, s->minute));
    view.JournalAppend(
        Printf("Номер КПК последнего документа: %lld", static_cast<long long>(s->kpkNumber)));
    view.JournalAppend(
        Printf("Серийный номер ЭКЛЗ: %lld", static_cast<long long>(s->serialNumber)));
    view.JournalAppend(Printf("Номер текущей смены: %u", s->shiftNumber));
    view.JournalAppend(Printf("Флаги: %u", s->flags));
    view.JournalAppend(Printf("   Тип документа: %u", JournalDocumentType(s->flags)));
    view.JournalAppend(Printf("   Архив открыт: %u", FlagBit(s->flags, 2)));
    view.JournalAppend(Printf("   ЭКЛЗ активизирована: %u", FlagBit(s->flags, 3)));
    view.JournalAppend(Printf("   Отчет открыт: %u", FlagBit(s->flags, 4)));
    view.JournalAppend(Printf("   Документ открыт: %u", FlagBit(s->flags, 5)));
    view.JournalAppend(Printf("   Смена открыта: %u", FlagBit(s->flags, 6)));
    view.JournalAppend(Printf("   Неисправимая ошибка: %u", FlagBit(s->flags, 7)));
  } else {
    view.JournalAppend(std::string("Состояние ЭКЛЗ: ") + kShortReplyText);
  }

  view.Fields().KpkNumber = 0;
  view.SetProgress(0);
  view.SetControlsEnabled(true);
  SetStatusLines(view, d);
  view.UpdateData(false);
}

// ---------------------------------------------------------------------------------------------
// Registers

namespace {

// The reads of the registers report, run in order as they are named: each with where the bar
// stands while it runs, the read itself and what is taken from the driver right after it
// (before the next read overwrites it). After a read that ends with a lost link (-1) nothing
// more is read or taken. The steps run as they are named rather than being built as a list of
// callables first: that list cost more than the reads it held.
class RegisterReads {
 public:
  RegisterReads(RequestView& view, FiscalDriver& d) : view_(view), d_(d) {}

  template <typename Read, typename Take>
  void Step(int bar, Read&& read, Take&& take) {
    if (lost_) return;
    if (bar >= 0) view_.SetProgress(bar);
    read();
    if (ErrorCode(d_) == -1) {
      lost_ = true;
      return;
    }
    take();
  }
  bool Lost() const { return lost_; }

 private:
  RequestView& view_;
  FiscalDriver& d_;
  bool lost_ = false;
};

// false as soon as one read ends with a lost link.
bool ReadJournalRegisters(RequestView& view, FiscalDriver& d, RegisterRecord& r) {
  RegisterReads reads(view, d);
  int bar = 0;
  auto nothing = [] {};
  auto money = [&](int reg, int p, int q, int64_t& into) {
    reads.Step(
        bar, [&] { into = driver::ReadRegisterRaw(d, reg, p, q); }, nothing);
    bar += 2;
  };
  auto count = [&](int reg, int p, int q, int32_t& into) {
    reads.Step(
        bar, [&] { driver::ReadRegisterRaw(d, reg, p, q); },
        [&] { into = d.GetI4(dispid::RegisterValue); });
    bar += 2;
  };
  auto with = [&](int reg, auto&& take) {
    reads.Step(
        bar, [&] { driver::ReadRegisterRaw(d, reg, 0, 0); }, take);
    bar += 2;
  };
  // Registers 15, 25 and 26 come from raw commands of their own; the reply is decoded before
  // the result is tested.
  auto raw = [&](const char* command, auto&& decode) {
    reads.Step(
        -1, [&] { decode(driver::Exchange(d, command)); }, nothing);
  };

  for (int i = 0; i < 3; ++i) money(1, i + 1, 0, r.sums[i]);
  for (int i = 0; i < 3; ++i) money(2, i + 1, 0, r.stornoSums[i]);
  for (int op = 0; op < 3; ++op) {
    for (int type = 0; type < 4; ++type) money(3, op + 1, type + 1, r.payments[op][type]);
  }
  money(4, 0, 0, r.cashIn);
  money(5, 0, 0, r.cashOut);
  for (int i = 0; i < 3; ++i) count(6, i + 1, 0, r.counts[i]);
  for (int i = 0; i < 3; ++i) count(7, i + 1, 0, r.stornoCounts[i]);
  count(8, 0, 0, r.cashInCount);
  count(9, 0, 0, r.cashOutCount);
  money(10, 0, 0, r.cash);
  money(11, 0, 0, r.revenue);
  money(12, 0, 0, r.shiftTotal);
  money(13, 0, 0, r.nonResettable);
  money(14, 0, 0, r.lastNonResettable);
  raw("145015000000",
      [&r](const std::string& reply) { r.reregistrationsLeft = DecodeRegisterByte(reply); });
  bar += 2;  // register 15 has a place on the bar that its own command does not take
  count(16, 0, 0, r.shiftRecordsLeft);
  with(17, [&d, &r] {
    r.currentDate = ReadDate(d);
    r.currentTime = ReadTime(d);
  });
  with(18, [&d, &r] {
    r.shiftOpen = d.GetBool(dispid::ShiftOpen);
    r.shiftClosedDate = ReadDate(d);
    r.shiftClosedTime = ReadTime(d);
  });
  with(19, [&d, &r] {
    r.mode = d.GetI4(dispid::Mode);
    r.subMode = d.GetI4(dispid::SubMode);
    r.receiptState = d.GetI4(dispid::ReceiptState);
    r.receiptNumber = d.GetI4(dispid::ReceiptNumber);
    r.documentNumber = d.GetI4(dispid::DocumentNumber);
  });
  reads.Step(
      bar,
      [&d, &r] {
        driver::ReadRegisterTriple(d, 20, 0, 0, r.receiptSum, r.receiptRest, r.receiptChange);
      },
      nothing);
  bar += 2;
  with(21, [&d, &r] { r.lastShift = d.GetI4(dispid::ShiftNumber); });
  with(22, [&d, &r] { r.factoryNumber = d.GetText(dispid::FactoryNumber); });
  with(23, [&d, &r] { r.modelCode = d.GetI4(dispid::ModelCode); });
  with(24, [&d, &r] {
    r.tapeWidthChars = d.GetI4(dispid::TapeWidthChars);
    r.tapeWidthPixels = d.GetI4(dispid::TapeWidthPixels);
  });
  raw("145025000000",
      [&r](const std::string& reply) { r.packetLength = DecodePacketLength(reply); });
  raw("145026000000",
      [&r](const std::string& reply) { r.eklzActivationsMade = DecodeRegisterByte(reply); });
  bar = 94;
  with(27, [&d, &r] {
    r.taxpayerNumber = d.GetText(dispid::TaxpayerNumber);
    r.registrationNumber = d.GetText(dispid::RegistrationNumber);
    r.fiscalShift = d.GetI4(dispid::ShiftNumber);
    r.fiscalDate = ReadDate(d);
  });
  with(28, [&d, &r] {
    r.eklzNumber = d.GetText(dispid::FactoryNumber);
    r.eklzDate = ReadDate(d);
    r.eklzShift = d.GetI4(dispid::ShiftNumber);
  });
  return !reads.Lost();
}

std::string OrShort(const std::optional<int32_t>& value) {
  return value ? std::to_string(*value) : std::string(kShortReplyText);
}

}  // namespace

void RegistersReport(RequestView& view, FiscalDriver& d) {
  TakePassword(view, d);
  view.SetControlsEnabled(false);
  view.SetProgress(0);

  RegisterRecord r;
  if (!ReadJournalRegisters(view, d, r)) {
    SetStatusLines(view, d);
    view.UpdateData(false);
    view.SetControlsEnabled(true);
    view.SetProgress(0);
    return;
  }

  view.SetProgress(98);
  view.JournalClear();
  auto line = [&view](const std::string& text) { view.JournalAppend(text); };
  auto receiptOpen = [&line](int group) {
    line(Printf("%d. Чек открыт - операция невозможна", group));
  };

  d.Call(dispid::RefreshStatus);
  if (d.GetI4(dispid::ReceiptState) != 0) {
    for (int group = 1; group <= 9; ++group) receiptOpen(group);
  } else {
    line("1. Сумма продаж: " + FormatMoney(r.sums[0]));
    line("1. Сумма возвратов: " + FormatMoney(r.sums[1]));
    line("1. Сумма аннулирований: " + FormatMoney(r.sums[2]));
    line("2. Сумма сторно прождаж: " + FormatMoney(r.stornoSums[0]));
    line("2. Сумма сторно возвратов: " + FormatMoney(r.stornoSums[1]));
    line("2. Сумма сторно аннулирований: " + FormatMoney(r.stornoSums[2]));
    for (int t = 0; t < 4; ++t) {
      line(Printf("3. Сумма платежей продаж %d: %s", t + 1, FormatMoney(r.payments[0][t]).c_str()));
    }
    for (int t = 0; t < 4; ++t) {
      line(Printf("3. Сумма платежей возвратов %d: %s", t + 1,
                  FormatMoney(r.payments[1][t]).c_str()));
    }
    for (int t = 0; t < 4; ++t) {
      line(Printf("3. Сумма платежей аннулирований %d: %s", t + 1,
                  FormatMoney(r.payments[2][t]).c_str()));
    }
    line("4. Сумма внесений: " + FormatMoney(r.cashIn));
    line("5. Сумма выплат: " + FormatMoney(r.cashOut));
    line(Printf("6. Количество продаж: %d", r.counts[0]));
    line(Printf("6. Количество возвратов: %d", r.counts[1]));
    line(Printf("6. Количество аннулирований: %d", r.counts[2]));
    line(Printf("7. Количество сторно продаж: %d", r.stornoCounts[0]));
    line(Printf("7. Количество сторно возвратов: %d", r.stornoCounts[1]));
    line(Printf("7. Количество сторно аннулирований: %d", r.stornoCounts[2]));
    line(Printf("8. Количество внесений: %d", r.cashInCount));
    line(Printf("9. Количество выплат: %d", r.cashOutCount));
  }
  line("10. Наличность: " + FormatMoney(r.cash));
  if (d.GetI4(dispid::ReceiptState) != 0) {
    for (int group = 11; group <= 14; ++group) receiptOpen(group);
  } else {
    line("11. Выручка: " + FormatMoney(r.revenue));
    line("12. Сменный итог: " + FormatMoney(r.shiftTotal));
    line("13. Необнуляемая сумма: " + FormatMoney(r.nonResettable));
    line("14. Последняя необнуляемая сумма: " + FormatMoney(r.lastNonResettable));
  }
  line("15. Кол-во ост. перерегистраций: " + OrShort(r.reregistrationsLeft));
  view.SetProgress(100);
  line(Printf("16. Кол-во ост. сменных записей: %d", r.shiftRecordsLeft));
  line(Printf("17. Текущая дата: %d/%d/%d", r.currentDate.day, r.currentDate.month,
              r.currentDate.year));
  line(Printf("17. Текущее время: %d:%d:%d", r.currentTime.hour, r.currentTime.minute,
              r.currentTime.second));
  line(Printf("18. Смена открыта: %d", r.shiftOpen ? 1 : 0));
  line(Printf("18. Дата закрытия смены: %d/%d/%d", r.shiftClosedDate.day, r.shiftClosedDate.month,
              r.shiftClosedDate.year));
  line(Printf("18. Время закрытия смены: %d:%d:%d", r.shiftClosedTime.hour,
              r.shiftClosedTime.minute, r.shiftClosedTime.second));
  line(Printf("19. Режим: %d.%d", r.mode, r.subMode));
  line(Printf("19. Состояние чека: %d", r.receiptState));
  line(Printf("19. Номер чека: %d", r.receiptNumber));
  line(Printf("19. Номер документа: %d", r.documentNumber));
  line("20. Сумма чека: " + FormatMoney(r.receiptSum));
  line("20. Остаток чека: " + FormatMoney(r.receiptRest));
  line("20. Сдача чека: " + FormatMoney(r.receiptChange));
  line(Printf("21. Номер последней смены: %d", r.lastShift));
  line("22. Заводской номер: " + r.factoryNumber);
  line(Printf("23. Модель: %d", r.modelCode));
  // Taken now, as the line is built, not right after register 23.
  line("23. Версия ПО ККМ: " + d.GetText(dispid::FirmwareVersion));
  line(Printf("24. Ширина ЧЛ в символах: %d", r.tapeWidthChars));
  line(Printf("24. Ширина ЧЛ в пикселах: %d", r.tapeWidthPixels));
  line("25. Длинна пакета ККМ: " + OrShort(r.packetLength));
  line("26. Количество оставшихся активизаций ЭКЛЗ: " +
       (r.eklzActivationsMade ? std::to_string(kEklzActivations - *r.eklzActivationsMade)
                              : std::string(kShortReplyText)));
  line("27. ИНН фискализации: " + r.taxpayerNumber);
  line("27. РНМ фискализации: " + r.registrationNumber);
  line(Printf("27. Смена фискализации: %d", r.fiscalShift));
  line(Printf("27. Дата фискализации: %d/%d/%d", r.fiscalDate.day, r.fiscalDate.month,
              r.fiscalDate.year));
  line("28. Номер ЭКЛЗ: " + r.eklzNumber);
  line(Printf("28. Дата активизации ЭКЛЗ: %d/%d/%d", r.eklzDate.day, r.eklzDate.month,
              r.eklzDate.year));
  line(Printf("28. Смена активизации ЭКЛЗ: %d", r.eklzShift));

  view.SetControlsEnabled(true);
  // Texts alone on this way out, without the code in front.
  view.Fields().ResultLine = d.GetText(dispid::ErrorText);
  view.Fields().ParamLine = d.GetText(dispid::ParamErrorText);
  view.UpdateData(false);
  view.SetProgress(0);
}

// ---------------------------------------------------------------------------------------------
// Block versions

void BlockVersionsReport(RequestView& view, FiscalDriver& d) {
  TakePassword(view, d);
  view.SetControlsEnabled(false);
  view.SetProgress(0);

  d.Call(dispid::RefreshStatus);
  if (ErrorCode(d) != 0) {
    SetStatusLines(view, d);
    view.UpdateData(false);
    view.SetControlsEnabled(true);
    return;
  }

  view.JournalClear();
  for (int n = 1;; ++n) {
    if (n > kMaxBlocks) {
      // A device that never says "no such block" must not keep the window busy for ever.
      view.JournalAppend(Printf("Список блоков прерван: больше %d блоков", kMaxBlocks));
      break;
    }
    d.PutI4(dispid::BlockNumber, n);
    d.Call(dispid::ReadBlockVersion);
    int32_t code = ErrorCode(d);
    if (code == kNoSuchBlock) break;
    if (code != 0) {
      view.SetControlsEnabled(true);
      SetStatusLines(view, d);
      view.Fields().KpkNumber = 0;
      view.UpdateData(false);
      view.SetProgress(0);
      return;
    }
    view.JournalAppend(Printf("Тип блока: %d", n));
    view.JournalAppend(Printf("Версия ПО: %d", d.GetI4(dispid::BlockVersion)));
    view.JournalAppend(Printf("Подверсия ПО: %d", d.GetI4(dispid::BlockSubversion)));
    view.JournalAppend(Printf("Сборка ПО: %d", d.GetI4(dispid::BlockBuild)));
    view.JournalAppend(Printf("Кодовая страница: %d", d.GetI4(dispid::BlockCodePage)));
    view.JournalAppend(" ");
    // The bar is full from the third block on.
    view.SetProgress(std::min(30 + 30 * n, 100));
    if (ErrorCode(d) != 0) {
      view.SetControlsEnabled(true);
      SetStatusLines(view, d);
      view.UpdateData(false);
      // After the window was refreshed: it keeps showing the old number until the next
      // UpdateData(true) takes it back.
      view.Fields().KpkNumber = 0;
      view.SetProgress(0);
      return;
    }
  }

  // The status lines show this refresh, not the code that ended the list.
  d.Call(dispid::RefreshStatus);
  SetStatusLines(view, d);
  view.Fields().KpkNumber = 0;
  view.UpdateData(false);
  view.SetControlsEnabled(true);
  view.SetProgress(0);
}

}  // namespace devinfo
