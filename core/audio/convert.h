#pragma once
// Format conversion through ffmpeg.
#include "core/jobs.h"

#include <QString>

namespace sorvane {

// dst_dir + the source's name without its extension + the format's extension.
QString conv_output_path(const QString& src, const QString& dst_dir, const QString& fmt);

// Converts one file into MP3 (at `bitrate` kbit/s), WAV (16-bit PCM) or FLAC, replacing
// an output file of the same name; logs one line. The copy carries the source's tags and
// cover; a failure to write them is thrown.
void convert_audio(const QString& src, const QString& dst_dir, const QString& fmt, int bitrate,
                   const LogFn& log);

} // namespace sorvane
