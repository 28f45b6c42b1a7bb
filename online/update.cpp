/*
 * Finds out whether a newer version is offered, and supplies download, manual and website texts
 * from the settings. A check runs one GET limited in size and time, requires a JSON object as the
 * body, takes its version text and compares that part by part with the current one. An OnlineError
 * on the way becomes a Failed outcome carrying its message. Version parts stay digit strings
 * throughout, so long numbers cannot overflow.
 */
#include "online/update.h"

#include "app/handles.h"
#include "online/http.h"
#include "online/settings.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrl>
#include <cmath>
#include <curl/curl.h>
#include <mutex>
#include <optional>

namespace sorvane {

namespace {

// Digits of a whole number without leading zeros, or nothing when `part` is not one.
std::optional<QString> whole_number(const QString& part) {
    const QString t = part.trimmed();
    if (t.isEmpty()) return std::nullopt;
    for (const QChar c : t)
        if (c < u'0' || c > u'9') return std::nullopt;
    // Stops before the last digit, so "007" gives "7" and "000" gives "0" instead of empty text.
    qsizetype first = 0;
    while (first < t.size() - 1 && t[first] == u'0') ++first;
    return t.mid(first);
}

// Relies on both having no leading zeros: more digits then means a larger number ("10" beats "9"),
// and at equal length text order is numeric order.
int compare_whole(const QString& a, const QString& b) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

struct Capped {
    QByteArray body;
    bool over = false;
};

size_t on_capped_body(char* data, size_t size, size_t n, void* user) {
    auto* c = static_cast<Capped*>(user);
    const size_t len = size * n;
    // Tested before appending, so the body never grows past the cap; a body of exactly the cap
    // still passes.
    if (c->body.size() + qsizetype(len) > UPDATE_BODY_CAP) {
        c->over = true;
        return 0; // ends the transfer
    }
    c->body.append(data, qsizetype(len));
    return len;
}

// One GET under a single limit for everything, reading at most UPDATE_BODY_CAP bytes.
QByteArray capped_get(const QString& url, const QString& agent, double limit_sec) {
    static std::once_flag once;
    // Simultaneous first calls must not initialise libcurl twice.
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    const CurlEasy h(curl_easy_init());
    if (!h) throw OnlineError(QStringLiteral("HTTP client could not be set up"));
    Capped cap;
    char errbuf[CURL_ERROR_SIZE] = {0};
    const QByteArray u = url.toUtf8();
    const QByteArray ua = agent.toUtf8();
    const long limit_ms = long(std::lround(limit_sec * 1000));
    curl_easy_setopt(h.get(), CURLOPT_URL, u.constData());
    curl_easy_setopt(h.get(), CURLOPT_USERAGENT, ua.constData());
    // Keeps libcurl from using signals for its timeouts, which do not mix with threads.
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirect targets are held to the same schemes, so an answer cannot lead on to file: or the
    // like.
    curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_capped_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &cap);
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, limit_ms);
    // Covers the whole transfer, connecting and redirects included: 2.5 s becomes 2500 ms. To
    // libcurl, 0 means no total limit.
    curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, limit_ms);
    const CURLcode rc = curl_easy_perform(h.get());
    // Before the checks of `rc`: stopping in the callback also yields a write error, which would
    // hide the real reason.
    if (cap.over) throw OnlineError(QStringLiteral("answer longer than %1 bytes").arg(UPDATE_BODY_CAP));
    if (rc == CURLE_OPERATION_TIMEDOUT) throw TimeoutError(timeout_message(limit_sec));
    // libcurl does not fill the buffer for every error; its first byte is then still zero and the
    // generic text serves.
    if (rc != CURLE_OK)
        throw OnlineError(errbuf[0] ? QString::fromUtf8(errbuf).trimmed()
                                    : QString::fromUtf8(curl_easy_strerror(rc)));
    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) throw OnlineError(QStringLiteral("HTTP Error %1").arg(status));
    return cap.body;
}

} // namespace

// One bad part discards the whole text: "1.2b" gives just "0", and so does an empty string.
std::vector<QString> _ver(const QString& text) {
    std::vector<QString> out;
    for (const QString& part : text.split(u'.')) {
        auto n = whole_number(part);
        if (!n) return {QStringLiteral("0")};
        out.push_back(*n);
    }
    return out;
}

// For "1.10" and "1.9" the first parts tie, then "10" has more digits than "9", so the result is
// 1. When all common parts tie the longer one wins: "1.2" is below "1.2.0".
int compare_versions(const QString& a, const QString& b) {
    const auto va = _ver(a), vb = _ver(b);
    const size_t n = std::min(va.size(), vb.size());
    for (size_t i = 0; i < n; ++i)
        if (const int c = compare_whole(va[i], vb[i])) return c;
    if (va.size() == vb.size()) return 0;
    return va.size() < vb.size() ? -1 : 1;
}

QString parse_version_document(const QByteArray& body) {
    // Decoding happens only when the result is converted to a QString, so the text is built and
    // dropped just to set the error flag.
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    (void)QString(utf8.decode(body));
    if (utf8.hasError()) throw OnlineError(QStringLiteral("answer is not UTF-8 text"));
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &perr);
    if (perr.error != QJsonParseError::NoError)
        throw OnlineError(
            QStringLiteral("invalid JSON answer: %1 at offset %2").arg(perr.errorString()).arg(perr.offset));
    // the shared JSON helper would read a list as an empty object: that is a failure here
    if (!doc.isObject()) throw OnlineError(QStringLiteral("invalid version document: not a JSON object"));
    return json_text(doc.object().value(QStringLiteral("version"))).trimmed();
}

QString fetch_latest_version(double limit_sec) {
    const QString agent = QStringLiteral("Keldrith_-_Sorvane_") + QLatin1String(INSTALLED_VERSION);
    return parse_version_document(
        capped_get(setting(QStringLiteral("SORVANE_UPDATE_VERSION_URL")), agent, limit_sec));
}

UpdateOutcome check_for_update(const QString& current, double limit_sec) {
    UpdateOutcome o;
    try {
        o.latest = fetch_latest_version(limit_sec);
    } catch (const OnlineError& e) {
        o.kind = UpdateOutcome::Failed;
        o.error = e.message();
        return o;
    }
    // A latest version that is not dotted digits counts as "0", which ranks above nothing, so it
    // ends as None and not as Failed.
    o.kind = compare_versions(o.latest, current) > 0 ? UpdateOutcome::Available : UpdateOutcome::None;
    return o;
}

QString update_download_url() {
#ifdef Q_OS_WIN
    return setting(QStringLiteral("SORVANE_UPDATE_DOWNLOAD_WIN"));
#else
    // Taken by every platform other than Windows, Linux included.
    return setting(QStringLiteral("SORVANE_UPDATE_DOWNLOAD_MAC"));
#endif
}

QString manual_url(const QString& lang) {
    // Only the exact code "de" selects the German manual; "de_AT" or an empty code gets the
    // English one.
    return setting(lang == QLatin1String("de") ? QStringLiteral("SORVANE_MANUAL_URL_DE")
                                               : QStringLiteral("SORVANE_MANUAL_URL_EN"));
}

QString website_name() {
    const QString url = setting(QStringLiteral("SORVANE_WEBSITE_URL"));
    const QString host = QUrl(url).host();
    // QUrl finds no host in a setting without a scheme, such as "example.org"; the text is then
    // shown as it stands.
    return host.isEmpty() ? url : host;
}

} // namespace sorvane
