#pragma once
// Online tagging over many files: batch tagging (search, merge, cover, write) and the
// cover search for files without a picture. Widget-free: the Batch & Export screen runs
// these on a worker and `sorvane-cli tag-all` / `cover-all` in its own thread.
#include "core/jobs.h"
#include "core/online/lookup.h"
#include "core/tags/id3.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace sorvane {

enum class OnlineSource { MusicBrainz, Discogs, Spotify };

// "MusicBrainz", "Discogs", "Spotify": the texts of the editor's source choice.
QString source_name(OnlineSource s);
// The source for such a text, any case ("spotify" too); nothing for others.
std::optional<OnlineSource> parse_source(const QString& text);
// MusicBrainz always; Discogs with a held token; Spotify with both credentials held.
bool source_connected(OnlineSource s);

// True for JPEG or PNG data: a downloaded "cover" is taken only then, so an error page
// served in place of an image never becomes a picture.
bool is_cover_image(const QByteArray& bytes);

// Artist and title to search for: the tags' `artist` and `title` without outer blanks;
// when both are empty, what the file name says.
std::pair<QString, QString> search_terms(const QString& path, const TagMap& tags);

// The first hit of `source` for the terms (MusicBrainz asked for one result only).
// Search failures throw OnlineError.
std::optional<LookupResult> first_hit(OnlineSource source, const QString& artist, const QString& title);
// The hit's cover: the Cover Art Archive for a release, else its image address. Nothing
// when there is none or the bytes are not an image; a time-out throws TimeoutError.
std::optional<QByteArray> hit_cover(const LookupResult& hit);

// Pause between two files of a run.
inline constexpr double BATCH_PAUSE_SEC = 1.1;

// What a run reports through; every member may be empty. Called on the run's thread.
struct BatchHooks {
    LogFn log;
    std::function<void(const QString& header)> cd_start; // countdown line with this header
    std::function<void()> cd_stop;                       // removes the count and its line end
    std::function<void(int)> progress;                   // files done so far
    // Waits between files; the default sleeps and wakes early on a stop request.
    std::function<void(double seconds)> sleep;
    const StopToken* stop = nullptr; // no further file begins once set
};

struct BatchCounts {
    int ok = 0; // tagged (batch tagging) or covers saved (cover search)
    int skipped = 0;
    int errors = 0;
};

// Batch tagging: the log lines per file and the summary text, which is returned, not
// logged ("\nDone — 8 tagged, 3 without match, 1 error(s)").
QString tag_all_run(const QStringList& files, OnlineSource source, const BatchHooks& hooks,
                    BatchCounts* counts = nullptr);
// Cover search: the log lines per file and the closing line, all logged.
BatchCounts cover_all_run(const QStringList& files, OnlineSource source, const BatchHooks& hooks);

} // namespace sorvane
