// Batch online tagging and the cover search of the Batch & Export board: the core runs
// (online/batch.h) on a worker; the countdown line, progress and buttons change only on
// the UI thread through posted closures.
#include "core/i18n.h"
#include "core/online/batch.h"
#include "core/tags/tags.h"
#include "screens/batch_screen.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "screens/info_screen.h"
#include "shell/app.h"

#include <QProgressBar>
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

OnlineSource chosen_source(App& app) {
    auto* ed = app.screen<Id3Screen>();
    return ed ? parse_source(ed->_id3_source_var.get()).value_or(OnlineSource::MusicBrainz)
              : OnlineSource::MusicBrainz;
}

} // namespace

void BatchScreen::_id3_tag_all() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    auto* ed = app().screen<Id3Screen>();
    const OnlineSource source = chosen_source(app());
    if (source == OnlineSource::Discogs && !source_connected(source)) {
        if (ed) ed->_discogs_auth_dialog(); // not resumed after connecting
        return;
    }
    if (source == OnlineSource::Spotify && !source_connected(source)) {
        if (ed) ed->_spotify_auth_dialog();
        return;
    }
    // the cover search button too: both runs would search the same files
    _batch_hold(QStringLiteral("tag_all"), {_id3_tag_all_btn, _id3_analyse_all_btn, _id3_cover_all_btn,
                                            _id3_rename_btn, _id3_batch_set_btn});
    if (ed)
        _batch_hold(QStringLiteral("tag_all"), {ed->_id3_lookup_btn, ed->_id3_save_btn, ed->_id3_from_fn_btn,
                                                ed->_id3_analyse_btn, ed->_acoustid_lookup_btn});
    const int n = int(files.size());
    app()._bar->setRange(0, n);
    app()._bar->setValue(0);
    app()._log_clear();
    app()._log_append(_("log_tag_all_header", {{QStringLiteral("n"), n}}));
    // a run pauses between files for the services' rate limits: it can be stopped there
    tag_all_stop_ = app()._workers.start(
        [files, source, p = app().poster(), hooks = window_hooks(app())](const StopToken& stop) mutable {
            hooks.stop = &stop;
            QString summary;
            const auto end = qScopeGuard([&] {
                p.post([summary](App& a) {
                    if (auto* s = a.screen<BatchScreen>()) s->_id3_tag_all_done(summary);
                });
            });
            summary = tag_all_run(files, source, hooks);
        });
    app()._offer_stop(tag_all_stop_);
}

void BatchScreen::_id3_tag_all_done(const QString& summary) {
    app()._withdraw_stop(tag_all_stop_);
    tag_all_stop_.reset();
    app()._log_append(summary);
    _batch_release(QStringLiteral("tag_all"));
    if (FilePanel* panel = app()._file_panel.get()) panel->_id3_colorize_list();
    if (auto* info = app().screen<InfoScreen>()) info->_info_refresh();
    auto* ed = app().screen<Id3Screen>();
    if (!ed || ed->_id3_current.isEmpty()) return;
    // the run rewrote the files under the editor: one undo step, then the stored state
    ed->_id3_snapshot();
    ed->_id3_open_again();
}

void BatchScreen::_id3_cover_all() {
    const QStringList files = app().loaded_files();
    if (files.isEmpty()) return;
    const OnlineSource source = chosen_source(app()); // no connection test: each file says how it went
    _batch_hold(QStringLiteral("cover_all"), {_id3_tag_all_btn, _id3_analyse_all_btn, _id3_cover_all_btn,
                                              _id3_rg_btn, _id3_lufs_compare_btn});
    const int n = int(files.size());
    app()._bar->setRange(0, n);
    app()._bar->setValue(0);
    app()._log_clear();
    app()._log_append(_("log_cover_all_header",
                        {{QStringLiteral("n"), n}, {QStringLiteral("source"), source_name(source)}}));
    cover_all_stop_ = app()._workers.start(
        [files, source, p = app().poster(), hooks = window_hooks(app())](const StopToken& stop) mutable {
            hooks.stop = &stop;
            const auto end = qScopeGuard([&] {
                p.post([](App& a) {
                    if (auto* s = a.screen<BatchScreen>()) s->_id3_cover_all_done();
                });
            });
            cover_all_run(files, source, hooks);
        });
    app()._offer_stop(cover_all_stop_);
}

void BatchScreen::_id3_cover_all_done() {
    app()._withdraw_stop(cover_all_stop_);
    cover_all_stop_.reset();
    _batch_release(QStringLiteral("cover_all"));
    auto* ed = app().screen<Id3Screen>();
    if (!ed || ed->_id3_current.isEmpty()) return;
    // the stored cover becomes the editor's and the one a save compares against; the
    // fields keep any unsaved edits, and one undo brings the former cover back
    ed->_id3_snapshot();
    const Cover stored = read_cover(ed->_id3_current);
    ed->_id3_cover_original = stored;
    ed->_id3_show_cover(stored);
}

} // namespace sorvane
