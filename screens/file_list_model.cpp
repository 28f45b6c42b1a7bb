/*
 * Hands the view a flat list of shared library entries, giving text and colour when asked.
 * set_rows swaps the whole list, while replace changes single entries silently and notes their
 * range, which redraw then announces in one signal.
 */
#include "screens/file_list_model.h"

#include "core/library/panel.h"
#include "shell/style.h"

#include <QColor>
#include <algorithm>

namespace sorvane {

namespace {
QBrush row_brush(RowColour c) {
    return QBrush(QColor(row_colour_name(c, QLatin1String(ACCENT))));
}
} // namespace

FileListModel::FileListModel(QObject* parent)
    : QAbstractListModel(parent), ok_(row_brush(RowColour::Ok)), partial_(row_brush(RowColour::Partial)),
      missing_(row_brush(RowColour::Missing)) {}

int FileListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : int(rows_.size());
}

QVariant FileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= int(rows_.size())) return {};
    const LibraryEntry& e = *rows_[size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
        return row_text(e);
    case Qt::ForegroundRole:
        // The brushes are made once in the constructor, so drawing a row builds none.
        return e.colour == RowColour::Ok ? ok_ : e.colour == RowColour::Partial ? partial_ : missing_;
    default:
        return {};
    }
}

void FileListModel::set_rows(Entries rows) {
    beginResetModel();
    rows_ = std::move(rows);
    // The reset redraws the view, so a range noted for the old rows is dropped.
    first_changed_ = last_changed_ = -1;
    endResetModel();
}

void FileListModel::replace(size_t row, EntryPtr entry) {
    if (row >= rows_.size()) return;
    rows_[row] = std::move(entry);
    // Replacing row 7 and then row 3 gives the range 3 to 7; the rows between are redrawn with
    // them.
    first_changed_ = first_changed_ < 0 ? int(row) : std::min(first_changed_, int(row));
    last_changed_ = std::max(last_changed_, int(row));
}

void FileListModel::redraw() {
    if (rows_.empty()) return;
    const int first = first_changed_ < 0 ? 0 : first_changed_;
    const int last = first_changed_ < 0 ? int(rows_.size()) - 1 : last_changed_;
    first_changed_ = last_changed_ = -1;
    emit dataChanged(index(first), index(last), {Qt::DisplayRole, Qt::ForegroundRole});
}

// Searches from the top, so the cost grows with the list.
int FileListModel::row_of(const QString& path) const {
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i]->path == path) return int(i);
    return -1;
}

QStringList FileListModel::paths() const {
    QStringList out;
    out.reserve(qsizetype(rows_.size()));
    for (const EntryPtr& e : rows_) out << e->path;
    return out;
}

} // namespace sorvane
