#pragma once
// The modal dialogs of the batch tag tools: rename preview, batch-set confirmation,
// auto-sort preview, duplicates and genre proposals. Each runs through the dialog seam
// (ScreenDialog::open), so tests script them headless.
#include "core/library/organise.h"
#include "screens/screen_dialog.h"

#include <QList>
#include <QPair>
#include <QString>

class QLineEdit;

namespace sorvane {

class RenamePreviewDialog : public ScreenDialog {
public:
    RenamePreviewDialog(App& app, const RenamePairs& pairs) : ScreenDialog(app), pairs_(pairs) {}

protected:
    QString title() const override;
    void build(QDialog* d) override;

private:
    RenamePairs pairs_;
};

class BatchSetConfirmDialog : public ScreenDialog {
public:
    BatchSetConfirmDialog(App& app, QString label, QString value, int n)
        : ScreenDialog(app), label_(std::move(label)), value_(std::move(value)), n_(n) {}

protected:
    QString title() const override;
    void build(QDialog* d) override;

private:
    QString label_, value_;
    int n_;
};

class AutoSortPreviewDialog : public ScreenDialog {
public:
    AutoSortPreviewDialog(App& app, const SortPlan& plan, bool move)
        : ScreenDialog(app), plan_(plan), move_(move) {}

protected:
    QString title() const override;
    void build(QDialog* d) override;

private:
    SortPlan plan_;
    bool move_;
};

class DupesDialog : public ScreenDialog {
public:
    DupesDialog(App& app, QString summary, QString text)
        : ScreenDialog(app), summary_(std::move(summary)), text_(std::move(text)) {}

protected:
    QString title() const override;
    void build(QDialog* d) override;

private:
    QString summary_, text_;
};

// The entries of the accepted dialog, as (present, entry text) rows in row order; the
// entries are named "genre_entry_0", "genre_entry_1", ... for scripts.
class GenreNormDialog : public ScreenDialog {
public:
    GenreNormDialog(App& app, const QList<GenreProposal>& proposals)
        : ScreenDialog(app), proposals_(proposals) {}
    const QList<QPair<QString, QString>>& rows() const { return rows_; }

protected:
    QString title() const override;
    void build(QDialog* d) override;
    void accepted() override;

private:
    QList<GenreProposal> proposals_;
    QList<QLineEdit*> entries_;
    QList<QPair<QString, QString>> rows_;
};

} // namespace sorvane
