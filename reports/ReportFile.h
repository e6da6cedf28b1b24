// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/clock/Clock.h"
#include "platform/files/TextFile.h"

namespace reports {

class RequestView;

// The report file's values, shared by every writer of the file and kept for the program's
// whole run. Texts are UTF-8 here; the file itself is written in code page 1251 (or UTF-8, see
// Utf8) with CR LF.
struct ReportFileValues {
  // Full path of the report file; empty at start, kept after a run so it can be offered again.
  std::string ReportPath;
  // The one stream through which the file is written; closed between writers.
  platform::files::TextFile ReportStream;
  // Set when the user chose to append to an existing file, cleared on an overwrite. While it
  // is set the file dialog offers the last path and the device dump writes nothing.
  bool AppendMode = false;
  // Set when this run's file was opened to append to its old contents; the device dump is
  // written only into a file the run creates or overwrites, whatever AppendMode says.
  bool Appending = false;
  // Set when the report file could not be reopened, written or closed (a full disk) since the
  // last file was chosen: the run stops and says the file is not whole.
  bool WriteFailed = false;
  // Set when the user was told that the report file could not be opened or written (the
  // open-failure or the write-failure message below); the command line clears it before a run
  // and reads it after: that run's report is not in the file, whatever the driver says.
  bool FailureTold = false;
  // Set while a run holds the stream open from the header to its end (see HoldReportStream).
  bool Held = false;
  // The file's text in UTF-8 rather than code page 1251 (zorvel-cli --encoding utf-8; the
  // window never sets it). Line ends are CR LF either way.
  bool Utf8 = false;
  // Where the run's output begins in the file: 0 for a file it creates or overwrites, the old
  // size for one it appends to; so that the run's part can be read back on its own. Empty
  // until a file is opened by ChooseReportFile.
  std::optional<uint64_t> RunStart;
};

// The program's one set of report-file values.
ReportFileValues& ReportFile();

// The longest path that ReportPath holds, in characters. A longer path from the file dialog
// is refused with the open-failure message rather than cut.
inline constexpr std::size_t kMaxReportPathChars = 255;

// The block that opens each run's output in the file.
inline constexpr std::string_view kReportHeader =
    "\n\n*********************************************\nОтчеты из ЭКЛЗ\n"
    "*********************************************\n";

// "Ошибка: (<code>) <text>": the line that ends a run's output when the register refuses the
// report mode. It is written with no line end after it.
std::string ReportModeErrorLine(int32_t code, const std::string& text);

// How the device dump at the top of a new file ended. Every kind but Whole has left `mark` in
// the file where the dump stopped (unless the file could not be opened for it).
struct DumpEnd {
  enum class Kind {
    Whole,    // every value read; nothing written in place of one
    Cut,      // a request refused or the link lost: a value or a section is not in the file
    Stopped,  // a stop asked for ended it before its next exchange
  };
  Kind kind = Kind::Whole;
  std::string mark;  // "Сведения о ККМ сняты не полностью: <reason>"

  bool IsWhole() const { return kind == Kind::Whole; }
};
std::string DumpCutLine(const std::string& reason);

// "Невозможно открыть файл <path>: <reason>": shown when the report file cannot be opened.
// The reason is the system's, or the file's kind, from the report stream's last failure
// (FileFailureReason); without one the message ends at the path.
std::string OpenFailedMessage(const std::string& path);
// "Невозможно записать файл <path>: <reason>": shown after a run whose writes into the report
// file failed (the file lacks what the journal shows).
std::string WriteFailedMessage(const std::string& path);
// How the two messages begin, whatever the path and the reason.
inline constexpr std::string_view kOpenFailedText = "Невозможно открыть файл ";
inline constexpr std::string_view kWriteFailedText = "Невозможно записать файл ";
// Why the report file last failed to open or take lines since it was chosen, in Russian ("нет
// места на диске"); empty when it did not.
std::string FileFailureReason();

// The default file name of a run started at time: day, month, four-digit year, "_", hour,
// minute, second, ".txt", without leading zeros and without a folder (7 March 2005 9:05:02
// gives "732005_952.txt").
std::string DefaultReportFileName(const platform::clock::LocalTime& time);

enum class ChooseResult {
  Opened,     // ReportStream is open on ReportPath
  Cancelled,  // the user cancelled the file dialog; nothing was shown or written
  Failed,     // the file cannot be opened; the message has been shown
};

// Lets the user choose the report file (Save As through the window's dialog host, the
// file-exists dialog through the window) and opens it: a new file or an overwrite for writing
// from the start, an existing file for appending. Sets or clears AppendMode as the choice
// says. A file without write permission is made writable for an overwrite and stays so.
// A regular file counts as existing even when it cannot be read, and so does a symbolic link
// whose target is missing: neither is written through without the user's choice.
ChooseResult ChooseReportFile(RequestView& view, const platform::clock::LocalTime& started);

// Opens ReportPath for appending into ReportStream and writes the header block; the stream
// stays open for the caller. false when the file cannot be opened (nothing written).
bool WriteReportHeader();

// Opens ReportPath for appending, writes line and a line end, closes. The line is written as
// it is: a "%" stays a "%". false when the file cannot be opened or written.
bool AppendReportLine(std::string_view line);

// Opens ReportPath for appending into ReportStream (closing whatever it held); false when the
// file cannot be opened.
bool OpenReportStream();
// Writes text into the open ReportStream as it is, "\n" as a line end; false when the stream
// is closed or the write failed.
bool WriteReportText(std::string_view text);
// Writes line and a line end into the open ReportStream and hands them to the system; false
// (and WriteFailed set) when that failed.
bool WriteReportLine(std::string_view line);
// The same, but the line stays in the stream's buffer until FlushReportStream (or a close).
bool WriteReportLineHeld(std::string_view line);
// Hands what the stream holds to the system; false (and WriteFailed set) when that failed.
bool FlushReportStream();
// Closes ReportStream if it is open (the window does it too when it is destroyed); while the
// stream is held it is only flushed.
void CloseReportStream();
// While held, the stream that is open stays open for every writer (OpenReportStream keeps it,
// CloseReportStream flushes it), so that a long run does not reopen the file for every line;
// every line still reaches the disk as it is written. Released, the next close closes it.
void HoldReportStream(bool hold);

}  // namespace reports
