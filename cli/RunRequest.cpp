// SPDX-License-Identifier: MIT
#include "cli/RunRequest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <iostream>
#include <limits>
#include <ostream>
#include <sstream>
#include <tuple>

#include "app/Resource.h"
#include "app/Settings.h"
#include "app/ZorvelApp.h"
#include "app/ZorvelDlg.h"
#include "cli/ExitStatus.h"
#include "cli/OptionValues.h"
#include "cli/Requests.h"
#include "cli/SerialPorts.h"
#include "cli/Terminal.h"
#include "devinfo/DeviceLines.h"
#include "driver/Dispids.h"
#include "platform/automation/Runtime.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/headless/HeadlessHost.h"
#include "platform/files/RegularFile.h"
#include "reports/Catalogue.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"

namespace cli {

namespace res = app::res;
using platform::dialogs::Dialog;
using platform::dialogs::MessageAnswer;
using platform::dialogs::headless::HeadlessHost;
using platform::dialogs::headless::MemoryWindow;

// The driver component reads the device address from here when it is created.
inline constexpr const char* kDeviceEnvVar = "FISKOLAN_DEVICE";
// ... and the file it appends its trace to.
inline constexpr const char* kTraceEnvVar = "FISKOLAN_TRACE";
// How long a question on a terminal waits for its answer before it is taken as No.
constexpr std::chrono::minutes kAnswerBound{10};
// The title lines of the reports begin so; the closing line names the report without it.
constexpr std::string_view kTitleLead = "Тип отчета: ";
// Told on standard error once the device is on, when the driver says it emulates the device.
inline constexpr const char* kEmulatedDeviceLine =
    "Устройство: встроенный эмулятор ККМ, не настоящая ККМ";

namespace {

// The main window's dialog that also hands on the document counts of a run over all documents,
// for the progress line and the closing line.
class CountingDialog : public app::CZorvelDlg {
 public:
  CountingDialog(driver::FiscalDriver& driver, std::string password,
                 std::function<void(int64_t, int64_t)> onCount)
      : CZorvelDlg(driver, std::move(password)), onCount_(std::move(onCount)) {}
  void SetDocumentCount(int64_t done, int64_t total) override {
    CZorvelDlg::SetDocumentCount(done, total);
    onCount_(done, total);
  }

 private:
  std::function<void(int64_t, int64_t)> onCount_;
};

}  // namespace

// A refused entry of the user's is never passed over in silence: the driver that answers
// instead is not the one the user registered.
// `told` is the failure the caller goes on to show, not said twice.
void SayRefusedEntries(const driver::FiscalDriver& driver, std::ostream& err,
                       const std::string& told) {
  for (const std::string& refusal : driver.RefusedEntries())
    if (refusal != told) err << "zorvel-cli: " << refusal << "\n";
}

DriverStart::~DriverStart() {
  driver.Release();
  if (runtime_) platform::automation::Runtime::Uninitialize();
}

std::optional<int> DriverStart::Start(const Options& o, std::ostream& err) {
  // A bound of the report readings set to something unusable is a usage error, told before
  // the register is touched rather than replaced by the default in silence.
  std::string boundsProblem;
  reports::ReadingSettings() = reports::ReaderSettingsFromEnvironment(&boundsProblem);
  if (!boundsProblem.empty()) {
    err << "zorvel-cli: " << boundsProblem << "\n";
    return kExitUsage;
  }
  if (o.device) ::setenv(kDeviceEnvVar, o.device->c_str(), 1);
  if (o.trace) {
    // Opened here the way the driver opens it for each line (a regular file, not through a
    // link, without waiting on a FIFO), so that a file it could not write is said now rather
    // than the trace being lost in silence.
    platform::files::FileFailure failure;
    const int fd =
        platform::files::OpenRegularFile(*o.trace, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0600,
                                         &failure.refusal, &failure.error);
    if (fd < 0) {
      err << "--trace: не удалось открыть файл " << *o.trace << ": " << failure.Text() << "\n";
      return kExitUsage;
    }
    ::close(fd);
    std::error_code ec;
    const std::filesystem::path path = std::filesystem::absolute(*o.trace, ec);
    ::setenv(kTraceEnvVar, ec ? o.trace->c_str() : path.c_str(), 1);
  }

  std::string why;
  if (!platform::automation::Runtime::Initialize(&why)) {
    err << app::CZorvelApp::kRuntimeFailedMessage << " (" << why << ")\n";
    return kExitFailed;
  }
  runtime_ = true;
  const bool created = driver.Create(&why);
  SayRefusedEntries(driver, err, created ? std::string() : why);
  if (!created) {
    err << app::CZorvelApp::kDriverFailedMessage << " (" << why << ")\n";
    return kExitFailed;
  }
  return std::nullopt;
}

int RunHandlerRequest(const Options& o, std::ostream& out, std::ostream& err) {
  if (o.request == kPortsRequest) return ListSerialPorts(out, err);
  const Request* request = nullptr;
  for (const Request& r : kRequests)
    if (o.request == r.name) request = &r;
  if (!request) {
    err << "неизвестный запрос: " << o.request << "\n";
    return kExitUsage;
  }
  DriverStart start;
  if (const std::optional<int> status = start.Start(o, err)) return *status;
  driver::FiscalDriver& driver = start.driver;

  HeadlessHost host;
  // A long run shows its progress on a terminal: one line on standard error, redrawn in
  // place, out of the way of the journal lines and messages when they go to the same terminal.
  const bool errOnTerminal = &err == &std::cerr && ::isatty(STDERR_FILENO);
  ProgressLine progress(err, errOnTerminal);
  host.onMessage = [&](const std::string& text) {
    progress.Erase();
    err << text << "\n";
    progress.Redraw();
  };
  host.onNote = [&](const std::string& text) {
    progress.Erase();
    err << "zorvel-cli: " << text << "\n";
    progress.Redraw();
  };
  host.unansweredNote = "ответ «Нет» (--yes отвечает «Да»)";
  host.stopRequested = [] { return StopSignal() != 0; };
  if (o.answerYes) host.yesNoAnswer = *o.answerYes ? MessageAnswer::Yes : MessageAnswer::No;
  // Without --yes or --no a user at a terminal is asked; a pipe is never waited on.
  if (!o.answerYes && errOnTerminal && ::isatty(STDIN_FILENO)) {
    host.askUser = [&] {
      progress.Erase();
      const MessageAnswer answer = AskOnTerminal(
          STDIN_FILENO, err, [] { return StopSignal() != 0; }, kAnswerBound);
      progress.Redraw();
      return answer;
    };
  }
  bool fileChoiceCancelled = false;
  host.saveAsResponder = [&](const platform::dialogs::SaveAsRequest& req,
                             int call) -> std::optional<std::string> {
    if (call > 0) {
      fileChoiceCancelled = true;
      // Offered again after "choose another file": there is no other answer to give.
      err << "zorvel-cli: другой файл не задан; выбор файла отменён\n";
      return std::nullopt;
    }
    std::string name = o.file ? ReportFileName(*o.file, req.defaultExtension) : req.initialName;
    std::error_code ec;
    std::string path = std::filesystem::absolute(name, ec).string();
    if (ec) path = name;
    err << "Файл отчета: " << path << "\n";
    return path;
  };
  host.responders[res::IDD_FILE_EXISTS] = [&](Dialog& d, MemoryWindow&) {
    if (o.ifExists == "append")
      d.Click(res::IDC_APPEND);
    else if (o.ifExists == "overwrite")
      d.Click(res::IDC_OVERWRITE);
    else {
      const std::string& path = reports::ReportFile().ReportPath;
      struct stat st {};
      std::error_code ec;
      if (::stat(path.c_str(), &st) != 0 && std::filesystem::is_symlink(path, ec))
        err << "zorvel-cli: " << path << " — символическая ссылка на несуществующий файл "
            << std::filesystem::read_symlink(path, ec).string()
            << "; задайте --if-exists append или overwrite, чтобы создать его\n";
      else
        err << "zorvel-cli: файл уже существует; задайте --if-exists append или overwrite\n";
      d.Click(platform::dialogs::kIdCancel);
    }
  };
  host.responders[res::IDD_ABOUTBOX] = [&](Dialog& d, MemoryWindow& w) {
    for (const auto& line : w.ListItems(res::IDC_VERSIONS)) out << line << "\n";
    // Which driver answered: a user entry can put another library behind the same name.
    out << "Библиотека драйвера: " << driver.Library() << "\n"
        << "Запись реестра: " << driver.EntryFile() << "\n";
    d.Click(platform::dialogs::kIdOk);
  };

  int status = kExitFailed;
  auto statusLines = [&](MemoryWindow& w) {
    err << "Результат: " << w.Text(res::IDC_RESULT_LINE) << "\n";
    err << "Параметр: " << w.Text(res::IDC_PARAM_LINE) << "\n";
  };
  // What the closing line of a report run tells: the documents of a run over all of them,
  // counted as the run tells them, and whole as their separator lines say.
  std::optional<DocumentCount> documents;
  std::optional<RunFacts> summary;
  auto onDocumentCount = [&](int64_t done, int64_t total) {
    if (!documents) documents.emplace();
    documents->done = done;
    documents->total = total;
    progress.Documents(*documents);
  };
  host.responders[res::IDD_ZORVEL_DIALOG] = [&](Dialog& d, MemoryWindow& w) {
    auto& dlg = static_cast<app::CZorvelDlg&>(d);
    const bool outOnTerminal = &out == &std::cout && ::isatty(STDOUT_FILENO);
    w.onPosition = [&](int id, int position) {
      if (id == res::IDC_PROGRESS) progress.Percent(position);
    };
    w.handOnOnly.insert(res::IDC_JOURNAL);  // printed as it comes, kept nowhere
    w.onListAppend = [&](int id, const std::string& item) {
      if (id != res::IDC_JOURNAL) return;
      // Every document that ends with a separator is whole.
      if (documents && item == reports::kDocumentSeparator) ++documents->whole;
      if (outOnTerminal) progress.Erase();
      out << item << "\n" << std::flush;
      if (outOnTerminal) progress.Redraw();
    };
    const auto started = std::chrono::steady_clock::now();
    if (o.request == "report") {
      summary.emplace();
      if (o.report.type && !o.report.allDocuments) {
        summary->title = reports::BuildReportRequests(*o.report.type, ReportFields(o.report)).title;
        if (summary->title.starts_with(kTitleLead)) summary->title.erase(0, kTitleLead.size());
      }
    }
    dlg.Click(res::IDC_DEVICE_ON);
    if (!w.IsChecked(res::IDC_DEVICE_ON)) {
      err << "zorvel-cli: устройство не включено\n";
      statusLines(w);
      dlg.Click(res::IDC_EXIT);
      return;
    }
    // Its reports look like a real register's: a user is told whose they are.
    if (dlg.DeviceEmulated()) err << kEmulatedDeviceLine << "\n";
    if (o.request == "report") {
      // The parameters as a user would leave them on the "Параметры" page.
      const reports::MainWindowFields wanted = ReportFields(o.report);
      reports::MainWindowFields& f = dlg.Fields();
      f.KpkNumber = wanted.KpkNumber;
      f.ShiftFrom = wanted.ShiftFrom;
      f.ShiftTo = wanted.ShiftTo;
      f.DateFromDay = wanted.DateFromDay, f.DateFromMonth = wanted.DateFromMonth;
      f.DateFromYear = wanted.DateFromYear;
      f.DateToDay = wanted.DateToDay, f.DateToMonth = wanted.DateToMonth;
      f.DateToYear = wanted.DateToYear;
      f.PrintReport = wanted.PrintReport;
      f.AllDocuments = wanted.AllDocuments;
      dlg.UpdateData(false);
      w.SetSelectedIndex(res::IDC_REPORT_TYPE, o.report.type.value_or(-1));
    }
    reports::ReportFile().FailureTold = false;
    // A signal while the device was being switched on: the request is not begun.
    if (!StopSignal()) (dlg.*(request->handler))();
    // The file could not be opened or written: the report is not in it, whatever the driver says.
    const bool fileNotOpened = reports::ReportFile().FailureTold;
    progress.End();
    const auto took = std::chrono::steady_clock::now() - started;
    if (o.request == "ranges") {
      // What the query left in the parameter fields, in the form "report" takes them.
      const reports::MainWindowFields& f = dlg.Fields();
      using devinfo::PrintedLine;
      using devinfo::Section;
      const auto print = [&out](const devinfo::DeviceLine& line, devinfo::LineData value) {
        out << devinfo::LineText(line, value, devinfo::Writer::Printed) << "\n";
      };
      print(PrintedLine(Section::Ranges, "dateFrom"),
            {f.DateFromDay, f.DateFromMonth, f.DateFromYear});
      print(PrintedLine(Section::Ranges, "dateTo"), {f.DateToDay, f.DateToMonth, f.DateToYear});
      print(PrintedLine(Section::Ranges, "shiftFrom"), {f.ShiftFrom});
      print(PrintedLine(Section::Ranges, "shiftTo"), {f.ShiftTo});
      print(PrintedLine(Section::Ranges, "kpk"), {f.KpkNumber});
    }
    int32_t code = driver.GetI4(driver::dispid::ErrorCode);
    statusLines(w);
    if (o.request == "report")
      status = ReportStatus(dlg.LastReportEnd());
    else
      status = code == 0 ? kExitOk : kExitFailed;
    // A report that was never taken because no file could be chosen or written is no success.
    if (fileChoiceCancelled || fileNotOpened) status = kExitFailed;
    if (summary) {
      summary->end = dlg.LastReportEnd();
      summary->took = took;
      summary->documents = documents;
      if (reports::ReportFile().RunStart && !fileChoiceCancelled && !fileNotOpened)
        summary->file = reports::ReportFile().ReportPath;
    }
    dlg.Click(res::IDC_DEVICE_ON);
    if (w.IsChecked(res::IDC_DEVICE_ON))
      err << "zorvel-cli: устройство не выключено: " << w.Text(res::IDC_RESULT_LINE) << "\n";
    dlg.Click(res::IDC_EXIT);
  };

  app::PasswordSetting setting;
  if (!o.password) {
    setting = app::DefaultAccessPassword();
    if (!setting.warning.empty()) err << "zorvel-cli: " << setting.warning << "\n";
  }
  {
    CountingDialog dlg(driver, o.password ? *o.password : setting.value, onDocumentCount);
    host.RunModal(dlg);
  }
  driver.Release();
  const int ended = StoppedStatus(err, status);
  // Last, so that it is the line a user reads when the run is over.
  if (summary) err << RunSummary(*summary) << "\n";
  return ended;
}

}  // namespace cli
