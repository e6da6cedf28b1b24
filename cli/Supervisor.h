// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "cli/DeviceList.h"

// Many registers at once: "archive --devices FILE DIR" runs one "zorvel-cli archive" per
// register, each a process of its own, so that a crash or a hung driver of one register cannot
// harm the others. The parent only starts them, reads what they tell and stops them.
namespace cli {

// The child's end of the pipe it tells its parent on: one JSON object a line.
//   {"folder": PATH}                                   the archive's folder, once it is chosen
//   {"stage": S, "stageNumber": I, "stages": N, "done": D, "total": T}
//   {"beat": true}                                     still at work (an exchange went by)
//   {"end": OUTCOME, "documents": D, "total": T}       the run's outcome, as its last line
// OUTCOME is "whole", "already-whole", "short", "stopped", "failed", "refused" or "not-taken".
class ProgressPipe {
 public:
  explicit ProgressPipe(int fd);
  ~ProgressPipe();
  ProgressPipe(const ProgressPipe&) = delete;
  ProgressPipe& operator=(const ProgressPipe&) = delete;

  void Folder(const std::string& folder);
  void Stage(const std::string& stage, int number, int stages, int64_t done, int64_t total);
  // At most one a second however often it is called.
  void Beat();
  void End(const std::string& outcome, int64_t documents, int64_t total);

 private:
  void Write(const std::string& line);
  int fd_;
  std::chrono::steady_clock::time_point lastBeat_{};
};

struct SupervisorOptions {
  std::vector<ListedDevice> devices;
  std::string dir;  // the parent folder; each register's archive goes into a folder of it
  bool resume = false;
  int jobs = 0;                         // at most so many at a time; 0: all
  std::optional<std::string> password;  // the common one (each device may have its own)
  std::optional<bool> answerYes;
  std::string program;                 // the child program (zorvel-cli)
  std::vector<std::string> childArgs;  // put before the request, e.g. "--trace"
  // A child with nothing to tell for so long is taken as hung and killed.
  std::chrono::milliseconds hangBound{std::chrono::seconds(120)};
  // A stop asked for: how long the children get to end their reading and mark their files.
  std::chrono::milliseconds stopBound{std::chrono::seconds(60)};
  bool terminal = false;  // progress lines redrawn in place on err
};

// How one register's run ended, as the final table gives it.
struct RegisterOutcome {
  std::string name;
  std::string outcome;  // "whole", "already-whole", "short", … or "crashed", "hung", "not-started",
                        // "not-run"
  std::string text;  // the outcome in Russian
  int64_t documents = 0, total = 0;
  double seconds = 0;
  std::string folder;
  std::vector<std::string> lastLines;  // the child's last messages
  bool whole = false;
};

// Runs the children and waits for every one of them; writes the progress lines (on a terminal)
// or the children's messages (elsewhere) to err, and the table to out. Returns the exit status:
// 0 only when every register's archive is whole; 128 + the signal when a stop signal ended it.
int Supervise(const SupervisorOptions& options, std::ostream& out, std::ostream& err,
              std::vector<RegisterOutcome>* outcomes = nullptr);

// Rows as columns lined up for a terminal (widths in characters), two blanks between them.
std::string TextTable(const std::vector<std::vector<std::string>>& rows);

// The table of the outcomes: register, outcome, documents, time, folder.
std::string OutcomeTable(const std::vector<RegisterOutcome>& outcomes);

}  // namespace cli
