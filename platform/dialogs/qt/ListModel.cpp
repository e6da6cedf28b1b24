// SPDX-License-Identifier: MIT
#include "platform/dialogs/qt/ListModel.h"

#include <QClipboard>
#include <QEvent>
#include <QGuiApplication>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QToolTip>
#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

#include "platform/dialogs/Collate.h"

namespace platform::dialogs::qt {

// Keeps the lines of a list box as packed UTF-8 and shows them in a view that scrolls by whole
// rows. A line goes through ListModel::AppendLines into LineStore, which copies its bytes into a
// block and notes block, offset and length in the index; the model's insertion signals then make
// the view renew its scroll range and repaint. The view stores no row positions: it works them out
// from the scroll bar's value, which is the top row, and from the one row height. That height is a
// divisor throughout, so it has to be set before any geometry is asked for.
std::string_view LineStore::At(size_t row) const {
  const Entry& e = index_.at(row);
  return {blocks_[e.block].bytes.get() + e.offset, e.length};
}

void LineStore::Insert(size_t row, std::string_view line) {
  // A line longer than a block gets a block of its own; the index counts to 4 GiB a line.
  line = line.substr(0, std::min<size_t>(line.size(), std::numeric_limits<uint32_t>::max()));
  if (blocks_.empty() || blocks_.back().capacity - blocks_.back().used < line.size()) {
    Block b;
    b.capacity = std::max(kBlockBytes, line.size());
    b.bytes = std::make_unique<char[]>(b.capacity);
    blocks_.push_back(std::move(b));
  }
  Block& b = blocks_.back();
  if (!line.empty()) std::memcpy(b.bytes.get() + b.used, line.data(), line.size());
  Entry e{static_cast<uint32_t>(blocks_.size() - 1), static_cast<uint32_t>(b.used),
          static_cast<uint32_t>(line.size())};
  b.used += line.size();
  if (row >= index_.size())
    index_.push_back(e);
  else
    index_.insert(index_.begin() + static_cast<std::ptrdiff_t>(row), e);
}

void LineStore::Clear() {
  blocks_.clear();
  blocks_.shrink_to_fit();
  std::deque<Entry>().swap(index_);
}

// Blocks count with their whole capacity, so the free room at their ends is included.
size_t LineStore::Bytes() const {
  size_t n = index_.size() * sizeof(Entry);
  for (const Block& b : blocks_) n += b.capacity;
  return n;
}

ListModel::ListModel(bool sorted, QObject* parent) : QAbstractListModel(parent), sorted_(sorted) {}

// A valid parent is a line, and lines have no children. The count is capped because Qt numbers
// rows with int.
int ListModel::rowCount(const QModelIndex& parent) const {
  if (parent.isValid()) return 0;
  return static_cast<int>(std::min<size_t>(store_.Size(), std::numeric_limits<int>::max()));
}

QVariant ListModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || index.row() >= rowCount() || role != Qt::DisplayRole) return {};
  std::string_view s = store_.At(static_cast<size_t>(index.row()));
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

size_t ListModel::SortedRow(std::string_view line) const {
  // After every line that does not sort after it.
  size_t low = 0, high = store_.Size();
  while (low < high) {
    size_t mid = low + (high - low) / 2;
    if (CollateLess(line, store_.At(mid)))
      high = mid;
    else
      low = mid + 1;
  }
  return low;
}

void ListModel::AppendLines(std::vector<std::string>& lines) {
  if (lines.empty()) return;
  if (!sorted_) {
    // Both row numbers are inclusive: 3 lines added to 10 are announced as 10 to 12. An empty
    // batch would give a last row before the first, hence the early return above.
    const int first = rowCount();
    beginInsertRows({}, first, first + static_cast<int>(lines.size()) - 1);
    for (const std::string& line : lines) store_.Append(line);
    endInsertRows();
    return;
  }
  // Neighbours in the batch may land far apart, so each is announced alone, and its row is looked
  // up after the line before it has been stored.
  for (const std::string& line : lines) {
    const size_t row = SortedRow(line);
    beginInsertRows({}, static_cast<int>(row), static_cast<int>(row));
    store_.Insert(row, line);
    endInsertRows();
  }
}

void ListModel::Clear() {
  beginResetModel();
  store_.Clear();
  endResetModel();
}

std::vector<std::string> ListModel::Items() const {
  std::vector<std::string> out;
  out.reserve(store_.Size());
  for (size_t i = 0; i < store_.Size(); ++i) out.emplace_back(store_.At(i));
  return out;
}

UniformListView::UniformListView(QWidget* parent) : QAbstractItemView(parent) {
  setVerticalScrollMode(ScrollPerItem);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setEditTriggers(NoEditTriggers);
  ComputeRowHeight();
}

// The lower bound of 1 keeps the divisions by rowHeight_ valid whatever the font reports.
void UniformListView::ComputeRowHeight() {
  // The height a list box gives a line of its font: the text and a pixel above and below.
  rowHeight_ = std::max(1, fontMetrics().height() + 2);
}

int UniformListView::Rows() const { return model() ? model()->rowCount(rootIndex()) : 0; }

int UniformListView::VisibleRows() const { return std::max(1, viewport()->height() / rowHeight_); }

int UniformListView::TopRow() const { return verticalScrollBar()->value(); }

// Also true when all rows fit, since the maximum is then 0.
bool UniformListView::AtEnd() const {
  return verticalScrollBar()->value() >= verticalScrollBar()->maximum();
}

int UniformListView::verticalOffset() const { return TopRow() * rowHeight_; }

// A row above the top gets a negative y: row 3 with top row 5 and 15-pixel rows lies at -30.
QRect UniformListView::visualRect(const QModelIndex& index) const {
  if (!index.isValid() || index.model() != model()) return {};
  return QRect(0, (index.row() - TopRow()) * rowHeight_, viewport()->width(), rowHeight_);
}

void UniformListView::scrollTo(const QModelIndex& index, ScrollHint hint) {
  if (!index.isValid()) return;
  const int row = index.row(), top = TopRow(), shown = VisibleRows();
  int target = top;
  switch (hint) {
    case PositionAtTop:
      target = row;
      break;
    case PositionAtBottom:
      target = row - shown + 1;
      break;
    case PositionAtCenter:
      target = row - shown / 2;
      break;
    case EnsureVisible:
      if (row < top)
        target = row;
      else if (row >= top + shown)
        target = row - shown + 1;
      break;
  }
  verticalScrollBar()->setValue(target);
}

QModelIndex UniformListView::indexAt(const QPoint& point) const {
  // A negative y has to be refused first: integer division rounds toward zero, so -5 would
  // otherwise name the top row.
  if (!model() || point.y() < 0) return {};
  const int row = TopRow() + point.y() / rowHeight_;
  if (row >= Rows()) return {};
  return model()->index(row, 0, rootIndex());
}

QModelIndex UniformListView::moveCursor(CursorAction action, Qt::KeyboardModifiers) {
  const int rows = Rows();
  if (rows == 0) return {};
  const QModelIndex current = currentIndex();
  int row = current.isValid() ? current.row() : -1;
  switch (action) {
    case MoveUp:
    case MovePrevious:
      row = row < 0 ? 0 : row - 1;
      break;
    case MoveDown:
    case MoveNext:
      row = row + 1;
      break;
    case MovePageUp:
      row = (row < 0 ? TopRow() : row) - VisibleRows();
      break;
    case MovePageDown:
      row = (row < 0 ? TopRow() : row) + VisibleRows();
      break;
    case MoveHome:
      row = 0;
      break;
    case MoveEnd:
      row = rows - 1;
      break;
    default:
      return current;
  }
  return model()->index(std::clamp(row, 0, rows - 1), 0, rootIndex());
}

void UniformListView::setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) {
  if (!model() || !selectionModel()) return;
  const int rows = Rows();
  if (rows == 0) return;
  // A rectangle dragged upward has a negative height; normalizing it puts top above bottom. Both
  // ends are then clamped to existing rows.
  const QRect r = rect.normalized();
  int first = std::clamp(TopRow() + r.top() / rowHeight_, 0, rows - 1);
  int last = std::clamp(TopRow() + r.bottom() / rowHeight_, 0, rows - 1);
  QItemSelection selection(model()->index(first, 0, rootIndex()),
                           model()->index(last, 0, rootIndex()));
  selectionModel()->select(selection, flags);
}

QRegion UniformListView::visualRegionForSelection(const QItemSelection& selection) const {
  QRegion region;
  const int top = TopRow(), bottom = top + VisibleRows();
  for (const QItemSelectionRange& range : selection) {
    const int first = std::max(range.top(), top), last = std::min(range.bottom(), bottom);
    if (first > last) continue;
    region +=
        QRect(0, (first - top) * rowHeight_, viewport()->width(), (last - first + 1) * rowHeight_);
  }
  return region;
}

void UniformListView::paintEvent(QPaintEvent*) {
  if (!model()) return;
  QPainter painter(viewport());
  QStyleOptionViewItem option;
  initViewItemOption(&option);
  const int rows = Rows(), top = TopRow();
  // Includes the row cut off by the lower edge. With no rows this is -1 and the loop does not run.
  const int last = std::min(rows - 1, top + viewport()->height() / rowHeight_);
  const QModelIndex current = currentIndex();
  const QItemSelectionModel* selection = selectionModel();
  const QStyle::State base = option.state;
  for (int row = top; row <= last; ++row) {
    const QModelIndex index = model()->index(row, 0, rootIndex());
    QStyleOptionViewItem o = option;
    o.rect = QRect(0, (row - top) * rowHeight_, viewport()->width(), rowHeight_);
    o.state = base;
    if (selection && selection->isSelected(index)) o.state |= QStyle::State_Selected;
    if (index == current && hasFocus()) o.state |= QStyle::State_HasFocus;
    itemDelegateForIndex(index)->paint(&painter, o, index);
  }
}

void UniformListView::updateGeometries() {
  QScrollBar* bar = verticalScrollBar();
  const int shown = VisibleRows();
  // The largest value is the top row of the last full page: 100 rows with 6 shown give 94. A list
  // that fits gets 0 and cannot scroll.
  bar->setRange(0, std::max(0, Rows() - shown));
  bar->setPageStep(shown);
  bar->setSingleStep(1);
  QAbstractItemView::updateGeometries();
}

// Painting places rows by the scroll bar's value, so a new value needs a full repaint and no
// shifting of pixels.
void UniformListView::scrollContentsBy(int, int) { viewport()->update(); }

void UniformListView::rowsInserted(const QModelIndex& parent, int start, int end) {
  // The model already holds the new rows here: after 3 rows joined 10, Rows() is 13 and a start of
  // 10 counts as the end.
  const bool atEnd = start >= Rows() - (end - start + 1);
  // Asked before updateGeometries raises the maximum; afterwards the old position would no longer
  // look like the end.
  const bool follow = atEnd && AtEnd();
  QAbstractItemView::rowsInserted(parent, start, end);
  updateGeometries();
  if (follow) verticalScrollBar()->setValue(verticalScrollBar()->maximum());
  viewport()->update();
}

void UniformListView::rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) {
  QAbstractItemView::rowsAboutToBeRemoved(parent, start, end);
  viewport()->update();
}

void UniformListView::reset() {
  QAbstractItemView::reset();
  updateGeometries();
  verticalScrollBar()->setValue(0);
  viewport()->update();
}

QString UniformListView::SelectedText() const {
  QString text;
  if (!model() || !selectionModel()) return text;
  QItemSelection selection = selectionModel()->selection();
  std::vector<std::pair<int, int>> ranges;
  for (const QItemSelectionRange& range : selection)
    ranges.emplace_back(range.top(), range.bottom());
  std::sort(ranges.begin(), ranges.end());
  int next = 0;  // ranges may overlap: each row once
  bool first = true;
  for (auto [top, bottom] : ranges) {
    for (int row = std::max(top, next); row <= bottom; ++row) {
      if (!first) text += '\n';
      first = false;
      text += model()->index(row, 0, rootIndex()).data().toString();
    }
    next = std::max(next, bottom + 1);
  }
  return text;
}

void UniformListView::keyPressEvent(QKeyEvent* event) {
  if (event->matches(QKeySequence::Copy)) {
    if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(SelectedText());
    event->accept();
    return;
  }
  QAbstractItemView::keyPressEvent(event);
}

bool UniformListView::viewportEvent(QEvent* event) {
  if (event->type() != QEvent::ToolTip) return QAbstractItemView::viewportEvent(event);
  auto* help = static_cast<QHelpEvent*>(event);
  const QModelIndex index = indexAt(help->pos());
  const QString text = index.isValid() ? index.data().toString() : QString();
  // The delegate keeps a few pixels of margin on either side of the text.
  const int margin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
  const int room = viewport()->width() - 2 * margin;
  if (!text.isEmpty() && fontMetrics().horizontalAdvance(text) > room)
    QToolTip::showText(help->globalPos(), text, viewport(), visualRect(index));
  else
    QToolTip::hideText();
  return true;
}

void UniformListView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
    // The new height comes first, because the number of visible rows and so the scroll range are
    // derived from it.
    ComputeRowHeight();
    updateGeometries();
  }
  QAbstractItemView::changeEvent(event);
}

}  // namespace platform::dialogs::qt
