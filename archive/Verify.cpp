// SPDX-License-Identifier: MIT
#include "archive/Verify.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <sstream>

#include "archive/Archive.h"
#include "archive/Files.h"
#include "archive/Manifest.h"
#include "devinfo/DeviceLines.h"
#include "reports/ReportDecode.h"
#include "reports/ValueLines.h"

namespace archive {

namespace data = reports::data;

namespace {

constexpr struct {
  OperationKind kind;
  const char* name;
} kKindNames[] = {{OperationKind::Sale, "sale"},
                  {OperationKind::Purchase, "purchase"},
                  {OperationKind::SaleReturn, "sale-return"},
                  {OperationKind::PurchaseReturn, "purchase-return"},
                  {OperationKind::XReport, "x-report"},
                  {OperationKind::ShiftClosing, "shift-closing"},
                  {OperationKind::Activation, "activation"},
                  {OperationKind::Other, "other"}};

// A shift's four totals, in the money's smallest units.
struct Sums {
  int64_t v[4] = {0, 0, 0, 0};
  friend bool operator==(const Sums&, const Sums&) = default;
};
constexpr const char* kSumKeys[4] = {"sales", "purchases", "saleReturns", "purchaseReturns"};
constexpr const char* kSumNames[4] = {"продажи", "покупки", "возвраты продаж", "возвраты покупок"};

int SumIndex(OperationKind kind) {
  switch (kind) {
    case OperationKind::Sale:
      return 0;
    case OperationKind::Purchase:
      return 1;
    case OperationKind::SaleReturn:
      return 2;
    case OperationKind::PurchaseReturn:
      return 3;
    default:
      return -1;
  }
}

// "1234.56" as 123456; the places are those of the text (the archive has one register's).
std::optional<int64_t> Money(const std::string* value) {
  if (!value) return std::nullopt;
  const std::string& text = *value;
  int64_t units = 0;
  bool negative = false, digits = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '-' && i == 0)
      negative = true;
    else if (c == '.')
      continue;
    else if (c >= '0' && c <= '9' && units < (int64_t{1} << 58))
      units = units * 10 + (c - '0'), digits = true;
    else
      return std::nullopt;
  }
  if (!digits) return std::nullopt;
  return negative ? -units : units;
}

std::string MoneyText(int64_t units) {
  const bool negative = units < 0;
  const uint64_t u = negative ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string cents = std::to_string(u % 100);
  if (cents.size() < 2) cents = "0" + cents;
  return (negative ? "-" : "") + std::to_string(u / 100) + "." + cents;
}

std::optional<Sums> SumsOf(const data::Fragment& fragment) {
  Sums s;
  for (int i = 0; i < 4; ++i) {
    const std::optional<int64_t> v = Money(fragment.Text(kSumKeys[i]));
    if (!v) return std::nullopt;
    s.v[i] = *v;
  }
  return s;
}

// What two sums disagree in: "продажи 100.00 и 90.00 (разница 10.00)".
std::string SumsDifference(const Sums& a, const char* aName, const Sums& b, const char* bName) {
  std::string text;
  for (int i = 0; i < 4; ++i) {
    if (a.v[i] == b.v[i]) continue;
    if (!text.empty()) text += "; ";
    text += std::string(kSumNames[i]) + ": " + aName + " " + MoneyText(a.v[i]) + ", " + bName +
            " " + MoneyText(b.v[i]) + " (разница " + MoneyText(a.v[i] - b.v[i]) + ")";
  }
  return text;
}

std::string StripZeros(std::string digits) {
  const std::size_t first = digits.find_first_not_of('0');
  return first == std::string::npos ? "0" : digits.substr(first);
}

std::string DigitsOf(const Json& value) {
  if (value.is_number_integer()) return std::to_string(value.get<int64_t>());
  if (value.is_string()) return value.get<std::string>();
  return {};
}

std::string DigitsOf(const data::Field& value) {
  if (value.kind == data::Field::Kind::Number) return std::to_string(value.number);
  if (value.kind == data::Field::Kind::Text) return value.text;
  return {};
}

// Hands on each run of a report file as it is read: its head, each of its documents, each
// fragment of its single report (the totals of every shift are never held whole), then its tail,
// whose forms are there but empty.
class Runs : public data::ReportSink {
 public:
  std::function<void(const Json& head)> onHead;
  std::function<void(const Json& head, const data::DecodedDocument& document)> onDocument;
  std::function<void(const data::Fragment& fragment)> onFragment;
  std::function<void(const Json& head, const data::DecodedTail& tail)> onRun;
  std::function<void(uint64_t line, const std::string& why)> onSkipped;
  void RunHead(const Json& head) override {
    head_ = head;
    if (onHead) onHead(head_);
  }
  void Document(const data::DecodedDocument& document) override {
    if (onDocument) onDocument(head_, document);
  }
  bool TakesPieces() const override { return true; }
  void TailFragment(const data::Fragment& fragment) override {
    if (onFragment) onFragment(fragment);
  }
  void RunTail(const data::DecodedTail& tail) override {
    if (onRun) onRun(head_, tail);
  }
  void Skipped(uint64_t line, const std::string&, const std::string& why) override {
    if (onSkipped) onSkipped(line, why);
  }

 private:
  Json head_;
};

// The KPK numbers of a control tape, in order, as runs of numbers one after the other: a tape
// that holds its shift's documents is one run, however long the shift.
class KpkRuns {
 public:
  void push_back(int64_t kpk) {
    if (!runs_.empty() && runs_.back().first + runs_.back().second == kpk)
      ++runs_.back().second;
    else
      runs_.emplace_back(kpk, 1);
    ++size_;
  }
  std::size_t size() const { return size_; }
  void clear() {
    runs_.clear();
    size_ = 0;
  }
  void shrink_to_fit() { runs_.shrink_to_fit(); }
  operator std::vector<int64_t>() const {  // NOLINT: the numbers themselves
    std::vector<int64_t> all;
    all.reserve(size_);
    for (const auto& [first, count] : runs_)
      for (int64_t i = 0; i < count; ++i) all.push_back(first + i);
    return all;
  }
  friend bool operator==(const KpkRuns& runs, const std::vector<int64_t>& kpk) {
    if (runs.size_ != kpk.size()) return false;
    std::size_t at = 0;
    for (const auto& [first, count] : runs.runs_)
      for (int64_t i = 0; i < count; ++i)
        if (kpk[at++] != first + i) return false;
    return true;
  }

 private:
  std::vector<std::pair<int64_t, int64_t>> runs_;  // the first number, how many
  std::size_t size_ = 0;
};

// "2005-02-03" as 20050203, which orders as the text does; 0 for a text of another form. What
// is kept for each shift and each day is numbers, not texts.
uint32_t DayNumber(std::string_view iso) {
  if (iso.size() != 10 || iso[4] != '-' || iso[7] != '-') return 0;
  uint32_t n = 0;
  for (std::size_t i = 0; i < iso.size(); ++i) {
    if (i == 4 || i == 7) continue;
    if (iso[i] < '0' || iso[i] > '9') return 0;
    n = n * 10 + static_cast<uint32_t>(iso[i] - '0');
  }
  return n;
}

std::string DayText(uint32_t day) {
  if (day == 0) return {};
  char text[16];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u", day / 10000, day / 100 % 100, day % 100);
  return text;
}

// What the documents show of a shift, for its figures on the page.
struct ShiftCounts {
  int64_t documents = 0;
  int64_t sales = 0, saleReturns = 0;
  uint32_t firstDay = 0, lastDay = 0;  // DayNumber
  bool open = false;
};

struct ShiftFacts {
  // From its totals (shifts.txt).
  bool totalsSeen = false;
  std::optional<Sums> totals;
  std::optional<int64_t> closingKpk;
  uint32_t closingDay = 0;  // the date of its closing, from the shift header (DayNumber)
  int64_t totalsLine = -1;  // of the report in shifts.txt (-1 not known)
  // From its control tape.
  bool tapeSeen = false;
  KpkRuns tapeKpk;
  int64_t tapeLine = -1;
};

// What is known of each shift, by its number, in one vector in order: the shifts come in order,
// so a new one goes at the end (a map's node for each cost as much as what it held).
template <class T>
class ShiftTable {
 public:
  using Entry = std::pair<int, T>;
  using iterator = typename std::vector<Entry>::iterator;
  T& operator[](int shift) {
    auto it = Lower(shift);
    if (it == items_.end() || it->first != shift) it = items_.insert(it, Entry(shift, T{}));
    return it->second;
  }
  iterator find(int shift) {
    const auto it = Lower(shift);
    return it != items_.end() && it->first == shift ? it : items_.end();
  }
  iterator begin() { return items_.begin(); }
  iterator end() { return items_.end(); }
  std::size_t size() const { return items_.size(); }
  void reserve(std::size_t n) { items_.reserve(n); }

 private:
  iterator Lower(int shift) {
    if (items_.empty() || items_.back().first < shift) return items_.end();
    return std::lower_bound(items_.begin(), items_.end(), shift,
                            [](const Entry& e, int s) { return e.first < s; });
  }
  std::vector<Entry> items_;
};

// "shifts.txt, строка 412" for a line of shifts.txt.
std::string ShiftsAt(int64_t line) {
  return "shifts.txt, строка " + (line >= 0 ? std::to_string(line) : std::string("?"));
}

// Where a part's report lies in its file, and what it is.
struct PartSpan {
  uint64_t start = 0, end = 0;
  StaticName kind;
  std::optional<int> shift;
};

class Verifier {
 public:
  Verifier(const std::string& dir, const Manifest& m, const KindTable& kinds)
      : dir_(dir), m_(m), kinds_(kinds) {
    for (int i = 0; i < 7; ++i) checks_[i].number = i + 1;
    checks_[0].title = "Файлы совпадают с SHA-256 манифеста, все части целые";
    checks_[1].title = "Реквизиты ККМ одни и те же везде";
    checks_[2].title = "Номера КПК идут без пропусков и повторов";
    checks_[3].title = "Дата и время не идут назад по порядку КПК";
    checks_[4].title = "Чеки: отделы − скидка + надбавка = итог документа";
    checks_[5].title = "Смены: итоги документов равны итогам закрытия, лента — ровно ее документы";
    checks_[6].title = "Итоги по сменам и по датам равны суммам смен";
  }
  // Each part of the manifest, in order, as it is read.
  void TakePart(Part&& p);
  VerifyReport Run();

 private:
  void Add(int check, std::string where, std::string what) {
    if (shift_) problems_.emplace(*shift_, where + ": " + what);
    Check& c = checks_[check - 1];
    if (c.disagreements.size() < kMaxDisagreements)
      c.disagreements.push_back(Disagreement{std::move(where), std::move(what)});
    else
      ++c.moreDisagreements;
  }
  std::string At(const std::string& file, const Json& line) const {
    return file + ", строка " +
           (line.is_number_integer() ? std::to_string(line.get<int64_t>()) : std::string("?"));
  }
  std::string At(const std::string& file, uint64_t line) const {
    return file + ", строка " + std::to_string(line);
  }
  // The part whose bytes hold offset of file.
  const PartSpan* PartAt(const std::string& file, const Json& offset) const {
    if (!offset.is_number_integer()) return nullptr;
    const uint64_t at = offset.get<uint64_t>();
    for (const PartSpan& p : file == "shifts.txt" ? shiftSpans_ : totalSpans_)
      if (at >= p.start && at < std::max(p.end, p.start + 1)) return &p;
    return nullptr;
  }
  void Decode(const std::string& file, Runs& runs);
  void IdentityOfRun(const std::string& file, const Json& head);
  void IdentityOfFragment(const data::Fragment& fragment, const std::string& where);
  void Identity(const std::string& where, const char* what, const std::string& found,
                const std::string& expected);
  void CheckFilesAndParts();
  void ReadDevice();
  void ReadActivation();
  void ReadShifts();
  void ReadTotals();
  void ReadDocuments();
  void FinishShift(int shift, const std::vector<int64_t>& kpk, const Sums& sums,
                   const std::string& where);
  OperationKind KindOf(std::optional<int64_t> commandCode) const {
    if (!commandCode) return OperationKind::Other;
    const auto it = kinds_.find(*commandCode);
    return it == kinds_.end() ? OperationKind::Other : it->second;
  }

  std::string dir_;
  const Manifest& m_;  // its head; the parts are taken one by one
  const KindTable& kinds_;
  Check checks_[7];
  // Of the parts: where the reports of shifts.txt and totals.txt lie (the runs are matched to
  // them), which are named, which files they use, and what is said of those not whole.
  std::vector<PartSpan> shiftSpans_, totalSpans_;
  PartsNamed named_;
  std::vector<bool> partFiles_ = std::vector<bool>(std::size(kArchiveFiles));
  int64_t partCount_ = 0, wholeParts_ = 0;
  std::vector<std::tuple<std::optional<int>, std::string, std::string>> notWhole_;
  ShiftTable<ShiftFacts> shifts_;
  // The shift whose files are being read (a disagreement found meanwhile is that shift's), and
  // the first disagreement of each.
  std::optional<int> shift_;
  std::map<int, std::string> problems_;
  ShiftTable<ShiftCounts> figures_;
  ShiftTable<int64_t> days_;  // documents by day (DayNumber), in the table kept for shifts
  int64_t documents_ = 0;
  std::optional<int> moneyPlaces_;
  std::optional<int64_t> activationKpk_;
  std::optional<int> activationShift_;
  int64_t identityPlaces_ = 0;
  std::string fatal_;
};

void Verifier::Identity(const std::string& where, const char* what, const std::string& found,
                        const std::string& expected) {
  ++identityPlaces_;
  if (StripZeros(found) == StripZeros(expected)) return;
  Add(2, where,
      std::string(what) + " " + (found.empty() ? "не указан" : found) + ", в manifest.json " +
          expected);
}

void Verifier::IdentityOfFragment(const data::Fragment& f, const std::string& where) {
  if (f.Code() == 7) {
    Identity(where, "заводской номер", DigitsOf(f.At("factoryNumber")), m_.identity.factoryNumber);
    Identity(where, "номер ЭКЛЗ", DigitsOf(f.At("eklzNumber")), m_.identity.eklzNumber);
    Identity(where, "ИНН", DigitsOf(f.At("inn")), m_.identity.inn);
  } else if (f.Code() == 8) {
    Identity(where, "РНМ", DigitsOf(f.At("rnm")), m_.identity.rnm);
  }
}

void Verifier::IdentityOfRun(const std::string& file, const Json& head) {
  const Json& reg = head["register"];
  if (!reg.is_object()) return;
  const std::string where = At(file, head["line"]) + " (сведения об устройстве в начале файла)";
  if (reg["kkm"].is_object() && reg["kkm"].contains("factoryNumber"))
    Identity(where, "заводской номер", DigitsOf(reg["kkm"]["factoryNumber"]),
             m_.identity.factoryNumber);
  const Json& r = reg["registers"];
  if (!r.is_object()) return;
  for (auto [key, what, expected] :
       {std::tuple{"factoryNumber", "заводской номер", &m_.identity.factoryNumber},
        std::tuple{"fiscalInn", "ИНН", &m_.identity.inn},
        std::tuple{"fiscalRnm", "РНМ", &m_.identity.rnm},
        std::tuple{"eklzNumber", "номер ЭКЛЗ", &m_.identity.eklzNumber}})
    if (r.contains(key)) Identity(where, what, DigitsOf(r[key]), *expected);
}

void Verifier::Decode(const std::string& file, Runs& runs) {
  runs.onSkipped = [&](uint64_t line, const std::string& why) {
    Add(1, file + ", строка " + std::to_string(line), "строка не прочитана: " + why);
  };
  std::string problem;
  if (!m_.File(file)) {
    // A file no part of the archive needs (no closed shift: no shifts.txt) is not missing.
    const auto named = std::find(std::begin(kArchiveFiles), std::end(kArchiveFiles), file);
    if (named != std::end(kArchiveFiles) &&
        partFiles_[static_cast<std::size_t>(named - std::begin(kArchiveFiles))])
      Add(1, file, "файла нет в manifest.json");
    return;
  }
  if (!data::DecodeReportFile(dir_ + "/" + file, 0, runs, problem)) Add(1, file, problem);
}

void Verifier::TakePart(Part&& p) {
  ++partCount_;
  named_.Add(p);
  const auto file = std::find(std::begin(kArchiveFiles), std::end(kArchiveFiles), p.file.View());
  if (file != std::end(kArchiveFiles))
    partFiles_[static_cast<std::size_t>(file - std::begin(kArchiveFiles))] = true;
  if (p.file == "shifts.txt" || p.file == "totals.txt")
    (p.file == "shifts.txt" ? shiftSpans_ : totalSpans_)
        .push_back(PartSpan{p.start, p.end, p.kind, p.shift});
  if (p.state == PartState::Whole) {
    ++wholeParts_;
    return;
  }
  notWhole_.emplace_back(p.shift, p.file + ", часть " + p.Id(),
                         std::string("часть не целая (") + PartStateName(p.state) + ")" +
                             (p.mark     ? ": " + *p.mark
                              : p.reason ? ": " + *p.reason
                                         : std::string()));
}

void Verifier::CheckFilesAndParts() {
  Check& c = checks_[0];
  const std::string files = CheckFiles(dir_, m_, std::string(), nullptr);
  if (!files.empty()) Add(1, "manifest.json", files);
  for (auto& [shift, where, what] : notWhole_) {
    shift_ = shift;
    Add(1, std::move(where), std::move(what));
    shift_.reset();
  }
  notWhole_.clear();
  // Every part a whole archive has: a manifest that lost some is not whole.
  if (m_.ranges)
    ForEachPlannedPart(*m_.ranges, [&](const Part& planned) {
      if (!named_.Has(planned)) Add(1, "manifest.json", "нет части " + planned.Id());
    });
  if (!m_.ranges) Add(1, "manifest.json", "диапазоны не сняты");
  c.summary = std::to_string(m_.files.size()) + " файлов, целых частей " +
              std::to_string(wholeParts_) + " из " + std::to_string(partCount_);
}

void Verifier::ReadDevice() {
  std::string text, problem;
  if (!m_.File("device.txt")) return;
  if (!ReadRegularFile(dir_ + "/device.txt", 16 << 20, text, problem)) {
    Add(1, "device.txt", problem);
    return;
  }
  std::istringstream lines(text);
  std::string line;
  int64_t number = 0;
  while (std::getline(lines, line)) {
    ++number;
    const std::optional<devinfo::LineValue> v =
        devinfo::ValueFromLine(devinfo::Section::Registers, line, 2);
    if (!v) continue;
    const std::string where = "device.txt, строка " + std::to_string(number);
    if (v->key == "factoryNumber")
      Identity(where, "заводской номер", DigitsOf(v->value), m_.identity.factoryNumber);
    else if (v->key == "fiscalInn")
      Identity(where, "ИНН", DigitsOf(v->value), m_.identity.inn);
    else if (v->key == "fiscalRnm")
      Identity(where, "РНМ", DigitsOf(v->value), m_.identity.rnm);
    else if (v->key == "eklzNumber")
      Identity(where, "номер ЭКЛЗ", DigitsOf(v->value), m_.identity.eklzNumber);
  }
}

void Verifier::ReadActivation() {
  Runs runs;
  runs.onHead = [&](const Json& head) { IdentityOfRun("activation.txt", head); };
  runs.onFragment = [&](const data::Fragment& f) {
    IdentityOfFragment(f, At("activation.txt", f.line));
    if (f.Code() == 11 && f.Number("kpkNumber")) activationKpk_ = f.Number("kpkNumber");
    if (f.Code() == 8 && f.Number("shift")) activationShift_ = static_cast<int>(*f.Number("shift"));
  };
  Decode("activation.txt", runs);
}

void Verifier::ReadShifts() {
  Runs runs;
  // The part the run being read is, and what is known of its shift (no other run adds one
  // meanwhile).
  const PartSpan* part = nullptr;
  ShiftFacts* s = nullptr;
  runs.onHead = [&](const Json& head) {
    IdentityOfRun("shifts.txt", head);
    part = PartAt("shifts.txt", head["offset"]);
    if (part && !part->shift) part = nullptr;
    s = part ? &shifts_[*part->shift] : nullptr;
    // What is found from here on, a line not read as much as a figure, is this shift's.
    if (part) shift_ = *part->shift;
  };
  runs.onFragment = [&](const data::Fragment& f) {
    if (!part) return;
    IdentityOfFragment(f, At("shifts.txt", f.line));
    const std::optional<int64_t> shift = f.Code() == 14 ? f.Number("shift") : std::nullopt;
    if (shift && *shift != *part->shift)
      Add(6, At("shifts.txt", f.line),
          "заголовок смены " + std::to_string(*shift) + " в отчете смены " +
              std::to_string(*part->shift));
    const std::optional<int64_t> kpk = f.Code() == 11 ? f.Number("kpkNumber") : std::nullopt;
    if (part->kind == "shift-totals") {
      if (f.Code() == 9) s->totals = SumsOf(f);
      if (kpk) s->closingKpk = kpk;
      if (f.Code() == 14 && f.Text("date")) s->closingDay = DayNumber(*f.Text("date"));
    } else if (kpk) {
      s->tapeKpk.push_back(*kpk);
    }
  };
  runs.onRun = [&](const Json& head, const data::DecodedTail& tail) {
    if (!part) {
      Add(1, At("shifts.txt", head["line"]), "отчет не принадлежит ни одной части manifest.json");
      return;
    }
    if (!tail.digital) return;
    const bool totals = part->kind == "shift-totals";
    (totals ? s->totalsSeen : s->tapeSeen) = true;
    (totals ? s->totalsLine : s->tapeLine) =
        head["line"].is_number_integer() ? head["line"].get<int64_t>() : -1;
  };
  Decode("shifts.txt", runs);
  shift_.reset();
}

void Verifier::ReadTotals() {
  Runs runs;
  int64_t reports = 0;
  // Of the report being read: its part, the shifts it lists (their numbers only), their sum and
  // its total over the period, taken fragment by fragment.
  const PartSpan* part = nullptr;
  const char* name = "";
  std::vector<int> listed;
  Sums listedSum;
  std::optional<int> current;
  std::optional<Sums> total;
  std::string totalWhere;
  runs.onHead = [&](const Json& head) {
    IdentityOfRun("totals.txt", head);
    part = PartAt("totals.txt", head["offset"]);
    name = part && part->kind == "dates-full" ? "итоги по датам" : "итоги по сменам";
    listed.clear();
    listedSum = Sums{};
    current.reset();
    total.reset();
    totalWhere.clear();
  };
  runs.onFragment = [&](const data::Fragment& f) {
    if (!part) return;
    IdentityOfFragment(f, At("totals.txt", f.line));
    if (f.Code() == 14 && f.Number("shift")) {
      current = static_cast<int>(*f.Number("shift"));
      listed.push_back(*current);
    } else if (f.Code() == 9 && current) {
      const std::optional<Sums> s = SumsOf(f);
      if (!s) return;
      shift_ = current;
      for (int i = 0; i < 4; ++i) listedSum.v[i] += s->v[i];
      const auto it = shifts_.find(*current);
      if (it == shifts_.end() || !it->second.totals) {
        Add(7, At("totals.txt", f.line),
            std::string(name) + ": смена " + std::to_string(*current) +
                " есть, а ее итогов в shifts.txt нет");
      } else if (!(*it->second.totals == *s)) {
        Add(7, At("totals.txt", f.line),
            std::string(name) + ", смена " + std::to_string(*current) + ": " +
                SumsDifference(*s, "здесь", *it->second.totals, "в итогах смены"));
      }
      shift_.reset();
    } else if (f.Code() == 10) {
      total = SumsOf(f);
      totalWhere = At("totals.txt", f.line);
    }
  };
  runs.onRun = [&](const Json& head, const data::DecodedTail& tail) {
    const std::string where = At("totals.txt", head["line"]);
    if (!part) {
      Add(1, where, "отчет не принадлежит ни одной части manifest.json");
      return;
    }
    ++reports;
    const bool byDates = part->kind == "dates-full";
    if (!tail.digital) return;
    Sums shiftsSum;
    // The shifts it must cover: the closed ones of the range, by number or by closing date.
    std::vector<int> expected;
    for (const auto& [number, s] : shifts_) {
      if (!s.totals) continue;
      if (byDates) {
        const Ranges& r = *m_.ranges;
        char from[48], to[48];
        std::snprintf(from, sizeof from, "%04d-%02d-%02d", 2000 + r.dateFrom[2], r.dateFrom[1],
                      r.dateFrom[0]);
        std::snprintf(to, sizeof to, "%04d-%02d-%02d", 2000 + r.dateTo[2], r.dateTo[1],
                      r.dateTo[0]);
        const std::string closed = DayText(s.closingDay);
        if (closed < from || closed > to) continue;
      }
      expected.push_back(number);
      for (int i = 0; i < 4; ++i) shiftsSum.v[i] += s.totals->v[i];
    }
    for (int n : expected)
      if (std::find(listed.begin(), listed.end(), n) == listed.end()) {
        shift_ = n;
        Add(7, where, std::string(name) + ": нет смены " + std::to_string(n));
        shift_.reset();
      }
    for (int n : listed)
      if (std::count(listed.begin(), listed.end(), n) > 1 &&
          n == *std::find(listed.begin(), listed.end(), n))
        Add(7, where, std::string(name) + ": смена " + std::to_string(n) + " указана не один раз");
    if (!total) {
      Add(7, where, std::string(name) + ": нет итога за период");
    } else {
      if (!(*total == listedSum))
        Add(7, totalWhere,
            std::string(name) + ": " +
                SumsDifference(*total, "итог", listedSum, "сумма смен отчета"));
      if (!(*total == shiftsSum))
        Add(7, totalWhere,
            std::string(name) + ": " +
                SumsDifference(*total, "итог", shiftsSum, "сумма итогов смен из shifts.txt"));
    }
  };
  Decode("totals.txt", runs);
  checks_[6].summary = "отчетов: " + std::to_string(reports);
}

void Verifier::FinishShift(int shift, const std::vector<int64_t>& kpk, const Sums& sums,
                           const std::string& where) {
  ShiftCounts& figures = figures_[shift];
  figures.sales = sums.v[0];
  figures.saleReturns = sums.v[2];
  auto it = shifts_.find(shift);
  if (it == shifts_.end() || !it->second.totalsSeen) {
    Add(6, where,
        "смена " + std::to_string(shift) + " закрыта в документах, а ее итогов в shifts.txt нет");
    return;
  }
  ShiftFacts& s = it->second;
  if (s.totals && !(*s.totals == sums))
    Add(6, ShiftsAt(s.totalsLine),
        "смена " + std::to_string(shift) + ": " +
            SumsDifference(sums, "по документам", *s.totals, "в итогах смены"));
  if (s.closingKpk && !kpk.empty() && *s.closingKpk != kpk.back())
    Add(6, ShiftsAt(s.totalsLine),
        "смена " + std::to_string(shift) + ": закрыта документом КПК " +
            std::to_string(kpk.back()) + ", в итогах смены — КПК " + std::to_string(*s.closingKpk));
  if (!s.tapeSeen) {
    Add(6, where, "смена " + std::to_string(shift) + ": контрольной ленты нет в shifts.txt");
  } else if (!(s.tapeKpk == kpk)) {
    std::string what = "смена " + std::to_string(shift) + ": на контрольной ленте ";
    std::vector<int64_t> onlyTape, onlyDocs;
    std::vector<int64_t> a = s.tapeKpk;
    std::vector<int64_t> b = kpk;
    std::sort(a.begin(), a.end());
    std::sort(b.begin(), b.end());
    std::set_difference(a.begin(), a.end(), b.begin(), b.end(), std::back_inserter(onlyTape));
    std::set_difference(b.begin(), b.end(), a.begin(), a.end(), std::back_inserter(onlyDocs));
    auto list = [](const std::vector<int64_t>& v) {
      std::string text;
      for (std::size_t i = 0; i < v.size() && i < 10; ++i)
        text += (i ? ", " : "") + std::to_string(v[i]);
      if (v.size() > 10) text += ", …";
      return text;
    };
    what += std::to_string(s.tapeKpk.size()) + " документов, в документах смены " +
            std::to_string(kpk.size());
    if (!onlyTape.empty()) what += "; только на ленте КПК " + list(onlyTape);
    if (!onlyDocs.empty()) what += "; только в документах КПК " + list(onlyDocs);
    if (onlyTape.empty() && onlyDocs.empty()) what += "; порядок или повторы различаются";
    Add(6, ShiftsAt(s.tapeLine), what);
  }
  s.totalsSeen = false;  // done: a second closing of the same number is told as such
  s.tapeKpk.clear();
  s.tapeKpk.shrink_to_fit();
}

void Verifier::ReadDocuments() {
  Runs runs;
  std::optional<int64_t> lastKpk;
  std::string lastWhen, lastWhere;
  int64_t documents = 0, receipts = 0, shiftsChecked = 0;
  std::optional<int64_t> firstKpk;
  int shift = activationShift_ ? *activationShift_ + 1 : (m_.ranges ? m_.ranges->shiftFrom : 1);
  std::vector<int64_t> shiftKpk;
  Sums shiftSums;
  runs.onDocument = [&](const Json& head, const data::DecodedDocument& doc) {
    if (!moneyPlaces_ && head["moneyDecimalPlaces"].is_number_integer())
      moneyPlaces_ = static_cast<int>(head["moneyDecimalPlaces"].get<int64_t>());
    ++documents;
    shift_ = shift;
    const std::string where = At("documents.txt", doc.line) + ", КПК " + std::to_string(doc.kpk);
    if (!doc.ending.whole) {
      Add(1, where,
          doc.ending.mark ? *doc.ending.mark
                          : std::string("документ снят не полностью (файл кончается раньше)"));
      return;
    }
    std::optional<int64_t> kpk;
    std::optional<OperationKind> kind;
    std::string when;
    int64_t departments = 0, discount = 0, markup = 0;
    std::optional<int64_t> total;
    std::optional<Sums> closing;
    bool money = true;
    for (const data::Fragment& f : doc.digital) {
      IdentityOfFragment(f, At("documents.txt", f.line));
      const int64_t code = f.Code();
      if (code == 1) {
        kind = KindOf(f.Number("commandCode"));
        const std::string *date = f.Text("date"), *time = f.Text("time");
        when = date && time ? *date + " " + *time : std::string();
      } else if (code == 2 || code == 3 || code == 4 || code == 6) {
        const std::optional<int64_t> v = Money(f.Text("sum"));
        if (!v)
          money = false;
        else if (code == 2)
          departments += *v;
        else if (code == 3)
          discount += *v;
        else if (code == 4)
          markup += *v;
        else
          total = *v;
      } else if (code == 9) {
        closing = SumsOf(f);
      } else if (code == 11 && f.Number("kpkNumber")) {
        kpk = f.Number("kpkNumber");
      }
    }
    if (!kpk) kpk = doc.kpk;
    if (!kpk) {
      Add(3, where, "у документа нет номера КПК");
      return;
    }
    if (!firstKpk) {
      firstKpk = kpk;
      if (activationKpk_ && *kpk != *activationKpk_)
        Add(3, where,
            "первый документ — КПК " + std::to_string(*kpk) + ", у активизации КПК " +
                std::to_string(*activationKpk_));
    } else if (lastKpk) {
      if (*kpk == *lastKpk)
        Add(3, where, "КПК " + std::to_string(*kpk) + " повторяется");
      else if (*kpk < *lastKpk)
        Add(3, where, "КПК " + std::to_string(*kpk) + " после КПК " + std::to_string(*lastKpk));
      else if (*kpk > *lastKpk + 1)
        Add(3, where,
            *kpk == *lastKpk + 2
                ? "пропущен КПК " + std::to_string(*lastKpk + 1)
                : "пропущены КПК с " + std::to_string(*lastKpk + 1) + " по " +
                      std::to_string(*kpk - 1) + " (" + std::to_string(*kpk - *lastKpk - 1) + ")");
    }
    lastKpk = std::max(lastKpk.value_or(0), *kpk);

    if (when.empty())
      Add(4, where, "у документа нет даты и времени (или они вне календаря)");
    else if (!lastWhen.empty() && when < lastWhen)
      Add(4, where,
          "дата и время " + when + " раньше, чем " + lastWhen + " у предыдущего документа (" +
              lastWhere + ")");
    if (!when.empty()) lastWhen = when, lastWhere = where;
    const uint32_t day = DayNumber(std::string_view(when).substr(0, when.find(' ')));
    if (day != 0) ++days_[static_cast<int>(day)];

    const int sumIndex = kind ? SumIndex(*kind) : -1;
    if (sumIndex >= 0) {
      ++receipts;
      if (!money || !total) {
        Add(5, where, "у чека нет итога документа или сумма не прочитана");
      } else if (departments - discount + markup != *total) {
        Add(5, where,
            "итог документа " + MoneyText(*total) + ", отделы − скидка + надбавка = " +
                MoneyText(departments) + " − " + MoneyText(discount) + " + " + MoneyText(markup) +
                " = " + MoneyText(departments - discount + markup) + " (разница " +
                MoneyText(*total - (departments - discount + markup)) + ")");
      }
      if (total) shiftSums.v[sumIndex] += *total;
    }
    if (kind == OperationKind::Activation) return;
    ShiftCounts& figures = figures_[shift];
    ++figures.documents;
    if (day != 0) {
      if (figures.firstDay == 0) figures.firstDay = day;
      figures.lastDay = day;
    }
    shiftKpk.push_back(*kpk);
    if (kind == OperationKind::ShiftClosing) {
      if (closing && !(*closing == shiftSums))
        Add(6, where,
            "смена " + std::to_string(shift) + ": " +
                SumsDifference(shiftSums, "по документам", *closing, "в документе закрытия"));
      FinishShift(shift, shiftKpk, shiftSums, where);
      ++shiftsChecked;
      ++shift;
      shiftKpk.clear();
      shiftSums = Sums{};
    }
  };
  // A run cut short and resumed by the next one: its documents tell what is missing.
  runs.onRun = [&](const Json& head, const data::DecodedTail&) {
    IdentityOfRun("documents.txt", head);
  };
  Decode("documents.txt", runs);
  // The open shift's documents (after the last closing) stay in its figures; its sums are those
  // of its documents so far.
  if (auto open = figures_.find(shift); open != figures_.end()) {
    open->second.sales = shiftSums.v[0];
    open->second.saleReturns = shiftSums.v[2];
    const auto totals = shifts_.find(shift);
    open->second.open = totals == shifts_.end() || !totals->second.totals;
  }
  // Closed shifts the documents never closed.
  for (const auto& [number, s] : shifts_)
    if (s.totalsSeen) {
      shift_ = number;
      Add(6, ShiftsAt(s.totalsLine),
          "смена " + std::to_string(number) + ": в документах нет ее закрытия");
    }
  shift_.reset();
  documents_ = documents;
  if (m_.ranges && lastKpk && *lastKpk != m_.ranges->kpkTo)
    Add(3, "documents.txt",
        "последний документ — КПК " + std::to_string(*lastKpk) + ", ЭКЛЗ назвала последним КПК " +
            std::to_string(m_.ranges->kpkTo));
  if (!firstKpk) Add(3, "documents.txt", "в архиве нет ни одного документа");
  checks_[2].summary = firstKpk ? "документов " + std::to_string(documents) + ", КПК с " +
                                      std::to_string(*firstKpk) + " по " + std::to_string(*lastKpk)
                                : "документов нет";
  checks_[3].summary = "документов " + std::to_string(documents);
  checks_[4].summary = "чеков " + std::to_string(receipts);
  checks_[5].summary = "смен " + std::to_string(shiftsChecked);
}

VerifyReport Verifier::Run() {
  if (m_.ranges && m_.ranges->shiftTo >= m_.ranges->shiftFrom) {
    const auto shifts = static_cast<std::size_t>(m_.ranges->shiftTo - m_.ranges->shiftFrom + 1);
    shifts_.reserve(shifts);
    figures_.reserve(shifts + 1);  // and the open one
  }
  CheckFilesAndParts();
  ReadDevice();
  ReadActivation();
  ReadShifts();
  ReadTotals();
  ReadDocuments();
  checks_[1].summary = "мест, где названы реквизиты: " + std::to_string(identityPlaces_);
  VerifyReport report;
  for (Check& c : checks_) report.checks.push_back(std::move(c));
  // Each shift of the totals or of the documents; the register's own totals where it gave them.
  for (const auto& [number, s] : shifts_) {
    ShiftCounts& f = figures_[number];
    if (s.totals) f.sales = s.totals->v[0], f.saleReturns = s.totals->v[2];
    if (f.lastDay == 0) f.lastDay = s.closingDay;
  }
  // What is known of the shifts is all in their figures now: its room goes before the page's
  // figures take theirs.
  shifts_ = ShiftTable<ShiftFacts>();
  report.shifts.reserve(figures_.size());
  for (const auto& [number, c] : figures_) {
    ShiftFigures& f = report.shifts.emplace_back();
    f.number = number;
    f.firstDate = DayText(c.firstDay);
    f.lastDate = DayText(c.lastDay);
    f.documents = c.documents;
    f.sales = c.sales;
    f.saleReturns = c.saleReturns;
    f.open = c.open;
    if (auto p = problems_.find(number); p != problems_.end()) f.problem = p->second;
  }
  figures_ = ShiftTable<ShiftCounts>();
  report.documentsByDay.reserve(days_.size());
  for (const auto& [day, documents] : days_)
    report.documentsByDay.emplace_back(DayText(static_cast<uint32_t>(day)), documents);
  report.documents = documents_;
  report.moneyPlaces = moneyPlaces_.value_or(2);
  return report;
}

std::string JsonText(const Json& j) {
  return j.dump(2, ' ', false, Json::error_handler_t::replace) + "\n";
}

}  // namespace

KindTable DefaultKindTable() {
  return {{11, OperationKind::Sale},       {12, OperationKind::Purchase},
          {13, OperationKind::SaleReturn}, {14, OperationKind::PurchaseReturn},
          {40, OperationKind::XReport},    {41, OperationKind::ShiftClosing},
          {50, OperationKind::Activation}};
}

const char* OperationKindName(OperationKind kind) {
  for (const auto& k : kKindNames)
    if (k.kind == kind) return k.name;
  return "other";
}

bool ReadKindTable(const std::string& path, KindTable& table, std::string& problem) {
  std::string text;
  if (!ReadRegularFile(path, 1 << 20, text, problem)) return false;
  const Json j = Json::parse(text, nullptr, false);
  if (j.is_discarded() || !j.is_object()) {
    problem = path + ": это не JSON-объект";
    return false;
  }
  if (j.value("format", std::string()) != "zorvel-kinds") {
    problem = path + ": format: должно быть \"zorvel-kinds\"";
    return false;
  }
  const auto kinds = j.find("kinds");
  if (kinds == j.end() || !kinds->is_object()) {
    problem = path + ": kinds: должно быть объектом «код команды: вид операции»";
    return false;
  }
  KindTable read;
  for (auto item = kinds->begin(); item != kinds->end(); ++item) {
    const std::string& key = item.key();
    const Json& value = item.value();
    int64_t code = -1;
    if (key.empty() || key.size() > 3 ||
        !std::all_of(key.begin(), key.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
        (code = std::stoll(key)) > 255) {
      problem = path + ": kinds." + key + ": код команды — число от 0 до 255";
      return false;
    }
    const auto known = std::find_if(
        std::begin(kKindNames), std::end(kKindNames),
        [&](const auto& k) { return value.is_string() && value.get<std::string>() == k.name; });
    if (known == std::end(kKindNames)) {
      problem = path + ": kinds." + key +
                ": вид операции — один из sale, purchase, sale-return, "
                "purchase-return, x-report, shift-closing, activation, other";
      return false;
    }
    read[code] = known->kind;
  }
  table = std::move(read);
  return true;
}

bool VerifyReport::AllHold() const {
  return unreadable.empty() &&
         std::all_of(checks.begin(), checks.end(), [](const Check& c) { return c.Holds(); });
}

VerifyReport VerifyArchive(const VerifyOptions& options) {
  VerifyReport report;
  KindTable kinds = DefaultKindTable();
  std::string problem;
  if (!options.kindsFile.empty() && !ReadKindTable(options.kindsFile, kinds, problem)) {
    report.unreadable = problem;
    return report;
  }
  Manifest manifest;
  Verifier verifier(options.dir, manifest, kinds);
  switch (ReadManifest(options.dir, manifest, problem,
                       [&](Part&& p) { verifier.TakePart(std::move(p)); })) {
    case ManifestRead::Missing:
      report.unreadable = options.dir + ": в папке нет manifest.json";
      return report;
    case ManifestRead::Bad:
      report.unreadable = problem;
      return report;
    case ManifestRead::Read:
      break;
  }
  return verifier.Run();
}

std::string VerifyText(const VerifyReport& report) {
  std::string text;
  for (const Check& c : report.checks) {
    text += std::string(c.Holds() ? "✓ " : "✗ ") + std::to_string(c.number) + ". " + c.title;
    if (c.Holds()) {
      text += c.summary.empty() ? "" : ": " + c.summary;
    } else {
      const Disagreement& first = c.disagreements.front();
      text += ": " + first.where + ": " + first.what;
    }
    text += "\n";
    for (std::size_t i = 1; i < c.disagreements.size(); ++i)
      text += "    " + c.disagreements[i].where + ": " + c.disagreements[i].what + "\n";
    if (c.moreDisagreements > 0)
      text += "    и еще расхождений: " + std::to_string(c.moreDisagreements) + "\n";
  }
  return text;
}

std::string VerifyJson(const VerifyReport& report) {
  Json j = Json::object();
  j["format"] = "zorvel-verify";
  j["version"] = 1;
  j["holds"] = report.AllHold();
  j["unreadable"] = report.unreadable.empty() ? Json(nullptr) : Json(report.unreadable);
  Json checks = Json::array();
  for (const Check& c : report.checks) {
    Json d = Json::array();
    for (const Disagreement& x : c.disagreements)
      d.push_back(Json::object({{"where", x.where}, {"what", x.what}}));
    checks.push_back(Json::object({{"number", c.number},
                                   {"title", c.title},
                                   {"holds", c.Holds()},
                                   {"summary", c.summary},
                                   {"disagreements", d},
                                   {"moreDisagreements", c.moreDisagreements}}));
  }
  j["checks"] = checks;
  return JsonText(j);
}

}  // namespace archive
