// SPDX-License-Identifier: MIT
#include "platform/dialogs/qt/QtHost.h"

#include <QApplication>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QScreen>
#include <QScrollBar>
#include <QTabBar>
#include <QTabWidget>
#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <thread>

#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/qt/GuiThread.h"
#include "platform/dialogs/qt/ListModel.h"
#include "platform/dialogs/qt/QtDialogWindow.h"

namespace platform::dialogs::qt {
namespace {

// While a handler runs its window still lets the user look: the page tabs switch, and the
// lists scroll (a list that can be chosen from takes only its scroll bar and the wheel, so
// that what the handler reads stays what it was).
bool TakenWhileBusy(QWidget* w, QEvent::Type type) {
  for (QWidget* p = w; p && !p->isWindow(); p = p->parentWidget()) {
    if (qobject_cast<QTabBar*>(p)) return true;
    if (auto* list = dynamic_cast<UniformListView*>(p)) {
      // What is selected in a list without a selection of its own is only for copying.
      if (list->CopyOnly()) return true;
      if (type == QEvent::Wheel) return true;
      return list->verticalScrollBar() == w || list->verticalScrollBar()->isAncestorOf(w);
    }
  }
  return false;
}

// Escape with no modifier but the keypad's, as the windows take it.
bool IsPlainEscape(const QKeyEvent& e) {
  return e.key() == Qt::Key_Escape && !(e.modifiers() & ~Qt::KeypadModifier);
}

// Ctrl+Tab and Ctrl+PgDn go to the next page of a window's page tabs, Ctrl+Shift+Tab and
// Ctrl+PgUp to the one before, wherever the focus is in the window: +1, -1, or 0 for another key.
int PageStep(const QKeyEvent& e) {
  const Qt::KeyboardModifiers mods = e.modifiers() & ~Qt::KeypadModifier;
  if (mods == Qt::ControlModifier) {
    if (e.key() == Qt::Key_Tab || e.key() == Qt::Key_PageDown) return 1;
    if (e.key() == Qt::Key_PageUp) return -1;
  }
  if (mods == (Qt::ControlModifier | Qt::ShiftModifier) &&
      (e.key() == Qt::Key_Backtab || e.key() == Qt::Key_Tab))
    return -1;
  return 0;
}

// The question boxes say "Да" and "Нет" even where Qt's Russian translation is not installed.
void SetYesNoTexts(QMessageBox& box) {
  if (QAbstractButton* yes = box.button(QMessageBox::Yes)) yes->setText(QString::fromUtf8("Да"));
  if (QAbstractButton* no = box.button(QMessageBox::No)) no->setText(QString::fromUtf8("Нет"));
}

}  // namespace

struct QtHost::State : QObject {
  WindowRoom room;
  bool busy = false;
  std::string stopQuestion;       // of the handler that runs; empty when it cannot be stopped
  std::atomic<bool> stop{false};  // set on the user-interface thread, read by the worker
  unsigned run = 0;               // counts RunBusy calls, so an answer knows its run
  QPointer<QMessageBox> stopBox;  // the stop question while it is shown
  std::map<Dialog*, QtDialogWindow*> opened;  // by Open

  bool eventFilter(QObject* o, QEvent* e) override;
  // The page keys in a window with page tabs; true when they switched its page.
  bool SwitchPage(QObject* o, const QKeyEvent& e);
  QWidget* ParentWindow() const;
  // Shows the running handler's stop question over window without waiting for it, so the
  // handler goes on meanwhile; one at a time.
  void AskStop(QWidget* window);
  // The run is over: a question still open is gone, its answer with it.
  void DropStopQuestion();
};

bool QtHost::State::eventFilter(QObject* o, QEvent* e) {
  // Switching pages only shows and hides controls: taken while a handler runs too.
  if (e->type() == QEvent::KeyPress && SwitchPage(o, *static_cast<QKeyEvent*>(e))) return true;
  if (!busy) return false;
  switch (e->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::ContextMenu:
    case QEvent::Close:
      break;
    default:
      return false;
  }
  auto* w = qobject_cast<QWidget*>(o);
  if (!w) return false;
  QWidget* window = w->window();
  if (!room.busyWindows.count(window)) return false;
  if (e->type() != QEvent::Close &&
      !(e->type() == QEvent::KeyPress && IsPlainEscape(*static_cast<QKeyEvent*>(e))) &&
      TakenWhileBusy(w, e->type()))
    return false;
  // The two ways a window is closed; while a handler that can be stopped runs they ask it.
  if (e->type() == QEvent::Close) {
    e->ignore();
    if (o == window) AskStop(window);
  } else if (e->type() == QEvent::KeyPress && IsPlainEscape(*static_cast<QKeyEvent*>(e))) {
    AskStop(window);
  }
  return true;
}

bool QtHost::State::SwitchPage(QObject* o, const QKeyEvent& e) {
  const int step = PageStep(e);
  auto* w = qobject_cast<QWidget*>(o);
  if (step == 0 || !w) return false;
  QWidget* window = w->window();
  if (std::find(room.windows.begin(), room.windows.end(), window) == room.windows.end())
    return false;
  auto* tabs = window->findChild<QTabWidget*>(QString(), Qt::FindDirectChildrenOnly);
  if (!tabs || !tabs->isEnabled() || tabs->count() == 0) return false;
  tabs->setCurrentIndex((tabs->currentIndex() + step + tabs->count()) % tabs->count());
  return true;
}

void QtHost::State::AskStop(QWidget* window) {
  if (stopQuestion.empty()) return;
  if (stopBox) {
    stopBox->raise();
    stopBox->activateWindow();
    return;
  }
  auto* box = new QMessageBox(QMessageBox::Question, QCoreApplication::applicationName(),
                              Q(stopQuestion), QMessageBox::Yes | QMessageBox::No, window);
  SetYesNoTexts(*box);
  box->setDefaultButton(QMessageBox::Yes);
  box->setEscapeButton(QMessageBox::No);
  box->setWindowModality(Qt::ApplicationModal);
  const unsigned asked = run;
  QObject::connect(box, &QDialog::finished, this, [this, box, asked] {
    if (busy && run == asked && box->clickedButton() == box->button(QMessageBox::Yes)) stop = true;
    stopBox = nullptr;
    box->deleteLater();  // its own signal is being sent
  });
  stopBox = box;
  box->show();
}

void QtHost::State::DropStopQuestion() {
  if (!stopBox) return;
  QMessageBox* box = stopBox;
  stopBox = nullptr;
  // Cut off first, so that nothing the box sends while it goes can still set the stop flag or
  // schedule a second deletion.
  QObject::disconnect(box, nullptr, this, nullptr);
  delete box;
}

QWidget* QtHost::State::ParentWindow() const {
  QWidget* m = QApplication::activeModalWidget();
  // Never the stop question: it is deleted when the run ends, and a dialog it owned with it.
  if (m && m == stopBox) m = m->parentWidget();
  if (m) return m;
  if (QWidget* a = QApplication::activeWindow()) return a;
  for (auto it = room.windows.rbegin(); it != room.windows.rend(); ++it)
    if ((*it)->isVisible()) return *it;
  return nullptr;
}

QtHost::QtHost(ImageProvider images) : state_(std::make_unique<State>()) {
  state_->room.images = std::move(images);
  QCoreApplication::instance()->installEventFilter(state_.get());
}

QtHost::~QtHost() {
  while (!state_->opened.empty()) Close(*state_->opened.begin()->first);
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(state_.get());
}

QPixmap QtHost::Image(int resourceId, QSize size) const {
  return state_->room.Image(resourceId, size);
}

bool QtHost::Busy() const { return state_->busy; }

bool QtHost::CanStop() const { return state_->busy && !state_->stopQuestion.empty(); }

// Raises a flag and interrupts nothing: the handler has to look at StopRequested itself. The next
// RunBusy clears it.
void QtHost::RequestStop() { state_->stop = true; }

bool QtHost::StopRequested() { return state_->stop; }

MessageAnswer QtHost::MessageBox(const std::string& text, MessageButtons buttons,
                                 MessageIcon icon) {
  return TitledMessageBox(text, QCoreApplication::applicationName().toStdString(), buttons, icon);
}

MessageAnswer QtHost::TitledMessageBox(const std::string& text, const std::string& title,
                                       MessageButtons buttons, MessageIcon icon) {
  return OnGui([&] {
    state_->room.changes.Flush();
    QMessageBox::Icon i = QMessageBox::NoIcon;
    switch (icon) {
      case MessageIcon::None:
        i = QMessageBox::NoIcon;
        break;
      case MessageIcon::Stop:
        i = QMessageBox::Critical;
        break;
      case MessageIcon::Question:
        i = QMessageBox::Question;
        break;
      case MessageIcon::Warning:
        i = QMessageBox::Warning;
        break;
      case MessageIcon::Information:
        i = QMessageBox::Information;
        break;
    }
    QMessageBox box(
        i, Q(title), Q(text),
        buttons == MessageButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok,
        state_->ParentWindow());
    if (buttons == MessageButtons::YesNo) {
      SetYesNoTexts(box);
      box.setDefaultButton(QMessageBox::Yes);
      box.setEscapeButton(QMessageBox::No);
    }
    int r = box.exec();
    if (buttons == MessageButtons::Ok) return MessageAnswer::Ok;
    return r == QMessageBox::Yes ? MessageAnswer::Yes : MessageAnswer::No;
  });
}

std::optional<std::string> QtHost::SaveAs(const SaveAsRequest& request) {
  return OnGui([&]() -> std::optional<std::string> {
    state_->room.changes.Flush();
    QFileDialog dlg(state_->ParentWindow(), QString::fromUtf8("Сохранить как"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.defaultExtension.empty()) dlg.setDefaultSuffix(Q(request.defaultExtension));
    QStringList filters;
    for (const FilterEntry& f : ParseFilter(request.filter)) {
      QString d = Q(f.description);
      if (qsizetype paren = d.lastIndexOf('('); paren > 0) d = d.left(paren).trimmed();
      QStringList patterns;
      for (const auto& p : f.patterns) patterns << (p == "*.*" ? QString("*") : Q(p));
      filters << QString("%1 (%2)").arg(d, patterns.join(' '));
    }
    if (!filters.isEmpty()) dlg.setNameFilters(filters);
    if (!request.initialName.empty()) dlg.selectFile(Q(request.initialName));
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return std::nullopt;
    return S(QFileInfo(dlg.selectedFiles().first()).absoluteFilePath());
  });
}

int QtHost::RunModal(Dialog& dialog) {
  return OnGui([&] {
    state_->room.changes.Flush();
    QtDialogWindow window(state_->room, dialog, state_->ParentWindow());
    dialog.AttachWindow(&window, this);
    if (dialog.OnInitDialog()) window.SetFocus(dialog.FirstFocusable());
    if (!dialog.IsEnded()) {
      if (!window.parentWidget()) {
        if (QScreen* s = QGuiApplication::primaryScreen())
          window.move(s->availableGeometry().center() - window.rect().center());
      }
      window.exec();
    }
    // A window closed from outside (the program ending) counts as cancelled.
    if (!dialog.IsEnded()) dialog.EndDialog(kIdCancel);
    int result = dialog.ModalResult();
    dialog.DetachWindow();
    return result;
  });
}

QDialog* QtHost::Open(Dialog& dialog) {
  return OnGui([&]() -> QDialog* {
    state_->room.changes.Flush();
    auto* window = new QtDialogWindow(state_->room, dialog, nullptr);
    state_->opened[&dialog] = window;
    dialog.AttachWindow(window, this);
    if (dialog.OnInitDialog()) window->SetFocus(dialog.FirstFocusable());
    window->show();
    window->activateWindow();
    return window;
  });
}

void QtHost::Close(Dialog& dialog) {
  OnGui([&] {
    state_->room.changes.Flush();
    auto it = state_->opened.find(&dialog);
    if (it == state_->opened.end()) return;
    QtDialogWindow* window = it->second;
    state_->opened.erase(it);
    if (!dialog.IsEnded()) dialog.EndDialog(kIdCancel);
    dialog.DetachWindow();
    delete window;
  });
}

// Finds the widget by the object name that Build gave it. A null window gives null.
QWidget* QtHost::Widget(QDialog* window, int id) {
  return window ? window->findChild<QWidget*>(QString("id%1").arg(id)) : nullptr;
}

void QtHost::RunBusy(const std::function<void()>& work, const std::string& stopQuestion) {
  if (state_->busy) return;
  state_->stop = false;
  if (!OnGuiThread()) {
    work();
    return;
  }
  state_->room.changes.Flush();
  state_->busy = true;
  ++state_->run;
  state_->stopQuestion = stopQuestion;
  for (QtDialogWindow* w : state_->room.windows) state_->room.busyWindows.insert(w);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  std::exception_ptr error;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(
        &loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  state_->room.changes.Flush();
  state_->DropStopQuestion();
  QApplication::restoreOverrideCursor();
  state_->room.busyWindows.clear();
  state_->busy = false;
  state_->stopQuestion.clear();
  if (error) std::rethrow_exception(error);
}

}  // namespace platform::dialogs::qt
