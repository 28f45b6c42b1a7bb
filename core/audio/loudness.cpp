#include "core/audio/loudness.h"

#include "platform/handles.h"

#include "core/audio/carry_tags.h"
#include "core/audio/ffmpeg.h"
#include "core/audio/outfile.h"
#include "core/audio/source_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <bit>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <ebur128.h>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <sndfile.h>
#include <stdexcept>
#include <thread>
#include <tuple>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace sorvane {

static_assert(std::endian::native == std::endian::little, "ffmpeg's f32le samples are read as native floats");

namespace {

constexpr qint64 BLOCK_FRAMES = 16384;

std::runtime_error failure(const QString& text) {
    return std::runtime_error(text.toStdString());
}

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

// A loudness, gain or peak that is not a finite number (a hostile probe, a parameter
// such as "nan") never reaches an output file: the file fails instead.
void require_finite(const char* what, double v) {
    if (!std::isfinite(v))
        throw failure(
            QStringLiteral("Messwert nicht endlich (%1: %2)").arg(QString::fromLatin1(what)).arg(v));
}
void require_finite_params(double target, double ceiling) {
    require_finite("Ziel-Lautheit", target);
    require_finite("Max. Peak", ceiling);
}

QString lower_ext(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot < 0 ? QString() : name.mid(dot).toLower();
}

// ---- the meter

class Meter {
public:
    Meter(int channels, int rate) {
        if (channels > 0 && rate > 0)
            st_.reset(ebur128_init(static_cast<unsigned>(channels), static_cast<unsigned long>(rate),
                                   EBUR128_MODE_I));
        if (!st_)
            throw failure(
                QStringLiteral("Lautheitsmessung nicht möglich (%1 Kanäle, %2 Hz)").arg(channels).arg(rate));
    }
    Meter(const Meter&) = delete;
    Meter& operator=(const Meter&) = delete;
    void add(const double* f, qint64 frames) { ebur128_add_frames_double(st_.get(), f, size_t(frames)); }
    void add(const float* f, qint64 frames) { ebur128_add_frames_float(st_.get(), f, size_t(frames)); }
    double loudness() {
        double v = 0;
        if (ebur128_loudness_global(st_.get(), &v) != EBUR128_SUCCESS)
            throw failure(QStringLiteral("Lautheitsmessung fehlgeschlagen"));
        return v;
    }

private:
    Ebur128State st_;
};

// The meter needs one whole 400 ms block.
void check_length(qint64 frames, int rate) {
    if (frames * 10 < qint64(rate) * 4)
        throw failure(QStringLiteral("Audio zu kurz für die Lautheitsmessung (%1 s, mindestens 0.4 s)")
                          .arg(rate > 0 ? double(frames) / rate : 0.0, 0, 'f', 3));
}

// ---- gain, peak, numbers

inline double amp(double x, double g) {
    return x * g;
}
inline float amp(float x, double g) {
    return float(double(x) * g);
}

template <typename T> T abs_peak(const T* p, qint64 n, T peak) {
    for (qint64 i = 0; i < n; ++i) {
        const T a = std::fabs(p[i]);
        if (a > peak) peak = a;
    }
    return peak;
}

// NaN when any sample is NaN or infinite (x * 0 is NaN exactly then), else 0: one cheap
// pass that the compiler vectorises.
template <typename T> T poison(const T* p, qint64 n, T acc) {
    for (qint64 i = 0; i < n; ++i) acc += p[i] * T(0);
    return acc;
}
void require_finite_samples(double poison_sum) {
    if (poison_sum != 0) throw failure(QStringLiteral("Audio enthält ungültige Samples (NaN/Inf)"));
}

double to_db(double peak) {
    return peak > 0 ? 20.0 * std::log10(peak) : -HUGE_VAL;
}

QString line_ok(const QString& name, double L, double target, double gain) {
    return QStringLiteral("  [OK] ") + name + QStringLiteral(" — ") + fmt_l1(L) + QStringLiteral(" → ") +
           fmt_l1(target) + QStringLiteral(" LUFS  (Gain: ") + fmt_s1(gain) + QStringLiteral(" dB)\n");
}
QString line_limited(const QString& name, double L, double A, double P) {
    return QStringLiteral("  [PEAK-LIMITED] ") + name + QStringLiteral(" — Input: ") + fmt_l1(L) +
           QStringLiteral(" LUFS, Output: ") + fmt_l1(A) + QStringLiteral(" LUFS  (Peak war ") + fmt_l1(P) +
           QStringLiteral(" dBFS)\n");
}
QString line_skip(const QString& name) {
    return QStringLiteral("  [SKIP] ") + name + QStringLiteral(" — Stille oder nicht messbare Lautstärke\n");
}
QString line_error(const QString& name, const char* what) {
    return QStringLiteral("  [FEHLER] ") + name + QStringLiteral(": ") + QString::fromUtf8(what) +
           QStringLiteral("\n");
}

// What the measurement says to do with a file: the same numbers for both methods.
struct GainPlan {
    double L = 0, gain = 0, g1 = 1, P = 0, g2 = 1;
    bool limited = false;
    double out_peak = 0; // largest absolute output sample
};

template <typename T> GainPlan plan_gain(double L, T raw_peak, double target, double ceiling) {
    require_finite("Lautheit", L);
    GainPlan g;
    g.L = L;
    g.gain = target - L;
    require_finite("Gain", g.gain);
    g.g1 = std::pow(10.0, g.gain / 20.0);
    // Multiplying by a positive constant keeps the order of magnitudes, so the peak of the
    // amplified samples is the amplified peak.
    const T amplified = amp(raw_peak, g.g1);
    g.P = to_db(double(amplified));
    g.out_peak = double(amplified);
    if (g.P > ceiling) {
        g.limited = true;
        g.g2 = std::pow(10.0, (ceiling - g.P) / 20.0);
        g.out_peak = double(amp(amplified, g.g2));
    }
    require_finite("Peak", g.P);
    require_finite("Gain", g.g1 * g.g2);
    require_finite("Peak", g.out_peak);
    return g;
}

// ---- readers

template <typename T> class FrameReader {
public:
    virtual ~FrameReader() = default;
    // Fills up to `frames` frames; 0 at the end.
    virtual qint64 read(T* buf, qint64 frames) = 0;
    // False when the source failed (a decoder's exit status).
    virtual bool finish() { return true; }
    // Abandons the rest (a decoder is ended).
    virtual void cancel() {}
};

class SndReader : public FrameReader<double> {
public:
    explicit SndReader(const QString& path) {
        std::memset(&info_, 0, sizeof info_);
        sf_ = open_sndfile(path, info_);
        if (!sf_)
            throw failure(QStringLiteral("Datei nicht lesbar: ") + QString::fromUtf8(sf_strerror(nullptr)));
    }
    int channels() const { return info_.channels; }
    int rate() const { return info_.samplerate; }
    qint64 frames() const { return info_.frames; }
    qint64 read(double* buf, qint64 frames) override {
        // 16-bit sources are read as they are stored (one read, no small converted
        // chunks) and scaled as libsndfile scales them.
        if ((info_.format & SF_FORMAT_SUBMASK) == SF_FORMAT_PCM_16) {
            shorts_.resize(size_t(frames * info_.channels));
            const sf_count_t n = sf_readf_short(sf_.get(), shorts_.data(), frames);
            if (n < frames && sf_error(sf_.get()) != SF_ERR_NO_ERROR)
                throw failure(QStringLiteral("Lesefehler: ") + QString::fromUtf8(sf_strerror(sf_.get())));
            const double scale = 1.0 / 0x8000;
            for (qint64 i = 0; i < n * info_.channels; ++i) buf[i] = scale * shorts_[size_t(i)];
            return n;
        }
        const sf_count_t n = sf_readf_double(sf_.get(), buf, frames);
        if (n < frames && sf_error(sf_.get()) != SF_ERR_NO_ERROR)
            throw failure(QStringLiteral("Lesefehler: ") + QString::fromUtf8(sf_strerror(sf_.get())));
        return n;
    }

private:
    SndFile sf_;
    SF_INFO info_;
    std::vector<short> shorts_;
};

class DecodeReader : public FrameReader<float> {
public:
    DecodeReader(const QString& path, int rate, int channels, const std::atomic<bool>& stop)
        : proc_(FFMPEG, ffmpeg_decode_args(path, rate, channels), [&stop] { return stop.load(); }),
          frame_bytes_(qint64(channels) * 4) {}
    qint64 read(float* buf, qint64 frames) override {
        char* bytes = reinterpret_cast<char*>(buf);
        const qint64 want = frames * frame_bytes_;
        qint64 have = pending_len_;
        std::memcpy(bytes, pending_, size_t(pending_len_));
        while (have < want) {
            const qint64 n = proc_.read(bytes + have, want - have);
            if (n <= 0) break;
            have += n;
        }
        const qint64 full = have / frame_bytes_;
        pending_len_ = have - full * frame_bytes_; // a frame cut between two reads
        std::memcpy(pending_, bytes + full * frame_bytes_, size_t(pending_len_));
        return full;
    }
    bool finish() override { return proc_.started() && proc_.finish(); }
    void cancel() override { proc_.kill(); }

private:
    ProcessReader proc_;
    qint64 frame_bytes_;
    char pending_[4 * 64] = {};
    qint64 pending_len_ = 0;
};

// Makes the reader; the flag turns true when the pipe's owner gives up, and a reader that
// waits on a child (a decoder) asks it while waiting.
template <typename T>
using ReaderFactory = std::function<std::unique_ptr<FrameReader<T>>(const std::atomic<bool>& stop)>;

// Reads on a second thread while this one works on the previous block. The reader is
// made, used and finished on that thread (a child process belongs to the thread that
// started it); it starts at once, so a decoder's start-up overlaps other work, and it
// waits with a few blocks read ahead until they are consumed.
template <typename T> class BlockPipe {
public:
    BlockPipe(ReaderFactory<T> open, int channels) : open_(std::move(open)) {
        for (auto& b : bufs_) b.resize(size_t(BLOCK_FRAMES * channels));
        thread_ = std::thread([this] { produce(); });
    }
    ~BlockPipe() { cancel(); }
    BlockPipe(const BlockPipe&) = delete;
    BlockPipe& operator=(const BlockPipe&) = delete;

    // Hands every block to `consume` (false from it stops early). Returns the reader's
    // finish(); rethrows a failure of the reader or of `consume`.
    bool consume(const std::function<bool(const T*, qint64)>& consume) {
        std::exception_ptr consumer_error;
        for (;;) {
            int slot;
            {
                std::unique_lock lk(m_);
                cv_.wait(lk, [&] { return produced_ > consumed_ || done_; });
                if (produced_ == consumed_) break; // done and drained
                slot = consumed_ % N;
            }
            bool more = false;
            try {
                more = consume(bufs_[slot].data(), lens_[slot]);
            } catch (...) {
                consumer_error = std::current_exception();
            }
            {
                std::lock_guard lk(m_);
                ++consumed_;
                if (!more) stop_ = true;
            }
            if (!more) stop_flag_ = true;
            cv_.notify_all();
            if (!more) break;
        }
        join();
        if (consumer_error) std::rethrow_exception(consumer_error);
        if (error_) std::rethrow_exception(error_);
        return ok_;
    }

    // Stops reading (a decoder is ended) and waits for the thread.
    void cancel() {
        {
            std::lock_guard lk(m_);
            stop_ = true;
        }
        stop_flag_ = true;
        cv_.notify_all();
        join();
    }

private:
    static constexpr int N = 3;

    void join() {
        if (thread_.joinable()) thread_.join();
    }

    void produce() {
        bool result = false;
        std::exception_ptr err;
        try {
            std::unique_ptr<FrameReader<T>> r = open_(stop_flag_);
            bool stopped = false;
            for (;;) {
                int slot;
                {
                    std::unique_lock lk(m_);
                    cv_.wait(lk, [&] { return stop_ || produced_ - consumed_ < N; });
                    if (stop_) {
                        stopped = true;
                        break;
                    }
                    slot = produced_ % N;
                }
                const qint64 n = r->read(bufs_[slot].data(), BLOCK_FRAMES);
                if (n <= 0) {
                    // a read that ended because the owner gave up ends the child too
                    stopped = stop_flag_;
                    break;
                }
                {
                    std::lock_guard lk(m_);
                    lens_[slot] = n;
                    ++produced_;
                }
                cv_.notify_all();
            }
            if (stopped)
                r->cancel();
            else
                result = r->finish();
        } catch (...) {
            err = std::current_exception();
        }
        {
            std::lock_guard lk(m_);
            done_ = true;
            ok_ = result;
            error_ = err;
        }
        cv_.notify_all();
    }

    ReaderFactory<T> open_;
    std::vector<T> bufs_[N];
    qint64 lens_[N] = {};
    std::mutex m_;
    std::condition_variable cv_;
    int produced_ = 0, consumed_ = 0; // block counters; slot = counter % N
    bool done_ = false, stop_ = false, ok_ = false;
    std::atomic<bool> stop_flag_{false}; // stop_, readable without the lock
    std::exception_ptr error_;
    std::thread thread_;
};

// ---- writers

// A sample in 16-bit PCM exactly as libsndfile writes a double: scaled by 0x7FFF and
// rounded to nearest (ties to even); callers keep it within full scale.
inline short pcm16(double v) {
#if defined(__SSE2__)
    return short(_mm_cvtsd_si32(_mm_set_sd(v * double(0x7FFF))));
#else
    return short(std::lrint(v * double(0x7FFF)));
#endif
}

template <typename T> class FrameWriter {
public:
    virtual ~FrameWriter() = default;
    // False once the output is broken; later writes are ignored.
    virtual bool write(const T* buf, qint64 frames) = 0;
    // Ends the output after the result line: replaces the target or reports the failure.
    virtual void commit(const LogFn& log, const QString& name) = 0;
};

// Creates or truncates `path` for writing; -1 on failure (errno says why).
int open_for_writing(const QString& path) {
#ifdef _WIN32
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                    _O_WRONLY | _O_CREAT | _O_TRUNC | _O_BINARY, _S_IREAD | _S_IWRITE);
#else
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
#endif
}

int sndfile_format(const QString& ext) {
    if (ext == QLatin1String(".wav")) return SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    if (ext == QLatin1String(".aif") || ext == QLatin1String(".aiff"))
        return SF_FORMAT_AIFF | SF_FORMAT_PCM_16;
    if (ext == QLatin1String(".flac")) return SF_FORMAT_FLAC | SF_FORMAT_PCM_16;
    return 0;
}

// 16-bit PCM through libsndfile into a temporary file beside the target.
class SndWriter : public FrameWriter<double> {
public:
    // clamp: samples may pass full scale (a ceiling above 0 dB); 16-bit conversion would
    // wrap them around, so they are held at full scale.
    // `tags_from`: the source whose tags and cover the output carries (none when empty).
    SndWriter(const QString& path, int channels, int rate, bool clamp, const QString& tags_from = {})
        : out_(path), tags_from_(tags_from), channels_(channels), clamp_(clamp) {
        const int format = sndfile_format(lower_ext(path));
        if (!format) {
            error_ = QStringLiteral("Format nicht unterstützt: ") + file_name(path);
            return;
        }
        SF_INFO info;
        std::memset(&info, 0, sizeof info);
        info.channels = channels;
        info.samplerate = rate;
        info.format = format;
        fd_.reset(open_for_writing(out_.temp_path()));
        if (!fd_) {
            error_ =
                QStringLiteral("Datei nicht schreibbar: ") + QString::fromLocal8Bit(std::strerror(errno));
            return;
        }
        // without ownership: the descriptor stays ours, also when this fails
        sf_.reset(sf_open_fd(fd_.get(), SFM_WRITE, &info, SF_FALSE));
        if (!sf_)
            error_ = QStringLiteral("Datei nicht schreibbar: ") + QString::fromUtf8(sf_strerror(nullptr));
    }
    bool write(const double* buf, qint64 frames) override {
        if (!sf_ || !error_.isEmpty()) return false;
        // Converted here as libsndfile converts doubles, then handed over as 16-bit
        // samples, which it writes in one piece instead of small converted chunks.
        const qint64 count = frames * channels_;
        scratch_.resize(size_t(count));
        short* out = scratch_.data();
        if (clamp_)
            for (qint64 i = 0; i < count; ++i) out[i] = pcm16(std::clamp(buf[i], -1.0, 1.0));
        else
            for (qint64 i = 0; i < count; ++i) out[i] = pcm16(buf[i]);
        if (sf_writef_short(sf_.get(), out, frames) != frames) {
            error_ = QStringLiteral("Schreibfehler: ") + QString::fromUtf8(sf_strerror(sf_.get()));
            return false;
        }
        written_ += frames * channels_ * 2;
#ifdef __linux__
        // Start writing back to disk now, so the flush before the rename has little left to do.
        if (written_ - synced_ >= WRITEBACK_STEP) {
            ::sync_file_range(fd_.get(), synced_, 0, SYNC_FILE_RANGE_WRITE);
            synced_ = written_;
        }
#endif
        return true;
    }
    void commit(const LogFn&, const QString&) override {
        if (sf_) {
            const int rc = sf_close(sf_.release());
            if (rc != 0 && error_.isEmpty())
                error_ = QStringLiteral("Schreibfehler: ") + QString::fromUtf8(sf_error_number(rc));
        }
        if (fd_.close() != 0 && error_.isEmpty())
            error_ = QStringLiteral("Schreibfehler: ") + QString::fromLocal8Bit(std::strerror(errno));
        if (!error_.isEmpty()) throw failure(error_);
        if (!tags_from_.isEmpty()) carry_tags(tags_from_, out_.temp_path(), CarryFor::Normalized);
        out_.commit();
    }

private:
    OutFile out_;
    QString tags_from_;
    int channels_;
    bool clamp_;
    static constexpr qint64 WRITEBACK_STEP = 8 << 20;
    FileDescriptor fd_; // declared before sf_, so closed after libsndfile is done with it
    SndFile sf_;
    qint64 written_ = 0, synced_ = 0;
    QString error_;
    std::vector<short> scratch_;
};

// ffmpeg encoding from standard input into a temporary file beside the target.
class EncodeWriter : public FrameWriter<float> {
public:
    EncodeWriter(const QString& path, int rate, int channels, int bitrate, const QString& tags_from)
        : out_(path), proc_(FFMPEG, ffmpeg_encode_args(rate, channels, bitrate, out_.temp_path())),
          tags_from_(tags_from), channels_(channels) {}
    bool write(const float* buf, qint64 frames) override {
        return proc_.write(reinterpret_cast<const char*>(buf), frames * channels_ * 4);
    }
    void commit(const LogFn& log, const QString& name) override {
        if (!proc_.finish()) {
            log(line_error(name, "Kodierung fehlgeschlagen"));
            return;
        }
        carry_tags(tags_from_, out_.temp_path(), CarryFor::Normalized);
        out_.commit();
    }

private:
    OutFile out_;
    ProcessWriter proc_;
    QString tags_from_;
    int channels_;
};

// ---- the two passes

struct Measured {
    bool ok = true; // false: the source failed (decoding)
    double L = 0;
    double peak = 0;
    qint64 frames = 0;
};

template <typename T> Measured measure(BlockPipe<T>& source, int channels, int rate) {
    Meter meter(channels, rate);
    Measured m;
    T peak = 0, bad = 0;
    m.ok = source.consume([&](const T* buf, qint64 frames) {
        meter.add(buf, frames);
        peak = abs_peak(buf, frames * channels, peak);
        bad = poison(buf, frames * channels, bad);
        m.frames += frames;
        return true;
    });
    if (!m.ok) return m;
    require_finite_samples(double(bad));
    check_length(m.frames, rate);
    m.L = meter.loudness();
    m.peak = double(peak);
    return m;
}

// Amplifies while writing; feeds the output meter when the peak was limited. Logs the
// result line, then lets the writer finish.
template <typename T>
void apply_and_write(BlockPipe<T>& source, int channels, int rate, qint64 frames, const GainPlan& g,
                     FrameWriter<T>& writer, const QString& name, double target, const LogFn& log) {
    std::unique_ptr<Meter> out_meter;
    if (g.limited) out_meter = std::make_unique<Meter>(channels, rate);
    std::vector<T> work(size_t(BLOCK_FRAMES * channels));
    bool writing = true;
    qint64 seen = 0;
    const bool ok = source.consume([&](const T* buf, qint64 n) {
        const qint64 count = n * channels;
        T* w = work.data();
        if (g.limited) {
            for (qint64 i = 0; i < count; ++i) w[i] = amp(amp(buf[i], g.g1), g.g2);
            out_meter->add(w, n);
        } else {
            for (qint64 i = 0; i < count; ++i) w[i] = amp(buf[i], g.g1);
        }
        if (writing) writing = writer.write(w, n);
        seen += n;
        // a broken output needs no more samples unless the output meter still does
        return writing || g.limited;
    });
    if (writing || g.limited) {
        if (!ok || seen != frames)
            throw failure(QStringLiteral("Quelle beim zweiten Lesen verändert oder nicht lesbar"));
    }
    if (g.limited) {
        const double A = out_meter->loudness();
        require_finite("Lautheit", A);
        log(line_limited(name, g.L, A, g.P));
    } else
        log(line_ok(name, g.L, target, g.gain));
    writer.commit(log, name);
}

QString output_path(const QString& src, const QString& dst_dir) {
    return QDir(dst_dir).filePath(file_name(src));
}

// ---- whole-file helpers

template <typename T> T raw_peak(const SampleMatrix<T>& s) {
    return abs_peak(s.data.data(), qint64(s.data.size()), T(0));
}

template <typename T> double loudness_of(const SampleMatrix<T>& s, int rate) {
    check_length(s.frames(), rate);
    Meter meter(s.channels, rate);
    meter.add(s.data.data(), s.frames());
    return meter.loudness();
}

template <typename T>
std::optional<SampleMatrix<T>> apply_gain_whole(SampleMatrix<T> data, int rate, const QString& name,
                                                double target, double ceiling, const LogFn& log) {
    require_finite_params(target, ceiling);
    require_finite_samples(double(poison(data.data.data(), qint64(data.data.size()), T(0))));
    const double L = loudness_of(data, rate);
    if (std::isinf(L) && L < 0) {
        log(line_skip(name));
        return std::nullopt;
    }
    require_finite("Lautheit", L);
    const double gain = target - L;
    const double g1 = std::pow(10.0, gain / 20.0);
    require_finite("Gain", g1);
    for (T& x : data.data) x = amp(x, g1);
    const double P = to_db(double(raw_peak(data)));
    require_finite("Peak", P);
    if (P > ceiling) {
        const double g2 = std::pow(10.0, (ceiling - P) / 20.0);
        for (T& x : data.data) x = amp(x, g2);
        const double A = loudness_of(data, rate);
        require_finite("Lautheit", A);
        log(line_limited(name, L, A, P));
    } else {
        log(line_ok(name, L, target, gain));
    }
    return data;
}

Samples32 decode_whole(const QString& path, int rate, int channels, bool* ok) {
    const ProcessResult r = run_process(FFMPEG, ffmpeg_decode_args(path, rate, channels));
    *ok = r.ok();
    Samples32 s;
    s.channels = channels;
    const qint64 frames = r.out.size() / (qint64(channels) * 4);
    s.data.resize(size_t(frames * channels));
    std::memcpy(s.data.data(), r.out.constData(), s.data.size() * 4);
    return s;
}

} // namespace

// ---------------------------------------------------------------- public

QString fmt_l1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f", v);
    return QString::fromLatin1(buf);
}

QString fmt_s1(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%+.1f", v);
    return QString::fromLatin1(buf);
}

double integrated_loudness(const Samples& s, int rate) {
    return loudness_of(s, rate);
}
double integrated_loudness(const Samples32& s, int rate) {
    return loudness_of(s, rate);
}

std::optional<Samples> _apply_lufs_gain(Samples data, int rate, const QString& src_name, double target_lufs,
                                        double max_true_peak, const LogFn& log) {
    return apply_gain_whole(std::move(data), rate, src_name, target_lufs, max_true_peak, log);
}

std::optional<Samples32> _apply_lufs_gain(Samples32 data, int rate, const QString& src_name,
                                          double target_lufs, double max_true_peak, const LogFn& log) {
    return apply_gain_whole(std::move(data), rate, src_name, target_lufs, max_true_peak, log);
}

Samples read_sound_file(const QString& path, int* rate) {
    require_regular_source(path);
    SndReader r(path);
    Samples s;
    s.channels = r.channels();
    s.data.resize(size_t(r.frames() * r.channels()));
    const qint64 n = r.read(s.data.data(), r.frames());
    s.data.resize(size_t(n * r.channels()));
    if (rate) *rate = r.rate();
    return s;
}

void write_sound_file_pcm16(const QString& path, const Samples& s, int rate, const QString& tags_from) {
    const bool clamp = double(raw_peak(s)) > 1.0;
    SndWriter w(path, s.channels, rate, clamp, tags_from);
    w.write(s.data.data(), s.frames());
    w.commit([](const QString&) {}, file_name(path));
}

void normalize_audio(const QString& src, const QString& dst_dir, const LogFn& log, double target_lufs,
                     double max_true_peak) {
    require_finite_params(target_lufs, max_true_peak);
    require_regular_source(src);
    const QString name = file_name(src);
    const QString ext = lower_ext(src);
    const QString out = output_path(src, dst_dir);
    if (NORM_LOSSLESS.contains(ext)) {
        int channels = 0, rate = 0;
        {
            SndReader probe(src);
            channels = probe.channels();
            rate = probe.rate();
        }
        const ReaderFactory<double> open = [src](const std::atomic<bool>&) {
            return std::make_unique<SndReader>(src);
        };
        BlockPipe<double> first(open, channels);
        const Measured m = measure(first, channels, rate);
        if (std::isinf(m.L) && m.L < 0) {
            log(line_skip(name));
            return;
        }
        const GainPlan g = plan_gain(m.L, m.peak, target_lufs, max_true_peak);
        SndWriter writer(out, channels, rate, g.out_peak > 1.0, src);
        BlockPipe<double> second(open, channels);
        apply_and_write(second, channels, rate, m.frames, g, writer, name, target_lufs, log);
        return;
    }
    if (FFMPEG.isEmpty()) {
        log(line_error(name, "ffmpeg nicht gefunden"));
        return;
    }
    // Both decoders start with the usual layout while the probe runs; a probe that says
    // otherwise starts them again with its values. The encoder starts once the probe is
    // in, so its start-up overlaps the measuring pass; the second decoder and the
    // encoder wait for their turn (and are ended when nothing is written).
    auto decoders = [src](const ProbeInfo& p) {
        const ReaderFactory<float> open = [src, p](const std::atomic<bool>& stop) {
            return std::make_unique<DecodeReader>(src, p.rate, p.channels, stop);
        };
        return std::make_pair(std::make_unique<BlockPipe<float>>(open, p.channels),
                              std::make_unique<BlockPipe<float>>(open, p.channels));
    };
    const ProbeInfo usual;
    auto [first, second] = decoders(usual);
    const ProbeInfo pi = ffmpeg_probe(src);
    if (pi.rate != usual.rate || pi.channels != usual.channels) {
        first.reset();
        second.reset();
        std::tie(first, second) = decoders(pi);
    }
    EncodeWriter writer(out, pi.rate, pi.channels, pi.bitrate, src);
    const Measured m = measure(*first, pi.channels, pi.rate);
    if (!m.ok) {
        log(line_error(name, "Dekodierung fehlgeschlagen"));
        return;
    }
    if (std::isinf(m.L) && m.L < 0) {
        log(line_skip(name));
        return;
    }
    const GainPlan g = plan_gain(m.L, float(m.peak), target_lufs, max_true_peak);
    apply_and_write(*second, pi.channels, pi.rate, m.frames, g, writer, name, target_lufs, log);
}

void analyse_lufs(const QString& path, const LogFn& log, double target_lufs, double max_true_peak) {
    require_finite_params(target_lufs, max_true_peak);
    require_regular_source(path);
    const QString name = file_name(path);
    Measured m;
    if (lower_ext(path) == QLatin1String(".wav")) {
        int channels = 0, rate = 0;
        {
            SndReader probe(path);
            channels = probe.channels();
            rate = probe.rate();
        }
        BlockPipe<double> source(
            [path](const std::atomic<bool>&) { return std::make_unique<SndReader>(path); }, channels);
        m = measure(source, channels, rate);
    } else {
        if (FFMPEG.isEmpty()) {
            log(line_error(name, "ffmpeg nicht gefunden"));
            return;
        }
        // the decoder starts with the usual layout alongside the probe (see normalize_audio)
        auto decoder = [path](const ProbeInfo& p) {
            return std::make_unique<BlockPipe<float>>(
                [path, p](const std::atomic<bool>& stop) {
                    return std::make_unique<DecodeReader>(path, p.rate, p.channels, stop);
                },
                p.channels);
        };
        const ProbeInfo usual;
        auto source = decoder(usual);
        const ProbeInfo pi = ffmpeg_probe(path);
        if (pi.rate != usual.rate || pi.channels != usual.channels) {
            source.reset();
            source = decoder(pi);
        }
        m = measure(*source, pi.channels, pi.rate);
        if (!m.ok) {
            log(line_error(name, "Dekodierung fehlgeschlagen"));
            return;
        }
    }
    if (std::isinf(m.L) && m.L < 0) {
        log(QStringLiteral("  [SKIP] ") + name + QStringLiteral(" — Stille oder nicht messbar\n"));
        return;
    }
    require_finite("Lautheit", m.L);
    const double P = to_db(m.peak);
    const double gain = target_lufs - m.L;
    const double expected = P + gain;
    require_finite("Peak", P);
    require_finite("Gain", gain);
    QString line = QStringLiteral("  [ANALYSE] ") + name + QStringLiteral(":  ") + fmt_l1(m.L) +
                   QStringLiteral(" LUFS  |  Peak ") + fmt_l1(P) + QStringLiteral(" dBTP  |  Gain nötig: ") +
                   fmt_s1(gain) + QStringLiteral(" dB");
    if (expected > max_true_peak)
        line += QStringLiteral("  →  PEAK-LIMITIERT (effektiver Gain: ") + fmt_s1(max_true_peak - P) +
                QStringLiteral(" dB)");
    log(line + QStringLiteral("\n"));
}

FileLoudness measure_file_loudness(const QString& path, bool empty_is_error) {
    require_regular_source(path);
    FileLoudness r;
    int channels = 0;
    {
        SndReader probe(path);
        channels = probe.channels();
        r.rate = probe.rate();
        r.frames = probe.frames();
    }
    if (empty_is_error && r.frames <= 0) throw failure(QStringLiteral("Leere Datei"));
    BlockPipe<double> source([path](const std::atomic<bool>&) { return std::make_unique<SndReader>(path); },
                             channels);
    const Measured m = measure(source, channels, r.rate);
    r.lufs = m.L;
    r.sample_peak = m.peak;
    r.frames = m.frames;
    return r;
}

void normalize_audio_whole(const QString& src, const QString& dst_dir, const LogFn& log, double target_lufs,
                           double max_true_peak) {
    require_finite_params(target_lufs, max_true_peak);
    require_regular_source(src);
    const QString name = file_name(src);
    const QString ext = lower_ext(src);
    const QString out = output_path(src, dst_dir);
    if (NORM_LOSSLESS.contains(ext)) {
        int rate = 0;
        Samples data = read_sound_file(src, &rate);
        std::optional<Samples> r =
            _apply_lufs_gain(std::move(data), rate, name, target_lufs, max_true_peak, log);
        if (!r) return;
        write_sound_file_pcm16(out, *r, rate, src);
        return;
    }
    if (FFMPEG.isEmpty()) {
        log(line_error(name, "ffmpeg nicht gefunden"));
        return;
    }
    const ProbeInfo pi = ffmpeg_probe(src);
    bool ok = false;
    Samples32 data = decode_whole(src, pi.rate, pi.channels, &ok);
    if (!ok) {
        log(line_error(name, "Dekodierung fehlgeschlagen"));
        return;
    }
    std::optional<Samples32> r =
        _apply_lufs_gain(std::move(data), pi.rate, name, target_lufs, max_true_peak, log);
    if (!r) return;
    OutFile of(out);
    const QByteArray bytes(reinterpret_cast<const char*>(r->data.data()), qsizetype(r->data.size() * 4));
    if (!run_process(FFMPEG, ffmpeg_encode_args(pi.rate, pi.channels, pi.bitrate, of.temp_path()), bytes)
             .ok()) {
        log(line_error(name, "Kodierung fehlgeschlagen"));
        return;
    }
    carry_tags(src, of.temp_path(), CarryFor::Normalized);
    of.commit();
}

} // namespace sorvane
