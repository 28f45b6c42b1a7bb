// ReplayGain over generated five-minute WAV and MP3 files (the pool against one worker),
// the peak memory of ReplayGain on a 60-minute WAV, and the four exports over a library
// index of 10,000 generated tagged files.
//
//   bench_exports [--files N] [--library N]
//
// N files are half WAV, half MP3 (default 40; 0 leaves ReplayGain out); the library has
// 10,000 files by default.
// Everything is generated in a temporary folder.
#include "core/audio/replaygain.h"
#include "core/jobs.h"
#include "core/library/exports.h"
#include "core/library/index.h"

#include "../library/library_files.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

using namespace sorvane;

namespace {

constexpr int RATE = 44100;

double now_s() {
    using namespace std::chrono;
    return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// Tones under a slow envelope with a little noise, ten seconds made once and written
// as often as needed.
void make_wav(const QString& path, int seconds) {
    const int chunk = 10 * RATE;
    std::vector<short> buf(size_t(chunk) * 2);
    quint32 seed = 11;
    for (int i = 0; i < chunk; ++i) {
        const double t = double(i) / RATE;
        const double env = 0.55 + 0.45 * std::sin(2 * M_PI * 0.5 * t);
        seed = seed * 1664525u + 1013904223u;
        const double noise = (double(seed >> 8) / double(1 << 24) - 0.5) * 0.05;
        const double v =
            env * (0.2 * std::sin(2 * M_PI * 110 * t) + 0.12 * std::sin(2 * M_PI * 440 * t)) + noise;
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

bool encode_mp3(const QString& wav, const QString& mp3) {
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), {"-y", "-loglevel", "error", "-i", wav, "-b:a", "320k", mp3});
    return p.waitForFinished(600000) && p.exitCode() == 0;
}

// Peak resident memory (MB) of `work` run in a child process of its own.
double child_peak_mb(const std::function<void()>& work) {
    const pid_t pid = fork();
    if (pid == 0) {
        work();
        _exit(0);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    return double(ru.ru_maxrss) / 1024.0;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication qapp(argc, argv);
    int n = 40, library = 10000;
    const QStringList args = qapp.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--files")) n = args[i + 1].toInt();
        if (args[i] == QLatin1String("--library")) library = args[i + 1].toInt();
    }
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    std::printf("cores: %d\n", default_job_workers());

    if (n > 0) {
        // ---- ReplayGain: the pool against one worker
        const QString wav0 = dir.filePath(QStringLiteral("w0.wav"));
        make_wav(wav0, 300);
        const QString mp30 = dir.filePath(QStringLiteral("m0.mp3"));
        if (!encode_mp3(wav0, mp30)) {
            std::fprintf(stderr, "ffmpeg could not encode the MP3 input\n");
            return 1;
        }
        QStringList files;
        for (int i = 0; i < n; ++i) {
            const bool mp3 = i % 2 == 1;
            const QString p = dir.filePath(QStringLiteral("f%1.%2").arg(i).arg(mp3 ? "mp3" : "wav"));
            QFile::copy(mp3 ? mp30 : wav0, p);
            files << p;
        }
        const LogFn quiet = [](const QString&) {};
        double one = 0, pool = 0;
        for (int round = 0; round < 2; ++round) { // the first round warms the page cache
            double t = now_s();
            const ReplayGainResult r1 = run_replaygain(files, quiet, {}, 1);
            one = now_s() - t;
            t = now_s();
            const ReplayGainResult rp = run_replaygain(files, quiet, {}, default_job_workers());
            pool = now_s() - t;
            if (r1.errors || rp.errors)
                std::fprintf(stderr, "ReplayGain errors: %d, %d\n", r1.errors, rp.errors);
        }
        std::printf(
            "replaygain %d files (5 min, half WAV, half MP3): one worker %.1f s, pool %.1f s, %.2fx\n", n,
            one, pool, one / pool);

        // ---- ReplayGain of a 60-minute WAV: peak memory
        const QString long_wav = dir.filePath(QStringLiteral("long.wav"));
        make_wav(long_wav, 3600);
        const double mb = child_peak_mb([&] { replaygain_file(long_wav, quiet); });
        std::printf("replaygain 60-minute WAV (%.0f MB): peak memory %.1f MB\n",
                    double(QFileInfo(long_wav).size()) / 1048576.0, mb);
        QFile::remove(long_wav);
        for (const QString& f : files) QFile::remove(f);
    }

    // ---- the four exports over the library index
    const QString lib = dir.filePath(QStringLiteral("lib"));
    QDir().mkpath(lib);
    bench::make_files(lib, library);
    QStringList paths;
    for (const QString& name : QDir(lib).entryList(QDir::Files, QDir::Name))
        paths << QDir(lib).filePath(name);
    LibraryIndex index(2);
    index.fill(paths);
    struct Kind {
        const char* name;
        ExportKind kind;
        const char* ext;
    };
    for (const Kind& k :
         {Kind{"rekordbox", ExportKind::Rekordbox, "xml"}, Kind{"traktor", ExportKind::Traktor, "nml"},
          Kind{"serato", ExportKind::Serato, "m3u"}, Kind{"csv", ExportKind::Csv, "csv"}}) {
        const QString out = dir.filePath(QStringLiteral("out.%1").arg(QLatin1String(k.ext)));
        write_export(k.kind, out, paths, &index); // warm
        std::vector<double> times;
        for (int r = 0; r < 5; ++r) {
            const double t = now_s();
            write_export(k.kind, out, paths, &index);
            times.push_back(now_s() - t);
        }
        std::sort(times.begin(), times.end());
        std::printf("export %-9s %d indexed files: median %.0f ms (%.1f MB)\n", k.name, int(paths.size()),
                    times[2] * 1000, double(QFileInfo(out).size()) / 1048576.0);
    }
    return 0;
}
