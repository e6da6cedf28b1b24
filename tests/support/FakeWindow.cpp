// SPDX-License-Identifier: MIT
#include "tests/support/FakeWindow.h"

namespace testsupport {

using platform::dialogs::MessageAnswer;
using platform::dialogs::MessageButtons;
using platform::dialogs::MessageIcon;

// Plays the user and the main window for handler tests: dialog calls are recorded and answered
// from queues the test fills beforehand, and window calls change plain members that the test reads
// back. The handler works on fields while the test plays the user in controls, and UpdateData
// carries values between the two. A failed validation goes through the same scripted host, so its
// message lands in that host's record.
MessageAnswer ScriptedHost::MessageBox(const std::string& text, MessageButtons buttons,
                                       MessageIcon icon) {
  return TitledMessageBox(text, {}, buttons, icon);
}

MessageAnswer ScriptedHost::TitledMessageBox(const std::string& text, const std::string& title,
                                             MessageButtons buttons, MessageIcon icon) {
  messages.push_back({text, buttons, icon, title});
  // Returns before the queue is touched, so a notice shown between two questions does not shift
  // the scripted answers.
  if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
  if (answers.empty()) return MessageAnswer::No;
  MessageAnswer a = answers.front();
  answers.pop_front();
  return a;
}

std::optional<std::string> ScriptedHost::SaveAs(const platform::dialogs::SaveAsRequest& request) {
  saveAsRequests.push_back(request);
  if (saveAsAnswers.empty()) return std::nullopt;
  auto a = saveAsAnswers.front();
  saveAsAnswers.pop_front();
  return a;
}

std::vector<std::string> ScriptedHost::MessageTexts() const {
  std::vector<std::string> out;
  for (const auto& m : messages) out.push_back(m.text);
  return out;
}

bool FakeWindow::UpdateData(bool save) {
  events.push_back(save ? "UpdateData(true)" : "UpdateData(false)");
  if (!save) {
    controls = fields;
    return true;
  }
  // The order of the main window's data exchange.
  fields.DeviceOnChecked = controls.DeviceOnChecked;
  fields.PasswordText = controls.PasswordText;
  fields.ParamLine = controls.ParamLine;
  fields.ResultLine = controls.ResultLine;
  struct Number {
    const char* name;
    int32_t reports::MainWindowFields::*member;
  };
  static constexpr Number numbers[] = {
      {"DateFromDay", &reports::MainWindowFields::DateFromDay},
      {"DateToDay", &reports::MainWindowFields::DateToDay},
      {"KpkNumber", &reports::MainWindowFields::KpkNumber},
      {"DateFromMonth", &reports::MainWindowFields::DateFromMonth},
      {"DateToMonth", &reports::MainWindowFields::DateToMonth},
      {"ShiftFrom", &reports::MainWindowFields::ShiftFrom},
      {"ShiftTo", &reports::MainWindowFields::ShiftTo},
      {"DateFromYear", &reports::MainWindowFields::DateFromYear},
      {"DateToYear", &reports::MainWindowFields::DateToYear},
  };
  for (const auto& n : numbers) {
    if (invalidNumberField && *invalidNumberField == n.name) {
      host.MessageBox("Введите целое число.", MessageButtons::Ok, MessageIcon::Warning);
      return false;
    }
    fields.*n.member = controls.*n.member;
  }
  fields.PrintReport = controls.PrintReport;
  fields.AllDocuments = controls.AllDocuments;
  return true;
}

void FakeWindow::SetControlsEnabled(bool enable) {
  controlsEnabled = enable;
  events.push_back(enable ? "SetControlsEnabled(true)" : "SetControlsEnabled(false)");
}

void FakeWindow::JournalClear() {
  // Only the lines are dropped; events still holds the earlier "Journal ..." entries.
  journal.clear();
  events.push_back("JournalClear");
}

void FakeWindow::JournalAppend(const std::string& line) {
  journal.push_back(line);
  events.push_back("Journal " + line);
}

void FakeWindow::SetProgress(int position) {
  progress.push_back(position);
  events.push_back("Progress " + std::to_string(position));
}

int FakeWindow::AskFileExists() {
  ++fileExistsAsked;
  events.push_back("FileExists");
  if (fileExistsChoices.empty()) return 3;
  int c = fileExistsChoices.front();
  fileExistsChoices.pop_front();
  return c;
}

}  // namespace testsupport
