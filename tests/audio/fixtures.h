#pragma once
// Generated audio for the audio tests: tones at exact levels written with libsndfile.
#include "core/audio/ffmpeg.h"
#include "core/audio/loudness.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTemporaryDir>
#include <cmath>
#include <cstring>
#include <sndfile.h>

namespace sorvane::test {

// A sine of `freq` Hz whose sample peak is `peak_db` dBFS, all channels alike.
inline Samples sine(double seconds, int rate, int channels, double peak_db, double freq = 1000.0) {
    Samples s;
    s.channels = channels;
    const qint64 n = qint64(std::llround(seconds * rate));
    s.data.resize(size_t(n * channels));
    const double a = std::pow(10.0, peak_db / 20.0);
    for (qint64 i = 0; i < n; ++i) {
        const double v = a * std::sin(2.0 * M_PI * freq * double(i) / rate);
        for (int c = 0; c < channels; ++c) s.data[size_t(i * channels + c)] = v;
    }
    return s;
}

// Scales `s` so that it measures exactly `lufs`.
inline void set_loudness(Samples& s, int rate, double lufs) {
    const double L = integrated_loudness(s, rate);
    const double g = std::pow(10.0, (lufs - L) / 20.0);
    for (double& x : s.data) x *= g;
}

// Puts one sample at `peak_db` dBFS in the middle (moves the peak, not the loudness).
inline void set_peak(Samples& s, double peak_db) {
    s.data[s.data.size() / 2] = std::pow(10.0, peak_db / 20.0);
}

// format: SF_FORMAT_WAV | SF_FORMAT_FLOAT etc.
inline void write_file(const QString& path, const Samples& s, int rate, int format) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    info.channels = s.channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f) throw std::runtime_error(sf_strerror(nullptr));
    sf_writef_double(f, s.data.data(), s.frames());
    sf_close(f);
}

inline SF_INFO file_info(const QString& path) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (f) sf_close(f);
    return info;
}

// The raw 16-bit samples of a file.
inline std::vector<short> read_shorts(const QString& path) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f) return {};
    std::vector<short> v(size_t(info.frames * info.channels));
    sf_readf_short(f, v.data(), info.frames);
    sf_close(f);
    return v;
}

inline bool have_ffmpeg() {
    return !QStandardPaths::findExecutable(QStringLiteral("ffmpeg")).isEmpty();
}

// Encodes a WAV into a lossy file with ffmpeg (tests that use it skip without ffmpeg).
inline bool ffmpeg_encode(const QString& wav, const QString& out, const QStringList& extra = {}) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"),
            QStringList{"-y", "-loglevel", "error", "-i", wav} + extra + QStringList{out});
    return p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QByteArray file_bytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Collects what a log sink receives.
struct LogCapture {
    QString text;
    LogFn sink() {
        return [this](const QString& t) { text += t; };
    }
};

// Leaves FFMPEG as it was found when the scope ends.
struct FfmpegScope {
    QString saved = FFMPEG;
    explicit FfmpegScope(const QString& value) { FFMPEG = value; }
    ~FfmpegScope() { FFMPEG = saved; }
};

} // namespace sorvane::test
