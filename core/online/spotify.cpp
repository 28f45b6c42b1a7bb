/*
 * Logs in to Spotify with the stored client credentials and looks up one track with its tempo and
 * key. spotify_search() first calls _spotify_ensure_token(), which reuses the held token or trades
 * the credentials for a new one, then searches, then asks for the audio features of the first hit.
 * Credentials, token and expiry are shared between threads under g_mutex, which is held only to
 * copy or store them, not during requests or file access.
 */
#include "core/online/spotify.h"
#include "core/online/credentials.h"
#include "core/online/http.h"
#include "core/online/settings.h"
#include "core/tools/keys.h"

#include <QJsonArray>
#include <QStringList>
#include <cmath>
#include <mutex>

namespace sorvane {

namespace {

std::mutex g_mutex;
QString g_client_id, g_client_secret;
QString g_access_token;
// Measured on the monotonic clock, not in wall time; 0 goes with an empty token.
double g_token_expiry = 0;

// A JSON number that is a whole number, or nothing.
std::optional<int> whole_number(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // The limit of 1e9 keeps the value inside the range of int before the conversion below.
    if (d != std::trunc(d) || std::fabs(d) > 1e9) return std::nullopt;
    return int(d);
}

} // namespace

QString _spotify_client_id() {
    std::lock_guard lock(g_mutex);
    return g_client_id;
}

QString _spotify_client_secret() {
    std::lock_guard lock(g_mutex);
    return g_client_secret;
}

bool _spotify_load_creds() {
    const auto obj = read_json_file(home_file(SPOTIFY_CREDS_FILE));
    if (!obj) return false;
    const auto id = stored_text(*obj, "client_id");
    const auto secret = stored_text(*obj, "client_secret");
    // Checked before anything is stored, so an id is not replaced without its secret.
    if (!id || !secret) return false;
    std::lock_guard lock(g_mutex);
    g_client_id = *id;
    g_client_secret = *secret;
    return !g_client_id.isEmpty() && !g_client_secret.isEmpty();
}

void _spotify_save_creds(const QString& client_id, const QString& client_secret) {
    {
        // The block releases the lock before the file is written. If writing throws, the new texts
        // are already held in memory.
        std::lock_guard lock(g_mutex);
        g_client_id = client_id;
        g_client_secret = client_secret;
    }
    write_private_file(home_file(SPOTIFY_CREDS_FILE),
                       json_text_object({{"client_id", client_id}, {"client_secret", client_secret}}));
}

void _spotify_forget_token() {
    std::lock_guard lock(g_mutex);
    g_access_token.clear();
    g_token_expiry = 0;
}

bool _spotify_ensure_token() {
    QString id, secret;
    {
        std::lock_guard lock(g_mutex);
        // A token fetched at 1000 s expires at 4600 s and is reused while the clock is below 4540
        // s. The minute in hand leaves time for the requests that follow.
        if (monotonic_seconds() < g_token_expiry - 60 && !g_access_token.isEmpty()) return true;
        id = g_client_id;
        secret = g_client_secret;
    }
    if (id.isEmpty() || secret.isEmpty()) return false;

    HttpRequest req;
    req.method = "POST";
    req.url = service_url("SORVANE_SPOTIFY_ACCOUNTS_URL") + QStringLiteral("/api/token");
    req.body = "grant_type=client_credentials";
    req.headers = {{"Authorization",
                    QStringLiteral("Basic ") + QString::fromLatin1((id + u':' + secret).toUtf8().toBase64())},
                   {"Content-Type", "application/x-www-form-urlencoded"}};
    req.connect_sec = req.wait_sec = 10;
    try {
        const QJsonValue token = parse_json_object(http_request(req)).value("access_token");
        // An answer without a token text leaves the held token and its expiry untouched.
        if (!token.isString()) return false;
        std::lock_guard lock(g_mutex);
        g_access_token = token.toString();
        // Spotify's tokens last an hour; the stated lifetime is not consulted.
        g_token_expiry = monotonic_seconds() + 3600;
        return true;
    } catch (const OnlineError&) {
        return false;
    }
}

long long round_half_even(double x) {
    const double r = std::round(x); // halves away from zero
    // Halving first settles the tie: 2.5 gives 1.25, rounds to 1 and doubles to 2; 3.5 gives 1.75,
    // rounds to 2 and doubles to 4.
    if (std::fabs(x - std::trunc(x)) == 0.5) return (long long)(2.0 * std::round(x / 2.0));
    return (long long)r;
}

QString spotify_key_name(int key, int mode) {
    if (key < 0 || key >= int(_KEY_NAMES.size())) return {};
    QString name = QString::fromLatin1(_KEY_NAMES[size_t(key)]);
    // Any mode other than 1 counts as minor, not just 0.
    if (mode != 1) name += u'm';
    return name;
}

std::optional<LookupResult> spotify_search(const QString& artist, const QString& title) {
    // Missing credentials or a failed login therefore look the same to the caller as no match;
    // only failures of the search itself throw.
    if (!_spotify_ensure_token()) return std::nullopt;
    QString token;
    {
        // Works on a copy, as another thread may replace or clear the held token while the
        // requests below run.
        std::lock_guard lock(g_mutex);
        token = g_access_token;
    }
    const HttpHeaders auth = {{"Authorization", QStringLiteral("Bearer ") + token}};
    const QString api = service_url("SORVANE_SPOTIFY_API_URL");

    const QString q =
        artist.isEmpty() ? title : QStringLiteral("artist:") + artist + QStringLiteral(" track:") + title;
    const QString url =
        api + QStringLiteral("/v1/search?q=") + quote(q, "/") + QStringLiteral("&type=track&limit=5");
    const QJsonObject data = parse_json_object(_http_get(url, auth, 30));
    const QJsonArray items = data.value("tracks").toObject().value("items").toArray();
    if (items.isEmpty()) return std::nullopt;
    const QJsonObject item = items.first().toObject();

    QStringList names;
    for (const QJsonValue& a : item.value("artists").toArray())
        names << json_text(a.toObject().value("name"));
    const QString artists = names.join(QStringLiteral(", "));

    QString bpm, key;
    // The features are optional: the handler also takes TimeoutError, a subclass of OnlineError,
    // so a slow answer costs tempo and key but not the track already found.
    try {
        const QString track_id = json_text(item.value("id"));
        const QJsonObject f = parse_json_object(
            _http_get(api + QStringLiteral("/v1/audio-features/") + quote(track_id), auth, 10));
        const QJsonValue tempo = f.value("tempo");
        // A tempo of 0 counts as unknown and leaves the text empty. The upper limit keeps the
        // rounded value within long long.
        if (tempo.isDouble() && tempo.toDouble() != 0 && std::fabs(tempo.toDouble()) < 1e9)
            bpm = QString::number(round_half_even(tempo.toDouble()));
        const QJsonValue kv = f.value("key"), mv = f.value("mode");
        // An absent key becomes -1, for which spotify_key_name() returns an empty name. A key that
        // is present but null or fractional yields nothing, and the name is not built at all.
        const std::optional<int> k = kv.isUndefined() ? std::optional<int>(-1) : whole_number(kv);
        // An absent mode counts as major, so key 1 alone gives "C#".
        const std::optional<int> m = mv.isUndefined() ? std::optional<int>(1) : whole_number(mv);
        if (k && m) key = spotify_key_name(*k, *m);
    } catch (const OnlineError&) {
        // no audio features: tempo and key stay empty
    }

    const QJsonObject album = item.value("album").toObject();
    const QJsonArray images = album.value("images").toArray();

    LookupResult r;
    r.title = json_text(item.value("name"));
    r.artist = artists;
    r.album = json_text(album.value("name"));
    r.albumartist = artists;
    r.date = json_text(album.value("release_date")).left(4);
    r.tracknumber = json_text(item.value("track_number"));
    r.bpm = bpm;
    r.key = key;
    r._display = artists + QStringLiteral(" — ") + r.title;
    // The cover travels as a direct address; _release_id stays empty because it belongs to the
    // Cover Art Archive.
    r._cover_url = images.isEmpty() ? QString() : json_text(images.first().toObject().value("url"));
    return r;
}

} // namespace sorvane
