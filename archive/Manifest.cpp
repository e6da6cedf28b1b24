// SPDX-License-Identifier: MIT
#include "archive/Manifest.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iterator>

#include "archive/Files.h"

namespace archive {

namespace {

constexpr const char* kStateNames[] = {"pending", "started", "whole", "short"};

bool IsHex64(const std::string& text) {
  return text.size() == 64 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
         });
}

bool IsDigits(const std::string& text, std::size_t most) {
  return text.size() <= most &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string DateText(const int date[3]) {
  return std::to_string(date[0]) + "." + std::to_string(date[1]) + "." + std::to_string(date[2]);
}

bool DateFromText(const std::string& text, int date[3]) {
  int d = 0, m = 0, y = 0;
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2d.%2d.%2d%c", &d, &m, &y, &tail) != 3) return false;
  if (d < 1 || d > 31 || m < 1 || m > 12 || y < 0 || y > 99) return false;
  date[0] = d, date[1] = m, date[2] = y;
  return true;
}

// Reads a manifest's JSON field by field; the first thing wrong is kept, with its place.
class Reader {
 public:
  explicit Reader(std::string& problem) : problem_(problem) {}
  bool Fail(const std::string& where, const std::string& what) {
    if (problem_.empty()) problem_ = "manifest.json: " + where + ": " + what;
    return false;
  }
  const Json* Field(const Json& object, const char* name, const std::string& where) {
    if (!object.is_object()) return Fail(where, "должен быть объектом"), nullptr;
    const auto it = object.find(name);
    if (it == object.end()) return Fail(where + "." + name, "нет поля"), nullptr;
    return &*it;
  }
  bool Text(const Json& object, const char* name, const std::string& where, std::string& into,
            std::size_t most = 4096) {
    const Json* v = Field(object, name, where);
    if (!v) return false;
    if (!v->is_string() || v->get_ref<const std::string&>().size() > most)
      return Fail(where + "." + name, "должно быть строкой не длиннее " + std::to_string(most));
    into = v->get<std::string>();
    return true;
  }
  bool Number(const Json& object, const char* name, const std::string& where, int64_t low,
              int64_t high, int64_t& into) {
    const Json* v = Field(object, name, where);
    if (!v) return false;
    if (!v->is_number_integer() || v->get<int64_t>() < low || v->get<int64_t>() > high ||
        (v->is_number_unsigned() && v->get<uint64_t>() > static_cast<uint64_t>(high)))
      return Fail(where + "." + name, "должно быть целым числом от " + std::to_string(low) +
                                          " до " + std::to_string(high));
    into = v->get<int64_t>();
    return true;
  }

 private:
  std::string& problem_;
};

constexpr int64_t kMaxOffset = int64_t{1} << 40;

}  // namespace

bool IsArchiveFileName(std::string_view name) {
  return std::any_of(std::begin(kArchiveFiles), std::end(kArchiveFiles),
                     [&](const char* n) { return name == n; });
}

const FileRecord* Manifest::File(std::string_view name) const {
  for (const FileRecord& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

FileRecord& Manifest::FileNamed(std::string_view name) {
  for (FileRecord& f : files)
    if (f.name == name) return f;
  files.push_back(FileRecord{std::string(name), 0, Sha256().Hex()});
  return files.back();
}

namespace {

// The keys of the counts this program writes.
constexpr const char* kCountKeys[] = {"lines", "fragments", "textLines",
                                      "bytes", "documents", "wholeDocuments"};

int CountKey(std::string_view key) {
  for (std::size_t i = 0; i < std::size(kCountKeys); ++i)
    if (key == kCountKeys[i]) return static_cast<int>(i) + 1;
  return 0;
}

// The file each kind of part is taken into.
const char* FileOfKind(std::string_view kind) {
  if (kind == "device") return "device.txt";
  if (kind == "ranges") return "ranges.txt";
  if (kind == "activation") return "activation.txt";
  if (kind == "shift-totals" || kind == "shift-tape") return "shifts.txt";
  if (kind == "shifts-full" || kind == "dates-full") return "totals.txt";
  return "documents.txt";
}

bool IsShiftKind(std::string_view kind) { return kind == "shift-totals" || kind == "shift-tape"; }

}  // namespace

Counts& Counts::operator=(const Counts& other) {
  if (this == &other) return *this;
  std::copy(std::begin(other.values_), std::end(other.values_), values_);
  std::copy(std::begin(other.keys_), std::end(other.keys_), keys_);
  size_ = other.size_;
  other_ = other.other_
               ? std::make_unique<std::vector<std::pair<std::string, int64_t>>>(*other.other_)
               : nullptr;
  return *this;
}

Counts& Counts::operator=(const Json& object) {
  *this = Counts{};
  if (!object.is_object()) return *this;
  for (const auto& [key, value] : object.items())
    if (value.is_number_integer() && value.get<int64_t>() >= 0) Set(key, value.get<int64_t>());
  return *this;
}

int64_t Counts::value(std::string_view key, int64_t otherwise) const {
  if (other_) {
    for (const auto& [k, v] : *other_)
      if (k == key) return v;
    return otherwise;
  }
  const int index = CountKey(key);
  for (std::size_t i = 0; index && i < size_; ++i)
    if (keys_[i] == index) return values_[i];
  return otherwise;
}

void Counts::Set(std::string_view key, int64_t value) {
  const int index = CountKey(key);
  if (!other_) {
    for (std::size_t i = 0; index && i < size_; ++i)
      if (keys_[i] == index) {
        values_[i] = value;
        return;
      }
    if (index && size_ < kInline) {
      keys_[size_] = static_cast<uint8_t>(index);
      values_[size_++] = value;
      return;
    }
    // From here on every entry is kept aside, in order.
    other_ = std::make_unique<std::vector<std::pair<std::string, int64_t>>>();
    for (std::size_t i = 0; i < size_; ++i)
      other_->emplace_back(kCountKeys[keys_[i] - 1], values_[i]);
    size_ = 0;
  }
  for (auto& [k, v] : *other_)
    if (k == key) {
      v = value;
      return;
    }
  other_->emplace_back(std::string(key), value);
}

Json Counts::ToJson() const {
  Json j = Json::object();
  if (other_)
    for (const auto& [k, v] : *other_) j[k] = v;
  else
    for (std::size_t i = 0; i < size_; ++i) j[kCountKeys[keys_[i] - 1]] = values_[i];
  return j;
}

bool Moment::Set(const std::string& text) {
  if (text.empty()) {
    digits_ = 0;
    return true;
  }
  static constexpr char kForm[] = "dddd-dd-ddTdd:dd:ddZ";
  if (text.size() != sizeof kForm - 1) return false;
  uint64_t digits = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (kForm[i] == 'd') {
      if (text[i] < '0' || text[i] > '9') return false;
      digits = digits * 10 + static_cast<uint64_t>(text[i] - '0');
    } else if (text[i] != kForm[i]) {
      return false;
    }
  }
  digits_ = digits + 1;
  return true;
}

std::string Moment::Text() const {
  if (digits_ == 0) return {};
  char text[32];
  uint64_t d = digits_ - 1;
  char digits[15];
  for (int i = 13; i >= 0; --i, d /= 10) digits[i] = static_cast<char>('0' + d % 10);
  digits[14] = 0;
  std::snprintf(text, sizeof text, "%.4s-%.2s-%.2sT%.2s:%.2s:%.2sZ", digits, digits + 4, digits + 6,
                digits + 8, digits + 10, digits + 12);
  return text;
}

std::string Part::Id() const {
  if (IsShiftKind(kind))
    return "shift-" + std::to_string(shift.value_or(0)) +
           (kind == "shift-tape" ? "-tape" : "-totals");
  if (kind == "shifts-full") return "totals-by-shifts";
  if (kind == "dates-full") return "totals-by-dates";
  return std::string(kind.View());
}

std::size_t PartsNamed::Index(const Part& p) {
  const auto kind = std::find_if(std::begin(kPartKinds), std::end(kPartKinds),
                                 [&](const char* k) { return p.kind == k; });
  const std::size_t shift = IsShiftKind(p.kind) ? static_cast<std::size_t>(p.shift.value_or(0)) : 0;
  return static_cast<std::size_t>(kind - std::begin(kPartKinds)) * 10000 + shift;
}

bool PartsNamed::Add(const Part& p) {
  const std::size_t at = Index(p);
  if (seen_.size() <= at) seen_.resize(at + 1);
  if (seen_[at]) return false;
  seen_[at] = true;
  return true;
}

bool PartsNamed::Has(const Part& p) const {
  const std::size_t at = Index(p);
  return at < seen_.size() && seen_[at];
}

Part MakePart(std::string_view kind, std::optional<int> shift) {
  Part p;
  for (const char* k : kPartKinds)
    if (kind == k) p.kind = k;
  p.file = FileOfKind(kind);
  p.shift = shift;
  return p;
}

const char* PartStateName(PartState state) { return kStateNames[static_cast<int>(state)]; }

Json PartToJson(const Part& p) {
  Json part = Json::object({{"id", p.Id()}, {"kind", p.kind.c_str()}});
  part["shift"] = p.shift ? Json(*p.shift) : Json(nullptr);
  part["file"] = p.file.c_str();
  part["start"] = p.start;
  part["end"] = p.end;
  part["state"] = PartStateName(p.state);
  Json ending = Json::object({{"whole", p.state == PartState::Whole}});
  if (p.mark) ending["mark"] = *p.mark;
  if (p.reason) ending["reason"] = *p.reason;
  part["ending"] = ending;
  if (p.lastWholeKpk) part["lastWholeKpk"] = *p.lastWholeKpk;
  part["counts"] = p.counts.ToJson();
  part["taken"] = p.taken.Text();
  return part;
}

Json ManifestToJson(const Manifest& m) {
  Json j = Json::object();
  j["format"] = kManifestFormat;
  j["version"] = kManifestVersion;
  j["identity"] = Json::object({{"factoryNumber", m.identity.factoryNumber},
                                {"eklzNumber", m.identity.eklzNumber},
                                {"inn", m.identity.inn},
                                {"rnm", m.identity.rnm}});
  if (m.ranges) {
    const Ranges& r = *m.ranges;
    j["ranges"] = Json::object(
        {{"dates", Json::object({{"from", DateText(r.dateFrom)}, {"to", DateText(r.dateTo)}})},
         {"shifts", Json::object({{"from", r.shiftFrom}, {"to", r.shiftTo}})},
         {"kpk", Json::object({{"from", r.kpkFrom}, {"to", r.kpkTo}})}});
  } else {
    j["ranges"] = nullptr;
  }
  j["taken"] = Json::object({{"started", m.started}, {"updated", m.updated}});
  j["program"] = Json::object({{"name", "zorvel-cli"}, {"version", m.programVersion}});
  j["driver"] = Json::object({{"progId", "AddIn.Fiskolan"}, {"version", m.driverVersion}});
  Json files = Json::array();
  for (const FileRecord& f : m.files)
    files.push_back(Json::object({{"name", f.name}, {"bytes", f.bytes}, {"sha256", f.sha256}}));
  j["files"] = files;
  Json parts = Json::array();
  for (const Part& p : m.parts) parts.push_back(PartToJson(p));
  j["parts"] = parts;
  return j;
}

namespace {

// The head of a manifest: everything but the list of its parts.
bool HeadFromJson(const Json& j, Manifest& m, Reader& r) {
  std::string text;
  if (!j.is_object()) return r.Fail("документ", "должен быть объектом");
  if (!r.Text(j, "format", "документ", text)) return false;
  if (text != kManifestFormat) return r.Fail("format", "это не манифест архива zorvel");
  int64_t number = 0;
  if (!r.Number(j, "version", "документ", 1, 1000, number)) return false;
  if (number != kManifestVersion)
    return r.Fail("version", "версия " + std::to_string(number) + " этой программе неизвестна");

  const Json* identity = r.Field(j, "identity", "документ");
  if (!identity) return false;
  for (auto [name, into, most] :
       {std::tuple{"factoryNumber", &m.identity.factoryNumber, 20},
        std::tuple{"eklzNumber", &m.identity.eklzNumber, 20},
        std::tuple{"inn", &m.identity.inn, 20}, std::tuple{"rnm", &m.identity.rnm, 20}}) {
    if (!r.Text(*identity, name, "identity", *into, static_cast<std::size_t>(most))) return false;
    if (!IsDigits(*into, static_cast<std::size_t>(most)))
      return r.Fail(std::string("identity.") + name, "должно состоять из цифр");
  }

  const Json* ranges = r.Field(j, "ranges", "документ");
  if (!ranges) return false;
  if (!ranges->is_null()) {
    Ranges g;
    const Json* dates = r.Field(*ranges, "dates", "ranges");
    const Json* shifts = dates ? r.Field(*ranges, "shifts", "ranges") : nullptr;
    const Json* kpk = shifts ? r.Field(*ranges, "kpk", "ranges") : nullptr;
    if (!kpk) return false;
    for (auto [name, into] : {std::pair{"from", g.dateFrom}, std::pair{"to", g.dateTo}}) {
      if (!r.Text(*dates, name, "ranges.dates", text, 16)) return false;
      if (!DateFromText(text, into))
        return r.Fail(std::string("ranges.dates.") + name, "дата — Д.М.Г, год двумя цифрами");
    }
    int64_t from = 0, to = 0;
    if (!r.Number(*shifts, "from", "ranges.shifts", 1, 9999, from) ||
        !r.Number(*shifts, "to", "ranges.shifts", 1, 9999, to))
      return false;
    g.shiftFrom = static_cast<int>(from), g.shiftTo = static_cast<int>(to);
    if (!r.Number(*kpk, "from", "ranges.kpk", 1, 99999999, g.kpkFrom) ||
        !r.Number(*kpk, "to", "ranges.kpk", 0, 99999999, g.kpkTo))
      return false;
    m.ranges = g;
  }

  const Json* taken = r.Field(j, "taken", "документ");
  if (!taken || !r.Text(*taken, "started", "taken", m.started, 64) ||
      !r.Text(*taken, "updated", "taken", m.updated, 64))
    return false;
  const Json* program = r.Field(j, "program", "документ");
  if (!program || !r.Text(*program, "version", "program", m.programVersion, 64)) return false;
  const Json* driver = r.Field(j, "driver", "документ");
  if (!driver || !r.Text(*driver, "version", "driver", m.driverVersion, 256)) return false;

  const Json* files = r.Field(j, "files", "документ");
  if (!files) return false;
  if (!files->is_array()) return r.Fail("files", "должно быть списком");
  for (std::size_t i = 0; i < files->size(); ++i) {
    const std::string where = "files[" + std::to_string(i) + "]";
    FileRecord f;
    int64_t bytes = 0;
    if (!r.Text((*files)[i], "name", where, f.name, 64) ||
        !r.Number((*files)[i], "bytes", where, 0, kMaxOffset, bytes) ||
        !r.Text((*files)[i], "sha256", where, f.sha256, 64))
      return false;
    if (!IsArchiveFileName(f.name))
      return r.Fail(where + ".name", "«" + f.name + "» — не файл архива");
    if (m.File(f.name)) return r.Fail(where + ".name", "файл «" + f.name + "» назван дважды");
    if (!IsHex64(f.sha256))
      return r.Fail(where + ".sha256", "должно быть 64 шестнадцатеричными цифрами");
    f.bytes = static_cast<uint64_t>(bytes);
    m.files.push_back(std::move(f));
  }

  const Json* parts = r.Field(j, "parts", "документ");
  if (!parts) return false;
  if (!parts->is_array()) return r.Fail("parts", "должно быть списком");
  return true;
}

// Part i of a manifest.
bool PartFromJson(const Json& pj, std::size_t i, Reader& r, PartsNamed& named, Part& p) {
  const std::string where = "parts[" + std::to_string(i) + "]";
  std::string id, kind, file, text;
  if (!r.Text(pj, "id", where, id, 64) || !r.Text(pj, "kind", where, kind, 32) ||
      !r.Text(pj, "file", where, file, 64))
    return false;
  const auto known = std::find_if(std::begin(kPartKinds), std::end(kPartKinds),
                                  [&](const char* k) { return kind == k; });
  if (known == std::end(kPartKinds))
    return r.Fail(where + ".kind", "неизвестный вид части «" + kind + "»");
  if (!IsArchiveFileName(file)) return r.Fail(where + ".file", "«" + file + "» — не файл архива");
  p = MakePart(kind, std::nullopt);
  // Each kind has its one file: a part cannot be pointed at another part's bytes.
  if (p.file != file)
    return r.Fail(where + ".file",
                  "у части вида «" + kind + "» файл " + p.file.c_str() + ", а не " + file);
  const Json* shift = r.Field(pj, "shift", where);
  if (!shift) return false;
  if (!shift->is_null()) {
    int64_t s = 0;
    if (!r.Number(pj, "shift", where, 1, 9999, s)) return false;
    p.shift = static_cast<int>(s);
  }
  if (IsShiftKind(kind) && !p.shift)
    return r.Fail(where + ".shift", "у части смены нет номера смены");
  // The name follows from the kind and the shift, so it is not kept.
  if (id != p.Id())
    return r.Fail(where + ".id", "«" + id + "» — не имя этой части (у нее — «" + p.Id() + "»)");
  if (!named.Add(p)) return r.Fail(where + ".id", "часть «" + id + "» названа дважды");
  int64_t start = 0, end = 0;
  if (!r.Number(pj, "start", where, 0, kMaxOffset, start) ||
      !r.Number(pj, "end", where, start, kMaxOffset, end))
    return false;
  p.start = static_cast<uint64_t>(start), p.end = static_cast<uint64_t>(end);
  if (!r.Text(pj, "state", where, text, 16)) return false;
  const auto state = std::find(std::begin(kStateNames), std::end(kStateNames), text);
  if (state == std::end(kStateNames))
    return r.Fail(where + ".state", "неизвестное состояние «" + text + "»");
  p.state = static_cast<PartState>(state - std::begin(kStateNames));
  const Json* ending = r.Field(pj, "ending", where);
  if (!ending) return false;
  if (ending->contains("mark")) {
    if (!r.Text(*ending, "mark", where + ".ending", text)) return false;
    p.mark = text;
  }
  if (ending->contains("reason")) {
    if (!r.Text(*ending, "reason", where + ".ending", text)) return false;
    p.reason = text;
  }
  if (pj.contains("lastWholeKpk")) {
    int64_t kpk = 0;
    if (!r.Number(pj, "lastWholeKpk", where, 1, 99999999, kpk)) return false;
    p.lastWholeKpk = kpk;
  }
  const Json* counts = r.Field(pj, "counts", where);
  if (!counts) return false;
  if (!counts->is_object()) return r.Fail(where + ".counts", "должно быть объектом");
  for (const auto& [key, value] : counts->items())
    if (!value.is_number_integer() || value.get<int64_t>() < 0)
      return r.Fail(where + ".counts." + key, "должно быть целым числом не меньше 0");
  p.counts = *counts;
  if (!r.Text(pj, "taken", where, text, 64)) return false;
  if (!p.taken.Set(text))
    return r.Fail(where + ".taken",
                  "должно быть пустым или временем UTC вида 2027-01-02T20:15:00Z");
  return true;
}

// Part p fits the bytes its file is vouched for.
bool PartFitsItsFile(const Part& p, std::size_t i, const Manifest& m, Reader& r) {
  const FileRecord* file = m.File(p.file);
  if (p.state != PartState::Pending && (!file || file->bytes < p.end))
    return r.Fail("parts[" + std::to_string(i) + "].end",
                  std::string("часть выходит за записанный размер файла ") + p.file.c_str());
  return true;
}

// The bytes of a manifest, read again for each pass over it.
class Source {
 public:
  virtual ~Source() = default;
  // Up to n bytes at offset at: how many (0 at its end), or -1 with problem set.
  virtual std::ptrdiff_t Read(uint64_t at, char* into, std::size_t n, std::string& problem) = 0;
};

class TextSource : public Source {
 public:
  explicit TextSource(std::string_view text) : text_(text) {}
  std::ptrdiff_t Read(uint64_t at, char* into, std::size_t n, std::string&) override {
    if (at >= text_.size()) return 0;
    const std::size_t got = std::min<std::size_t>(n, text_.size() - static_cast<std::size_t>(at));
    std::memcpy(into, text_.data() + at, got);
    return static_cast<std::ptrdiff_t>(got);
  }

 private:
  std::string_view text_;
};

// A file, never past the size it had when it was opened (so it is bounded as that was).
class FileSource : public Source {
 public:
  FileSource(int fd, uint64_t size, std::string path)
      : fd_(fd), size_(size), path_(std::move(path)) {}
  ~FileSource() override { ::close(fd_); }
  std::ptrdiff_t Read(uint64_t at, char* into, std::size_t n, std::string& problem) override {
    if (at >= size_) return 0;
    n = static_cast<std::size_t>(std::min<uint64_t>(n, size_ - at));
    for (;;) {
      const ssize_t got = ::pread(fd_, into, n, static_cast<off_t>(at));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) problem = path_ + ": " + SystemError(errno);
      return got;
    }
  }

 private:
  int fd_;
  uint64_t size_;
  std::string path_;
};

// The bytes of a source, one pass from its start, as the parser reads them.
class Pass {
 public:
  explicit Pass(Source& source) : source_(source) {}
  // The next byte, or -1 at the end (or when it could not be read: problem() then says why).
  int Next() {
    if (at_ == got_) {
      if (done_) return -1;
      const std::ptrdiff_t got = source_.Read(offset_, buffer_, sizeof buffer_, problem_);
      if (got <= 0) {
        done_ = true;
        return -1;
      }
      offset_ += static_cast<uint64_t>(got);
      at_ = 0, got_ = static_cast<std::size_t>(got);
    }
    return static_cast<unsigned char>(buffer_[at_++]);
  }
  const std::string& problem() const { return problem_; }

  // An input iterator over the pass, for the JSON parser.
  class Iterator {
   public:
    using iterator_category = std::input_iterator_tag;
    using value_type = char;
    using difference_type = std::ptrdiff_t;
    using pointer = const char*;
    using reference = const char&;
    Iterator() = default;
    explicit Iterator(Pass* pass) : pass_(pass) { Advance(); }
    const char& operator*() const { return current_; }
    Iterator& operator++() {
      Advance();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      Advance();
      return before;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return !a.pass_ && !b.pass_; }

   private:
    void Advance() {
      const int c = pass_ ? pass_->Next() : -1;
      if (c < 0)
        pass_ = nullptr;
      else
        current_ = static_cast<char>(c);
    }
    Pass* pass_ = nullptr;
    char current_ = 0;
  };

 private:
  Source& source_;
  char buffer_[65536];
  std::size_t at_ = 0, got_ = 0;
  uint64_t offset_ = 0;
  bool done_ = false;
  std::string problem_;
};

// The nesting of a manifest is five levels; a deeper text is no manifest and is not parsed.
bool NestingFits(Source& source, std::string& problem) {
  int depth = 0;
  bool inString = false, escaped = false;
  Pass pass(source);
  for (int c = pass.Next(); c >= 0; c = pass.Next()) {
    if (inString) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[') {
      if (++depth > 16) {
        problem = "manifest.json: это не манифест: вложенность глубже 16 уровней";
        return false;
      }
    } else if (c == '}' || c == ']')
      --depth;
  }
  if (!pass.problem().empty()) problem = pass.problem();
  return pass.problem().empty();
}

// A JSON value built from the parser's events.
class Tree {
 public:
  Json root;
  bool Empty() const { return stack_.empty(); }
  void Key(std::string& key) { key_ = std::move(key); }
  void Put(Json&& value) { Place(std::move(value)); }
  void Open(Json&& container) { stack_.push_back(Place(std::move(container))); }
  void Close() { stack_.pop_back(); }

 private:
  Json* Place(Json&& value) {
    if (stack_.empty()) {
      root = std::move(value);
      return &root;
    }
    Json& top = *stack_.back();
    if (top.is_object()) {
      // A key given twice keeps its first place and its last value, as the parser's own tree.
      Json& slot = top[key_];
      slot = std::move(value);
      return &slot;
    }
    top.push_back(std::move(value));
    return &top.back();
  }
  std::vector<Json*> stack_;  // the containers open, outermost first (nesting fits: a few)
  std::string key_;
};

// The parser's events for a manifest: the head is built as a tree, but the elements of its list
// of parts are never gathered: each is built on its own and handed to onPart (when it is the
// list asked for; a key given twice has only its last value), or passed over.
class ManifestEvents {
 public:
  using Handler = std::function<bool(Json&&)>;
  // Head pass: head gets the manifest with its parts list empty. Parts pass: onPart gets each
  // element of the list-th parts list (counted from 1), and no head is built.
  ManifestEvents(Tree* head, int list, Handler onPart)
      : head_(head), list_(list), onPart_(std::move(onPart)) {}
  int PartsLists() const { return lists_; }

  bool null() { return Value(Json(nullptr)); }
  bool boolean(bool v) { return Value(Json(v)); }
  bool number_integer(Json::number_integer_t v) { return Value(Json(v)); }
  bool number_unsigned(Json::number_unsigned_t v) { return Value(Json(v)); }
  bool number_float(Json::number_float_t v, const Json::string_t&) { return Value(Json(v)); }
  bool string(Json::string_t& v) { return Value(Json(std::move(v))); }
  bool binary(Json::binary_t&) { return Value(Json(nullptr)); }
  bool start_object(std::size_t) { return Start(Json::object()); }
  bool start_array(std::size_t) { return Start(Json::array()); }
  bool end_object() { return End(); }
  bool end_array() { return End(); }
  bool key(Json::string_t& k) {
    if (depth_ == 1) topKey_ = k;
    if (Tree* t = Building()) t->Key(k);
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
    return false;
  }

 private:
  // Where the current event goes: the head, the part being built, or nowhere.
  Tree* Building() {
    if (inParts_) return depth_ >= 3 && handing_ ? &part_ : nullptr;
    return head_;
  }
  bool Value(Json&& v) {
    if (inParts_ && depth_ == 2) return !handing_ || onPart_(std::move(v));
    if (Tree* t = Building()) t->Put(std::move(v));
    return true;
  }
  bool Start(Json&& container) {
    if (depth_ == 1 && topKey_ == "parts" && container.is_array()) {
      inParts_ = true;
      handing_ = ++lists_ == list_ && onPart_;
      if (head_) head_->Put(Json::array());
      ++depth_;
      return true;
    }
    if (Tree* t = (inParts_ && depth_ == 2) ? (handing_ ? &part_ : nullptr) : Building())
      t->Open(std::move(container));
    ++depth_;
    return true;
  }
  bool End() {
    --depth_;
    if (inParts_ && depth_ == 1) {
      inParts_ = false;
      return true;
    }
    const bool element = inParts_ && depth_ == 2;
    if (Tree* t = element ? (handing_ ? &part_ : nullptr) : Building()) t->Close();
    if (element && handing_) return onPart_(std::move(part_.root));
    return true;
  }

  Tree* head_;
  int list_;
  Handler onPart_;
  int depth_ = 0, lists_ = 0;
  std::string topKey_;
  bool inParts_ = false, handing_ = false;
  Tree part_;
};

// One pass of the parser over the bytes: false with the problem when they cannot be read or are
// no JSON, or when a handler stopped it (*stopped, with its own problem said).
bool ParsePass(Source& source, ManifestEvents& events, const bool* stopped, std::string& problem) {
  Pass pass(source);
  const bool parsed = Json::sax_parse(Pass::Iterator(&pass), Pass::Iterator(), &events);
  if (stopped && *stopped) return false;
  if (!pass.problem().empty()) {
    problem = pass.problem();
    return false;
  }
  if (!parsed) {
    problem = "manifest.json: это не JSON";
    return false;
  }
  return true;
}

// Three passes over the bytes: the nesting, the head, then the parts one by one.
bool ParseFrom(Source& source, Manifest& m, std::string& problem, const PartReader& onPart) {
  problem.clear();
  m = Manifest{};
  if (!NestingFits(source, problem)) return false;
  Tree head;
  ManifestEvents headEvents(&head, 0, nullptr);
  if (!ParsePass(source, headEvents, nullptr, problem)) return false;
  Reader r(problem);
  if (!head.root.is_object()) return r.Fail("документ", "должен быть объектом");
  if (!HeadFromJson(head.root, m, r)) return false;
  head.root = Json();

  // The parts, in order, each checked against the head (read by now) as it comes.
  PartsNamed named;
  std::size_t index = 0;
  bool bad = false;
  ManifestEvents partEvents(nullptr, headEvents.PartsLists(), [&](Json&& pj) {
    Part p;
    if (!PartFromJson(pj, index, r, named, p) || !PartFitsItsFile(p, index, m, r)) {
      bad = true;
      return false;
    }
    ++index;
    if (onPart)
      onPart(std::move(p));
    else
      m.parts.push_back(std::move(p));
    return true;
  });
  return ParsePass(source, partEvents, &bad, problem);
}

}  // namespace

bool ManifestFromJson(const Json& j, Manifest& m, std::string& problem) {
  problem.clear();
  m = Manifest{};
  Reader r(problem);
  if (!j.is_object()) return r.Fail("документ", "должен быть объектом");
  if (!HeadFromJson(j, m, r)) return false;
  const Json& parts = j["parts"];
  PartsNamed named;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    Part p;
    if (!PartFromJson(parts[i], i, r, named, p) || !PartFitsItsFile(p, i, m, r)) return false;
    m.parts.push_back(std::move(p));
  }
  return true;
}

bool ParseManifest(std::string_view text, Manifest& manifest, std::string& problem) {
  TextSource source(text);
  return ParseFrom(source, manifest, problem, nullptr);
}

ManifestRead ReadManifest(const std::string& dir, Manifest& manifest, std::string& problem,
                          const PartReader& onPart) {
  const std::string path = dir + "/" + kManifestName;
  std::string sizeProblem;
  if (!RegularFileSize(path, sizeProblem) && sizeProblem.empty()) return ManifestRead::Missing;
  uint64_t size = 0;
  const int fd = OpenRegularForReading(path, size, problem);
  if (fd < 0) return ManifestRead::Bad;
  FileSource source(fd, size, path);
  if (size > kMaxManifestBytes) {
    problem = path + ": файл больше предела в " + std::to_string(kMaxManifestBytes) + " байт";
    return ManifestRead::Bad;
  }
  return ParseFrom(source, manifest, problem, onPart) ? ManifestRead::Read : ManifestRead::Bad;
}

bool WriteManifestText(const Manifest& manifest,
                       const std::function<bool(std::string_view)>& write) {
  // The head as one small tree; the parts one line each, never all at once.
  Manifest head;
  head.identity = manifest.identity;
  head.ranges = manifest.ranges;
  head.files = manifest.files;
  head.started = manifest.started, head.updated = manifest.updated;
  head.programVersion = manifest.programVersion, head.driverVersion = manifest.driverVersion;
  const std::string text = ManifestToJson(head).dump(1, ' ', false, Json::error_handler_t::replace);
  const std::string empty = "\"parts\": []";
  const std::size_t at = text.rfind(empty);
  if (at == std::string::npos || manifest.parts.empty()) return write(text) && write("\n");
  if (!write(std::string_view(text).substr(0, at)) || !write("\"parts\": [")) return false;
  for (std::size_t i = 0; i < manifest.parts.size(); ++i) {
    if (!write(i ? ",\n  " : "\n  ") ||
        !write(PartToJson(manifest.parts[i]).dump(-1, ' ', false, Json::error_handler_t::replace)))
      return false;
  }
  return write("\n ]") && write(std::string_view(text).substr(at + empty.size())) && write("\n");
}

std::string ManifestText(const Manifest& manifest) {
  std::string text;
  WriteManifestText(manifest, [&](std::string_view piece) {
    text += piece;
    return true;
  });
  return text;
}

bool WriteManifest(const std::string& dir, const Manifest& manifest, std::string& problem) {
  return WriteFileAtomically(
      dir, kManifestName,
      [&](const std::function<bool(std::string_view)>& write) {
        return WriteManifestText(manifest, write);
      },
      problem);
}

std::string UtcNow() {
  const std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm utc{};
  ::gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

}  // namespace archive
