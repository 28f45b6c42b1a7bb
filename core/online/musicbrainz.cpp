/*
 * Searches MusicBrainz for recordings, turns each entry of the answer into a LookupResult, and
 * fetches cover pictures as raw bytes. Searches share _mb_last_req: each waits on it first and
 * stamps it when its request ends; picture requests do neither. The _release_id set on a record is
 * what fetch_cover_art() expects. A failed search throws, whereas a failed picture request reads
 * as no picture unless it timed out.
 */
#include "core/online/musicbrainz.h"
#include "core/online/http.h"
#include "core/online/settings.h"
#include "core/tags/tags.h"

#include <QJsonArray>
#include <QStringList>

namespace sorvane {

std::atomic<double> _mb_last_req{0.0};

namespace {

// Stamps the end of a search however it ended.
struct StampOnExit {
    std::atomic<double>& slot;
    ~StampOnExit() { slot.store(monotonic_seconds()); }
};

LookupResult map_recording(const QJsonObject& rec) {
    LookupResult r;
    const QJsonArray credit = rec.value("artist-credit").toArray();
    const QString artist =
        credit.isEmpty() ? QString()
                         : json_text(credit.first().toObject().value("artist").toObject().value("name"));
    const QString title = json_text(rec.value("title"));
    const QJsonArray releases = rec.value("releases").toArray();
    const QJsonObject release = releases.isEmpty() ? QJsonObject() : releases.first().toObject();
    const QString album = json_text(release.value("title"));
    // Only the year is kept: "1997-05-12" becomes "1997".
    const QString date = json_text(release.value("date")).left(4);

    const QString rec_id = json_text(rec.value("id"));
    QString tracknumber;
    for (const QJsonValue& medium : release.value("media").toArray()) {
        for (const QJsonValue& track : medium.toObject().value("tracks").toArray()) {
            const QJsonObject t = track.toObject();
            const QJsonValue tid = t.value("recording").toObject().value("id");
            // Without the check for an absent id, a track that has none would match a recording
            // that has none, as both read as empty text. If several tracks match, the last one
            // sets the number.
            if (!tid.isUndefined() && json_text(tid) == rec_id) tracknumber = json_text(t.value("number"));
        }
    }

    r.title = title;
    r.artist = artist;
    r.album = album;
    r.albumartist = artist;
    r.date = date;
    r.tracknumber = tracknumber;
    r._display = artist + QStringLiteral(" — ") + title;
    // With album and year the line reads "Artist — Title  (Album, 1997)"; without an album the
    // year is left out as well.
    if (!album.isEmpty()) {
        r._display += QStringLiteral("  (") + album;
        if (!date.isEmpty()) r._display += QStringLiteral(", ") + date;
        r._display += u')';
    }
    r._release_id = json_text(release.value("id"));
    return r;
}

} // namespace

QList<LookupResult> mb_search(const QString& artist, const QString& title, int limit) {
    rate_limit_wait(_mb_last_req);

    QStringList parts;
    if (!title.isEmpty()) parts << QStringLiteral("recording:\"") + title + u'"';
    if (!artist.isEmpty()) parts << QStringLiteral("artist:\"") + artist + u'"';
    // With both texts empty no request is sent, so the time stamp stays as it was.
    if (parts.isEmpty()) return {};
    const QString query = parts.join(QStringLiteral(" AND "));

    const QString url = service_url("SORVANE_MUSICBRAINZ_URL") + QStringLiteral("/ws/2/recording?query=") +
                        quote(query, "/") + QStringLiteral("&fmt=json&limit=") + QString::number(limit);
    QJsonObject data;
    {
        // Lives exactly as long as the request, so the next search counts its second from the end
        // of this one, also when an exception leaves the block.
        StampOnExit stamp{_mb_last_req};
        try {
            data = parse_json_object(_http_get(url, {{"User-Agent", user_agent()}}, 30));
        } catch (const TimeoutError& e) {
            // TimeoutError derives from OnlineError, so its handler must come first. Both cases
            // leave as plain OnlineError; only the text still tells them apart.
            throw OnlineError(QStringLiteral("MusicBrainz Zeitüberschreitung: ") + e.message());
        } catch (const OnlineError& e) {
            throw OnlineError(QStringLiteral("MusicBrainz nicht erreichbar: ") + e.message());
        }
    }

    QList<LookupResult> results;
    for (const QJsonValue& rec : data.value("recordings").toArray()) results << map_recording(rec.toObject());
    return results;
}

std::optional<QByteArray> fetch_cover_art(const QString& release_id) {
    if (release_id.isEmpty()) return std::nullopt;
    // The identifier comes from a server answer: keep it inside its path segment.
    const QString url = service_url("SORVANE_COVERART_URL") + QStringLiteral("/release/") +
                        quote(release_id) + QStringLiteral("/front");
    try {
        // a picture larger than the editor takes is no cover
        return _http_get(url, {{"User-Agent", user_agent()}}, 8, COVER_MAX_BYTES);
    } catch (const TimeoutError&) {
        // Passed on so that the caller can tell a slow server from a release without a cover.
        throw;
    } catch (const OnlineError&) {
        return std::nullopt;
    }
}

std::optional<QByteArray> fetch_url_image(const QString& url) {
    if (url.isEmpty()) return std::nullopt;
    try {
        return _http_get(url, {{"User-Agent", user_agent_plus()}}, 8, COVER_MAX_BYTES);
    } catch (const TimeoutError&) {
        throw;
    } catch (const OnlineError&) {
        return std::nullopt;
    }
}

} // namespace sorvane
