// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "emulator/Fragments.h"
#include "emulator/Journal.h"
#include "emulator/Reports.h"
#include "emulator/Scenario.h"

namespace emulator {

// Device result codes (reply byte 1); docs/commands.md gives their meaning.
namespace result {
inline constexpr uint8_t Ok = 0;
inline constexpr uint8_t UnknownCommand = 1;
inline constexpr uint8_t BadLength = 2;
inline constexpr uint8_t BadValue = 3;
inline constexpr uint8_t WrongMode = 4;
inline constexpr uint8_t WrongPassword = 5;
inline constexpr uint8_t ReceiptOpen = 6;
inline constexpr uint8_t NoDocument = 7;
inline constexpr uint8_t NoShift = 8;
inline constexpr uint8_t NotReading = 9;
inline constexpr uint8_t PrinterBusy = 10;
inline constexpr uint8_t NoBlock = 11;
inline constexpr uint8_t NoPaper = 12;
inline constexpr uint8_t ShiftNotClosed = 13;
inline constexpr uint8_t EklzError = 14;
inline constexpr uint8_t NotFiscalised = 15;
inline constexpr uint8_t EndOfData = 218;
}  // namespace result

// Command codes of the device (docs/commands.md).
namespace command {
inline constexpr uint8_t Mode = 16;
inline constexpr uint8_t DeviceOnOff = 17;
inline constexpr uint8_t EnterMode = 29;
inline constexpr uint8_t LeaveMode = 30;
inline constexpr uint8_t PrintLine = 31;
inline constexpr uint8_t CompletePrintout = 32;
inline constexpr uint8_t ReceiptSum = 33;
inline constexpr uint8_t BlockVersion = 34;
inline constexpr uint8_t State = 63;
inline constexpr uint8_t PrinterFlags = 69;
inline constexpr uint8_t ReadRegister = 145;
inline constexpr uint8_t EklzState = 174;
inline constexpr uint8_t EklzReading = 175;
}  // namespace command

inline constexpr int kReportMode = 6;
inline constexpr int kPrintingSubMode = 2;

// The emulated register with its EKLZ. One command payload in (its first byte the command
// code), one reply payload out (byte 0 the command code as a marker, byte 1 the result code,
// data from byte 2). Thread-compatible: one caller at a time, const members included (the
// journal keeps the last shift it made). Everything time-dependent moves
// with the commands it receives, so the same scenario and commands give the same replies.
class Device {
 public:
  Device();
  explicit Device(Scenario scenario);
  ~Device();
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  // Back to the state it was built in, as if built again from its scenario: mode, password,
  // exchanges and clock, printer and tape, reading, and the counters of the reply and result
  // overrides. The journal is kept (it follows from the scenario alone), so a reset costs far
  // less than building the register again. With `replies`, those stand in for the scenario's
  // reply overrides from now on.
  void Reset();
  void Reset(std::vector<ReplyOverride> replies);

  std::vector<uint8_t> Execute(std::span<const uint8_t> command);
  // The same with decimal-byte strings; text that is not whole groups 000 to 255 is answered
  // "000002" (wrong length).
  std::string ExecuteText(std::string_view commandText);

  const Scenario& GetScenario() const { return scenario_; }
  const Journal& GetJournal() const { return *journal_; }

  // What the register shows now.
  int Mode() const { return mode_; }
  int SubMode() const { return subMode_; }
  bool PasswordEntered() const { return passwordEntered_; }
  DateTime Now() const;
  uint64_t Exchanges() const { return exchanges_; }
  int64_t ReceiptSum() const;
  int ReceiptNumber() const;

  // Every line printed on the tape so far, UTF-8, oldest first; a cut is the line "-- cut --".
  const std::vector<std::string>& Tape() const { return tape_; }
  // Why the scenario's tape file missed a printed line ("PATH: reason", Russian), the first
  // time it did; "" while every line reached it.
  const std::string& TapeFileError() const { return tapeFileError_; }

  // What the report that a request names (print, digital or text, as a decimal-byte string)
  // holds according to the journal, or the code the device refuses it with. Independent of the
  // device's mode: it answers what the EKLZ holds.
  ReportContent ExpectedReport(std::string_view requestText) const;
  std::vector<Fragment> ExpectedFragments(std::string_view requestText) const;
  std::vector<std::string> ExpectedTextLines(std::string_view requestText) const;

  // The value a register read (145 r p q) gives, the way its reply carries it. For money and
  // count registers: the number; for the others, the reply's data bytes.
  std::vector<uint8_t> RegisterData(int reg, int first, int second) const;

 private:
  using Bytes = std::vector<uint8_t>;
  Bytes Dispatch(std::span<const uint8_t> c);
  Bytes Status(uint8_t code) const;
  Bytes EklzState() const;
  Bytes Register(std::span<const uint8_t> c) const;
  Bytes EnterModeCmd(std::span<const uint8_t> c);
  Bytes LeaveModeCmd(std::span<const uint8_t> c);
  Bytes PrintLineCmd(std::span<const uint8_t> c);
  Bytes CompletePrintoutCmd(std::span<const uint8_t> c);
  Bytes BlockVersionCmd(std::span<const uint8_t> c) const;
  Bytes ReportCmd(std::span<const uint8_t> c);
  Bytes ReadingCmd(std::span<const uint8_t> c);
  uint8_t ReportRefusal(const ReportRequest& request) const;
  bool CheckPassword(std::span<const uint8_t> c, std::size_t at, uint8_t& refusal) const;
  void Print(const std::string& line);
  void Tick();
  Bytes BlockReply(std::size_t index) const;
  // The report a request gives. The journal and the device's settings do not change after
  // the register is made, so the first few reports asked are kept: a session that asks for
  // the same report again (a workflow's readings, a fuzz run's inputs) builds it once.
  std::shared_ptr<const ReportContent> Report(const ReportRequest& request);
  const ReportContent& Reading() const;

  Scenario scenario_;
  std::unique_ptr<Journal> journal_;
  int mode_ = 1;
  int subMode_ = 0;
  bool passwordEntered_ = false;
  uint64_t exchanges_ = 0;
  int64_t printTicksLeft_ = 0;
  bool printStuck_ = false;
  std::vector<std::string> tape_;
  std::string tapeFileError_;
  std::vector<std::size_t> replyNext_;
  std::vector<int> resultUsed_;
  // The report being read: its blocks (fragments or text lines) and the next one to send.
  bool reading_ = false;
  bool readingText_ = false;
  bool readingEndless_ = false;
  std::shared_ptr<const ReportContent> readingContent_;
  std::size_t readingNext_ = 0;
  std::vector<std::pair<ReportRequest, std::shared_ptr<const ReportContent>>> reports_;
  int64_t clockStart_ = 0;
};

}  // namespace emulator
