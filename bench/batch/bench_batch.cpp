// The batch tag tools, all in one run:
// - analyse all over generated 5-minute tracks (44.1 kHz stereo WAV), on one thread and on
//   the pool (one worker per core): once with every file rewritten (tags cleared before each
//   pass), once with the values already in place (detection only);
// - rename preview, duplicate search and genre proposals over an indexed library of
//   generated tagged files, with the tags taken from the library index as the board does.
//
//   bench_batch [--tracks N] [--files N] [--rounds N]
#include "bench/library/library_files.h"
#include "core/library/index.h"
#include "core/library/organise.h"
#include "platform/children.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sndfile.h>
#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <random>
#include <thread>
#include <time.h>
#include <vector>

using namespace sorvane;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t) {
    return std::chrono::duration<double>(Clock::now() - t).count();
}

// A dance-like track: a kick on every beat, off-beat noise, a minor chord pad.
bool write_track(const QString& path, double seconds, double bpm, unsigned seed) {
    SF_INFO info{};
    info.samplerate = 44100;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f) return false;
    const long long frames = (long long)(seconds * info.samplerate);
    const double beat = 60.0 / bpm, two_pi = 6.283185307179586;
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> buf;
    buf.reserve(2 * 65536);
    for (long long i = 0; i < frames;) {
        buf.clear();
        for (int j = 0; j < 65536 && i < frames; ++j, ++i) {
            const double t = double(i) / info.samplerate;
            const double in_beat = std::fmod(t, beat);
            const double kick = std::exp(-in_beat * 18.0) * std::sin(two_pi * 55.0 * in_beat);
            const double hat = std::exp(-std::fmod(t + beat / 2, beat) * 60.0) * noise(rng) * 0.3;
            double pad = 0.0;
            for (const double semis : {0.0, 3.0, 7.0})
                pad += std::sin(two_pi * 220.0 * std::pow(2.0, semis / 12.0) * t);
            const float v = float(0.8 * (0.45 * kick + hat + 0.08 * pad));
            buf.push_back(v);
            buf.push_back(v);
        }
        sf_writef_float(f, buf.data(), sf_count_t(buf.size() / 2));
    }
    sf_close(f);
    return true;
}

void reset_tags(const QStringList& files) {
    for (const QString& p : files)
        update_tags(p, [](TagMap& t, Cover&) {
            t.erase(QStringLiteral("bpm"));
            t.erase(QStringLiteral("key"));
        });
}

double process_cpu_seconds() {
#ifdef Q_OS_UNIX
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
#else
    return 0.0;
#endif
}

struct Pass {
    double wall = 0, cpu = 0;
    int ok = 0;
};

// One pass as the window runs it: on a worker thread below the interface's priority.
// With `rewrite`, the tags are cleared first, so every file is written again (a whole-file
// rewrite, synced); without, the values are in place and only the detection runs.
Pass analyse_pass(const QStringList& files, int workers, bool rewrite) {
    if (rewrite) reset_tags(files);
#ifdef Q_OS_UNIX
    ::sync(); // no writeback of earlier passes inside the timed one
#endif
    Pass pass;
    std::thread worker([&] {
        lower_thread_priority();
        const double cpu = process_cpu_seconds();
        const auto t = Clock::now();
        pass.ok = analyse_all_files(
                      files, [](const QString&) {}, {}, workers)
                      .ok;
        pass.wall = seconds_since(t);
        pass.cpu = process_cpu_seconds() - cpu;
    });
    worker.join();
    return pass;
}

template <typename F> double best_of(int runs, F&& f) {
    double best = 1e300;
    for (int i = 0; i < runs; ++i) {
        const auto t = Clock::now();
        f();
        best = std::min(best, seconds_since(t));
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int tracks = 40, files = 10000, rounds = 3;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--tracks") tracks = args[i + 1].toInt();
        if (args[i] == "--files") files = args[i + 1].toInt();
        if (args[i] == "--rounds") rounds = std::max(1, args[i + 1].toInt());
    }
    const int workers = default_job_workers();

    // ---- analyse all
    QTemporaryDir audio_dir;
    QStringList track_paths;
    for (int i = 0; i < tracks; ++i) {
        const QString p =
            QDir(audio_dir.path()).filePath(QStringLiteral("track%1.wav").arg(i, 2, 10, QLatin1Char('0')));
        if (!write_track(p, 300.0, 118.0 + i % 12, unsigned(i) + 1)) {
            std::printf("cannot write %s\n", qPrintable(p));
            return 1;
        }
        track_paths << p;
    }
    // Alternating rounds, the best of each mode: other load on the machine and writeback
    // then hit both alike.
    for (const bool rewrite : {true, false}) {
        Pass one{1e300}, pool{1e300};
        const char* what = rewrite ? "tags written" : "values already in place";
        for (int r = 0; r < rounds; ++r) {
            const Pass x = analyse_pass(track_paths, 1, rewrite);
            const Pass y = analyse_pass(track_paths, workers, rewrite);
            std::printf("  %s, round %d: one thread %.2f s (CPU %.2f s), pool %.2f s (CPU %.2f s)\n", what,
                        r + 1, x.wall, x.cpu, y.wall, y.cpu);
            std::fflush(stdout);
            if (x.wall < one.wall) one = x;
            if (y.wall < pool.wall) pool = y;
        }
        std::printf(
            "analyse all, %d tracks of 5 minutes, %s (best of %d): one thread %.2f s, pool of %d %.2f s, "
            "speed-up %.2fx (goal >= 1.7x on two cores); the pool kept %.2f cores busy\n",
            tracks, what, rounds, one.wall, workers, pool.wall, one.wall / pool.wall, pool.cpu / pool.wall);
    }

    // ---- planning over an indexed library
    QTemporaryDir lib_dir;
    sorvane::bench::make_files(lib_dir.path(), files);
    const QStringList paths = QDir(lib_dir.path()).entryList(QDir::Files, QDir::Name);
    QStringList loaded;
    for (const QString& n : paths) loaded << QDir(lib_dir.path()).filePath(n);
    LibraryIndex index;
    index.fill(loaded);
    const TagSource tags = [&index](const QString& p) { return index.entry(p)->tags; };
    size_t sink = 0;
    const double rename =
        best_of(3, [&] { sink += size_t(plan_rename(loaded, "{artist} - {title}", tags).size()); });
    const double dupes = best_of(3, [&] { sink += size_t(find_duplicates(loaded, tags).size()); });
    const double genres = best_of(3, [&] { sink += size_t(scan_genres(loaded, tags).proposals.size()); });
    std::printf("over %lld indexed files (best of 3): rename preview %.3f s, duplicate search %.3f s, "
                "genre proposals %.3f s (goal: each < 0.5 s) [%zu]\n",
                (long long)loaded.size(), rename, dupes, genres, sink);
    return 0;
}
