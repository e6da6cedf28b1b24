// SPDX-License-Identifier: MIT
// The tests' FakeWindow for the fuzz targets: the same answers and the same fields, but what
// the run does to the window is folded into a digest instead of kept as a line per event. A
// report run sets the progress and appends to the journal hundreds of times, and building
// "Journal <line>" strings for each was a sixth of an input; the digest is all the second run
// of an input (ZORVEL_FUZZ_TWICE) needs to see that it came out as the first. Its members are
// built into zv_fuzz_driver, without the fuzzer's coverage: the digest is the harness's, not
// the code under test, and traced it cost a tenth of the device-information target's input.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tests/support/FakeWindow.h"

namespace fuzzsupport {

class FuzzWindow : public testsupport::FakeWindow {
 public:
  int lastProgress = -1;  // -1: never set
  // Every journal line is checked as it comes: it must be valid UTF-8.
  bool checkJournal = false;
  std::size_t journalLines = 0;

  bool UpdateData(bool save) override;
  void SetControlsEnabled(bool enable) override;
  void JournalClear() override;
  void JournalAppend(const std::string& line) override;
  void SetProgress(int position) override;
  int AskFileExists() override;

  // The digest as text, for RunInput's comparison.
  std::string Outcome() const { return std::to_string(digest_); }

 private:
  void Fold(std::string_view bytes);
  uint64_t digest_ = 14695981039346656037ull;
};

}  // namespace fuzzsupport
