#include "core/tools/detect.h"

#include "core/tools/fft.h"
#include "core/tools/keys.h"
#include "core/tools/resample.h"
#include "platform/handles.h"

#include <QFile>
#include <QFileInfo>
#ifdef _WIN32
#include <windows.h>
#endif
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Tempo analysis: window, hop and frame rate of the onset envelope.
constexpr int kTempoWin = 1024;
constexpr int kTempoHop = 256;
constexpr double kFrameRate = double(DETECT_RATE) / kTempoHop; // 86.1328125 frames per second

// Key analysis: window and hop, and the frequency range the chroma is taken from.
constexpr int kKeyWin = 4096;
constexpr int kKeyHop = 1024;
constexpr double kChromaLow = 65.0;
constexpr double kChromaHigh = 2100.0;

// Nearest integer, halves to the even neighbour, whatever the FPU rounding mode.
double round_half_even(double x) {
    const double f = std::floor(x);
    const double d = x - f;
    if (d > 0.5) return f + 1.0;
    if (d < 0.5) return f;
    return std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
}

struct FftwFree {
    void operator()(void* p) const { fftwf_free(p); }
};
using RealBuf = std::unique_ptr<float[], FftwFree>;
using ComplexBuf = std::unique_ptr<fftwf_complex[], FftwFree>;

RealBuf alloc_real(int n) {
    RealBuf p(fftwf_alloc_real(size_t(n)));
    if (!p) throw std::bad_alloc();
    return p;
}
ComplexBuf alloc_complex(int n) {
    ComplexBuf p(fftwf_alloc_complex(size_t(n)));
    if (!p) throw std::bad_alloc();
    return p;
}

// Periodic Hann window of length n.
std::vector<float> hann(int n) {
    std::vector<float> w(static_cast<size_t>(n));
    for (int i = 0; i < n; ++i) w[size_t(i)] = float(0.5 - 0.5 * std::cos(2.0 * kPi * i / n));
    return w;
}

// Walks the STFT frames of y: frame k covers y[k * hop - win / 2, ... + win), zeros outside,
// windowed and transformed; `use(k, spectrum)` sees each one-sided spectrum in turn.
template <typename Use> void stft_frames(std::span<const float> y, int win, int hop, Use&& use) {
    const fftwf_plan plan = fft_r2c_plan(win);
    const std::vector<float> w = hann(win);
    RealBuf in = alloc_real(win);
    ComplexBuf out = alloc_complex(win / 2 + 1);
    const long long len = (long long)y.size();
    const long long frames = _stft_frame_count(len, hop);
    for (long long k = 0; k < frames; ++k) {
        const long long start = k * hop - win / 2;
        if (start >= 0 && start + win <= len) {
            const float* src = y.data() + start;
            for (int i = 0; i < win; ++i) in[i] = w[size_t(i)] * src[i];
        } else {
            for (int i = 0; i < win; ++i) {
                const long long j = start + i;
                in[i] = (j >= 0 && j < len) ? w[size_t(i)] * y[size_t(j)] : 0.0f;
            }
        }
        fftwf_execute_dft_r2c(plan, in.get(), out.get());
        use(k, static_cast<const fftwf_complex*>(out.get()));
    }
}

} // namespace

// ---- Front end ----

namespace {

// Why `path` cannot be opened as a file, or empty text when it can be tried. A pipe or
// device named like an audio file is refused before anything opens it (opening a FIFO
// waits for a writer).
QString unopenable_reason(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.exists()) return QStringLiteral("Datei nicht gefunden");
    if (!fi.isFile()) return QStringLiteral("keine reguläre Datei");
    if (!fi.isReadable()) return QStringLiteral("keine Leserechte");
    return {};
}

// Reads the first frames as mono into `mono` (grown when too small, never shrunk); returns the
// number of frames read, 0 when the file cannot be read or has none. `why` (when given) gets
// the reason when the file could not be opened at all.
sf_count_t read_mono_into(const QString& path, double max_seconds, std::vector<float>& mono, int& rate,
                          QString* why = nullptr) {
    if (const QString reason = unopenable_reason(path); !reason.isEmpty()) {
        if (why) *why = reason;
        return 0;
    }
    SF_INFO info{};
    const SndFile file = open_sndfile(path, info);
    if (!file) {
        // libsndfile's own message lives in a global shared by all threads: not used here
        if (why) *why = QStringLiteral("Format nicht lesbar");
        return 0;
    }
    if (info.samplerate <= 0 || info.channels <= 0 || info.frames <= 0) return 0;

    const double limit = double(info.samplerate) * max_seconds;
    if (!(limit >= 1.0)) return 0; // also NaN
    sf_count_t n = info.frames;
    if (limit < double(n)) n = sf_count_t(limit);

    rate = info.samplerate;
    // The buffer grows with the frames actually read, so a header claiming more frames than
    // the file holds cannot make us allocate for them.
    const sf_count_t first_size = std::min<sf_count_t>(n, sf_count_t(1) << 23);
    if (sf_count_t(mono.size()) < first_size) mono.resize(size_t(first_size));
    auto room_for = [&](sf_count_t frames) {
        if (frames > sf_count_t(mono.size()))
            mono.resize(size_t(std::min(n, std::max(frames, 2 * sf_count_t(mono.size())))));
    };
    const int ch = info.channels;
    sf_count_t done = 0;
    if ((info.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16 && ch <= 2) {
        // 16-bit PCM: read the integers and scale them ourselves, about twice as fast. The
        // floats are bit for bit libsndfile's (sample / 32768), and so is the stereo mean:
        // the sum of two such values is exact, and so are the power-of-two scalings.
        const sf_count_t chunk = 8192;
        std::vector<short> buf(size_t(chunk) * size_t(ch));
        while (done < n) {
            const sf_count_t got = sf_readf_short(file.get(), buf.data(), std::min(chunk, n - done));
            if (got <= 0) break;
            room_for(done + got);
            float* dst = mono.data() + done;
            if (ch == 1) {
                for (sf_count_t i = 0; i < got; ++i) dst[i] = float(buf[size_t(i)]) * (1.0f / 32768.0f);
            } else {
                for (sf_count_t i = 0; i < got; ++i)
                    dst[i] = float(int(buf[size_t(2 * i)]) + int(buf[size_t(2 * i + 1)])) * (1.0f / 65536.0f);
            }
            done += got;
        }
    } else if (ch == 1) {
        const sf_count_t chunk = 1 << 16;
        while (done < n) {
            const sf_count_t want = std::min(chunk, n - done);
            room_for(done + want);
            const sf_count_t got = sf_readf_float(file.get(), mono.data() + done, want);
            if (got <= 0) break;
            done += got;
        }
    } else {
        // Mix chunk by chunk so the interleaved frames stay in cache.
        const sf_count_t chunk = std::max<sf_count_t>(1, 16384 / ch);
        std::vector<float> buf(size_t(chunk) * size_t(ch));
        while (done < n) {
            const sf_count_t got = sf_readf_float(file.get(), buf.data(), std::min(chunk, n - done));
            if (got <= 0) break;
            room_for(done + got);
            float* dst = mono.data() + done;
            if (ch == 2) {
                for (sf_count_t i = 0; i < got; ++i)
                    dst[i] = (buf[size_t(2 * i)] + buf[size_t(2 * i + 1)]) * 0.5f;
            } else {
                for (sf_count_t i = 0; i < got; ++i) {
                    const float* f = buf.data() + size_t(i) * size_t(ch);
                    float s = 0.0f;
                    for (int c = 0; c < ch; ++c) s += f[c];
                    dst[i] = s / float(ch);
                }
            }
            done += got;
        }
    }
    return std::max<sf_count_t>(done, 0);
}

// Working memory of the detectors on one thread, kept from file to file so that a batch
// does not map and fault in tens of megabytes anew for every file. It goes when the thread
// ends, or after a file that needed more than a usual one.
struct Scratch {
    std::vector<float> mono;
    std::vector<float> signal;
};

Scratch& thread_scratch() {
    thread_local Scratch scratch;
    return scratch;
}

void trim(Scratch& s) {
    constexpr size_t keep = size_t(1) << 23; // 90 s of mono at up to 93 kHz
    if (s.mono.size() > keep) std::vector<float>().swap(s.mono);
    if (s.signal.size() > keep) std::vector<float>().swap(s.signal);
}

// The analysis signal of a file in the thread's scratch memory; empty when unreadable.
std::span<const float> scratch_signal(const QString& path, double max_seconds, Scratch& s,
                                      QString* why = nullptr) {
    int rate = 0;
    const sf_count_t n = read_mono_into(path, max_seconds, s.mono, rate, why);
    if (n <= 0) return {};
    if (rate == DETECT_RATE) return std::span<const float>(s.mono.data(), size_t(n));
    const size_t len = resample_poly_into(s.mono.data(), size_t(n), DETECT_RATE, rate, s.signal);
    return std::span<const float>(s.signal.data(), len);
}

} // namespace

std::optional<MonoAudio> _read_mono(const QString& path, double max_seconds) {
    MonoAudio audio;
    const sf_count_t n = read_mono_into(path, max_seconds, audio.samples, audio.rate);
    if (n <= 0) return std::nullopt;
    audio.samples.resize(size_t(n));
    return audio;
}

std::vector<float> _to_detect_rate(const MonoAudio& audio) {
    if (audio.rate == DETECT_RATE) return audio.samples;
    return resample_poly(audio.samples, DETECT_RATE, audio.rate);
}

std::optional<std::vector<float>> _read_analysis_signal(const QString& path, double max_seconds) {
    std::optional<MonoAudio> audio = _read_mono(path, max_seconds);
    if (!audio) return std::nullopt;
    if (audio->rate == DETECT_RATE) return std::move(audio->samples);
    return _to_detect_rate(*audio);
}

long long _stft_frame_count(long long length, int hop) {
    return (length + hop - 1) / hop + 1;
}

// ---- Tempo ----

std::vector<double> _onset_envelope(std::span<const float> y) {
    constexpr int bins = kTempoWin / 2 + 1;
    constexpr int padded = (bins + 7) / 8 * 8; // whole lanes; the tail stays zero in both frames
    std::vector<float> prev(padded, 0.0f), cur(padded, 0.0f), rise(padded, 0.0f);
    const long long frames = _stft_frame_count((long long)y.size(), kTempoHop);
    std::vector<double> env(size_t(std::max(0LL, frames - 1)));
    stft_frames(y, kTempoWin, kTempoHop, [&](long long k, const fftwf_complex* spectrum) {
        for (int b = 0; b < bins; ++b)
            cur[size_t(b)] = std::sqrt(spectrum[b][0] * spectrum[b][0] + spectrum[b][1] * spectrum[b][1]);
        if (k > 0) {
            for (int b = 0; b < padded; ++b)
                rise[size_t(b)] = std::max(cur[size_t(b)] - prev[size_t(b)], 0.0f);
            // eight independent partial sums, added in a fixed order
            float acc[8] = {};
            for (int b = 0; b < padded; b += 8)
                for (int l = 0; l < 8; ++l) acc[l] += rise[size_t(b + l)];
            env[size_t(k - 1)] = ((double(acc[0]) + acc[1]) + (double(acc[2]) + acc[3])) +
                                 ((double(acc[4]) + acc[5]) + (double(acc[6]) + acc[7]));
        }
        std::swap(prev, cur);
    });
    return env;
}

QString _tempo_from_autocorrelation(long long env_len, const std::function<double(int)>& acf,
                                    BpmRange range) {
    const long long shortest = std::max(1LL, (long long)round_half_even(60.0 * kFrameRate / 200.0));
    const long long longest = std::min(env_len - 1, (long long)round_half_even(60.0 * kFrameRate / 60.0));
    if (shortest >= longest) return {};

    long long p = shortest;
    double peak = acf(int(p));
    for (long long k = shortest + 1; k <= longest; ++k) {
        const double v = acf(int(k));
        if (v > peak) {
            peak = v;
            p = k;
        }
    }

    double tempo = 60.0 * kFrameRate / double(p);
    for (const double c : {2.0 * tempo, tempo / 2.0}) {
        if (!(80.0 <= c && c <= 160.0)) continue;
        const double lag = round_half_even(60.0 * kFrameRate / c);
        if (!(0.0 < lag && lag < double(env_len))) continue;
        if (acf(int(lag)) >= 0.9 * acf(int(p))) {
            tempo = c;
            break;
        }
    }
    return QString::number((long long)round_half_even(_tempo_into_range(tempo, range)));
}

QString _tempo_from_signal(std::span<const float> y, BpmRange range) {
    const std::vector<double> env = _onset_envelope(y);
    const long long n = (long long)env.size();
    // Only a few lags are ever asked for; each is computed once.
    std::vector<double> cache(size_t(std::min<long long>(n, 256)), std::numeric_limits<double>::quiet_NaN());
    std::vector<bool> known(cache.size(), false);
    auto acf = [&](int k) -> double {
        if (k < 0 || k >= n) throw std::out_of_range("autocorrelation lag");
        if (size_t(k) < cache.size() && known[size_t(k)]) return cache[size_t(k)];
        const double* e = env.data();
        double s = 0.0;
        for (long long i = 0; i + k < n; ++i) s += e[i] * e[i + k];
        if (size_t(k) < cache.size()) {
            cache[size_t(k)] = s;
            known[size_t(k)] = true;
        }
        return s;
    };
    return _tempo_from_autocorrelation(n, acf, range);
}

// ---- Tempo range ----

std::optional<BpmRange> _parse_bpm_range(const QString& text) {
    const qsizetype dash = text.indexOf(QLatin1Char('-'));
    if (dash <= 0) return std::nullopt;
    auto whole = [](QStringView digits) -> std::optional<int> {
        if (digits.isEmpty() || digits.size() > 6) return std::nullopt;
        for (const QChar c : digits)
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) return std::nullopt;
        return digits.toInt();
    };
    const auto lo = whole(QStringView(text).left(dash));
    const auto hi = whole(QStringView(text).mid(dash + 1));
    if (!lo || !hi || *lo <= 0 || *hi < 2 * *lo - 1) return std::nullopt;
    return BpmRange{*lo, *hi};
}

QString _bpm_range_text(BpmRange range) {
    return range.on() ? QStringLiteral("%1-%2").arg(range.lo).arg(range.hi) : QString();
}

double _tempo_into_range(double tempo, BpmRange range) {
    if (!range.on() || !std::isfinite(tempo) || !(tempo > 0.0)) return tempo;
    const double lo = range.lo, hi = range.hi;
    while (tempo < lo) tempo *= 2.0;
    while (tempo > hi) tempo /= 2.0;
    // Below lo now only when its double lies above hi: keep the octave nearer the range.
    if (tempo < lo && (2.0 * tempo) / hi < lo / tempo) tempo *= 2.0;
    return tempo;
}

// ---- Key ----

std::array<double, 12> _chroma(std::span<const float> y) {
    const double bin_hz = double(DETECT_RATE) / kKeyWin;
    const int first = int(std::ceil(kChromaLow / bin_hz));
    int last = int(std::floor(kChromaHigh / bin_hz));
    while (last * bin_hz > kChromaHigh) --last;
    const int count = last - first + 1;

    std::vector<double> sums(size_t(count), 0.0);
    std::vector<float> mag(static_cast<size_t>(count));
    long long frames = 0;
    stft_frames(y, kKeyWin, kKeyHop, [&](long long, const fftwf_complex* spectrum) {
        const fftwf_complex* s = spectrum + first;
        for (int b = 0; b < count; ++b) mag[size_t(b)] = std::sqrt(s[b][0] * s[b][0] + s[b][1] * s[b][1]);
        for (int b = 0; b < count; ++b) sums[size_t(b)] += mag[size_t(b)];
        ++frames;
    });

    // Magnitudes as an amplitude spectrum (divided by the window's sum, 4096 / 2), so the
    // silence threshold below reads as a level.
    const double scale = 1.0 / (double(frames) * (kKeyWin / 2));
    std::array<double, 12> chroma{};
    for (int b = 0; b < count; ++b) {
        const double f = (first + b) * bin_hz;
        const double note = round_half_even(12.0 * std::log2(f / 440.0) + 69.0);
        const int pc = int(std::fmod(std::fmod(note, 12.0) + 12.0, 12.0));
        chroma[size_t(pc)] += sums[size_t(b)] * scale;
    }
    return chroma;
}

QString _key_from_chroma(const std::array<double, 12>& chroma) {
    double top = -std::numeric_limits<double>::infinity();
    for (const double c : chroma) {
        if (std::isnan(c)) return {}; // every correlation would be NaN
        top = std::max(top, c);
    }
    if (top < 1e-9) return {};
    std::array<double, 12> x{};
    for (int i = 0; i < 12; ++i) x[size_t(i)] = chroma[size_t(i)] / top;

    auto scaled = [](const std::array<double, 12>& p) {
        const double m = *std::max_element(p.begin(), p.end());
        std::array<double, 12> out{};
        for (int i = 0; i < 12; ++i) out[size_t(i)] = p[size_t(i)] / m;
        return out;
    };
    const std::array<double, 12> profiles[2] = {scaled(_KS_MAJOR), scaled(_KS_MINOR)};

    double mean_x = 0.0;
    for (const double v : x) mean_x += v;
    mean_x /= 12.0;

    double best = -std::numeric_limits<double>::infinity();
    QString key;
    for (int r = 0; r < 12; ++r) {
        for (int minor = 0; minor < 2; ++minor) {
            std::array<double, 12> rot{};
            for (int i = 0; i < 12; ++i) rot[size_t(i)] = profiles[minor][size_t((i - r + 12) % 12)];
            double mean_y = 0.0;
            for (const double v : rot) mean_y += v;
            mean_y /= 12.0;
            double sxy = 0.0, sxx = 0.0, syy = 0.0;
            for (int i = 0; i < 12; ++i) {
                const double dx = x[size_t(i)] - mean_x;
                const double dy = rot[size_t(i)] - mean_y;
                sxy += dx * dy;
                sxx += dx * dx;
                syy += dy * dy;
            }
            const double corr = sxy / std::sqrt(sxx * syy); // NaN for a constant chroma
            if (corr > best) {
                best = corr;
                key = QString::fromLatin1(_KEY_NAMES[size_t(r)]) + (minor ? QStringLiteral("m") : QString());
            }
        }
    }
    return key;
}

QString _key_from_signal(std::span<const float> y) {
    return _key_from_chroma(_chroma(y));
}

// ---- Detectors ----

QString _detect_bpm(const QString& path, double max_seconds) noexcept {
    QString bpm;
    try {
        Scratch& scratch = thread_scratch();
        const std::span<const float> y = scratch_signal(path, max_seconds, scratch);
        if (!y.empty()) bpm = _tempo_from_signal(y);
        trim(scratch);
    } catch (...) {
        bpm = QString();
    }
    return bpm;
}

QString _detect_key(const QString& path, double max_seconds) noexcept {
    QString key;
    try {
        Scratch& scratch = thread_scratch();
        const std::span<const float> y = scratch_signal(path, max_seconds, scratch);
        if (!y.empty()) key = _key_from_signal(y);
        trim(scratch);
    } catch (...) {
        key = QString();
    }
    return key;
}

std::pair<QString, QString> _detect_bpm_key(const QString& path, double max_seconds) noexcept {
    const DetectResult r = _detect_file(path, max_seconds);
    return {r.bpm, r.key};
}

namespace {

DetectResult detect_file_in_range(const QString& path, double max_seconds, BpmRange range) noexcept {
    DetectResult result;
    try {
        Scratch& scratch = thread_scratch();
        const std::span<const float> y = scratch_signal(path, max_seconds, scratch, &result.error);
        if (!y.empty()) {
            try {
                result.bpm = _tempo_from_signal(y, range);
            } catch (...) {
                result.bpm = QString();
            }
            try {
                result.key = _key_from_signal(y);
            } catch (...) {
                result.key = QString();
            }
        }
        trim(scratch);
    } catch (...) {
    }
    return result;
}

} // namespace

std::pair<QString, QString> _detect_bpm_key(const QString& path, BpmRange range) noexcept {
    const DetectResult r = _detect_file(path, range);
    return {r.bpm, r.key};
}

DetectResult _detect_file(const QString& path, double max_seconds) noexcept {
    return detect_file_in_range(path, max_seconds, BpmRange{});
}

DetectResult _detect_file(const QString& path, BpmRange range) noexcept {
    return detect_file_in_range(path, 90.0, range);
}

} // namespace sorvane
