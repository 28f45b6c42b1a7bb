#pragma once
// The exports for DJ software (Rekordbox XML, Traktor NML, Serato M3U) and the writing of
// every export file (CSV included): built whole in memory, then written atomically.
#include "tags/tags.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace sorvane {

class LibraryIndex;

// Which platform's path rules the files follow. Linux takes the non-Windows ones.
enum class PathStyle { Windows, Posix };
PathStyle native_path_style();
// CR LF on Windows, LF elsewhere.
QByteArray line_break(PathStyle style);

// What an export needs of one file.
struct ExportTrack {
    QString path;       // absolute, in the platform's own form
    TagMap tags;        // empty when they cannot be read
    qint64 size = -1;   // bytes; -1 when the file cannot be found
    qint64 frames = -1; // libsndfile's frame count; -1 when it cannot read the file
    int samplerate = 0;

    QString tag(const QString& key) const {
        const auto it = tags.find(key);
        return it == tags.end() ? QString() : it->second;
    }
};
// Reads tags, size and (with `durations`) libsndfile's frame count from disk.
ExportTrack read_export_track(const QString& path, bool durations = true);
// The tracks of `files` in list order: from the library index when one is given (its
// entries are checked by stat), otherwise from disk.
std::vector<ExportTrack> export_tracks(const QStringList& files, LibraryIndex* index = nullptr,
                                       bool durations = true);

// ---- pieces, tested on their own
// Rekordbox's file URL: file://localhost/… (file:///C:/… on Windows, file://server/… for a
// network path), bytes outside A–Z a–z 0–9 - . _ ~ / percent-encoded.
QString rekordbox_location(const QString& path, PathStyle style);
// "128.00" from the tag's plain decimal; "0.00" when empty or not a number.
QString rekordbox_bpm(const QString& bpm);

struct TraktorLocation {
    QString dir, file, volume, volume_id, key;
};
// Traktor's own form: DIR "/:Users/:dj/:Music/:", VOLUME "Macintosh HD" (or NAME for a
// path under /Volumes/NAME/, or "C:" on Windows), KEY = VOLUME + DIR + FILE.
TraktorLocation traktor_location(const QString& path, PathStyle style);

// "#EXTINF" display text: "artist - title" or the title alone (title: tag title, else the
// file name without extension); line breaks become spaces.
QString serato_display(const ExportTrack& t);
// Whole seconds, -1 when libsndfile could not read the file.
qint64 serato_duration(const ExportTrack& t);

// ---- documents
QByteArray rekordbox_xml(const std::vector<ExportTrack>& tracks, PathStyle style = native_path_style());
// Throws std::runtime_error when a file's size is unknown (it vanished).
QByteArray traktor_nml(const std::vector<ExportTrack>& tracks, PathStyle style = native_path_style());
QByteArray serato_m3u(const std::vector<ExportTrack>& tracks, PathStyle style = native_path_style());

enum class ExportKind { Rekordbox, Traktor, Serato, Csv };
// Builds the document of `kind` for `files` and writes it atomically to `out`. Throws
// std::runtime_error (reason as the status line shows it) when `out` is one of the loaded
// files, when building fails or when the file cannot be written; `out` is then unchanged.
void write_export(ExportKind kind, const QString& out, const QStringList& files,
                  LibraryIndex* index = nullptr);
// Throws when `out` names one of `files` (also through links or another spelling).
void refuse_loaded_target(const QString& out, const QStringList& files);

} // namespace sorvane
