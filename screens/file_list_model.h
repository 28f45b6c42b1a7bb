#pragma once
// The file panel's rows as a list model: the shown entries, filtered and sorted by the core
// rules. Texts and colours are made only for the rows the view draws, so a refill of
// 100,000 files costs a vector, not 100,000 items.
#include "core/library/index.h"

#include <QAbstractListModel>
#include <QBrush>
#include <QStringList>

namespace sorvane {

class FileListModel : public QAbstractListModel {
public:
    explicit FileListModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    // The row text ("  name  [m:ss]") and its colour by completeness.
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    // The rows from now on (the view is reset).
    void set_rows(Entries rows);
    const Entries& rows() const { return rows_; }
    // Replaces row `row`'s entry; the view redraws it once redraw() is called.
    void replace(size_t row, EntryPtr entry);
    // Redraws the rows replaced since the last call (all rows when none was).
    void redraw();
    // The row of `path`, or -1.
    int row_of(const QString& path) const;
    QStringList paths() const;

private:
    Entries rows_;
    QBrush ok_, partial_, missing_;
    int first_changed_ = -1, last_changed_ = -1;
};

} // namespace sorvane
