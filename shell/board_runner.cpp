/*
 * Runs a board operation in two halves: a start on the interface thread, and an end that the
 * worker posts back there. The stop request kept under the operation's name links the two, since
 * the end looks it up to give back the Stop button. Questions about the online source go to the
 * screens in sidebar order until one responds.
 */
#include "shell/board_runner.h"

#include "core/library/loaded_files.h"
#include "shell/app.h"

#include <QProgressBar>
#include <QScopeGuard>

namespace sorvane {

void App::run_board(BoardOperation op) {
    if (op.total >= 0 && _bar) {
        _bar->setRange(0, op.total);
        _bar->setValue(0);
    }
    for (const auto& s : _screens) s->hold(op.name, op.holds);
    if (op.clear_log) _log_clear();
    if (!op.header.isEmpty()) _log_append(op.header);
    BoardContext ctx{log_sink(), progress_sink(), nullptr};
    std::shared_ptr<StopToken> stop = _workers.start([name = op.name, body = std::move(op.body), ctx,
                                                      p = poster()](const StopToken& stop) mutable {
        // Shared, because the posted closure reads it after this worker's stack has unwound.
        auto end = std::make_shared<BoardEnd>();
        // the end is posted whatever happens, so nothing stays held
        const auto post_end = qScopeGuard([&] { p.post([name, end](App& a) { a.end_board(name, *end); }); });
        ctx.stop = &stop;
        try {
            *end = body(ctx);
        } catch (...) {
            // The assignment from the body did not happen, so clear_log is still false and the log
            // keeps its lines above the error text.
            end->summary = exception_text(std::current_exception());
        }
    });
    // Storing this after the start is no race: the end is posted to this thread and cannot run
    // before this function returns.
    board_stops_[op.name] = stop;
    if (op.stoppable) _offer_stop(stop);
}

void App::end_board(const QString& name, BoardEnd& end) {
    if (const auto it = board_stops_.find(name); it != board_stops_.end()) {
        _withdraw_stop(it->second);
        board_stops_.erase(it);
    }
    if (end.clear_log) _log_clear();
    if (!end.summary.isEmpty()) _log_append(end.summary);
    files().settle();
    if (end.then) end.then(*this);
    for (const auto& s : _screens) s->release(name);
    if (end.hand_over) end.hand_over(files());
}

void App::_report(const QString& text) {
    for (const auto& s : _screens) s->report(text);
}

QString App::_online_source() const {
    for (const auto& s : _screens)
        if (QString name = s->online_source(); !name.isEmpty()) return name;
    return QStringLiteral("MusicBrainz");
}

void App::_connect_source(const QString& name) {
    for (const auto& s : _screens)
        if (s->connect_source(name)) return;
}

} // namespace sorvane
