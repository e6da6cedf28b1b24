// SPDX-License-Identifier: MIT
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "emulator/Calendar.h"

namespace emulator {

struct BlockVersion {
  int version = 0;
  int subversion = 0;
  int build = 0;
  int codePage = 0;
  friend bool operator==(const BlockVersion&, const BlockVersion&) = default;
};

// The receipt the register holds open (state 0: none).
struct OpenReceipt {
  int state = 0;    // 0 closed, 1 sale, 2 sale return, 3 sale annulment
  int number = -1;  // number of the current receipt; -1: the next one of the open shift
  int64_t sum = 0;  // hundredths
};

// What the register is and holds, apart from its EKLZ journal.
struct DeviceSettings {
  int mode = 1;
  int subMode = 0;
  OpenReceipt receipt;
  int cashier = 1;
  int hall = 1;
  bool fiscalized = true;
  bool passwordEntered = false;
  std::string password = "30";
  int decimalPlaces = 2;
  int model = 6;
  std::string firmwareVersion = "A.4";         // at most 8 characters
  std::string factoryNumber = "000012345678";  // digits, at most 12
  int port = 1;
  std::string inn = "007712345678";       // digits, at most 12
  std::string rnm = "000056781234";       // digits, at most 12
  std::string eklzNumber = "0123456789";  // digits, at most 10
  DateTime activation{{2004, 6, 15}, {10, 0, 0}};
  int activationShift = 120;
  Date fiscalisationDate{2003, 2, 3};
  int fiscalisationShift = 0;
  int tapeChars = 36;
  int tapePixels = 576;
  std::vector<BlockVersion> blocks{{3, 1, 1520, 866}, {2, 4, 211, 866}, {1, 0, 37, 1251}};
  int printerFlags = 0;
  int eklzErrorFlag = 0;  // 1: the EKLZ reports an unrecoverable error
  int remainingReregistrations = 3;
  int activationsMade = 2;
  int packetLength = 256;
  int fiscalMemoryShifts = 2100;  // shift records the fiscal memory holds in all
  int64_t nonResettableBase = 0;  // sales before the EKLZ journal began, hundredths
  int64_t cashIn = 100000;        // paid in at the open shift's start, hundredths
};

// Ways a failing or tampered EKLZ breaks a journal that otherwise adds up by construction. Each
// is off (0) unless a scenario sets it; KPK numbers and shifts name where it strikes.
struct Tamper {
  uint32_t missingKpk = 0;   // the document is gone: asked for, it is refused, its tape lacks it
  uint32_t repeatedKpk = 0;  // the document carries the KPK number of the one before it
  uint32_t totalOffKpk = 0;  // the document's total (fragment 6) is off by totalOffBy
  int64_t totalOffBy = 0;
  int shiftTotalOff = 0;  // the shift's totals report gives its sales off by shiftTotalOffBy
  int64_t shiftTotalOffBy = 0;
  uint32_t dateBackKpk = 0;      // the document is dated two days before its own date
  uint32_t otherFactoryKpk = 0;  // the report of this document names another factory number
  int otherFactoryShift = 0;     // the totals report of this shift names another factory number
};

// The generated EKLZ journal: an activation, then `shifts` shifts of receipts.
struct JournalSettings {
  uint64_t seed = 1;
  int shifts = 300;     // shifts in the journal, the open one included
  int minReceipts = 5;  // receipts per shift
  int maxReceipts = 30;
  bool lastShiftOpen = true;  // the last shift is still open (no closing yet)
  uint32_t firstKpk = 1;      // KPK number of the activation document
  Tamper tamper;
};

struct ClockSettings {
  std::optional<DateTime> start;  // none: shortly after the journal's last document
  int stepMs = 0;                 // the clock moves this much with every command
};

struct PrinterSettings {
  int linesPerTick = 8;  // tape lines a report printout gets through per command
  std::string tapeFile;  // when set, every printed line is appended to it (UTF-8)
};

// A raw reply given instead of the device's own, for the exact command text; the replies are
// used in turn, the last repeating.
struct ReplyOverride {
  std::string command;
  std::vector<std::string> replies;  // decimal-byte strings
};

// A chosen result code for a command: the device answers [code byte, code] with no data and
// does not run the command.
struct ResultOverride {
  std::string command;  // decimal-byte text
  bool prefix = false;  // true: any command whose text starts with `command`
  int code = 0;         // 0 to 255
  int times = 0;        // 0: every time; n: the first n matching commands only
  int skip = 0;         // the first `skip` matching commands are answered as usual
};

// A chosen result code for a driver member (applied by the driver component, not the device).
struct MemberResult {
  std::string member;  // a member name of the driver, e.g. "ReadBlockVersion"
  int code = 0;        // the driver's result code, e.g. -1
  int times = 0;       // 0: every time; n: the first n calls only
};

// Link faults, applied by the transport that carries the device's payloads. Exchanges are
// counted from 1 in the order command frames reach the device.
enum class LinkFaultKind { Lost, Cut, Garbage };

struct LinkFault {
  LinkFaultKind kind = LinkFaultKind::Lost;
  int at = 1;                  // the first exchange it hits
  int count = 1;               // exchanges hit from `at` on (Lost: 0 means never restored)
  int keepBytes = 0;           // Cut: bytes of the reply frame that are sent
  std::vector<uint8_t> bytes;  // Garbage: sent before the reply frame
};

struct Faults {
  std::vector<LinkFault> link;
  int baud = 0;         // 0 (not given): no delay; else 10 / baud seconds per byte
  int byteDelayUs = 0;  // per-byte delay in microseconds (wins over baud when set)
  // Readings whose request text starts with this never get 218: the last block repeats.
  std::optional<std::string> reportWithoutEnd;
  // Printouts never finish: the sub-mode stays 2 until the next leave-mode command.
  bool printNeverFinishes = false;
};

struct Scenario {
  std::string source = "defaults";  // file name or "defaults", for messages
  DeviceSettings device;
  JournalSettings journal;
  ClockSettings clock;
  PrinterSettings printer;
  std::vector<ReplyOverride> replies;
  std::vector<ResultOverride> results;
  std::vector<MemberResult> memberResults;
  Faults faults;
};

// The largest scenario file LoadScenario reads (1 MiB); a larger one is refused.
inline constexpr std::size_t kMaxScenarioBytes = 1024 * 1024;
// The deepest nesting of objects and lists a scenario may have; a deeper text is refused before
// it is parsed.
inline constexpr std::size_t kMaxScenarioDepth = 32;

// A scenario that cannot be used. what() names the file and the field, in Russian, as a user
// reads it: "s.json: journal.shifts: должно быть целым числом от 0 до 100000".
class ScenarioError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Parses JSON text: one value, an object, with no key twice in one object and nothing after
// it but white space. sourceName goes into messages. Throws ScenarioError.
Scenario ParseScenario(std::string_view jsonText, std::string_view sourceName = "scenario");
// Reads and parses a regular file of at most kMaxScenarioBytes. Throws ScenarioError (also when
// the file cannot be read, is too large, or is a folder, a FIFO or a device).
Scenario LoadScenario(const std::string& path);

// The per-byte delay in microseconds the faults ask for (0 for none).
int ByteDelayMicros(const Faults& faults);

}  // namespace emulator
