// SPDX-License-Identifier: MIT
#pragma once

#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/Host.h"
#include "reports/RequestView.h"

namespace testsupport {

// A dialog host that answers from a script and records everything it was asked.
class ScriptedHost : public platform::dialogs::Host {
 public:
  struct Message {
    std::string text;
    platform::dialogs::MessageButtons buttons;
    platform::dialogs::MessageIcon icon;
    std::string title;  // empty for the program's name
  };

  // Answers to Yes/No boxes, in turn; when none is left the answer is No. OK boxes take none.
  std::deque<platform::dialogs::MessageAnswer> answers;
  // Answers to Save As, in turn (a path, or nullopt for Cancel); when none is left: Cancel.
  std::deque<std::optional<std::string>> saveAsAnswers;

  std::vector<Message> messages;
  std::vector<platform::dialogs::SaveAsRequest> saveAsRequests;

  platform::dialogs::MessageAnswer MessageBox(const std::string& text,
                                              platform::dialogs::MessageButtons buttons,
                                              platform::dialogs::MessageIcon icon) override;
  platform::dialogs::MessageAnswer TitledMessageBox(const std::string& text,
                                                    const std::string& title,
                                                    platform::dialogs::MessageButtons buttons,
                                                    platform::dialogs::MessageIcon icon) override;
  std::optional<std::string> SaveAs(const platform::dialogs::SaveAsRequest& request) override;
  // Asked between the exchanges of a stoppable run; none: never stopped.
  std::function<bool()> stopRequested;
  bool StopRequested() override { return stopRequested && stopRequested(); }

  std::vector<std::string> MessageTexts() const;
};

// The main window for handler tests: fields, journal, progress and enabled state that a test
// sets and reads, and an ordered record of what the handler did to the window.
class FakeWindow : public reports::RequestView {
 public:
  reports::MainWindowFields fields;
  std::vector<std::string> journal;
  std::vector<int> progress;  // every position set, in order
  bool controlsEnabled = true;
  std::optional<int> reportTypeIndex;
  std::deque<int> fileExistsChoices;  // answers of the file-exists dialog; none left: 3
  int fileExistsAsked = 0;
  ScriptedHost host;

  // Names of a number field whose control holds no number (e.g. "ShiftFrom"): UpdateData(true)
  // then shows "Введите целое число." and leaves that field and the later ones unchanged.
  std::optional<std::string> invalidNumberField;
  // What the controls hold: UpdateData(true) copies it into fields, UpdateData(false) back.
  reports::MainWindowFields controls;

  // "UpdateData(true)", "UpdateData(false)", "SetControlsEnabled(false)", "JournalClear",
  // "Progress 40", "Journal <line>", "FileExists", in order.
  std::vector<std::string> events;

  reports::MainWindowFields& Fields() override { return fields; }
  bool UpdateData(bool saveAndValidate) override;
  void SetControlsEnabled(bool enable) override;
  void JournalClear() override;
  void JournalAppend(const std::string& line) override;
  void SetProgress(int position) override;
  std::optional<int> ReportTypeIndex() const override { return reportTypeIndex; }
  int AskFileExists() override;
  platform::dialogs::Host& DialogHost() override { return host; }
};

}  // namespace testsupport
