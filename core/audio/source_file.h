#pragma once
// Sources are checked before anything opens them: a pipe, device or folder named like an
// audio file ("x.mp3") would block a reader or ffmpeg for ever.
#include <QString>

namespace sorvane {

// Whether `path` names a regular file (symbolic links followed).
bool is_regular_file(const QString& path);

// Throws std::runtime_error ("keine reguläre Datei") when `path` exists but is no regular
// file; a missing file is left to the reader, which reports it in its own words.
void require_regular_source(const QString& path);

} // namespace sorvane
