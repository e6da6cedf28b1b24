// SPDX-License-Identifier: MIT
// The tests' FakeWindow for the fuzz targets: the same answers and the same fields, but what
// the run does to the window is folded into a digest instead of kept as a line per event. A
// report run sets the progress and appends to the journal hundreds of times, and building
// "Journal <line>" strings for each was a sixth of an input; the digest is all the second run
// of an input (ZORVEL_FUZZ_TWICE) needs to see that it came out as the first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzSupport.h"
#include "platform/text/CodePages.h"
#include "tests/support/FakeWindow.h"

namespace fuzzsupport {

class FuzzWindow : public testsupport::FakeWindow {
 public:
  int lastProgress = -1;  // -1: never set
  // Every journal line is checked as it comes: it must be valid UTF-8.
  bool checkJournal = false;

  bool UpdateData(bool save) override {
    Fold(save ? "U1" : "U0");
    const std::size_t held = events.size();
    const bool ok = FakeWindow::UpdateData(save);
    events.resize(held);  // FakeWindow's own line: the digest has it
    return ok;
  }
  void SetControlsEnabled(bool enable) override {
    controlsEnabled = enable;
    Fold(enable ? "E1" : "E0");
  }
  void JournalClear() override {
    journalLines = 0;
    Fold("C");
  }
  void JournalAppend(const std::string& line) override {
    if (checkJournal) Check(platform::text::IsValidUtf8(line));
    ++journalLines;
    Fold("J");
    Fold(line);
  }
  void SetProgress(int position) override {
    lastProgress = position;
    Fold("P");
    Fold(std::string_view(reinterpret_cast<const char*>(&position), sizeof position));
  }
  int AskFileExists() override {
    Fold("F");
    const std::size_t held = events.size();
    const int choice = FakeWindow::AskFileExists();
    events.resize(held);
    return choice;
  }

  std::size_t journalLines = 0;

  // The digest as text, for RunInput's comparison.
  std::string Outcome() const { return std::to_string(digest_); }

 private:
  // FNV-1a over the events, each ended by a separator.
  void Fold(std::string_view bytes) {
    for (char c : bytes) digest_ = (digest_ ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    digest_ = (digest_ ^ 0xFFu) * 1099511628211ull;
  }
  uint64_t digest_ = 14695981039346656037ull;
};

}  // namespace fuzzsupport
