// The preview player: time from Play to the first frames handed to the output, time from
// opening a file until Play is possible, and the process's memory while a 60-minute file
// plays through.
//
//   bench_player [--portaudio] [--seconds N]
//
// Inputs are generated in a temporary folder: a 60-minute stereo WAV (44.1 kHz, 16-bit),
// a 5-minute MP3 and, with ffmpeg, a 5-minute M4A (a format only ffmpeg decodes here).
// The output is a stand-in that asks for 512 frames every 512 frames' time, as a sound
// device does; with --portaudio the default PortAudio device is used instead when there is
// one. Memory is the process's peak resident size, before and after playing the whole
// 60-minute file through the ring as fast as it decodes, plus N seconds in real time.
#include "core/audio/ffmpeg.h"
#include "core/audio/player.h"
#include "platform/handles.h"

#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <sndfile.h>
#include <thread>
#include <vector>

using namespace sorvane;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int RATE = 44100;

double ms_since(Clock::time_point t0) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// Peak and current resident size of this process in MB (Linux; 0 elsewhere).
double status_mb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(std::strlen(field))).trimmed().split(' ')[0].toDouble() / 1024;
    return 0;
}

void make_wav(const QString& path, int seconds) {
    const int chunk = 10 * RATE;
    std::vector<short> buf(size_t(chunk) * 2);
    for (int i = 0; i < chunk; ++i) {
        const double t = double(i) / RATE;
        const double v = 0.3 * std::sin(2 * M_PI * 220 * t) * (0.6 + 0.4 * std::sin(2 * M_PI * 0.5 * t));
        buf[size_t(i) * 2] = buf[size_t(i) * 2 + 1] = short(std::lrint(v * 32767));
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

bool encode(const QString& wav, const QString& out, const QStringList& codec) {
    QProcess p;
    p.start(FFMPEG, QStringList{"-y", "-loglevel", "error", "-i", wav} + codec + QStringList{out});
    return p.waitForFinished(-1) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// The owner's thread of the benchmark: posted closures wait until it runs them.
struct Queue {
    std::mutex m;
    std::condition_variable cv;
    std::deque<std::function<void()>> q;
    PlayerPost poster() {
        return [this](std::function<void()> fn) {
            std::lock_guard<std::mutex> g(m);
            q.push_back(std::move(fn));
            cv.notify_all();
        };
    }
    void run_one() {
        std::function<void()> fn;
        {
            std::unique_lock<std::mutex> lk(m);
            cv.wait(lk, [&] { return !q.empty(); });
            fn = std::move(q.front());
            q.pop_front();
        }
        fn();
    }
};

// When the first frames with sound went to the device.
struct FirstSound {
    std::atomic<bool> seen{false};
    Clock::time_point at;
};

// Asks for 512 frames every 512 frames' time, like a sound device's callback.
class PacedOutput : public AudioOutput {
public:
    explicit PacedOutput(FirstSound& first) : first_(first) {}
    ~PacedOutput() override { stop(); }
    bool start(int rate, int channels, Pull pull, QString*) override {
        stop();
        run_ = true;
        thread_ = std::thread([this, rate, channels, pull = std::move(pull)] {
            std::vector<float> buf(512 * size_t(channels));
            auto next = Clock::now();
            const auto period =
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(512.0 / rate));
            while (run_) {
                const long long got = pull(buf.data(), 512);
                if (got > 0 && !first_.seen) {
                    first_.at = Clock::now();
                    first_.seen = true;
                }
                next += period;
                std::this_thread::sleep_until(next);
            }
        });
        return true;
    }
    void stop() override {
        run_ = false;
        if (thread_.joinable()) thread_.join();
    }

private:
    FirstSound& first_;
    std::atomic<bool> run_{false};
    std::thread thread_;
};

// Passes through to another output and notes the first frames with sound.
class NotingOutput : public AudioOutput {
public:
    NotingOutput(std::unique_ptr<AudioOutput> inner, FirstSound& first)
        : inner_(std::move(inner)), first_(first) {}
    bool start(int rate, int channels, Pull pull, QString* error) override {
        return inner_->start(
            rate, channels,
            [this, pull = std::move(pull)](float* out, long long frames) {
                const long long got = pull(out, frames);
                if (got > 0 && !first_.seen) {
                    first_.at = Clock::now();
                    first_.seen = true;
                }
                return got;
            },
            error);
    }
    void stop() override { inner_->stop(); }

private:
    std::unique_ptr<AudioOutput> inner_;
    FirstSound& first_;
};

// Pulls as fast as the decoder fills the ring (a stand-in output that never waits).
class GreedyOutput : public AudioOutput {
public:
    bool start(int, int channels, Pull pull, QString*) override {
        pull_ = std::move(pull);
        channels_ = channels;
        return true;
    }
    void stop() override { pull_ = nullptr; }
    // Frames pulled until the end of the data.
    long long drain(Player& p) {
        std::vector<float> buf(4096 * size_t(channels_));
        long long total = 0;
        int empty = 0;
        while (empty < 2) {
            const long long got = pull_(buf.data(), 4096);
            total += got;
            if (got > 0) {
                empty = 0;
            } else {
                ++empty;
                p.wait_decoder_idle(60000);
            }
        }
        return total;
    }

private:
    Pull pull_;
    int channels_ = 2;
};

struct Timing {
    double ready_ms = -1; // open until Play is possible
    double sound_ms = -1; // Play until the first frames with sound reach the output
    double again_ms = -1; // the same after a pause half a second in (from the beginning again)
    bool ok = false;
};

Timing measure(const QString& path, bool use_portaudio) {
    Timing t;
    FirstSound first;
    std::unique_ptr<AudioOutput> out;
    if (use_portaudio) {
        auto pa = portaudio_output();
        if (!pa) return t;
        out = std::make_unique<NotingOutput>(std::move(pa), first);
    } else {
        out = std::make_unique<PacedOutput>(first);
    }
    Queue q;
    Player player(std::move(out), q.poster());
    const auto t0 = Clock::now();
    player.open(path);
    q.run_one();
    t.ready_ms = ms_since(t0);
    if (!player.can_play()) return t;
    // Play the moment the button turns on: the hardest case for the decoder
    const auto t1 = Clock::now();
    if (!player.play()) {
        std::fprintf(stderr, "  output: %s\n", qPrintable(player.output_error()));
        return t;
    }
    while (!first.seen && ms_since(t1) < 10000) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!first.seen) return t;
    t.sound_ms = std::chrono::duration<double, std::milli>(first.at - t1).count();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    player.pause();
    first.seen = false;
    const auto t2 = Clock::now();
    player.play();
    while (!first.seen && ms_since(t2) < 10000) std::this_thread::sleep_for(std::chrono::microseconds(200));
    if (!first.seen) return t;
    t.again_ms = std::chrono::duration<double, std::milli>(first.at - t2).count();
    player.stop();
    t.ok = true;
    return t;
}

Timing median_of(const QString& path, bool use_portaudio, int runs) {
    std::vector<Timing> all;
    for (int i = 0; i < runs; ++i) {
        all.push_back(measure(path, use_portaudio));
        if (!all.back().ok) break; // no device: once is enough to say so
    }
    auto mid = [&](auto key) {
        std::vector<double> v;
        for (const Timing& t : all) v.push_back(t.*key);
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    Timing m;
    m.ok = std::all_of(all.begin(), all.end(), [](const Timing& t) { return t.ok; });
    m.ready_ms = mid(&Timing::ready_ms);
    m.sound_ms = mid(&Timing::sound_ms);
    m.again_ms = mid(&Timing::again_ms);
    return m;
}

} // namespace

int main(int argc, char** argv) {
    bool use_portaudio = false;
    int realtime_seconds = 3;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--portaudio") == 0) use_portaudio = true;
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) realtime_seconds = std::atoi(argv[++i]);
    }
    init_ffmpeg();
    std::optional<PortAudioSession> session;
    if (use_portaudio) {
        session = PortAudioSession::start();
        if (!session) {
            std::printf("PortAudio could not be started: nothing measured with it\n");
            return 1;
        }
    }

    QTemporaryDir dir;
    const QString long_wav = dir.filePath("long.wav");
    const QString short_wav = dir.filePath("short.wav");
    const QString mp3 = dir.filePath("short.mp3");
    const QString m4a = dir.filePath("short.m4a");
    std::printf("generating inputs in %s ...\n", qPrintable(dir.path()));
    std::fflush(stdout);
    make_wav(long_wav, 3600);
    make_wav(short_wav, 300);
    const bool have_ffmpeg = !FFMPEG.isEmpty();
    const bool have_mp3 = have_ffmpeg && encode(short_wav, mp3, {"-c:a", "libmp3lame", "-b:a", "192k"});
    const bool have_m4a = have_ffmpeg && encode(short_wav, m4a, {"-c:a", "aac", "-b:a", "192k"});
    std::printf("output: %s\n\n", use_portaudio ? "PortAudio default device" : "paced stand-in (512 frames)");

    struct Input {
        const char* name;
        QString path;
        bool present;
    } inputs[] = {{"60-minute WAV", long_wav, true},
                  {"5-minute MP3 (libsndfile)", mp3, have_mp3},
                  {"5-minute M4A (ffmpeg)", m4a, have_m4a}};
    std::printf("%-28s %14s %16s %16s   (median of 5; goal: first sound < 100 ms)\n", "file",
                "open->ready ms", "play->sound ms", "again ms");
    for (const Input& in : inputs) {
        if (!in.present) {
            std::printf("%-28s %14s\n", in.name, "skipped (no ffmpeg)");
            continue;
        }
        const Timing t = median_of(in.path, use_portaudio, 5);
        if (!t.ok) {
            std::printf("%-28s %14.1f %18s\n", in.name, t.ready_ms, "no sound");
            continue;
        }
        std::printf("%-28s %14.1f %16.1f %16.1f\n", in.name, t.ready_ms, t.sound_ms, t.again_ms);
    }

    // memory while the 60-minute file plays through, all of it
    const double before = status_mb("VmHWM:");
    {
        Queue q;
        auto greedy = std::make_unique<GreedyOutput>();
        GreedyOutput* g = greedy.get();
        Player player(std::move(greedy), q.poster());
        player.open(long_wav);
        q.run_one();
        player.play();
        const auto t0 = Clock::now();
        const long long frames = g->drain(player);
        const double secs = ms_since(t0) / 1000;
        std::printf("\n60-minute WAV played through: %.1f min of audio in %.1f s (%.0fx real time)\n",
                    double(frames) / RATE / 60, secs, double(frames) / RATE / secs);
        std::printf("  ring: %.2f MB\n", double(player.ring_bytes()) / 1048576.0);
    }
    {
        FirstSound first;
        Queue q;
        Player player(std::make_unique<PacedOutput>(first), q.poster());
        player.open(long_wav);
        q.run_one();
        player.play();
        std::this_thread::sleep_for(std::chrono::seconds(realtime_seconds));
        player.stop();
    }
    const double after = status_mb("VmHWM:");
    std::printf("peak resident size: %.1f MB before, %.1f MB after playing (goal: player < 64 MB; "
                "growth %.1f MB)\n",
                before, after, after - before);
    return 0;
}
