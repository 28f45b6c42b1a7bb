/*
 * Looks up a list of files one after another at a single online source and writes what it finds
 * into them, either tags with cover or the cover alone. For each file, search_terms picks what to
 * ask for, first_hit asks the source, hit_cover fetches the picture and update_tags writes the
 * result. Both runs report through optional hooks, and a lookup or write that fails is logged and
 * counted before the run goes on. A stop request takes effect between files, so a file already
 * begun is finished first.
 */
#include "core/online/batch.h"

#include "core/i18n.h"
#include "core/online/discogs.h"
#include "core/online/http.h"
#include "core/online/musicbrainz.h"
#include "core/online/spotify.h"
#include "core/tags/tags.h"

#include <QFileInfo>
#include <chrono>
#include <thread>

namespace sorvane {

namespace {

void emit_log(const BatchHooks& h, const QString& text) {
    if (h.log) h.log(text);
}

// Without a stop handle the answer is no, and the run goes through to the end.
bool stop_requested(const BatchHooks& h) {
    return h.stop && h.stop->stop_requested();
}

// A `sleep` hook replaces the whole wait, including the check for a stop request.
void pause(const BatchHooks& h) {
    if (h.sleep) return h.sleep(BATCH_PAUSE_SEC);
    using namespace std::chrono;
    // Waiting in 20 ms slices lets a stop request cut the pause short. The steady clock keeps its
    // length right when the system time is changed.
    const auto until =
        steady_clock::now() + duration_cast<steady_clock::duration>(duration<double>(BATCH_PAUSE_SEC));
    while (steady_clock::now() < until && !stop_requested(h)) std::this_thread::sleep_for(milliseconds(20));
}

// An OnlineError carries its message as a QString; other exceptions offer only what(), which is
// read as UTF-8.
QString failure_text(const std::exception& e) {
    if (const auto* oe = dynamic_cast<const OnlineError*>(&e)) return oe->message();
    return QString::fromUtf8(e.what());
}

} // namespace

// These names are also what parse_source matches against, so changing one changes the accepted
// input.
QString source_name(OnlineSource s) {
    switch (s) {
    case OnlineSource::Discogs:
        return QStringLiteral("Discogs");
    case OnlineSource::Spotify:
        return QStringLiteral("Spotify");
    case OnlineSource::MusicBrainz:
        break;
    }
    return QStringLiteral("MusicBrainz");
}

// The whole text must match apart from case: "spotify" is accepted, " spotify" with a leading
// space is not.
std::optional<OnlineSource> parse_source(const QString& text) {
    for (OnlineSource s : {OnlineSource::MusicBrainz, OnlineSource::Discogs, OnlineSource::Spotify})
        if (text.compare(source_name(s), Qt::CaseInsensitive) == 0) return s;
    return std::nullopt;
}

// Checks only that credentials are stored, not that the service accepts them. MusicBrainz needs
// none.
bool source_connected(OnlineSource s) {
    switch (s) {
    case OnlineSource::Discogs:
        return !_discogs_token().isEmpty();
    case OnlineSource::Spotify:
        return !_spotify_client_id().isEmpty() && !_spotify_client_secret().isEmpty();
    case OnlineSource::MusicBrainz:
        break;
    }
    return true;
}

// Looks at the leading bytes only: an HTML error page is refused, but a picture cut short after
// its signature still passes.
bool is_cover_image(const QByteArray& b) {
    static const QByteArray png("\x89PNG\r\n\x1a\n", 8);
    return b.startsWith(QByteArray("\xff\xd8\xff", 3)) || b.startsWith(png);
}

// The file name is used only when both tags are blank after trimming. With just one present the
// other stays empty, so a tag is not paired with a guess from the name.
std::pair<QString, QString> search_terms(const QString& path, const TagMap& tags) {
    auto get = [&](const char* k) {
        const auto it = tags.find(QLatin1String(k));
        return it == tags.end() ? QString() : it->second.trimmed();
    };
    QString artist = get("artist"), title = get("title");
    // completeBaseName drops only the last extension, so "A - B.v2.mp3" is parsed as "A - B.v2".
    if (artist.isEmpty() && title.isEmpty())
        std::tie(artist, title) = _parse_filename(QFileInfo(path).completeBaseName());
    return {artist, title};
}

std::optional<LookupResult> first_hit(OnlineSource source, const QString& artist, const QString& title) {
    switch (source) {
    case OnlineSource::Discogs:
        return discogs_search(artist, title);
    case OnlineSource::Spotify:
        return spotify_search(artist, title);
    case OnlineSource::MusicBrainz:
        break;
    }
    // A limit of 1 is enough, as only the first hit is used. An empty list becomes an empty
    // optional, the same answer for no match that this function gives for the other sources.
    const QList<LookupResult> hits = mb_search(artist, title, 1);
    if (hits.isEmpty()) return std::nullopt;
    return hits.first();
}

// A release id takes precedence, and the cover address is not tried when that release has no
// picture. Exceptions from the fetch pass to the caller, and the two runs treat them differently.
std::optional<QByteArray> hit_cover(const LookupResult& hit) {
    std::optional<QByteArray> bytes;
    if (!hit._release_id.isEmpty())
        bytes = fetch_cover_art(hit._release_id);
    else if (!hit._cover_url.isEmpty())
        bytes = fetch_url_image(hit._cover_url);
    if (bytes && !is_cover_image(*bytes)) return std::nullopt;
    return bytes;
}

// Returns the summary line without logging it, unlike cover_all_run. After a stop, files not
// reached appear in none of the counts.
QString tag_all_run(const QStringList& files, OnlineSource source, const BatchHooks& h,
                    BatchCounts* counts_out) {
    BatchCounts c;
    const qsizetype n = files.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (stop_requested(h)) {
            emit_log(h, _(QStringLiteral("log_stopped")));
            break;
        }
        const QString& path = files[i];
        const QString name = QFileInfo(path).fileName();
        if (h.cd_start) h.cd_start(QStringLiteral("[%1/%2] ").arg(i + 1).arg(n) + name);
        bool stopped_cd = false;
        // Calls the hook at most once per file. The flag is needed because a write that throws
        // reaches the catch block after cd_stop has already run.
        auto cd_stop = [&] {
            if (!stopped_cd && h.cd_stop) h.cd_stop();
            stopped_cd = true;
        };
        try {
            const TagMap tags = read_tags(path);
            const auto [artist, title] = search_terms(path, tags);
            const std::optional<LookupResult> hit = first_hit(source, artist, title);
            if (hit) {
                std::optional<QByteArray> cover;
                // Has its own try block so that a failed picture download does not lose the tags
                // already found.
                try {
                    cover = hit_cover(*hit);
                } catch (const std::exception&) {
                    cover.reset(); // a cover that cannot be had leaves the file's own
                }
                // Called once the online work is over, before the file is written and the outcome
                // logged.
                cd_stop();
                // merged under the write lock, so tags another run wrote meanwhile stay
                const TagWriteResult result = update_tags(path, [&](TagMap& t, Cover& cv) {
                    // Only fields the hit has a value for are replaced: a hit without a genre
                    // leaves the file's genre alone, and tags outside ID3_FIELDS are not touched.
                    for (const auto& field : ID3_FIELDS) {
                        const QString v = hit->value(field.first);
                        if (!v.isEmpty()) t[field.first] = v;
                    }
                    if (cover) cv = *cover;
                });
                // A failed write can come back as a result as well as an exception; both add to
                // the errors.
                if (result.ok()) {
                    emit_log(h, QStringLiteral("  ✓ ") + hit->_display +
                                    (cover ? QStringLiteral(" + Cover") : QString()) + u'\n');
                    ++c.ok;
                } else {
                    emit_log(h, QStringLiteral("  ✗ ") + result.text + u'\n');
                    ++c.errors;
                }
            } else {
                cd_stop();
                emit_log(h, _(QStringLiteral("log_no_match")));
                ++c.skipped;
            }
        } catch (const std::exception& e) {
            cd_stop();
            emit_log(h, QStringLiteral("  ✗ ") + failure_text(e) + u'\n');
            ++c.errors;
        }
        // Counts files dealt with, whatever their outcome, so a full run ends at `n`.
        if (h.progress) h.progress(int(i + 1));
        // The pause falls between files only: three files have two pauses, and the last one ends
        // without a wait.
        if (i + 1 < n) pause(h);
    }
    QString summary = _(QStringLiteral("log_tag_all_done"), {{QStringLiteral("ok"), c.ok}});
    // The skipped and error parts are added only when their counts are not zero.
    if (c.skipped) summary += _(QStringLiteral("log_tag_all_skipped"), {{QStringLiteral("n"), c.skipped}});
    if (c.errors) summary += _(QStringLiteral("log_errors"), {{QStringLiteral("n"), c.errors}});
    if (counts_out) *counts_out = c;
    return summary;
}

// Gives covers to files that have none. A file with a picture is skipped before any lookup, so a
// second run asks only about those still without one.
BatchCounts cover_all_run(const QStringList& files, OnlineSource source, const BatchHooks& h) {
    BatchCounts c;
    const qsizetype n = files.size();
    for (qsizetype i = 0; i < n; ++i) {
        if (stop_requested(h)) {
            emit_log(h, _(QStringLiteral("log_stopped")));
            break;
        }
        const QString& path = files[i];
        const QString name = QFileInfo(path).fileName();
        if (read_cover(path)) {
            ++c.skipped;
            emit_log(h, _(QStringLiteral("log_cover_exists"), {{QStringLiteral("name"), name}}));
            if (h.progress) h.progress(int(i + 1));
            continue; // no request, no pause
        }
        try {
            const auto [artist, title] = search_terms(path, read_tags(path));
            std::optional<QByteArray> cover;
            // Here a failed download counts as an error for the file: with no tags to write, there
            // is nothing left to save, so it goes to the catch block below.
            if (const auto hit = first_hit(source, artist, title)) cover = hit_cover(*hit);
            if (cover) {
                // the file's tags as they are under the write lock, only the picture is new
                const TagWriteResult result = update_tags(path, [&](TagMap&, Cover& cv) { cv = *cover; });
                if (result.ok()) {
                    emit_log(h, QStringLiteral("  ✓ ") + name + u'\n');
                    ++c.ok;
                } else {
                    emit_log(h, QStringLiteral("  ✗ ") + name + QStringLiteral(": ") + result.text + u'\n');
                    ++c.errors;
                }
            } else {
                // Reached both when the source has no match and when the match has no usable
                // picture.
                emit_log(h, _(QStringLiteral("log_cover_not_found"), {{QStringLiteral("name"), name}}));
                ++c.skipped;
            }
        } catch (const std::exception& e) {
            emit_log(h, QStringLiteral("  ✗ ") + name + QStringLiteral(": ") + failure_text(e) + u'\n');
            ++c.errors;
        }
        if (h.progress) h.progress(int(i + 1));
        if (i + 1 < n) pause(h);
    }
    // `skipped` holds files that already had a cover and files for which none was found: with 6 of
    // the first, 1 of the second and 3 written, the line reports 3 found and 7 skipped. It is
    // logged after a stop too.
    QString done = _(QStringLiteral("log_cover_all_done"),
                     {{QStringLiteral("found"), c.ok}, {QStringLiteral("skipped"), c.skipped}});
    if (c.errors) done += _(QStringLiteral("log_errors_comma"), {{QStringLiteral("n"), c.errors}});
    emit_log(h, done + u'\n');
    return c;
}

} // namespace sorvane
