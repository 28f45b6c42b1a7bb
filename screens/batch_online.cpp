// Batch online tagging and the cover search of the Batch & Export board: the core runs
// (online/batch.h) on a worker; the countdown line, progress and buttons change only on
// the UI thread through posted closures.
#include "core/i18n.h"
#include "core/online/batch.h"
#include "core/tags/tags.h"
#include "screens/batch_screen.h"
#include "shell/app.h"

#include <QPushButton>
#include <QScopeGuard>

namespace sorvane {

namespace {

// Log, progress and countdown posted to the window; the run's stop request is set by the
// worker (the default pause wakes on it, so closing the window does not wait for it).
BatchHooks window_hooks(App& app) {
    BatchHooks h;
    const UiPoster p = app.poster();
    h.log = app.log_sink();
    h.progress = app.progress_sink();
    h.cd_start = [p](const QString& header) { p.post([header](App& a) { a._id3_cd_start(header, 30); }); };
    h.cd_stop = [p] { p.post([](App& a) { a._id3_cd_stop(); }); };
    return h;
}

} // namespace

void BatchScreen::_id3_tag_all() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const OnlineSource source = parse_source(app()._online_source()).value_or(OnlineSource::MusicBrainz);
    if ((source == OnlineSource::Discogs || source == OnlineSource::Spotify) && !source_connected(source)) {
        app()._connect_source(source_name(source)); // not resumed after connecting
        return;
    }
    BoardOperation op;
    op.name = QStringLiteral("tag_all");
    // the cover search button too: both runs would search the same files
    op.holds.buttons = {_id3_tag_all_btn, _id3_analyse_all_btn, _id3_cover_all_btn, _id3_rename_btn,
                        _id3_batch_set_btn};
    op.holds.editor_tagging = true;
    op.total = int(files.size());
    op.clear_log = true;
    op.header = _("log_tag_all_header", {{QStringLiteral("n"), int(files.size())}});
    // a run pauses between files for the services' rate limits: it can be stopped there;
    // the editor takes the rewrite of its file as it happens (one undo step)
    op.stoppable = true;
    op.body = [files, source, hooks = window_hooks(app())](const BoardContext& c) mutable {
        hooks.stop = c.stop;
        return BoardEnd{tag_all_run(files, source, hooks)};
    };
    app().run_board(std::move(op));
}

void BatchScreen::_id3_cover_all() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    // no connection test: each file says how it went
    const OnlineSource source = parse_source(app()._online_source()).value_or(OnlineSource::MusicBrainz);
    BoardOperation op;
    op.name = QStringLiteral("cover_all");
    op.holds.buttons = {_id3_tag_all_btn, _id3_analyse_all_btn, _id3_cover_all_btn, _id3_rg_btn,
                        _id3_lufs_compare_btn};
    op.total = int(files.size());
    op.clear_log = true;
    op.header = _("log_cover_all_header", {{QStringLiteral("n"), int(files.size())},
                                           {QStringLiteral("source"), source_name(source)}});
    op.stoppable = true;
    // the editor takes a new cover of its file as it comes, its field edits kept
    op.body = [files, source, hooks = window_hooks(app())](const BoardContext& c) mutable {
        hooks.stop = c.stop;
        cover_all_run(files, source, hooks);
        return BoardEnd{};
    };
    app().run_board(std::move(op));
}

} // namespace sorvane
