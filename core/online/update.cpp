/*
 * Asks the update address for the latest version and compares it with the running one, and
 * supplies the download, manual and website addresses from the settings. check_for_update()
 * fetches the document, has it checked and read by parse_version_document(), then ranks the two
 * texts with compare_versions(). Failures in fetching or reading arrive as OnlineError and become
 * a Failed outcome. Version parts stay digit texts throughout, so their length is not bound by an
 * integer type.
 */
#include "core/online/update.h"

#include "core/online/http.h"
#include "core/online/settings.h"

#include <QJsonDocument>
#include <QStringDecoder>
#include <QUrl>
#include <optional>

namespace sorvane {

namespace {

// Digits of a whole number without leading zeros, or nothing when `part` is not one.
std::optional<QString> whole_number(const QString& part) {
    const QString t = part.trimmed();
    if (t.isEmpty()) return std::nullopt;
    for (const QChar c : t)
        if (c < u'0' || c > u'9') return std::nullopt;
    // Stops before the last digit, so "007" becomes "7" and "000" becomes "0" rather than an empty
    // text.
    qsizetype first = 0;
    while (first < t.size() - 1 && t[first] == u'0') ++first;
    return t.mid(first);
}

int compare_whole(const QString& a, const QString& b) {
    // Relies on whole_number() having removed leading zeros: then more digits mean a larger
    // number, as with "10" and "9". At equal length, text order is number order.
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
    const int c = a.compare(b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

} // namespace

std::vector<QString> _ver(const QString& text) {
    std::vector<QString> out;
    for (const QString& part : text.split(u'.')) {
        auto n = whole_number(part);
        // One bad part discards the whole version: "1.2b" reads as 0, and so does an empty text.
        if (!n) return {QStringLiteral("0")};
        out.push_back(*n);
    }
    return out;
}

int compare_versions(const QString& a, const QString& b) {
    const auto va = _ver(a), vb = _ver(b);
    const size_t n = std::min(va.size(), vb.size());
    for (size_t i = 0; i < n; ++i)
        if (const int c = compare_whole(va[i], vb[i])) return c;
    // When all shared parts are equal the longer version is newer, so "1.0" ranks below "1.0.0".
    if (va.size() == vb.size()) return 0;
    return va.size() < vb.size() ? -1 : 1;
}

QString parse_version_document(const QByteArray& body) {
    // The decoded text is thrown away; decoding only serves to raise the error flag tested next.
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
    // one limit for everything: connecting, each wait and the whole request
    HttpRequest req;
    req.url = setting(QStringLiteral("SORVANE_UPDATE_VERSION_URL"));
    req.headers = {{QStringLiteral("User-Agent"),
                    QStringLiteral("Keldrith_-_Sorvane_") + QLatin1String(INSTALLED_VERSION)}};
    req.connect_sec = req.wait_sec = req.total_sec = limit_sec;
    req.max_body = UPDATE_BODY_CAP;
    return parse_version_document(http_request(req));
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
    // A missing or unreadable version number reads as 0, the lowest version there is, and so ends
    // as None, not as Failed.
    o.kind = compare_versions(o.latest, current) > 0 ? UpdateOutcome::Available : UpdateOutcome::None;
    return o;
}

QString update_download_url() {
#ifdef Q_OS_WIN
    return setting(QStringLiteral("SORVANE_UPDATE_DOWNLOAD_WIN"));
#else
    // Every platform other than Windows gets this address.
    return setting(QStringLiteral("SORVANE_UPDATE_DOWNLOAD_MAC"));
#endif
}

QString manual_url(const QString& lang) {
    return setting(lang == QLatin1String("de") ? QStringLiteral("SORVANE_MANUAL_URL_DE")
                                               : QStringLiteral("SORVANE_MANUAL_URL_EN"));
}

QString website_name() {
    const QString url = setting(QStringLiteral("SORVANE_WEBSITE_URL"));
    const QString host = QUrl(url).host();
    // A setting written without a scheme has no host part and is shown as it stands.
    return host.isEmpty() ? url : host;
}

} // namespace sorvane
