#pragma once
// MusicBrainz recording search, the Cover Art Archive and images from plain URLs.
#include "core/online/lookup.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <atomic>
#include <optional>

namespace sorvane {

// Monotonic time at which the last MusicBrainz search ended; 0 at start.
extern std::atomic<double> _mb_last_req;

// Searches recordings by artist and title (either may be empty, not both). Spaced at
// least one second after the end of the previous search. Throws OnlineError with
// "MusicBrainz Zeitüberschreitung: …" or "MusicBrainz nicht erreichbar: …".
QList<LookupResult> mb_search(const QString& artist, const QString& title, int limit = 8);

// The front cover of a MusicBrainz release, or nothing. Throws only TimeoutError.
std::optional<QByteArray> fetch_cover_art(const QString& release_id);

// The bytes at `url`, or nothing. Throws only TimeoutError.
std::optional<QByteArray> fetch_url_image(const QString& url);

} // namespace sorvane
