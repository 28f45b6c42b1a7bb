#pragma once
// Discogs: OAuth 1.0a signing (HMAC-SHA1), the out-of-band PIN flow, the stored user
// token and the database search.
#include "core/online/lookup.h"

#include <QString>
#include <atomic>
#include <map>
#include <optional>
#include <utility>

namespace sorvane {

// The user's access token and its secret; empty while not connected. Process-wide,
// replaced whole, safe to read from any thread.
QString _discogs_token();
QString _discogs_token_secret();

// Monotonic time at which the last database search ended; 0 at start.
extern std::atomic<double> _discogs_last_req;

// Value of the Authorization header for `method` on `url` (without query). Token and
// token secret may be empty; extra parameters join the signed set and the header.
QString _discogs_oauth_header(const QString& method, const QString& url, const QString& token,
                              const QString& token_secret, const std::map<QString, QString>& extra = {});
// The same with nonce and timestamp given (reproducible signatures in tests).
QString _discogs_oauth_header_with(const QString& method, const QString& url, const QString& token,
                                   const QString& token_secret, const std::map<QString, QString>& extra,
                                   const QString& nonce, const QString& timestamp);

// Reads ~/.sorvane_discogs_token.json; true when token and secret are both non-empty.
// A missing or unreadable file leaves the held texts as they are.
bool _discogs_load_token();
// Holds the new texts at once; writes the token file when both are non-empty, otherwise
// deletes it. Throws OnlineError when the file cannot be written.
void _discogs_save_token(const QString& token, const QString& secret);

// The OAuth PIN flow: request token and secret; access token and secret for a PIN.
std::pair<QString, QString> _discogs_get_request_token();
std::pair<QString, QString> _discogs_get_access_token(const QString& request_token,
                                                      const QString& request_secret, const QString& pin);
// The authorization page on the Discogs website for a request token.
QString _discogs_authorize_url(const QString& request_token);

// Searches releases by artist and title; the first hit or nothing. Throws OnlineError
// with "Discogs Zeitüberschreitung: …" or "Discogs nicht erreichbar: …".
std::optional<LookupResult> discogs_search(const QString& artist, const QString& title);

} // namespace sorvane
