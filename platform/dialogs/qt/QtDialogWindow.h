// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractButton>
#include <QCloseEvent>
#include <QComboBox>
#include <QDialog>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPointer>
#include <QProgressBar>
#include <QSize>
#include <QTabWidget>
#include <functional>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dialogs/Collate.h"
#include "platform/dialogs/Dialog.h"
#include "platform/dialogs/DialogUnits.h"
#include "platform/dialogs/qt/ChangeQueue.h"
#include "platform/dialogs/qt/GuiThread.h"
#include "platform/dialogs/qt/ListModel.h"

namespace platform::dialogs::qt {

class QtDialogWindow;

// What the windows of one host share.
struct WindowRoom {
  // Draws bitmap and icon resources by id, at the size asked for.
  std::function<QPixmap(int resourceId, QSize size)> images;
  ChangeQueue changes;
  std::set<QWidget*> busyWindows;        // deaf while the handler they started runs
  std::vector<QtDialogWindow*> windows;  // built and not yet destroyed

  QPixmap Image(int resourceId, QSize size) const;
};

// The font a template asks for, or the closest sans font there is.
QFont TemplateFont(const DialogTemplate& dialogTemplate);
BaseUnits TemplateBaseUnits(const QFont& font);

// The name of the property that holds a widget's control id.
extern const char* const kIdProperty;
// A multi-line button breaks its text between words where one line is too wide.
QString WrapWords(const QString& text, const QFontMetrics& fm, int width);

// A dialog built from its template as Qt widgets.
class QtDialogWindow : public QDialog, public DialogWindow, public ChangeTarget {
 public:
  QtDialogWindow(WindowRoom& room, Dialog& dialog, QWidget* parent);
  ~QtDialogWindow() override;

  int32_t Handle() const override {
    return Read([&] {
      auto h = static_cast<int32_t>(const_cast<QtDialogWindow*>(this)->winId());
      return h ? h : 1;
    });
  }
  void SetIcon(int resourceId) override { Write(Op::SetIcon, resourceId); }
  std::string Title() const override {
    return Read([&] { return S(windowTitle()); });
  }
  void SetTitle(const std::string& title) override { Write(Op::SetTitle, kNoId, 0, 0, title); }
  void End(int result) override { Write(Op::End, kNoId, result); }
  bool Has(int id) const override { return widgets_.count(id) != 0; }
  std::string Text(int id) const override {
    return Read([&] {
      QWidget* w = At(id);
      if (auto* e = qobject_cast<QLineEdit*>(w)) return S(e->text());
      if (auto* b = qobject_cast<QAbstractButton*>(w))
        return S(w->property("zvText").toString().isNull() ? b->text()
                                                           : w->property("zvText").toString());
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
  void Apply(Change& change, std::vector<std::string>* lines) override;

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
    if (dialog_.IsEnded())
      QDialog::reject();
    else if (Accepting())
      dialog_.KeyEscape();
  }
  void accept() override {
    if (dialog_.IsEnded()) QDialog::accept();
  }

 private:
  template <typename F>
  auto Read(F&& f) const -> decltype(f()) {
    return OnGui([&] {
      room_.changes.Flush();
      return f();
    });
  }
  void Write(Op op, int id, int a = 0, int b = 0, const std::string& text = {}) {
    room_.changes.Post(Change{this, op, id, a, b, text});
  }
  // A window is deaf while a handler it started runs; dialogs opened meanwhile are not.
  bool Accepting() const {
    return !room_.busyWindows.count(const_cast<QtDialogWindow*>(this)) && !dialog_.IsEnded();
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

  WindowRoom& room_;
  Dialog& dialog_;
  std::map<int, QWidget*> widgets_;
  // The control that had the focus when a handler disabled it, and where Qt moved the focus:
  // when the control is enabled again and the focus has not been put elsewhere since, it
  // gets it back (a second key press then goes where the first went).
  QPointer<QWidget> displacedFocus_;
  QPointer<QWidget> focusMovedTo_;
};

}  // namespace platform::dialogs::qt
