// SPDX-License-Identifier: MIT
#include "devinfo/DeviceDump.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "devinfo/DeviceInfo.h"
#include "devinfo/DeviceLines.h"
#include "devinfo/DriverValues.h"
#include "devinfo/LineFormat.h"
#include "devinfo/RegisterLines.h"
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

void Write(std::string_view text) { reports::WriteReportText(text); }

// One line of the dump and its line end.
void WriteLine(const DeviceLine& line, const LineData& value = {}) {
  Write(LineText(line, value, Writer::Dump) + "\n");
}

// The heading of the dump's section and the rule under it.
std::string Heading(Section section) {
  for (const DumpSection& s : kDumpSections)
    if (s.section == section) return std::string(s.heading) + "\n" + std::string(kDumpRule) + "\n";
  return {};
}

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
  constexpr Section kKkm = Section::KkmState;
  FiscalDriver& d = d_;
  Write(Heading(kKkm));
  WriteLine(DumpLine(kKkm, "mode"), {d.GetI4(dispid::Mode), d.GetI4(dispid::SubMode)});
  WriteLine(DumpLine(kKkm, "receiptNumber"), {d.GetI4(dispid::ReceiptNumber)});
  static constexpr const DeviceLine* kReceiptStates[] = {
      &DumpLine(kKkm, "receiptState", 0), &DumpLine(kKkm, "receiptState", 1),
      &DumpLine(kKkm, "receiptState", 2), &DumpLine(kKkm, "receiptState", 3)};
  const int32_t receiptState = d.GetI4(dispid::ReceiptState);
  // A state the register does not define gets no line.
  if (receiptState >= 0 && receiptState < static_cast<int32_t>(std::size(kReceiptStates)))
    WriteLine(*kReceiptStates[receiptState], {receiptState});
  const DeviceDate date = ReadDate(d);
  WriteLine(DumpLine(kKkm, "currentDate"), {date.day, date.month, date.year});
  const DeviceTime time = ReadTime(d);
  WriteLine(DumpLine(kKkm, "currentTime"), {time.hour, time.minute, time.second});
  WriteLine(d.GetBool(dispid::Fiscalized) ? DumpLine(kKkm, "fiscalized", 1)
                                          : DumpLine(kKkm, "fiscalized", 0));
  WriteLine(DumpLine(kKkm, "hallNumber"), {d.GetI4(dispid::HallNumber)});
  WriteLine(DumpLine(kKkm, "cashier"), {d.GetI4(dispid::CashierNumber)});
  WriteLine(d.GetBool(dispid::PasswordEntered) ? DumpLine(kKkm, "passwordEntered", 1)
                                               : DumpLine(kKkm, "passwordEntered", 0));
  WriteLine(DumpLine(kKkm, "decimalPlaces"), {d.GetI4(dispid::DecimalPlaces)});
  WriteLine(DumpLine(kKkm, "lastClosedShift"), {d.GetI4(dispid::ShiftNumber)});
  if (!MayExchange()) {
    Stop();
    return false;
  }
  const int32_t receiptSum = d.Call(dispid::QueryReceiptSum);
  if (ErrorCode(d) != 0) {
    const std::string why = DriverReason();
    Lacks(why);
    Write(NotReadText(DumpLine(kKkm, "receiptSum"), why) + "\n");
  } else {
    WriteLine(DumpLine(kKkm, "receiptSum"), {receiptSum});
  }
  WriteLine(DumpLine(kKkm, "model"), {d.GetI4(dispid::ModelCode)});
  const std::string firmware = d.GetText(dispid::FirmwareVersion);
  WriteLine(DumpLine(kKkm, "firmwareVersion"), {.text = firmware});
  const std::string factory = d.GetText(dispid::FactoryNumber);
  WriteLine(DumpLine(kKkm, "factoryNumber"), {.text = factory});
  WriteLine(DumpLine(kKkm, "port"), {d.GetI4(dispid::PortNumber)});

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
  // The printer's lines end the section with an empty line.
  if (std::optional<int32_t> flags = DecodePrinterFlags(printer.reply)) {
    PrinterFlags f = SplitPrinterFlags(*flags);
    WriteLine(f.noPaper ? DumpLine(kKkm, "paper", 0) : DumpLine(kKkm, "paper", 1));
    WriteLine(f.noPrinterLink ? DumpLine(kKkm, "printerLink", 0)
                              : DumpLine(kKkm, "printerLink", 1));
    WriteLine(f.printerError ? DumpLine(kKkm, "printerError", 1)
                             : DumpLine(kKkm, "printerError", 0));
  } else {
    WriteLine(DumpLine(kKkm, "printer"), {.shortReply = true});
  }
  Write("\n");
  view_.SetProgress(5);
  reports::CloseReportStream();
  return true;
}

bool Dump::BlocksSection() {
  constexpr Section kBlocks = Section::Blocks;
  Write("\n" + Heading(kBlocks));
  for (int n = 1;; ++n) {
    if (n > kMaxBlocks) {
      // A device that never ends the list must not keep the dump going for ever.
      const std::string why = Printf("больше %d блоков", kMaxBlocks);
      WriteLine(DumpLine(kBlocks, "listCut"), {.text = why});
      Write("\n");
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
      WriteLine(DumpLine(kBlocks, "listCut"), {.text = why});
      Write("\n");
      break;
    }
    WriteLine(DumpLine(kBlocks, "block"), {n});
    WriteLine(DumpLine(kBlocks, "version"), {d_.GetI4(dispid::BlockVersion)});
    WriteLine(DumpLine(kBlocks, "subversion"), {d_.GetI4(dispid::BlockSubversion)});
    WriteLine(DumpLine(kBlocks, "build"), {d_.GetI4(dispid::BlockBuild)});
    WriteLine(DumpLine(kBlocks, "codePage"), {d_.GetI4(dispid::BlockCodePage)});
    Write("\n");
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
    unread_.emplace_back(RegisterKey(reg, p, q), why);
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
  if (auto reply = RawRead("145015000000", RegisterKey(15, 0, 0)))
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
    unread_.emplace_back(RegisterKey(20, 0, 0), why);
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
  if (auto reply = RawRead("145026000000", RegisterKey(26, 0, 0)))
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
  Write(Heading(Section::Registers));
  RegisterLinesForm form;  // the dump's: group 10 among those a receipt open replaces
  form.unread = [this](int key) { return Unread(key); };
  RegisterLines(r_, receiptState_ != 0, form,
                [](int, const std::string& line) { Write(line + "\n"); });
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
  constexpr Section kEklz = Section::EklzState;
  Write(Heading(kEklz));
  driver::CheckedReply reply = driver::ExchangeChecked(d_, "174");
  if (reply.errorCode != 0) {
    const std::string error = d_.GetText(dispid::ErrorText);
    WriteLine(DumpLine(kEklz, "error"), {.text = error});
    Lacks(DriverReason());
    // The next run offers this file again and, unless it is overwritten, writes no dump.
    reports::ReportFile().AppendMode = true;
    return;
  }
  std::optional<EklzState> s = DecodeEklzState(reply.reply);
  if (!s) {
    WriteLine(DumpLine(kEklz, "state"), {.shortReply = true});
    return;
  }
  WriteLine(DumpLine(kEklz, "documentTotal"), {s->documentTotal});
  WriteLine(DumpLine(kEklz, "lastDocumentDate"), {s->day, s->month, 2000 + s->year});
  WriteLine(DumpLine(kEklz, "lastDocumentTime"), {s->hour, s->minute});
  WriteLine(DumpLine(kEklz, "lastKpk"), {s->kpkNumber});
  WriteLine(DumpLine(kEklz, "serialNumber"), {s->serialNumber});
  WriteLine(DumpLine(kEklz, "shift"), {s->shiftNumber});
  WriteLine(DumpLine(kEklz, "flags"), {s->flags});
  WriteLine(DumpLine(kEklz, "documentType"), {DumpDocumentType(s->flags)});
  WriteLine(DumpLine(kEklz, "archiveOpen"), {FlagBit(s->flags, 2)});
  WriteLine(DumpLine(kEklz, "activated"), {FlagBit(s->flags, 3)});
  WriteLine(DumpLine(kEklz, "reportOpen"), {FlagBit(s->flags, 4)});
  WriteLine(DumpLine(kEklz, "documentOpen"), {FlagBit(s->flags, 5)});
  WriteLine(DumpLine(kEklz, "shiftOpen"), {FlagBit(s->flags, 6)});
  WriteLine(DumpLine(kEklz, "fatalError"), {FlagBit(s->flags, 7)});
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
