#pragma once
// File info's table as a model: one row per loaded file, its cells made from the entry when
// the view draws them, so the table holds no text per file.
#include "core/library/panel.h"

#include <QAbstractTableModel>
#include <QStringList>

namespace sorvane {

class InfoTableModel : public QAbstractTableModel {
public:
    explicit InfoTableModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    // The rows in load order (the view is reset).
    void set_rows(Entries rows);
    // Stable sort of the rows as they stand by `column` (the view is reset).
    void sort_rows(int column, bool descending);
    void set_headings(const QStringList& headings);

private:
    Entries rows_;
    QStringList headings_;
};

} // namespace sorvane
