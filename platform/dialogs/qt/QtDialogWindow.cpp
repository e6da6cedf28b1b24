// SPDX-License-Identifier: MIT
#include "platform/dialogs/qt/QtDialogWindow.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QIcon>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabBar>
#include <algorithm>

namespace platform::dialogs::qt {

const char* const kIdProperty = "zvControlId";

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

namespace {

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

}  // namespace

QPixmap WindowRoom::Image(int resourceId, QSize size) const {
  if (images) return images(resourceId, size);
  QPixmap p(size);
  p.fill(Qt::transparent);
  return p;
}

QFont TemplateFont(const DialogTemplate& t) {
  QFont f;
  QStringList families;
  if (!t.fontName.empty()) families << Q(t.fontName);
  families << "Microsoft Sans Serif"
           << "Liberation Sans"
           << "Arimo"
           << "DejaVu Sans";
  f.setFamilies(families);
  f.setPointSize(t.fontPoints > 0 ? t.fontPoints : 8);
  f.setStyleHint(QFont::SansSerif);
  return f;
}

BaseUnits TemplateBaseUnits(const QFont& font) {
  QFontMetrics fm(font);
  return BaseUnitsFromFont(fm.horizontalAdvance(QString::fromLatin1(kAverageWidthSample)),
                           fm.height());
}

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
      for (int px : {16, 32, 48}) icon.addPixmap(room_.Image(c.id, QSize(px, px)));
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
    case Op::Enable:
      ApplyEnable(w, c.a != 0);
      return;
    case Op::Show:
      w->setVisible(c.a != 0);
      return;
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
        if (c.a >= 0 && c.a < m->rowCount())
          l->setCurrentIndex(m->index(c.a, 0));
        else
          l->setCurrentIndex({});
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

QtDialogWindow::QtDialogWindow(WindowRoom& room, Dialog& dialog, QWidget* parent)
    : QDialog(parent), room_(room), dialog_(dialog) {
  room_.windows.push_back(this);
  Build();
}

QtDialogWindow::~QtDialogWindow() {
  // What was written to it is done while it is whole; nothing can be written after.
  room_.changes.Flush();
  room_.changes.Forget(this);
  std::erase(room_.windows, this);
  room_.busyWindows.erase(this);
}

void QtDialogWindow::Build() {
  const DialogTemplate& t = dialog_.Template();
  QFont font = TemplateFont(t);
  setFont(font);
  BaseUnits bu = TemplateBaseUnits(font);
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
        cb->setMaxVisibleItems(std::max(
            1, (px.height - cb->sizeHint().height()) / std::max(1, QFontMetrics(font).height())));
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
        l->setPixmap(room_.Image(c.imageId, QSize(px.width, px.height)));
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
    if (auto* b = qobject_cast<QAbstractButton*>(w))
      SetButtonText(b, Q(c.text));
    else if (auto* l = qobject_cast<QLabel*>(w); l && c.kind == ControlKind::Label)
      l->setText(Q(c.text));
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

}  // namespace platform::dialogs::qt
