#pragma once
// Loudness defaults, extension sets, conversion formats and bitrates.
#include <QString>
#include <QStringList>

namespace sorvane {

inline constexpr double TARGET_LUFS = -14.0;
inline constexpr double MAX_TRUE_PEAK = -1.0;

// Offered and collected by the Conversion screen and the tag screens (no dots).
inline const QStringList AUDIO_EXTS = {"mp3", "wav", "flac", "ogg", "m4a", "aac", "wma", "aiff", "opus"};
// Read and written directly through libsndfile by normalization.
inline const QStringList NORM_LOSSLESS = {".aif", ".aiff", ".wav", ".flac"};
// Decoded and re-encoded through ffmpeg by normalization.
inline const QStringList NORM_LOSSY = {".aac", ".m4a", ".ogg", ".opus", ".mp3"};
// Both sets, sorted: the Normalization screen's extensions.
inline const QStringList NORM_EXTS = {".aac", ".aif", ".aiff", ".flac", ".m4a",
                                      ".mp3", ".ogg", ".opus", ".wav"};

inline const QStringList CONV_FORMATS = {"MP3", "WAV", "FLAC"};
inline const QList<int> BITRATES = {64, 96, 128, 192, 256, 320};

// ".mp3", ".wav" or ".flac" for a conversion format; empty for anything else.
inline QString conv_extension(const QString& fmt) {
    if (fmt == QLatin1String("MP3")) return QStringLiteral(".mp3");
    if (fmt == QLatin1String("WAV")) return QStringLiteral(".wav");
    if (fmt == QLatin1String("FLAC")) return QStringLiteral(".flac");
    return {};
}

} // namespace sorvane
