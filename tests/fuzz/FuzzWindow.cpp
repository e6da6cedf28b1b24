// SPDX-License-Identifier: MIT
#include "FuzzWindow.h"

#include "FuzzSupport.h"
#include "platform/text/CodePages.h"

namespace fuzzsupport {

bool FuzzWindow::UpdateData(bool save) {
  Fold(save ? "U1" : "U0");
  const std::size_t held = events.size();
  const bool ok = FakeWindow::UpdateData(save);
  events.resize(held);  // FakeWindow's own line: the digest has it
  return ok;
}

void FuzzWindow::SetControlsEnabled(bool enable) {
  controlsEnabled = enable;
  Fold(enable ? "E1" : "E0");
}

void FuzzWindow::JournalClear() {
  journalLines = 0;
  Fold("C");
}

void FuzzWindow::JournalAppend(const std::string& line) {
  if (checkJournal) Check(platform::text::IsValidUtf8(line));
  ++journalLines;
  Fold("J");
  Fold(line);
}

void FuzzWindow::SetProgress(int position) {
  lastProgress = position;
  Fold("P");
  Fold(std::string_view(reinterpret_cast<const char*>(&position), sizeof position));
}

int FuzzWindow::AskFileExists() {
  Fold("F");
  const std::size_t held = events.size();
  const int choice = FakeWindow::AskFileExists();
  events.resize(held);
  return choice;
}

// FNV-1a over the events, each ended by a separator.
void FuzzWindow::Fold(std::string_view bytes) {
  for (char c : bytes) digest_ = (digest_ ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  digest_ = (digest_ ^ 0xFFu) * 1099511628211ull;
}

}  // namespace fuzzsupport
