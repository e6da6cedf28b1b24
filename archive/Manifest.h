// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <optional>
#include <string>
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
bool IsArchiveFileName(const std::string& name);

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

// One request of the archive, into one file.
struct Part {
  std::string id;    // "shift-121-totals"
  std::string kind;  // one of kPartKinds
  std::optional<int> shift;
  std::string file;
  uint64_t start = 0;  // where its output begins in the file
  uint64_t end = 0;    // where it ends (for a part still going: the last whole document's end)
  PartState state = PartState::Pending;
  std::optional<std::string> mark;    // the line that marks a short ending
  std::optional<std::string> reason;  // and what it says
  // Documents: the last whole one (its separator written) and how many the part holds whole.
  std::optional<int64_t> lastWholeKpk;
  Json counts = Json::object();
  std::string taken;  // when it ended (UTC, ISO 8601)
};
inline constexpr const char* kPartKinds[] = {"device",       "ranges",     "activation",
                                             "shift-totals", "shift-tape", "shifts-full",
                                             "dates-full",   "documents"};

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

  const FileRecord* File(const std::string& name) const;
  FileRecord& FileNamed(const std::string& name);  // added when missing
};

const char* PartStateName(PartState state);
Json ManifestToJson(const Manifest& manifest);
// The text of manifest.json: ManifestToJson's document, one line per part.
std::string ManifestText(const Manifest& manifest);
// false, with what is wrong in Russian, when json is no manifest of this program's.
bool ManifestFromJson(const Json& json, Manifest& manifest, std::string& problem);
// The manifest of text (the file's bytes).
bool ParseManifest(std::string_view text, Manifest& manifest, std::string& problem);

// Reads DIR/manifest.json: a regular file (not a link) of at most kMaxManifestBytes. Nothing
// when there is none; the problem when it cannot be read or is no manifest.
enum class ManifestRead { Read, Missing, Bad };
ManifestRead ReadManifest(const std::string& dir, Manifest& manifest, std::string& problem);
// Writes it to a temporary file in dir, syncs it, renames it over manifest.json and syncs the
// folder. false with the reason when any step failed (the old manifest is then still whole).
bool WriteManifest(const std::string& dir, const Manifest& manifest, std::string& problem);

// The time now, UTC, as "2027-01-02T20:15:00Z".
std::string UtcNow();

}  // namespace archive
