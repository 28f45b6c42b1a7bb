// Normalization throughput (× real time) and peak resident memory, beside the floor of
// reading with libsndfile into libebur128 and beside ffmpeg's two-pass loudnorm.
//
//   bench_normalize [--long-loudnorm]
//
// Inputs are generated in a temporary folder: 5-minute and 60-minute stereo WAV files
// (44.1 kHz, 16-bit) and a 5-minute MP3. Each measurement runs in its own forked process
// so that its peak memory is its own.
#include "core/audio/ffmpeg.h"
#include "core/audio/loudness.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <ebur128.h>
#include <functional>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sorvane;

namespace {

constexpr int RATE = 44100;

// A music-like test signal: a few tones under a slow envelope plus some noise; made once
// for 10 seconds and written as often as needed, so the long file costs only its writing.
void make_wav(const QString& path, int seconds) {
    const int chunk = 10 * RATE;
    std::vector<short> buf(size_t(chunk) * 2);
    quint32 seed = 7;
    for (int i = 0; i < chunk; ++i) {
        const double t = double(i) / RATE;
        const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 0.5 * t);
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.05;
        const double v = env * (0.20 * std::sin(2 * M_PI * 110 * t) + 0.12 * std::sin(2 * M_PI * 440 * t) +
                                0.06 * std::sin(2 * M_PI * 1760 * t)) +
                         noise;
        buf[size_t(i) * 2] = short(std::lrint(v * 32767));
        buf[size_t(i) * 2 + 1] = short(std::lrint(v * 0.9 * 32767));
    }
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = RATE;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    for (int s = 0; s < seconds; s += 10)
        sf_writef_short(f, buf.data(), std::min(chunk, (seconds - s) * RATE));
    sf_close(f);
}

struct Figure {
    double seconds = 0; // wall time
    long self_kb = 0;   // peak resident memory of the measuring process
    long child_kb = 0;  // largest peak of its child processes (ffmpeg)
    double cpu = 0;     // processor time of the process and its children
    bool ok = false;
};

// Runs `work` in a forked process and reports its time and peak memory.
Figure measured_once(const std::function<bool()>& work) {
    int fds[2];
    if (pipe(fds) != 0) return {};
    const pid_t pid = fork();
    if (pid == 0) {
        close(fds[0]);
        const auto t0 = std::chrono::steady_clock::now();
        Figure f;
        f.ok = work();
        f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        rusage ru{};
        const auto secs = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
        getrusage(RUSAGE_SELF, &ru);
        f.self_kb = ru.ru_maxrss;
        f.cpu = secs(ru.ru_utime) + secs(ru.ru_stime);
        getrusage(RUSAGE_CHILDREN, &ru);
        f.child_kb = ru.ru_maxrss;
        f.cpu += secs(ru.ru_utime) + secs(ru.ru_stime);
        if (write(fds[1], &f, sizeof f) != sizeof f) _exit(1);
        _exit(0);
    }
    close(fds[1]);
    Figure f;
    if (read(fds[0], &f, sizeof f) != sizeof f) f.ok = false;
    close(fds[0]);
    waitpid(pid, nullptr, 0);
    return f;
}

// The best of `runs` runs (other work on the machine only ever adds time).
Figure measured(const std::function<bool()>& work, int runs = 3) {
    Figure best;
    for (int i = 0; i < runs; ++i) {
        const Figure f = measured_once(work);
        if (i == 0 || (f.ok && f.seconds < best.seconds)) best = f;
    }
    return best;
}

// The floor: one streaming pass of libsndfile reading into libebur128.
bool raw_floor(const QString& path) {
    SF_INFO info{};
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
    if (!f) return false;
    ebur128_state* st = ebur128_init(static_cast<unsigned>(info.channels),
                                     static_cast<unsigned long>(info.samplerate), EBUR128_MODE_I);
    std::vector<double> buf(16384 * size_t(info.channels));
    for (sf_count_t n; (n = sf_readf_double(f, buf.data(), 16384)) > 0;)
        ebur128_add_frames_double(st, buf.data(), size_t(n));
    double L = 0;
    ebur128_loudness_global(st, &L);
    ebur128_destroy(&st);
    sf_close(f);
    return std::isfinite(L);
}

bool ffmpeg_run(const QStringList& args, QByteArray* err = nullptr) {
    const ProcessResult r = run_process(FFMPEG, args);
    if (err) *err = r.err;
    return r.ok();
}

// What users otherwise run: loudnorm's measuring pass, then its linear second pass.
bool loudnorm_two_pass(const QString& in, const QString& out) {
    QByteArray err;
    ffmpeg_run({"-hide_banner", "-i", in, "-af", "loudnorm=I=-14:TP=-1:print_format=json", "-f", "null", "-"},
               &err);
    const qsizetype open = err.lastIndexOf('{');
    const QJsonObject j = QJsonDocument::fromJson(err.mid(open)).object();
    if (j.isEmpty()) return false;
    const QString filter =
        QStringLiteral("loudnorm=I=-14:TP=-1:measured_I=%1:measured_TP=%2:measured_LRA=%3:"
                       "measured_thresh=%4:offset=%5:linear=true")
            .arg(j["input_i"].toString(), j["input_tp"].toString(), j["input_lra"].toString(),
                 j["input_thresh"].toString(), j["target_offset"].toString());
    return ffmpeg_run({"-hide_banner", "-y", "-i", in, "-af", filter, "-ar", QString::number(RATE), out});
}

void report(const char* what, double audio_seconds, const Figure& f) {
    std::printf("  %-44s %7.2f s %7.1f x real time  (cpu %6.2f s)  peak RSS %6.1f MB", what, f.seconds,
                audio_seconds / f.seconds, f.cpu, f.self_kb / 1024.0);
    if (f.child_kb) std::printf("  (ffmpeg %6.1f MB)", f.child_kb / 1024.0);
    std::printf("%s\n", f.ok ? "" : "  FAILED");
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const bool long_loudnorm = argc > 1 && std::strcmp(argv[1], "--long-loudnorm") == 0;
    std::printf("bench_normalize: wall time (best of 3, 1 for loudnorm and the 60-minute file), throughput,\n"
                "processor time and peak resident memory\n");
    init_ffmpeg();
    QTemporaryDir tmp;
    const QString d = tmp.path();
    QDir(d).mkpath("out");
    const QString out = d + "/out";
    const LogFn quiet = [](const QString&) {};

    std::printf("generating inputs in %s ...\n", qPrintable(d));
    make_wav(d + "/five.wav", 300);
    make_wav(d + "/sixty.wav", 3600);

    for (const auto& [name, secs] : {std::pair<const char*, int>{"five.wav", 300}, {"sixty.wav", 3600}}) {
        const QString in = d + "/" + name;
        std::printf("\n%s (%d min stereo 16-bit WAV)\n", name, secs / 60);
        const int runs = secs == 300 ? 3 : 1;
        report("floor: libsndfile -> libebur128", secs, measured([&] { return raw_floor(in); }, runs));
        report("normalize_audio (streaming)", secs,
               measured(
                   [&] {
                       normalize_audio(in, out, quiet);
                       return QFile::exists(out + "/" + name);
                   },
                   runs));
        if (secs == 300)
            report("whole-file method (reference)", secs,
                   measured(
                       [&] {
                           normalize_audio_whole(in, out, quiet);
                           return true;
                       },
                       1));
        if (!FFMPEG.isEmpty() && (secs == 300 || long_loudnorm))
            report("ffmpeg two-pass loudnorm", secs,
                   measured([&] { return loudnorm_two_pass(in, out + "/loudnorm.wav"); }, 1));
    }

    if (!FFMPEG.isEmpty()) {
        const QString wav = d + "/five.wav", mp3 = d + "/five.mp3";
        ffmpeg_run({"-y", "-i", wav, "-b:a", "192k", mp3});
        std::printf("\nfive.mp3 (5 min, 192 kbit/s)\n");
        report("normalize_audio (probe, decode twice, encode)", 300, measured([&] {
                   normalize_audio(mp3, out, quiet);
                   return QFile::exists(out + "/five.mp3");
               }));
        report("whole-file method (reference)", 300,
               measured(
                   [&] {
                       normalize_audio_whole(mp3, out, quiet);
                       return true;
                   },
                   1));
        report("ffmpeg decode + encode (one run)", 300, measured([&] {
                   return ffmpeg_run({"-y", "-i", mp3, "-b:a", "192k", out + "/transcoded.mp3"});
               }));
        report("ffmpeg decode, then encode (two runs)", 300, measured([&] {
                   return ffmpeg_run({"-y", "-i", mp3, "-f", "f32le", "-ar", "44100", "-ac", "2",
                                      out + "/raw.f32"}) &&
                          ffmpeg_run({"-y", "-f", "f32le", "-ar", "44100", "-ac", "2", "-i", out + "/raw.f32",
                                      "-b:a", "192k", out + "/piped.mp3"});
               }));
    }
    return 0;
}
