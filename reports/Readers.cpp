// SPDX-License-Identifier: MIT
#include "reports/Readers.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <thread>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/RawChannel.h"
#include "driver/StatusLine.h"
#include "reports/Fragments.h"
#include "reports/ReportFile.h"
#include "reports/RequestView.h"

namespace reports {

namespace dispid = driver::dispid;

namespace {

const std::string kNextBlock = "175005";
constexpr const char* kEndReading = "175006";
constexpr int32_t kEndOfData = 218;
constexpr int32_t kNoLink = -1;
// How often the print wait asks whether the register has finished printing.
constexpr auto kPrintPoll = std::chrono::milliseconds(5);

// ResultLine and ParamLine from the driver, shown in the window.
void ShowDriverResult(RequestView& view, driver::FiscalDriver& driver) {
  driver::StatusLines lines = driver::ReadStatusLines(driver);
  view.Fields().ResultLine = lines.result;
  view.Fields().ParamLine = lines.param;
  view.UpdateData(false);
}

// The report file for the length of one reading. If ReportPath cannot be opened, the lines
// meant for it are dropped and the journal says so once, at the first line dropped.
class ReadingFile {
 public:
  explicit ReadingFile(RequestView& view) : view_(view) { open_ = OpenReportStream(); }
  ~ReadingFile() { Close(); }
  ReadingFile(const ReadingFile&) = delete;
  ReadingFile& operator=(const ReadingFile&) = delete;

  void Line(const std::string& line) {
    if (!open_) return Failed(OpenFailedMessage(ReportFile().ReportPath));
    if (!WriteReportLineHeld(line)) Failed(WriteFailedMessage(ReportFile().ReportPath));
  }
  // Hands the lines of a block to the system before the register is asked for the next.
  void Flush() {
    if (open_ && !FlushReportStream()) Failed(WriteFailedMessage(ReportFile().ReportPath));
  }
  void Close() {
    if (open_) Flush();
    if (open_) CloseReportStream();
    open_ = false;
  }

 private:
  // The file lacks a line of the report: the reading stops at the next block. The journal says
  // once whether the file could not be opened or did not take what was written.
  void Failed(const std::string& message) {
    ReportFile().WriteFailed = true;
    if (!noted_) {
      noted_ = true;
      view_.JournalAppend(message);
    }
  }

  RequestView& view_;
  bool open_ = false;
  bool noted_ = false;
};

using Kind = ReadingEnd::Kind;

bool readingLeftOpen = false;

ReadingEnd DriverEnding(Kind kind, driver::FiscalDriver& driver) {
  ReadingEnd end;
  end.kind = kind;
  end.code = driver.GetI4(dispid::ErrorCode);
  end.text = driver.GetText(dispid::ErrorText);
  return end;
}

// A refused request: its "(<code>) <text>" line into the file and the journal, whatever the
// flags say, and the status lines.
ReadingEnd Refused(RequestView& view, driver::FiscalDriver& driver, ReadingFile& file) {
  ReadingEnd end = DriverEnding(Kind::Refused, driver);
  const std::string line = driver::FormatStatusLine(end.code, end.text);
  file.Line(line);
  view.JournalAppend(line);
  ShowDriverResult(view, driver);
  return end;
}

// Hands each block's reply to take, from the reply to the request itself on, asking for the
// next with "175005", until the end-of-data code or one of the short endings (see Readers.h).
// Then ends the reading on the register where it can still be reached.
template <typename Take>
ReadingEnd ReadBlocks(RequestView& view, driver::FiscalDriver& driver, ReadingFile& file,
                      std::string reply, Take take) {
  const int maxBlocks = ReadingSettings().maxBlocks;
  ReadingEnd end;
  driver::CheckedReply next;
  for (int blocks = 0;;) {
    if (driver::HasByteAt(reply, 3) && driver::ReadDecimalByte(reply, 3) == kEndOfData) break;
    if (!driver::HasByteAt(reply, 9)) {
      end = DriverEnding(Kind::NoBlock, driver);
      break;
    }
    take(reply);
    file.Flush();
    if (ReportFile().WriteFailed) {
      end.kind = Kind::FileFailed;
      break;
    }
    if (++blocks >= maxBlocks) {
      end.kind = Kind::BlockBound;
      end.count = blocks;
      break;
    }
    if (view.StopRequested()) {
      end.kind = Kind::Stopped;
      break;
    }
    next = driver::ExchangeChecked(driver, kNextBlock);
    if (next.errorCode != 0) {
      end = DriverEnding(next.errorCode == kNoLink ? Kind::LinkLost : Kind::BlockRefused, driver);
      break;
    }
    reply.swap(next.reply);
  }
  if (!end.IsWhole()) ShowDriverResult(view, driver);
  if (end.kind == Kind::LinkLost) {
    readingLeftOpen = true;
  } else {
    driver::Exchange(driver, kEndReading);
  }
  return end;
}

struct EnvironmentBound {
  const char* name;
  long long max;
  const char* what;  // what the number counts, for the message
};
constexpr EnvironmentBound kPrintWaitVariable{"ZORVEL_PRINT_WAIT_SECONDS", 604800, "секунд"};
constexpr EnvironmentBound kMaxBlocksVariable{"ZORVEL_MAX_REPORT_BLOCKS", 100000000, "блоков"};

// 1 to max from the variable's digits; nothing when it is unset or empty, and, when it holds
// anything else, nothing with the problem told in `problem`.
std::optional<long long> WholeNumberFromEnvironment(const EnvironmentBound& bound,
                                                    std::string& problem) {
  const char* text = std::getenv(bound.name);
  if (!text || !*text) return std::nullopt;
  long long value = 0;
  bool good = true;
  for (const char* p = text; *p && good; ++p) {
    good = *p >= '0' && *p <= '9';
    if (good) value = value * 10 + (*p - '0');
    good = good && value <= bound.max;
  }
  if (good && value >= 1) return value;
  std::string shown(text);
  if (shown.size() > 40) shown = shown.substr(0, 40) + "…";
  char range[64];
  std::snprintf(range, sizeof range, "от 1 до %lld", bound.max);
  if (!problem.empty()) problem += "\n";
  problem += std::string(bound.name) + ": нужно целое число " + bound.what + " " + range +
             ", задано «" + shown + "»";
  return std::nullopt;
}

}  // namespace

ReaderSettings& ReadingSettings() {
  static ReaderSettings settings = ReaderSettingsFromEnvironment();
  return settings;
}

ReaderSettings ReaderSettingsFromEnvironment(std::string* problem) {
  ReaderSettings settings;
  std::string told;
  if (auto seconds = WholeNumberFromEnvironment(kPrintWaitVariable, told))
    settings.printWait = std::chrono::seconds(*seconds);
  if (auto blocks = WholeNumberFromEnvironment(kMaxBlocksVariable, told))
    settings.maxBlocks = static_cast<int>(*blocks);
  if (problem) *problem = told;
  return settings;
}

std::string FileFailedReason() {
  const std::string reason = FileFailureReason();
  return "невозможно записать файл " + ReportFile().ReportPath +
         (reason.empty() ? "" : ": " + reason);
}

bool& ReadingLeftOpen() { return readingLeftOpen; }

void EndReadingLeftOpen(driver::FiscalDriver& driver) {
  if (!readingLeftOpen) return;
  readingLeftOpen = false;
  driver::Exchange(driver, kEndReading);
}

std::string ShortEndingReason(const ReadingEnd& end) {
  char text[160];
  switch (end.kind) {
    case Kind::Whole:
      return {};
    case Kind::Refused:
    case Kind::BlockRefused:
    case Kind::LinkLost:
      return driver::FormatStatusLine(end.code, end.text);
    case Kind::NoBlock:
      return end.code == 0
                 ? std::string("ответ ККМ без данных отчета")
                 : "ответ ККМ без данных отчета: " + driver::FormatStatusLine(end.code, end.text);
    case Kind::BlockBound:
      std::snprintf(text, sizeof text, "прочитано %lld блоков, конец отчета не получен", end.count);
      return text;
    case Kind::PrintBound:
      std::snprintf(text, sizeof text, "печать отчета не закончилась за %lld с", end.count);
      return text;
    case Kind::Stopped:
      return kStoppedReason;
    case Kind::FileFailed:
      return FileFailedReason();
  }
  return {};
}

ReadingEnd PrintReportOnDevice(RequestView& view, driver::FiscalDriver& driver,
                               const std::string& command) {
  driver.PutText(dispid::CommandText, command);
  driver.Call(dispid::ExecuteCommand);
  if (driver.GetI4(dispid::ErrorCode) != 0) {
    ReadingFile file(view);
    return Refused(view, driver, file);
  }
  // Said while it lasts: the register's own printer can keep the run waiting long.
  struct Printing {
    RequestView& view;
    explicit Printing(RequestView& v) : view(v) { view.SetPrinting(true); }
    ~Printing() { view.SetPrinting(false); }
  } printing(view);
  const auto bound = ReadingSettings().printWait;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  ReadingEnd end;
  do {
    const auto asked = std::chrono::steady_clock::now();
    driver.Call(dispid::RefreshMode);
    const int32_t code = driver.GetI4(dispid::ErrorCode);
    if (code == kNoLink) {
      end = DriverEnding(Kind::LinkLost, driver);
      break;
    }
    // Any other failure says nothing of the print: asked again within the bound.
    if (code == 0 && driver.GetI4(dispid::SubMode) == 0) return end;
    if (view.StopRequested()) {
      end.kind = Kind::Stopped;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      end.kind = Kind::PrintBound;
      // In whole seconds, rounded up: a bound under a second is not "0 с".
      end.count =
          (std::chrono::duration_cast<std::chrono::milliseconds>(bound).count() + 999) / 1000;
      break;
    }
    // Printing takes the register seconds: asking again at once would only keep a processor and
    // the line busy. An asking slower than the pace (a slow line) is not waited after.
    std::this_thread::sleep_until(std::min(asked + kPrintPoll, deadline));
  } while (true);
  ShowDriverResult(view, driver);
  return end;
}

ReadingEnd ReadTextReport(RequestView& view, driver::FiscalDriver& driver,
                          const std::string& command, bool suppressJournal, bool suppressFile) {
  ReadingFile file(view);
  driver::CheckedReply first = driver::ExchangeChecked(driver, command);
  if (first.errorCode != 0) return Refused(view, driver, file);
  if (!suppressJournal) {
    for (const char* title : {" ", "Текстовый отчет"}) {
      file.Line(title);
      view.JournalAppend(title);
    }
  }
  // Bytes 3 to 18 are the line's 16 characters; a short reply gives a shorter line.
  auto take = [&](const std::string& reply) {
    const std::string line = OemText(reply, 3, 16);
    if (!suppressFile) file.Line(line);
    if (!suppressJournal) view.JournalAppend(line);
  };
  return ReadBlocks(view, driver, file, std::move(first.reply), take);
}

ReadingEnd ReadDigitalReport(RequestView& view, driver::FiscalDriver& driver,
                             const std::string& command, bool suppressJournal, bool suppressFile) {
  ReadingFile file(view);
  driver::CheckedReply first = driver::ExchangeChecked(driver, command);
  if (first.errorCode != 0) return Refused(view, driver, file);
  if (!suppressJournal) {
    file.Line("Цифровой отчет");
    view.JournalAppend("Цифровой отчет");
  }
  auto take = [&](const std::string& reply) {
    DecodeFragment(reply);
    const std::vector<std::string> lines = FragmentLines(FragmentFields());
    if (!suppressJournal) {
      for (const std::string& line : lines) view.JournalAppend(line);
    }
    if (!suppressFile) {
      for (const std::string& line : lines) file.Line(line);
    }
  };
  return ReadBlocks(view, driver, file, std::move(first.reply), take);
}

}  // namespace reports
