// SPDX-License-Identifier: MIT
#include "platform/dialogs/qt/QtHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileDialog>
#include <QFontMetrics>
#include <QIcon>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QScreen>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <condition_variable>
#include <algorithm>
#include <exception>
#include <future>
#include <map>
#include <tuple>
#include <mutex>
#include <set>
#include <thread>
#include <type_traits>
#include <vector>

#include "platform/dialogs/Collate.h"
#include "platform/dialogs/FileDialog.h"
#include "platform/dialogs/qt/ListModel.h"

namespace platform::dialogs::qt {
namespace {

bool OnGuiThread() { return QThread::currentThread() == QCoreApplication::instance()->thread(); }

// Runs f on the user-interface thread and waits for it: what a caller needs an answer for
// (reads, dialogs). The hand-over is a promise rather than a blocking queued call so that
// everything f touches is ordered for the caller by the standard library (and visible as such
// to a thread checker). Writes do not come this way: see QtHost::State::Post.
template <typename F>
auto OnGui(F&& f) -> decltype(f()) {
  using R = decltype(f());
  if (OnGuiThread()) return f();
  std::promise<void> done;
  std::exception_ptr error;
  if constexpr (std::is_void_v<R>) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          try {
            f();
          } catch (...) {
            error = std::current_exception();
          }
          done.set_value();
        },
        Qt::QueuedConnection);
    done.get_future().wait();
    if (error) std::rethrow_exception(error);
  } else {
    R r{};
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [&] {
          try {
            r = f();
          } catch (...) {
            error = std::current_exception();
          }
          done.set_value();
        },
        Qt::QueuedConnection);
    done.get_future().wait();
    if (error) std::rethrow_exception(error);
    return r;
  }
}

QString Q(const std::string& s) { return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size())); }
std::string S(const QString& s) { return s.toUtf8().toStdString(); }

const char* kIdProperty = "zvControlId";

// A multi-line button breaks its text between words where one line is too wide.
QString WrapWords(const QString& text, const QFontMetrics& fm, int width) {
  if (fm.horizontalAdvance(text) <= width) return text;
  QStringList words = text.split(' ');
  QString out, line;
  for (const QString& w : words) {
    QString candidate = line.isEmpty() ? w : line + ' ' + w;
    if (!line.trimmed().isEmpty() && fm.horizontalAdvance(candidate) > width) {
      out += (out.isEmpty() ? QString() : QString('\n')) + line;
      line = w;
    } else {
      line = candidate;
    }
  }
  out += (out.isEmpty() ? QString() : QString('\n')) + line;
  return out.trimmed();
}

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

// The whole text of a read-only edit is wider than the edit shows.
bool TextCut(QLineEdit* e) {
  QStyleOptionFrame option;
  option.initFrom(e);
  option.lineWidth =
      e->hasFrame() ? e->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, e) : 0;
  const QRect shown = e->style()->subElementRect(QStyle::SE_LineEditContents, &option, e);
  const QMargins margins = e->textMargins();
  // Qt keeps two pixels on each side of a line edit's text.
  const int room = shown.width() - margins.left() - margins.right() - 4;
  return e->fontMetrics().horizontalAdvance(e->text()) > room;
}

// The question boxes say "Да" and "Нет" even where Qt's Russian translation is not installed.
void SetYesNoTexts(QMessageBox& box) {
  if (QAbstractButton* yes = box.button(QMessageBox::Yes)) yes->setText(QString::fromUtf8("Да"));
  if (QAbstractButton* no = box.button(QMessageBox::No)) no->setText(QString::fromUtf8("Нет"));
}

}  // namespace

class QtDialogWindow;

// A change to a control, as a handler asked for it.
enum class Op { SetText, Enable, Show, SetChecked, ListAppend, ListClear, SetSelected, SetRange,
                SetPosition, SetLimit, SetFocus, SetIcon, SetTitle, End, Skip };

struct Change {
  QtDialogWindow* window;
  Op op;
  int id;
  int a;
  int b;
  std::string text;
};

struct QtHost::State : QObject {
  // How often the windows take what a worker wrote: often enough to look live, seldom enough
  // that a long journal costs one view update per batch, not per line.
  static constexpr int kFlushIntervalMs = 40;
  // A worker that writes faster than the windows take it waits (bounded) past this many.
  static constexpr size_t kMaxPending = 200000;

  State();
  // Carries out a change: at once on the user-interface thread (after what is queued), else
  // queued for it without waiting. Reads and dialogs take the queue first (Flush), so that
  // everything a thread wrote is in place before it is answered.
  void Post(Change change);
  void Flush();
  void Wake();
  // Forgets queued changes to a window that goes.
  void Forget(QtDialogWindow* window);

  ImageProvider images;
  bool busy = false;
  std::string stopQuestion;        // of the handler that runs; empty when it cannot be stopped
  std::atomic<bool> stop{false};   // set on the user-interface thread, read by the worker
  unsigned run = 0;                // counts RunBusy calls, so an answer knows its run
  QPointer<QMessageBox> stopBox;   // the stop question while it is shown
  std::set<QWidget*> busyWindows;
  std::vector<QtDialogWindow*> windows;                // built and not yet destroyed
  std::map<Dialog*, QtDialogWindow*> opened;          // by Open

  std::mutex pendingMutex;
  std::condition_variable pendingTaken;
  std::vector<Change> pending;    // written by workers, taken by Flush
  bool wakePosted = false;
  std::vector<Change> applying;   // the batch Flush works through (user-interface thread)
  size_t applied = 0;
  QTimer flushTimer;
  QElapsedTimer sinceFlush;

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

class QtDialogWindow : public QDialog, public DialogWindow {
 public:
  QtDialogWindow(QtHost& host, QtHost::State& state, Dialog& dialog, QWidget* parent);
  ~QtDialogWindow() override;

  Dialog& Owner() { return dialog_; }

  int32_t Handle() const override {
    return Read([&] {
      auto h = static_cast<int32_t>(const_cast<QtDialogWindow*>(this)->winId());
      return h ? h : 1;
    });
  }
  void SetIcon(int resourceId) override { Write(Op::SetIcon, resourceId); }
  std::string Title() const override { return Read([&] { return S(windowTitle()); }); }
  void SetTitle(const std::string& title) override { Write(Op::SetTitle, kNoId, 0, 0, title); }
  void End(int result) override { Write(Op::End, kNoId, result); }
  bool Has(int id) const override { return widgets_.count(id) != 0; }
  std::string Text(int id) const override {
    return Read([&] {
      QWidget* w = At(id);
      if (auto* e = qobject_cast<QLineEdit*>(w)) return S(e->text());
      if (auto* b = qobject_cast<QAbstractButton*>(w)) return S(w->property("zvText").toString().isNull() ? b->text() : w->property("zvText").toString());
      if (auto* l = qobject_cast<QLabel*>(w)) return S(l->text());
      if (auto* c = qobject_cast<QComboBox*>(w)) return S(c->currentText());
      return std::string();
    });
  }
  void SetText(int id, const std::string& text) override { Write(Op::SetText, id, 0, 0, text); }
  bool IsEnabled(int id) const override {
    return Read([&] { return At(id)->isEnabledTo(const_cast<QtDialogWindow*>(this)); });
  }
  void Enable(int id, bool enable) override { Write(Op::Enable, id, enable); }
  bool IsVisible(int id) const override {
    return Read([&] { return !At(id)->isHidden(); });
  }
  void Show(int id, bool show) override { Write(Op::Show, id, show); }
  bool IsChecked(int id) const override {
    return Read([&] {
      auto* b = qobject_cast<QAbstractButton*>(At(id));
      return b && b->isChecked();
    });
  }
  void SetChecked(int id, bool checked) override { Write(Op::SetChecked, id, checked); }
  void ListAppend(int id, const std::string& item) override {
    Write(Op::ListAppend, id, 0, 0, item);
  }
  void ListClear(int id) override { Write(Op::ListClear, id); }
  std::vector<std::string> ListItems(int id) const override {
    return Read([&] { return ListItemsHere(id); });
  }
  int SelectedIndex(int id) const override {
    return Read([&] {
      QWidget* w = At(id);
      if (auto* l = dynamic_cast<UniformListView*>(w))
        return !l->CopyOnly() && l->currentIndex().isValid() ? l->currentIndex().row() : -1;
      if (auto* c = qobject_cast<QComboBox*>(w)) return c->currentIndex();
      if (auto* t = qobject_cast<QTabWidget*>(w)) return t->currentIndex();
      return -1;
    });
  }
  void SetSelectedIndex(int id, int index) override { Write(Op::SetSelected, id, index); }
  void SetRange(int id, int low, int high) override { Write(Op::SetRange, id, low, high); }
  void SetPosition(int id, int position) override { Write(Op::SetPosition, id, position); }
  int Position(int id) const override {
    return Read([&] {
      auto* p = qobject_cast<QProgressBar*>(At(id));
      return p ? p->value() : 0;
    });
  }
  void SetLimitText(int id, int maxChars) override { Write(Op::SetLimit, id, maxChars); }
  void SetFocus(int id) override { Write(Op::SetFocus, id); }
  int FocusId() const override {
    return Read([&] {
      for (QWidget* w = focusWidget(); w && w != this; w = w->parentWidget()) {
        QVariant v = w->property(kIdProperty);
        if (v.isValid()) return v.toInt();
      }
      return kNoId;
    });
  }

  // Carries out one change on the user-interface thread; lines holds the ListAppend lines of
  // a run of them to one list (change.text is then unused).
  void Apply(Change& change, std::vector<std::string>* lines);

 protected:
  void keyPressEvent(QKeyEvent* e) override {
    if (e->modifiers() & ~(Qt::KeypadModifier)) {
      QDialog::keyPressEvent(e);
      return;
    }
    switch (e->key()) {
      case Qt::Key_Return:
      case Qt::Key_Enter:
        if (Accepting()) dialog_.KeyEnter();
        return;
      case Qt::Key_Escape:
        if (Accepting()) dialog_.KeyEscape();
        return;
      default:
        QDialog::keyPressEvent(e);
    }
  }
  void closeEvent(QCloseEvent* e) override {
    if (dialog_.IsEnded()) {
      e->accept();
      return;
    }
    e->ignore();
    if (Accepting()) dialog_.KeyEscape();
  }
  void reject() override {
    if (dialog_.IsEnded()) QDialog::reject();
    else if (Accepting()) dialog_.KeyEscape();
  }
  void accept() override {
    if (dialog_.IsEnded()) QDialog::accept();
  }

 private:
  template <typename F>
  auto Read(F&& f) const -> decltype(f()) {
    return OnGui([&] {
      state_.Flush();
      return f();
    });
  }
  void Write(Op op, int id, int a = 0, int b = 0, const std::string& text = {}) {
    state_.Post(Change{this, op, id, a, b, text});
  }
  // A window is deaf while a handler it started runs; dialogs opened meanwhile are not.
  bool Accepting() const {
    return !state_.busyWindows.count(const_cast<QtDialogWindow*>(this)) && !dialog_.IsEnded();
  }
  void Command(int id) {
    if (Accepting()) dialog_.OnCommand(id);
  }
  QWidget* At(int id) const {
    auto it = widgets_.find(id);
    if (it == widgets_.end()) throw std::out_of_range("no control " + std::to_string(id));
    return it->second;
  }
  const ControlTemplate& Layout(int id) const { return *dialog_.Template().Find(id); }
  std::vector<std::string> ListItemsHere(int id) const {
    std::vector<std::string> out;
    QWidget* w = At(id);
    if (auto* l = dynamic_cast<UniformListView*>(w))
      out = static_cast<const ListModel*>(l->model())->Items();
    else if (auto* c = qobject_cast<QComboBox*>(w))
      for (int i = 0; i < c->count(); ++i) out.push_back(S(c->itemText(i)));
    else if (auto* t = qobject_cast<QTabWidget*>(w))
      for (int i = 0; i < t->count(); ++i) out.push_back(S(t->tabText(i)));
    return out;
  }
  // Where a sorted drop-down list or tab control puts a new item (both are short).
  int SortedIndex(QWidget* w, const std::string& item) const {
    return static_cast<int>(SortedInsertIndex(ListItemsHere(IdOf(w)), item));
  }
  int IdOf(QWidget* w) const { return w->property(kIdProperty).toInt(); }
  void AppendLines(int id, std::vector<std::string>& lines);
  void ApplyEnable(QWidget* w, bool enable);
  void SetButtonText(QAbstractButton* b, const QString& text) {
    b->setProperty("zvText", text);
    const ControlTemplate* layout = nullptr;
    QVariant v = b->property(kIdProperty);
    if (v.isValid()) layout = dialog_.Template().Find(v.toInt());
    if (layout && layout->Has(style::Multiline))
      b->setText(WrapWords(text, QFontMetrics(b->font()), b->width() - 8));
    else
      b->setText(text);
  }
  void Build();

  QtHost& host_;
  QtHost::State& state_;
  Dialog& dialog_;
  std::map<int, QWidget*> widgets_;
  // The control that had the focus when a handler disabled it, and where Qt moved the focus:
  // when the control is enabled again and the focus has not been put elsewhere since, it
  // gets it back (a second key press then goes where the first went).
  QPointer<QWidget> displacedFocus_;
  QPointer<QWidget> focusMovedTo_;
};

void QtDialogWindow::ApplyEnable(QWidget* w, bool enable) {
  const bool hadFocus = !enable && focusWidget() == w;
  w->setEnabled(enable);
  if (hadFocus) {
    if (!displacedFocus_) displacedFocus_ = w;
    focusMovedTo_ = focusWidget();
  } else if (enable && displacedFocus_ == w) {
    if (focusWidget() == focusMovedTo_ || !focusWidget()) w->setFocus(Qt::OtherFocusReason);
    displacedFocus_ = nullptr;
    focusMovedTo_ = nullptr;
  }
}

void QtDialogWindow::AppendLines(int id, std::vector<std::string>& lines) {
  QWidget* w = At(id);
  if (auto* l = dynamic_cast<UniformListView*>(w)) {
    static_cast<ListModel*>(l->model())->AppendLines(lines);
    return;
  }
  const bool sorted = Layout(id).Has(style::Sort);
  for (const std::string& item : lines) {
    if (auto* c = qobject_cast<QComboBox*>(w)) {
      int at = sorted ? SortedIndex(w, item) : c->count();
      int prev = c->currentIndex();
      QSignalBlocker block(c);
      c->insertItem(at, Q(item));
      if (prev < 0) c->setCurrentIndex(-1);
    } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
      int at = sorted ? SortedIndex(w, item) : t->count();
      QSignalBlocker block(t);
      t->insertTab(at, new QWidget, Q(item));
    }
  }
}

void QtDialogWindow::Apply(Change& c, std::vector<std::string>* lines) {
  switch (c.op) {
    case Op::SetIcon: {
      QIcon icon;
      for (int px : {16, 32, 48}) icon.addPixmap(host_.Image(c.id, QSize(px, px)));
      setWindowIcon(icon);
      return;
    }
    case Op::SetTitle:
      setWindowTitle(Q(c.text));
      return;
    case Op::End:
      done(c.a);
      return;
    case Op::SetFocus: {
      if (c.id == kNoId) return;
      displacedFocus_ = nullptr;
      focusMovedTo_ = nullptr;
      QWidget* w = At(c.id);
      w->setFocus(Qt::TabFocusReason);
      if (auto* e = qobject_cast<QLineEdit*>(w)) e->selectAll();
      return;
    }
    case Op::ListAppend: {
      if (lines) {
        AppendLines(c.id, *lines);
      } else {
        std::vector<std::string> one{std::move(c.text)};
        AppendLines(c.id, one);
      }
      return;
    }
    default:
      break;
  }
  QWidget* w = At(c.id);
  switch (c.op) {
    case Op::SetText: {
      if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // A program's text is not filtered the way typing is, as on the platform.
        const QValidator* v = e->validator();
        e->setValidator(nullptr);
        int limit = e->maxLength();
        e->setMaxLength(32767);
        e->setText(Q(c.text));
        e->setMaxLength(std::max(limit, static_cast<int>(e->text().size())));
        e->setValidator(v);
        e->setCursorPosition(0);
        // A status line longer than its field is shown whole on hover.
        if (e->isReadOnly()) e->setToolTip(TextCut(e) ? e->text() : QString());
      } else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        SetButtonText(b, Q(c.text));
      } else if (auto* l = qobject_cast<QLabel*>(w)) {
        l->setText(Q(c.text));
      }
      return;
    }
    case Op::Enable: ApplyEnable(w, c.a != 0); return;
    case Op::Show: w->setVisible(c.a != 0); return;
    case Op::SetChecked:
      if (auto* b = qobject_cast<QAbstractButton*>(w)) b->setChecked(c.a != 0);
      return;
    case Op::ListClear:
      if (auto* l = dynamic_cast<UniformListView*>(w)) {
        static_cast<ListModel*>(l->model())->Clear();
      } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
        QSignalBlocker block(cb);
        cb->clear();
      } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
        QSignalBlocker block(t);
        while (t->count()) delete t->widget(0);
      }
      return;
    case Op::SetSelected:
      if (auto* l = dynamic_cast<UniformListView*>(w)) {
        QAbstractItemModel* m = l->model();
        if (c.a >= 0 && c.a < m->rowCount()) l->setCurrentIndex(m->index(c.a, 0));
        else l->setCurrentIndex({});
      } else if (auto* cb = qobject_cast<QComboBox*>(w)) {
        cb->setCurrentIndex(c.a);
      } else if (auto* t = qobject_cast<QTabWidget*>(w)) {
        QSignalBlocker block(t);
        t->setCurrentIndex(c.a);
      }
      return;
    case Op::SetRange:
      if (auto* p = qobject_cast<QProgressBar*>(w)) p->setRange(c.a, c.b);
      return;
    case Op::SetPosition:
      if (auto* p = qobject_cast<QProgressBar*>(w))
        p->setValue(std::clamp(c.a, p->minimum(), p->maximum()));
      return;
    case Op::SetLimit:
      if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // Like the platform, a limit below the text already there cuts nothing.
        e->setMaxLength(std::max(c.a > 0 ? c.a : 32767, static_cast<int>(e->text().size())));
        e->setProperty("zvLimit", c.a);
      }
      return;
    default:
      return;
  }
}

QtDialogWindow::QtDialogWindow(QtHost& host, QtHost::State& state, Dialog& dialog,
                               QWidget* parent)
    : QDialog(parent), host_(host), state_(state), dialog_(dialog) {
  state_.windows.push_back(this);
  Build();
}

QtDialogWindow::~QtDialogWindow() {
  // What was written to it is done while it is whole; nothing can be written after.
  state_.Flush();
  state_.Forget(this);
  std::erase(state_.windows, this);
  state_.busyWindows.erase(this);
}

void QtDialogWindow::Build() {
  const DialogTemplate& t = dialog_.Template();
  QFont font = QtHost::DialogFont(t);
  setFont(font);
  BaseUnits bu = QtHost::FontBaseUnits(font);
  PixelRect size = ToPixels({0, 0, t.width, t.height}, bu);
  setFixedSize(size.width, size.height);
  setWindowTitle(Q(t.caption));
  Qt::WindowFlags flags = (t.style & dialogstyle::AppWindow) ? Qt::Window : Qt::Dialog;
  flags |= Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::MSWindowsFixedSizeDialogHint;
  if (t.style & dialogstyle::SysMenu) flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
  if (t.style & dialogstyle::MinimizeBox) flags |= Qt::WindowMinimizeButtonHint;
  setWindowFlags(flags);
  setSizeGripEnabled(false);

  QWidget* previousStop = nullptr;
  QTabWidget* tabs = nullptr;
  for (const ControlTemplate& c : t.controls) {
    PixelRect px = ToPixels(c.rect, bu);
    QWidget* w = nullptr;
    switch (c.kind) {
      case ControlKind::PushButton: {
        auto* b = new QPushButton(this);
        b->setAutoDefault(false);
        b->setDefault(false);
        w = b;
        b->setGeometry(px.x, px.y, px.width, px.height);
        int id = c.id;
        connect(b, &QPushButton::clicked, this, [this, id] { Command(id); });
        break;
      }
      case ControlKind::CheckBox: {
        auto* b = new QCheckBox(this);
        w = b;
        int id = c.id;
        connect(b, &QCheckBox::clicked, this, [this, id] { Command(id); });
        break;
      }
      case ControlKind::Edit: {
        auto* e = new QLineEdit(this);
        if (c.Has(style::Number))
          e->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), e));
        e->setReadOnly(c.Has(style::ReadOnly));
        e->setFrame(c.Has(style::Border) || !c.Has(style::ReadOnly));
        if (c.Has(style::Password)) e->setEchoMode(QLineEdit::Password);
        w = e;
        break;
      }
      case ControlKind::ListBox: {
        auto* l = new UniformListView(this);
        l->setModel(new ListModel(c.Has(style::Sort), l));
        // A list without a selection of its own still lets the user select lines to copy.
        l->SetCopyOnly(c.Has(style::NoSelection));
        l->setSelectionMode(c.Has(style::NoSelection) ? QAbstractItemView::ExtendedSelection
                                                      : QAbstractItemView::SingleSelection);
        l->setVerticalScrollBarPolicy(c.Has(style::VScroll) ? Qt::ScrollBarAsNeeded
                                                            : Qt::ScrollBarAlwaysOff);
        l->setFrameShape(c.Has(style::Border) ? QFrame::StyledPanel : QFrame::NoFrame);
        w = l;
        break;
      }
      case ControlKind::DropDownList: {
        auto* cb = new QComboBox(this);
        cb->setEditable(false);
        cb->setMaxVisibleItems(std::max(1, (px.height - cb->sizeHint().height()) /
                                               std::max(1, QFontMetrics(font).height())));
        px.height = std::min(px.height, cb->sizeHint().height());
        w = cb;
        break;
      }
      case ControlKind::TabControl: {
        tabs = new QTabWidget(this);
        tabs->setFocusPolicy(Qt::NoFocus);
        tabs->tabBar()->setFocusPolicy(c.Has(style::TabStop) ? Qt::TabFocus : Qt::NoFocus);
        int id = c.id;
        // Switching pages only shows and hides controls: it is taken while a handler runs.
        connect(tabs, &QTabWidget::currentChanged, this, [this, id](int) {
          if (!dialog_.IsEnded()) dialog_.OnNotify(id, Notification::SelectionChanged);
        });
        w = tabs;
        break;
      }
      case ControlKind::ProgressBar: {
        auto* p = new QProgressBar(this);
        p->setTextVisible(false);
        p->setRange(0, 100);
        p->setValue(0);
        w = p;
        break;
      }
      case ControlKind::Label: {
        auto* l = new QLabel(this);
        l->setAlignment((c.Has(style::Center) ? Qt::AlignHCenter : Qt::AlignLeft) | Qt::AlignTop);
        l->setWordWrap(true);
        w = l;
        break;
      }
      case ControlKind::Picture: {
        auto* l = new QLabel(this);
        l->setPixmap(host_.Image(c.imageId, QSize(px.width, px.height)));
        l->setScaledContents(false);
        w = l;
        break;
      }
    }
    w->setGeometry(px.x, px.y, px.width, px.height);
    if (c.id != kNoId) {
      w->setObjectName(QString("id%1").arg(c.id));
      w->setProperty(kIdProperty, c.id);
      if (!widgets_.count(c.id)) widgets_[c.id] = w;
    }
    if (auto* b = qobject_cast<QAbstractButton*>(w)) SetButtonText(b, Q(c.text));
    else if (auto* l = qobject_cast<QLabel*>(w); l && c.kind == ControlKind::Label) l->setText(Q(c.text));
    bool stop = c.Has(style::TabStop) && c.kind != ControlKind::Label &&
                c.kind != ControlKind::Picture && c.kind != ControlKind::ProgressBar;
    if (c.kind != ControlKind::TabControl) w->setFocusPolicy(stop ? Qt::StrongFocus : Qt::NoFocus);
    if (stop) {
      // Of a tab control, its bar takes the focus (and then the arrow keys).
      QWidget* focusTarget = c.kind == ControlKind::TabControl ? tabs->tabBar() : w;
      if (previousStop) QWidget::setTabOrder(previousStop, focusTarget);
      previousStop = focusTarget;
    }
    if (c.Has(style::Disabled)) w->setEnabled(false);
    if (c.Has(style::Hidden)) w->hide();
  }
  // The tab control is a frame behind the pages' controls, which are its siblings.
  if (tabs) tabs->lower();
}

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
  if (!busyWindows.count(window)) return false;
  if (e->type() != QEvent::Close && !(e->type() == QEvent::KeyPress &&
                                      IsPlainEscape(*static_cast<QKeyEvent*>(e))) &&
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
  if (std::find(windows.begin(), windows.end(), window) == windows.end()) return false;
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
    if (busy && run == asked && box->clickedButton() == box->button(QMessageBox::Yes))
      stop = true;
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
  QObject::disconnect(box, nullptr, this, nullptr);
  delete box;
}

QtHost::State::State() {
  flushTimer.setSingleShot(true);
  QObject::connect(&flushTimer, &QTimer::timeout, this, [this] { Flush(); });
}

void QtHost::State::Post(Change change) {
  if (OnGuiThread()) {
    Flush();
    change.window->Apply(change, nullptr);
    return;
  }
  std::unique_lock lock(pendingMutex);
  pending.push_back(std::move(change));
  if (!wakePosted) {
    wakePosted = true;
    QMetaObject::invokeMethod(this, [this] { Wake(); }, Qt::QueuedConnection);
  }
  if (pending.size() >= kMaxPending)
    pendingTaken.wait_for(lock, std::chrono::seconds(5),
                          [this] { return pending.size() < kMaxPending; });
}

void QtHost::State::Wake() {
  const qint64 since = sinceFlush.isValid() ? sinceFlush.elapsed() : kFlushIntervalMs;
  if (since >= kFlushIntervalMs) {
    Flush();
  } else if (!flushTimer.isActive()) {
    flushTimer.start(static_cast<int>(kFlushIntervalMs - since));
  }
}

void QtHost::State::Flush() {
  {
    std::lock_guard lock(pendingMutex);
    wakePosted = false;
    if (!pending.empty()) {
      if (applying.empty()) applying.swap(pending);
      else std::move(pending.begin(), pending.end(), std::back_inserter(applying));
      pending.clear();
    }
  }
  pendingTaken.notify_all();
  flushTimer.stop();
  sinceFlush.start();
  // A field written again later in the batch shows only its last value: the earlier writes
  // are skipped (a handler writes every field back after each document).
  if (applied == 0 && applying.size() > 1) {
    std::map<std::tuple<QtDialogWindow*, Op, int>, size_t> last;
    for (size_t i = applying.size(); i-- > 0;) {
      Change& c = applying[i];
      if (c.op != Op::SetText && c.op != Op::SetChecked && c.op != Op::SetLimit &&
          c.op != Op::SetTitle)
        continue;
      auto [at, fresh] = last.try_emplace({c.window, c.op, c.id}, i);
      if (!fresh) c.op = Op::Skip;
    }
  }
  // A change may call back into a window (a focus move, a page switch) and so here again: the
  // inner call goes on where this one is, so the order stays.
  std::vector<std::string> lines;
  while (applied < applying.size()) {
    Change c = std::move(applying[applied++]);
    if (c.op == Op::Skip) continue;
    if (c.op == Op::ListAppend) {
      // A run of lines to one list becomes one insertion.
      lines.clear();
      lines.push_back(std::move(c.text));
      while (applied < applying.size() && applying[applied].op == Op::ListAppend &&
             applying[applied].window == c.window && applying[applied].id == c.id)
        lines.push_back(std::move(applying[applied++].text));
      c.window->Apply(c, &lines);
    } else {
      c.window->Apply(c, nullptr);
    }
  }
  applying.clear();
  applied = 0;
}

void QtHost::State::Forget(QtDialogWindow* window) {
  std::lock_guard lock(pendingMutex);
  std::erase_if(pending, [window](const Change& c) { return c.window == window; });
}

QWidget* QtHost::State::ParentWindow() const {
  QWidget* m = QApplication::activeModalWidget();
  // Never the stop question: it is deleted when the run ends, and a dialog it owned with it.
  if (m && m == stopBox) m = m->parentWidget();
  if (m) return m;
  if (QWidget* a = QApplication::activeWindow()) return a;
  for (auto it = windows.rbegin(); it != windows.rend(); ++it)
    if ((*it)->isVisible()) return *it;
  return nullptr;
}

QtHost::QtHost(ImageProvider images) : state_(std::make_unique<State>()) {
  state_->images = std::move(images);
  QCoreApplication::instance()->installEventFilter(state_.get());
}

QtHost::~QtHost() {
  while (!state_->opened.empty()) Close(*state_->opened.begin()->first);
  if (QCoreApplication::instance()) QCoreApplication::instance()->removeEventFilter(state_.get());
}

QPixmap QtHost::Image(int resourceId, QSize size) const {
  if (state_->images) return state_->images(resourceId, size);
  QPixmap p(size);
  p.fill(Qt::transparent);
  return p;
}

QFont QtHost::DialogFont(const DialogTemplate& t) {
  QFont f;
  QStringList families;
  if (!t.fontName.empty()) families << Q(t.fontName);
  families << "Microsoft Sans Serif" << "Liberation Sans" << "Arimo" << "DejaVu Sans";
  f.setFamilies(families);
  f.setPointSize(t.fontPoints > 0 ? t.fontPoints : 8);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

BaseUnits QtHost::FontBaseUnits(const QFont& font) {
  QFontMetrics fm(font);
  return BaseUnitsFromFont(fm.horizontalAdvance(QString::fromLatin1(kAverageWidthSample)),
                           fm.height());
}

bool QtHost::Busy() const { return state_->busy; }

bool QtHost::CanStop() const { return state_->busy && !state_->stopQuestion.empty(); }

void QtHost::RequestStop() { state_->stop = true; }

bool QtHost::StopRequested() { return state_->stop; }

MessageAnswer QtHost::MessageBox(const std::string& text, MessageButtons buttons,
                                 MessageIcon icon) {
  return TitledMessageBox(text, QCoreApplication::applicationName().toStdString(), buttons, icon);
}

MessageAnswer QtHost::TitledMessageBox(const std::string& text, const std::string& title,
                                       MessageButtons buttons, MessageIcon icon) {
  return OnGui([&] {
    state_->Flush();
    QMessageBox::Icon i = QMessageBox::NoIcon;
    switch (icon) {
      case MessageIcon::None: i = QMessageBox::NoIcon; break;
      case MessageIcon::Stop: i = QMessageBox::Critical; break;
      case MessageIcon::Question: i = QMessageBox::Question; break;
      case MessageIcon::Warning: i = QMessageBox::Warning; break;
      case MessageIcon::Information: i = QMessageBox::Information; break;
    }
    QMessageBox box(i, Q(title), Q(text),
                    buttons == MessageButtons::YesNo ? (QMessageBox::Yes | QMessageBox::No)
                                                     : QMessageBox::Ok,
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
    state_->Flush();
    QFileDialog dlg(state_->ParentWindow(), QString::fromUtf8("Сохранить как"));
    dlg.setAcceptMode(QFileDialog::AcceptSave);
    dlg.setFileMode(QFileDialog::AnyFile);
    dlg.setOption(QFileDialog::DontConfirmOverwrite, true);
    if (!request.defaultExtension.empty()) dlg.setDefaultSuffix(Q(request.defaultExtension));
    QStringList filters;
    for (const FilterEntry& f : ParseFilter(request.filter)) {
      QString d = Q(f.description);
      if (int paren = d.lastIndexOf('('); paren > 0) d = d.left(paren).trimmed();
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
    state_->Flush();
    QtDialogWindow window(*this, *state_, dialog, state_->ParentWindow());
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
    state_->Flush();
    auto* window = new QtDialogWindow(*this, *state_, dialog, nullptr);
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
    state_->Flush();
    auto it = state_->opened.find(&dialog);
    if (it == state_->opened.end()) return;
    QtDialogWindow* window = it->second;
    state_->opened.erase(it);
    if (!dialog.IsEnded()) dialog.EndDialog(kIdCancel);
    dialog.DetachWindow();
    delete window;
  });
}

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
  state_->Flush();
  state_->busy = true;
  ++state_->run;
  state_->stopQuestion = stopQuestion;
  for (QtDialogWindow* w : state_->windows) state_->busyWindows.insert(w);
  QApplication::setOverrideCursor(Qt::BusyCursor);
  std::exception_ptr error;
  QEventLoop loop;
  std::thread worker([&] {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
    QMetaObject::invokeMethod(&loop, [&loop] { loop.quit(); }, Qt::QueuedConnection);
  });
  loop.exec();
  worker.join();
  state_->Flush();
  state_->DropStopQuestion();
  QApplication::restoreOverrideCursor();
  state_->busyWindows.clear();
  state_->busy = false;
  state_->stopQuestion.clear();
  if (error) std::rethrow_exception(error);
}

}  // namespace platform::dialogs::qt
