// The tag tools of the Batch & Export board: rename with undo, batch set, analyse all,
// genre spelling, auto-sort, duplicates, the Camelot wheel and the harmonic sort. The work
// itself is in library/batch.* and library/organise.*, which sorvane-cli calls too.
#include "screens/batch_screen.h"

#include "core/i18n.h"
#include "core/library/organise.h"
#include "screens/batch_dialogs.h"
#include "screens/camelot_wheel.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "screens/info_screen.h"
#include "shell/app.h"
#include "shell/dialogs.h"

#include <QDialog>
#include <QListWidget>
#include <QProgressBar>
#include <QPushButton>

namespace sorvane {

namespace {

void enable(QPushButton* b, bool on) {
    if (b) b->setEnabled(on);
}

// Tags as the library index holds them (re-validated by stat, re-read when stale).
TagSource index_tags(FilePanel* panel) {
    return [panel](const QString& path) { return panel->index().entry(path)->tags; };
}

// The editor's buttons that must wait while a batch run writes the files.
QList<QPushButton*> editor_write_buttons(Id3Screen* ed) {
    if (!ed) return {};
    return {ed->_id3_save_btn, ed->_id3_lookup_btn, ed->_id3_analyse_btn};
}

// The loaded list changed by a rename or its undo: full refresh; the current file, when
// still loaded, gets its row selected (the editor stays cleared when its file was renamed).
void show_renamed(App& app, const RenameRun& run, const QString& before) {
    FilePanel* panel = app._file_panel.get();
    auto* ed = app.screen<Id3Screen>();
    panel->_id3_files = run.files;
    if (ed && before != run.current && ed->_id3_current == before) ed->_id3_clear();
    panel->_id3_populate_list();
    if (run.current.isEmpty() || !panel->_id3_listbox) return;
    const qsizetype row = panel->_id3_filtered.indexOf(run.current);
    if (row < 0) return;
    const QSignalBlocker block(panel->_id3_listbox);
    panel->_id3_listbox->setCurrentRow(int(row));
    panel->_id3_listbox->scrollToItem(panel->_id3_listbox->item(int(row)));
}

} // namespace

// ---- batch rename

void BatchScreen::_id3_batch_rename() {
    FilePanel* panel = app()._file_panel.get();
    auto* ed = app().screen<Id3Screen>();
    if (!panel || panel->_id3_files.isEmpty()) return;
    const QString pattern = _id3_rename_schema_var.get().trimmed();
    if (pattern.isEmpty()) return;
    const RenamePairs pairs = plan_rename(panel->_id3_files, pattern, index_tags(panel));
    if (pairs.isEmpty()) {
        _batch_report(_("rename_nothing_to_do"));
        return;
    }
    if (RenamePreviewDialog(app(), pairs).open() != QDialog::Accepted) return;
    const QString before = ed ? ed->_id3_current : QString();
    const RenameRun run = run_rename(pairs, panel->_id3_files, before);
    if (!run.log.isEmpty()) app()._log_append(run.log);
    push_rename_step(_id3_rename_undo_stack, run.done);
    _batch_update_undo();
    show_renamed(app(), run, before);
    _batch_report(rename_status(run, int(_id3_rename_undo_stack.size())));
}

void BatchScreen::_id3_batch_rename_undo() {
    FilePanel* panel = app()._file_panel.get();
    auto* ed = app().screen<Id3Screen>();
    if (!panel || _id3_rename_undo_stack.isEmpty()) return;
    const RenamePairs step = _id3_rename_undo_stack.takeLast();
    const QString before = ed ? ed->_id3_current : QString();
    const RenameRun run = run_rename_undo(step, panel->_id3_files, before);
    if (!run.log.isEmpty()) app()._log_append(run.log);
    _batch_update_undo();
    show_renamed(app(), run, before);
    _batch_report(rename_undo_status(run, int(_id3_rename_undo_stack.size())));
}

// ---- batch set field and analyse all

void BatchScreen::_id3_batch_set() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const QString label = _id3_batch_set_field_var.get();
    const QString key = batch_field_key(label);
    if (key.isEmpty()) return;
    const QString value = _id3_batch_set_value_var.get().trimmed();
    const int n = int(files.size());
    if (BatchSetConfirmDialog(app(), label, value, n).open() != QDialog::Accepted) return;
    _batch_hold(QStringLiteral("batch_set"),
                {_id3_batch_set_btn, _id3_tag_all_btn, _id3_analyse_all_btn, _id3_rename_btn});
    _batch_hold(QStringLiteral("batch_set"), editor_write_buttons(app().screen<Id3Screen>()));
    if (app()._bar) {
        app()._bar->setRange(0, n);
        app()._bar->setValue(0);
    }
    app()._log_clear();
    app()._log_append(batch_set_header(label, value, n));
    app()._workers.start([files, key, value, log = app().log_sink(), progress = app().progress_sink(),
                          poster = app().poster()](const StopToken& stop) {
        const BatchOutcome out = batch_set_files(files, key, value, log, progress, &stop);
        const QString summary = batch_set_summary(out);
        poster.post([summary](App& a) {
            if (auto* s = a.screen<BatchScreen>()) s->_id3_batch_set_done(summary);
        });
    });
}

void BatchScreen::_id3_analyse_all() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const int n = int(files.size());
    _batch_hold(QStringLiteral("analyse_all"),
                {_id3_tag_all_btn, _id3_analyse_all_btn, _id3_rename_btn, _id3_batch_set_btn});
    _batch_hold(QStringLiteral("analyse_all"), editor_write_buttons(app().screen<Id3Screen>()));
    if (app()._bar) {
        app()._bar->setRange(0, n);
        app()._bar->setValue(0);
    }
    app()._log_clear();
    app()._log_append(analyse_all_header(n));
    const Detector detector = detector_in_range(_batch_bpm_range());
    app()._workers.start([files, detector, log = app().log_sink(), progress = app().progress_sink(),
                          poster = app().poster()](const StopToken& stop) {
        const BatchOutcome out =
            analyse_all_files(files, log, progress, default_job_workers(), detector, &stop);
        const QString summary = analyse_all_summary(out);
        poster.post([summary](App& a) {
            if (auto* s = a.screen<BatchScreen>()) s->_id3_analyse_all_done(summary);
        });
    });
}

namespace {

// The common end of batch set and analyse all: the files changed under the editor, so it
// takes an undo snapshot and opens the current file again, fields and cover.
void batch_run_done(App& app, BatchScreen& screen, const QString& operation, const QString& summary) {
    app._log_append(summary);
    screen._batch_release(operation);
    screen._batch_files_changed();
    if (FilePanel* panel = app._file_panel.get()) panel->_id3_colorize_list();
    if (auto* info = app.screen<InfoScreen>()) info->_info_refresh();
    auto* ed = app.screen<Id3Screen>();
    if (!ed || ed->_id3_current.isEmpty()) return;
    ed->_id3_snapshot();
    ed->_id3_open_again();
}

} // namespace

void BatchScreen::_id3_batch_set_done(const QString& summary) {
    batch_run_done(app(), *this, QStringLiteral("batch_set"), summary);
}

void BatchScreen::_id3_analyse_all_done(const QString& summary) {
    batch_run_done(app(), *this, QStringLiteral("analyse_all"), summary);
}

// ---- genre normalization

void BatchScreen::_id3_genre_normalize() {
    FilePanel* panel = app()._file_panel.get();
    if (!panel || panel->_id3_files.isEmpty()) return;
    const QStringList files = panel->_id3_files;
    const GenreScan scan = scan_genres(files, index_tags(panel));
    if (!scan.any_genre) {
        dialogs().info(&app(), _("genre_norm_title"), _("genre_norm_no_genres"));
        return;
    }
    if (scan.proposals.isEmpty()) {
        dialogs().info(&app(), _("genre_norm_title"), _("genre_norm_all_ok"));
        return;
    }
    GenreNormDialog dialog(app(), scan.proposals);
    if (dialog.open() != QDialog::Accepted) return;
    QList<QPair<QString, QString>> rows;
    for (const auto& [present, entry] : dialog.rows())
        if (!entry.trimmed().isEmpty() && entry.trimmed() != present) rows.append({present, entry});
    if (rows.isEmpty()) return;
    _batch_hold(QStringLiteral("genre"), {_id3_genre_norm_btn});
    app()._workers.start([files, rows, poster = app().poster()](const StopToken&) {
        const int changed = apply_genres(files, rows);
        poster.post([changed](App& a) {
            a._log_append(_("log_genre_norm_done", {{"n", changed}}));
            if (FilePanel* p = a._file_panel.get()) {
                p->_id3_colorize_list();
                p->_id3_update_stats();
            }
            if (auto* s = a.screen<BatchScreen>()) {
                s->_batch_release(QStringLiteral("genre"));
                s->_batch_files_changed();
            }
        });
    });
}

// ---- auto-sort

void BatchScreen::_id3_auto_sort() {
    FilePanel* panel = app()._file_panel.get();
    if (!panel || panel->_id3_files.isEmpty()) return;
    const QString dest = dialogs().existing_dir(&app(), _("auto_sort_dst_title"));
    if (dest.isEmpty()) return;
    const bool move = _id3_sort_move_var.get() == QStringLiteral("move");
    const SortPlan plan =
        plan_auto_sort(panel->_id3_files, dest, _id3_sort_schema_var.get(), index_tags(panel));
    if (AutoSortPreviewDialog(app(), plan, move).open() != QDialog::Accepted) return;
    auto* ed = app().screen<Id3Screen>();
    const QString current = ed ? ed->_id3_current : QString();
    _batch_hold(QStringLiteral("auto_sort"), {_id3_auto_sort_btn});
    if (app()._bar) {
        app()._bar->setRange(0, int(plan.size()));
        app()._bar->setValue(0);
    }
    app()._workers.start([plan, dest, move, current, progress = app().progress_sink(),
                          poster = app().poster()](const StopToken&) {
        const SortRun run = execute_auto_sort(plan, dest, move, current, progress);
        poster.post([run, move, current](App& a) {
            a._log_clear();
            a._log_append(auto_sort_log(run, move));
            FilePanel* p = a._file_panel.get();
            auto* ed = a.screen<Id3Screen>();
            if (move && p) {
                p->_id3_files = run.files;
                p->_id3_populate_list();
                // The open file moved: the editor follows it to its new place.
                if (ed && ed->_id3_current.isEmpty() && run.current != current && !current.isEmpty())
                    ed->_id3_open(run.current);
            }
            if (auto* s = a.screen<BatchScreen>()) {
                s->_batch_release(QStringLiteral("auto_sort"));
                s->_batch_files_changed();
            }
        });
    });
}

// ---- duplicates

void BatchScreen::_id3_find_dupes() {
    FilePanel* panel = app()._file_panel.get();
    if (!panel || panel->_id3_files.isEmpty()) return;
    const TagSource tags = index_tags(panel);
    const QList<QStringList> groups = find_duplicates(panel->_id3_files, tags);
    if (groups.isEmpty()) {
        dialogs().info(&app(), _("dupes_title"), _("dupes_none_found"));
        return;
    }
    DupesDialog(app(), dupes_summary(groups), dupes_text(groups, tags)).open();
}

// ---- Camelot wheel and harmonic sort

void BatchScreen::_id3_camelot_wheel() {
    FilePanel* panel = app()._file_panel.get();
    if (!panel) return;
    _camelot_windows.removeAll(nullptr);
    _camelot_windows << open_camelot_wheel(app(), camelot_counts(panel->_id3_files, index_tags(panel)));
}

void BatchScreen::_id3_harmonic_sort() {
    FilePanel* panel = app()._file_panel.get();
    if (!panel || panel->_id3_files.isEmpty()) return;
    panel->_id3_files = harmonic_order(panel->_id3_files, index_tags(panel));
    // Setting the same sort choice again notifies nobody: redraw in any case.
    panel->_id3_sort_var.set(_("sort_camelot"));
    panel->_id3_apply_filter_sort();
    if (auto* info = app().screen<InfoScreen>()) info->_info_refresh();
    app()._log_append(_("log_harmonic_sort_done"));
}

} // namespace sorvane
