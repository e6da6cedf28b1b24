// SPDX-License-Identifier: MIT
#include "devinfo/DeviceDump.h"

#include <cstdarg>
#include <optional>
#include <string>

#include "devinfo/DeviceInfo.h"
#include "devinfo/DriverValues.h"
#include "devinfo/LineFormat.h"
#include "devinfo/RegisterRecord.h"
#include "devinfo/StateReplies.h"
#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/RawChannel.h"
#include "reports/ReportFile.h"

namespace devinfo {

namespace dispid = driver::dispid;
using driver::FiscalDriver;
using reports::MainWindowView;

namespace {

constexpr const char* kRule = "********************************************\n";

void Write(std::string_view text) { reports::WriteReportText(text); }

// A formatted line straight into the file, without a string of its own: the dump writes some
// seventy of them.
void WriteF(const char* format, ...) __attribute__((format(printf, 1, 2)));
void WriteF(const char* format, ...) {
  LineBuffer buffer;
  va_list args;
  va_start(args, format);
  Write(FormatLine(buffer, format, args));
  va_end(args);
}

// The link is lost: the status lines say so and the dump ends, keeping what it wrote.
void Abort(MainWindowView& view, FiscalDriver& d) {
  SetStatusLines(view, d);
  view.UpdateData(false);
  view.SetProgress(0);
  reports::CloseReportStream();
}

// Before each later section: only a lost link stops the dump.
bool SectionCheck(FiscalDriver& d) {
  d.Call(dispid::RefreshStatus);
  return ErrorCode(d) != -1;
}

// A section's file cannot be reopened: nothing is written through a closed stream, and the
// sections after it would meet the same file, so the dump ends.
void EndUnopened(MainWindowView& view) {
  view.SetProgress(0);
  reports::CloseReportStream();
}

bool Lost(FiscalDriver& d) { return ErrorCode(d) == -1; }

std::string ValueOrShort(const std::optional<int32_t>& value) {
  return value ? std::to_string(*value) : std::string(kShortReplyText);
}

// ---------------------------------------------------------------------------------------------

// false when "069" failed and the dump ends.
bool WriteKkmSection(MainWindowView& view, FiscalDriver& d) {
  Write(std::string("Состояние ККМ\n") + kRule);
  WriteF("Режим:\t\t\t\t%d.%d\n", d.GetI4(dispid::Mode), d.GetI4(dispid::SubMode));
  WriteF("Номер чека:\t\t\t%d\n", d.GetI4(dispid::ReceiptNumber));
  int32_t receiptState = d.GetI4(dispid::ReceiptState);
  switch (receiptState) {
    case 0:
      WriteF("Чек закрыт (%d)\n", receiptState);
      break;
    case 1:
      WriteF("Открыт чек продажи (%d)\n", receiptState);
      break;
    case 2:
      WriteF("Открыт чек возврата продажи (%d)\n", receiptState);
      break;
    case 3:
      WriteF("Открыт чек аннулирования продажи (%d)\n", receiptState);
      break;
    default:
      break;
  }
  DeviceDate date = ReadDate(d);
  WriteF("Текущая дата:\t\t\t%d/%d/%d\n", date.day, date.month, date.year);
  DeviceTime time = ReadTime(d);
  WriteF("Текущее время:\t\t\t%d:%d:%d\n", time.hour, time.minute, time.second);
  Write(d.GetBool(dispid::Fiscalized) ? "Касса фискализирована\n" : "Касса не фискализирована\n");
  WriteF("Номер ККМ в зале:\t\t%d\n", d.GetI4(dispid::HallNumber));
  WriteF("Кассир:\t\t\t\t%d\n", d.GetI4(dispid::CashierNumber));
  if (d.GetBool(dispid::PasswordEntered)) {
    WriteF("Пароль введен:\t\t\t%d\n", 1);
  } else {
    WriteF("Пароль не введен:\t\t\t%d\n", 0);
  }
  WriteF("Положение десятичной точки:\t%d\n", d.GetI4(dispid::DecimalPlaces));
  WriteF("Номер последней закрытой смены:%d\n", d.GetI4(dispid::ShiftNumber));
  int32_t receiptSum = d.Call(dispid::QueryReceiptSum);
  Write("Текущая сумма чека:\t\t" + FormatMoney(receiptSum) + "\n");
  WriteF("Модель:\t\t\t\t%d\n", d.GetI4(dispid::ModelCode));
  Write("Версия ПО ККМ:\t\t\t" + d.GetText(dispid::FirmwareVersion) + "\n");
  Write("Заводской номер:\t\t" + d.GetText(dispid::FactoryNumber) + "\n");
  WriteF("Соединение по порту:\t\t%d\n", d.GetI4(dispid::PortNumber));

  driver::CheckedReply printer = driver::ExchangeChecked(d, "069");
  if (printer.errorCode != 0) {
    view.SetProgress(0);
    reports::CloseReportStream();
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
  view.SetProgress(5);
  reports::CloseReportStream();
  return true;
}

void WriteBlocksSection(FiscalDriver& d) {
  Write(std::string("\nБлоки ККМ\n") + kRule);
  for (int n = 1;; ++n) {
    if (n > kMaxBlocks) {
      // A device that never ends the list must not keep the dump going for ever.
      WriteF("Список блоков прерван: больше %d блоков\n\n", kMaxBlocks);
      break;
    }
    d.PutI4(dispid::BlockNumber, n);
    d.Call(dispid::ReadBlockVersion);
    if (ErrorCode(d) != 0) break;  // the missing block as any other code: the list is over
    WriteF("Номер блока:\t%d\n", n);
    WriteF("Версия:\t\t%d\n", d.GetI4(dispid::BlockVersion));
    WriteF("Подверсия:\t%d\n", d.GetI4(dispid::BlockSubversion));
    WriteF("Сборка:\t\t%d\n", d.GetI4(dispid::BlockBuild));
    WriteF("Кодовая страница: %d\n\n", d.GetI4(dispid::BlockCodePage));
    if (ErrorCode(d) != 0) break;
  }
}

// All reads of the register section; false when the link was lost at one of its checks.
bool ReadDumpRegisters(MainWindowView& view, FiscalDriver& d, RegisterRecord& r) {
  using driver::ReadRegisterRaw;
  auto count = [&d](int reg, int p, int q) {
    ReadRegisterRaw(d, reg, p, q);
    return d.GetI4(dispid::RegisterValue);
  };
  auto checkpoint = [&](int bar) {
    if (bar >= 0) view.SetProgress(bar);
    return SectionCheck(d);
  };

  for (int i = 0; i < 3; ++i) r.sums[i] = ReadRegisterRaw(d, 1, i + 1, 0);
  for (int i = 0; i < 3; ++i) r.stornoSums[i] = ReadRegisterRaw(d, 2, i + 1, 0);
  for (int t = 0; t < 3; ++t) r.payments[0][t] = ReadRegisterRaw(d, 3, 1, t + 1);
  if (!checkpoint(30)) return false;

  r.payments[0][3] = ReadRegisterRaw(d, 3, 1, 4);
  for (int t = 0; t < 4; ++t) r.payments[1][t] = ReadRegisterRaw(d, 3, 2, t + 1);
  for (int t = 0; t < 4; ++t) r.payments[2][t] = ReadRegisterRaw(d, 3, 3, t + 1);
  if (!checkpoint(40)) return false;

  r.cashIn = ReadRegisterRaw(d, 4, 0, 0);
  r.cashOut = ReadRegisterRaw(d, 5, 0, 0);
  for (int i = 0; i < 3; ++i) r.counts[i] = count(6, i + 1, 0);
  for (int i = 0; i < 3; ++i) r.stornoCounts[i] = count(7, i + 1, 0);
  r.cashInCount = count(8, 0, 0);
  r.cashOutCount = count(9, 0, 0);
  if (!checkpoint(50)) return false;

  r.cash = ReadRegisterRaw(d, 10, 0, 0);
  r.revenue = ReadRegisterRaw(d, 11, 0, 0);
  r.shiftTotal = ReadRegisterRaw(d, 12, 0, 0);
  r.nonResettable = ReadRegisterRaw(d, 13, 0, 0);
  r.lastNonResettable = ReadRegisterRaw(d, 14, 0, 0);
  r.reregistrationsLeft = DecodeRegisterByte(driver::Exchange(d, "145015000000"));
  if (Lost(d)) return false;

  r.shiftRecordsLeft = count(16, 0, 0);
  ReadRegisterRaw(d, 17, 0, 0);
  r.currentDate = ReadDate(d);
  r.currentTime = ReadTime(d);
  if (!checkpoint(60)) return false;

  ReadRegisterRaw(d, 18, 0, 0);
  r.shiftOpen = d.GetBool(dispid::ShiftOpen);
  r.shiftClosedDate = ReadDate(d);
  r.shiftClosedTime = ReadTime(d);
  ReadRegisterRaw(d, 19, 0, 0);
  r.mode = d.GetI4(dispid::Mode);
  r.subMode = d.GetI4(dispid::SubMode);
  r.receiptNumber = d.GetI4(dispid::ReceiptNumber);
  r.receiptState = d.GetI4(dispid::ReceiptState);
  r.documentNumber = d.GetI4(dispid::DocumentNumber);
  if (!checkpoint(-1)) return false;

  driver::ReadRegisterTriple(d, 20, 0, 0, r.receiptSum, r.receiptRest, r.receiptChange);
  ReadRegisterRaw(d, 21, 0, 0);
  r.lastShift = d.GetI4(dispid::ShiftNumber);
  ReadRegisterRaw(d, 22, 0, 0);
  r.factoryNumber = d.GetText(dispid::FactoryNumber);
  ReadRegisterRaw(d, 23, 0, 0);
  r.modelCode = d.GetI4(dispid::ModelCode);
  r.firmwareVersion = d.GetText(dispid::FirmwareVersion);
  if (!checkpoint(70)) return false;

  ReadRegisterRaw(d, 24, 0, 0);
  r.tapeWidthChars = d.GetI4(dispid::TapeWidthChars);
  r.tapeWidthPixels = d.GetI4(dispid::TapeWidthPixels);
  r.packetLength = count(25, 0, 0);
  r.eklzActivationsMade = DecodeRegisterByte(driver::Exchange(d, "145026000000"));
  if (Lost(d)) return false;
  if (!checkpoint(-1)) return false;

  ReadRegisterRaw(d, 27, 0, 0);
  r.taxpayerNumber = d.GetText(dispid::TaxpayerNumber);
  r.registrationNumber = d.GetText(dispid::RegistrationNumber);
  r.fiscalShift = d.GetI4(dispid::ShiftNumber);
  r.fiscalDate = ReadDate(d);
  ReadRegisterRaw(d, 28, 0, 0);
  r.eklzNumber = d.GetText(dispid::FactoryNumber);
  r.eklzDate = ReadDate(d);
  r.eklzShift = d.GetI4(dispid::ShiftNumber);
  return true;
}

void WriteRegisterLines(FiscalDriver& d, const RegisterRecord& r) {
  auto money = [](const char* label, int64_t value) {
    WriteF("%s%s\n", label, FormatMoney(value).c_str());
  };
  auto receiptOpen = [](int group) { WriteF("%d. Чек открыт - операция невозможна\n", group); };

  Write(std::string("Регистры ККМ\n") + kRule);
  d.Call(dispid::RefreshStatus);
  if (d.GetI4(dispid::ReceiptState) != 0) {
    for (int group = 1; group <= 10; ++group) receiptOpen(group);
  } else {
    money("1. Сумма продаж: ", r.sums[0]);
    money("1. Сумма возвратов: ", r.sums[1]);
    money("1. Сумма аннулирований: ", r.sums[2]);
    money("2. Сумма сторно прождаж: ", r.stornoSums[0]);
    money("2. Сумма сторно возвратов: ", r.stornoSums[1]);
    money("2. Сумма сторно аннулирований: ", r.stornoSums[2]);
    for (int t = 0; t < 4; ++t) {
      WriteF("3. Сумма платежей продаж %d: %s\n", t + 1, FormatMoney(r.payments[0][t]).c_str());
    }
    for (int t = 0; t < 4; ++t) {
      WriteF("3. Сумма платежей возвратов %d: %s\n", t + 1, FormatMoney(r.payments[1][t]).c_str());
    }
    for (int t = 0; t < 4; ++t) {
      WriteF("3. Сумма платежей аннулирований %d: %s\n", t + 1,
             FormatMoney(r.payments[2][t]).c_str());
    }
    money("4. Сумма внесений: ", r.cashIn);
    money("5. Сумма выплат: ", r.cashOut);
    WriteF("6. Количество продаж: %d\n", r.counts[0]);
    WriteF("6. Количество возвратов: %d\n", r.counts[1]);
    WriteF("6. Количество аннулирований: %d\n", r.counts[2]);
    WriteF("7. Количество сторно продаж: %d\n", r.stornoCounts[0]);
    WriteF("7. Количество сторно возвратов: %d\n", r.stornoCounts[1]);
    WriteF("7. Количество сторно аннулирований: %d\n", r.stornoCounts[2]);
    WriteF("8. Количество внесений: %d\n", r.cashInCount);
    WriteF("9. Количество выплат: %d\n", r.cashOutCount);
  }
  money("10. Наличность: ", r.cash);
  if (d.GetI4(dispid::ReceiptState) != 0) {
    for (int group = 11; group <= 14; ++group) receiptOpen(group);
  } else {
    money("11. Выручка: ", r.revenue);
    money("12. Сменный итог: ", r.shiftTotal);
    money("13. Необнуляемая сумма: ", r.nonResettable);
    money("14. Последняя необнуляемая сумма: ", r.lastNonResettable);
  }
  Write("15. Кол-во ост. перерегистраций: " + ValueOrShort(r.reregistrationsLeft) + "\n");
  WriteF("16. Кол-во ост. сменных записей: %d\n", r.shiftRecordsLeft);
  WriteF("17. Текущая дата: %d/%d/%d\n", r.currentDate.day, r.currentDate.month,
         r.currentDate.year);
  WriteF("17. Текущее время: %d:%d:%d\n", r.currentTime.hour, r.currentTime.minute,
         r.currentTime.second);
  WriteF("18. Смена открыта: %d\n", r.shiftOpen ? 1 : 0);
  WriteF("18. Дата закрытия смены: %d/%d/%d\n", r.shiftClosedDate.day, r.shiftClosedDate.month,
         r.shiftClosedDate.year);
  WriteF("18. Время закрытия смены: %d:%d:%d\n", r.shiftClosedTime.hour, r.shiftClosedTime.minute,
         r.shiftClosedTime.second);
  WriteF("19. Режим: %d.%d\n", r.mode, r.subMode);
  WriteF("19. Состояние чека: %d\n", r.receiptState);
  WriteF("19. Номер чека: %d\n", r.receiptNumber);
  WriteF("19. Номер документа: %d\n", r.documentNumber);
  money("20. Сумма чека: ", r.receiptSum);
  money("20. Остаток чека: ", r.receiptRest);
  money("20. Сдача чека: ", r.receiptChange);
  WriteF("21. Номер последней смены: %d\n", r.lastShift);
  Write("22. Заводской номер: " + r.factoryNumber + "\n");
  WriteF("23. Модель: %d\n", r.modelCode);
  Write("23. Версия ПО ККМ: " + r.firmwareVersion + "\n");
  WriteF("24. Ширина ЧЛ в символах: %d\n", r.tapeWidthChars);
  WriteF("24. Ширина ЧЛ в пикселах: %d\n", r.tapeWidthPixels);
  Write("25. Длинна пакета ККМ: " + ValueOrShort(r.packetLength) + "\n");
  Write("26. Количество оставшихся активизаций ЭКЛЗ: " +
        (r.eklzActivationsMade ? std::to_string(kEklzActivations - *r.eklzActivationsMade)
                               : std::string(kShortReplyText)) +
        "\n");
  Write("27. ИНН фискализации: " + r.taxpayerNumber + "\n");
  Write("27. РНМ фискализации: " + r.registrationNumber + "\n");
  WriteF("27. Смена фискализации: %d\n", r.fiscalShift);
  WriteF("27. Дата фискализации: %d.%d.%d\n", r.fiscalDate.day, r.fiscalDate.month,
         r.fiscalDate.year);
  Write("28. Номер ЭКЛЗ: " + r.eklzNumber + "\n");
  WriteF("28. Дата активизации ЭКЛЗ: %d.%d.%d\n", r.eklzDate.day, r.eklzDate.month,
         r.eklzDate.year);
  WriteF("28. Смена активизации ЭКЛЗ: %d\n\n", r.eklzShift);
}

void WriteEklzSection(FiscalDriver& d) {
  Write(std::string("Состояние ЭКЛЗ\n") + kRule);
  driver::CheckedReply reply = driver::ExchangeChecked(d, "174");
  if (reply.errorCode != 0) {
    Write("Ошибка: " + d.GetText(dispid::ErrorText) + "\n");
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
  WriteF("Дата последнего документа: %u/%u/%u\n", s->day, s->month, 2000 + s->year);
  WriteF("Время последнего документа: %u:%u\n", s->hour, s->minute);
  WriteF("Номер КПК последнего документа: %lld\n", static_cast<long long>(s->kpkNumber));
  WriteF("Серийный номер ЭКЛЗ: %lld\n", static_cast<long long>(s->serialNumber));
  WriteF("Номер текущей смены: %u\n", s->shiftNumber);
  WriteF("Флаги: %u\n", s->flags);
  WriteF("   Тип документа: %u\n", DumpDocumentType(s->flags));
  WriteF("   Архив открыт: %u\n", FlagBit(s->flags, 2));
  WriteF("   ЭКЛЗ активизирована: %u\n", FlagBit(s->flags, 3));
  WriteF("   Отчет открыт: %u\n", FlagBit(s->flags, 4));
  WriteF("   Документ открыт: %u\n", FlagBit(s->flags, 5));
  WriteF("   Смена открыта: %u\n", FlagBit(s->flags, 6));
  WriteF("   Неисправимая ошибка: %u\n", FlagBit(s->flags, 7));
}

}  // namespace

void WriteDeviceDump(MainWindowView& view, FiscalDriver& d) {
  view.SetProgress(0);
  if (reports::ReportFile().Appending) {
    view.SetProgress(90);
    reports::CloseReportStream();
    return;
  }
  d.Call(dispid::RefreshStatus);
  if (ErrorCode(d) != 0) return Abort(view, d);
  if (!reports::ReportFile().ReportStream.IsOpen()) return EndUnopened(view);

  if (!WriteKkmSection(view, d)) return;

  if (!SectionCheck(d)) return Abort(view, d);
  if (!reports::OpenReportStream()) return EndUnopened(view);
  WriteBlocksSection(d);
  view.SetProgress(20);
  reports::CloseReportStream();

  if (!SectionCheck(d)) return Abort(view, d);
  if (!reports::OpenReportStream()) return EndUnopened(view);
  RegisterRecord registers;
  if (!ReadDumpRegisters(view, d, registers)) return Abort(view, d);
  WriteRegisterLines(d, registers);
  reports::CloseReportStream();

  if (!SectionCheck(d)) return Abort(view, d);
  if (!reports::OpenReportStream()) return EndUnopened(view);
  WriteEklzSection(d);
  view.SetProgress(90);
  reports::CloseReportStream();
}

}  // namespace devinfo
