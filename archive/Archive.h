// SPDX-License-Identifier: MIT
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "archive/Manifest.h"
#include "archive/Sha256.h"

namespace driver {
class FiscalDriver;
}

// "zorvel-cli archive DIR": everything the EKLZ holds, taken part after part with the window's
// own handlers into a few report files of DIR, with manifest.json true after every part.
namespace archive {

// How a run of the archive ended.
enum class ArchiveEnd {
  Whole,     // every part is whole
  Short,     // a part ended short (a refusal, a lost link, a bound): the run stopped there
  Stopped,   // a stop was asked for
  NotTaken,  // a question was answered No
  Failed,    // the register or the folder did not allow a start, or a file could not be written
  Refused,   // DIR holds another register's archive, or one its manifest does not describe
};

// Where the run is, for a progress line.
struct Progress {
  std::string stage;  // "смены", "документы", …
  int stageNumber = 0, stages = 0;
  int64_t done = 0, total = 0;  // units of the stage (shifts' parts, documents)
};

struct ArchiveRun {
  std::string dir;
  bool resume = false;
  std::optional<bool> answerYes;  // for the register's questions (a receipt left open)
  std::string password;
  std::string programVersion;
  // The journal of a state request as its JSON ("kkm-state", "ranges", …).
  std::function<std::string(const std::string& request, const std::string& journal)> stateJson;
  std::function<bool()> stopRequested;
  std::function<void(const Progress&)> onProgress;
  std::function<void(const std::string&)> say;  // a line for the user (standard error)
};

ArchiveEnd TakeArchive(driver::FiscalDriver& driver, const ArchiveRun& run);

// The parts of an archive of these ranges, in the order they are taken.
std::vector<Part> PlanParts(const Ranges& ranges);
// The same parts one at a time, with none of them kept.
void ForEachPlannedPart(const Ranges& ranges, const std::function<void(const Part&)>& each);

// Why the files of dir do not agree with the manifest ("" when they do). A file may be longer
// than the manifest vouches for only when it is `growing` (the file of the first part not
// whole); `hashes` gets each file's SHA-256 state over the bytes vouched for. Without `derived`
// the JSON beside each report file is not looked at (a resumption writes it again).
std::string CheckFiles(const std::string& dir, const Manifest& manifest, const std::string& growing,
                       std::vector<std::pair<std::string, Sha256>>* hashes, bool derived = true);

}  // namespace archive
