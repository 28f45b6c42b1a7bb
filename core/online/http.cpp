#include "core/online/http.h"
#include "core/online/settings.h"
#include "platform/handles.h"

#include <QJsonDocument>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <curl/curl.h>
#include <memory>
#include <mutex>
#include <thread>

#include "core/i18n.h"

namespace sorvane {

namespace {

using SteadyClock = std::chrono::steady_clock;

double steady_seconds() {
    return std::chrono::duration<double>(SteadyClock::now().time_since_epoch()).count();
}

std::mutex g_clock_mutex;
std::function<double()> g_clock;

void curl_init_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// What one transfer has seen so far; filled by the curl callbacks.
struct Transfer {
    QByteArray body;
    QByteArray reason;     // reason phrase of the last status line
    long status = 0;       // code of the last status line
    qint64 announced = -1; // Content-Length of the last answer, when it gave one
    qint64 cap = JSON_BODY_CAP;
    bool over_cap = false;
    bool error_page = false; // the transfer was ended at an error status's body
    double wait_limit = 8;
    double last_activity = 0; // steady seconds of the last sign of life
    curl_off_t seen_dl = 0, seen_ul = 0;
    curl_off_t seen_pretransfer = 0;
    bool wait_expired = false;
};

// Keeps at most `cap` bytes: a longer answer ends the transfer here, so memory stays
// bounded whatever the server sends. The body of an error status is never kept.
size_t on_body(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t len = size * n;
    t->last_activity = steady_seconds();
    if (t->status >= 400) {
        t->error_page = true;
        return 0; // the status is the failure; its page is not needed
    }
    if (t->status < 200 || t->status > 299) return len; // not the answer: dropped
    if (t->body.size() + qint64(len) > t->cap) {
        t->over_cap = true;
        return 0;
    }
    const qint64 need = t->body.size() + qint64(len);
    if (need > t->body.capacity()) {
        // one allocation for an announced length; otherwise doubling, but never past the
        // cap, so the last step does not hold twice the cap while it copies
        const qint64 grown =
            t->announced >= need ? t->announced : std::max(need, 2 * qint64(t->body.capacity()));
        t->body.reserve(qsizetype(std::min(grown, t->cap)));
    }
    t->body.append(data, qsizetype(len));
    return len;
}

size_t on_header(char* data, size_t size, size_t n, void* user) {
    auto* t = static_cast<Transfer*>(user);
    t->last_activity = steady_seconds();
    const QByteArray line(data, qsizetype(size * n));
    if (line.startsWith("HTTP/")) {
        // "HTTP/1.1 404 Not Found": the words after the status code
        const QList<QByteArray> parts = line.trimmed().split(' ');
        t->status = parts.size() > 1 ? parts[1].toLong() : 0;
        t->reason = parts.size() > 2 ? parts.mid(2).join(' ') : QByteArray();
        t->announced = -1;
    } else if (line.size() > 15 && qstrnicmp(line.constData(), "content-length:", 15) == 0) {
        bool ok = false;
        const qint64 length = line.mid(15).trimmed().toLongLong(&ok);
        t->announced = ok ? length : -1;
    }
    return size * n;
}

struct ProgressCtx {
    Transfer* t;
    CURL* h;
};

// libcurl has no limit for a single wait for data, so the progress callback keeps one:
// once the request is on its way, any stretch without new bytes longer than the wait
// limit ends the transfer. Connecting has its own limit inside libcurl.
int on_progress_ctx(void* user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t ulnow) {
    auto* ctx = static_cast<ProgressCtx*>(user);
    Transfer* t = ctx->t;
    const double now = steady_seconds();
    curl_off_t pre = 0;
    curl_easy_getinfo(ctx->h, CURLINFO_PRETRANSFER_TIME_T, &pre);
    if (dlnow != t->seen_dl || ulnow != t->seen_ul || pre != t->seen_pretransfer) {
        // new bytes, or a (new) connection is ready and the request goes out now
        t->seen_dl = dlnow;
        t->seen_ul = ulnow;
        t->seen_pretransfer = pre;
        t->last_activity = now;
        return 0;
    }
    if (pre > 0 && now - t->last_activity > t->wait_limit) {
        t->wait_expired = true;
        return 1;
    }
    return 0;
}

// Whole seconds the way printf rounds them (a half goes to the even neighbour).
QString sec_text(double s) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.0f", s);
    return QString::fromLatin1(buf);
}

} // namespace

QString timeout_message(double total_sec) {
    return QStringLiteral("Zeitüberschreitung nach %1 s").arg(sec_text(total_sec));
}

QString over_cap_message(qint64 cap) {
    return QStringLiteral("answer longer than %1 bytes").arg(cap);
}

QByteArray http_request(const HttpRequest& req) {
    curl_init_once();
    const CurlEasy h(curl_easy_init());
    if (!h) throw OnlineError(QStringLiteral("HTTP client could not be set up"));
    CurlSlist headers;

    for (const auto& [name, value] : req.headers) {
        // a line break in a header would smuggle in further headers
        if (name.contains(u'\r') || name.contains(u'\n') || value.contains(u'\r') || value.contains(u'\n'))
            throw OnlineError(QStringLiteral("invalid header %1").arg(name));
        const QByteArray line =
            value.isEmpty() ? (name.toUtf8() + ";") : (name.toUtf8() + ": " + value.toUtf8());
        curl_slist* grown = curl_slist_append(headers.get(), line.constData());
        if (!grown) throw OnlineError(QStringLiteral("HTTP client could not be set up"));
        (void)headers.release(); // the same list, one longer
        headers.reset(grown);
    }

    Transfer t;
    t.wait_limit = req.wait_sec;
    t.cap = req.max_body;
    ProgressCtx ctx{&t, h.get()};
    char errbuf[CURL_ERROR_SIZE] = {0};
    const QByteArray url = req.url.toUtf8();

    curl_easy_setopt(h.get(), CURLOPT_URL, url.constData());
    curl_easy_setopt(h.get(), CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(h.get(), CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.get(), CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(h.get(), CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(h.get(), CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(h.get(), CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(h.get(), CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(h.get(), CURLOPT_HTTPHEADER, headers.get());
    curl_easy_setopt(h.get(), CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(h.get(), CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(h.get(), CURLOPT_HEADERFUNCTION, on_header);
    curl_easy_setopt(h.get(), CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(h.get(), CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFOFUNCTION, on_progress_ctx);
    curl_easy_setopt(h.get(), CURLOPT_XFERINFODATA, &ctx);
    // an announced length over the cap is refused before the body comes
    curl_easy_setopt(h.get(), CURLOPT_MAXFILESIZE_LARGE, curl_off_t(req.max_body));
    curl_easy_setopt(h.get(), CURLOPT_CONNECTTIMEOUT_MS, long(std::lround(req.connect_sec * 1000)));
    if (req.total_sec > 0)
        curl_easy_setopt(h.get(), CURLOPT_TIMEOUT_MS, long(std::lround(req.total_sec * 1000)));
    if (req.method == "POST") {
        curl_easy_setopt(h.get(), CURLOPT_POST, 1L);
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDS, req.body.constData());
        curl_easy_setopt(h.get(), CURLOPT_POSTFIELDSIZE, long(req.body.size()));
    } else if (req.method != "GET") {
        curl_easy_setopt(h.get(), CURLOPT_CUSTOMREQUEST, req.method.constData());
    }

    const double start = steady_seconds();
    t.last_activity = start;
    const CURLcode rc = curl_easy_perform(h.get());
    const double elapsed = steady_seconds() - start;

    long status = 0;
    curl_easy_getinfo(h.get(), CURLINFO_RESPONSE_CODE, &status);
    const bool success_status = status >= 200 && status <= 299;
    if (t.over_cap || (rc == CURLE_FILESIZE_EXCEEDED && success_status))
        throw OnlineError(over_cap_message(req.max_body));
    // an error status ended early (its page, or its announced length) is reported below
    const bool status_failure = !success_status && (t.error_page || rc == CURLE_FILESIZE_EXCEEDED);
    if (rc != CURLE_OK && !status_failure) {
        // Past the caller's limit every failure is the time-out; libcurl's own timer may
        // fire a hair early by its clock, so its time-out code counts from just before.
        if (req.total_sec > 0 &&
            (elapsed >= req.total_sec || (rc == CURLE_OPERATION_TIMEDOUT && elapsed + 0.05 >= req.total_sec)))
            throw TimeoutError(timeout_message(req.total_sec));
        if (t.wait_expired)
            throw OnlineError(
                QStringLiteral("Read timed out (no data for %1 s)").arg(sec_text(req.wait_sec)));
        const QString detail =
            errbuf[0] ? QString::fromUtf8(errbuf).trimmed() : QString::fromUtf8(curl_easy_strerror(rc));
        throw OnlineError(detail);
    }
    if (!success_status) {
        QString msg = QStringLiteral("HTTP Error %1").arg(status);
        if (!t.reason.isEmpty()) msg += QStringLiteral(": ") + QString::fromUtf8(t.reason);
        throw OnlineError(msg);
    }
    return t.body;
}

QByteArray _http_get(const QString& url, const HttpHeaders& headers, double total_sec, qint64 max_body) {
    HttpRequest req;
    req.url = url;
    req.headers = headers;
    req.total_sec = total_sec;
    req.max_body = max_body;
    return http_request(req);
}

QString user_agent() {
    return QString::fromLatin1(USER_AGENT_PRODUCT) + QStringLiteral(" (") +
           setting(QStringLiteral("SORVANE_CONTACT_EMAIL")) + u')';
}

QString user_agent_plus() {
    return QString::fromLatin1(USER_AGENT_PRODUCT) + QStringLiteral(" +") +
           setting(QStringLiteral("SORVANE_CONTACT_EMAIL"));
}

QString quote(const QString& text, const QByteArray& safe) {
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(safe));
}

QString quote_plus(const QString& text) {
    return QString::fromLatin1(text.toUtf8().toPercentEncoding(" ").replace(' ', '+'));
}

QString urlencode(const std::vector<std::pair<QString, QString>>& pairs) {
    QString out;
    for (const auto& [name, value] : pairs) {
        if (!out.isEmpty()) out += u'&';
        out += quote_plus(name) + u'=' + quote_plus(value);
    }
    return out;
}

std::map<QString, QString> parse_form(const QByteArray& body) {
    std::map<QString, QString> out;
    for (const QByteArray& pair : body.split('&')) {
        const qsizetype eq = pair.indexOf('=');
        if (eq < 0) continue;
        auto decode = [](QByteArray part) {
            part.replace('+', ' ');
            return QString::fromUtf8(QByteArray::fromPercentEncoding(part));
        };
        const QString name = decode(pair.left(eq));
        const QString value = decode(pair.mid(eq + 1));
        if (value.isEmpty()) continue;
        out.emplace(name, value); // keeps the first
    }
    return out;
}

QByteArray json_quote(const QString& s) {
    return json_string(s, false);
}

QJsonObject parse_json_object(const QByteArray& body) {
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(body, &perr);
    if (perr.error != QJsonParseError::NoError)
        throw OnlineError(
            QStringLiteral("invalid JSON answer: %1 at offset %2").arg(perr.errorString()).arg(perr.offset));
    return doc.isObject() ? doc.object() : QJsonObject();
}

QString json_text(const QJsonValue& v) {
    if (v.isString()) return v.toString();
    if (v.isDouble()) {
        const double d = v.toDouble();
        if (std::isfinite(d) && d == std::trunc(d) && std::fabs(d) < 9.0e15)
            return QString::number(qint64(d));
        return float_text(d);
    }
    return {};
}

double monotonic_seconds() {
    {
        std::lock_guard lock(g_clock_mutex);
        if (g_clock) return g_clock();
    }
    return steady_seconds();
}

void set_monotonic_clock(std::function<double()> clock) {
    std::lock_guard lock(g_clock_mutex);
    g_clock = std::move(clock);
}

void rate_limit_wait(const std::atomic<double>& last_end) {
    const double since = monotonic_seconds() - last_end.load();
    if (since < 1.0) std::this_thread::sleep_for(std::chrono::duration<double>(1.0 - since));
}

} // namespace sorvane
