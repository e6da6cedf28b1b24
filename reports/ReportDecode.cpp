// SPDX-License-Identifier: MIT
#include "reports/ReportDecode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <system_error>

#include "devinfo/DeviceLines.h"
#include "platform/files/RegularFile.h"
#include "platform/text/CodePages.h"
#include "reports/FragmentLayout.h"
#include "reports/TakeReport.h"

namespace reports::data {

namespace {

const std::string kStars45(45, '*');  // the header block's rules
constexpr std::string_view kHeaderLine = "Отчеты из ЭКЛЗ";
// The dump opens with its first section's heading.
constexpr std::string_view kDumpFirstLine = devinfo::kDumpSections[0].heading;
constexpr std::string_view kTitlePrefix = "Тип отчета: ";
constexpr std::string_view kDocumentPrefix = "Номер КПК: ";
constexpr std::string_view kReportCut = "Отчет снят не полностью: ";
constexpr std::string_view kDocumentCut = "Документ снят не полностью: ";
constexpr std::string_view kModeError = "Ошибка: ";
constexpr std::string_view kNoDocuments = "Все документы не сняты: ";
constexpr std::string_view kDumpCut = "Сведения о ККМ сняты не полностью: ";
// A line of a text form holds at most this many characters; the marks are all longer.
constexpr std::size_t kTextLineChars = 16;

// Counts every byte that is not a UTF-8 continuation byte (10xxxxxx). "Отчет" is 10 bytes but
// gives 5, which matters because the 16-character limit is in characters, not bytes.
std::size_t CharCount(std::string_view utf8) {
  std::size_t n = 0;
  for (char c : utf8) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

// "Код фрагмента <code> (<title>)" with a code and title that go together.
const FragmentLayout* Heading(std::string_view line) {
  constexpr std::string_view prefix = reports::kFragmentHeadingPrefix;
  if (!line.starts_with(prefix) || !line.ends_with(")")) return nullptr;
  line.remove_prefix(prefix.size());
  const std::size_t space = line.find(" (");
  if (space == std::string_view::npos) return nullptr;
  const auto code = NumberFromText(line.substr(0, space));
  if (!code || *code > 255) return nullptr;
  const FragmentLayout* layout = FragmentLayoutOf(static_cast<int32_t>(*code));
  if (!layout || line.substr(space + 2, line.size() - space - 3) != layout->title) return nullptr;
  return layout;
}

// Only digits and the separators: a date or time in the program's form, even if it is not one
// of the calendar's.
bool InForm(std::string_view text, char sep) {
  // An empty value is out of form. Without this check the loop would accept it and a missing date
  // would pass as one the register sent.
  if (text.empty()) return false;
  for (char c : text)
    if (c != sep && (c < '0' || c > '9')) return false;
  return true;
}

// The field's value into `into`; false when the text is not in the field's form. A date or
// time in the form but not in the calendar is null: the register sent it so.
bool ReadFieldValue(FieldKind kind, std::string_view text, int moneyPlaces, Field& into) {
  auto number = [&](std::optional<int64_t> v) {
    if (v) into.kind = Field::Kind::Number, into.number = *v;
    return v.has_value();
  };
  auto textOf = [&](std::optional<std::string> v) {
    if (v) into.kind = Field::Kind::Text, into.text = std::move(*v);
    return v.has_value();
  };
  auto orNull = [&](bool inForm) {
    if (inForm) into.kind = Field::Kind::Null;
    return inForm;
  };
  switch (kind) {
    case FieldKind::Int:
      return number(NumberFromText(text));
    case FieldKind::Money:
      if (auto v = HundredthsFromText(text)) return textOf(DecimalString(*v, moneyPlaces));
      return false;
    case FieldKind::Quantity:
      if (auto v = ThousandthsFromText(text)) return textOf(DecimalString(*v, 3));
      return false;
    case FieldKind::Date:
      return textOf(IsoDate(text)) || orNull(InForm(text, '/'));
    case FieldKind::Time:
      return textOf(IsoTime(text)) || orNull(InForm(text, ':'));
    case FieldKind::Text:
      into.kind = Field::Kind::Text;
      into.text.assign(text);
      return true;
  }
  return false;
}

// "(<code>) <text>": the code, when the text starts so.
std::optional<int64_t> CodeOf(std::string_view text) {
  if (!text.starts_with("(")) return std::nullopt;
  const std::size_t close = text.find(") ");
  if (close == std::string_view::npos || close < 2) return std::nullopt;
  std::string_view digits = text.substr(1, close - 1);
  const bool negative = digits.starts_with("-");
  if (negative) digits.remove_prefix(1);
  const auto v = NumberFromText(digits);
  if (!v || *v > 2147483648LL) return std::nullopt;
  return negative ? -*v : *v;
}

// "... (с <a> по <b>)" after prefix: a and b.
std::optional<std::pair<std::string_view, std::string_view>> RangeAfter(std::string_view line,
                                                                        std::string_view prefix) {
  // The prefix must not itself end in ")": only then does the bracket found here still stand in
  // the line after the prefix is removed, so that remove_suffix has a character to take. The
  // returned views point into the caller's line and last no longer than it.
  if (!line.starts_with(prefix) || !line.ends_with(")")) return std::nullopt;
  line.remove_prefix(prefix.size());
  line.remove_suffix(1);
  const std::size_t by = line.find(" по ");
  if (by == std::string_view::npos) return std::nullopt;
  // The separator's length is taken in bytes, 6 in UTF-8 for its 4 characters, so the second view
  // starts right at the upper bound.
  return std::pair{line.substr(0, by), line.substr(by + std::string_view(" по ").size())};
}

Json NumberOrNull(std::string_view text) {
  if (auto v = NumberFromText(text)) return *v;
  return nullptr;
}

Json DateOrNull(std::string_view text) {
  if (auto v = IsoDate(text)) return *v;
  return nullptr;
}

// The request a title line names: type, parameters; nothing for a title of no known form.
std::optional<Json> RequestOfTitle(std::string_view line) {
  Json request = Json::object();
  Json params = Json::object();
  // Captures params by reference and copies it when called, so the parameters have to be filled in
  // before done is.
  auto done = [&](const char* type) {
    request["type"] = type;
    request["title"] = std::string(line);
    request["parameters"] = params;
    // Left null here because a title line does not tell it; JsonWriter::RunHead puts the value in
    // when it was given one.
    request["printed"] = nullptr;
    return request;
  };
  const std::string t(kTitlePrefix);
  if (line.starts_with(t + "Запрос документа по номеру КПК ")) {
    params["kpk"] = NumberOrNull(line.substr((t + "Запрос документа по номеру КПК ").size()));
    if (params["kpk"].is_null()) return std::nullopt;
    return done("document");
  }
  if (line == t + "Запрос итогов активизации") return done("activation");
  if (line.starts_with(t + "Запрос итогов смены ")) {
    params["shift"] = NumberOrNull(line.substr((t + "Запрос итогов смены ").size()));
    if (params["shift"].is_null()) return std::nullopt;
    return done("shift");
  }
  // The program's own spelling, and no shift number in the line.
  if (line == t + "Запрос контрльной ленты смены") return done("tape");
  for (auto [name, type] : {std::pair{"Краткий по датам по итогам смен (с ", "dates-short"},
                            std::pair{"Полный по датам по итогам смен (с ", "dates-full"}}) {
    if (auto r = RangeAfter(line, t + name)) {
      // A bound that is not in date form refuses the title, while one in form but outside the
      // calendar is kept as a null parameter. The request is still known then, only that bound is
      // not.
      if (!InForm(r->first, '/') || !InForm(r->second, '/')) return std::nullopt;
      params["dateFrom"] = DateOrNull(r->first);
      params["dateTo"] = DateOrNull(r->second);
      return done(type);
    }
  }
  for (auto [name, type] : {std::pair{"Краткий по сменам по итогам смен (с ", "shifts-short"},
                            std::pair{"Полный по сменам по итогам смен (с ", "shifts-full"}}) {
    if (auto r = RangeAfter(line, t + name)) {
      params["shiftFrom"] = NumberOrNull(r->first);
      params["shiftTo"] = NumberOrNull(r->second);
      if (params["shiftFrom"].is_null() || params["shiftTo"].is_null()) return std::nullopt;
      return done(type);
    }
  }
  if (auto r = RangeAfter(line, t + "Запрос всех документов по номеру КПК (с ")) {
    params["kpkFrom"] = NumberOrNull(r->first);
    params["kpkTo"] = NumberOrNull(r->second);
    if (params["kpkFrom"].is_null() || params["kpkTo"].is_null()) return std::nullopt;
    return done("all-documents");
  }
  return std::nullopt;
}

// Not whole: the mark the file holds (none when empty) and the reason.
Ending Cut(std::string_view mark, std::string_view reason) {
  Ending e;
  e.whole = false;
  if (!mark.empty()) e.mark = std::string(mark);
  e.reason = std::string(reason);
  e.code = CodeOf(reason);
  return e;
}

// A refusal of a request: "(<code>) <text>", longer than a text line can be.
bool IsRefusal(std::string_view line) {
  return CharCount(line) > kTextLineChars && CodeOf(line).has_value();
}

// Why the lines of a part past its bounds are skipped.
std::string PastBounds(const char* part) {
  return std::string(part) + " длиннее " + std::to_string(kMaxHeldLines) + " строк или " +
         std::to_string(kMaxHeldBytes >> 20) + " МБ";
}
// Why a line is skipped: made once, as a file of junk asks for one per line.
const std::string kWhyOutside = "строка вне отчета";
const std::string kWhyAfterEnd = "строка после конца отчета";
const std::string kWhyUnread = "строка не прочитана";
const std::string kWhyDump = "строка дампа не прочитана";
const std::string kWhyDumpOutsideBlock = "строка дампа вне блока";
const std::string kWhyTitle = "заголовок отчета не прочитан";
const std::string kWhyNoTitle = "строка не прочитана: ожидался заголовок отчета";
const std::string kWhyTextTooLong = "строка текстового отчета длиннее 16 знаков";
const std::string kWhyKpk = "номер КПК не прочитан";
const std::string kWhyBetweenDocuments = "строка между документами не прочитана";
const std::string kWhyMisreadText = "строка цифровой формы не прочитана";
const std::string kWhyDocument = "строка документа не прочитана";
const std::string kWhyValue = "значение поля не прочитано";
const std::string kWhyDumpPastBounds = PastBounds("дамп");
const std::string kWhyReportPastBounds = PastBounds("отчет");
const std::string kWhyDocumentPastBounds = PastBounds("документ");

const char* SectionKey(devinfo::Section section) {
  for (const devinfo::DumpSection& s : devinfo::kDumpSections)
    if (s.section == section) return s.key;
  return "";
}

Refusal RefusalOf(const FileLine& line) {
  return Refusal{line.number, CodeOf(line.text), line.text};
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The decoder

void ReportDecoder::Line(FileLine& line) {
  ahead_.push_back(std::move(line));
  // Two lines ahead are enough to know a header block by its shape.
  while (ahead_.size() > 2) {
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    Process(current_);
  }
}

void ReportDecoder::Finish() {
  while (!ahead_.empty()) {
    current_ = std::move(ahead_.front());
    ahead_.pop_front();
    Process(current_);
  }
  HandBlanksOn();
  EndRun();
}

void ReportDecoder::HandBlanksOn(std::size_t keep) {
  for (std::size_t i = 0; i + keep < blanks_.size(); ++i) Handle(blanks_[i]);
  blanks_.clear();
}

void ReportDecoder::Process(const FileLine& line) {
  if (skipLines_ > 0) {
    --skipLines_;
    return;
  }
  if (!line.unreadable.empty()) {
    HandBlanksOn();
    return Skip(line, line.unreadable);
  }
  const bool header = line.text == kStars45 && ahead_.size() >= 2 &&
                      ahead_[0].text == kHeaderLine && ahead_[1].text == kStars45;
  if (header) {
    // The header opens with a line end and an empty line (one of them ends a last line that
    // had none): up to two empty lines before it are its own.
    const std::size_t own = std::min<std::size_t>(blanks_.size(), 2);
    const FileLine first = own ? blanks_[blanks_.size() - own] : line;
    HandBlanksOn(own);
    if (state_ == State::Dump) {
      state_ = State::ExpectTitle;  // the dump and the header belong to one run
    } else {
      EndRun();
      StartRun(first, ahead_[0].encoding, false);
    }
    skipLines_ = 2;
    return;
  }
  if (state_ == State::Outside && line.text == kDumpFirstLine && !ahead_.empty() &&
      ahead_[0].text == devinfo::kDumpRule) {
    HandBlanksOn();
    StartRun(line, line.encoding, true);
    section_ = devinfo::kDumpSections[0].section;
    skipLines_ = 1;
    return;
  }
  if (line.text.empty()) {
    blanks_.push_back(line);
    // Only the last two may be a header's own: the ones before are taken now, so that a file of
    // empty lines is not held.
    if (blanks_.size() > 2) {
      const FileLine first = std::move(blanks_.front());
      blanks_.pop_front();
      Handle(first);
    }
    return;
  }
  HandBlanksOn();
  Handle(line);
}

void ReportDecoder::Handle(const FileLine& line) {
  switch (state_) {
    case State::Outside:
      return Skip(line, kWhyOutside);
    case State::Dump:
      return DumpLine(line);
    case State::ExpectTitle:
      return TitleLine(line);
    case State::Single:
      return SingleLine(line);
    case State::AllDocuments:
      return DocumentsLine(line);
    case State::Closed:
      return Skip(line, kWhyAfterEnd);
  }
}

void ReportDecoder::StartRun(const FileLine& first, Encoding encoding, bool dump) {
  head_ = Json::object();
  head_["line"] = first.number;
  head_["offset"] = first.offset;
  head_["encoding"] = encoding == Encoding::Utf8 ? "utf-8" : "cp1251";
  head_["moneyDecimalPlaces"] = 2;
  head_["register"] = nullptr;
  head_["request"] = nullptr;
  tail_ = DecodedTail{};
  register_ = nullptr;
  if (dump) {
    register_ = Json::object();
    for (const devinfo::DumpSection& s : devinfo::kDumpSections)
      register_[s.key] = s.section == devinfo::Section::Blocks ? Json::array() : Json::object();
  }
  state_ = dump ? State::Dump : State::ExpectTitle;
  part_ = Part::None;
  spaceHeld_ = false;
  moneyPlaces_ = 2;
  kpkRange_.reset();
  endedDocuments_ = 0;
  headSent_ = false;
  fragment_.reset();
  document_.reset();
  textLines_.clear();
  runDamage_.reset();
  documentDamage_.reset();
  NewPart();
}

void ReportDecoder::NewPart() {
  heldLines_ = 0;
  heldBytes_ = 0;
}

bool ReportDecoder::Hold(const FileLine& line) {
  // Once one line is refused, every later one is: the part is cut there.
  if (heldLines_ >= kMaxHeldLines || line.text.size() > kMaxHeldBytes - heldBytes_) {
    heldLines_ = kMaxHeldLines;
    return false;
  }
  ++heldLines_;
  heldBytes_ += line.text.size();
  return true;
}

void ReportDecoder::EndRun() {
  if (state_ == State::Outside) return;
  if (spaceHeld_) {
    spaceHeld_ = false;
    Skip(spaceLine_, kWhyUnread);
  }
  if (document_) EndDocument(Cut("", "файл кончается внутри документа"));
  if (fragment_ && tail_.digital) CloseFragment(*tail_.digital);
  fragment_.reset();
  if (tail_.ending.whole) {
    // No mark says it ended short, but the file may end before the run did (a run cut off
    // without a chance to mark it).
    if (state_ == State::Dump || state_ == State::ExpectTitle) {
      tail_.ending = Cut("", "файл кончается до отчета");
    } else if (state_ == State::Single && part_ != Part::Text) {
      tail_.ending = Cut("", "файл кончается до текстовой формы отчета");
    } else if (state_ == State::AllDocuments && kpkRange_) {
      const int64_t inRange = std::max<int64_t>(0, kpkRange_->second - kpkRange_->first + 1);
      if (endedDocuments_ < inRange)
        tail_.ending = Cut("", "файл кончается до конца диапазона КПК");
    }
  }
  // No mark and no early end, but lines of the run were not what this program writes.
  if (tail_.ending.whole && runDamage_) tail_.ending = Cut("", *runDamage_);
  SendHead();
  sink_.RunTail(tail_);
  state_ = State::Outside;
}

void ReportDecoder::SendHead() {
  if (headSent_) return;
  head_["register"] = register_;
  head_["moneyDecimalPlaces"] = moneyPlaces_;
  sink_.RunHead(head_);
  headSent_ = true;
}

void ReportDecoder::BeginForm(ReportSink::Form form) {
  if (form == ReportSink::Form::Digital) {
    tail_.digital.emplace();
  } else {
    // The digital form is over: a fragment still open is handed on with what it has (the
    // line before the text form has closed it already in every file this program writes).
    if (fragment_ && tail_.digital) CloseFragment(*tail_.digital);
    tail_.text.emplace();
  }
  if (!pieces_) return;
  SendHead();
  sink_.FormBegins(form);
}

void ReportDecoder::DumpLine(const FileLine& line) {
  for (const devinfo::DumpSection& s : devinfo::kDumpSections) {
    if (line.text == s.heading) {
      section_ = s.section;
      return;
    }
  }
  // The rules under the headings and the empty lines between the sections.
  if (line.text == devinfo::kDumpRule || Trim(line.text).empty()) return;
  // The dump ended short: so does the run, whatever follows.
  if (std::string_view(line.text).starts_with(kDumpCut))
    return ShortEnding(line.text, std::string_view(line.text).substr(kDumpCut.size()));
  if (!Hold(line)) return Skip(line, kWhyDumpPastBounds);
  using devinfo::Section;
  const Section section = section_;
  std::optional<devinfo::LineValue> v = devinfo::ValueFromLine(section, line.text, moneyPlaces_);
  if (!v) return Skip(line, kWhyDump);
  Json& into = register_[SectionKey(section)];
  if (section == Section::Blocks) {
    if (v->key == "listCut") {
      register_["blocksListCut"] = true;
    } else if (v->key == "block") {
      into.push_back(Json::object({{"block", v->value}}));
    } else if (into.empty()) {
      Skip(line, kWhyDumpOutsideBlock);
    } else {
      into.back()[v->key] = v->value;
    }
    return;
  }
  if (v->key == "unavailableGroup") {
    into["unavailableGroups"].push_back(v->value);
    return;
  }
  into[v->key] = v->value;
  if (section == Section::KkmState && v->key == "decimalPlaces" && v->value.is_number() &&
      v->value.get<int64_t>() <= 18)
    moneyPlaces_ = static_cast<int>(v->value.get<int64_t>());
}

bool ReportDecoder::EndingLine(const FileLine& line, std::vector<Refusal>* refusals) {
  const std::string_view text = line.text;
  if (text.starts_with(kReportCut)) {
    ShortEnding(line.text, text.substr(kReportCut.size()));
    return true;
  }
  if (refusals && IsRefusal(text)) {
    refusals->push_back(RefusalOf(line));
    // The run ends short on it, with no mark of its own.
    if (tail_.ending.whole) tail_.ending = Cut("", text);
    return true;
  }
  return false;
}

void ReportDecoder::ShortEnding(std::string_view mark, std::string_view reason) {
  if (tail_.ending.whole) tail_.ending = Cut(mark, reason);
}

void ReportDecoder::TitleLine(const FileLine& line) {
  const std::string_view text = line.text;
  if (text.starts_with(kTitlePrefix)) {
    std::optional<Json> request = RequestOfTitle(text);
    if (!request) return Skip(line, kWhyTitle);
    head_["request"] = *request;
    NewPart();
    if ((*request)["type"] == "all-documents") {
      kpkRange_ = std::pair{(*request)["parameters"]["kpkFrom"].get<int64_t>(),
                            (*request)["parameters"]["kpkTo"].get<int64_t>()};
      state_ = State::AllDocuments;
    } else {
      state_ = State::Single;
    }
    return;
  }
  // The endings of a run that has no title: the report mode refused, no range to take, a stop
  // before the report began.
  if (text.starts_with(kModeError)) {
    ShortEnding(line.text, text.substr(kModeError.size()));
    state_ = State::Closed;
    return;
  }
  if (text.starts_with(kNoDocuments)) {
    Json request = Json::object();
    request["type"] = "all-documents";
    request["title"] = nullptr;
    request["parameters"] = Json::object();
    request["printed"] = nullptr;
    head_["request"] = request;
    ShortEnding(line.text, line.text);
    state_ = State::Closed;
    return;
  }
  if (text.starts_with(kReportCut)) {
    ShortEnding(line.text, text.substr(kReportCut.size()));
    state_ = State::Closed;
    return;
  }
  Skip(line, kWhyNoTitle);
}

void ReportDecoder::SingleLine(const FileLine& line) {
  if (spaceHeld_) {
    spaceHeld_ = false;
    if (line.text == "Текстовый отчет" && part_ != Part::Text) {
      part_ = Part::Text;
      BeginForm(ReportSink::Form::Text);
      return;
    }
    Skip(spaceLine_, kWhyUnread);
  }
  if (!Hold(line)) {
    if (!EndingLine(line, nullptr)) Skip(line, kWhyReportPastBounds);
    return;
  }
  if (part_ == Part::Digital && FragmentLine(line, *tail_.digital)) return;
  if (EndingLine(line, &tail_.refusals)) return;
  if (part_ == Part::Text) {
    if (CharCount(line.text) <= kTextLineChars) {
      if (pieces_)
        sink_.TailTextLine(line.text);
      else
        tail_.text->push_back(line.text);
      return;
    }
    return Skip(line, kWhyTextTooLong);
  }
  if (line.text == "Цифровой отчет" && part_ == Part::None) {
    part_ = Part::Digital;
    BeginForm(ReportSink::Form::Digital);
    return;
  }
  if (line.text == " ") {
    spaceHeld_ = true;
    spaceLine_ = line;
    return;
  }
  Skip(line, kWhyUnread);
}

void ReportDecoder::DocumentsLine(const FileLine& line) {
  if (document_) return DocumentBody(line);
  const std::string_view text = line.text;
  if (text.starts_with(kDocumentPrefix)) {
    const auto kpk = NumberFromText(text.substr(kDocumentPrefix.size()));
    if (!kpk) return Skip(line, kWhyKpk);
    DecodedDocument& d = document_.emplace();
    d.kpk = *kpk;
    d.line = line.number;
    d.offset = line.offset;
    documentInText_ = false;
    NewPart();
    return;
  }
  if (EndingLine(line, nullptr)) return;
  Skip(line, kWhyBetweenDocuments);
}

void ReportDecoder::DocumentBody(const FileLine& line) {
  const std::string_view text = line.text;
  if (text == kDocumentSeparator) {
    ++endedDocuments_;
    return EndDocument(Ending{});
  }
  if (text.starts_with(kDocumentCut)) {
    const std::string_view reason = text.substr(kDocumentCut.size());
    EndDocument(Cut(text, reason));
    ShortEnding(line.text, reason);
    return;
  }
  if (text.starts_with(kReportCut)) {
    EndDocument(Cut("", "документ не закончен"));
    EndingLine(line, nullptr);
    return;
  }
  if (StartsNextDocument(line)) {
    // Its separator was lost: this document ends here, not whole, and the next one begins.
    Damage(line.number, "документ без строки-разделителя: здесь начинается следующий", true);
    ++endedDocuments_;
    EndDocument(Ending{});
    return DocumentsLine(line);
  }
  if (!Hold(line)) return Skip(line, kWhyDocumentPastBounds);
  DecodedDocument& d = *document_;
  if (documentInText_ && Heading(text)) {
    // No fragment follows the text form: the lines taken for text were the digital form's,
    // damaged, and are none of the text.
    std::vector<std::string> lines = std::move(d.text);
    d.text.clear();
    for (std::size_t i = 0; i < lines.size() && i < textLines_.size(); ++i) {
      FileLine misread;
      misread.text = std::move(lines[i]);
      misread.number = textLines_[i];
      Skip(misread, kWhyMisreadText);
    }
    textLines_.clear();
    documentInText_ = false;
  }
  if (!documentInText_ && FragmentLine(line, d.digital)) return;
  if (IsRefusal(text)) {
    d.refusals.push_back(RefusalOf(line));
    return;
  }
  if (CharCount(text) <= kTextLineChars) {
    documentInText_ = true;
    d.text.push_back(line.text);
    textLines_.push_back(line.number);
    return;
  }
  Skip(line, kWhyDocument);
}

void ReportDecoder::EndDocument(Ending ending) {
  CloseFragment(document_->digital);
  if (ending.whole && documentDamage_) ending = Cut("", *documentDamage_);
  document_->ending = std::move(ending);
  SendHead();
  sink_.Document(*document_);
  document_.reset();
  documentDamage_.reset();
  textLines_.clear();
}

bool ReportDecoder::StartsNextDocument(const FileLine& line) const {
  if (!line.text.starts_with(kDocumentPrefix) ||
      !NumberFromText(std::string_view(line.text).substr(kDocumentPrefix.size())))
    return false;
  // A text line may read so too; but no text line is ever followed by a fragment.
  return !ahead_.empty() && Heading(ahead_[0].text) != nullptr;
}

bool ReportDecoder::FragmentLine(const FileLine& line, std::vector<Fragment>& into) {
  if (fragment_) {
    const FragmentLayout& layout = *fragment_->fragment.layout;
    const FragmentField& field = layout.fields[fragment_->next];
    if (line.text.starts_with(field.label)) {
      if (!ReadFieldValue(field.kind, std::string_view(line.text).substr(field.label.size()),
                          moneyPlaces_, fragment_->fragment.fields[fragment_->next])) {
        // The field's line in its place, with a value of no form: only this line is lost.
        Skip(line, kWhyValue);
        fragment_->missing = true;
      }
      if (++fragment_->next == layout.fields.size()) CloseFragment(into);
      return true;
    }
    // Not the field that comes next: the fragment is handed on with what it has, and the line
    // is looked at afresh.
    CloseFragment(into);
  }
  const FragmentLayout* layout = Heading(line.text);
  if (!layout) return false;
  OpenFragment& open = fragment_.emplace(OpenFragment{});
  open.fragment.layout = layout;
  open.fragment.line = line.number;
  open.fragment.fields.resize(layout->fields.size());
  return true;
}

void ReportDecoder::CloseFragment(std::vector<Fragment>& into) {
  if (!fragment_) return;
  Fragment& f = fragment_->fragment;
  const bool cut = fragment_->next < f.layout->fields.size();
  if (cut || fragment_->missing) {
    f.incomplete = true;
    // This program writes every line of a fragment; a skipped line has said so already.
    Damage(f.line, "фрагмент без всех своих строк", !fragment_->missing);
  }
  if (pieces_ && tail_.digital && &into == &*tail_.digital)
    sink_.TailFragment(f);
  else
    into.push_back(std::move(f));
  fragment_.reset();
}

void ReportDecoder::Skip(const FileLine& line, const std::string& why) {
  if (state_ != State::Outside) {
    if (tail_.skipped.size() < kMaxSkippedListed)
      tail_.skipped.push_back(SkippedLine{line.number, line.text, why});
    else
      ++tail_.skippedNotListed;
    Damage(line.number, why, false);
  }
  sink_.Skipped(line.number, line.text, why);
}

void ReportDecoder::Damage(uint64_t line, const std::string& why, bool told) {
  if (told) sink_.Damaged(line, why);
  if (runDamage_ && (!document_ || documentDamage_)) return;
  const std::string reason = "строка " + std::to_string(line) + ": " + why;
  if (document_ && !documentDamage_) documentDamage_ = reason;
  if (!runDamage_) runDamage_ = reason;
}

// ---------------------------------------------------------------------------------------------
// Reading the file

bool DecodeReportFile(const std::string& path, uint64_t from, ReportSink& sink,
                      std::string& problem) {
  // Looked at as every file the program opens (a FIFO or a device is refused, not waited on), so
  // that the message can name the system's reason.
  platform::files::FileRefusal refusal = platform::files::FileRefusal::None;
  int error = 0;
  struct stat info {};
  const int fd = platform::files::OpenRegularFile(path, O_RDONLY, 0, &refusal, &error, &info);
  if (fd < 0) {
    problem =
        "Невозможно открыть файл " + path + ": " + platform::files::RefusalText(refusal, error);
    return false;
  }
  ::close(fd);
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  if (size > kMaxReportFileBytes) {
    problem = "Файл " + path + " больше " + std::to_string(kMaxReportFileBytes >> 20) +
              " МБ; такие файлы не читаются";
    return false;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    problem = "Невозможно открыть файл " + path + ": " + platform::files::ErrnoText(errno);
    return false;
  }
  return DecodeReportStream(in, "файл " + path, from, sink, problem);
}

bool DecodeReportStream(std::istream& in, const std::string& what, uint64_t from, ReportSink& sink,
                        std::string& problem) {
  ReportDecoder decoder(sink);
  const std::string cp1251Header = platform::text::Utf8ToCp1251(kHeaderLine);
  const std::string cp1251Dump = platform::text::Utf8ToCp1251(kDumpFirstLine);
  std::optional<Encoding> encoding;

  uint64_t number = 1, offset = 0, lineStart = 0;
  std::string raw;
  bool tooLong = false;
  // Handed on by moving: the decoder's lines give their room back to it, so that reading a
  // line allocates nothing.
  FileLine line;
  // Lines before `from` are only counted, so that numbers are the file's own.
  auto endLine = [&](uint64_t next) {
    if (lineStart >= from) {
      if (!raw.empty() && raw.back() == '\r') raw.pop_back();
      line.offset = lineStart;
      line.number = number;
      line.unreadable.clear();
      if (tooLong) {
        line.text.clear();
        line.encoding = Encoding::Cp1251;
        line.unreadable = "строка длиннее " + std::to_string(kMaxLineBytes) + " байт";
      } else {
        if (raw == cp1251Header || raw == cp1251Dump) encoding = Encoding::Cp1251;
        if (raw == kHeaderLine || raw == kDumpFirstLine) encoding = Encoding::Utf8;
        const bool utf8 = encoding != Encoding::Cp1251 && platform::text::IsValidUtf8(raw);
        const Encoding e = encoding ? *encoding : utf8 ? Encoding::Utf8 : Encoding::Cp1251;
        line.encoding = e;
        if (e == Encoding::Utf8 && utf8) {
          line.text.assign(raw);
        } else {
          platform::text::Cp1251ToUtf8(raw, line.text);
          if (e == Encoding::Utf8) line.unreadable = "строка не в кодировке UTF-8";
        }
      }
      decoder.Line(line);
    }
    raw.clear();
    tooLong = false;
    ++number;
    lineStart = next;
  };
  std::vector<char> buffer(256 * 1024);
  uint64_t readTotal = 0;
  while (in && readTotal <= kMaxReportFileBytes) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    readTotal += static_cast<uint64_t>(got);
    const char* at = buffer.data();
    const char* const end = at + got;
    while (at < end) {
      const char* nl =
          static_cast<const char*>(std::memchr(at, '\n', static_cast<std::size_t>(end - at)));
      const char* stop = nl ? nl : end;
      const std::size_t n = static_cast<std::size_t>(stop - at);
      if (lineStart >= from) {
        const std::size_t room = kMaxLineBytes - raw.size();
        raw.append(at, std::min(n, room));
        if (n > room) tooLong = true;
      }
      offset += n;
      at = stop;
      if (nl) {
        ++offset;
        ++at;
        endLine(offset);
      }
    }
  }
  if (in.bad()) {
    problem = "Невозможно прочитать " + what;
    return false;
  }
  if (readTotal > kMaxReportFileBytes) {
    problem = "Данные больше " + std::to_string(kMaxReportFileBytes >> 20) + " МБ (" + what +
              "); такие данные не читаются";
    return false;
  }
  // A last line without a line end (the report mode's refusal is written so).
  if (lineStart >= from && (!raw.empty() || tooLong) && lineStart < offset) endLine(offset);
  decoder.Finish();
  return true;
}

// ---------------------------------------------------------------------------------------------
// The decoded data

const Field& Fragment::At(std::string_view key) const {
  static const Field missing;
  for (std::size_t i = 0; i < fields.size() && i < layout->fields.size(); ++i)
    if (layout->fields[i].key == key) return fields[i];
  return missing;
}

std::optional<int64_t> Fragment::Number(std::string_view key) const {
  const Field& f = At(key);
  if (f.kind != Field::Kind::Number) return std::nullopt;
  return f.number;
}

const std::string* Fragment::Text(std::string_view key) const {
  const Field& f = At(key);
  return f.kind == Field::Kind::Text ? &f.text : nullptr;
}

namespace {

// The length of the UTF-8 sequence at `at` when it is well formed (no overlong form, no
// surrogate, nothing above U+10FFFF), else 0.
std::size_t SequenceLength(std::string_view s, std::size_t at) {
  const auto byte = [&](std::size_t i) {
    return at + i < s.size() ? static_cast<unsigned char>(s[at + i]) : 0u;
  };
  const auto tail = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
  const unsigned c = byte(0), c1 = byte(1);
  if (c >= 0xC2 && c <= 0xDF) return tail(1) ? 2 : 0;
  if (c >= 0xE0 && c <= 0xEF) {
    const bool first = c == 0xE0   ? c1 >= 0xA0 && c1 <= 0xBF
                       : c == 0xED ? c1 >= 0x80 && c1 <= 0x9F
                                   : tail(1);
    return first && tail(2) ? 3 : 0;
  }
  if (c >= 0xF0 && c <= 0xF4) {
    const bool first = c == 0xF0   ? c1 >= 0x90 && c1 <= 0xBF
                       : c == 0xF4 ? c1 >= 0x80 && c1 <= 0x8F
                                   : tail(1);
    return first && tail(2) && tail(3) ? 4 : 0;
  }
  return 0;
}

// A JSON string as the JSON library writes it (UTF-8 kept, the characters below U+0020, '"'
// and '\\' escaped). Text that is not well-formed UTF-8 goes to the library itself, so that
// its replacement characters are the ones the tree once wrote.
void AppendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  const std::size_t begin = out.size();
  out += '"';
  std::size_t plain = 0;  // the start of the characters not yet appended
  for (std::size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      // Two bytes, as every Cyrillic letter is, at once.
      if (c >= 0xC2 && c <= 0xDF && i + 1 < s.size() &&
          (static_cast<unsigned char>(s[i + 1]) & 0xC0) == 0x80) {
        i += 2;
        continue;
      }
      const std::size_t n = SequenceLength(s, i);
      if (n == 0) {
        out.resize(begin);
        out += Json(std::string(s)).dump(-1, ' ', false, Json::error_handler_t::replace);
        return;
      }
      i += n;
      continue;
    }
    if (c >= 0x20 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    out.append(s.data() + plain, i - plain);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    plain = ++i;
  }
  out.append(s.data() + plain, s.size() - plain);
  out += '"';
}

template <typename Integer>
void AppendNumber(std::string& out, Integer v) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, v).ptr;
  out.append(digits, end);
}

// The value, or null where there is none.
template <typename T, typename Append>
void AppendOrNull(std::string& out, const std::optional<T>& value, Append append) {
  if (value)
    append(out, *value);
  else
    out += "null";
}

void AppendCode(std::string& out, const std::optional<int64_t>& code) {
  AppendOrNull(out, code, AppendNumber<int64_t>);
}

void AppendFragment(std::string& out, const Fragment& f) {
  out += "{\"code\":";
  AppendNumber(out, f.layout->code);
  out += ",\"name\":";
  AppendString(out, f.layout->title);
  out += ",\"line\":";
  AppendNumber(out, f.line);
  out += ",\"fields\":{";
  bool first = true;
  for (std::size_t i = 0; i < f.fields.size(); ++i) {
    const Field& field = f.fields[i];
    if (field.kind == Field::Kind::Missing) continue;
    if (!first) out += ',';
    first = false;
    AppendString(out, f.layout->fields[i].key);
    out += ':';
    if (field.kind == Field::Kind::Number)
      AppendNumber(out, field.number);
    else if (field.kind == Field::Kind::Text)
      AppendString(out, field.text);
    else
      out += "null";
  }
  out += '}';
  if (f.incomplete) out += ",\"incomplete\":true";
  out += '}';
}

void AppendFragments(std::string& out, const std::vector<Fragment>& fragments) {
  out += '[';
  for (const Fragment& f : fragments) {
    if (&f != fragments.data()) out += ',';
    AppendFragment(out, f);
  }
  out += ']';
}

void AppendTexts(std::string& out, const std::vector<std::string>& texts) {
  out += '[';
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i) out += ',';
    AppendString(out, texts[i]);
  }
  out += ']';
}

void AppendRefusals(std::string& out, const std::vector<Refusal>& refusals) {
  out += '[';
  for (std::size_t i = 0; i < refusals.size(); ++i) {
    if (i) out += ',';
    out += "{\"line\":";
    AppendNumber(out, refusals[i].line);
    out += ",\"code\":";
    AppendCode(out, refusals[i].code);
    out += ",\"text\":";
    AppendString(out, refusals[i].text);
    out += '}';
  }
  out += ']';
}

void AppendEnding(std::string& out, const Ending& e) {
  if (e.whole) {
    out += "{\"whole\":true}";
    return;
  }
  out += "{\"whole\":false,\"mark\":";
  AppendOrNull(out, e.mark, AppendString);
  out += ",\"reason\":";
  AppendString(out, e.reason);
  out += ",\"code\":";
  AppendCode(out, e.code);
  out += '}';
}

}  // namespace

void AppendJson(std::string& out, const DecodedDocument& d) {
  out += "{\"kpk\":";
  AppendNumber(out, d.kpk);
  out += ",\"line\":";
  AppendNumber(out, d.line);
  out += ",\"offset\":";
  AppendNumber(out, d.offset);
  out += ",\"digital\":";
  AppendFragments(out, d.digital);
  out += ",\"text\":";
  AppendTexts(out, d.text);
  out += ",\"refusals\":";
  AppendRefusals(out, d.refusals);
  out += ",\"ending\":";
  AppendEnding(out, d.ending);
  out += '}';
}

namespace {

// A tail's members after its forms, from the refusals to the closing brace.
void AppendTailAfterForms(std::string& out, const DecodedTail& t) {
  out += ",\"refusals\":";
  AppendRefusals(out, t.refusals);
  out += ",\"ending\":";
  AppendEnding(out, t.ending);
  out += ",\"skipped\":[";
  for (std::size_t i = 0; i < t.skipped.size(); ++i) {
    if (i) out += ',';
    out += "{\"line\":";
    AppendNumber(out, t.skipped[i].line);
    out += ",\"text\":";
    AppendString(out, t.skipped[i].text);
    out += ",\"why\":";
    AppendString(out, t.skipped[i].why);
    out += '}';
  }
  out += ']';
  if (t.skippedNotListed > 0) {
    out += ",\"skippedNotListed\":";
    AppendNumber(out, t.skippedNotListed);
  }
  out += '}';
}

}  // namespace

void AppendJson(std::string& out, const DecodedTail& t) {
  out += "{\"digital\":";
  AppendOrNull(out, t.digital, AppendFragments);
  out += ",\"text\":";
  AppendOrNull(out, t.text, AppendTexts);
  AppendTailAfterForms(out, t);
}

// ---------------------------------------------------------------------------------------------
// Writers

JsonWriter::JsonWriter(std::ostream& out, std::optional<bool> printed)
    : out_(out), printed_(printed) {
  // Opens the whole JSON object, which only End closes; output without that call is not valid
  // JSON.
  out_ << "{\"format\": \"zorvel-report\", \"version\": 1, \"runs\": [";
}

void JsonWriter::RunHead(const Json& head) {
  Json h = head;
  if (printed_ && h["request"].is_object()) h["request"]["printed"] = *printed_;
  std::string text = h.dump(-1, ' ', false, Json::error_handler_t::replace);
  text.pop_back();  // the closing brace: the documents and the tail follow
  out_ << (firstRun_ ? "\n" : ",\n") << text << ", \"documents\": [";
  firstRun_ = false;
  firstDocument_ = true;
  form_.reset();
}

void JsonWriter::Document(const DecodedDocument& document) {
  text_.assign(firstDocument_ ? "\n" : ",\n");
  AppendJson(text_, document);
  out_.write(text_.data(), static_cast<std::streamsize>(text_.size()));
  firstDocument_ = false;
}

void JsonWriter::FormBegins(Form form) {
  // The documents' list ends, and the tail's members follow in the run's object, which is open
  // already; the text form comes after the digital one, if any.
  if (!form_)
    text_.assign(form == Form::Digital ? "], \"digital\":[" : "], \"digital\":null,\"text\":[");
  else
    text_.assign("],\"text\":[");
  form_ = form;
  firstPiece_ = true;
  Write();
}

void JsonWriter::TailFragment(const Fragment& fragment) {
  text_.assign(firstPiece_ ? "" : ",");
  AppendFragment(text_, fragment);
  firstPiece_ = false;
  Write();
}

void JsonWriter::TailTextLine(const std::string& line) {
  text_.assign(firstPiece_ ? "" : ",");
  AppendString(text_, line);
  firstPiece_ = false;
  Write();
}

void JsonWriter::RunTail(const DecodedTail& tail) {
  if (form_) {
    // The forms are written; what follows them closes the run.
    text_.assign(form_ == Form::Digital ? "],\"text\":null" : "]");
    form_.reset();
    AppendTailAfterForms(text_, tail);
  } else {
    // The opening brace left out: the run's object is open already.
    text_.assign("], ");
    const std::size_t brace = text_.size();
    AppendJson(text_, tail);
    text_.erase(brace, 1);
  }
  Write();
}

void JsonWriter::End() { out_ << "\n]}\n"; }

std::string DocumentKindName(int64_t commandCode) {
  switch (commandCode) {
    case 11:
      return "продажа";
    case 13:
      return "возврат продажи";
    case 40:
      return "X-отчет";
    case 41:
      return "закрытие смены";
    case 50:
      return "активизация";
    default:
      return "код " + std::to_string(commandCode);
  }
}

namespace {

// Quotes a field only when it holds the separator, a quote or a line end, and doubles the quotes
// inside: a;"b" becomes "a;""b""".
std::string CsvField(const std::string& text) {
  if (text.find_first_of(";\"\r\n") == std::string::npos) return text;
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// A field's value in a cell: nothing for null.
std::string CellText(const Field& field) {
  return field.kind == Field::Kind::Text ? field.text : std::string();
}

}  // namespace

CsvWriter::CsvWriter(std::ostream& out) : out_(out) {
  out_ << "\xEF\xBB\xBF"
       << "Номер КПК;Дата;Время;Вид документа;Итог;Строка файла;Байт файла\r\n";
}

// Kept for RunTail, which needs the request and the position of the run when only the tail is
// passed to it.
void CsvWriter::RunHead(const Json& head) { head_ = head; }

void CsvWriter::Document(const DecodedDocument& d) { Row(d.digital, d.kpk, d.line, d.offset); }

void CsvWriter::RunTail(const DecodedTail& tail) {
  // The report of one document by KPK number is a document too.
  if (head_["request"].is_object() && head_["request"]["type"] == "document" && tail.digital)
    Row(*tail.digital, head_["request"]["parameters"]["kpk"].get<int64_t>(),
        head_["line"].get<uint64_t>(), head_["offset"].get<uint64_t>());
}

void CsvWriter::Row(const std::vector<Fragment>& digital, std::optional<int64_t> kpk, uint64_t line,
                    uint64_t offset) {
  std::string date, time, kind, total;
  for (const Fragment& f : digital) {
    if (f.Code() == 1) {
      if (const Field& v = f.At("date"); v.kind != Field::Kind::Missing) date = CellText(v);
      if (const Field& v = f.At("time"); v.kind != Field::Kind::Missing) time = CellText(v);
      if (const auto code = f.Number("commandCode")) kind = DocumentKindName(*code);
    }
    if (f.Code() == 6) {
      if (const std::string* sum = f.Text("sum")) {
        total = *sum;
        std::replace(total.begin(), total.end(), '.', ',');
      }
    }
  }
  out_ << (kpk ? std::to_string(*kpk) : std::string()) << ";" << CsvField(date) << ";"
       << CsvField(time) << ";" << CsvField(kind) << ";" << CsvField(total) << ";" << line << ";"
       << offset << "\r\n";
}

// Set anew for each run, so documents count only while the run is one of all documents.
void LastWholeDocument::RunHead(const Json& head) {
  allDocuments_ = head["request"].is_object() && head["request"]["type"] == "all-documents";
}

void LastWholeDocument::Document(const DecodedDocument& document) {
  if (allDocuments_ && document.ending.whole) kpk = document.kpk;
}

}  // namespace reports::data
