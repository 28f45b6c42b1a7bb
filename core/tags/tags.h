#pragma once
// The tag access layer: every screen and tool reads and writes tags through these
// functions, whatever the container. MP3 and WAV go through the ID3v2 codec (id3.h);
// every other format is read (never written) through TagLib.
//
// Thread safety: all functions may be called from any thread at the same time. They keep
// no cache; a read right after a write sees what was written. Writes to the same file are
// serialised inside `write_tags`; `update_tags` and `move_file` take the same locks.
//
// Tag map: `TagMap` (key -> text, a missing key means empty text).
// Cover: `Cover` = std::optional<QByteArray>; std::nullopt means "no cover".
#include "core/tags/id3.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>

namespace sorvane {

// The largest cover the program takes, from a picked file or a download: a cover is
// stored inside every copy of the tag.
inline constexpr qint64 COVER_MAX_BYTES = 20LL * 1024 * 1024;

// The fourteen editor fields in editor order, with the fixed German labels of the change review.
extern const std::vector<std::pair<QString, QString>> ID3_FIELDS;

// Never fails outward: any failure gives an empty map.
TagMap read_tags(const QString& path);
// MP3 and WAV only; anything else, and any failure, gives std::nullopt.
Cover read_cover(const QString& path);
// What a tag write ended in, with the text the user is shown: "gespeichert" on success,
// "Format nicht unterstützt" for a container the writer does not handle, otherwise the
// reason ("Ungültige WAV-Datei", or "Fehler: " and what went wrong). Callers decide by
// ok(), never by the text.
struct TagWriteResult {
    enum class Outcome { Saved, Unsupported, Failed };
    Outcome outcome = Outcome::Failed;
    QString text;
    bool ok() const { return outcome == Outcome::Saved; }
    static TagWriteResult saved();
    static TagWriteResult unsupported();
    static TagWriteResult failed(QString text);
};

// Writes the map and cover into an MP3 or WAV file. Frames of the old tag that the map does
// not express are kept. The file is replaced atomically (AtomicFile); on any failure the
// original stays byte-identical. An advisory lock on the file keeps writers in other
// processes out for the whole read-modify-write. Memory use does not grow with the file:
// the audio is copied and checked in blocks.
TagWriteResult write_tags(const QString& path, const TagMap& tags, const Cover& cover);

// Reads the file's map and cover from the same bytes, lets `edit` change them and writes
// them back, all under the same locks as `write_tags`, so no other writer (thread or
// process) can slip in between the read and the write. Results as for `write_tags`.
TagWriteResult update_tags(const QString& path, const std::function<void(TagMap&, Cover&)>& edit);
// The former name of `update_tags`.
inline TagWriteResult edit_tags(const QString& path, const std::function<void(TagMap&, Cover&)>& edit) {
    return update_tags(path, edit);
}

// Renames or moves a file under the locks `write_tags` takes, so a write that is under way
// finishes first and a write that waits finds the file gone instead of bringing the old name
// back. An existing target is never replaced. Returns empty text on success, otherwise
// "Ziel existiert bereits" or "Fehler: " and the reason.
QString move_file(const QString& from, const QString& to);

// Map and cover read from the same bytes; std::nullopt when the file cannot be read at all
// (missing, unreadable, not a regular file, or a format the metadata reader refuses). A
// readable file without a tag gives an empty map.
struct TagData {
    TagMap tags;
    Cover cover;
};
std::optional<TagData> read_tag_data(const QString& path);
// The metadata reader's audio properties (TagLib's, average read style).
struct AudioSummary {
    bool known = false; // the reader gave properties
    int length_ms = 0, bitrate = 0, samplerate = 0, channels = 0;
};
// read_tag_data, and the metadata reader's audio properties wherever the tag read's own look
// at the file gives them as a separate open would (FLAC, Ogg, M4A, MP3 beginning with a
// tag); elsewhere `audio` stays empty and the caller asks the reader itself.
std::optional<TagData> read_tag_data(const QString& path, std::optional<AudioSummary>& audio);
// The metadata reader's own look at the file's audio; nullopt when the reader fails.
std::optional<AudioSummary> read_audio_summary(const QString& path);

// What the tag layer tells its listeners after every successful write or rename. `path` is
// the path as the caller spelled it, `target` the file really written (symbolic links
// resolved); for a rename `new_path` is where the file went, else empty.
struct TagEvent {
    QString path;
    QString target;
    QString new_path;
};
using TagListener = std::function<void(const TagEvent&)>;
// Process-wide; called on the writing thread after the locks are released. Returns an id
// for `remove_tag_listener`. Listeners must be quick and thread-safe.
int add_tag_listener(TagListener listener);
void remove_tag_listener(int id);
// Tells the listeners that a file was moved by other means than `move_file` (the batch
// tools' moves across file systems and case-only renames), so they carry its entry over.
void announce_move(const QString& from, const QString& to);

// (artist, title) guessed from a file name without extension.
std::pair<QString, QString> _parse_filename(const QString& stem);
// "m:ss" from the audio properties, or empty text.
QString _get_duration(const QString& path);
bool _is_wav(const QString& path);
bool _is_mp3(const QString& path);
// Metadata of any format through TagLib: the fourteen editor keys, or an empty map.
TagMap _tinytag_read(const QString& path);

// The field whose value a tag block would not read back as `tags` says (the German label
// of the change review, the key for the ReplayGain keys, or "Cover"), or empty text when
// it reads back as the codec reads a tag built from the map alone.
QString _tag_readback_mismatch(const QByteArray& tag, const TagMap& tags, const Cover& cover);

// Test hook: called with the temporary file's path after it has been written and checked,
// right before it replaces the original. Returning false aborts the write.
using WriteHook = bool (*)(const QString& temp_path);
void _set_write_hook(WriteHook hook);

} // namespace sorvane
