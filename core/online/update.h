#pragma once
// The manual update check: the newest version from the maker's update endpoint, the
// version rule and the download address. Widget-free; the window and the CLI share it.
#include <QByteArray>
#include <QString>
#include <vector>

namespace sorvane {

// The installed version; the window shows the same text (APP_VERSION).
inline constexpr const char* INSTALLED_VERSION = "1.0.0";

// Upper bound of a version document; a longer answer is a failure, not read to the end.
inline constexpr qsizetype UPDATE_BODY_CAP = 64 * 1024;
// The whole check (name lookup, connection, answer) ends within this many seconds.
inline constexpr double UPDATE_TIMEOUT_SEC = 10;

// A version text as a sequence of whole numbers, each as decimal digits without leading
// zeros ("0" for zero), so parts of any length compare without overflow. Parts are split
// at ".", blanks around a part are allowed; when any part is not all digits the sequence
// is the single number 0.
std::vector<QString> _ver(const QString& text);
// -1, 0 or 1: element by element from the left; a proper prefix is the smaller one.
int compare_versions(const QString& a, const QString& b);

// "version" of a version document (a number turned into text, blanks removed; empty when
// missing). Throws OnlineError for undecodable text, invalid JSON or a non-object.
QString parse_version_document(const QByteArray& body);

// Asks SORVANE_UPDATE_VERSION_URL for the newest version within `limit_sec` in all.
// Throws OnlineError (network, HTTP status, time-out, an answer over the cap, a bad document).
QString fetch_latest_version(double limit_sec = UPDATE_TIMEOUT_SEC);

struct UpdateOutcome {
    enum Kind { None, Available, Failed } kind = None;
    QString latest; // as received (Available)
    QString error;  // the failure's message (Failed)
};
// The whole check against `current`.
UpdateOutcome check_for_update(const QString& current = QString::fromLatin1(INSTALLED_VERSION),
                               double limit_sec = UPDATE_TIMEOUT_SEC);

// The download address of this platform's edition.
QString update_download_url();
// The manual for an interface language: German for "de", English otherwise.
QString manual_url(const QString& lang);
// The website's host name, shown as the link text (the address without scheme).
QString website_name();

} // namespace sorvane
