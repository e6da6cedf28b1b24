// SPDX-License-Identifier: MIT
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "devinfo/DeviceLines.h"
#include "reports/FragmentLayout.h"
#include "reports/ValueLines.h"

// Reading a report file back: the runs this program wrote into it, one after the other, as
// typed data. The file is read line by line and each run, each document, is handed on as soon
// as it is whole, so that memory stays flat however long the file is.
namespace reports::data {

// The largest report file that is read back, and the longest line. 100,000 documents of the
// run over all documents take about 100 MB; a longer line is none of this program's.
inline constexpr uint64_t kMaxReportFileBytes = uint64_t{1} << 30;
inline constexpr std::size_t kMaxLineBytes = 64 * 1024;
// What is held of one part of a run (its dump, a single report, one document) until it is
// handed on. A real part is far below both (a document of a thousand items, the report over
// every shift of an EKLZ); a part that reaches either is cut there, its further lines skipped.
inline constexpr std::size_t kMaxHeldLines = 100000;
inline constexpr std::size_t kMaxHeldBytes = std::size_t{8} << 20;
// The skipped lines a run's data lists; the ones after are only counted.
inline constexpr std::size_t kMaxSkippedListed = 200;

// What a decoded document or report holds, typed: the decoder fills these as it reads and the
// JSON writer writes them out as they are, with no tree of JSON values built and freed for each
// document (that cost decode most of its time).

// A field of a fragment: a whole number, a text (sums, quantities, dates and times are texts in
// their decimal and ISO forms), null (a date or time in the program's form but not in the
// calendar), or nothing when its line was not read.
struct Field {
  enum class Kind : uint8_t { Missing, Null, Number, Text };
  Kind kind = Kind::Missing;
  int64_t number = 0;
  std::string text;
};

// A fragment of a digital form: its layout (code, title, fields), the line of its heading, and
// one Field for each field of the layout, in its order.
struct Fragment {
  const reports::FragmentLayout* layout = nullptr;
  uint64_t line = 0;
  std::vector<Field> fields;
  bool incomplete = false;  // a line of it was not read, or it ends before its last field

  int32_t Code() const { return layout->code; }
  // The field of that key as read (Missing for a key the layout does not have).
  const Field& At(std::string_view key) const;
  std::optional<int64_t> Number(std::string_view key) const;
  const std::string* Text(std::string_view key) const;
};

// A refusal line "(<code>) <text>": its line, its code when it reads as one, the line.
struct Refusal {
  uint64_t line = 0;
  std::optional<int64_t> code;
  std::string text;
};

// How a document or a run ended: whole, or not, with the mark written in the file (nothing when
// the file holds none), the reason and the result code the reason begins with.
struct Ending {
  bool whole = true;
  std::optional<std::string> mark;
  std::string reason;
  std::optional<int64_t> code;
};

struct SkippedLine {
  uint64_t line = 0;
  std::string text, why;
};

// A document of a run over all documents.
struct DecodedDocument {
  int64_t kpk = 0;
  uint64_t line = 0, offset = 0;  // of its KPK line
  std::vector<Fragment> digital;
  std::vector<std::string> text;
  std::vector<Refusal> refusals;
  Ending ending;
};

// The end of a run: the digital and text forms of a single report (nothing when the run has no
// such part), its refusals, how it ended, the lines skipped (the first kMaxSkippedListed) and
// how many more were.
struct DecodedTail {
  std::optional<std::vector<Fragment>> digital;
  std::optional<std::vector<std::string>> text;
  std::vector<Refusal> refusals;
  Ending ending;
  std::vector<SkippedLine> skipped;
  uint64_t skippedNotListed = 0;
};

// The JSON of a document, and of a tail (one object of its members), appended to out: the
// documents and the runs of docs/report-data.schema.json.
void AppendJson(std::string& out, const DecodedDocument& document);
void AppendJson(std::string& out, const DecodedTail& tail);

// What the decoder hands on. A run comes as its head (where it starts, its encoding, the
// register from the dump, the request: once a run, and open-ended, so JSON), then its documents,
// then its tail.
class ReportSink {
 public:
  virtual ~ReportSink() = default;
  virtual void RunHead(const Json& head) = 0;
  virtual void Document(const DecodedDocument& document) = 0;
  virtual void RunTail(const DecodedTail& tail) = 0;
  // A line that is not read: its number in the file, its text, why.
  virtual void Skipped(uint64_t line, const std::string& text, const std::string& why) = 0;
  // Lines that were all read but do not make up what this program writes (a fragment without
  // all its lines, a document without its separator): where, and what is wrong.
  virtual void Damaged(uint64_t /*line*/, const std::string& /*why*/) {}

  // A sink that takes a single report piece by piece says so. The decoder then hands on the
  // run's head before the report's forms, each form's start, each fragment of the digital form
  // and each line of the text form as soon as it is read; the tail after them has the forms the
  // report has, empty. The report over every shift of an EKLZ is then never held whole.
  enum class Form { Digital, Text };
  virtual bool TakesPieces() const { return false; }
  virtual void FormBegins(Form /*form*/) {}
  virtual void TailFragment(const Fragment& /*fragment*/) {}
  virtual void TailTextLine(const std::string& /*line*/) {}
};

enum class Encoding { Cp1251, Utf8 };

// One line of the file, already UTF-8, without its line end.
struct FileLine {
  std::string text;
  Encoding encoding = Encoding::Cp1251;
  uint64_t offset = 0;  // of its first byte in the file
  uint64_t number = 0;  // from 1
  // Not empty for a line that is no text of the file's (too long, not in its encoding): why.
  // text then holds what can be shown of it.
  std::string unreadable;
};

// A queue of at most N lines, kept in place: a line is read once per byte of the file, and a
// queue that allocates as it goes cost more than the reading.
template <std::size_t N>
class LineQueue {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  const FileLine& operator[](std::size_t i) const { return lines_[(first_ + i) % N]; }
  FileLine& front() { return lines_[first_]; }
  // Only with fewer than N lines held.
  void push_back(FileLine&& line) { lines_[(first_ + count_++) % N] = std::move(line); }
  void push_back(const FileLine& line) { lines_[(first_ + count_++) % N] = line; }
  void pop_front() {
    first_ = (first_ + 1) % N;
    --count_;
  }
  void clear() { count_ = 0; }

 private:
  std::array<FileLine, N> lines_;
  std::size_t first_ = 0, count_ = 0;
};

class ReportDecoder {
 public:
  explicit ReportDecoder(ReportSink& sink) : sink_(sink), pieces_(sink.TakesPieces()) {}
  ReportDecoder(const ReportDecoder&) = delete;
  ReportDecoder& operator=(const ReportDecoder&) = delete;

  // Takes the line's text, and leaves it the room of a line handed on before.
  void Line(FileLine& line);
  // The end of the file: the open run (and document) are handed on as they stand.
  void Finish();

 private:
  enum class State { Outside, Dump, ExpectTitle, Single, AllDocuments, Closed };
  enum class Part { None, Digital, Text };

  void Process(const FileLine& line);
  void Handle(const FileLine& line);
  void StartRun(const FileLine& first, Encoding encoding, bool dump);
  void EndRun();
  void DumpLine(const FileLine& line);
  void TitleLine(const FileLine& line);
  void SingleLine(const FileLine& line);
  void DocumentsLine(const FileLine& line);
  void DocumentBody(const FileLine& line);
  void EndDocument(Ending ending);
  // A fragment heading, or a field line of the open fragment; false when the line is neither.
  bool FragmentLine(const FileLine& line, std::vector<Fragment>& into);
  void CloseFragment(std::vector<Fragment>& into);
  // A refusal "(<code>) <text>" or a mark of a short ending; false when the line is neither.
  bool EndingLine(const FileLine& line, std::vector<Refusal>* refusals);
  void Skip(const FileLine& line, const std::string& why);
  // The part being read is not what this program wrote: the open document and the run are
  // then not whole (the first reason stays).
  void Damage(uint64_t line, const std::string& why, bool told);
  // Counts the line against the bounds of the part being read; false once they are reached.
  bool Hold(const FileLine& line);
  void NewPart();
  // A KPK line with a fragment heading after it: the next document's start.
  bool StartsNextDocument(const FileLine& line) const;
  void ShortEnding(std::string_view mark, std::string_view reason);
  // The run's head, once: before its first document, its report's first form, or its tail.
  void SendHead();
  void BeginForm(ReportSink::Form form);

  ReportSink& sink_;
  const bool pieces_;    // the sink takes a single report piece by piece
  LineQueue<3> ahead_;   // the lines after the one processed, for the header's shape
  LineQueue<3> blanks_;  // empty lines held back: they may open the next header
  FileLine current_;     // the line processed
  // The empty lines held back, all but the last `keep`, are what they are: handed on.
  void HandBlanksOn(std::size_t keep = 0);
  int skipLines_ = 0;  // lines of a header still to pass over

  State state_ = State::Outside;
  Part part_ = Part::None;
  bool spaceHeld_ = false;  // the " " before "Текстовый отчет"
  FileLine spaceLine_;
  Json head_, register_;
  DecodedTail tail_;
  devinfo::Section section_ = devinfo::Section::KkmState;  // of the dump
  int moneyPlaces_ = 2;
  std::optional<std::pair<int64_t, int64_t>> kpkRange_;
  int64_t endedDocuments_ = 0;  // by their separator or the next document
  bool headSent_ = false;

  // The fragment being read: its fields still expected, from the first.
  struct OpenFragment {
    std::size_t next = 0;
    bool missing = false;  // a field's line was skipped
    Fragment fragment;
  };
  std::optional<OpenFragment> fragment_;
  std::optional<DecodedDocument> document_;
  bool documentInText_ = false;
  std::vector<uint64_t> textLines_;  // the numbers of the document's text lines

  std::optional<std::string> runDamage_, documentDamage_;
  std::size_t heldLines_ = 0, heldBytes_ = 0;
};

// The file (UTF-8 path) from byte `from` to its end, line by line into the decoder: lines
// split at LF with a CR before it dropped, each decoded from code page 1251 or UTF-8 (decided
// by the marker lines "Состояние ККМ" and "Отчеты из ЭКЛЗ", else by whether the line is valid
// UTF-8). Line numbers count from the file's start. false, with the reason in Russian, when the
// file cannot be read or is larger than kMaxReportFileBytes.
bool DecodeReportFile(const std::string& path, uint64_t from, ReportSink& sink,
                      std::string& problem);
// The same for a stream that cannot be measured beforehand (standard input): read to its end,
// false once it passes kMaxReportFileBytes. `what` names it in the reasons ("стандартный ввод").
bool DecodeReportStream(std::istream& in, const std::string& what, uint64_t from, ReportSink& sink,
                        std::string& problem);

// Writes the JSON document of the runs handed on: {"format", "version", "runs": [...]}.
// `printed`, when given, fills the request's "printed" of every run (a report file does not
// say whether the report was also printed; the run that took it does).
class JsonWriter : public ReportSink {
 public:
  explicit JsonWriter(std::ostream& out, std::optional<bool> printed = std::nullopt);
  void RunHead(const Json& head) override;
  void Document(const DecodedDocument& document) override;
  void RunTail(const DecodedTail& tail) override;
  void Skipped(uint64_t, const std::string&, const std::string&) override {}
  bool TakesPieces() const override { return true; }
  void FormBegins(Form form) override;
  void TailFragment(const Fragment& fragment) override;
  void TailTextLine(const std::string& line) override;
  // Closes the document; call once after the decoder has finished.
  void End();

 private:
  void Write() { out_.write(text_.data(), static_cast<std::streamsize>(text_.size())); }
  std::ostream& out_;
  std::optional<bool> printed_;
  bool firstRun_ = true, firstDocument_ = true;
  // The single report's form being written, and whether a piece of it has been.
  std::optional<Form> form_;
  bool firstPiece_ = true;
  std::string text_;  // of the part being written, kept for its room
};

// One row per document: the run over all documents' documents and the report of one document
// by KPK number. UTF-8 with a BOM, ";" between fields, CR LF after each row, decimal comma in
// the total, as a spreadsheet in a Russian locale opens it.
class CsvWriter : public ReportSink {
 public:
  explicit CsvWriter(std::ostream& out);
  void RunHead(const Json& head) override;
  void Document(const DecodedDocument& document) override;
  void RunTail(const DecodedTail& tail) override;
  void Skipped(uint64_t, const std::string&, const std::string&) override {}

 private:
  void Row(const std::vector<Fragment>& digital, std::optional<int64_t> kpk, uint64_t line,
           uint64_t offset);
  std::ostream& out_;
  Json head_;
};

// The KPK number of the last whole document (its separator written) of the file's runs over
// all documents; nothing when it holds none.
class LastWholeDocument : public ReportSink {
 public:
  void RunHead(const Json& head) override;
  void Document(const DecodedDocument& document) override;
  void RunTail(const DecodedTail&) override {}
  void Skipped(uint64_t, const std::string&, const std::string&) override {}
  std::optional<int64_t> kpk;

 private:
  bool allDocuments_ = false;
};

// The kind of a document from the command code of its header: "продажа", … ("код N" for a
// code without a name).
std::string DocumentKindName(int64_t commandCode);

}  // namespace reports::data
