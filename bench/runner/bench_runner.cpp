// The job runner's pool against one worker: normalization of eight five-minute MP3 files
// and eight five-minute WAV files, as the Normalization screen and `sorvane-cli normalize`
// run them. Prints the wall times, the speed-up, and whether the outputs (byte for byte)
// and the log text are the same either way.
//
//   bench_runner [--rounds N] [--workers N]
//
// Inputs are made with ffmpeg in a temporary folder. Both ways run on threads of the
// lowered job priority; on a machine busy with other work at normal priority, run it as
// `nice -n -5 bench_runner` (needs the right to raise priority) so that the job competes
// on equal terms.
//
// "cores busy" is processor time (ours and ffmpeg's) over wall time. One MP3 worker keeps
// more than one core busy already (decoder, measuring thread and encoder run side by
// side), so the pool's speed-up over one worker is bounded by cores / that figure.
#include "core/audio/audio_jobs.h"
#include "core/audio/ffmpeg.h"
#include "core/jobs.h"
#include "platform/children.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <sys/resource.h>
#include <thread>

using namespace sorvane;

namespace {

constexpr int FILES = 8;
constexpr int SECONDS = 300;

// A music-like signal per file (a chord under a slow tremolo plus a little noise), so the
// files differ and the encoder has real work. Ten seconds are computed and looped, which
// keeps the making cheap.
QStringList input_args(const QString& path, int k) {
    const double f = 110.0 * (1.0 + 0.07 * k);
    const QString expr = QStringLiteral("0.5*(0.25*sin(2*PI*%1*t)+0.15*sin(2*PI*%2*t)+0.08*sin(2*PI*%3*t))*"
                                        "(0.6+0.4*sin(2*PI*0.5*t))+0.02*(random(0)-0.5)")
                             .arg(f)
                             .arg(f * 2.52)
                             .arg(f * 6.0);
    const QString graph =
        QStringLiteral("aevalsrc=%1|%1*0.9:s=44100:d=10,aloop=loop=-1:size=441000,atrim=duration=%2")
            .arg(expr)
            .arg(SECONDS);
    return {"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi", "-i", graph, "-b:a", "192k", path};
}

// Makes the inputs, as many at once as there are cores.
bool make_inputs(const QList<QStringList>& jobs) {
    const int width = default_job_workers();
    for (qsizetype first = 0; first < jobs.size(); first += width) {
        std::vector<std::unique_ptr<QProcess>> running;
        for (qsizetype k = first; k < std::min(jobs.size(), first + width); ++k) {
            running.push_back(std::make_unique<QProcess>());
            running.back()->start(FFMPEG, jobs[k]);
        }
        for (auto& p : running)
            if (!p->waitForFinished(-1) || p->exitStatus() != QProcess::NormalExit || p->exitCode() != 0)
                return false;
    }
    return true;
}

// Processor time of this process and its reaped children (ffmpeg) so far.
double cpu_seconds() {
    const auto secs = [](const timeval& t) { return double(t.tv_sec) + t.tv_usec / 1e6; };
    rusage self{}, kids{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &kids);
    return secs(self.ru_utime) + secs(self.ru_stime) + secs(kids.ru_utime) + secs(kids.ru_stime);
}

struct Run {
    double seconds = 0;
    double cores = 0; // processor time / wall time: how many cores the run kept busy
    QString log;
    JobResult result;
};

Run normalize(const QStringList& files, const QString& out, int workers) {
    QDir(out).removeRecursively();
    QDir().mkpath(out);
    const AudioJob job = norm_job(files, out, -14.0, -1.0);
    Run r;
    std::mutex m;
    // The loop's caller in the window and the CLI is itself a worker: lowered as well.
    std::thread t([&] {
        lower_thread_priority();
        const auto t0 = std::chrono::steady_clock::now();
        const double c0 = cpu_seconds();
        r.result = run_job_loop(
            files, job.process,
            [&](const QString& s) {
                std::lock_guard l(m);
                r.log += s;
            },
            {}, nullptr, workers);
        r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        r.cores = (cpu_seconds() - c0) / r.seconds;
    });
    t.join();
    return r;
}

// File name -> SHA-256 of the bytes, for every file in `dir`.
std::map<QString, QByteArray> digests(const QString& dir) {
    std::map<QString, QByteArray> out;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden)) {
        QFile f(QDir(dir).filePath(name));
        if (f.open(QIODevice::ReadOnly))
            out[name] = QCryptographicHash::hash(f.readAll(), QCryptographicHash::Sha256);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int rounds = 1, workers = default_job_workers();
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--rounds") rounds = std::max(1, args[i + 1].toInt());
        if (args[i] == "--workers") workers = std::max(1, args[i + 1].toInt());
    }
    init_ffmpeg();
    if (FFMPEG.isEmpty()) {
        std::fprintf(stderr, "ffmpeg not found\n");
        return 1;
    }
    QTemporaryDir tmp;
    const QString d = tmp.path();
    std::printf("making %d MP3 and %d WAV files of %d s in %s ...\n", FILES, FILES, SECONDS, qPrintable(d));
    std::fflush(stdout);
    QStringList mp3s, wavs;
    QList<QStringList> making;
    QDir().mkpath(d + "/in");
    for (int k = 0; k < FILES; ++k) {
        mp3s << QStringLiteral("%1/in/track%2.mp3").arg(d).arg(k + 1);
        wavs << QStringLiteral("%1/in/track%2.wav").arg(d).arg(k + 1);
        making << input_args(mp3s.back(), k) << input_args(wavs.back(), k + FILES);
    }
    if (!make_inputs(making)) {
        std::fprintf(stderr, "ffmpeg could not make the inputs\n");
        return 1;
    }
    std::printf("pool: %d workers (cores: %d), rounds: %d (best kept)\n\n", workers, default_job_workers(),
                rounds);

    bool all_same = true;
    for (const auto& [label, files] : {std::pair{"8 x 5 min MP3", mp3s}, std::pair{"8 x 5 min WAV", wavs}}) {
        double best_one = 1e9, best_pool = 1e9, one_cores = 0, pool_cores = 0;
        bool same_bytes = true, same_log = true, ok = true;
        for (int round = 0; round < rounds; ++round) {
            const Run one = normalize(files, d + "/one", 1);
            const Run pool = normalize(files, d + "/pool", workers);
            if (one.seconds < best_one) {
                best_one = one.seconds;
                one_cores = one.cores;
            }
            if (pool.seconds < best_pool) {
                best_pool = pool.seconds;
                pool_cores = pool.cores;
            }
            const auto a = digests(d + "/one"), b = digests(d + "/pool");
            same_bytes = same_bytes && a == b && int(a.size()) == FILES;
            // The log names no output folder (the footer does, and is not the loop's).
            same_log = same_log && one.log == pool.log;
            ok = ok && one.result.failed == 0 && pool.result.failed == 0 && !one.log.contains("FEHLER");
        }
        std::printf("%s\n  one worker %7.2f s (%.2f cores busy)\n  pool       %7.2f s (%.2f cores busy)\n"
                    "  speed-up %.2fx, outputs %s, log %s%s\n",
                    label, best_one, one_cores, best_pool, pool_cores, best_one / best_pool,
                    same_bytes ? "identical" : "DIFFERENT", same_log ? "identical" : "DIFFERENT",
                    ok ? "" : " (FILES FAILED)");
        std::fflush(stdout);
        all_same = all_same && same_bytes && same_log && ok;
    }
    return all_same ? 0 : 1;
}
