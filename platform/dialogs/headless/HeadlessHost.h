// SPDX-License-Identifier: MIT
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/Host.h"
#include "platform/dialogs/headless/MemoryWindow.h"

namespace platform::dialogs::headless {

// A host with no screen: message boxes, the file dialog and modal dialogs are answered from
// what it was told (a test's script, the command line's flags), and everything asked is
// recorded in order.
class HeadlessHost : public Host {
 public:
  struct Asked {
    enum class Kind { Message, SaveAs, Dialog } kind = Kind::Message;
    std::string text;   // message text; dialog caption
    std::string title;  // a message box's own title; empty for the program's name
    MessageButtons buttons = MessageButtons::Ok;
    MessageIcon icon = MessageIcon::None;
    MessageAnswer answer = MessageAnswer::Ok;
    SaveAsRequest saveAs;
    std::optional<std::string> chosen;  // what Save As answered
    int dialogId = 0;                   // resource id of a modal dialog
    int result = 0;                     // what the modal run returned
  };
  std::vector<Asked> asked;

  // Yes/No answers, used in turn; when none is left, yesNoAnswer, and without it No (noted).
  std::deque<MessageAnswer> answers;
  std::optional<MessageAnswer> yesNoAnswer;
  // Asked when neither of those gives an answer (the command line on a terminal asks its
  // user); it answers Yes or No itself. Without it the answer is No, noted.
  std::function<MessageAnswer()> askUser;
  // Noted when a question gets No for want of an answer.
  std::string unansweredNote = "Ответ: Нет (ответ не задан)";
  // Answers Save As (call counts from 0); without it, or when it gives nothing: Cancel.
  std::function<std::optional<std::string>(const SaveAsRequest&, int call)> saveAsResponder;
  // What the user does in a modal dialog, by its resource id, once it is initialised. A dialog
  // the responder leaves open, or one with no responder, gets the cancel command.
  std::map<int, std::function<void(Dialog&, MemoryWindow&)>> responders;

  // Every message box's text, as it is shown; and what the host decided on its own.
  std::function<void(const std::string&)> onMessage;
  std::function<void(const std::string&)> onNote;
  // Told of each window before its dialog is initialised (to watch its lists).
  std::function<void(Dialog&, MemoryWindow&)> onWindowCreated;

  MessageAnswer MessageBox(const std::string& text, MessageButtons buttons,
                           MessageIcon icon) override;
  MessageAnswer TitledMessageBox(const std::string& text, const std::string& title,
                                 MessageButtons buttons, MessageIcon icon) override;
  std::optional<std::string> SaveAs(const SaveAsRequest& request) override;
  int RunModal(Dialog& dialog) override;
  void RunBusy(const std::function<void()>& work, const std::string& stopQuestion) override;
  // Asked between exchanges of a stoppable run (the command line answers from its signals).
  std::function<bool()> stopRequested;
  bool StopRequested() override { return stopRequested && stopRequested(); }

  bool Busy() const { return busy_; }
  std::vector<std::string> MessageTexts() const;

 private:
  void Note(const std::string& text);
  int saveAsCalls_ = 0;
  int32_t nextHandle_ = 0x1000;
  bool busy_ = false;
};

}  // namespace platform::dialogs::headless
