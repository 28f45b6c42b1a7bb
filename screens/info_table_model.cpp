/*
 * Serves the file entries to a table view as flat rows and makes each cell from its entry on
 * request; rows are replaced or sorted inside a model reset, while headings change without one.
 */
#include "screens/info_table_model.h"

namespace sorvane {

InfoTableModel::InfoTableModel(QObject* parent) : QAbstractTableModel(parent), headings_(info_titles()) {}

int InfoTableModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is itself a row, and rows have no children here.
    return parent.isValid() ? 0 : int(rows_.size());
}

int InfoTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : INFO_COLUMNS;
}

QVariant InfoTableModel::data(const QModelIndex& index, int role) const {
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= int(rows_.size()) ||
        index.column() >= INFO_COLUMNS)
        return {};
    // The column number is used directly as the array index, so INFO_COLUMN_DEFS must stay in
    // column order or cells land under the wrong heading.
    return INFO_COLUMN_DEFS[size_t(index.column())].cell(*rows_[size_t(index.row())]);
}

QVariant InfoTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 ||
        section >= headings_.size())
        return {};
    return headings_.at(section);
}

void InfoTableModel::set_rows(Entries rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void InfoTableModel::sort_rows(int column, bool descending) {
    // a sorted table starts afresh, as a refilled one: no selection, at the top
    beginResetModel();
    info_sort_entries(rows_, column, descending);
    endResetModel();
}

void InfoTableModel::set_headings(const QStringList& headings) {
    headings_ = headings;
    emit headerDataChanged(Qt::Horizontal, 0, INFO_COLUMNS - 1);
}

} // namespace sorvane
