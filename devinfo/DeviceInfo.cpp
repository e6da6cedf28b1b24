// SPDX-License-Identifier: MIT
#include "devinfo/DeviceInfo.h"

#include <algorithm>
#include <string>

#include "devinfo/DeviceLines.h"
#include "devinfo/DriverValues.h"
#include "devinfo/LineFormat.h"
#include "devinfo/RegisterLines.h"
#include "devinfo/RegisterRecord.h"
#include "devinfo/StateReplies.h"
#include "driver/Dispids.h"
#include "driver/RawChannel.h"

namespace devinfo {

namespace dispid = driver::dispid;
using driver::FiscalDriver;
using reports::RequestView;

namespace {

// One line of the journal.
void Journal(RequestView& view, const DeviceLine& line, const LineData& value = {}) {
  view.JournalAppend(LineText(line, value, Writer::Journal));
}

}  // namespace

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

  constexpr Section kKkm = Section::KkmState;
  view.JournalClear();
  Journal(view, JournalLine(kKkm, "mode"), {mode, subMode});
  Journal(view, JournalLine(kKkm, "cashier"), {cashier});
  Journal(view, JournalLine(kKkm, "hallNumber"), {hall});
  Journal(view,
          fiscalized ? JournalLine(kKkm, "fiscalized", 1) : JournalLine(kKkm, "fiscalized", 0));
  Journal(view, JournalLine(kKkm, "currentDate"), {date.day, date.month, date.year});
  Journal(view, JournalLine(kKkm, "currentTime"), {time.hour, time.minute, time.second});
  Journal(view, JournalLine(kKkm, "receiptNumber"), {receiptNumber});
  static constexpr const DeviceLine* kReceiptStates[] = {
      &JournalLine(kKkm, "receiptState", 0), &JournalLine(kKkm, "receiptState", 1),
      &JournalLine(kKkm, "receiptState", 2), &JournalLine(kKkm, "receiptState", 3)};
  // A state the register does not define gets no line.
  if (receiptState >= 0 && receiptState < static_cast<int32_t>(std::size(kReceiptStates)))
    Journal(view, *kReceiptStates[receiptState], {receiptState});
  Journal(view, passwordEntered ? JournalLine(kKkm, "passwordEntered", 1)
                                : JournalLine(kKkm, "passwordEntered", 0));
  Journal(view, JournalLine(kKkm, "decimalPlaces"), {decimalPlaces});
  Journal(view, JournalLine(kKkm, "lastClosedShift"), {shift});
  Journal(view, JournalLine(kKkm, "receiptSum"),
          receiptSum ? LineData{.number = *receiptSum} : LineData{.shortReply = true});
  Journal(view, JournalLine(kKkm, "model"), {model});
  Journal(view, JournalLine(kKkm, "firmwareVersion"), {.text = firmware});
  Journal(view, JournalLine(kKkm, "factoryNumber"), {.text = factory});
  Journal(view, JournalLine(kKkm, "port"), {port});

  view.Fields().KpkNumber = 0;
  view.SetProgress(100);
  SetStatusLines(view, d);

  driver::CheckedReply printer = driver::ExchangeChecked(d, "069");
  if (printer.errorCode != 0) return KkmStateFailed(view, d);
  if (std::optional<int32_t> flags = DecodePrinterFlags(printer.reply)) {
    PrinterFlags f = SplitPrinterFlags(*flags);
    Journal(view, f.noPaper ? JournalLine(kKkm, "paper", 0) : JournalLine(kKkm, "paper", 1));
    Journal(view, f.noPrinterLink ? JournalLine(kKkm, "printerLink", 0)
                                  : JournalLine(kKkm, "printerLink", 1));
    Journal(view, f.printerError ? JournalLine(kKkm, "printerError", 1)
                                 : JournalLine(kKkm, "printerError", 0));
  } else {
    Journal(view, JournalLine(kKkm, "printer"), {.shortReply = true});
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

  constexpr Section kEklz = Section::EklzState;
  view.JournalClear();
  if (s) {
    Journal(view, JournalLine(kEklz, "documentTotal"), {s->documentTotal});
    Journal(view, JournalLine(kEklz, "lastDocumentDate"), {s->day, s->month, 2000 + s->year});
    Journal(view, JournalLine(kEklz, "lastDocumentTime"), {s->hour, s->minute});
    Journal(view, JournalLine(kEklz, "lastKpk"), {s->kpkNumber});
    Journal(view, JournalLine(kEklz, "serialNumber"), {s->serialNumber});
    Journal(view, JournalLine(kEklz, "shift"), {s->shiftNumber});
    Journal(view, JournalLine(kEklz, "flags"), {s->flags});
    Journal(view, JournalLine(kEklz, "documentType"), {JournalDocumentType(s->flags)});
    Journal(view, JournalLine(kEklz, "archiveOpen"), {FlagBit(s->flags, 2)});
    Journal(view, JournalLine(kEklz, "activated"), {FlagBit(s->flags, 3)});
    Journal(view, JournalLine(kEklz, "reportOpen"), {FlagBit(s->flags, 4)});
    Journal(view, JournalLine(kEklz, "documentOpen"), {FlagBit(s->flags, 5)});
    Journal(view, JournalLine(kEklz, "shiftOpen"), {FlagBit(s->flags, 6)});
    Journal(view, JournalLine(kEklz, "fatalError"), {FlagBit(s->flags, 7)});
  } else {
    Journal(view, JournalLine(kEklz, "state"), {.shortReply = true});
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
  d.Call(dispid::RefreshStatus);
  const bool receiptOpen = d.GetI4(dispid::ReceiptState) != 0;
  // Taken as the lines are written, not right after register 23.
  r.firmwareVersion = d.GetText(dispid::FirmwareVersion);
  RegisterLinesForm form;
  form.writer = Writer::Journal;
  form.openGroupsBeforeCash = 9;
  RegisterLines(r, receiptOpen, form, [&view](int key, const std::string& line) {
    view.JournalAppend(line);
    if (key == RegisterKey(15, 0, 0)) view.SetProgress(100);
  });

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
      const std::string why = Printf("больше %d блоков", kMaxBlocks);
      Journal(view, JournalLine(Section::Blocks, "listCut"), {.text = why});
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
    Journal(view, JournalLine(Section::Blocks, "block"), {n});
    Journal(view, JournalLine(Section::Blocks, "version"), {d.GetI4(dispid::BlockVersion)});
    Journal(view, JournalLine(Section::Blocks, "subversion"), {d.GetI4(dispid::BlockSubversion)});
    Journal(view, JournalLine(Section::Blocks, "build"), {d.GetI4(dispid::BlockBuild)});
    Journal(view, JournalLine(Section::Blocks, "codePage"), {d.GetI4(dispid::BlockCodePage)});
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
