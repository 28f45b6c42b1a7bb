#pragma once
// Reading and choosing rows of an item view over a model, as the user sees and clicks them.
#include <QAbstractItemView>
#include <QBrush>
#include <QColor>
#include <QItemSelectionModel>
#include <QString>

namespace sorvane::testing {

inline int row_count(const QAbstractItemView* v) {
    return v->model()->rowCount();
}

inline QString row_text(const QAbstractItemView* v, int row, int column = 0) {
    return v->model()->index(row, column).data().toString();
}

// The row's text colour, "#RRGGBB".
inline QString row_colour(const QAbstractItemView* v, int row) {
    const QVariant fg = v->model()->index(row, 0).data(Qt::ForegroundRole);
    return fg.value<QBrush>().color().name(QColor::HexRgb).toUpper();
}

inline int current_row(const QAbstractItemView* v) {
    return v->currentIndex().row();
}

// The one selected row, or -1 when none (or more) is selected.
inline int selected_row(const QAbstractItemView* v) {
    const QModelIndexList sel = v->selectionModel()->selectedIndexes();
    return sel.size() == 1 ? sel.first().row() : -1;
}

// Makes `row` current and selects only it, as a click on it does.
inline void choose_row(QAbstractItemView* v, int row) {
    v->selectionModel()->setCurrentIndex(v->model()->index(row, 0), QItemSelectionModel::ClearAndSelect);
}

} // namespace sorvane::testing
