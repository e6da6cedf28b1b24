// SPDX-License-Identifier: MIT
#include "cli/Terminal.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <ostream>

#include "app/RunTitle.h"

namespace cli {

using platform::dialogs::MessageAnswer;

namespace {

// Lower case of ASCII and of the Russian capitals (А to Я, Ё), in UTF-8; other bytes as they are.
std::string Lower(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 'A' && c <= 'Z') {
      out += static_cast<char>(c - 'A' + 'a');
    } else if (c == 0xD0 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[++i]);
      if (next >= 0x90 && next <= 0x9F)
        out += "\xD0", out += static_cast<char>(next + 0x20);
      else if (next >= 0xA0 && next <= 0xAF)
        out += "\xD1", out += static_cast<char>(next - 0x20);
      else if (next == 0x81)
        out += "\xD1\x91";  // Ё
      else
        out += "\xD0", out += static_cast<char>(next);
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

std::string_view Trimmed(std::string_view text) {
  const std::size_t begin = text.find_first_not_of(" \t\r\n");
  if (begin == std::string_view::npos) return {};
  return text.substr(begin, text.find_last_not_of(" \t\r\n") - begin + 1);
}

// A number with one decimal, written with a decimal comma.
std::string OneDecimal(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  std::string s = text;
  for (char& c : s)
    if (c == '.') c = ',';
  return s;
}

// How many other texts are asked again before No is taken.
constexpr int kAsks = 5;
// A typed line is read up to this many bytes; the rest of it is not looked at.
constexpr std::size_t kAnswerBytes = 64;

}  // namespace

std::optional<bool> AnswerFromText(std::string_view text) {
  const std::string word = Lower(Trimmed(text));
  for (const char* yes : {"д", "да", "y", "yes"})
    if (word == yes) return true;
  for (const char* no : {"н", "нет", "n", "no"})
    if (word == no) return false;
  return std::nullopt;
}

MessageAnswer AskOnTerminal(int in, std::ostream& err, const std::function<bool()>& stopRequested,
                            std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  err << "Ответ (да/нет): " << std::flush;
  for (int ask = 0; ask < kAsks; ++ask) {
    std::string line;
    bool ended = false, lineDone = false;
    while (!lineDone && !ended) {
      if (stopRequested && stopRequested()) {
        err << "\nzorvel-cli: ответ «Нет»: прервано сигналом\n";
        return MessageAnswer::No;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) {
        err << "\nzorvel-cli: ответ «Нет»: ответа не было " << DurationText(bound) << "\n";
        return MessageAnswer::No;
      }
      // Short slices, so that a stop signal is seen while the user thinks.
      pollfd p{in, POLLIN, 0};
      const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 200)));
      if (ready < 0 && errno != EINTR) ended = true;
      if (ready <= 0) continue;
      char c = 0;
      const ssize_t got = ::read(in, &c, 1);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0)
        ended = true;
      else if (c == '\n')
        lineDone = true;
      else if (line.size() < kAnswerBytes)
        line += c;
    }
    if (const std::optional<bool> answer = AnswerFromText(line))
      return *answer ? MessageAnswer::Yes : MessageAnswer::No;
    if (ended) {
      err << "\nzorvel-cli: ответ «Нет»: ввод закончился\n";
      return MessageAnswer::No;
    }
    if (ask + 1 < kAsks) err << "Ответьте «да» или «нет»: " << std::flush;
  }
  err << "zorvel-cli: ответ «Нет»: ответ не понят\n";
  return MessageAnswer::No;
}

std::string DurationText(std::chrono::duration<double> duration) {
  const double seconds = std::max(0.0, duration.count());
  if (seconds < 10) return OneDecimal(seconds) + " с";
  const auto whole = static_cast<long long>(std::llround(seconds));
  if (whole < 60) return std::to_string(whole) + " с";
  if (whole < 3600) return std::to_string(whole / 60) + " мин " + std::to_string(whole % 60) + " с";
  return std::to_string(whole / 3600) + " ч " + std::to_string(whole % 3600 / 60) + " мин";
}

std::string DocumentsProgressText(const DocumentCount& count,
                                  std::chrono::duration<double> elapsed) {
  const int64_t total = count.total;
  std::string text = "Документы: " + std::to_string(count.done) + " из " + std::to_string(total);
  if (total > 0) text += " (" + std::to_string(count.done * 100 / total) + "%)";
  if (count.done <= 0 || elapsed.count() <= 0) return text;
  const double rate = static_cast<double>(count.done) / elapsed.count();
  text +=
      rate >= 1 ? ", " + OneDecimal(rate) + " док/с" : ", " + OneDecimal(rate * 60) + " док/мин";
  // Told as the window's title tells it, rounded up.
  if (count.done < total)
    text += ", осталось ~" + app::RunTitle::Duration(std::chrono::seconds(static_cast<int64_t>(
                                 std::ceil(static_cast<double>(total - count.done) / rate))));
  return text;
}

ProgressLine::ProgressLine(std::ostream& err, bool shown, Clock clock)
    : err_(err), shown_(shown), clock_(std::move(clock)) {}

void ProgressLine::Draw(const std::string& text) {
  if (!shown_ || text == drawn_) return;
  // Wiped first, so that a shorter line leaves nothing of a longer one.
  err_ << "\r\033[K" << text << std::flush;
  drawn_ = last_ = text;
}

void ProgressLine::Percent(int position) {
  // Once documents are counted, their line says more than the bar.
  if (documentsStart_) return;
  if (position <= 0) {
    Erase();
    last_.clear();
    return;
  }
  Draw("Ход: " + std::to_string(position) + "%");
}

void ProgressLine::Documents(const DocumentCount& count) {
  const auto now = clock_();
  if (!documentsStart_) documentsStart_ = now;
  if (lastDraw_ && now - *lastDraw_ < std::chrono::milliseconds(250)) return;
  lastDraw_ = now;
  Draw(DocumentsProgressText(count, now - *documentsStart_));
}

void ProgressLine::Erase() {
  if (!shown_ || drawn_.empty()) return;
  err_ << "\r\033[K" << std::flush;
  drawn_.clear();
}

void ProgressLine::Redraw() {
  if (!last_.empty()) Draw(last_);
}

void ProgressLine::End() {
  Erase();
  last_.clear();
  documentsStart_.reset();
  lastDraw_.reset();
}

std::string RunSummary(const RunFacts& f) {
  using reports::RunEnd;
  std::string what;
  if (f.documents) {
    const DocumentCount& d = *f.documents;
    const std::string whole =
        ": полностью " + std::to_string(d.whole) + " из " + std::to_string(d.total);
    switch (f.end) {
      case RunEnd::Whole:
        what = "сняты все документы" + whole;
        break;
      case RunEnd::Stopped:
        what = "снятие документов прервано" + whole;
        break;
      default:
        what = "документы сняты не полностью" + whole;
        break;
    }
  } else {
    const std::string report = f.title.empty() ? "отчет" : "отчет «" + f.title + "»";
    switch (f.end) {
      case RunEnd::Whole:
        what = "снят " + report;
        break;
      case RunEnd::Short:
        what = report + " снят не полностью";
        break;
      case RunEnd::Stopped:
        what = "снятие прервано: " + report + " снят не полностью";
        break;
      case RunEnd::NotTaken:
        what = "ничего не снято";
        break;
      case RunEnd::Failed:
        what = report + " не снят";
        break;
    }
  }
  std::string text = "Итог: " + what + " за " + DurationText(f.took);
  return text + (f.file ? "; файл отчета: " + *f.file : "; файл отчета не записан");
}

}  // namespace cli
