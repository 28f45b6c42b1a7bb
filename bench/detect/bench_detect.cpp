// CPU time of tempo and key detection per file, on generated 5-minute stereo files.
// Usage: bench_detect [REPEATS [DIR]]
// The files are generated in DIR (kept, and reused when present) or in a temporary folder.
#include "core/tools/detect.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>
#include <vector>

using namespace sorvane;

namespace {

// Reads the calling thread's CPU clock, so time spent waiting for the disk or for other processes
// is left out, and so is work done on any other thread. Only differences between two readings mean
// anything.
double cpu_seconds() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) * 1e-9;
}

// A dance-music-like track: four-on-the-floor kick, off-beat hi-hats, minor chord pads, a
// little noise; the two channels differ slightly.
bool write_track(const QString& path, int rate, double seconds, double bpm, int format) {
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = 2;
    info.format = format;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f) return false;
    // For 300 s at 44100 Hz this is 13,230,000 frames, written as 201 full blocks of 65536 and a
    // last one of 57,264.
    const long long frames = (long long)(seconds * rate);
    const double beat = 60.0 / bpm;
    // A minor, F major, C major, G major: root frequencies and third offsets in semitones
    const double roots[4] = {220.0, 174.61, 261.63, 196.0};
    const int thirds[4] = {3, 4, 4, 4};
    // A fixed seed repeats the same noise on each run, which keeps results comparable. The hat and
    // the channel noise draw from this one generator, so reordering the draws changes the file.
    std::mt19937 rng(7);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    std::vector<float> buf;
    buf.reserve(2 * 65536);
    const double two_pi = 6.283185307179586;
    for (long long i = 0; i < frames;) {
        buf.clear();
        // The inner loop advances i as well as j; the outer loop has no step of its own.
        for (int j = 0; j < 65536 && i < frames; ++j, ++i) {
            const double t = double(i) / rate;
            const double in_beat = std::fmod(t, beat);
            // The phase is 50t + 4(1 - e^(-30t)), so the pitch falls from 170 Hz at the beat
            // towards 50 Hz while the level decays.
            const double kick =
                std::exp(-in_beat * 18.0) *
                std::sin(two_pi * (50.0 * in_beat + 60.0 * (1 - std::exp(-in_beat * 30.0)) / 30.0 * 2.0));
            // Shifting by half a beat restarts the hat's decay midway between kicks, about 0.238 s
            // after each one at 126 BPM.
            const double off = std::fmod(t + beat / 2, beat);
            const double hat = std::exp(-off * 60.0) * noise(rng) * 0.3;
            // Each chord lasts four beats, 1.905 s at 126 BPM; t = 10 s gives 5 % 4 = 1, the
            // 174.61 Hz root.
            const int chord = int(t / (4 * beat)) % 4;
            const double r = roots[chord];
            double pad = 0.0;
            for (const double semis : {0.0, double(thirds[chord]), 7.0}) {
                const double fr = r * std::pow(2.0, semis / 12.0);
                pad += std::sin(two_pi * fr * t) + 0.4 * std::sin(two_pi * 2 * fr * t) +
                       0.2 * std::sin(two_pi * 3 * fr * t);
            }
            // The parts peak at 0.45, 0.3 and 0.08 * 3 * 1.6 = 0.384. Scaled by 0.8 with 0.01 of
            // noise added, that stays below 0.92, so no sample clips.
            const double mono = 0.45 * kick + hat + 0.08 * pad;
            const float n = noise(rng) * 0.01f;
            // The noise has opposite signs in the two channels, so averaging them cancels it.
            buf.push_back(float(0.8 * mono) + n);
            buf.push_back(float(0.8 * mono) - n);
        }
        sf_writef_float(f, buf.data(), sf_count_t(buf.size() / 2));
    }
    sf_close(f);
    return true;
}

// Sorts its own copy, leaving the caller's order alone. The list must not be empty; an even count
// gives the upper of the two middle values.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    // Text that is not a number becomes 0 and is raised to 1, so median always has a value to work
    // on.
    const int repeats = argc > 1 ? std::max(1, atoi(argv[1])) : 5;
    QTemporaryDir tmp;
    const QDir dir(argc > 2 ? QString::fromLocal8Bit(argv[2]) : tmp.path());
    if (!dir.exists()) return 1;
    struct Case {
        const char* name;
        int rate;
        int format;
    };
    const Case cases[] = {
        {"wav16-44100", 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"wav16-48000", 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16},
        {"flac-44100", 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
    };
    std::printf("tempo and key detection, 5-minute stereo files (90 s analysed), CPU seconds per file, "
                "median of %d\n",
                repeats);
    for (const Case& c : cases) {
        const QString path =
            dir.filePath(QString::fromLatin1(c.name) +
                         ((c.format & SF_FORMAT_TYPEMASK) == SF_FORMAT_FLAC ? ".flac" : ".wav"));
        // An existing file is matched by name alone: after a change to write_track, delete the
        // kept files or the old audio is measured again. A failed write skips just this case.
        if (!QFile::exists(path) && !write_track(path, c.rate, 300.0, 126.0, c.format)) {
            std::printf("%s: cannot write\n", c.name);
            continue;
        }
        (void)_detect_bpm_key(path); // FFT plans are made on first use
        std::vector<double> both, separate, read, resample, tempo, key;
        std::pair<QString, QString> result;
        for (int r = 0; r < repeats; ++r) {
            double t0 = cpu_seconds();
            result = _detect_bpm_key(path);
            both.push_back(cpu_seconds() - t0);

            t0 = cpu_seconds();
            const QString b = _detect_bpm(path);
            const QString k = _detect_key(path);
            separate.push_back(cpu_seconds() - t0);
            // Both routes must agree on tempo and key, or their times would not compare the same
            // work. The check sits outside the timed spans because t0 is read again below.
            if (b != result.first || k != result.second) std::printf("MISMATCH %s\n", c.name);

            // The same work once more, split into stages: each reading ends one stage and starts
            // the next, and each stage feeds on the output of an earlier one.
            t0 = cpu_seconds();
            const std::optional<MonoAudio> mono = _read_mono(path, 90.0);
            double t1 = cpu_seconds();
            read.push_back(t1 - t0);
            const std::vector<float> y = _to_detect_rate(*mono);
            double t2 = cpu_seconds();
            resample.push_back(t2 - t1);
            (void)_tempo_from_signal(y);
            double t3 = cpu_seconds();
            tempo.push_back(t3 - t2);
            (void)_key_from_signal(y);
            key.push_back(cpu_seconds() - t3);
        }
        std::printf("%-12s bpm %-3s key %-3s | both detectors (shared front end) %.4f s | "
                    "_detect_bpm + _detect_key %.4f s\n",
                    c.name, qPrintable(result.first), qPrintable(result.second), median(both),
                    median(separate));
        // Each stage has its own median, possibly from different repeats, so the four need not add
        // up to the total above.
        std::printf("%-12s   read+mix %.4f s, resample %.4f s, tempo (STFT 1024, flux, lags) %.4f s, "
                    "key (STFT 4096, chroma) %.4f s\n",
                    "", median(read), median(resample), median(tempo), median(key));
    }
    return 0;
}
