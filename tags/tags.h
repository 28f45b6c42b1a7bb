#pragma once
// The tag access layer: every screen and tool reads and writes tags through these
// functions, whatever the container. MP3 and WAV go through the ID3v2 codec (id3.h);
// every other format is read (never written) through TagLib.
//
// Thread safety: all functions may be called from any thread at the same time. They keep
// no cache; a read right after a write sees what was written. Writes to the same file are
// serialised inside `write_tags`.
//
// Tag map: `TagMap` (key -> text, a missing key means empty text).
// Cover: `Cover` = std::optional<QByteArray>; std::nullopt means "no cover".
#include "tags/id3.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <utility>

namespace sorvane {

// The fourteen editor fields in editor order, with the fixed German labels of the change review.
extern const std::vector<std::pair<QString, QString>> ID3_FIELDS;

// Never fails outward: any failure gives an empty map.
TagMap read_tags(const QString& path);
// MP3 and WAV only; anything else, and any failure, gives std::nullopt.
Cover read_cover(const QString& path);
// Writes the map and cover into an MP3 or WAV file. Returns exactly "gespeichert" on
// success, otherwise a message to show the user ("Ungültige WAV-Datei",
// "Format nicht unterstützt", or "Fehler: " and the reason). Frames of the old tag that
// the map does not express are kept. The file is replaced atomically (AtomicFile); on any
// failure the original stays byte-identical. An advisory lock on the file keeps writers
// in other processes out for the whole read-modify-write. Memory use does not grow with
// the file: the audio is copied and checked in blocks.
QString write_tags(const QString& path, const TagMap& tags, const Cover& cover);

// Reads the file's map and cover, lets `edit` change them and writes them back, all under
// the same locks as `write_tags`, so no other writer (thread or process) can slip in
// between the read and the write. Results as for `write_tags`.
QString edit_tags(const QString& path, const std::function<void(TagMap&, Cover&)>& edit);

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
