#include "reports/TakeReport.h"

#include <cstdio>
#include <optional>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/RawChannel.h"
#include "driver/StatusLine.h"
#include "reports/Catalogue.h"
#include "reports/Fragments.h"
#include "reports/MainWindowView.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"

namespace reports {

namespace dispid = driver::dispid;
using platform::dialogs::MessageAnswer;
using platform::dialogs::MessageButtons;
using platform::dialogs::MessageIcon;

namespace {

constexpr int32_t kNoLink = -1;
constexpr int32_t kReportMode = 6;
constexpr int64_t kMaxKpk = 99999999;
constexpr const char* kActivationTotalsDigital = "175036";
constexpr const char* kEklzState = "174";

void SetStatusLines(MainWindowView& view, driver::FiscalDriver& driver) {
  driver::StatusLines lines = driver::ReadStatusLines(driver);
  view.Fields().ResultLine = lines.result;
  view.Fields().ParamLine = lines.param;
}

int32_t ErrorCode(driver::FiscalDriver& driver) { return driver.GetI4(dispid::ErrorCode); }

// The run as one object, so that every way out gives the window back the same way.
class Run {
 public:
  Run(MainWindowView& view, driver::FiscalDriver& driver) : view_(view), driver_(driver) {}

  void Take(const platform::clock::LocalTime& started, DeviceDumpWriter writeDump);

 private:
  // Status lines from the driver, the fields shown, the bar at 0, the controls back.
  void StopOnDriverResult() {
    SetStatusLines(view_, driver_);
    view_.UpdateData(false);
    view_.SetProgress(0);
    view_.SetControlsEnabled(true);
  }
  // A status refresh; false (and the run stopped) when the link is lost.
  bool LinkCheck() {
    driver_.Call(dispid::RefreshStatus);
    if (ErrorCode(driver_) != kNoLink) return true;
    StopOnDriverResult();
    return false;
  }
  void Title(const std::string& line) {
    AppendReportLine(line);
    view_.JournalAppend(line);
  }
  void ModeFailure();
  void SingleReport(int position);
  void AllDocuments();
  bool OneDocument(int32_t n);
  void DocumentCut(const std::string& errorText);
  void End() {
    view_.SetProgress(0);
    view_.SetControlsEnabled(true);
    SetStatusLines(view_, driver_);
    view_.UpdateData(false);
  }

  MainWindowView& view_;
  driver::FiscalDriver& driver_;
};

void Run::Take(const platform::clock::LocalTime& started, DeviceDumpWriter writeDump) {
  MainWindowFields& fields = view_.Fields();

  view_.UpdateData(true);
  driver_.PutText(dispid::AccessPassword, fields.PasswordText);
  view_.SetControlsEnabled(false);

  driver_.Call(dispid::RefreshStatus);
  if (ErrorCode(driver_) != 0) {
    SetStatusLines(view_, driver_);
    view_.SetControlsEnabled(true);
    view_.UpdateData(false);
    return;
  }

  view_.UpdateData(false);
  int position = view_.ReportTypeIndex().value_or(report_type::kNone);
  // The list has eight entries; anything else counts as no choice.
  if (position < report_type::kNone || position > report_type::kFullByShifts)
    position = report_type::kNone;
  if (position == report_type::kNone && !fields.AllDocuments) {
    view_.DialogHost().TitledMessageBox(kNoReportTypeMessage, kNoReportTypeTitle,
                                        MessageButtons::Ok, MessageIcon::None);
    view_.SetProgress(0);
    view_.SetControlsEnabled(true);
    return;
  }

  driver_.Call(dispid::RefreshStatus);
  if (driver_.GetI4(dispid::ReceiptState) != 0) {
    MessageAnswer answer = view_.DialogHost().MessageBox(
        kReceiptOpenQuestion, MessageButtons::YesNo, MessageIcon::Question);
    if (answer != MessageAnswer::Yes) {
      SetStatusLines(view_, driver_);
      view_.UpdateData(false);
      view_.SetControlsEnabled(true);
      view_.SetProgress(0);
      return;
    }
  }

  // Checked even when the run over all documents will not use the chosen type.
  if (position != report_type::kNone) {
    ParameterCheck check = CheckReportParameters(position, fields);
    if (!check.passed) {
      view_.DialogHost().MessageBox(check.message, MessageButtons::Ok, MessageIcon::Warning);
      view_.SetProgress(0);
      view_.SetControlsEnabled(true);
      if (check.field) fields.*check.field = 0;
      view_.UpdateData(false);
      return;
    }
  }

  switch (ChooseReportFile(view_, started)) {
    case ChooseResult::Opened:
      break;
    case ChooseResult::Cancelled:
      view_.SetControlsEnabled(true);
      return;
    case ChooseResult::Failed:
      view_.SetProgress(0);
      view_.SetControlsEnabled(true);
      return;
  }

  if (writeDump) {
    writeDump(view_, driver_);
  }
  CloseReportStream();  // the dump closes it; without a dump nothing else would

  // A file that could be chosen but not reopened (removed, made read-only meanwhile) is told
  // like any other that cannot be opened, before the register is touched.
  if (!WriteReportHeader()) {
    CloseReportStream();
    view_.DialogHost().MessageBox(OpenFailedMessage(ReportFile().ReportPath), MessageButtons::Ok,
                                  MessageIcon::Warning);
    view_.SetProgress(0);
    view_.SetControlsEnabled(true);
    return;
  }

  driver_.PutText(dispid::AccessPassword, fields.PasswordText);
  driver_.PutI4(dispid::Mode, kReportMode);
  driver_.Call(dispid::LeaveMode);
  if (ErrorCode(driver_) != 0) return ModeFailure();
  driver_.Call(dispid::EnterMode);
  if (ErrorCode(driver_) != 0) return ModeFailure();

  view_.UpdateData(true);
  CloseReportStream();
  view_.JournalClear();
  if (fields.AllDocuments) {
    AllDocuments();
  } else {
    SingleReport(position);
  }
}

void Run::ModeFailure() {
  SetStatusLines(view_, driver_);
  view_.UpdateData(false);
  // The file's last line; it has no line end (a later append's header gives it one).
  WriteReportText(ReportModeErrorLine(ErrorCode(driver_), driver_.GetText(dispid::ErrorText)));
  CloseReportStream();
  view_.SetProgress(0);
  view_.SetControlsEnabled(true);
}

void Run::SingleReport(int position) {
  const MainWindowFields& fields = view_.Fields();
  const ReportRequests requests = BuildReportRequests(position, fields);

  Title(requests.title);
  if (position == report_type::kActivationTotals && !LinkCheck()) return;
  if (fields.PrintReport) {
    if (position != report_type::kActivationTotals && !LinkCheck()) return;
    PrintReportOnDevice(view_, driver_, requests.print);
  }
  if (!LinkCheck()) return;
  ReadDigitalReport(view_, driver_, requests.digital, false, false);
  view_.SetProgress(95);
  if (!LinkCheck()) return;
  ReadTextReport(view_, driver_, requests.text, false, false);
  End();
}

void Run::AllDocuments() {
  KpkRange range;

  // The first number is the KPK line of the activation totals. Its group is marked beforehand
  // so that a reading without such a line is told apart from one that repeats the last value;
  // the group gets its old values back when none was read.
  DecodedFragments::KpkLine before = FragmentFields().kpkLine;
  FragmentFields().kpkLine.kpkNumber = -1;
  ReadDigitalReport(view_, driver_, kActivationTotalsDigital, true, true);
  if (FragmentFields().kpkLine.kpkNumber < 0) {
    FragmentFields().kpkLine = before;
  } else {
    range.first = FragmentFields().kpkLine.kpkNumber;
  }
  view_.SetProgress(0);

  // The last number is the last document's KPK number in the EKLZ state, bytes 12 to 16.
  driver::CheckedReply state = driver::ExchangeChecked(driver_, kEklzState);
  if (state.errorCode == 0 && driver::HasByteAt(state.reply, 16 * 3)) {
    int64_t last = 0;
    for (int b = 12; b <= 16; ++b) last = last * 100 + driver::ReadBcdByte(state.reply, b * 3);
    range.last = last;
  }

  const std::string problem = KpkRangeProblem(range);
  if (!problem.empty()) {
    view_.DialogHost().MessageBox(problem, MessageButtons::Ok, MessageIcon::Warning);
    SetStatusLines(view_, driver_);
    view_.UpdateData(false);
    view_.SetControlsEnabled(true);
    view_.SetProgress(0);
    return;
  }
  const int32_t first = static_cast<int32_t>(*range.first);
  const int32_t last = static_cast<int32_t>(*range.last);

  char text[256];
  std::snprintf(text, sizeof text,
                "Сейчас будут сняты все документы по номеру КПК с %d по %d\n"
                "Это может занять много времени. Продолжить?",
                first, last);
  if (view_.DialogHost().MessageBox(text, MessageButtons::YesNo, MessageIcon::Question) !=
      MessageAnswer::Yes) {
    SetStatusLines(view_, driver_);
    view_.UpdateData(false);
    view_.SetControlsEnabled(true);
    view_.SetProgress(0);
    return;
  }

  Title(AllDocumentsTitle(first, last));

  // The tape header is printed whatever "Печатать отчет" says; its results are not looked at.
  std::snprintf(text, sizeof text, "КПК: с %d по %d", first, last);
  for (const std::string& line : {std::string(" "), std::string("Печать всех документов"),
                                 std::string(text), std::string(" ")}) {
    driver_.PutText(dispid::LineText, line);
    driver_.Call(dispid::PrintLine);
  }
  driver_.Call(dispid::CompletePrintout);

  for (int64_t n = first; n <= last; ++n) {
    if (!OneDocument(static_cast<int32_t>(n))) return;
    view_.SetProgress(DocumentProgress(n, first, last));
    view_.UpdateData(false);
  }
  End();
}

// One document of the run; false when a link check stopped the run.
bool Run::OneDocument(int32_t n) {
  if (!LinkCheck()) return false;

  char line[64];
  std::snprintf(line, sizeof line, "Номер КПК: %d", n);
  view_.JournalAppend(line);
  AppendReportLine(line);

  // The text of the lost link that cut this document short, if one did.
  std::optional<std::string> cut;
  auto noteLostLink = [&] {
    if (!cut && ErrorCode(driver_) == kNoLink) cut = driver_.GetText(dispid::ErrorText);
  };
  auto linkLost = [&] {
    driver_.Call(dispid::RefreshStatus);
    if (ErrorCode(driver_) != kNoLink) return false;
    noteLostLink();
    DocumentCut(*cut);
    StopOnDriverResult();
    return true;
  };

  const ReportRequests requests = BuildDocumentRequests(n);
  if (view_.Fields().PrintReport) {
    if (linkLost()) return false;
    PrintReportOnDevice(view_, driver_, requests.print);
  }
  if (linkLost()) return false;
  ReadDigitalReport(view_, driver_, requests.digital, true, false);
  noteLostLink();
  if (linkLost()) return false;
  ReadTextReport(view_, driver_, requests.text, true, false);
  noteLostLink();

  if (cut) {
    // The link came back in time for the next step, but part of this document is missing.
    DocumentCut(*cut);
  } else {
    AppendReportLine(kDocumentSeparator);
    view_.JournalAppend(kDocumentSeparator);
  }
  return true;
}

// Marks the document being taken as incomplete, in the file and the journal, in place of its
// separator.
void Run::DocumentCut(const std::string& errorText) {
  const std::string line =
      "Документ снят не полностью: " + driver::FormatStatusLine(kNoLink, errorText);
  AppendReportLine(line);
  view_.JournalAppend(line);
}

}  // namespace

std::string KpkRangeProblem(const KpkRange& range) {
  const char* lead = "Все документы не сняты: ";
  if (!range.first) return std::string(lead) + "номер КПК итогов активизации не прочитан из ЭКЛЗ.";
  if (!range.last)
    return std::string(lead) + "номер КПК последнего документа не прочитан из ЭКЛЗ.";
  char text[256];
  if (*range.first > kMaxKpk || *range.last > kMaxKpk || *range.first < 0) {
    std::snprintf(text, sizeof text,
                  "%sЭКЛЗ сообщила номера КПК с %lld по %lld, а номер КПК не бывает больше "
                  "99999999.",
                  lead, static_cast<long long>(*range.first), static_cast<long long>(*range.last));
    return text;
  }
  if (*range.last < *range.first) {
    std::snprintf(text, sizeof text,
                  "%sЭКЛЗ сообщила номера КПК с %lld по %lld: последний меньше первого.", lead,
                  static_cast<long long>(*range.first), static_cast<long long>(*range.last));
    return text;
  }
  return {};
}

int DocumentProgress(int64_t n, int64_t first, int64_t last) {
  if (last == first) return 100;
  return static_cast<int>(static_cast<double>(n - first) * 100.0 /
                          static_cast<double>(last - first));
}

void TakeReport(MainWindowView& view, driver::FiscalDriver& driver,
                const platform::clock::LocalTime& started, DeviceDumpWriter writeDump) {
  ReportFile().WriteFailed = false;
  Run(view, driver).Take(started, writeDump);
  // The journal shows the whole report; the file does not hold it. Said once, at the end, so
  // that the run itself goes on as on a file that takes every line.
  if (ReportFile().WriteFailed) {
    CloseReportStream();
    view.DialogHost().MessageBox(WriteFailedMessage(ReportFile().ReportPath),
                                 platform::dialogs::MessageButtons::Ok,
                                 platform::dialogs::MessageIcon::Warning);
  }
}

}  // namespace reports
