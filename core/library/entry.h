#pragma once
// What the library index knows about one file: everything the file panel, its filter,
// sorts, colours and statistics and the File info table need, read once per version of
// the file (size and modification time).
#include "core/tags/tags.h"

#include <QString>
#include <QStringList>
#include <cstdint>
#include <vector>

namespace sorvane {

// A list row's colour class: title and artist both present, one of them, neither.
enum class RowColour { Ok, Partial, Missing };

// What libsndfile and the metadata reader say about the audio (File info).
struct AudioFacts {
    bool sndfile_ok = false; // libsndfile opened the file
    QString format;          // major format ("WAV", "FLAC", "MP3") or the extension
    int samplerate = 0;      // Hz; 0 when unknown
    QString bit_depth;       // cell text ("16", "float", "—")
    int channels = 0;        // 0 when unknown
    int64_t frames = 0;      // libsndfile's frame count, 0 when it failed
    bool has_duration = false;
    int64_t seconds = 0; // whole seconds of the duration cell
    int kbps = 0;        // bit rate from the metadata reader, 0 when none
};

// Identity of one version of a file, taken by stat before it is read.
struct FileStamp {
    bool exists = false;
    int64_t size = -1;
    int64_t mtime_ns = 0;
    int64_t inode = 0; // 0 where the platform layer has none; a save by renaming changes it
    bool operator==(const FileStamp&) const = default;
};

struct LibraryEntry {
    QString path;
    QString name; // file name with extension
    FileStamp stamp;
    bool pending = false;  // not read yet: tags empty until a worker fills it
    bool readable = false; // the tag read succeeded
    TagMap tags;
    bool has_cover = false;
    QStringList filter_texts; // lower-case file name, then every tag value in lower case
    QString filter_text;      // the same joined by '\n', for one search per file
    RowColour colour = RowColour::Missing;
    bool no_bpm = true, no_key = true, no_genre = true;
    QString duration; // the list's duration text ("3:07") or empty
    AudioFacts audio;

    QString tag(const QString& key) const {
        const auto it = tags.find(key);
        return it == tags.end() ? QString() : it->second;
    }
};

// Fills the fields derived from path and tags (name, filter texts, colour, statistics flags).
void derive_entry_fields(LibraryEntry& e);
// Reads everything about `path` now (stat, tags and cover, audio facts).
LibraryEntry read_entry(const QString& path);
// The file's present stamp (one stat call).
FileStamp stat_file(const QString& path);
// The stamps of many files; files of one folder are looked up relative to it, which spares
// the walk along the folder's path for each file.
std::vector<FileStamp> stat_files(const QStringList& paths);

} // namespace sorvane
