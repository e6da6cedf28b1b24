#pragma once

#include <chrono>
#include <string>

namespace driver {
class FiscalDriver;
}

namespace reports {

class MainWindowView;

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
// (1 to 100000000) in their place when set to a whole number in range; any other value leaves
// the default.
ReaderSettings ReaderSettingsFromEnvironment();

// Sends a print request and waits while the register prints it (until SubMode reads 0).
// The wait also ends when RefreshMode fails (the status lines then show why) or when the
// printWait bound runs out (the journal then says so).
void PrintReportOnDevice(MainWindowView& view, driver::FiscalDriver& driver,
                         const std::string& command);

// Sends the request for a report's text form and reads it back, one line of 16 characters per
// block, into the report file and the journal as the two flags allow.
void ReadTextReport(MainWindowView& view, driver::FiscalDriver& driver, const std::string& command,
                    bool suppressJournal, bool suppressFile);

// Sends the request for a report's digital form and reads it back, one fragment per block,
// decoding each into FragmentFields() and writing its lines as the two flags allow.
void ReadDigitalReport(MainWindowView& view, driver::FiscalDriver& driver,
                       const std::string& command, bool suppressJournal, bool suppressFile);

// How a reading ends. Every reply, the one to the request included, is looked at the same
// way:
// - byte 1 holds the end-of-data code: the reply is neither decoded nor written, and
//   "175006" ends the reading (a report with no blocks at all writes only its titles);
// - a "175005" exchange that fails with -1 (the link is lost): the loop ends, the status
//   lines show the failure, and "175006" is not sent, since the register cannot be reached;
// - a reply too short to hold byte 1 (the register answered nothing usable): the loop ends,
//   the status lines show the driver's result, and "175006" is sent;
// - maxBlocks blocks taken without an end: the loop ends, the journal says so, and "175006"
//   is sent.
// Any other result code of "175005" does not end the reading while its reply holds a block.
// A report file that cannot be opened: the reading goes on for the journal, the lines meant
// for the file are dropped, and the journal says "Невозможно открыть файл <path>" once.

}  // namespace reports
