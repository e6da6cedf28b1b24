// SPDX-License-Identifier: MIT
#include "platform/dialogs/headless/HeadlessHost.h"

namespace platform::dialogs::headless {

// Answers message boxes, Save As requests and modal dialogs from scripted data, with no screen.
// Each request settles its answer first and is then appended to `asked`, so a box raised inside a
// modal dialog is recorded before that dialog. RunModal plays a whole dialog in one call, so its
// responder must be in place beforehand.
void HeadlessHost::Note(const std::string& text) {
  if (onNote) onNote(text);
}

MessageAnswer HeadlessHost::MessageBox(const std::string& text, MessageButtons buttons,
                                       MessageIcon icon) {
  return TitledMessageBox(text, {}, buttons, icon);
}

MessageAnswer HeadlessHost::TitledMessageBox(const std::string& text, const std::string& title,
                                             MessageButtons buttons, MessageIcon icon) {
  if (onMessage) onMessage(text);
  MessageAnswer a = MessageAnswer::Ok;
  if (buttons == MessageButtons::YesNo) {
    if (!answers.empty()) {
      a = answers.front();
      answers.pop_front();
    } else if (yesNoAnswer) {
      a = *yesNoAnswer;
    } else if (askUser) {
      a = askUser();
    } else {
      a = MessageAnswer::No;
      Note(unansweredNote);
    }
  }
  Asked q;
  q.kind = Asked::Kind::Message;
  q.text = text;
  q.title = title;
  q.buttons = buttons;
  q.icon = icon;
  q.answer = a;
  asked.push_back(std::move(q));
  return a;
}

std::optional<std::string> HeadlessHost::SaveAs(const SaveAsRequest& request) {
  std::optional<std::string> chosen;
  if (saveAsResponder) chosen = saveAsResponder(request, saveAsCalls_);
  // Counted without a responder too, so the number is that of the request.
  ++saveAsCalls_;
  Asked q;
  q.kind = Asked::Kind::SaveAs;
  q.saveAs = request;
  q.chosen = chosen;
  asked.push_back(std::move(q));
  return chosen;
}

int HeadlessHost::RunModal(Dialog& dialog) {
  // The window lives only for this call: responders and callbacks must not keep a reference to it.
  MemoryWindow window(dialog.Template(), nextHandle_++);
  dialog.AttachWindow(&window, this);
  if (onWindowCreated) onWindowCreated(dialog, window);
  if (dialog.OnInitDialog()) window.SetFocus(dialog.FirstFocusable());
  if (auto it = responders.find(dialog.Template().resourceId); it != responders.end())
    it->second(dialog, window);
  // A dialog left open is closed as the user would close it; one that refuses even that ends
  // anyway, so no run waits for ever.
  if (!dialog.IsEnded()) dialog.KeyEscape();
  if (!dialog.IsEnded()) dialog.EndDialog(kIdCancel);
  // Read before DetachWindow, so an EndDialog call made in OnDestroy cannot change what is
  // returned.
  int result = dialog.ModalResult();
  dialog.DetachWindow();
  Asked q;
  q.kind = Asked::Kind::Dialog;
  q.text = dialog.Template().caption;
  q.dialogId = dialog.Template().resourceId;
  q.result = result;
  asked.push_back(std::move(q));
  return result;
}

void HeadlessHost::RunBusy(const std::function<void()>& work, const std::string& stopQuestion) {
  (void)stopQuestion;  // nobody closes a window that is not shown
  // A nested run is dropped, not queued; the caller learns of it only through the note.
  if (busy_) {
    Note("Запрос уже выполняется");
    return;
  }
  busy_ = true;
  try {
    work();
  } catch (...) {
    // Without this reset, a handler that throws would have all later runs refused.
    busy_ = false;
    throw;
  }
  busy_ = false;
}

std::vector<std::string> HeadlessHost::MessageTexts() const {
  std::vector<std::string> out;
  for (const auto& q : asked)
    if (q.kind == Asked::Kind::Message) out.push_back(q.text);
  return out;
}

}  // namespace platform::dialogs::headless
