// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace driver {
class FiscalDriver;
}

namespace reports {

class RequestView;

// Bounds that keep a reading or a print wait from running for ever when the register stops
// answering sensibly. Both are far beyond any real report; the window and the command line
// may change them.
struct ReaderSettings {
  // How long PrintReportOnDevice waits for the register to finish printing.
  std::chrono::milliseconds printWait = std::chrono::minutes(10);
  // How many blocks one reading takes at most after its request.
  int maxBlocks = 200000;
};

// The program's one set of reader settings, taken from the environment at first use.
ReaderSettings& ReadingSettings();

// The defaults, with ZORVEL_PRINT_WAIT_SECONDS (1 to 604800) and ZORVEL_MAX_REPORT_BLOCKS
// (1 to 100000000) in their place when set to a whole number in range. A variable set to
// anything else is not used: `problem` then gets a line per variable that names it, its range
// and what it holds (empty when both are fine or unset).
ReaderSettings ReaderSettingsFromEnvironment(std::string* problem = nullptr);

// How a reading or a print wait ended. Only Whole is the register's own end; every other kind
// leaves the report short, and the caller says so where it stopped.
struct ReadingEnd {
  enum class Kind {
    Whole,         // the end-of-data code; for a print, SubMode 0
    Refused,       // the request itself failed; its "(<code>) <text>" line is already written
    BlockRefused,  // a "175005" failed with a code of the register's
    NoBlock,       // a reply that holds no block and no end-of-data code
    LinkLost,      // an exchange failed with -1
    BlockBound,    // maxBlocks blocks without an end
    PrintBound,    // the print did not end within printWait
    Stopped,       // the user (or a termination signal) asked to stop
    FileFailed,    // a line could not be written into the report file
  };
  Kind kind = Kind::Whole;
  int32_t code = 0;  // the driver's result, where the ending has one
  std::string text;
  long long count = 0;  // blocks taken (BlockBound) or seconds waited (PrintBound)

  bool IsWhole() const { return kind == Kind::Whole; }
};

// What a short ending was, for the line that marks it: "(<code>) <text>", or words for an
// ending that has no code of the driver's.
std::string ShortEndingReason(const ReadingEnd& end);

// The reason a run stopped on request gives.
inline constexpr const char* kStoppedReason = "снятие отчета прервано";
// The reason of a report file that no longer takes lines: "невозможно записать файл <path>: <why>".
std::string FileFailedReason();

// Sends a print request and waits while the register prints it (until SubMode reads 0), asking
// with RefreshMode at once and then every few milliseconds. A refused request writes
// "(<code>) <text>" into the report file and the journal. A RefreshMode that fails with a code
// other than -1 is asked again; -1, the printWait bound and a stop end the wait early.
ReadingEnd PrintReportOnDevice(RequestView& view, driver::FiscalDriver& driver,
                               const std::string& command);

// Sends the request for a report's text form and reads it back, one line of 16 characters per
// block, into the report file and the journal as the two flags allow.
ReadingEnd ReadTextReport(RequestView& view, driver::FiscalDriver& driver,
                          const std::string& command, bool suppressJournal, bool suppressFile);

// Sends the request for a report's digital form and reads it back, one fragment per block,
// decoding each into FragmentFields() and writing its lines as the two flags allow.
ReadingEnd ReadDigitalReport(RequestView& view, driver::FiscalDriver& driver,
                             const std::string& command, bool suppressJournal, bool suppressFile);

// How a reading ends. Every reply, the one to the request included, is looked at the same
// way:
// - byte 1 holds the end-of-data code: the reply is neither decoded nor written, and
//   "175006" ends the reading (a report with no blocks at all writes only its titles);
// - the request fails: its "(<code>) <text>" line goes to the file and the journal, whatever
//   the flags say, and nothing else is written (Refused);
// - a "175005" that fails with -1: the loop ends and "175006" is left for later (see
//   ReadingLeftOpen), since the register cannot be reached now (LinkLost);
// - a "175005" that fails with any other code, a reply with no block in it, maxBlocks blocks
//   without an end, a stop asked for before the next "175005", or a line that the report file
//   did not take (it cannot be opened or written; ReportFile().WriteFailed): the loop ends and
//   "175006" is sent. The journal says once "Невозможно открыть файл <path>" when the file
//   cannot be opened, or "Невозможно записать файл <path>" when it was open and a write failed.
// Nothing of a block that ends a reading is written.

// Set when a reading was cut by a lost link, so that "175006" still has to be sent.
bool& ReadingLeftOpen();
// Sends "175006" once if a reading was left open; for a caller that has just found the
// register answering. Its result is not looked at.
void EndReadingLeftOpen(driver::FiscalDriver& driver);

}  // namespace reports
