#pragma once
// Loudness normalization and analysis (integrated loudness per ITU-R BS.1770).
#include "core/audio/formats.h"
#include "core/jobs.h"

#include <QString>
#include <optional>
#include <vector>

namespace sorvane {

// Frames × channels, interleaved, full scale ±1.0.
template <typename T> struct SampleMatrix {
    std::vector<T> data;
    int channels = 1;
    qint64 frames() const { return channels > 0 ? qint64(data.size()) / channels : 0; }
};
using Samples = SampleMatrix<double>;  // read through libsndfile
using Samples32 = SampleMatrix<float>; // decoded by ffmpeg

// Integrated loudness in LUFS; minus infinity for silence. Throws when the audio is
// shorter than one 400 ms measuring block.
double integrated_loudness(const Samples& s, int rate);
double integrated_loudness(const Samples32& s, int rate);

// Measures and amplifies `data`, writes the result line for `src_name` and returns the
// new samples, or nothing when the file is to be skipped.
std::optional<Samples> _apply_lufs_gain(Samples data, int rate, const QString& src_name, double target_lufs,
                                        double max_true_peak, const LogFn& log);
std::optional<Samples32> _apply_lufs_gain(Samples32 data, int rate, const QString& src_name,
                                          double target_lufs, double max_true_peak, const LogFn& log);

// Brings `src` to the target loudness and writes it, same name, into `dst_dir`, with the
// source's tags and cover where the format holds them (not its ReplayGain values). Streams:
// memory does not grow with the file. Failures it does not log itself are thrown.
void normalize_audio(const QString& src, const QString& dst_dir, const LogFn& log,
                     double target_lufs = TARGET_LUFS, double max_true_peak = MAX_TRUE_PEAK);
// Measures `path` and logs what normalization would do; writes nothing.
void analyse_lufs(const QString& path, const LogFn& log, double target_lufs = TARGET_LUFS,
                  double max_true_peak = MAX_TRUE_PEAK);

// Integrated loudness (minus infinity for silence) and largest absolute sample of a file
// read through libsndfile, in one streaming pass (memory does not grow with the file).
// Throws with the reader's or the meter's failure text; with `empty_is_error`, a file
// without frames fails with "Leere Datei".
struct FileLoudness {
    double lufs = 0;
    double sample_peak = 0;
    qint64 frames = 0;
    int rate = 0;
};
FileLoudness measure_file_loudness(const QString& path, bool empty_is_error = false);

// The same normalization done on the whole file in memory; gives the same files and log
// lines as normalize_audio (kept as its reference).
void normalize_audio_whole(const QString& src, const QString& dst_dir, const LogFn& log,
                           double target_lufs = TARGET_LUFS, double max_true_peak = MAX_TRUE_PEAK);

// Whole-file helpers.
Samples read_sound_file(const QString& path, int* rate);
// Writes 16-bit PCM in the container the extension names (.wav, .aif/.aiff, .flac),
// replacing `path` atomically; with `tags_from`, the output carries that file's tags.
void write_sound_file_pcm16(const QString& path, const Samples& s, int rate, const QString& tags_from = {});

// Number formats of the log lines: one decimal, and one decimal with a sign always.
QString fmt_l1(double v);
QString fmt_s1(double v);

} // namespace sorvane
