#include "reports/Readers.h"

#include <cstdio>
#include <cstdlib>
#include <optional>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/RawChannel.h"
#include "driver/StatusLine.h"
#include "reports/Fragments.h"
#include "reports/MainWindowView.h"
#include "reports/ReportFile.h"

namespace reports {

namespace dispid = driver::dispid;

namespace {

constexpr const char* kNextBlock = "175005";
constexpr const char* kEndReading = "175006";
constexpr int32_t kEndOfData = 218;
constexpr int32_t kNoLink = -1;

// ResultLine and ParamLine from the driver, shown in the window.
void ShowDriverResult(MainWindowView& view, driver::FiscalDriver& driver) {
  driver::StatusLines lines = driver::ReadStatusLines(driver);
  view.Fields().ResultLine = lines.result;
  view.Fields().ParamLine = lines.param;
  view.UpdateData(false);
}

// The report file for the length of one reading. If ReportPath cannot be opened, the lines
// meant for it are dropped and the journal says so once, at the first line dropped.
class ReadingFile {
 public:
  explicit ReadingFile(MainWindowView& view) : view_(view) { open_ = OpenReportStream(); }
  ~ReadingFile() { Close(); }
  ReadingFile(const ReadingFile&) = delete;
  ReadingFile& operator=(const ReadingFile&) = delete;

  void Line(const std::string& line) {
    if (open_ && WriteReportLine(line)) return;
    if (!noted_) {
      noted_ = true;
      view_.JournalAppend(OpenFailedMessage(ReportFile().ReportPath));
    }
  }
  void Close() {
    if (open_) CloseReportStream();
    open_ = false;
  }

 private:
  MainWindowView& view_;
  bool open_ = false;
  bool noted_ = false;
};

// Hands each block's reply to take, from the reply to the request itself on, asking for the
// next with "175005", until the end-of-data code or one of the bounded ends (see Readers.h).
// Then ends the reading on the register where it can still be reached.
template <typename Take>
void ReadBlocks(MainWindowView& view, driver::FiscalDriver& driver, std::string reply, Take take) {
  const int maxBlocks = ReadingSettings().maxBlocks;
  bool linkLost = false;
  for (int blocks = 0;;) {
    if (!driver::HasByteAt(reply, 3)) {
      ShowDriverResult(view, driver);
      break;
    }
    if (driver::ReadDecimalByte(reply, 3) == kEndOfData) break;
    take(reply);
    if (++blocks >= maxBlocks) {
      char note[128];
      std::snprintf(note, sizeof note, "Чтение отчета прервано после %d блоков", blocks);
      view.JournalAppend(note);
      break;
    }
    driver::CheckedReply next = driver::ExchangeChecked(driver, kNextBlock);
    if (next.errorCode == kNoLink) {
      linkLost = true;
      ShowDriverResult(view, driver);
      break;
    }
    reply = std::move(next.reply);
  }
  if (!linkLost) driver::Exchange(driver, kEndReading);
}

// 1 to max from the variable's digits, or nothing when unset or not such a number.
std::optional<long long> WholeNumberFromEnvironment(const char* name, long long max) {
  const char* text = std::getenv(name);
  if (!text || !*text) return std::nullopt;
  long long value = 0;
  for (const char* p = text; *p; ++p) {
    if (*p < '0' || *p > '9') return std::nullopt;
    value = value * 10 + (*p - '0');
    if (value > max) return std::nullopt;
  }
  if (value < 1) return std::nullopt;
  return value;
}

}  // namespace

ReaderSettings& ReadingSettings() {
  static ReaderSettings settings = ReaderSettingsFromEnvironment();
  return settings;
}

ReaderSettings ReaderSettingsFromEnvironment() {
  ReaderSettings settings;
  if (auto seconds = WholeNumberFromEnvironment("ZORVEL_PRINT_WAIT_SECONDS", 604800))
    settings.printWait = std::chrono::seconds(*seconds);
  if (auto blocks = WholeNumberFromEnvironment("ZORVEL_MAX_REPORT_BLOCKS", 100000000))
    settings.maxBlocks = static_cast<int>(*blocks);
  return settings;
}

void PrintReportOnDevice(MainWindowView& view, driver::FiscalDriver& driver,
                         const std::string& command) {
  driver.PutText(dispid::CommandText, command);
  driver.Call(dispid::ExecuteCommand);
  if (driver.GetI4(dispid::ErrorCode) != 0) {
    ShowDriverResult(view, driver);
    return;
  }
  const auto bound = ReadingSettings().printWait;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  do {
    driver.Call(dispid::RefreshMode);
    if (driver.GetI4(dispid::ErrorCode) != 0) {
      ShowDriverResult(view, driver);
      return;
    }
    if (driver.GetI4(dispid::SubMode) == 0) return;
  } while (std::chrono::steady_clock::now() < deadline);
  char note[128];
  std::snprintf(
      note, sizeof note, "Печать отчета не закончилась за %lld с",
      static_cast<long long>(std::chrono::duration_cast<std::chrono::seconds>(bound).count()));
  view.JournalAppend(note);
  ShowDriverResult(view, driver);
}

void ReadTextReport(MainWindowView& view, driver::FiscalDriver& driver, const std::string& command,
                    bool suppressJournal, bool suppressFile) {
  ReadingFile file(view);
  driver::CheckedReply first = driver::ExchangeChecked(driver, command);
  if (first.errorCode != 0) {
    ShowDriverResult(view, driver);
    return;
  }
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
  ReadBlocks(view, driver, std::move(first.reply), take);
}

void ReadDigitalReport(MainWindowView& view, driver::FiscalDriver& driver,
                       const std::string& command, bool suppressJournal, bool suppressFile) {
  ReadingFile file(view);
  driver::CheckedReply first = driver::ExchangeChecked(driver, command);
  if (first.errorCode != 0) {
    const std::string line = driver::FormatStatusLine(driver.GetI4(dispid::ErrorCode),
                                                      driver.GetText(dispid::ErrorText));
    file.Line(line);
    view.JournalAppend(line);
    ShowDriverResult(view, driver);
    return;
  }
  if (!suppressJournal) {
    file.Line("Цифровой отчет");
    view.JournalAppend("Цифровой отчет");
  }
  auto take = [&](const std::string& reply) {
    DecodeFragment(reply);
    const std::vector<std::string> lines = FragmentLines(FragmentFields());
    if (!suppressJournal) {
      for (const auto& line : lines) view.JournalAppend(line);
    }
    if (!suppressFile) {
      for (const auto& line : lines) file.Line(line);
    }
  };
  ReadBlocks(view, driver, std::move(first.reply), take);
}

}  // namespace reports
