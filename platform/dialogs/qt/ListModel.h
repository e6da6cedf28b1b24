// SPDX-License-Identifier: MIT
#pragma once

#include <QAbstractItemView>
#include <QAbstractListModel>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace platform::dialogs::qt {

// The lines of a list box, kept as UTF-8 in large blocks with a small index entry each, so
// that a whole EKLZ (millions of lines) fits in little more than its text. Appending never
// moves a line already kept: its cost does not grow with the list.
class LineStore {
 public:
  size_t Size() const { return index_.size(); }
  std::string_view At(size_t row) const;
  void Append(std::string_view line) { Insert(index_.size(), line); }
  // A sorted list puts its lines in the middle; those lists are short.
  void Insert(size_t row, std::string_view line);
  void Clear();
  // Bytes held, text and index together.
  size_t Bytes() const;

 private:
  struct Entry {
    uint32_t block;
    uint32_t offset;
    uint32_t length;
  };
  static constexpr size_t kBlockBytes = size_t{1} << 20;
  struct Block {
    std::unique_ptr<char[]> bytes;
    size_t capacity = 0;
    size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::deque<Entry> index_;
};

// The model of a list box: its lines, in order or sorted (collating order, as the platform's
// sorted lists do). Lines are turned into QString only when the view shows them.
class ListModel final : public QAbstractListModel {
 public:
  ListModel(bool sorted, QObject* parent);

  int rowCount(const QModelIndex& parent = {}) const override;
  QVariant data(const QModelIndex& index, int role) const override;

  // Adds lines at the end (an unsorted list) or each at its place (a sorted one), telling
  // the view once for a run of lines at the end.
  void AppendLines(std::vector<std::string>& lines);
  void Clear();
  std::vector<std::string> Items() const;
  std::string Item(int row) const { return std::string(store_.At(static_cast<size_t>(row))); }
  bool Sorted() const { return sorted_; }
  size_t Bytes() const { return store_.Bytes(); }

 private:
  size_t SortedRow(std::string_view line) const;

  bool sorted_;
  LineStore store_;
};

// A list view whose rows are all of one height, so that where a row is, which row is at a
// point and how far the list scrolls are sums, not walks over the rows: inserting rows,
// scrolling and painting cost the same at ten lines and at millions. The scroll bar counts
// rows. An unsorted list follows its end while it is scrolled to the end.
class UniformListView final : public QAbstractItemView {
 public:
  explicit UniformListView(QWidget* parent);

  QRect visualRect(const QModelIndex& index) const override;
  void scrollTo(const QModelIndex& index, ScrollHint hint = EnsureVisible) override;
  QModelIndex indexAt(const QPoint& point) const override;
  // The first row shown.
  int TopRow() const;
  int RowHeight() const { return rowHeight_; }
  int VisibleRows() const;
  bool AtEnd() const;
  // A list that has no selection of its own (the program reads none): the user may still
  // select lines, and Ctrl+C copies them.
  void SetCopyOnly(bool copyOnly) { copyOnly_ = copyOnly; }
  bool CopyOnly() const { return copyOnly_; }
  // The selected lines, in the list's order, one a line.
  QString SelectedText() const;

 protected:
  void keyPressEvent(QKeyEvent* event) override;
  // A line wider than the list shows its whole text on hover.
  bool viewportEvent(QEvent* event) override;
  QModelIndex moveCursor(CursorAction action, Qt::KeyboardModifiers modifiers) override;
  int horizontalOffset() const override { return 0; }
  int verticalOffset() const override;
  bool isIndexHidden(const QModelIndex&) const override { return false; }
  void setSelection(const QRect& rect, QItemSelectionModel::SelectionFlags flags) override;
  QRegion visualRegionForSelection(const QItemSelection& selection) const override;
  void paintEvent(QPaintEvent* event) override;
  void updateGeometries() override;
  void scrollContentsBy(int dx, int dy) override;
  void rowsInserted(const QModelIndex& parent, int start, int end) override;
  void rowsAboutToBeRemoved(const QModelIndex& parent, int start, int end) override;
  void reset() override;
  void changeEvent(QEvent* event) override;

 private:
  void ComputeRowHeight();
  int Rows() const;

  int rowHeight_ = 1;
  bool copyOnly_ = false;
};

}  // namespace platform::dialogs::qt
