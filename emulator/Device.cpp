// SPDX-License-Identifier: MIT
#include "emulator/Device.h"

#include <algorithm>
#include <cstdio>

#include "emulator/Bytes.h"
#include "emulator/Calendar.h"
#include "emulator/TapeFile.h"
#include "emulator/Text866.h"
#include "link/DecimalText.h"

namespace emulator {
namespace {

using Bytes = std::vector<uint8_t>;

// Emulates a cash register at the level of command bytes: a command goes in, and a reply of
// marker, result code and data comes out. ExecuteText decodes the text and hands it to Execute,
// which advances the clock and printer, tries the scenario's scripted answers and otherwise lets
// Dispatch pick a handler. Handlers combine scenario_ and journal_ with the running mode, print
// and reading state that Reset restores. A report has to be requested in kReportMode before its
// further blocks can be read.
Bytes Refuse(uint8_t code, uint8_t marker) { return Bytes{marker, code}; }

Bytes Reply(uint8_t marker) { return Bytes{marker, result::Ok}; }

void PutDateDMY(Bytes& out, const Date& d) {
  PutBcd(out, static_cast<uint64_t>(d.day), 1);
  PutBcd(out, static_cast<uint64_t>(d.month), 1);
  PutBcd(out, static_cast<uint64_t>(d.year % 100), 1);
}

void PutTimeHMS(Bytes& out, const TimeOfDay& t) {
  PutBcd(out, static_cast<uint64_t>(t.hour), 1);
  PutBcd(out, static_cast<uint64_t>(t.minute), 1);
  PutBcd(out, static_cast<uint64_t>(t.second), 1);
}

// PutBcd takes an unsigned value, where a negative amount would wrap to a huge number; -1 is
// written as 0 instead.
uint64_t NonNegative(int64_t v) { return v < 0 ? 0 : static_cast<uint64_t>(v); }

void PutText(Bytes& out, const std::string& utf8, std::size_t n) {
  Bytes text = ToCp866(utf8);
  // n counts converted bytes, not UTF-8 ones: shorter text is filled with zero bytes and longer
  // text is cut.
  text.resize(n, 0);
  out.insert(out.end(), text.begin(), text.end());
}

int64_t DefaultClockStart(const Journal& journal, const DeviceSettings& device) {
  if (const ShiftSummary* open = journal.OpenShift()) {
    DateTime base = open->documents > 0 ? open->lastDocument : open->opened;
    // Starts 600 seconds after the open shift's last document, or after its opening if it has
    // none, so that the clock continues from the journal.
    return ToSeconds(base) + 600;
  }
  // With no open shift the clock starts at 8:30 on the day after the last closing, or after
  // activation when no shift was ever closed.
  Date day = device.activation.date;
  if (const ShiftSummary* closed = journal.LastClosedShift()) day = closed->closed.date;
  return ToSeconds(DateTime{AddDays(day, 1), {8, 30, 0}});
}

}  // namespace

Device::Device() : Device(Scenario{}) {}

// The journal is built from the scenario_ member, not from the moved-from parameter, so scenario_
// has to be initialised first.
Device::Device(Scenario scenario)
    : scenario_(std::move(scenario)),
      journal_(std::make_unique<Journal>(scenario_.device, scenario_.journal)) {
  Reset();
}

Device::~Device() = default;

void Device::Reset() {
  mode_ = scenario_.device.mode;
  subMode_ = scenario_.device.subMode;
  passwordEntered_ = scenario_.device.passwordEntered;
  exchanges_ = 0;
  printTicksLeft_ = 0;
  printStuck_ = false;
  tape_.clear();
  tapeFileError_.clear();
  replyNext_.assign(scenario_.replies.size(), 0);
  resultUsed_.assign(scenario_.results.size(), 0);
  reading_ = false;
  readingText_ = false;
  readingEndless_ = false;
  readingContent_.reset();
  readingNext_ = 0;
  clockStart_ = scenario_.clock.start ? ToSeconds(*scenario_.clock.start)
                                      : DefaultClockStart(*journal_, scenario_.device);
}

void Device::Reset(std::vector<ReplyOverride> replies) {
  // Replaced before Reset, which sizes replyNext_ from the new list.
  scenario_.replies = std::move(replies);
  Reset();
}

DateTime Device::Now() const {
  // Time moves with exchanges, not with the real clock. With stepMs at 250, three exchanges add
  // nothing and the fourth adds one second. The cast makes the product 64-bit.
  int64_t elapsedMs = static_cast<int64_t>(exchanges_) * scenario_.clock.stepMs;
  return FromSeconds(clockStart_ + elapsedMs / 1000);
}

int64_t Device::ReceiptSum() const {
  // A sum set in the scenario counts only while a receipt is open.
  return scenario_.device.receipt.state != 0 ? scenario_.device.receipt.sum : 0;
}

int Device::ReceiptNumber() const {
  // A number of 0 or more is taken as given; a negative one means it is worked out from the
  // journal.
  if (scenario_.device.receipt.number >= 0) return scenario_.device.receipt.number;
  const ShiftSummary* open = journal_->OpenShift();
  // With 5 receipts in the shift, an open receipt is number 6 and a closed one is 5. With none,
  // both cases give 1.
  int receipts = open ? open->receipts[0] + open->receipts[1] + open->receipts[2] : 0;
  // An open receipt is the one after those of the shift; a closed one was the last of them.
  return scenario_.device.receipt.state != 0 ? receipts + 1 : std::max(receipts, 1);
}

std::string Device::ExecuteText(std::string_view commandText) {
  std::optional<Bytes> bytes = zvlink::ParseDecimalText(commandText);
  if (!bytes) {
    ++exchanges_;
    Tick();
    return zvlink::DecimalText(Refuse(result::BadLength, 0));
  }
  return zvlink::DecimalText(Execute(*bytes));
}

void Device::Tick() {
  // A stuck printout doesn't count down, so its submode lasts until LeaveModeCmd or Reset clears
  // it.
  if (subMode_ == kPrintingSubMode && !printStuck_ && printTicksLeft_ > 0) {
    if (--printTicksLeft_ == 0) subMode_ = 0;
  }
}

std::vector<uint8_t> Device::Execute(std::span<const uint8_t> command) {
  ++exchanges_;
  Tick();
  std::string text = zvlink::DecimalText(command);
  for (std::size_t i = 0; i < scenario_.replies.size(); ++i) {
    const ReplyOverride& o = scenario_.replies[i];
    if (o.command != text || o.replies.empty()) continue;
    std::size_t at = std::min(replyNext_[i], o.replies.size() - 1);
    if (replyNext_[i] < o.replies.size()) ++replyNext_[i];
    return zvlink::ParseDecimalText(o.replies[at]).value_or(Bytes{});
  }
  for (std::size_t i = 0; i < scenario_.results.size(); ++i) {
    const ResultOverride& o = scenario_.results[i];
    bool match = o.prefix ? text.starts_with(o.command) : text == o.command;
    if (!match || (o.times > 0 && resultUsed_[i] >= o.skip + o.times)) continue;
    if (resultUsed_[i]++ < o.skip) continue;
    return Refuse(static_cast<uint8_t>(o.code), command.empty() ? 0 : command[0]);
  }
  return Dispatch(command);
}

Device::Bytes Device::Dispatch(std::span<const uint8_t> c) {
  if (c.empty()) return Refuse(result::BadLength, 0);
  const uint8_t code = c[0];
  auto exact = [&](std::size_t n) { return c.size() == n; };
  switch (code) {
    case command::Mode: {
      if (!exact(1)) return Refuse(result::BadLength, code);
      Bytes r = Reply(code);
      r.push_back(static_cast<uint8_t>(mode_));
      r.push_back(static_cast<uint8_t>(subMode_));
      return r;
    }
    case command::DeviceOnOff: {
      if (!exact(2)) return Refuse(result::BadLength, code);
      if (c[1] > 1) return Refuse(result::BadValue, code);
      Bytes r = Reply(code);
      r.push_back(static_cast<uint8_t>(scenario_.device.model));
      r.push_back(1);
      return r;
    }
    case command::EnterMode:
      return EnterModeCmd(c);
    case command::LeaveMode:
      return LeaveModeCmd(c);
    case command::PrintLine:
      return PrintLineCmd(c);
    case command::CompletePrintout:
      return CompletePrintoutCmd(c);
    case command::ReceiptSum: {
      if (!exact(1)) return Refuse(result::BadLength, code);
      Bytes r = Reply(code);
      PutBcd(r, NonNegative(ReceiptSum()), 5);
      return r;
    }
    case command::BlockVersion:
      return BlockVersionCmd(c);
    case command::State:
      if (!exact(1)) return Refuse(result::BadLength, code);
      return Status(code);
    case command::PrinterFlags: {
      if (!exact(1)) return Refuse(result::BadLength, code);
      Bytes r = Reply(code);
      r.push_back(static_cast<uint8_t>(scenario_.device.printerFlags));
      return r;
    }
    case command::ReadRegister:
      return Register(c);
    case command::EklzState:
      if (!exact(1)) return Refuse(result::BadLength, code);
      return EklzState();
    case command::EklzReading:
      if (c.size() >= 2 && (c[1] == 5 || c[1] == 6)) return ReadingCmd(c);
      return ReportCmd(c);
    default:
      if (code >= 168 && code <= 173) return ReportCmd(c);
      return Refuse(result::UnknownCommand, code);
  }
}

Device::Bytes Device::Status(uint8_t code) const {
  const DeviceSettings& d = scenario_.device;
  const ShiftSummary* open = journal_->OpenShift();
  const ShiftSummary* closed = journal_->LastClosedShift();
  int lastClosed = closed ? closed->number : d.activationShift;
  DateTime now = Now();
  Bytes r = Reply(code);
  r.push_back(static_cast<uint8_t>(mode_));      // 2
  r.push_back(static_cast<uint8_t>(subMode_));   // 3
  r.push_back(static_cast<uint8_t>(d.cashier));  // 4
  r.push_back(static_cast<uint8_t>(d.hall));     // 5
  r.push_back(static_cast<uint8_t>((d.fiscalized ? 1 : 0) | (passwordEntered_ ? 2 : 0) |
                                   (open ? 4 : 0) | 8));            // 6
  PutDateDMY(r, now.date);                                          // 7 to 9
  PutTimeHMS(r, now.time);                                          // 10 to 12
  PutBcd(r, NonNegative(ReceiptNumber()), 2);                       // 13, 14
  r.push_back(static_cast<uint8_t>(d.receipt.state));               // 15
  r.push_back(static_cast<uint8_t>(d.decimalPlaces));               // 16
  PutBcd(r, NonNegative(lastClosed), 2);                            // 17, 18
  r.push_back(static_cast<uint8_t>(d.model));                       // 19
  PutBcd(r, NonNegative(open ? open->number : lastClosed + 1), 2);  // 20, 21
  r.push_back(0);                                                   // 22
  PutBcd(r, NonNegative(ReceiptSum()), 5);                          // 23 to 27
  r.push_back(static_cast<uint8_t>(d.port));                        // 28
  PutDigits(r, d.factoryNumber, 6);                                 // 29 to 34
  PutText(r, d.firmwareVersion, 8);                                 // 35 to 42
  return r;
}

Device::Bytes Device::EklzState() const {
  const DeviceSettings& d = scenario_.device;
  Document last = journal_->LastDocument();
  const ShiftSummary* open = journal_->OpenShift();
  const ShiftSummary* closed = journal_->LastClosedShift();
  Bytes r = Reply(command::EklzState);
  PutBcd(r, NonNegative(d.receipt.state != 0 ? d.receipt.sum : last.total), 5);  // 2 to 6
  PutBcd(r, static_cast<uint64_t>(last.when.date.year % 100), 1);                // 7
  PutBcd(r, static_cast<uint64_t>(last.when.date.month), 1);                     // 8
  PutBcd(r, static_cast<uint64_t>(last.when.date.day), 1);                       // 9
  PutBcd(r, static_cast<uint64_t>(last.when.time.hour), 1);                      // 10
  PutBcd(r, static_cast<uint64_t>(last.when.time.minute), 1);                    // 11
  PutBcd(r, last.kpkNumber, 5);                                                  // 12 to 16
  PutDigits(r, d.eklzNumber, 5);                                                 // 17 to 21
  int type = last.kind == DocumentKind::SaleReturn ? 1 : 0;
  int flags = type | 4 | 8 | (reading_ ? 16 : 0) | (d.receipt.state != 0 ? 32 : 0) |
              (open ? 64 : 0) | (d.eklzErrorFlag ? 128 : 0);
  r.push_back(static_cast<uint8_t>(flags));  // 22
  int shift = open ? open->number : (closed ? closed->number : d.activationShift);
  PutBcd(r, NonNegative(shift), 2);  // 23, 24
  return r;
}

std::vector<uint8_t> Device::RegisterData(int reg, int first, int second) const {
  const DeviceSettings& d = scenario_.device;
  const ShiftSummary* open = journal_->OpenShift();
  const ShiftSummary* closed = journal_->LastClosedShift();
  ShiftSummary none;
  const ShiftSummary& s = open ? *open : none;
  int lastClosed = closed ? closed->number : d.activationShift;
  Bytes r;
  auto money = [&](int64_t v) { PutBcd(r, NonNegative(v), 7); };
  auto count = [&](int64_t v) { PutBcd(r, NonNegative(v), 4); };
  int64_t cashIn = open ? d.cashIn : 0;
  int type = first - 1;
  switch (reg) {
    case 1:
      money(type == 0 ? s.sums.sales : type == 1 ? s.sums.saleReturns : 0);
      break;
    case 2:
      money(s.storno[type]);
      break;
    case 3:
      money(s.payments[type][second - 1]);
      break;
    case 4:
      money(cashIn);
      break;
    case 5:
      money(0);
      break;
    case 6:
      count(s.receipts[type]);
      break;
    case 7:
      count(s.stornoCount[type]);
      break;
    case 8:
      count(cashIn > 0 ? 1 : 0);
      break;
    case 9:
      count(0);
      break;
    case 10:
      money(cashIn + s.payments[0][0] - s.payments[1][0]);
      break;
    case 11:
      money(s.sums.sales - s.sums.saleReturns);
      break;
    case 12:
      money(s.sums.sales);
      break;
    case 13:
      money(d.nonResettableBase + journal_->AllSales());
      break;
    case 14:
      money(d.nonResettableBase + journal_->ClosedSales());
      break;
    case 15:
      PutBcd(r, NonNegative(d.remainingReregistrations), 1);
      break;
    case 16:
      count(d.fiscalMemoryShifts - lastClosed);
      break;
    case 17: {
      DateTime now = Now();
      PutDateDMY(r, now.date);
      PutTimeHMS(r, now.time);
      break;
    }
    case 18: {
      DateTime when = closed ? closed->closed : d.activation;
      r.push_back(open ? 1 : 0);
      PutDateDMY(r, when.date);
      PutTimeHMS(r, when.time);
      break;
    }
    case 19:
      r.push_back(static_cast<uint8_t>(mode_));
      r.push_back(static_cast<uint8_t>(subMode_));
      r.push_back(static_cast<uint8_t>(d.receipt.state));
      PutBcd(r, NonNegative(ReceiptNumber()), 2);
      PutBcd(r, journal_->DocumentCount(), 4);
      break;
    case 20: {
      int64_t sum = ReceiptSum();
      PutBcd(r, NonNegative(sum), 5);
      PutBcd(r, NonNegative(sum), 5);
      PutBcd(r, 0, 5);
      break;
    }
    case 21:
      PutBcd(r, NonNegative(lastClosed), 2);
      break;
    case 22:
      PutDigits(r, d.factoryNumber, 6);
      break;
    case 23:
      r.push_back(static_cast<uint8_t>(d.model));
      PutText(r, d.firmwareVersion, 8);
      break;
    case 24:
      r.push_back(static_cast<uint8_t>(d.tapeChars));
      PutBcd(r, NonNegative(d.tapePixels), 2);
      break;
    case 25:
      PutBcd(r, NonNegative(d.packetLength), 2);
      break;
    case 26:
      PutBcd(r, NonNegative(d.activationsMade), 1);
      break;
    case 27:
      PutDigits(r, d.inn, 6);
      PutDigits(r, d.rnm, 6);
      PutBcd(r, NonNegative(d.fiscalisationShift), 2);
      PutDateDMY(r, d.fiscalisationDate);
      break;
    case 28:
      PutDigits(r, d.eklzNumber, 5);
      PutDateDMY(r, d.activation.date);
      PutBcd(r, NonNegative(d.activationShift), 2);
      break;
    default:
      break;
  }
  return r;
}

Device::Bytes Device::Register(std::span<const uint8_t> c) const {
  if (c.size() != 4) return Refuse(result::BadLength, command::ReadRegister);
  int reg = c[1], first = c[2], second = c[3];
  bool ok = false;
  switch (reg) {
    case 1:
    case 2:
    case 6:
    case 7:
      ok = first >= 1 && first <= 3 && second == 0;
      break;
    case 3:
      ok = first >= 1 && first <= 3 && second >= 1 && second <= 4;
      break;
    default:
      ok = reg >= 4 && reg <= 28 && first == 0 && second == 0;
      break;
  }
  if (!ok) return Refuse(result::BadValue, command::ReadRegister);
  Bytes r = Reply(command::ReadRegister);
  Bytes data = RegisterData(reg, first, second);
  r.insert(r.end(), data.begin(), data.end());
  return r;
}

bool Device::CheckPassword(std::span<const uint8_t> c, std::size_t at, uint8_t& refusal) const {
  // The byte at position at holds the password's length, and the password must fill the rest of
  // the command. For LeaveMode, where at is 1, a four-byte password makes 1 + 1 + 4 = 6 bytes. The
  // size is tested first so that c[at] exists.
  if (c.size() <= at || c.size() != at + 1 + c[at]) {
    refusal = result::BadLength;
    return false;
  }
  Bytes expected = ToCp866(scenario_.device.password);
  std::span<const uint8_t> given = c.subspan(at + 1);
  // Both ranges have an end, so lengths are compared too and a mere beginning of the password does
  // not match.
  if (!std::equal(given.begin(), given.end(), expected.begin(), expected.end())) {
    refusal = result::WrongPassword;
    return false;
  }
  return true;
}

Device::Bytes Device::EnterModeCmd(std::span<const uint8_t> c) {
  uint8_t refusal = 0;
  if (c.size() < 3) return Refuse(result::BadLength, command::EnterMode);
  // The password comes before the mode value, so a wrong one is reported even when the mode is
  // also out of range. No state changes until all the checks have passed.
  if (!CheckPassword(c, 2, refusal)) return Refuse(refusal, command::EnterMode);
  if (c[1] > 15) return Refuse(result::BadValue, command::EnterMode);
  if (subMode_ == kPrintingSubMode) return Refuse(result::PrinterBusy, command::EnterMode);
  // Report mode can't be entered while a receipt is open; other modes can.
  if (c[1] == kReportMode && scenario_.device.receipt.state != 0) {
    return Refuse(result::ReceiptOpen, command::EnterMode);
  }
  mode_ = c[1];
  subMode_ = 0;
  passwordEntered_ = true;
  return Reply(command::EnterMode);
}

Device::Bytes Device::LeaveModeCmd(std::span<const uint8_t> c) {
  uint8_t refusal = 0;
  if (!CheckPassword(c, 1, refusal)) return Refuse(refusal, command::LeaveMode);
  // Not refused during printing, unlike entering a mode, so this also gets the device out of a
  // printout that never finishes.
  mode_ = 0;
  subMode_ = 0;
  printTicksLeft_ = 0;
  printStuck_ = false;
  passwordEntered_ = false;
  // Enough to stop a reading, since ReadingCmd tests this flag before it looks at the content.
  reading_ = false;
  return Reply(command::LeaveMode);
}

void Device::Print(const std::string& line) {
  tape_.push_back(line);
  // The tape stays whole in memory whatever happens to its copy in the file; the first reason
  // the copy failed is kept for whoever serves the register to show.
  if (!scenario_.printer.tapeFile.empty()) {
    std::string refusal = AppendTapeLine(scenario_.printer.tapeFile, line);
    if (!refusal.empty() && tapeFileError_.empty()) {
      tapeFileError_ = scenario_.printer.tapeFile + ": " + refusal;
    }
  }
}

Device::Bytes Device::PrintLineCmd(std::span<const uint8_t> c) {
  // The second byte is the text's length and must match exactly; its presence is tested before it
  // is read.
  if (c.size() < 2 || c.size() != 2u + c[1]) return Refuse(result::BadLength, command::PrintLine);
  if (subMode_ == kPrintingSubMode) return Refuse(result::PrinterBusy, command::PrintLine);
  if (scenario_.device.printerFlags & 1) return Refuse(result::NoPaper, command::PrintLine);
  std::string text = FromCp866(c.data() + 2, c.size() - 2);
  // At least 1, because a width of 0 would keep the loop below from advancing.
  std::size_t width = static_cast<std::size_t>(std::max(1, scenario_.device.tapeChars));
  std::size_t total = Utf8Length(text);
  // The loop does nothing for empty text, so the blank line is printed here.
  if (total == 0) Print("");
  // Positions count characters, while substr needs a byte offset, hence the size of the prefix.
  // With width 24, a text of 50 characters prints as 24, 24 and 2.
  for (std::size_t done = 0; done < total; done += width) {
    std::string rest = text.substr(Utf8Prefix(text, done).size());
    Print(Utf8Prefix(rest, width));
  }
  return Reply(command::PrintLine);
}

Device::Bytes Device::CompletePrintoutCmd(std::span<const uint8_t> c) {
  if (c.size() != 1) return Refuse(result::BadLength, command::CompletePrintout);
  if (subMode_ == kPrintingSubMode) return Refuse(result::PrinterBusy, command::CompletePrintout);
  if (scenario_.device.printerFlags & 1) return Refuse(result::NoPaper, command::CompletePrintout);
  Print("-- cut --");
  return Reply(command::CompletePrintout);
}

Device::Bytes Device::BlockVersionCmd(std::span<const uint8_t> c) const {
  if (c.size() != 2) return Refuse(result::BadLength, command::BlockVersion);
  const auto& blocks = scenario_.device.blocks;
  // Blocks are numbered from 1, so 0 is refused before the subtraction below.
  if (c[1] == 0 || c[1] > blocks.size()) return Refuse(result::NoBlock, command::BlockVersion);
  const BlockVersion& b = blocks[c[1] - 1u];
  Bytes r = Reply(command::BlockVersion);
  r.push_back(static_cast<uint8_t>(b.version));
  r.push_back(static_cast<uint8_t>(b.subversion));
  // Plain binary, not BCD: a codePage of 866 is sent as the bytes 3 and 98.
  PutPlain(r, static_cast<uint64_t>(b.build), 2);
  PutPlain(r, static_cast<uint64_t>(b.codePage), 2);
  return r;
}

// The first failing condition decides the code, so a wrong mode hides the others. Printer state
// matters only to requests that print.
uint8_t Device::ReportRefusal(const ReportRequest& request) const {
  if (mode_ != kReportMode) return result::WrongMode;
  if (!scenario_.device.fiscalized) return result::NotFiscalised;
  if (scenario_.device.eklzErrorFlag) return result::EklzError;
  if (request.print) {
    if (subMode_ == kPrintingSubMode) return result::PrinterBusy;
    if (scenario_.device.printerFlags & 1) return result::NoPaper;
  }
  return result::Ok;
}

Device::Bytes Device::ReportCmd(std::span<const uint8_t> c) {
  const uint8_t marker = c[0];
  ReportRequest request;
  int code = ParseReportRequest(c, request);
  if (code != 0) return Refuse(static_cast<uint8_t>(code), marker);
  if (uint8_t refusal = ReportRefusal(request)) return Refuse(refusal, marker);
  std::shared_ptr<const ReportContent> content = Report(request);
  if (content->code != 0) return Refuse(static_cast<uint8_t>(content->code), marker);
  if (request.print) {
    for (const std::string& line : content->textLines) Print(line);
    Print("-- cut --");
    subMode_ = kPrintingSubMode;
    int perTick = std::max(1, scenario_.printer.linesPerTick);
    printTicksLeft_ = (static_cast<int64_t>(content->textLines.size()) + 1 + perTick - 1) / perTick;
    printStuck_ = scenario_.faults.printNeverFinishes;
    return Reply(marker);
  }
  const auto& endless = scenario_.faults.reportWithoutEnd;
  readingEndless_ = endless && zvlink::DecimalText(c).starts_with(*endless);
  reading_ = true;
  readingText_ = request.text;
  readingContent_ = std::move(content);
  readingNext_ = 1;
  return BlockReply(0);
}

std::shared_ptr<const ReportContent> Device::Report(const ReportRequest& request) {
  for (const auto& [asked, content] : reports_) {
    if (asked == request) return content;
  }
  auto content =
      std::make_shared<const ReportContent>(BuildReport(request, *journal_, scenario_.device));
  // The first few kept for good, the rest built each time: none is ever dropped for another,
  // so a session asking for many different reports does not trade one for the next.
  constexpr std::size_t kKept = 8;
  if (reports_.size() < kKept) reports_.emplace_back(request, content);
  return content;
}

const ReportContent& Device::Reading() const {
  static const ReportContent kNone;
  return readingContent_ ? *readingContent_ : kNone;
}

// The index must lie within the list that readingText_ selects; it is not checked here.
Device::Bytes Device::BlockReply(std::size_t index) const {
  Bytes r = Reply(command::EklzReading);
  // Block numbers start at 1 and wrap in one byte, so index 255 is sent as 0.
  r.push_back(static_cast<uint8_t>((index + 1) & 0xFF));
  if (readingText_) {
    Bytes line = ToCp866(Reading().textLines[index]);
    // A text block has exactly 16 bytes: short lines are filled with spaces and longer ones are
    // cut.
    line.resize(16, ' ');
    r.insert(r.end(), line.begin(), line.end());
  } else {
    Bytes f = EncodeFragment(Reading().fragments[index]);
    r.insert(r.end(), f.begin(), f.end());
  }
  return r;
}

Device::Bytes Device::ReadingCmd(std::span<const uint8_t> c) {
  if (c.size() != 2) return Refuse(result::BadLength, command::EklzReading);
  if (!reading_) return Refuse(result::NotReading, command::EklzReading);
  if (c[1] == 6) {
    reading_ = false;
    readingContent_.reset();
    return Reply(command::EklzReading);
  }
  std::size_t count = readingText_ ? Reading().textLines.size() : Reading().fragments.size();
  if (readingNext_ < count) return BlockReply(readingNext_++);
  if (readingEndless_ && count > 0) return BlockReply(count - 1);
  return Refuse(result::EndOfData, command::EklzReading);
}

ReportContent Device::ExpectedReport(std::string_view requestText) const {
  std::optional<Bytes> bytes = zvlink::ParseDecimalText(requestText);
  ReportContent content;
  if (!bytes || !IsReportRequest(*bytes)) {
    content.code = bytes ? result::BadValue : result::BadLength;
    return content;
  }
  ReportRequest request;
  content.code = ParseReportRequest(*bytes, request);
  if (content.code != 0) return content;
  return BuildReport(request, *journal_, scenario_.device);
}

// Drops the result code, so a request refused in parsing looks like an empty report;
// ExpectedReport tells them apart.
std::vector<Fragment> Device::ExpectedFragments(std::string_view requestText) const {
  return ExpectedReport(requestText).fragments;
}

std::vector<std::string> Device::ExpectedTextLines(std::string_view requestText) const {
  return ExpectedReport(requestText).textLines;
}

}  // namespace emulator
