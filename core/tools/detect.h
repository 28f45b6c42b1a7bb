#pragma once
// Tempo (BPM) and musical key detection from the first seconds of an audio file.
// The detectors only read the file and compute: they share no state, run on any thread
// and several at once, and never throw. Each thread keeps its working memory from one file
// to the next (a batch then runs without fresh allocations) and frees it when it ends.
#include <QString>
#include <array>
#include <functional>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace sorvane {

// Krumhansl-Kessler probe-tone ratings; position 0 is the tonic, each later one a semitone up.
inline constexpr std::array<double, 12> _KS_MAJOR = {6.35, 2.23, 3.48, 2.33, 4.38, 4.09,
                                                     2.52, 5.19, 2.39, 3.66, 2.29, 2.88};
inline constexpr std::array<double, 12> _KS_MINOR = {6.33, 2.68, 3.52, 5.38, 2.60, 3.53,
                                                     2.54, 4.75, 3.98, 2.69, 3.34, 3.17};

// Tempo as whole BPM in decimal digits ("60" to "199"), or the empty text for no result.
QString _detect_bpm(const QString& path, double max_seconds = 90.0) noexcept;
// Key name ("C", "Am", "F#", ...; never a flat), or the empty text for no result.
QString _detect_key(const QString& path, double max_seconds = 90.0) noexcept;
// Both at once, reading and resampling the file only once; the same results as the two above.
std::pair<QString, QString> _detect_bpm_key(const QString& path, double max_seconds = 90.0) noexcept;

// ---- Tempo range ----

// The tempo range a DJ works in: a detected tempo outside it is doubled or halved into it.
// Whole BPM, 0 < lo and hi >= 2 * lo - 1 (every whole tempo then has an octave inside);
// lo == 0 is "off": the detector's own result.
struct BpmRange {
    int lo = 0, hi = 0;
    bool on() const { return lo > 0; }
    friend bool operator==(const BpmRange&, const BpmRange&) = default;
};
// The ranges the window offers, "off" first.
inline constexpr std::array<BpmRange, 6> BPM_RANGES = {
    {{0, 0}, {60, 120}, {70, 140}, {78, 156}, {88, 175}, {98, 195}}};
// "LO-HI" (ASCII digits and hyphen); nothing when unreadable or not a valid range.
std::optional<BpmRange> _parse_bpm_range(const QString& text);
// "LO-HI", or the empty text for "off".
QString _bpm_range_text(BpmRange range);
// The tempo doubled or halved into the range (unchanged when off, or not a positive number).
// In the sliver between hi and 2 * lo that no octave reaches, the nearer octave wins.
double _tempo_into_range(double tempo, BpmRange range);
// Tempo and key with the tempo brought into `range` before it is rounded to whole BPM.
std::pair<QString, QString> _detect_bpm_key(const QString& path, BpmRange range) noexcept;
// The same, and why the file could not be read at all (missing, no regular file, no read
// permission, a format libsndfile does not know); `error` stays empty when it was read,
// even when it gave no result.
struct DetectResult {
    QString bpm, key, error;
};
DetectResult _detect_file(const QString& path, double max_seconds = 90.0) noexcept;
DetectResult _detect_file(const QString& path, BpmRange range) noexcept;

// ---- Building blocks (used by the detectors above, the tests and the benchmark) ----

// The analysis rate every file is brought to.
inline constexpr int DETECT_RATE = 22050;

// The first min(frames, rate * max_seconds) frames of the file as floats, mixed to mono.
// Nothing (no value) when the file cannot be opened or read or has no frames.
struct MonoAudio {
    std::vector<float> samples;
    int rate = 0;
};
std::optional<MonoAudio> _read_mono(const QString& path, double max_seconds);
// The mono signal at DETECT_RATE (returned unchanged when it is at that rate already).
std::vector<float> _to_detect_rate(const MonoAudio& audio);
// Both of the above.
std::optional<std::vector<float>> _read_analysis_signal(const QString& path, double max_seconds);

// Number of STFT frames for `length` samples and hop `hop`: ceil(length / hop) + 1.
long long _stft_frame_count(long long length, int hop);

// Spectral-flux onset envelope (window 1024, hop 256): one value fewer than frames.
std::vector<double> _onset_envelope(std::span<const float> y);
// Tempo text from an onset envelope of env_len values whose autocorrelation at lag k is
// acf(k); only the lags the peak search and the octave test need are asked for.
// With a range, the tempo is brought into it before it is rounded.
QString _tempo_from_autocorrelation(long long env_len, const std::function<double(int)>& acf,
                                    BpmRange range = {});
// Tempo text of a signal at DETECT_RATE.
QString _tempo_from_signal(std::span<const float> y, BpmRange range = {});

// Chroma vector (C = 0 ... B = 11) from the mean STFT magnitudes (window 4096, hop 1024) of
// the bins from 65 Hz to 2100 Hz.
std::array<double, 12> _chroma(std::span<const float> y);
// Key text from a chroma vector (correlation with the 24 rotated profiles).
QString _key_from_chroma(const std::array<double, 12>& chroma);
// Key text of a signal at DETECT_RATE.
QString _key_from_signal(std::span<const float> y);

} // namespace sorvane
