// SPDX-License-Identifier: MIT
#include "reports/ReportFile.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "platform/dialogs/Host.h"
#include "platform/text/CodePages.h"
#include "reports/RequestView.h"

namespace reports {

using platform::dialogs::MessageButtons;
using platform::dialogs::MessageIcon;
using platform::files::OpenMode;

namespace {

// The file dialog and the file-exists dialog take turns until the user settles on a file.
// A person settles long before this; a scripted host that always says "choose again" must
// not keep the program going round for ever, so past this many rounds it counts as a cancel.
constexpr int kMaxChooseRounds = 1000;

std::size_t CharCount(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) {
    if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++n;
  }
  return n;
}

// Whether the name is an existing file: a regular file, readable or not, or a symbolic link
// that leads nowhere (opened to write, it would create its target wherever it points). A
// FIFO, a device or a folder is no file to ask about; opening it tells why it is refused.
bool NameTaken(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  return ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

void ShowOpenFailed(RequestView& view, const std::string& path) {
  ReportFile().FailureTold = true;
  view.DialogHost().MessageBox(OpenFailedMessage(path), MessageButtons::Ok, MessageIcon::Warning);
}

}  // namespace

ReportFileValues& ReportFile() {
  static ReportFileValues values;
  return values;
}

std::string ReportModeErrorLine(int32_t code, const std::string& text) {
  // The driver's text is appended, never used as a format.
  return "Ошибка: (" + std::to_string(code) + ") " + text;
}

std::string DumpCutLine(const std::string& reason) {
  return "Сведения о ККМ сняты не полностью: " + reason;
}

namespace {

std::string WithReason(std::string_view text, const std::string& path) {
  std::string message = std::string(text) + path;
  if (const std::string reason = FileFailureReason(); !reason.empty()) message += ": " + reason;
  return message;
}

}  // namespace

std::string OpenFailedMessage(const std::string& path) { return WithReason(kOpenFailedText, path); }

std::string WriteFailedMessage(const std::string& path) {
  return WithReason(kWriteFailedText, path);
}

std::string FileFailureReason() {
  const platform::files::FileFailure& failure = ReportFile().ReportStream.LastFailure();
  return failure.Failed() ? failure.Text() : std::string();
}

std::string DefaultReportFileName(const platform::clock::LocalTime& t) {
  char name[96];
  std::snprintf(name, sizeof name, "%d%d%d_%d%d%d.txt", t.day, t.month, t.year, t.hour, t.minute,
                t.second);
  return name;
}

ChooseResult ChooseReportFile(RequestView& view, const platform::clock::LocalTime& started) {
  ReportFileValues& file = ReportFile();
  file.ReportStream.Close();
  file.ReportStream.ClearFailure();
  file.WriteFailed = false;
  file.Appending = false;
  file.RunStart.reset();
  for (int round = 0; round < kMaxChooseRounds; ++round) {
    if (!file.AppendMode) file.ReportPath = DefaultReportFileName(started);

    platform::dialogs::SaveAsRequest request;
    request.initialName = file.ReportPath;
    request.defaultExtension = "txt";
    request.filter = "Текстовые файлы (*.txt)|*.txt|Все файлы (*.*)|*.*||";
    std::optional<std::string> chosen = view.DialogHost().SaveAs(request);
    if (!chosen) return ChooseResult::Cancelled;

    // A path that ReportPath cannot hold is refused whole; ReportPath keeps its last value.
    if (CharCount(*chosen) > kMaxReportPathChars) {
      file.ReportStream.SetFailure({platform::files::FileRefusal::Failed, ENAMETOOLONG});
      ShowOpenFailed(view, *chosen);
      return ChooseResult::Failed;
    }
    file.ReportPath = *chosen;

    if (!NameTaken(file.ReportPath)) {
      // Created, never emptied: a file or a link that takes the name meanwhile is refused.
      if (!file.ReportStream.Open(file.ReportPath, OpenMode::Create)) {
        ShowOpenFailed(view, file.ReportPath);
        return ChooseResult::Failed;
      }
      file.RunStart = 0;
      return ChooseResult::Opened;
    }

    switch (view.AskFileExists()) {
      case 1: {  // append
        std::error_code sizeError;
        const auto size = std::filesystem::file_size(file.ReportPath, sizeError);
        if (!file.ReportStream.Open(file.ReportPath, OpenMode::Append)) {
          ShowOpenFailed(view, file.ReportPath);
          return ChooseResult::Failed;
        }
        file.RunStart = sizeError ? 0 : static_cast<uint64_t>(size);
        file.AppendMode = true;
        file.Appending = true;
        return ChooseResult::Opened;
      }
      case 2:  // overwrite
        if (!file.ReportStream.Open(file.ReportPath, OpenMode::Write)) {
          platform::files::ClearReadOnly(file.ReportPath);
          if (!file.ReportStream.Open(file.ReportPath, OpenMode::Write)) {
            ShowOpenFailed(view, file.ReportPath);
            return ChooseResult::Failed;
          }
        }
        file.AppendMode = false;
        file.RunStart = 0;
        return ChooseResult::Opened;
      default:  // choose another file
        break;
    }
  }
  return ChooseResult::Cancelled;
}

bool OpenReportStream() {
  ReportFileValues& file = ReportFile();
  if (file.Held && file.ReportStream.IsOpen()) return true;
  return file.ReportStream.Open(file.ReportPath, OpenMode::Append);
}

void HoldReportStream(bool hold) { ReportFile().Held = hold; }

namespace {

// The text as the file takes it, into buffer (kept from line to line for its capacity).
void InFileCodePage(std::string_view text, std::string& buffer) {
  buffer.clear();
  if (ReportFile().Utf8)
    buffer.append(text);
  else
    buffer = platform::text::Utf8ToCp1251(text);
}

std::string& LineBuffer() {
  static std::string buffer;
  return buffer;
}

}  // namespace

bool WriteReportText(std::string_view text) {
  ReportFileValues& file = ReportFile();
  const bool open = file.ReportStream.IsOpen();
  std::string& buffer = LineBuffer();
  InFileCodePage(text, buffer);
  const bool written = file.ReportStream.Write(buffer);
  if (open && !written) file.WriteFailed = true;
  return written;
}

bool WriteReportLine(std::string_view line) {
  // Each line reaches the disk as it is written, so that a full disk stops the run at the line
  // that did not fit and a run cut off leaves every line before it in the file.
  return WriteReportLineHeld(line) && FlushReportStream();
}

bool WriteReportLineHeld(std::string_view line) {
  ReportFileValues& file = ReportFile();
  const bool open = file.ReportStream.IsOpen();
  std::string& buffer = LineBuffer();
  InFileCodePage(line, buffer);
  buffer.push_back('\n');
  const bool written = file.ReportStream.Write(buffer);
  if (open && !written) file.WriteFailed = true;
  return written;
}

bool FlushReportStream() {
  ReportFileValues& file = ReportFile();
  if (!file.ReportStream.IsOpen()) return false;
  if (file.ReportStream.Flush()) return true;
  file.WriteFailed = true;
  return false;
}

void CloseReportStream() {
  ReportFileValues& file = ReportFile();
  if (!file.ReportStream.IsOpen()) return;
  // Held for the run: what was written is on disk already, line by line.
  if (file.Held) {
    if (!file.ReportStream.Flush()) file.WriteFailed = true;
    return;
  }
  if (!file.ReportStream.Close()) file.WriteFailed = true;
}

bool WriteReportHeader() {
  if (!OpenReportStream()) return false;
  return WriteReportText(kReportHeader);
}

bool AppendReportLine(std::string_view line) {
  if (!OpenReportStream()) {
    ReportFile().WriteFailed = true;
    return false;
  }
  const bool written = WriteReportLine(line);
  CloseReportStream();
  return written && !ReportFile().WriteFailed;
}

}  // namespace reports
