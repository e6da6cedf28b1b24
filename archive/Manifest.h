// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "reports/ValueLines.h"

// manifest.json: what an archive folder holds and how each of its parts ended. It is written
// after each part (to a temporary file, synced, renamed over the old one), so it is true at
// every moment; resuming and checking an archive need nothing else.
namespace archive {

using Json = reports::data::Json;

inline constexpr const char* kManifestName = "manifest.json";
inline constexpr const char* kManifestFormat = "zorvel-archive";
inline constexpr int kManifestVersion = 1;
// A manifest larger than this is none of ours (100,000 documents give about 2 MB).
inline constexpr uint64_t kMaxManifestBytes = 64ull << 20;

// The files an archive may hold, and nothing else: a name in a manifest is one of these, so a
// manifest cannot point outside its folder.
inline constexpr const char* kArchiveFiles[] = {
    "device.txt", "device.json", "ranges.txt", "ranges.json", "activation.txt", "activation.json",
    "shifts.txt", "shifts.json", "totals.txt", "totals.json", "documents.txt",  "documents.json"};
bool IsArchiveFileName(std::string_view name);

// Who the register is, as its registers say it (22, 27 and 28).
struct Identity {
  std::string factoryNumber, eklzNumber, inn, rnm;
  friend bool operator==(const Identity&, const Identity&) = default;
};

// What the EKLZ holds, as the range query and the EKLZ state told it at the archive's start.
struct Ranges {
  int dateFrom[3] = {1, 1, 4};  // day, month, two-digit year, as the window's fields
  int dateTo[3] = {1, 1, 4};
  int shiftFrom = 1, shiftTo = 1;
  int64_t kpkFrom = 1, kpkTo = 1;
};

enum class PartState { Pending, Started, Whole, Short };

// A name from one of the closed lists above (a part's kind, an archive file): it points into
// the list, so a part does not keep a copy of it.
class StaticName {
 public:
  constexpr StaticName() = default;
  constexpr StaticName(const char* text) : text_(text) {}  // NOLINT: a literal of the list
  operator std::string_view() const { return text_; }
  operator std::string() const { return text_; }
  std::string_view View() const { return text_; }
  const char* c_str() const { return text_; }
  friend bool operator==(StaticName a, std::string_view b) { return a.View() == b; }
  friend std::string operator+(const std::string& a, StaticName b) { return a + b.text_; }
  friend std::string operator+(StaticName a, const std::string& b) { return a.text_ + b; }
  friend std::string operator+(const char* a, StaticName b) { return std::string(a) + b.text_; }

 private:
  const char* text_ = "";
};

// An optional text that costs one pointer while it is absent (most parts have no mark).
class OptionalText {
 public:
  OptionalText() = default;
  OptionalText(const OptionalText& other) { *this = other; }
  OptionalText(OptionalText&&) noexcept = default;
  OptionalText& operator=(const OptionalText& other) {
    if (this != &other) text_ = other.text_ ? std::make_unique<std::string>(*other.text_) : nullptr;
    return *this;
  }
  OptionalText& operator=(OptionalText&&) noexcept = default;
  OptionalText& operator=(std::string text) {
    text_ = std::make_unique<std::string>(std::move(text));
    return *this;
  }
  explicit operator bool() const { return text_ != nullptr; }
  bool has_value() const { return text_ != nullptr; }
  const std::string& operator*() const { return *text_; }
  const std::string* operator->() const { return text_.get(); }
  std::string value_or(std::string other) const { return text_ ? *text_ : other; }
  void reset() { text_.reset(); }

 private:
  std::unique_ptr<std::string> text_;
};

// A part's counts: the keys in the order they were set, each a non-negative integer. The keys
// this program writes are kept in place; any other key a hand-edited manifest has goes aside.
class Counts {
 public:
  Counts() = default;
  Counts(const Counts& other) { *this = other; }
  Counts(Counts&&) noexcept = default;
  Counts& operator=(const Counts& other);
  Counts& operator=(Counts&&) noexcept = default;
  // From a JSON object of non-negative integers (what is not one is left out).
  Counts& operator=(const Json& object);
  int64_t value(std::string_view key, int64_t otherwise) const;
  void Set(std::string_view key, int64_t value);
  Json ToJson() const;
  bool empty() const { return size_ == 0 && !other_; }

 private:
  static constexpr std::size_t kInline = 3;
  int64_t values_[kInline] = {0, 0, 0};
  uint8_t keys_[kInline] = {0, 0, 0};
  uint8_t size_ = 0;
  // Every entry, once one does not fit above (a key of its own, or more than kInline).
  std::unique_ptr<std::vector<std::pair<std::string, int64_t>>> other_;
};

// When a part ended: "" or "YYYY-MM-DDTHH:MM:SSZ", kept as its 14 digits.
class Moment {
 public:
  Moment() = default;
  Moment(const std::string& text) { Set(text); }  // NOLINT: as the text it was
  Moment& operator=(const std::string& text) {
    Set(text);
    return *this;
  }
  // false when text is neither "" nor of that form (and then nothing changes).
  bool Set(const std::string& text);
  std::string Text() const;
  bool empty() const { return digits_ == 0; }
  operator std::string() const { return Text(); }  // NOLINT

 private:
  uint64_t digits_ = 0;  // the 14 digits + 1; 0 for ""
};

// One request of the archive, into one file.
struct Part {
  StaticName kind;  // one of kPartKinds
  std::optional<int> shift;
  StaticName file;     // the file of its kind
  uint64_t start = 0;  // where its output begins in the file
  uint64_t end = 0;    // where it ends (for a part still going: the last whole document's end)
  PartState state = PartState::Pending;
  OptionalText mark;    // the line that marks a short ending
  OptionalText reason;  // and what it says
  // Documents: the last whole one (its separator written) and how many the part holds whole.
  std::optional<int64_t> lastWholeKpk;
  Counts counts;
  Moment taken;  // when it ended (UTC, ISO 8601)

  // "shift-121-totals": what its kind and shift name it.
  std::string Id() const;
};
inline constexpr const char* kPartKinds[] = {"device",       "ranges",     "activation",
                                             "shift-totals", "shift-tape", "shifts-full",
                                             "dates-full",   "documents"};
// The part of kind (one of kPartKinds) for shift (ignored unless the kind is a shift's).
Part MakePart(std::string_view kind, std::optional<int> shift);

// The parts named so far: a kind with a shift names one part (a bit for each).
class PartsNamed {
 public:
  // false when p was named before.
  bool Add(const Part& p);
  bool Has(const Part& p) const;

 private:
  static std::size_t Index(const Part& p);
  std::vector<bool> seen_;
};

struct FileRecord {
  std::string name;
  uint64_t bytes = 0;  // the bytes the manifest vouches for, from the file's start
  std::string sha256;  // of those bytes
};

struct Manifest {
  Identity identity;
  std::optional<Ranges> ranges;
  std::vector<FileRecord> files;
  std::vector<Part> parts;
  std::string started, updated;  // UTC, ISO 8601
  std::string programVersion, driverVersion;

  const FileRecord* File(std::string_view name) const;
  FileRecord& FileNamed(std::string_view name);  // added when missing
};

const char* PartStateName(PartState state);
Json ManifestToJson(const Manifest& manifest);
// The text of manifest.json: ManifestToJson's document, one line per part, handed to write
// piece by piece (a manifest of thousands of parts is never held whole); false when write
// refused a piece.
bool WriteManifestText(const Manifest& manifest,
                       const std::function<bool(std::string_view)>& write);
std::string ManifestText(const Manifest& manifest);
// false, with what is wrong in Russian, when json is no manifest of this program's.
bool ManifestFromJson(const Json& json, Manifest& manifest, std::string& problem);
// The manifest of text (the file's bytes).
bool ParseManifest(std::string_view text, Manifest& manifest, std::string& problem);
// Each part as it is read, in order, checked as ParseManifest checks it; onPart takes it instead
// of manifest.parts (which stays empty), so that a reader of thousands of parts holds one.
using PartReader = std::function<void(Part&&)>;

// Reads DIR/manifest.json: a regular file (not a link) of at most kMaxManifestBytes. Nothing
// when there is none; the problem when it cannot be read or is no manifest.
enum class ManifestRead { Read, Missing, Bad };
ManifestRead ReadManifest(const std::string& dir, Manifest& manifest, std::string& problem,
                          const PartReader& onPart = nullptr);
// Writes it to a temporary file in dir, syncs it, renames it over manifest.json and syncs the
// folder. false with the reason when any step failed (the old manifest is then still whole).
bool WriteManifest(const std::string& dir, const Manifest& manifest, std::string& problem);

// The time now, UTC, as "2027-01-02T20:15:00Z".
std::string UtcNow();

}  // namespace archive
