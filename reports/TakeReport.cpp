// SPDX-License-Identifier: MIT
#include "reports/TakeReport.h"

#include <cstdio>
#include <optional>
#include <vector>

#include "driver/DecimalBytes.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "driver/RawChannel.h"
#include "driver/StatusLine.h"
#include "reports/Catalogue.h"
#include "reports/Fragments.h"
#include "reports/Readers.h"
#include "reports/ReportFile.h"
#include "reports/RequestView.h"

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

void SetStatusLines(RequestView& view, driver::FiscalDriver& driver) {
  driver::StatusLines lines = driver::ReadStatusLines(driver);
  view.Fields().ResultLine = lines.result;
  view.Fields().ParamLine = lines.param;
}

int32_t ErrorCode(driver::FiscalDriver& driver) { return driver.GetI4(dispid::ErrorCode); }

// The run as one object, so that every way out gives the window back the same way.
class Run {
 public:
  Run(RequestView& view, driver::FiscalDriver& driver) : view_(view), driver_(driver) {}

  RunEnd Take(const platform::clock::LocalTime& started, DeviceDumpWriter writeDump);

 private:
  void Title(const std::string& line) {
    AppendReportLine(line);
    view_.JournalAppend(line);
  }
  // Why the run may not go on to its next exchange with the register: a report file that has
  // failed to take a line (a report that cannot be kept is not read on), a stop asked for, or
  // the link lost (a status refresh gives -1). Nothing when it may; the register answering
  // then ends a reading that a lost link left open.
  struct Refusal {
    std::string reason;
    bool lostLink = false;
  };
  std::optional<Refusal> NextExchangeRefused() {
    if (ReportFile().WriteFailed) return Refusal{FileFailedReason()};
    if (view_.StopRequested()) {
      stopped_ = true;
      return Refusal{kStoppedReason};
    }
    driver_.Call(dispid::RefreshStatus);
    if (ErrorCode(driver_) == kNoLink)
      return Refusal{driver::FormatStatusLine(kNoLink, driver_.GetText(dispid::ErrorText)), true};
    EndReadingLeftOpen(driver_);
    return std::nullopt;
  }
  // A line that says where and why the report ends short; the first one is what the status
  // lines end on.
  void Mark(const std::string& line) {
    AppendReportLine(line);
    view_.JournalAppend(line);
    if (!shortLine_) shortLine_ = line;
    lastMark_ = line;
  }
  // The link check of a single report, with a stop looked at first; false (and the report
  // marked, unless a lost link has just been) when the run must end.
  bool LinkCheck();
  // What a reading or a print of a single report ended with; false when the run must end.
  bool Reading(const ReadingEnd& end);
  RunEnd ModeFailure();
  void SingleReport(int position);
  RunEnd AllDocuments();
  bool OneDocument(int32_t n);
  std::string ClosingLine(int64_t first, int64_t last) const;
  // The run's end: a stopped run leaves the report mode; the status lines end on the first
  // short ending, if there was one.
  RunEnd Finish() {
    if (stopped_) driver_.Call(dispid::LeaveMode);  // best effort; the run is over either way
    view_.SetProgress(0);
    view_.SetControlsEnabled(true);
    SetStatusLines(view_, driver_);
    if (shortLine_) view_.Fields().ResultLine = *shortLine_;
    if (countLine_) view_.Fields().ParamLine = *countLine_;
    view_.UpdateData(false);
    if (stopped_) return RunEnd::Stopped;
    return shortLine_ ? RunEnd::Short : RunEnd::Whole;
  }

  RequestView& view_;
  driver::FiscalDriver& driver_;
  std::optional<std::string> shortLine_;
  std::string lastMark_;
  std::optional<std::string> countLine_;  // what a short run over all documents took
  std::optional<std::string> dumpMark_;   // the device dump's, when it is not whole
  bool stopped_ = false;
  bool lostLinkMarked_ = false;  // the last mark is a lost link, with nothing read since
  int64_t wholeDocuments_ = 0;
  std::vector<int32_t> cutDocuments_;
};

RunEnd Run::Take(const platform::clock::LocalTime& started, DeviceDumpWriter writeDump) {
  MainWindowFields& fields = view_.Fields();

  view_.UpdateData(true);
  driver_.PutText(dispid::AccessPassword, fields.PasswordText);
  view_.SetControlsEnabled(false);

  driver_.Call(dispid::RefreshStatus);
  if (ErrorCode(driver_) != 0) {
    SetStatusLines(view_, driver_);
    view_.SetControlsEnabled(true);
    view_.UpdateData(false);
    return RunEnd::Failed;
  }
  // A reading an earlier run could not end is ended now that the register answers.
  EndReadingLeftOpen(driver_);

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
    return RunEnd::Failed;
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
      return RunEnd::NotTaken;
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
      return RunEnd::Failed;
    }
  }

  switch (ChooseReportFile(view_, started)) {
    case ChooseResult::Opened:
      break;
    case ChooseResult::Cancelled:
      view_.SetControlsEnabled(true);
      return RunEnd::Failed;
    case ChooseResult::Failed:
      view_.SetProgress(0);
      view_.SetControlsEnabled(true);
      return RunEnd::Failed;
  }

  DumpEnd dump;
  if (writeDump) dump = writeDump(view_, driver_);
  CloseReportStream();  // the dump closes it; without a dump nothing else would
  if (!dump.IsWhole()) {
    // The dump has marked the file; the run ends short on that mark.
    dumpMark_ = dump.mark;
    shortLine_ = dump.mark;
    if (dump.kind == DumpEnd::Kind::Stopped) {
      stopped_ = true;
      view_.JournalAppend(dump.mark);
      return Finish();
    }
    // As after a reading cut short: the run goes on only while the register answers.
    driver_.Call(dispid::RefreshStatus);
    if (ErrorCode(driver_) == kNoLink) {
      view_.JournalAppend(dump.mark);
      return Finish();
    }
  }

  // A file that could be chosen but not reopened (removed, made read-only meanwhile) is told
  // like any other that cannot be opened, before the register is touched; one that was open
  // and did not take what was written is told at the end of the run.
  if (!WriteReportHeader()) {
    CloseReportStream();
    if (!ReportFile().WriteFailed) {
      ReportFile().FailureTold = true;
      view_.DialogHost().MessageBox(OpenFailedMessage(ReportFile().ReportPath), MessageButtons::Ok,
                                    MessageIcon::Warning);
    }
    view_.SetProgress(0);
    view_.SetControlsEnabled(true);
    return RunEnd::Failed;
  }
  // A stop asked for during the dump: the register is not put into the report mode.
  if (view_.StopRequested()) {
    CloseReportStream();
    stopped_ = true;
    Mark(ReportCutLine(kStoppedReason));
    return Finish();
  }

  driver_.PutText(dispid::AccessPassword, fields.PasswordText);
  driver_.PutI4(dispid::Mode, kReportMode);
  driver_.Call(dispid::LeaveMode);
  if (ErrorCode(driver_) != 0) return ModeFailure();
  driver_.Call(dispid::EnterMode);
  if (ErrorCode(driver_) != 0) return ModeFailure();

  view_.UpdateData(true);
  // From here the writers take turns on the one open stream, to the end of the run.
  HoldReportStream(true);
  view_.JournalClear();
  if (dumpMark_) view_.JournalAppend(*dumpMark_);
  if (fields.AllDocuments) return AllDocuments();
  SingleReport(position);
  return Finish();
}

RunEnd Run::ModeFailure() {
  SetStatusLines(view_, driver_);
  view_.UpdateData(false);
  // The file's last line; it has no line end (a later append's header gives it one).
  WriteReportText(ReportModeErrorLine(ErrorCode(driver_), driver_.GetText(dispid::ErrorText)));
  CloseReportStream();
  view_.SetProgress(0);
  view_.SetControlsEnabled(true);
  return RunEnd::Failed;
}

bool Run::LinkCheck() {
  const std::optional<Refusal> refused = NextExchangeRefused();
  if (!refused) return true;
  // A lost link that the step before has just marked is not said twice.
  if (!refused->lostLink || !lostLinkMarked_) Mark(ReportCutLine(refused->reason));
  return false;
}

bool Run::Reading(const ReadingEnd& end) {
  lostLinkMarked_ = false;
  switch (end.kind) {
    case ReadingEnd::Kind::Whole:
      return true;
    case ReadingEnd::Kind::Refused:
      // Its reader wrote the line; the run goes on with its next step.
      if (!shortLine_) shortLine_ = ShortEndingReason(end);
      lostLinkMarked_ = end.code == kNoLink;
      return true;
    case ReadingEnd::Kind::Stopped:
      stopped_ = true;
      Mark(ReportCutLine(ShortEndingReason(end)));
      return false;
    case ReadingEnd::Kind::PrintBound:
      // The register still prints: no further request may reach it now.
    case ReadingEnd::Kind::FileFailed:
      Mark(ReportCutLine(ShortEndingReason(end)));
      return false;
    case ReadingEnd::Kind::LinkLost:
      lostLinkMarked_ = true;
      [[fallthrough]];
    default:
      // The next link check decides whether the run goes on.
      Mark(ReportCutLine(ShortEndingReason(end)));
      return true;
  }
}

void Run::SingleReport(int position) {
  const MainWindowFields& fields = view_.Fields();
  const ReportRequests requests = BuildReportRequests(position, fields);

  Title(requests.title);
  if (position == report_type::kActivationTotals && !LinkCheck()) return;
  if (fields.PrintReport) {
    if (position != report_type::kActivationTotals && !LinkCheck()) return;
    if (!Reading(PrintReportOnDevice(view_, driver_, requests.print))) return;
  }
  if (!LinkCheck()) return;
  if (!Reading(ReadDigitalReport(view_, driver_, requests.digital, false, false))) return;
  view_.SetProgress(95);
  if (!LinkCheck()) return;
  Reading(ReadTextReport(view_, driver_, requests.text, false, false));
}

RunEnd Run::AllDocuments() {
  KpkRange range;

  // The first number is the KPK line of the activation totals. Its group is marked beforehand
  // so that a reading without such a line is told apart from one that repeats the last value;
  // the group gets its old values back when none was read.
  DecodedFragments::KpkLine before = FragmentFields().kpkLine;
  FragmentFields().kpkLine.kpkNumber = -1;
  const ReadingEnd activation =
      ReadDigitalReport(view_, driver_, kActivationTotalsDigital, true, true);
  if (FragmentFields().kpkLine.kpkNumber < 0) {
    FragmentFields().kpkLine = before;
  } else {
    range.first = FragmentFields().kpkLine.kpkNumber;
  }
  // A reading that ended short says why its number is missing.
  if (!range.first && !activation.IsWhole()) range.firstCause = ShortEndingReason(activation);
  view_.SetProgress(0);
  if (activation.kind == ReadingEnd::Kind::Stopped) {
    stopped_ = true;
    Mark(ReportCutLine(kStoppedReason));
    return Finish();
  }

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
    // The file says why it holds no documents.
    AppendReportLine(problem);
    view_.JournalAppend(problem);
    SetStatusLines(view_, driver_);
    // The exchanges after the cut reading may have passed; the status lines end on its cause.
    if (!range.firstCause.empty()) view_.Fields().ResultLine = problem;
    view_.UpdateData(false);
    view_.SetControlsEnabled(true);
    view_.SetProgress(0);
    return RunEnd::Failed;
  }
  int32_t first = static_cast<int32_t>(*range.first);
  int32_t last = static_cast<int32_t>(*range.last);
  const DocumentPart& part = AllDocumentsPart();
  if (part.from && *part.from > first) first = *part.from;
  if (part.to && *part.to < last) last = *part.to;
  // A part that lies wholly outside the EKLZ's documents leaves nothing to take: said, and no
  // question asked, rather than a title over no documents that looks like a run.
  if (first > last && *range.first <= *range.last) {
    const std::string nothing = NothingInPartMessage(part, *range.first, *range.last);
    view_.DialogHost().MessageBox(nothing, MessageButtons::Ok, MessageIcon::Information);
    AppendReportLine(nothing);
    view_.JournalAppend(nothing);
    SetStatusLines(view_, driver_);
    view_.UpdateData(false);
    view_.SetControlsEnabled(true);
    view_.SetProgress(0);
    return RunEnd::NotTaken;
  }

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
    return RunEnd::NotTaken;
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

  // A last number below the first is a range without documents.
  bool endedEarly = false;
  const int64_t inRange = last >= first ? int64_t{last} - first + 1 : 0;
  view_.SetDocumentCount(0, inRange);
  for (int64_t n = first; n <= last; ++n) {
    if (!OneDocument(static_cast<int32_t>(n))) {
      endedEarly = true;
      break;
    }
    view_.SetDocumentCount(n - first + 1, inRange);
    view_.SetProgress(DocumentProgress(n, first, last));
    view_.UpdateData(false);
  }
  if (shortLine_) {
    const std::string closing = ClosingLine(first, last);
    view_.JournalAppend(closing);
    // Both status lines: why the run is short (what ended it, if it ended before the last
    // document), and how much of it was taken.
    if (endedEarly && !lastMark_.empty()) shortLine_ = lastMark_;
    countLine_ = closing;
  }
  return Finish();
}

// One document of the run; false when the run must end here.
bool Run::OneDocument(int32_t n) {
  // Between two documents, as before a single report's step; a lost link that cut the
  // document before is not said again.
  if (!LinkCheck()) return false;
  lostLinkMarked_ = false;

  char line[64];
  std::snprintf(line, sizeof line, "Номер КПК: %d", n);
  view_.JournalAppend(line);
  AppendReportLine(line);

  // Why this document is not whole, from the first step that ended short.
  std::optional<std::string> cut;
  bool goOn = true;
  auto note = [&](const ReadingEnd& end) {
    if (!end.IsWhole() && !cut) cut = ShortEndingReason(end);
    lostLinkMarked_ = end.kind == ReadingEnd::Kind::LinkLost ||
                      (end.kind == ReadingEnd::Kind::Refused && end.code == kNoLink);
    if (end.kind == ReadingEnd::Kind::Stopped) stopped_ = true;
    // A print that did not end leaves the register busy: the run ends with this document.
    if (end.kind == ReadingEnd::Kind::Stopped || end.kind == ReadingEnd::Kind::PrintBound ||
        end.kind == ReadingEnd::Kind::FileFailed)
      goOn = false;
  };
  // Inside the document the reason goes into its mark, in place of the separator.
  auto linkCheck = [&] {
    const std::optional<Refusal> refused = NextExchangeRefused();
    if (!refused) return true;
    if (!cut) cut = refused->reason;
    return goOn = false;
  };

  const ReportRequests requests = BuildDocumentRequests(n);
  if (view_.Fields().PrintReport && linkCheck())
    note(PrintReportOnDevice(view_, driver_, requests.print));
  if (goOn && linkCheck()) note(ReadDigitalReport(view_, driver_, requests.digital, true, false));
  if (goOn && linkCheck()) note(ReadTextReport(view_, driver_, requests.text, true, false));

  if (cut) {
    // In place of the separator: every document that ends with a separator is whole.
    Mark(DocumentCutLine(*cut));
    cutDocuments_.push_back(n);
  } else {
    AppendReportLine(kDocumentSeparator);
    view_.JournalAppend(kDocumentSeparator);
    ++wholeDocuments_;
  }
  return goOn;
}

// "Документов снято полностью: <whole> из <range>; не полностью: <numbers>", the numbers cut
// after the first few, then "; не сняты: <count> (с <a> по <b>)" for the documents the run never
// came to: every document it came to is whole or cut, so those are the end of the range.
std::string Run::ClosingLine(int64_t first, int64_t last) const {
  constexpr std::size_t kNamed = 20;
  std::string cut;
  for (std::size_t i = 0; i < cutDocuments_.size() && i < kNamed; ++i)
    cut += (i ? ", " : "") + std::to_string(cutDocuments_[i]);
  if (cutDocuments_.size() > kNamed)
    cut += " и еще " + std::to_string(cutDocuments_.size() - kNamed);
  if (cut.empty()) cut = "нет";
  const int64_t inRange = last >= first ? last - first + 1 : 0;
  std::string line = "Документов снято полностью: " + std::to_string(wholeDocuments_) + " из " +
                     std::to_string(inRange) + "; не полностью: " + cut;
  const int64_t untried = inRange - wholeDocuments_ - static_cast<int64_t>(cutDocuments_.size());
  if (untried > 0) {
    line += "; не сняты: " + std::to_string(untried) + " (";
    if (untried > 1) line += "с " + std::to_string(last - untried + 1) + " по ";
    line += std::to_string(last) + ")";
  }
  return line;
}

}  // namespace

DocumentPart& AllDocumentsPart() {
  static DocumentPart part;
  return part;
}

std::string KpkRangeProblem(const KpkRange& range) {
  const char* lead = "Все документы не сняты: ";
  if (!range.first) {
    const std::string missing =
        std::string(lead) + "номер КПК итогов активизации не прочитан из ЭКЛЗ";
    return range.firstCause.empty() ? missing + "." : missing + ": " + range.firstCause;
  }
  if (!range.last) return std::string(lead) + "номер КПК последнего документа не прочитан из ЭКЛЗ.";
  char text[256];
  if (*range.first > kMaxKpk || *range.last > kMaxKpk || *range.first < 0) {
    std::snprintf(text, sizeof text,
                  "%sЭКЛЗ сообщила номера КПК с %lld по %lld, а номер КПК не бывает больше "
                  "99999999.",
                  lead, static_cast<long long>(*range.first), static_cast<long long>(*range.last));
    return text;
  }
  return {};
}

std::string NothingInPartMessage(const DocumentPart& part, int64_t first, int64_t last) {
  char text[256];
  if (part.from && *part.from > last)
    std::snprintf(text, sizeof text,
                  "Все документы не сняты: снимать нечего, в ЭКЛЗ нет документов с номером КПК "
                  "от %d (последний документ — КПК %lld).",
                  *part.from, static_cast<long long>(last));
  else
    std::snprintf(text, sizeof text,
                  "Все документы не сняты: снимать нечего, в ЭКЛЗ нет документов с номером КПК "
                  "до %d (первый документ — КПК %lld).",
                  part.to.value_or(0), static_cast<long long>(first));
  return text;
}

int DocumentProgress(int64_t n, int64_t first, int64_t last) {
  if (last == first) return 100;
  return static_cast<int>(static_cast<double>(n - first) * 100.0 /
                          static_cast<double>(last - first));
}

std::string ReportCutLine(const std::string& reason) {
  return "Отчет снят не полностью: " + reason;
}

std::string DocumentCutLine(const std::string& reason) {
  return "Документ снят не полностью: " + reason;
}

RunEnd TakeReport(RequestView& view, driver::FiscalDriver& driver,
                  const platform::clock::LocalTime& started, DeviceDumpWriter writeDump) {
  ReportFile().WriteFailed = false;
  RunEnd end = Run(view, driver).Take(started, writeDump);
  HoldReportStream(false);
  CloseReportStream();
  // A reading cut by a lost link as the run's last step: ended if the link is back.
  if (ReadingLeftOpen()) {
    driver.Call(dispid::RefreshStatus);
    if (driver.GetI4(dispid::ErrorCode) != kNoLink) EndReadingLeftOpen(driver);
  }
  // The journal shows the whole report; the file does not hold it. Said once, at the end, so
  // that the run itself goes on as on a file that takes every line.
  if (ReportFile().WriteFailed) {
    CloseReportStream();
    ReportFile().FailureTold = true;
    view.DialogHost().MessageBox(WriteFailedMessage(ReportFile().ReportPath),
                                 platform::dialogs::MessageButtons::Ok,
                                 platform::dialogs::MessageIcon::Warning);
    if (end == RunEnd::Whole) end = RunEnd::Short;
  }
  return end;
}

}  // namespace reports
