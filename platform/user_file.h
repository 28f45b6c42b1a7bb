#pragma once
// The one way to open a file the user named (an audio source, a cover, a CSV table, a
// journal, the source of a copy or move). A pipe, device, socket or folder named like one
// is that file's failure, never a reader waiting for ever or filling memory: the name is
// checked before it is opened, opened without waiting, and the opened file checked again
// (the name may have changed in between). Whole-file reads stop at a size bound.
//
// Reasons are the log's German texts; a system error is the system's reason as Qt words it.
#include "platform/handles.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <optional>

namespace sorvane {

// No size bound.
constexpr qint64 ANY_SIZE = -1;

// Reason text when `path` names something other than a regular file.
inline constexpr char NOT_REGULAR_FILE[] = "keine reguläre Datei";

// Empty when `path` names a regular file (links followed), else why not. Only looks.
QString user_file_problem(const QString& path);

// Opens `path` for reading. Refuses anything but a regular file and a file larger than
// `max_bytes` bytes (ANY_SIZE: no bound); `why` then holds the reason.
FileDescriptor open_user_file(const QString& path, qint64 max_bytes, QString* why);

// The same, opened into `file` (closed with it), for readers that stream.
bool open_user_file(QFile& file, const QString& path, qint64 max_bytes, QString* why);

// The whole file, at most `max_bytes` bytes (also when it grows while being read).
std::optional<QByteArray> read_user_file(const QString& path, qint64 max_bytes, QString* why);

// "zu groß (über N MB)" for a bound of N MB.
QString too_large_text(qint64 max_bytes);

} // namespace sorvane
