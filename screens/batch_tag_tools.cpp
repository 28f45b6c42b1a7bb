// The tag tools of the Batch & Export board: rename with undo, batch set, analyse all,
// genre spelling, auto-sort, duplicates, the Camelot wheel and the harmonic sort. The work
// itself is in library/batch.* and library/organise.*, which sorvane-cli calls too.
#include "screens/batch_screen.h"

#include "core/i18n.h"
#include "core/library/loaded_files.h"
#include "core/library/organise.h"
#include "screens/batch_dialogs.h"
#include "screens/camelot_wheel.h"
#include "shell/app.h"
#include "shell/dialogs.h"

#include <QDialog>
#include <QListWidget>
#include <QPushButton>

namespace sorvane {

namespace {

// Tags as the library index holds them (re-validated by stat, re-read when stale).
TagSource index_tags(App& app) {
    return [&files = app.files()](const QString& path) { return files.index().entry(path)->tags; };
}

} // namespace

// ---- batch rename

// A rename or its undo replaced entries of the list: the full refresh clears the editor,
// and the file that was current stays current (its row selected) when still loaded.
void BatchScreen::_id3_batch_rename() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const QString pattern = _id3_rename_schema_var.get().trimmed();
    if (pattern.isEmpty()) return;
    const RenamePairs pairs = plan_rename(files, pattern, index_tags(app()));
    if (pairs.isEmpty()) {
        _batch_report(_("rename_nothing_to_do"));
        return;
    }
    if (RenamePreviewDialog(app(), pairs).open() != QDialog::Accepted) return;
    const RenameRun run = run_rename(pairs, files, app().files().current());
    if (!run.log.isEmpty()) app()._log_append(run.log);
    push_rename_step(_id3_rename_undo_stack, run.done);
    _batch_update_undo();
    app().files().replace(run.files, run.current);
    _batch_report(rename_status(run, int(_id3_rename_undo_stack.size())));
}

void BatchScreen::_id3_batch_rename_undo() {
    if (_id3_rename_undo_stack.isEmpty()) return;
    const RenamePairs step = _id3_rename_undo_stack.takeLast();
    const RenameRun run = run_rename_undo(step, app().loaded_files(), app().files().current());
    if (!run.log.isEmpty()) app()._log_append(run.log);
    _batch_update_undo();
    app().files().replace(run.files, run.current);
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
    BoardOperation op;
    op.name = QStringLiteral("batch_set");
    op.holds.buttons = {_id3_batch_set_btn, _id3_tag_all_btn, _id3_analyse_all_btn, _id3_rename_btn};
    op.holds.editor_writes = true;
    op.total = n;
    op.clear_log = true;
    op.header = batch_set_header(label, value, n);
    // the editor takes the rewrite of its file as it happens (one undo step)
    op.body = [files, key, value](const BoardContext& c) {
        return BoardEnd{batch_set_summary(batch_set_files(files, key, value, c.log, c.progress, c.stop))};
    };
    app().run_board(std::move(op));
}

void BatchScreen::_id3_analyse_all() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const int n = int(files.size());
    BoardOperation op;
    op.name = QStringLiteral("analyse_all");
    op.holds.buttons = {_id3_tag_all_btn, _id3_analyse_all_btn, _id3_rename_btn, _id3_batch_set_btn};
    op.holds.editor_writes = true;
    op.total = n;
    op.clear_log = true;
    op.header = analyse_all_header(n);
    op.body = [files, detector = detector_in_range(_batch_bpm_range())](const BoardContext& c) {
        return BoardEnd{analyse_all_summary(
            analyse_all_files(files, c.log, c.progress, default_job_workers(), detector, c.stop))};
    };
    app().run_board(std::move(op));
}

// ---- genre normalization

void BatchScreen::_id3_genre_normalize() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const GenreScan scan = scan_genres(files, index_tags(app()));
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
    BoardOperation op;
    op.name = QStringLiteral("genre");
    op.holds.buttons = {_id3_genre_norm_btn};
    op.body = [files, rows](const BoardContext&) {
        return BoardEnd{_("log_genre_norm_done", {{"n", apply_genres(files, rows)}})};
    };
    app().run_board(std::move(op));
}

// ---- auto-sort

void BatchScreen::_id3_auto_sort() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const QString dest = dialogs().existing_dir(&app(), _("auto_sort_dst_title"));
    if (dest.isEmpty()) return;
    const bool move = _id3_sort_move_var.get() == QStringLiteral("move");
    const SortPlan plan = plan_auto_sort(files, dest, _id3_sort_schema_var.get(), index_tags(app()));
    if (AutoSortPreviewDialog(app(), plan, move).open() != QDialog::Accepted) return;
    BoardOperation op;
    op.name = QStringLiteral("auto_sort");
    op.holds.buttons = {_id3_auto_sort_btn};
    op.total = int(plan.size());
    op.body = [plan, dest, move, current = app().files().current()](const BoardContext& c) {
        const SortRun run = execute_auto_sort(plan, dest, move, current, c.progress);
        BoardEnd end{auto_sort_log(run, move), true};
        // moved files: the list under its new paths, the open file followed to its place
        if (move) end.hand_over = [run](LoadedFiles& f) { f.moved(run.files, run.current); };
        return end;
    };
    app().run_board(std::move(op));
}

// ---- duplicates

void BatchScreen::_id3_find_dupes() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const TagSource tags = index_tags(app());
    const QList<QStringList> groups = find_duplicates(files, tags);
    if (groups.isEmpty()) {
        dialogs().info(&app(), _("dupes_title"), _("dupes_none_found"));
        return;
    }
    DupesDialog(app(), dupes_summary(groups), dupes_text(groups, tags)).open();
}

// ---- Camelot wheel and harmonic sort

void BatchScreen::_id3_camelot_wheel() {
    _camelot_windows.removeAll(nullptr);
    _camelot_windows << open_camelot_wheel(app(), camelot_counts(app().loaded_files(), index_tags(app())));
}

void BatchScreen::_id3_harmonic_sort() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    // the list shows the new order as the Camelot option
    app().files().reorder(harmonic_order(files, index_tags(app())));
    app()._log_append(_("log_harmonic_sort_done"));
}

} // namespace sorvane
