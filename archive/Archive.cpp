// SPDX-License-Identifier: MIT
#include "archive/Archive.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "app/Resource.h"
#include "app/ZorvelDlg.h"
#include "archive/Files.h"
#include "devinfo/DeviceLines.h"
#include "driver/Dispids.h"
#include "driver/FiscalDriver.h"
#include "platform/dialogs/headless/HeadlessHost.h"
#include "reports/Catalogue.h"
#include "reports/ReportDecode.h"
#include "reports/ReportFile.h"
#include "reports/TakeReport.h"

namespace archive {

namespace res = app::res;
namespace data = reports::data;
using platform::dialogs::Dialog;
using platform::dialogs::MessageAnswer;
using platform::dialogs::MessageButtons;
using platform::dialogs::MessageIcon;
using platform::dialogs::headless::HeadlessHost;
using platform::dialogs::headless::MemoryWindow;

namespace {

// The run over all documents asks before it starts; the archive was asked for, so that
// question is answered here. Every other question is the user's.
constexpr std::string_view kAllDocumentsQuestion = "Сейчас будут сняты все документы";

class ArchiveHost : public HeadlessHost {
 public:
  MessageAnswer MessageBox(const std::string& text, MessageButtons buttons,
                           MessageIcon icon) override {
    if (buttons == MessageButtons::YesNo && text.starts_with(kAllDocumentsQuestion)) {
      Asked a;
      a.text = text;
      a.buttons = buttons;
      a.icon = icon;
      a.answer = MessageAnswer::Yes;
      asked.push_back(std::move(a));
      return MessageAnswer::Yes;
    }
    return HeadlessHost::MessageBox(text, buttons, icon);
  }
  // A file is offered, and asked about, for every part: a record of each would grow with the
  // archive, and only the messages are ever read from it.
  std::optional<std::string> SaveAs(const platform::dialogs::SaveAsRequest& request) override {
    std::optional<std::string> chosen = HeadlessHost::SaveAs(request);
    ForgetAllButMessages();
    return chosen;
  }
  int RunModal(Dialog& dialog) override {
    const int result = HeadlessHost::RunModal(dialog);
    ForgetAllButMessages();
    return result;
  }

 private:
  void ForgetAllButMessages() {
    std::erase_if(asked, [](const Asked& a) { return a.kind != Asked::Kind::Message; });
  }
};

// The parts' files and the JSON beside each.
std::string JsonNameOf(const std::string& file) {
  return file.substr(0, file.size() - 4) + ".json";
}

// What the decoder says of the run (or runs) of a part.
class PartReading : public data::ReportSink {
 public:
  void RunHead(const Json&) override { ++runs; }
  void Document(const data::DecodedDocument& document) override {
    ++documents;
    if (document.ending.whole) {
      ++wholeDocuments;
      if (!firstCut) lastWholeKpk = document.kpk;
    } else if (!firstCut) {
      firstCut = document.ending;
      firstCutOffset = document.offset;
    }
  }
  void RunTail(const data::DecodedTail& tail) override { ending = tail.ending; }
  // A single report is counted as it is read: the totals of every shift are never held.
  bool TakesPieces() const override { return true; }
  void TailFragment(const data::Fragment& f) override {
    ++fragments;
    if (f.Code() == 11 && f.Number("kpkNumber")) kpkNumber = f.Number("kpkNumber");
  }
  void TailTextLine(const std::string&) override { ++textLines; }
  void Skipped(uint64_t, const std::string&, const std::string&) override { ++skipped; }

  int64_t runs = 0, documents = 0, wholeDocuments = 0, fragments = 0, textLines = 0, skipped = 0;
  std::optional<int64_t> lastWholeKpk;  // before the first cut document
  std::optional<uint64_t> firstCutOffset;
  std::optional<int64_t> kpkNumber;  // of the last KPK line of a single report
  data::Ending ending;
  std::optional<data::Ending> firstCut;
};

}  // namespace

void ForEachPlannedPart(const Ranges& r, const std::function<void(const Part&)>& each) {
  auto add = [&](const char* kind, std::optional<int> shift) { each(MakePart(kind, shift)); };
  add("device", std::nullopt);
  add("ranges", std::nullopt);
  add("activation", std::nullopt);
  for (int s = r.shiftFrom; s <= r.shiftTo; ++s) {
    add("shift-totals", s);
    add("shift-tape", s);
  }
  // With no closed shift there is nothing to total.
  if (r.shiftFrom <= r.shiftTo) {
    add("shifts-full", std::nullopt);
    add("dates-full", std::nullopt);
  }
  add("documents", std::nullopt);
}

std::vector<Part> PlanParts(const Ranges& r) {
  std::vector<Part> parts;
  parts.reserve(6 + 2 * static_cast<std::size_t>(std::max(0, r.shiftTo - r.shiftFrom + 1)));
  ForEachPlannedPart(r, [&](const Part& p) { parts.push_back(p); });
  return parts;
}

std::string CheckFiles(const std::string& dir, const Manifest& m, const std::string& growing,
                       std::vector<std::pair<std::string, Sha256>>* hashes, bool derived) {
  for (const FileRecord& f : m.files) {
    // The JSON beside a report file is written again from it at the end of its parts.
    if (!derived && f.name.ends_with(".json") && f.name != "device.json" && f.name != "ranges.json")
      continue;
    const std::string path = dir + "/" + f.name;
    std::string problem;
    const std::optional<uint64_t> size = RegularFileSize(path, problem);
    if (!size)
      return problem.empty() ? path + ": файла нет, а manifest.json его называет" : problem;
    const bool json = f.name.ends_with(".json");
    if (*size < f.bytes)
      return path + ": файл короче, чем записано в manifest.json (" + std::to_string(*size) +
             " байт вместо " + std::to_string(f.bytes) + ")";
    if (*size > f.bytes && (json || f.name != growing))
      return path + ": файл длиннее, чем записано в manifest.json (" + std::to_string(*size) +
             " байт вместо " + std::to_string(f.bytes) + ")";
    Sha256 sha;
    if (!HashFileRange(path, 0, f.bytes, sha, problem)) return problem;
    if (sha.Hex() != f.sha256)
      return path + ": SHA-256 не совпадает с записанным в manifest.json (" + sha.Hex() +
             " вместо " + f.sha256 + ")";
    if (hashes) hashes->emplace_back(f.name, sha);
  }
  return {};
}

namespace {

// One run of the archive inside the window's modal loop.
class Session {
 public:
  Session(driver::FiscalDriver& driver, const ArchiveRun& run, Manifest& manifest,
          std::map<std::string, Sha256>& hashes)
      : driver_(driver), run_(run), m_(manifest), hashes_(hashes) {}

  ArchiveEnd Run(app::CZorvelDlg& dlg, MemoryWindow& w, ArchiveHost& host);
  const std::string& Failure() const { return failure_; }

 private:
  void Say(const std::string& line) const {
    if (run_.say) run_.say(line);
  }
  bool Stop() const { return run_.stopRequested && run_.stopRequested(); }
  void Tell(const char* stage, int number, int64_t done, int64_t total) const {
    if (run_.onProgress) run_.onProgress(Progress{stage, number, 6, done, total});
  }
  std::string Path(const std::string& name) const { return run_.dir + "/" + name; }
  // Writes the manifest; one that only says another part is whole waits while the last write
  // is younger than kSaveGap (a kill then costs the parts since, which a resumption takes
  // again: their bytes are past what the manifest vouches for), so that a long run does not
  // spend its time writing it.
  bool Save(std::string& problem, bool force = true) {
    const auto now = std::chrono::steady_clock::now();
    if (!force && now - lastSave_ < kSaveGap) return true;
    lastSave_ = now;
    m_.updated = UtcNow();
    return WriteManifest(run_.dir, m_, problem);
  }
  static constexpr std::chrono::milliseconds kSaveGap{1000};
  std::chrono::steady_clock::time_point lastSave_{};
  // Takes what the file holds past the bytes already vouched for into its record.
  bool Vouch(const std::string& name, std::string& problem);
  bool WriteWhole(const std::string& name, const std::string& text, std::string& problem);
  bool WriteJsonOf(const std::string& file, std::string& problem);
  // The journal of one state request, and its driver result.
  std::string StateJournal(void (app::CZorvelDlg::*handler)(), int32_t& code);
  bool TakeDevice(Part& p);
  bool TakeRanges(Part& p);
  ArchiveEnd TakeReportPart(Part& p);
  // What the manifest vouches for of a file; 0 for one it does not name.
  uint64_t VouchedBytes(const std::string& name) const {
    for (const FileRecord& f : m_.files)
      if (f.name == name) return f.bytes;
    return 0;
  }
  bool Named(const std::string& name) const {
    return std::any_of(m_.files.begin(), m_.files.end(),
                       [&](const FileRecord& f) { return f.name == name; });
  }
  Part* Find(std::string_view kind, std::optional<int> shift = std::nullopt) {
    const bool ofShift = kind == "shift-totals" || kind == "shift-tape";
    for (Part& p : m_.parts)
      if (p.kind == kind && (!ofShift || p.shift == shift)) return &p;
    return nullptr;
  }

  driver::FiscalDriver& driver_;
  const ArchiveRun& run_;
  Manifest& m_;
  std::map<std::string, Sha256>& hashes_;
  app::CZorvelDlg* dlg_ = nullptr;
  MemoryWindow* w_ = nullptr;
  // Journal lines go here while a state request runs.
  std::vector<std::string>* journal_ = nullptr;
  std::string currentFile_;
  bool fileOffered_ = false;
  // While the documents are taken: each whole one is vouched for now and then.
  Part* documents_ = nullptr;
  int64_t documentKpk_ = 0, documentsDone_ = 0, documentsTotal_ = 0;
  std::chrono::steady_clock::time_point lastCheckpoint_{};
  std::optional<int64_t> lastKpk_;  // the EKLZ's last document, from its state
  std::string failure_;
  bool refused_ = false;
};

bool Session::Vouch(const std::string& name, std::string& problem) {
  const std::optional<uint64_t> size = RegularFileSize(Path(name), problem);
  if (!size) {
    // Nothing written into it yet: the manifest names it once something is, so that a run cut
    // before then leaves no file named that is not there.
    if (problem.empty() && VouchedBytes(name) == 0) return true;
    if (problem.empty()) problem = Path(name) + ": файла нет";
    return false;
  }
  FileRecord& f = m_.FileNamed(name);
  Sha256& sha = hashes_[name];
  if (*size < f.bytes) {
    problem = Path(name) + ": файл укоротился во время снятия архива";
    return false;
  }
  if (!HashFileRange(Path(name), f.bytes, *size, sha, problem)) return false;
  // On the disk before the manifest that vouches for them: after a power cut the manifest must
  // still match its files, or the archive could not be resumed.
  if (*size > f.bytes && !SyncFile(Path(name), problem)) return false;
  f.bytes = *size;
  f.sha256 = sha.Hex();
  return true;
}

bool Session::WriteWhole(const std::string& name, const std::string& text, std::string& problem) {
  if (!WriteFileAtomically(run_.dir, name, text, problem)) return false;
  Sha256 sha;
  sha.Update(text);
  hashes_[name] = sha;
  FileRecord& f = m_.FileNamed(name);
  f.bytes = text.size();
  f.sha256 = sha.Hex();
  return true;
}

bool Session::WriteJsonOf(const std::string& file, std::string& problem) {
  // A report file that no part has come to write (the run ended before its first part opened
  // it) has nothing to describe.
  if (!RegularFileSize(Path(file), problem)) return problem.empty();
  const std::string name = JsonNameOf(file);
  const std::string temporary = Path(name) + ".tmp";
  ::unlink(temporary.c_str());  // whatever stands there, a link too, is not written through
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    if (!out) {
      problem = "Невозможно открыть файл " + temporary;
      return false;
    }
    data::JsonWriter writer(out, false);
    const bool read = data::DecodeReportFile(Path(file), 0, writer, problem);
    if (read) writer.End();
    out.close();
    if (!read || !out) {
      if (read) problem = "Невозможно записать файл " + temporary;
      ::unlink(temporary.c_str());
      return false;
    }
  }
  Sha256 sha;
  const std::optional<uint64_t> size = RegularFileSize(temporary, problem);
  if (!size) {
    if (problem.empty()) problem = temporary + ": файла нет";
    return false;
  }
  if (!HashFileRange(temporary, 0, *size, sha, problem) || !SyncFile(temporary, problem))
    return false;
  if (::rename(temporary.c_str(), Path(name).c_str()) != 0) {
    problem = Path(name) + ": " + SystemError(errno);
    ::unlink(temporary.c_str());
    return false;
  }
  hashes_[name] = sha;
  FileRecord& f = m_.FileNamed(name);
  f.bytes = *size;
  f.sha256 = sha.Hex();
  return true;
}

std::string Session::StateJournal(void (app::CZorvelDlg::*handler)(), int32_t& code) {
  std::vector<std::string> lines;
  journal_ = &lines;
  (dlg_->*handler)();
  journal_ = nullptr;
  code = driver_.GetI4(driver::dispid::ErrorCode);
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// The four state requests, as `zorvel-cli kkm-state` and the others print them, one after
// the other; and the register's identity from its registers.
bool Session::TakeDevice(Part& p) {
  struct Request {
    const char* name;
    void (app::CZorvelDlg::*handler)();
  };
  static constexpr Request kRequests[] = {{"kkm-state", &app::CZorvelDlg::OnKkmState},
                                          {"eklz-state", &app::CZorvelDlg::OnEklzState},
                                          {"registers", &app::CZorvelDlg::OnRegisters},
                                          {"blocks", &app::CZorvelDlg::OnBlockVersions}};
  std::string text;
  Json json = Json::object();
  bool whole = true;
  Identity identity;
  std::optional<int64_t> lastKpk;
  bool fiscalized = true;
  for (const Request& r : kRequests) {
    int32_t code = 0;
    const std::string journal = StateJournal(r.handler, code);
    text += journal;
    // The block list ends on the register's "no such block": that is its end, not a fault.
    if (code != 0 && (std::string_view(r.name) != "blocks" || code == -1)) {
      whole = false;
      p.reason = "(" + std::to_string(code) + ") " + driver_.GetText(driver::dispid::ErrorText);
    }
    if (run_.stateJson) json[r.name] = Json::parse(run_.stateJson(r.name, journal), nullptr, false);
    std::istringstream lines(journal);
    std::string line;
    while (std::getline(lines, line)) {
      const auto section = std::string_view(r.name) == "registers"    ? devinfo::Section::Registers
                           : std::string_view(r.name) == "eklz-state" ? devinfo::Section::EklzState
                                                                      : devinfo::Section::KkmState;
      const std::optional<devinfo::LineValue> v = devinfo::ValueFromLine(section, line, 2);
      if (!v || !v->value.is_string()) {
        if (v && v->key == "lastKpk" && v->value.is_number_integer())
          lastKpk = v->value.get<int64_t>();
        if (v && v->key == "fiscalized" && v->value.is_boolean()) fiscalized = v->value.get<bool>();
        continue;
      }
      const std::string value = v->value.get<std::string>();
      if (section != devinfo::Section::Registers) continue;
      if (v->key == "factoryNumber")
        identity.factoryNumber = value;
      else if (v->key == "fiscalInn")
        identity.inn = value;
      else if (v->key == "fiscalRnm")
        identity.rnm = value;
      else if (v->key == "eklzNumber")
        identity.eklzNumber = value;
    }
    if (code == -1 || Stop()) {
      whole = false;
      break;
    }
  }
  if (whole && identity.factoryNumber.empty()) {
    whole = false;
    p.reason = "регистры ККМ не назвали заводской номер";
  }
  // An EKLZ of a register that is not fiscalised holds no ranges to take.
  if (whole && !fiscalized) {
    whole = false;
    p.reason = "касса не фискализирована: в ЭКЛЗ нечего снимать";
  }
  if (!whole) {
    failure_ = "сведения об устройстве не сняты: " + p.reason.value_or("снятие прервано");
    return false;
  }
  if (m_.identity.factoryNumber.empty()) {
    m_.identity = identity;
  } else if (!(m_.identity == identity)) {
    refused_ = true;
    Say("zorvel-cli: в папке " + run_.dir + " архив другой ККМ: заводской номер " +
        m_.identity.factoryNumber + ", ЭКЛЗ " + m_.identity.eklzNumber + ", ИНН " +
        m_.identity.inn + ", РНМ " + m_.identity.rnm + "; подключена ККМ с заводским номером " +
        identity.factoryNumber + ", ЭКЛЗ " + identity.eklzNumber + ", ИНН " + identity.inn +
        ", РНМ " + identity.rnm + "; в папке ничего не изменено");
    return false;
  }
  if (lastKpk) lastKpk_ = *lastKpk;
  if (p.state == PartState::Whole) return true;  // taken by the run this one resumes
  std::string problem;
  if (!WriteWhole("device.txt", text, problem) ||
      !WriteWhole("device.json", json.dump(2, ' ', false, Json::error_handler_t::replace) + "\n",
                  problem)) {
    failure_ = problem;
    return false;
  }
  p.start = 0;
  p.end = text.size();
  p.state = PartState::Whole;
  p.counts = Counts();
  p.counts.Set("lines", std::count(text.begin(), text.end(), '\n'));
  p.taken = UtcNow();
  return true;
}

// "Запрос диапазонов", as `zorvel-cli ranges` prints it: the journal, then the fields it
// filled in.
bool Session::TakeRanges(Part& p) {
  if (p.state == PartState::Whole && m_.ranges) return true;
  int32_t code = 0;
  std::string text = StateJournal(&app::CZorvelDlg::OnRangeQuery, code);
  if (code != 0) {
    p.reason = "(" + std::to_string(code) + ") " + driver_.GetText(driver::dispid::ErrorText);
    failure_ = "диапазоны не сняты: " + *p.reason;
    return false;
  }
  const reports::MainWindowFields& f = dlg_->Fields();
  text += "Дата С: " + std::to_string(f.DateFromDay) + "." + std::to_string(f.DateFromMonth) + "." +
          std::to_string(f.DateFromYear) + "\n" + "Дата По: " + std::to_string(f.DateToDay) + "." +
          std::to_string(f.DateToMonth) + "." + std::to_string(f.DateToYear) + "\n" +
          "Смена С: " + std::to_string(f.ShiftFrom) + "\n" +
          "Смена По: " + std::to_string(f.ShiftTo) + "\n" +
          "Номер КПК: " + std::to_string(f.KpkNumber) + "\n";
  Ranges r;
  r.dateFrom[0] = f.DateFromDay, r.dateFrom[1] = f.DateFromMonth, r.dateFrom[2] = f.DateFromYear;
  r.dateTo[0] = f.DateToDay, r.dateTo[1] = f.DateToMonth, r.dateTo[2] = f.DateToYear;
  r.shiftFrom = f.ShiftFrom;
  r.shiftTo = f.ShiftTo;
  r.kpkFrom = f.KpkNumber;
  r.kpkTo = lastKpk_.value_or(0);
  std::string problem;
  const std::string json = run_.stateJson ? run_.stateJson("ranges", text) : std::string("{}\n");
  if (!WriteWhole("ranges.txt", text, problem) || !WriteWhole("ranges.json", json, problem)) {
    failure_ = problem;
    return false;
  }
  m_.ranges = r;
  p.start = 0;
  p.end = text.size();
  p.state = PartState::Whole;
  p.counts = Counts();
  p.counts.Set("lines", std::count(text.begin(), text.end(), '\n'));
  p.taken = UtcNow();
  // The rest of the plan follows from the ranges.
  std::vector<Part> plan = PlanParts(r);
  m_.parts.reserve(std::max(m_.parts.size(), plan.size()));
  for (Part& planned : plan)
    if (!Find(planned.kind, planned.shift)) m_.parts.push_back(std::move(planned));
  return true;
}

// One report of the window's "Снять отчет" into the part's file, exactly as
// `zorvel-cli report … --no-print --file F --if-exists append` takes it.
ArchiveEnd Session::TakeReportPart(Part& p) {
  std::string problem;
  const std::string path = Path(p.file);
  const Ranges& r = *m_.ranges;
  reports::MainWindowFields& f = dlg_->Fields();
  int type = -1;
  f.AllDocuments = false;
  f.PrintReport = false;
  reports::AllDocumentsPart() = {};
  if (p.kind == "activation") {
    type = reports::report_type::kActivationTotals;
  } else if (p.kind == "shift-totals" || p.kind == "shift-tape") {
    type = p.kind == "shift-totals" ? reports::report_type::kShiftTotals
                                    : reports::report_type::kShiftControlTape;
    f.ShiftFrom = *p.shift;
  } else if (p.kind == "shifts-full") {
    type = reports::report_type::kFullByShifts;
    f.ShiftFrom = r.shiftFrom;
    f.ShiftTo = r.shiftTo;
  } else if (p.kind == "dates-full") {
    type = reports::report_type::kFullByDates;
    f.DateFromDay = r.dateFrom[0], f.DateFromMonth = r.dateFrom[1], f.DateFromYear = r.dateFrom[2];
    f.DateToDay = r.dateTo[0], f.DateToMonth = r.dateTo[1], f.DateToYear = r.dateTo[2];
  } else {
    f.AllDocuments = true;
    reports::DocumentPart part;
    if (p.lastWholeKpk) part.from = static_cast<int32_t>(*p.lastWholeKpk + 1);
    if (r.kpkTo > 0) part.to = static_cast<int32_t>(r.kpkTo);
    reports::AllDocumentsPart() = part;
    documents_ = &p;
    documentsDone_ = p.counts.value("wholeDocuments", int64_t{0});
    documentsTotal_ = std::max<int64_t>(0, r.kpkTo - r.kpkFrom + 1);
  }

  // Where the part begins: what the manifest vouches for of its file.
  if (!Vouch(p.file, problem)) {
    failure_ = problem;
    return ArchiveEnd::Failed;
  }
  const uint64_t before = VouchedBytes(p.file);
  if (p.state == PartState::Pending) p.start = before;
  p.end = before;
  p.state = PartState::Started;

  currentFile_ = path;
  fileOffered_ = false;
  dlg_->UpdateData(false);
  w_->SetSelectedIndex(res::IDC_REPORT_TYPE, type);
  dlg_->OnTakeReport();
  const reports::RunEnd end = dlg_->LastReportEnd();
  documents_ = nullptr;
  reports::AllDocumentsPart() = {};

  if (!Vouch(p.file, problem)) {
    failure_ = problem;
    return ArchiveEnd::Failed;
  }
  const uint64_t after = VouchedBytes(p.file);
  // What this run wrote, read back as `decode` reads it: from where the part begins, so that
  // reading it costs what the part holds, not what the file before it holds (offsets and line
  // numbers are the part's own, from 0).
  PartReading reading;
  if (after > before) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(before));
    if (!in || !data::DecodeReportStream(in, "файл " + path, 0, reading, problem)) {
      failure_ = problem.empty() ? "Невозможно открыть файл " + path : problem;
      return ArchiveEnd::Failed;
    }
  }
  p.end = after;
  // A resumption goes on from the first document cut short: the part ends, as far as it is
  // whole, where that document begins.
  if (p.kind == "documents" && reading.firstCutOffset) p.end = before + *reading.firstCutOffset;
  p.taken = UtcNow();
  Counts counts = p.kind == "documents" ? p.counts : Counts();
  if (p.kind == "documents") {
    counts.Set("documents", counts.value("documents", 0) + reading.documents);
    counts.Set("wholeDocuments", counts.value("wholeDocuments", 0) + reading.wholeDocuments);
    if (reading.lastWholeKpk) p.lastWholeKpk = reading.lastWholeKpk;
  } else {
    counts.Set("fragments", reading.fragments);
    counts.Set("textLines", reading.textLines);
  }
  counts.Set("bytes", static_cast<int64_t>(p.end - p.start));
  p.counts = std::move(counts);
  ArchiveEnd result = ArchiveEnd::Whole;
  if (end == reports::RunEnd::Whole && reading.skipped == 0 && reading.runs == 1) {
    p.state = PartState::Whole;
    p.mark.reset();
    p.reason.reset();
  } else {
    p.state = PartState::Short;
    const data::Ending& ending =
        reading.firstCut && end != reports::RunEnd::Stopped ? *reading.firstCut : reading.ending;
    if (ending.mark) p.mark = *ending.mark;
    if (!ending.whole) p.reason = ending.reason;
    // A run that ended before it wrote anything (the link lost at its first exchange, the
    // register refusing) has its why only in the status line.
    const std::string status =
        end == reports::RunEnd::Failed ? w_->Text(res::IDC_RESULT_LINE) : std::string();
    if (!p.reason && reading.runs == 0)
      p.reason = "отчет не записан в файл" + (status.empty() ? std::string() : ": " + status);
    if (!p.reason) p.reason = "отчет снят не полностью";
    result = end == reports::RunEnd::Stopped    ? ArchiveEnd::Stopped
             : end == reports::RunEnd::NotTaken ? ArchiveEnd::NotTaken
             : end == reports::RunEnd::Failed   ? ArchiveEnd::Failed
                                                : ArchiveEnd::Short;
    if (result == ArchiveEnd::Failed && failure_.empty()) failure_ = p.Id() + ": " + *p.reason;
  }
  // Nothing of the part reached its file, which is not there (the run ended before the part
  // opened it): the part is not begun, and says why.
  if (p.state != PartState::Whole && !Named(p.file)) p.state = PartState::Pending;
  // The activation's KPK number opens the range of the documents.
  if (p.kind == "activation" && p.state == PartState::Whole && reading.kpkNumber)
    m_.ranges->kpkFrom = *reading.kpkNumber;
  if (!Save(problem,
            p.state != PartState::Whole || (p.kind != "shift-totals" && p.kind != "shift-tape"))) {
    failure_ = problem;
    return ArchiveEnd::Failed;
  }
  return result;
}

ArchiveEnd Session::Run(app::CZorvelDlg& dlg, MemoryWindow& w, ArchiveHost& host) {
  dlg_ = &dlg;
  w_ = &w;
  w.handOnOnly.insert(res::IDC_JOURNAL);
  w.onListAppend = [this](int id, const std::string& item) {
    if (id != res::IDC_JOURNAL) return;
    if (journal_) journal_->push_back(item);
    if (!documents_) return;
    if (item.starts_with("Номер КПК: ")) {
      documentKpk_ = std::atoll(item.c_str() + std::strlen("Номер КПК: "));
    } else if (item == reports::kDocumentSeparator) {
      // The document is whole in the file: now and then the manifest vouches for it, so that a
      // run killed outright goes on after it.
      ++documentsDone_;
      Tell("документы", 6, documentsDone_, documentsTotal_);
      const auto now = std::chrono::steady_clock::now();
      if (now - lastCheckpoint_ < kSaveGap) return;
      lastCheckpoint_ = now;
      std::string problem;
      if (!Vouch(documents_->file, problem)) return Say(problem);
      documents_->end = m_.FileNamed(documents_->file).bytes;
      documents_->lastWholeKpk = documentKpk_;
      if (!Save(problem)) Say(problem);
    }
  };
  host.saveAsResponder = [this](const platform::dialogs::SaveAsRequest&,
                                int) -> std::optional<std::string> {
    // Offered again within one part (the file could not be used): there is no other file.
    if (fileOffered_ || currentFile_.empty()) return std::nullopt;
    fileOffered_ = true;
    return currentFile_;
  };
  host.responders[res::IDD_FILE_EXISTS] = [](Dialog& d, MemoryWindow&) {
    d.Click(res::IDC_APPEND);
  };

  dlg.Click(res::IDC_DEVICE_ON);
  if (!w.IsChecked(res::IDC_DEVICE_ON)) {
    failure_ = "устройство не включено: " + w.Text(res::IDC_RESULT_LINE);
    return ArchiveEnd::Failed;
  }
  if (dlg.DeviceEmulated()) Say("Устройство: встроенный эмулятор ККМ, не настоящая ККМ");
  ArchiveEnd result = ArchiveEnd::Whole;
  std::string problem;
  auto finish = [&](ArchiveEnd end) {
    dlg.Click(res::IDC_DEVICE_ON);
    return end;
  };

  if (m_.parts.empty()) m_.parts.push_back(MakePart("device", std::nullopt));
  Part* device = Find("device");
  Tell("сведения об устройстве", 1, 0, 1);
  // A part a stop cut short is named, as the part a stop came before is.
  auto stoppedIn = [&](const std::string& id) {
    Say("zorvel-cli: снятие архива остановлено в части " + id);
    return ArchiveEnd::Stopped;
  };
  if (!device || !TakeDevice(*device)) {
    if (refused_) return finish(ArchiveEnd::Refused);
    return finish(Stop() ? stoppedIn("device") : ArchiveEnd::Failed);
  }
  if (!run_.resume || m_.started.empty()) m_.started = UtcNow();
  // What a run this one resumes left unfinished is cut back: every report file to what the
  // manifest vouches for of it, and to where its first part not whole begins (within the
  // documents, to the end of the last whole one).
  std::map<std::string, uint64_t> keep;
  for (const FileRecord& f : m_.files)
    if (!f.name.ends_with(".json")) keep[f.name] = f.bytes;
  std::set<std::string> decided;
  for (Part& p : m_.parts) {
    if (p.kind == "device" || p.kind == "ranges" || p.state == PartState::Whole) continue;
    if (!decided.insert(p.file).second) continue;
    const bool goesOn = p.kind == "documents" && p.lastWholeKpk && p.state != PartState::Pending;
    uint64_t& kept = keep[p.file];  // 0 for a file the manifest does not vouch for at all
    if (p.state != PartState::Pending) kept = std::min(kept, goesOn ? p.end : p.start);
    if (p.state != PartState::Pending)
      Say("zorvel-cli: часть " + p.Id() +
          (goesOn ? " продолжается с КПК " + std::to_string(*p.lastWholeKpk + 1) +
                        " (последний целый документ — КПК " + std::to_string(*p.lastWholeKpk) + ")"
                  : std::string(" снимается заново")));
    if (!goesOn) {
      p.state = PartState::Pending;
      p.counts = Counts();
      p.lastWholeKpk.reset();
    }
    p.end = std::max(p.start, kept);
    p.mark.reset();
    p.reason.reset();
  }
  for (const auto& [name, bytes] : keep) {
    std::string sizeProblem;
    const std::optional<uint64_t> size = RegularFileSize(Path(name), sizeProblem);
    // A file of parts still to come that no run has begun: named once something is in it.
    if (!size && sizeProblem.empty() && bytes == 0) continue;
    // Cut back to nothing, a file goes, with the JSON beside it: the part that opens it again
    // writes it as a new file, the register's dump at its top as in an uncut run.
    if (size && bytes == 0) {
      for (const std::string& gone : {name, JsonNameOf(name)}) {
        if (::unlink(Path(gone).c_str()) != 0 && errno != ENOENT) {
          failure_ = Path(gone) + ": " + SystemError(errno);
          return finish(ArchiveEnd::Failed);
        }
        std::erase_if(m_.files, [&](const FileRecord& f) { return f.name == gone; });
        hashes_.erase(gone);
      }
      continue;
    }
    if (size && *size > bytes && !TruncateFile(Path(name), bytes, problem)) {
      failure_ = problem;
      return finish(ArchiveEnd::Failed);
    }
    FileRecord& f = m_.FileNamed(name);
    if (f.bytes > bytes || !hashes_.count(name)) {
      Sha256 sha;
      if (!HashFileRange(Path(name), 0, bytes, sha, problem)) {
        failure_ = problem;
        return finish(ArchiveEnd::Failed);
      }
      hashes_[name] = sha;
      f.bytes = bytes;
      f.sha256 = sha.Hex();
    }
  }
  if (!Save(problem)) {
    failure_ = problem;
    return finish(ArchiveEnd::Failed);
  }

  Tell("диапазоны", 2, 0, 1);
  Part* ranges = Find("ranges");
  if (!ranges) {
    m_.parts.push_back(MakePart("ranges", std::nullopt));
    ranges = Find("ranges");
  }
  if (!TakeRanges(*ranges)) {
    if (!Save(problem) && failure_.empty()) failure_ = problem;
    return finish(Stop() ? stoppedIn("ranges") : ArchiveEnd::Failed);
  }
  if (!Save(problem)) {
    failure_ = problem;
    return finish(ArchiveEnd::Failed);
  }

  const int64_t shiftParts = 2 * std::max(0, m_.ranges->shiftTo - m_.ranges->shiftFrom + 1);
  int64_t shiftsDone = 0;
  std::string lastFile;
  for (std::size_t i = 0; i < m_.parts.size(); ++i) {
    Part& p = m_.parts[i];
    if (p.kind == "device" || p.kind == "ranges") continue;
    // Looked at before a part begins, and before anything is done for it: a stop between two
    // parts leaves the next one as it was, pending, with nothing of it in its file.
    if (p.state != PartState::Whole && Stop()) {
      Say("zorvel-cli: снятие архива остановлено перед частью " + p.Id());
      result = ArchiveEnd::Stopped;
      break;
    }
    // A file whose parts are all taken gets its JSON.
    if (!lastFile.empty() && lastFile != p.file) {
      if (!WriteJsonOf(lastFile, problem) || !Save(problem)) {
        failure_ = problem;
        return finish(ArchiveEnd::Failed);
      }
    }
    lastFile = p.file;
    const bool shiftPart = p.kind == "shift-totals" || p.kind == "shift-tape";
    if (p.kind == "activation")
      Tell("итоги активизации", 3, 0, 1);
    else if (shiftPart)
      Tell("смены", 4, shiftsDone, shiftParts);
    else if (p.kind == "shifts-full" || p.kind == "dates-full")
      Tell("итоги за весь период", 5, 0, 2);
    else if (p.kind == "documents")
      Tell("документы", 6, p.counts.value("wholeDocuments", int64_t{0}),
           std::max<int64_t>(0, m_.ranges->kpkTo - m_.ranges->kpkFrom + 1));
    if (p.state == PartState::Whole) {
      if (shiftPart) ++shiftsDone;
      continue;
    }
    result = TakeReportPart(p);
    if (shiftPart) ++shiftsDone;
    if (result == ArchiveEnd::Stopped) stoppedIn(p.Id());
    if (result == ArchiveEnd::Short)
      Say("zorvel-cli: часть " + p.Id() + " снята не полностью: " + p.reason.value_or(""));
    if (result != ArchiveEnd::Whole) break;
  }
  if (!lastFile.empty() && !WriteJsonOf(lastFile, problem)) {
    failure_ = problem;
    result = ArchiveEnd::Failed;
  }
  if (!Save(problem)) {
    failure_ = problem;
    result = ArchiveEnd::Failed;
  }
  return finish(result);
}

bool FolderIsEmpty(const std::string& dir) {
  std::error_code ec;
  return std::filesystem::is_empty(dir, ec) && !ec;
}

}  // namespace

ArchiveEnd TakeArchive(driver::FiscalDriver& driver, const ArchiveRun& run) {
  auto say = [&](const std::string& line) {
    if (run.say) run.say(line);
  };
  Manifest manifest;
  std::string problem;
  struct stat st {};
  const bool exists = ::stat(run.dir.c_str(), &st) == 0;
  if (exists && !S_ISDIR(st.st_mode)) {
    say("zorvel-cli: " + run.dir + ": это не папка");
    return ArchiveEnd::Failed;
  }
  std::map<std::string, Sha256> hashes;
  if (exists) {
    switch (ReadManifest(run.dir, manifest, problem)) {
      case ManifestRead::Bad:
        say("zorvel-cli: архив в папке " + run.dir + " не прочитан: " + problem +
            "; в папке ничего не изменено");
        return ArchiveEnd::Refused;
      case ManifestRead::Read: {
        if (!run.resume) {
          say("zorvel-cli: в папке " + run.dir +
              " уже есть архив; чтобы продолжить его, задайте --resume; в папке ничего не "
              "изменено");
          return ArchiveEnd::Refused;
        }
        // Only the file of the first part not whole can have grown past what the manifest
        // vouches for; the JSON beside a report file is written again from it.
        std::string growing;
        for (const Part& p : manifest.parts)
          if (growing.empty() && p.state != PartState::Whole) growing = p.file;
        std::vector<std::pair<std::string, Sha256>> states;
        problem = CheckFiles(run.dir, manifest, growing, &states, false);
        if (!problem.empty()) {
          say("zorvel-cli: файлы архива не совпадают с manifest.json: " + problem +
              "; в папке ничего не изменено");
          return ArchiveEnd::Refused;
        }
        for (auto& [name, sha] : states) hashes[name] = sha;
        break;
      }
      case ManifestRead::Missing:
        if (!FolderIsEmpty(run.dir)) {
          say("zorvel-cli: папка " + run.dir +
              " не пуста, а архива (manifest.json) в ней нет; задайте пустую или новую папку");
          return ArchiveEnd::Refused;
        }
        break;
    }
  }

  manifest.programVersion = run.programVersion;
  manifest.driverVersion = driver.GetText(driver::dispid::DriverVersion);

  ArchiveHost host;
  host.onMessage = [&](const std::string& text) { say(text); };
  host.onNote = [&](const std::string& text) { say("zorvel-cli: " + text); };
  host.unansweredNote = "ответ «Нет» (--yes отвечает «Да»)";
  host.stopRequested = run.stopRequested;
  if (run.answerYes) host.yesNoAnswer = *run.answerYes ? MessageAnswer::Yes : MessageAnswer::No;

  Session session(driver, run, manifest, hashes);
  ArchiveEnd result = ArchiveEnd::Failed;
  bool folderMade = exists;
  host.responders[res::IDD_ZORVEL_DIALOG] = [&](Dialog& d, MemoryWindow& w) {
    auto& dlg = static_cast<app::CZorvelDlg&>(d);
    if (!folderMade) {
      std::error_code ec;
      std::filesystem::create_directories(run.dir, ec);
      if (ec) {
        say("zorvel-cli: папка " + run.dir + " не создана: " + ec.message());
        dlg.Click(res::IDC_EXIT);
        return;
      }
      folderMade = true;
    }
    result = session.Run(dlg, w, host);
    dlg.Click(res::IDC_EXIT);
  };
  {
    app::CZorvelDlg dlg(driver, run.password);
    host.RunModal(dlg);
  }
  if (!session.Failure().empty()) say("zorvel-cli: " + session.Failure());
  return result;
}

}  // namespace archive
