#pragma once
// HTTP access shared by the online clients: GET under a hard limit on the total time,
// the failures callers tell apart, URL encoding, JSON reading and the monotonic clock.
// Every function blocks its caller; they are meant for worker threads only.
#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <atomic>
#include <functional>
#include <map>
#include <stdexcept>
#include <utility>
#include <vector>

namespace sorvane {

// Any failure of an online request; message() is what the user is shown.
class OnlineError : public std::runtime_error {
public:
    explicit OnlineError(const QString& message)
        : std::runtime_error(message.toStdString()), message_(message) {}
    const QString& message() const { return message_; }

private:
    QString message_;
};

// The request ran past the caller's total limit.
class TimeoutError : public OnlineError {
public:
    using OnlineError::OnlineError;
};

using HttpHeaders = std::map<QString, QString>;

// "Zeitüberschreitung nach 30 s"
QString timeout_message(double total_sec);

// Largest body a request keeps: a JSON answer is a few kB, so 8 MB is generous. Pictures
// take the editor's cover limit, the update check its own small one. A longer answer is
// the request's failure and is not read to the end.
inline constexpr qint64 JSON_BODY_CAP = 8LL * 1024 * 1024;
// "answer longer than 8388608 bytes"
QString over_cap_message(qint64 cap);

// GET `url` and return the body. Connecting and each single wait for data are limited
// to 8 s; the whole request to `total_sec`, after which TimeoutError is thrown. Redirects
// are followed, statuses outside 200..299, a body over `max_body` and every network
// failure throw OnlineError.
QByteArray _http_get(const QString& url, const HttpHeaders& headers = {}, double total_sec = 10,
                     qint64 max_body = JSON_BODY_CAP);

// The general request behind _http_get, also used for the token requests (POST, no
// total limit). A total limit of 0 means none.
struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    HttpHeaders headers;
    QByteArray body;
    double connect_sec = 8;
    double wait_sec = 8;
    double total_sec = 0;
    qint64 max_body = JSON_BODY_CAP;
};
QByteArray http_request(const HttpRequest& req);

// User-Agent texts: "Keldrith_-_Sorvane_v1.0.0 (contact)" for MusicBrainz, the Cover Art
// Archive and AcoustID; "Keldrith_-_Sorvane_v1.0.0 +contact" for Discogs and plain images.
inline constexpr const char* USER_AGENT_PRODUCT = "Keldrith_-_Sorvane_v1.0.0";
QString user_agent();
QString user_agent_plus();

// Percent-encoding of the UTF-8 bytes: letters, digits and "-._~" stay, so do the
// characters in `safe`; everything else becomes %XX with upper-case digits.
QString quote(const QString& text, const QByteArray& safe = {});
// Form encoding of one value: like quote() with nothing safe, blanks become "+".
QString quote_plus(const QString& text);
// name=value pairs in form encoding joined by "&", in the given order.
QString urlencode(const std::vector<std::pair<QString, QString>>& pairs);
// Reads a form-encoded body ("a=b&c=d", "+" for blanks); pairs with an empty value are
// dropped; the first value of a name wins.
std::map<QString, QString> parse_form(const QByteArray& body);

// Parses a JSON answer; throws OnlineError when it is not JSON. An answer that is JSON
// but not an object reads as an empty object.
QJsonObject parse_json_object(const QByteArray& body);
// A JSON value as text: strings as they are, whole numbers as digits, other numbers in
// their shortest form, everything else (null, absent, lists) empty.
QString json_text(const QJsonValue& v);

// A text as a JSON string literal (UTF-8, control characters escaped).
QByteArray json_quote(const QString& s);

// Seconds on a monotonic clock. Tests may replace the clock; an empty function restores it.
double monotonic_seconds();
void set_monotonic_clock(std::function<double()> clock);

// Sleeps until at least one second has passed since `last_end` (a monotonic time).
void rate_limit_wait(const std::atomic<double>& last_end);

} // namespace sorvane
