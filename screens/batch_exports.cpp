// The loudness tools (ReplayGain, platform comparison), the tags CSV and the exports for
// DJ software behind the buttons of the Batch & Export board.
#include "core/i18n.h"
#include "core/library/csv.h"
#include "core/library/exports.h"
#include "core/library/loaded_files.h"
#include "screens/batch_screen.h"
#include "screens/kit.h"
#include "screens/platform_dialog.h"
#include "screens/screen_dialog.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/style.h"

#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScopeGuard>
#include <QVBoxLayout>

namespace sorvane {

namespace {

// The editor's status line, and the board's, which is the one in sight while the board runs
void set_status(App& app, const QString& text) {
    app._report(text);
}

// Points into the app's own file store: it is not the caller's to delete and lasts no longer than
// the app.
LibraryIndex* library_index(App& app) {
    return &app.files().index();
}

// The file a save dialog gave, with the default extension when the name has none.
QString with_extension(const QString& path, const QString& ext) {
    // ext is appended as it is, so it must bring its own dot: "tags" with ".csv" becomes
    // "tags.csv". Whatever follows the last dot counts as an extension, so "set.v2" stays as
    // typed.
    return QFileInfo(path).suffix().isEmpty() ? path + ext : path;
}

// "Import n file(s) from CSV?" with its two buttons; only the first goes on.
class CsvConfirmDialog : public ScreenDialog {
public:
    // The count serves the wording alone, in the message and on the confirm button; the matches
    // themselves stay with the caller.
    CsvConfirmDialog(App& app, int n) : ScreenDialog(app), n_(n) {}

protected:
    QString title() const override { return _("csv_import_dialog_title"); }
    void build(QDialog* d) override {
        set_bg(d, BG);
        auto* col = new QVBoxLayout(d);
        // Ties the window to the layout's size hint, whatever the length of the translated
        // message.
        col->setSizeConstraint(QLayout::SetFixedSize); // not resizable
        col->setContentsMargins(0, 0, 0, 18);
        col->setSpacing(0);
        QLabel* msg = text_label(d, _("csv_import_confirm_msg", {{"n", n_}}), 16, false, TEXT);
        msg->setObjectName(QStringLiteral("csv_confirm_msg"));
        // the margins go on a layout: the label's own are lost to its style sheet
        auto* around = new QHBoxLayout();
        around->setContentsMargins(24, 20, 24, 20);
        around->addWidget(msg);
        col->addLayout(around);
        auto* row = new QHBoxLayout();
        row->setContentsMargins(20, 0, 20, 0);
        row->setSpacing(10);
        QPushButton* ok = _btn(
            d, _("csv_import_confirm_btn", {{"n", n_}}), [d] { d->accept(); }, QStringLiteral("Primary"));
        ok->setObjectName(QStringLiteral("csv_confirm_btn"));
        QPushButton* cancel = _btn(
            d, _("btn_cancel"), [d] { d->reject(); }, QStringLiteral("Ghost"));
        cancel->setObjectName(QStringLiteral("csv_cancel_btn"));
        row->addWidget(ok);
        row->addWidget(cancel);
        row->addStretch(1);
        col->addLayout(row);
    }

private:
    int n_;
};

// Two entries in Qt's filter syntax, split by ";;"; the patterns in brackets stay fixed while the
// names are translated.
QString csv_filter() {
    return _("csv_filetype") + QStringLiteral(" (*.csv);;") + _("id3_pick_all_type") +
           QStringLiteral(" (*.*)");
}

} // namespace

// ---------------------------------------------------------------- loudness tools

QList<QPushButton*> BatchScreen::_id3_rg_buttons() const {
    return {_id3_rg_btn, _id3_tag_all_btn, _id3_analyse_all_btn, _id3_cover_all_btn, _id3_lufs_compare_btn};
}

// Not the same set as for ReplayGain: _id3_analyse_all_btn is missing here, so merging the two
// lists would change what a run holds.
QList<QPushButton*> BatchScreen::_id3_lufs_buttons() const {
    return {_id3_lufs_compare_btn, _id3_tag_all_btn, _id3_rg_btn, _id3_cover_all_btn};
}

// Packs the run into a BoardOperation and hands it to run_board(). With no files loaded it returns
// without a message.
void BatchScreen::_id3_calc_replaygain() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const int n = int(files.size());
    BoardOperation op;
    op.name = QStringLiteral("replaygain");
    op.holds.buttons = _id3_rg_buttons();
    op.total = n;
    op.clear_log = true;
    op.header = replaygain_header(n);
    // The list is captured by value, so the run works on the files loaded at the click, even if
    // others are loaded meanwhile.
    op.body = [files](const BoardContext& c) {
        const ReplayGainResult r = run_replaygain(files, c.log, c.progress, default_job_workers(), c.stop);
        return BoardEnd{replaygain_summary(r)};
    };
    app().run_board(std::move(op));
}

void BatchScreen::_id3_lufs_compare() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    BoardOperation op;
    op.name = QStringLiteral("platform_compare");
    op.holds.buttons = _id3_lufs_buttons();
    op.total = int(files.size());
    op.clear_log = true;
    op.header = platform_compare_header();
    op.body = [this, files](const BoardContext& c) {
        // Shared because the follow-up is set up before the run has found anything: both hold the
        // same vector, so the closure sees the records assigned later. A plain copy taken here
        // would stay empty.
        auto records = std::make_shared<std::vector<LoudnessRecord>>();
        BoardEnd end;
        // the records found so far are shown also when the run ends early
        end.then = [this, records](App& a) {
            // Stored before the dialog opens, so the screen already has the new results while it
            // is shown. The closure uses this, so the screen must still exist when it runs.
            _id3_lufs_results = *records;
            PlatformDialog(a, *records).open();
        };
        *records = run_platform_compare(files, c.log, c.progress, default_job_workers(), c.stop);
        return end;
    };
    app().run_board(std::move(op));
}

// ---------------------------------------------------------------- CSV

void BatchScreen::_id3_csv_import() {
    // A chain of checks in which nothing is written to the audio files until the user has
    // confirmed. Cancelling the file dialog or the confirmation ends it silently; the other early
    // exits leave a message in the status line.
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) {
        set_status(app(), _("id3_no_files_loaded"));
        return;
    }
    const QString path = dialogs().open_file(&app(), _("csv_import_dialog_title"), csv_filter());
    if (path.isEmpty()) return;
    CsvImportPlan plan;
    // Whatever the reader throws ends up as text in the status line instead of leaving the click
    // handler.
    try {
        plan = read_csv_import(path, files);
    } catch (...) {
        set_status(app(), _("csv_read_failed", {{"msg", exception_text(std::current_exception())}}));
        return;
    }
    // Checked before the matches, so a file of the wrong format is not reported as one that merely
    // matches no loaded file.
    if (!plan.valid) {
        set_status(app(), _("csv_invalid_format"));
        return;
    }
    // One constant list shared with the job, so copying the closure does not copy the matches.
    // plan.matches has been moved from and must not be used below.
    auto matches = std::make_shared<const std::vector<CsvMatch>>(std::move(plan.matches));
    if (matches->empty()) {
        set_status(app(), _("csv_no_matches"));
        return;
    }
    // Counts the matches, not the loaded files: with 50 files loaded and 12 matched, the question
    // and the progress total both say 12.
    const int n = int(matches->size());
    if (CsvConfirmDialog(app(), n).open() != QDialog::Accepted) return;
    BoardOperation op;
    op.name = QStringLiteral("csv_import");
    op.total = n;
    op.clear_log = true;
    op.header = csv_import_header(n);
    // the list, File info and the editor take the rewritten files as they are reported
    op.body = [matches](const BoardContext& c) {
        return BoardEnd{csv_import_summary(import_csv_matches(*matches, c.log, c.progress))};
    };
    app().run_board(std::move(op));
}

// ---------------------------------------------------------------- exports

void BatchScreen::_batch_export(ExportKind kind) {
    // Everything that differs between formats comes from f: texts, filter, suggested name,
    // extension and the way results are announced. The export runs right here in the call, not
    // through run_board().
    const ExportFormat& f = export_format(kind);
    App& a = app();
    const QString box_title = QString::fromUtf8(f.name);
    const QStringList files = a.loaded_files();
    if (files.isEmpty()) {
        if (f.no_files == ExportNotice::MessageBox)
            dialogs().info(&a, box_title, _("id3_no_files_loaded"));
        else
            set_status(a, _("id3_no_files_loaded"));
        return;
    }
    QString path = dialogs().save_file(&a, _(QLatin1String(f.title_key)), export_filter(f),
                                       QString::fromUtf8(f.suggested));
    // Must precede with_extension(), which would turn the empty path of a cancelled dialog into a
    // bare extension and let the export go on.
    if (path.isEmpty()) return;
    path = with_extension(path, QLatin1String(f.ext));
    ExportOutcome done;
    // A failed export returns from the catch, so the success text below is never built from an
    // unfilled outcome.
    try {
        done = write_export(f, path, files, library_index(a));
    } catch (...) {
        set_status(a, _(QLatin1String(f.failed_key), {{"msg", exception_text(std::current_exception())}}));
        return;
    }
    // Counts what was written, which can be less than the number of loaded files: of 40 files with
    // 2 left out, the 2 are told in a text of their own.
    const QString text = _(QLatin1String(f.done_key), {{"n", done.written}});
    // files whose path the format cannot hold are counted, never written wrongly
    const QString left =
        done.left_out.empty() ? QString() : _("export_left_out", {{"n", int(done.left_out.size())}});
    // A status line has room for one line, so both texts are joined by two spaces; the message box
    // below puts them on separate lines.
    if (f.done == ExportNotice::StatusLine) {
        set_status(a, left.isEmpty() ? text : text + QStringLiteral("  ") + left);
        return;
    }
    // The count of files left out also goes to the status line, where it can still be read after
    // the box is closed. When none were left out, the line keeps its present text.
    if (!left.isEmpty()) set_status(a, left);
    dialogs().info(&a, box_title, left.isEmpty() ? text : text + QStringLiteral("\n") + left);
}

} // namespace sorvane
