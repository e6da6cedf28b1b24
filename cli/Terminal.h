// SPDX-License-Identifier: MIT
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

#include "platform/dialogs/Host.h"
#include "reports/TakeReport.h"  // RunEnd

// What zorvel-cli says and asks on a terminal: the Yes/No question, the progress line and the
// closing line of a report run.
namespace cli {

// Where a run over all documents is: documents done (whole or cut) of the range's total, and
// how many of them whole.
struct DocumentCount {
  int64_t done = 0, total = 0, whole = 0;
};

// A Yes/No answer typed by a user: д, да, y, yes for Yes; н, нет, n, no for No; in any case,
// with blanks around it. Nothing for any other text.
std::optional<bool> AnswerFromText(std::string_view text);

// Asks on a terminal for the answer to the question just shown: a prompt on err, a line read
// from the descriptor in. Another text asks again, a few times at most; the end of input, a
// stop (stopRequested), too many other texts or no answer within `bound` are No, each said on
// err. Never called for a pipe: the caller looks that in and err are terminals.
platform::dialogs::MessageAnswer AskOnTerminal(int in, std::ostream& err,
                                               const std::function<bool()>& stopRequested,
                                               std::chrono::milliseconds bound);

// A duration as a user reads it: "0,4 с", "12 с", "3 мин 5 с", "1 ч 2 мин".
std::string DurationText(std::chrono::duration<double> duration);

// The progress line of a run over all documents: documents done out of the range, the rate
// and the time left once a document is done: "Документы: 12 из 80 (15%), 2,4 док/с, осталось
// ~29 с".
std::string DocumentsProgressText(const DocumentCount& count,
                                  std::chrono::duration<double> elapsed);

// One line on a terminal's standard error, redrawn in place: the per cent of the progress bar,
// or the documents of a run over all documents once they are counted. Document counts are drawn
// at most four times a second; the first one, and every per cent, at once. Off (nothing drawn)
// when standard error is no terminal.
class ProgressLine {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;
  ProgressLine(std::ostream& err, bool shown, Clock clock = std::chrono::steady_clock::now);

  void Percent(int position);
  void Documents(const DocumentCount& count);
  // Wipes the line before other text is written to the terminal, and puts it back after.
  void Erase();
  void Redraw();
  // The run is over: wiped, and nothing drawn until the next Percent or Documents.
  void End();

 private:
  void Draw(const std::string& text);

  std::ostream& err_;
  bool shown_;
  Clock clock_;
  std::string drawn_;  // what the line shows now, "" when it is wiped
  std::string last_;   // what it showed last, for Redraw
  std::optional<std::chrono::steady_clock::time_point> documentsStart_, lastDraw_;
};

// The closing line of a report run on standard error: what was taken, how long it took and
// where the file is.
struct RunFacts {
  reports::RunEnd end = reports::RunEnd::Failed;
  std::string title;  // the report's title without "Тип отчета: "; empty for all documents
  std::optional<DocumentCount> documents;  // the run over all documents, once counted
  std::chrono::duration<double> took{};
  std::optional<std::string> file;  // the report file, when the run wrote into it
};
std::string RunSummary(const RunFacts& facts);

}  // namespace cli
