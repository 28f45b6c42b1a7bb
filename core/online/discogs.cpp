/*
 * Signs requests with OAuth 1.0a, trades a PIN for a Discogs user token, keeps that token in
 * memory and on disk, and searches releases. Connecting runs in a fixed order: request token,
 * authorization page, access token with the PIN, then saving. Signed requests get their header
 * from _discogs_oauth_header_with, and the search signs only when a token is held. One mutex
 * guards the held token and its secret, while _discogs_last_req spaces the searches.
 */
#include "core/online/discogs.h"
#include "core/i18n.h"
#include "core/online/credentials.h"
#include "core/online/http.h"
#include "core/online/settings.h"

#include <QDateTime>
#include <QFile>
#include <QJsonArray>
#include <QMessageAuthenticationCode>
#include <QRandomGenerator>
#include <QStringList>
#include <mutex>

namespace sorvane {

std::atomic<double> _discogs_last_req{0.0};

namespace {

std::mutex g_token_mutex;
QString g_token, g_token_secret;

// OAuth's encoding: only letters, digits and "-._~" stay; a slash is encoded too.
QString enc(const QString& s) {
    return quote(s);
}

QString consumer_key() {
    return setting(QStringLiteral("SORVANE_DISCOGS_CONSUMER_KEY"));
}
QString consumer_secret() {
    return setting(QStringLiteral("SORVANE_DISCOGS_CONSUMER_SECRET"));
}

// 128 bits from the system's random source as 32 hex digits, so that two requests with the same
// timestamp still differ.
QString new_nonce() {
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char*>(words), sizeof words).toHex());
}

// The PIN flow cannot work without the application's credentials; say so plainly
// instead of passing on Discogs' bare refusal.
void require_consumer_credentials() {
    if (consumer_key().isEmpty() || consumer_secret().isEmpty())
        throw OnlineError(_("discogs_not_configured"));
}

// parse_form drops fields with an empty value, so an empty token or secret ends in the same error
// as a missing one.
std::pair<QString, QString> token_pair(const QByteArray& body) {
    const auto form = parse_form(body);
    const auto t = form.find(QStringLiteral("oauth_token"));
    const auto s = form.find(QStringLiteral("oauth_token_secret"));
    if (t == form.end() || s == form.end())
        throw OnlineError(QStringLiteral("Discogs answer without oauth_token and oauth_token_secret"));
    return {t->second, s->second};
}

// Stamps in the destructor, so a request that throws also counts as the last one and the next
// search still keeps its distance.
struct StampOnExit {
    std::atomic<double>& slot;
    ~StampOnExit() { slot.store(monotonic_seconds()); }
};

// A value that is not an array turns into an empty one and gives an empty text.
QString first_text(const QJsonValue& list) {
    const QJsonArray a = list.toArray();
    return a.isEmpty() ? QString() : json_text(a.first());
}

} // namespace

QString _discogs_token() {
    std::lock_guard lock(g_token_mutex);
    return g_token;
}

QString _discogs_token_secret() {
    std::lock_guard lock(g_token_mutex);
    return g_token_secret;
}

QString _discogs_oauth_header_with(const QString& method, const QString& url, const QString& token,
                                   const QString& token_secret, const std::map<QString, QString>& extra,
                                   const QString& nonce, const QString& timestamp) {
    std::map<QString, QString> params = {
        {"oauth_consumer_key", consumer_key()},
        {"oauth_nonce", nonce},
        {"oauth_signature_method", "HMAC-SHA1"},
        {"oauth_timestamp", timestamp},
        {"oauth_version", "1.0"},
    };
    if (!token.isEmpty()) params["oauth_token"] = token;
    // An extra parameter replaces a standard one of the same name.
    for (const auto& [name, value] : extra) params[name] = value;

    QStringList pairs;
    // The map iterates sorted by name, which the signature needs: the server rebuilds the same
    // text in that order.
    for (const auto& [name, value] : params) pairs << enc(name) + u'=' + enc(value);
    const QString param_text = pairs.join(u'&');
    // The parameter text is encoded a second time here: a space in a value is %20 in param_text
    // and %2520 in the base text.
    const QString base = method.toUpper() + u'&' + enc(url) + u'&' + enc(param_text);
    // The "&" stays even with an empty token secret, as when asking for a request token.
    const QString key = enc(consumer_secret()) + u'&' + enc(token_secret);
    const QByteArray sig =
        QMessageAuthenticationCode::hash(base.toUtf8(), key.toUtf8(), QCryptographicHash::Sha1).toBase64();
    // Added only after signing, since the signature cannot cover itself.
    params["oauth_signature"] = QString::fromLatin1(sig);

    QStringList fields;
    for (const auto& [name, value] : params) fields << name + QStringLiteral("=\"") + enc(value) + u'"';
    return QStringLiteral("OAuth ") + fields.join(QStringLiteral(", "));
}

QString _discogs_oauth_header(const QString& method, const QString& url, const QString& token,
                              const QString& token_secret, const std::map<QString, QString>& extra) {
    return _discogs_oauth_header_with(method, url, token, token_secret, extra, new_nonce(),
                                      QString::number(QDateTime::currentSecsSinceEpoch()));
}

bool _discogs_load_token() {
    const auto obj = read_json_file(home_file(DISCOGS_TOKEN_FILE));
    if (!obj) return false;
    const auto token = stored_text(*obj, "token");
    const auto secret = stored_text(*obj, "secret");
    if (!token || !secret) return false;
    // Both members have been checked by now, so a malformed file never replaces just one of the
    // held texts. Empty texts do get stored, but the result is then false.
    std::lock_guard lock(g_token_mutex);
    g_token = *token;
    g_token_secret = *secret;
    return !g_token.isEmpty() && !g_token_secret.isEmpty();
}

void _discogs_save_token(const QString& token, const QString& secret) {
    {
        // The lock ends before the file is touched, so readers do not wait for the disk. If
        // writing throws, the new texts are still held.
        std::lock_guard lock(g_token_mutex);
        g_token = token;
        g_token_secret = secret;
    }
    const QString path = home_file(DISCOGS_TOKEN_FILE);
    if (!token.isEmpty() && !secret.isEmpty())
        write_private_file(path, json_text_object({{"token", token}, {"secret", secret}}));
    else
        QFile::remove(path); // a missing file is fine
}

std::pair<QString, QString> _discogs_get_request_token() {
    require_consumer_credentials();
    const QString url = service_url("SORVANE_DISCOGS_API_URL") + QStringLiteral("/oauth/request_token");
    HttpRequest req;
    req.url = url;
    // "oob" stands in for a callback address: Discogs then shows the user a PIN to type in. There
    // is no token yet, so only the consumer secret signs.
    req.headers = {{"Authorization", _discogs_oauth_header("GET", url, {}, {}, {{"oauth_callback", "oob"}})},
                   {"User-Agent", user_agent_plus()}};
    req.connect_sec = req.wait_sec = 15;
    return token_pair(http_request(req));
}

std::pair<QString, QString> _discogs_get_access_token(const QString& request_token,
                                                      const QString& request_secret, const QString& pin) {
    require_consumer_credentials();
    const QString url = service_url("SORVANE_DISCOGS_API_URL") + QStringLiteral("/oauth/access_token");
    HttpRequest req;
    req.method = "POST";
    req.url = url;
    // Signed with the request token's secret, so both texts must come from the same
    // _discogs_get_request_token call. Blanks pasted around the PIN are cut off.
    req.headers = {{"Authorization", _discogs_oauth_header("POST", url, request_token, request_secret,
                                                           {{"oauth_verifier", pin.trimmed()}})},
                   {"User-Agent", user_agent_plus()},
                   {"Content-Type", "application/x-www-form-urlencoded"}};
    req.connect_sec = req.wait_sec = 15;
    return token_pair(http_request(req));
}

QString _discogs_authorize_url(const QString& request_token) {
    return service_url("SORVANE_DISCOGS_WEB_URL") + QStringLiteral("/de/oauth/authorize?oauth_token=") +
           request_token;
}

std::optional<LookupResult> discogs_search(const QString& artist, const QString& title) {
    // Sleeps for the rest of one second since the last search ended: after 0.4 s it waits another
    // 0.6 s.
    rate_limit_wait(_discogs_last_req);

    const QString q = (artist + u' ' + title).trimmed();
    const QString search_url = service_url("SORVANE_DISCOGS_API_URL") + QStringLiteral("/database/search");
    const QString url = search_url + u'?' + urlencode({{"q", q}, {"type", "release"}, {"per_page", "5"}});
    HttpHeaders headers = {{"User-Agent", user_agent_plus()}};
    const QString token = _discogs_token();
    // The signature covers the query parameters but takes the address without them, so this list
    // must match the one in the url above. A change to only one of them makes the signature fail.
    if (!token.isEmpty())
        headers["Authorization"] = _discogs_oauth_header("GET", search_url, token, _discogs_token_secret(),
                                                         {{"q", q}, {"type", "release"}, {"per_page", "5"}});

    QJsonObject data;
    {
        StampOnExit stamp{_discogs_last_req};
        try {
            // An answer that is not valid JSON throws OnlineError here too and is reported like a
            // failed connection.
            data = parse_json_object(_http_get(url, headers, 30));
        } catch (const TimeoutError& e) {
            throw OnlineError(QStringLiteral("Discogs Zeitüberschreitung: ") + e.message());
        } catch (const OnlineError& e) {
            throw OnlineError(QStringLiteral("Discogs nicht erreichbar: ") + e.message());
        }
    }

    const QJsonArray results = data.value("results").toArray();
    if (results.isEmpty()) return std::nullopt;
    const QJsonObject hit = results.first().toObject();

    const QString full_title = json_text(hit.value("title"));
    QString rel_artist, rel_title;
    // Only the first separator splits: "A - B - Live" gives artist "A" and title "B - Live". The 3
    // below is the length of " - ".
    const qsizetype sep = full_title.indexOf(QStringLiteral(" - "));
    if (sep >= 0) {
        rel_artist = full_title.left(sep).trimmed();
        rel_title = full_title.mid(sep + 3).trimmed();
    } else {
        rel_title = full_title;
    }
    QString genre = first_text(hit.value("style"));
    // The broader genre steps in only when the style list is empty or absent.
    if (hit.value("style").toArray().isEmpty()) genre = first_text(hit.value("genre"));
    const QString label = first_text(hit.value("label"));
    const QString catno = json_text(hit.value("catno"));
    QString year = json_text(hit.value("year"));
    // json_text turns a numeric 0 into "0", which is no real year and would otherwise reach the
    // date and the display text.
    if (year == QStringLiteral("0")) year.clear();
    const QString cover = json_text(hit.value("cover_image"));

    LookupResult r;
    // The hit is a release, not a track, so the track title stays the one searched for. The
    // release's own title goes into the album.
    r.title = title;
    r.artist = artist.isEmpty() ? rel_artist : artist;
    r.album = rel_title;
    r.albumartist = rel_artist;
    r.date = year;
    r.genre = genre;
    r.comment = QStringLiteral("Label: ") + label;
    // "none" in any case is a placeholder for a missing catalogue number and stays out of the
    // comment.
    if (!catno.isEmpty() && catno.compare(QStringLiteral("none"), Qt::CaseInsensitive) != 0)
        r.comment += QStringLiteral("  Cat: ") + catno;
    r._display = rel_artist + QStringLiteral(" — ") + rel_title;
    if (!year.isEmpty()) r._display += QStringLiteral(" (") + year + u')';
    r._cover_url = cover;
    return r;
}

} // namespace sorvane
