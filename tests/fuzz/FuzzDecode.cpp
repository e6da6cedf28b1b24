// SPDX-License-Identifier: MIT
// The report file's line reader on files that mix whole runs with damaged lines. The input
// chooses the runs (over all documents, or a single report), their documents, fragments and
// text lines as this program writes them, and for each document or report whether and how one
// of its lines is damaged: a value of no form, a line replaced by one that no report holds, or
// such a line put in. Every whole document and report of the file must come back whole, with
// its fragments and text lines; none that is damaged may.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzSupport.h"
#include "platform/text/CodePages.h"
#include "reports/Fragments.h"
#include "reports/ReportDecode.h"
#include "reports/TakeReport.h"

namespace {

using reports::data::Json;

// The input read byte by byte; past its end every byte is 0.
class Bytes {
 public:
  Bytes(const uint8_t* data, std::size_t size) : data_(data), size_(size) {}
  unsigned Next() { return at_ < size_ ? data_[at_++] : 0; }
  unsigned Below(unsigned n) { return Next() % n; }

 private:
  const uint8_t* data_;
  std::size_t size_, at_ = 0;
};

// The values of a part, drawn from one byte of the input: the input spends its bytes on the
// shape of the file (which the checks are about), not on every digit of it.
class Values {
 public:
  explicit Values(unsigned seed) : state_(seed * 2654435761u + 1) {}
  int64_t Number(int64_t below) {
    state_ = state_ * 1103515245u + 12345u;
    return static_cast<int64_t>((state_ >> 8) % static_cast<uint32_t>(below));
  }
  // Text of 1 to `most` characters of an alphabet that holds no line end and comes through
  // code page 1251 as it is.
  std::string Text(int64_t most) {
    static const std::vector<std::string> alphabet = {"a", "Z", "0", "7", " ", ".", ":", "-", "(",
                                                      ")", "#", "/", "А", "я", "Ё", "К", "№", "*"};
    std::string out;
    const int64_t n = 1 + Number(most);
    for (int64_t i = 0; i < n; ++i)
      out += alphabet[static_cast<std::size_t>(Number(static_cast<int64_t>(alphabet.size())))];
    return out;
  }

 private:
  uint32_t state_;
};

// The labels of the fields whose value is any text: no damage of the value shows in them.
bool IsTextField(std::string_view line) {
  for (std::string_view label : {"Текст: ", "Номер ЭКЛЗ: ", "ИНН: ", "РНМ: "})
    if (line.starts_with(label)) return true;
  return false;
}

// One fragment of the given code as this program writes it, its fields from the input.
std::vector<std::string> Fragment(Bytes& in) {
  static const int32_t codes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 14, 16};
  reports::DecodedFragments f;
  f.code = codes[in.Below(13)];
  Values v(in.Next());
  auto n = [&] { return v.Number(1000000); };
  f.documentHeader = {n(), n() % 100, n() % 13, n() % 32, n() % 24, n() % 60, n()};
  f.department = {n(), n(), n()};
  f.discount.sum = n(), f.markup.sum = n(), f.documentTotal.sum = n();
  f.text.text = v.Text(16);
  f.kkmHeader = {n(), v.Text(10), v.Text(12)};
  f.activation = {n() % 100, n() % 13, n() % 32, n() % 24, n() % 60, v.Text(12), n()};
  f.shiftClosing = f.shiftClosingTotal = {n(), n(), n(), n()};
  f.kpkLine = {n(), n()};
  f.shiftHeader = {n(), n() % 100, n() % 13, n() % 32, n() % 24, n() % 60, n()};
  f.xReport = {n(), {n(), n(), n(), n()}};
  return reports::FragmentLines(f);
}

// A document or a single report as written: its lines, the first of them (a KPK line or a
// title) where the decoder places it, and whether one of its lines was damaged.
struct Part {
  std::vector<std::string> lines;
  std::size_t fragments = 0;
  std::vector<std::string> text;
  bool damaged = false;
  uint64_t line = 0;  // in the file, from 1
};

// Damages one line of the part as the input says, or none: a value of the digital form, lines
// from `first` on replaced, or a line put in between `first` and `insertEnd`.
void MaybeDamage(Bytes& in, Part& p, std::size_t first, std::size_t digitalEnd,
                 std::size_t insertEnd) {
  const unsigned how = in.Below(5);
  if (how < 2) return;
  const std::size_t end = p.lines.size();
  std::string junk = "#" + Values(in.Next()).Text(8);
  while (platform::text::Cp1251ToUtf8(platform::text::Utf8ToCp1251(junk)).size() < 40) junk += "~";
  if (how == 2) {
    // A value of no form: a field line of the digital form, whose value has a letter after it.
    std::vector<std::size_t> fields;
    for (std::size_t i = first; i < digitalEnd; ++i)
      if (!p.lines[i].starts_with("Код фрагмента ") && !IsTextField(p.lines[i]))
        fields.push_back(i);
    if (!fields.empty()) {
      p.lines[fields[in.Below(static_cast<unsigned>(fields.size()))]] += "x";
      p.damaged = true;
      return;
    }
  }
  if (how == 4) {
    const std::size_t at = first + in.Below(static_cast<unsigned>(insertEnd - first + 1));
    p.lines.insert(p.lines.begin() + static_cast<std::ptrdiff_t>(at), junk);
  } else {
    p.lines[in.Below(static_cast<unsigned>(end))] = junk;
  }
  p.damaged = true;
}

// The parts decoded: documents, and the tails of runs, by the line they start at.
struct Decoded : reports::data::ReportSink {
  std::map<uint64_t, Json> documents, tails;
  uint64_t lastHeadLine = 0;
  int told = 0;
  void RunHead(const Json& head) override { lastHeadLine = head["line"].get<uint64_t>(); }
  // As the JSON written of them reads back: what decode gives.
  void Document(const reports::data::DecodedDocument& d) override {
    std::string text;
    reports::data::AppendJson(text, d);
    documents[d.line] = Json::parse(text);
  }
  void RunTail(const reports::data::DecodedTail& tail) override {
    std::string text;
    reports::data::AppendJson(text, tail);
    tails[lastHeadLine] = Json::parse(text);
  }
  void Skipped(uint64_t, const std::string&, const std::string&) override { ++told; }
  void Damaged(uint64_t, const std::string&) override { ++told; }
};

// The JSON writer as it was, with each single report's tail handed on whole.
struct WholeTails : reports::data::JsonWriter {
  using JsonWriter::JsonWriter;
  bool TakesPieces() const override { return false; }
};

bool Whole(const Json& ending) { return ending.is_object() && ending["whole"] == true; }

// The fragments read whole, none of them cut.
bool AllFragments(const Json& digital, std::size_t count) {
  if (!digital.is_array() || digital.size() != count) return false;
  for (const Json& f : digital)
    if (f.contains("incomplete")) return false;
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Bytes in(data, size);
  std::string file;
  uint64_t lineNumber = 0;
  auto put = [&](const std::string& line) {
    file += line + "\r\n";
    ++lineNumber;
  };
  std::vector<Part> documents, singles;
  bool anyDamage = false;

  const unsigned runs = 1 + in.Below(3);
  for (unsigned r = 0; r < runs; ++r) {
    // The header block, which begins with a line end and an empty line: two empty lines after
    // the line before it, and the run begins with the first.
    put("");
    const uint64_t runLine = lineNumber;
    put("");
    put(std::string(45, '*'));
    put("Отчеты из ЭКЛЗ");
    put(std::string(45, '*'));
    if (in.Below(4) == 3) {
      Part p;
      p.lines = {"Тип отчета: Запрос итогов активизации", "Цифровой отчет"};
      const std::size_t fragments = 1 + in.Below(3);
      for (std::size_t i = 0; i < fragments; ++i)
        for (std::string& line : Fragment(in)) p.lines.push_back(std::move(line));
      p.fragments = fragments;
      const std::size_t digitalEnd = p.lines.size();
      p.lines.push_back(" ");
      p.lines.push_back("Текстовый отчет");
      Values text(in.Next());
      for (unsigned i = in.Below(4); i > 0; --i) p.text.push_back(text.Text(16));
      p.lines.insert(p.lines.end(), p.text.begin(), p.text.end());
      MaybeDamage(in, p, 0, digitalEnd, p.lines.size());
      p.line = runLine;
      for (const std::string& line : p.lines) put(line);
      anyDamage = anyDamage || p.damaged;
      singles.push_back(std::move(p));
      continue;
    }
    const unsigned count = 1 + in.Below(4);
    const unsigned from = 1 + in.Below(50);
    put("Тип отчета: Запрос всех документов по номеру КПК (с " + std::to_string(from) + " по " +
        std::to_string(from + count - 1) + ")");
    for (unsigned k = from; k < from + count; ++k) {
      Part p;
      p.lines = {"Номер КПК: " + std::to_string(k)};
      const std::size_t fragments = 1 + in.Below(3);
      for (std::size_t i = 0; i < fragments; ++i)
        for (std::string& line : Fragment(in)) p.lines.push_back(std::move(line));
      p.fragments = fragments;
      const std::size_t digitalEnd = p.lines.size();
      Values text(in.Next());
      for (unsigned i = in.Below(4); i > 0; --i) p.text.push_back(text.Text(16));
      p.lines.insert(p.lines.end(), p.text.begin(), p.text.end());
      p.lines.push_back(reports::kDocumentSeparator);
      MaybeDamage(in, p, 1, digitalEnd, p.lines.size() - 1);  // before the separator
      p.line = lineNumber + 1;
      for (const std::string& line : p.lines) put(line);
      anyDamage = anyDamage || p.damaged;
      documents.push_back(std::move(p));
    }
  }
  const std::filesystem::path path = fuzzsupport::ProcessFolder("decode") / "report.txt";
  fuzzsupport::WriteAll(path, platform::text::Utf8ToCp1251(file));

  fuzzsupport::RunInput([&] {
    Decoded decoded;
    std::string problem;
    fuzzsupport::Check(reports::data::DecodeReportFile(path.string(), 0, decoded, problem));
    // A whole part comes back whole, with what it holds; a damaged one never does.
    for (const Part& p : documents) {
      const auto it = decoded.documents.find(p.line);
      if (!p.damaged) {
        fuzzsupport::Check(it != decoded.documents.end());
        const Json& d = it->second;
        fuzzsupport::Check(Whole(d["ending"]));
        fuzzsupport::Check(AllFragments(d["digital"], p.fragments));
        fuzzsupport::Check(d["text"] == Json(p.text));
      } else if (it != decoded.documents.end()) {
        fuzzsupport::Check(!Whole(it->second["ending"]));
      }
    }
    for (const Part& p : singles) {
      const auto it = decoded.tails.find(p.line);
      fuzzsupport::Check(it != decoded.tails.end());
      const Json& t = it->second;
      fuzzsupport::Check(Whole(t["ending"]) == !p.damaged);
      if (!p.damaged) {
        fuzzsupport::Check(AllFragments(t["digital"], p.fragments));
        fuzzsupport::Check(t["text"] == Json(p.text));
      }
    }
    // No document is whole that the file does not hold whole.
    std::size_t whole = 0;
    for (const auto& [line, d] : decoded.documents) whole += Whole(d["ending"]);
    std::size_t expected = 0;
    for (const Part& p : documents) expected += !p.damaged;
    fuzzsupport::Check(whole == expected);
    // A damage is always told; a file without one is read without a word.
    fuzzsupport::Check((decoded.told > 0) == anyDamage);
    // A single report written as it is read, piece by piece, is written as it is whole.
    std::ostringstream pieces, inWhole;
    reports::data::JsonWriter piecewise(pieces);
    WholeTails tails(inWhole);
    fuzzsupport::Check(reports::data::DecodeReportFile(path.string(), 0, piecewise, problem));
    fuzzsupport::Check(reports::data::DecodeReportFile(path.string(), 0, tails, problem));
    piecewise.End();
    tails.End();
    fuzzsupport::Check(pieces.str() == inWhole.str());
    if (!fuzzsupport::Twice()) return std::string();
    std::string outcome;
    for (const auto& [line, d] : decoded.documents) outcome += d.dump();
    for (const auto& [line, t] : decoded.tails) outcome += t.dump();
    return outcome;
  });
  return 0;
}
