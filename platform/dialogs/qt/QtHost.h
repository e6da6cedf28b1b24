// SPDX-License-Identifier: MIT
#pragma once

#include <QFont>
#include <QPixmap>
#include <QSize>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/DialogUnits.h"
#include "platform/dialogs/Host.h"

class QDialog;
class QWidget;

namespace platform::dialogs::qt {

// The host with a screen: dialogs become real Qt widgets built from their templates, message
// boxes and "Save As" are Qt's own; a list box is a view over a model of its own. Every call
// may come from a handler's worker thread (see RunBusy); it is carried out on the
// user-interface thread. A change to a control is queued without waiting, and the windows take
// the queue in batches, a few dozen times a second; a call that answers (a read, a dialog)
// takes the queue first and waits, so it sees everything its thread wrote before it.
class QtHost : public Host {
 public:
  // Draws bitmap and icon resources by id, at the size asked for.
  using ImageProvider = std::function<QPixmap(int resourceId, QSize size)>;

  explicit QtHost(ImageProvider images = {});
  ~QtHost() override;
  QtHost(const QtHost&) = delete;
  QtHost& operator=(const QtHost&) = delete;

  MessageAnswer MessageBox(const std::string& text, MessageButtons buttons,
                           MessageIcon icon) override;
  MessageAnswer TitledMessageBox(const std::string& text, const std::string& title,
                                 MessageButtons buttons, MessageIcon icon) override;
  std::optional<std::string> SaveAs(const SaveAsRequest& request) override;
  int RunModal(Dialog& dialog) override;
  // Runs work on a worker thread while the user-interface thread keeps painting and serving
  // the dialogs that work opens; input to the windows open at the start is dropped but for
  // their page tabs and the scrolling of their lists, and a second RunBusy while one runs does
  // nothing. A control that lost the focus because work disabled it gets it back when work
  // enables it again, unless the focus was put elsewhere meanwhile. With a stopQuestion, the close
  // box and Escape of those windows show it (Yes/No, one at a time, without waiting for it: the
  // work goes on); Yes asks the work to stop; a question still open when the work ends is closed.
  void RunBusy(const std::function<void()>& work, const std::string& stopQuestion) override;
  bool Busy() const;
  // Whether a handler runs that can be stopped (it named a stop question).
  bool CanStop() const;
  // The running handler is asked to stop (a termination signal; the user's Yes to the stop
  // question). Cleared when the next handler starts.
  void RequestStop();
  bool StopRequested() override;

  // Shows a dialog without waiting for it to end (tests, screenshots). Close detaches it; a
  // dialog still open when the host goes is closed then.
  QDialog* Open(Dialog& dialog);
  void Close(Dialog& dialog);

  // The widget of control `id` in a window this host built (nullptr if none).
  static QWidget* Widget(QDialog* window, int id);

  QPixmap Image(int resourceId, QSize size) const;

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace platform::dialogs::qt
