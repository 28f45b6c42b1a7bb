// Hostile inputs for the engine: folder names that look like stream formats, parameters
// and measurements that are not finite, and pipes named like audio files.
#include "fixtures.h"

#include "core/audio/audio_jobs.h"
#include "core/audio/convert.h"
#include "core/i18n.h"
#include "core/tools/detect.h"
#include "tests/cli_run.h"

#include <atomic>
#include <future>
#include <gtest/gtest.h>
#include <limits>
#include <thread>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace sorvane;
using namespace sorvane::test;

namespace {

constexpr double NaN = std::numeric_limits<double>::quiet_NaN();
constexpr double Inf = std::numeric_limits<double>::infinity();

// Stereo noise on a tone at 44.1 kHz, -20 LUFS: an encoder keeps it stereo.
Samples stereo_music(int channels = 2) {
    Samples s = sine(2.0, 44100, channels, -20.0, 440.0);
    quint32 seed = 7;
    for (qint64 i = 0; i < s.frames(); ++i)
        for (int c = 0; c < channels; ++c) {
            seed = seed * 1664525u + 1013904223u;
            s.data[size_t(i * channels + c)] += 0.02 * (double(seed >> 8) / double(1 << 24) - 0.5) * (c + 1);
        }
    set_loudness(s, 44100, -20.0);
    return s;
}

// Loudness of a file as ffmpeg decodes it.
double decoded_loudness(const QString& path, int rate, int channels) {
    const QByteArray raw = run_process(FFMPEG, ffmpeg_decode_args(path, rate, channels)).out;
    Samples32 s;
    s.channels = channels;
    s.data.resize(size_t(raw.size() / 4));
    std::memcpy(s.data.data(), raw.constData(), s.data.size() * 4);
    return integrated_loudness(s, rate);
}

class DataSafety : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString path(const QString& rel) { return tmp.filePath(rel); }
    QString folder(const QString& rel) {
        QDir(tmp.path()).mkpath(rel);
        return tmp.filePath(rel);
    }
};

// A file's rate, channels and loudness do not depend on the folder it lies in.
TEST_F(DataSafety, FolderNamesAreNotReadAsTheStreamFormat) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    FfmpegScope ff(_find_ffmpeg());
    const QString wav = path("music.wav"), mono_wav = path("mono.wav");
    write_file(wav, stereo_music(2), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    write_file(mono_wav, stereo_music(1), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);

    struct Expect {
        QString log_normalize, log_analyse;
    };
    std::map<QString, Expect> plain; // per source kind, from a folder with a plain name
    const QStringList folders = {"plain", "432 Hz", "mono mix", "48000 Hz", "8 kb/s"};
    for (const QString& f : folders) {
        const QString dir = folder(f);
        for (const auto& [kind, source, channels] :
             {std::tuple<QString, QString, int>{"track.mp3", wav, 2},
              std::tuple<QString, QString, int>{"voice.mp3", mono_wav, 1},
              std::tuple<QString, QString, int>{"track.ogg", wav, 2}}) {
            if (kind.endsWith(".ogg") && f != "plain" && f != "mono mix")
                continue; // Ogg: two folders suffice
            // encoded once; the copies in the other folders are the same bytes
            const QString file = dir + "/" + kind, encoded = path(kind);
            if (!QFile::exists(encoded)) {
                ASSERT_TRUE(ffmpeg_encode(source, encoded, {"-b:a", "128k"})) << kind.toStdString();
            }
            ASSERT_TRUE(QFile::copy(encoded, file)) << file.toStdString();
            const std::string trace = (f + "/" + kind).toStdString();
            LogCapture an;
            analyse_lufs(file, an.sink());
            // normalized into its own folder (the sources are replaced), as in the report
            LogCapture norm;
            normalize_audio(file, dir, norm.sink());
            EXPECT_TRUE(norm.text.startsWith("  [OK] " + kind + " — ")) << norm.text.toStdString();
            EXPECT_FALSE(norm.text.contains("inf")) << norm.text.toStdString();
            const ProbeInfo pi = ffmpeg_probe(file);
            EXPECT_EQ(pi.rate, 44100) << trace;
            EXPECT_EQ(pi.channels, channels) << trace;
            EXPECT_NEAR(decoded_loudness(file, 44100, channels), -14.0, 0.5) << trace;
            if (f == "plain") {
                plain[kind] = {norm.text, an.text};
            } else {
                EXPECT_EQ(norm.text, plain[kind].log_normalize) << trace;
                EXPECT_EQ(an.text, plain[kind].log_analyse) << trace;
            }
        }
    }
}

TEST(AudioParams, NonFiniteValuesAreInvalid) {
    const char* invalid[] = {"nan",      "NaN",       "-nan",  "inf",    "+inf",  "-inf",  "INF",
                             "infinity", "-Infinity", "1e999", "-1e999", "1e400", " inf ", "nan,0"};
    for (const char* t : invalid) {
        EXPECT_EQ(parse_param(QString::fromUtf8(t)), std::nullopt) << t;
        EXPECT_FALSE(read_loudness_params(QString::fromUtf8(t), "-1.0")) << t;
        EXPECT_FALSE(read_loudness_params("-14.0", QString::fromUtf8(t))) << t;
    }
    const auto ok = read_loudness_params("-14,5", " -1 ");
    ASSERT_TRUE(ok);
    EXPECT_EQ(ok->target_lufs, -14.5);
    EXPECT_EQ(ok->max_true_peak, -1.0);
    EXPECT_TRUE(read_loudness_params("1e2", "-1e-3")); // large and small finite numbers stay valid
}

// Whatever reaches the engine: a target, ceiling, loudness, gain or peak that is not finite
// fails the file and writes nothing.
TEST_F(DataSafety, NonFiniteNumbersNeverReachAnOutput) {
    Samples s = sine(2.0, 44100, 2, -20.0);
    const QString wav = path("a.wav");
    write_file(wav, s, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const QString out = folder("out");
    const std::pair<double, double> params[] = {{NaN, -1.0},  {-14.0, NaN}, {Inf, -1.0},
                                                {-Inf, -1.0}, {-14.0, Inf}, {-14.0, -Inf}};
    for (const auto& [t, c] : params) {
        LogCapture log;
        EXPECT_THROW(normalize_audio(wav, out, log.sink(), t, c), std::exception) << t << " " << c;
        EXPECT_THROW(normalize_audio_whole(wav, out, log.sink(), t, c), std::exception) << t << " " << c;
        EXPECT_THROW(analyse_lufs(wav, log.sink(), t, c), std::exception) << t << " " << c;
        EXPECT_THROW(_apply_lufs_gain(s, 44100, "a.wav", t, c, log.sink()), std::exception) << t << " " << c;
        EXPECT_EQ(log.text, QString());
    }
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());

    // samples that measure as no number (a float WAV holding NaN)
    Samples bad = s;
    for (size_t i = 0; i < bad.data.size(); i += 7) bad.data[i] = NaN;
    write_file(path("nan.wav"), bad, 44100, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    set_current_lang("de");
    LogCapture log;
    const int failed = run_audio_job(norm_job({path("nan.wav")}, out, -14.0, -1.0), log.sink());
    EXPECT_EQ(failed, 1);
    EXPECT_TRUE(log.text.contains(_("log_error_file", {{"name", "nan.wav"}, {"exc", ""}}).trimmed()))
        << log.text.toStdString();
    EXPECT_FALSE(log.text.contains("[OK]")) << log.text.toStdString();
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}

#ifdef __linux__
int open_descriptors() {
    return int(QDir("/proc/self/fd").entryList(QDir::AllEntries | QDir::NoDotAndDotDot).size());
}

// The output cannot be set up (FLAC takes at most 8 channels): the failure is thrown, the
// descriptor of the temporary is closed once and nothing is left behind.
TEST_F(DataSafety, AnOutputThatCannotBeOpenedLeavesNothing) {
    const Samples nine = sine(1.0, 44100, 9, -20.0);
    const QString out = folder("out");
    const int before = open_descriptors();
    for (int round = 0; round < 3; ++round) {
        try {
            write_sound_file_pcm16(out + "/nine.flac", nine, 44100);
            ADD_FAILURE() << "a 9-channel FLAC was written";
        } catch (const std::exception& e) {
            EXPECT_TRUE(QString::fromUtf8(e.what()).startsWith("Datei nicht schreibbar: ")) << e.what();
        }
    }
    EXPECT_EQ(open_descriptors(), before);
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
}
#endif

#ifndef _WIN32
// A stand-in for ffmpeg: probes as stereo 44.1 kHz, "decodes" to samples that are all
// `bytes` (four bytes of one float), encodes by copying its input.
QString fake_ffmpeg(const QString& dir, const char* float_bytes) {
    const QString script = dir + "/fake-ffmpeg";
    QFile f(script);
    if (!f.open(QIODevice::WriteOnly)) return {};
    f.write(QStringLiteral("#!/bin/sh\n"
                           "for a in \"$@\"; do last=\"$a\"; done\n"
                           "if [ \"$last\" = pipe:1 ]; then\n"
                           "  i=0; while [ $i -lt 40000 ]; do printf '%1%1%1%1'; i=$((i+1)); done; exit 0\n"
                           "fi\n"
                           "if [ \"$1\" = -y ]; then cat > \"$last\"; exit 0; fi\n"
                           "echo \"Input #0, mp3, from '$2':\" >&2\n"
                           "echo '  Duration: 00:00:05.00, start: 0.0, bitrate: 128 kb/s' >&2\n"
                           "echo '  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s' >&2\n"
                           "exit 1\n")
                .arg(QString::fromLatin1(float_bytes))
                .toUtf8());
    f.close();
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return script;
}

TEST_F(DataSafety, NonFiniteDecodedSamplesFailTheFile) {
    QFile src(path("x.mp3"));
    ASSERT_TRUE(src.open(QIODevice::WriteOnly));
    src.write("not really audio");
    src.close();
    const QString out = folder("out");
    // NaN and +inf as little-endian floats
    for (const char* bytes : {"\\000\\000\\300\\177", "\\000\\000\\200\\177"}) {
        FfmpegScope ff(fake_ffmpeg(tmp.path(), bytes));
        LogCapture log;
        EXPECT_THROW(normalize_audio(path("x.mp3"), out, log.sink()), std::exception) << bytes;
        EXPECT_THROW(normalize_audio_whole(path("x.mp3"), out, log.sink()), std::exception) << bytes;
        EXPECT_THROW(analyse_lufs(path("x.mp3"), log.sink()), std::exception) << bytes;
        EXPECT_EQ(log.text, QString()) << log.text.toStdString();
        EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty()) << bytes;
    }
}

// Children of this process that are still there (zombies included).
int child_processes() {
    int n = 0;
    const QString me = QString::number(::getpid());
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat("/proc/" + pid + "/stat");
        if (!stat.open(QIODevice::ReadOnly)) continue;
        const QString text = QString::fromLatin1(stat.readAll());
        // "pid (comm) state ppid ...": comm may hold blanks, so split after its ")"
        const QStringList rest = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (rest.size() > 1 && rest[1] == me) ++n;
    }
    return n;
}

// Runs `f`; should it hang on a pipe, the pipes are opened for writing and closed so the
// waiting reader sees its end, and the test fails instead of hanging.
template <typename F> void without_blocking(const QStringList& fifos, F f, const std::string& what) {
    std::packaged_task<void()> task(f);
    auto done = task.get_future();
    std::thread t(std::move(task));
    if (done.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        ADD_FAILURE() << what << " blocked on a pipe";
        for (int round = 0;
             round < 50 && done.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready;
             ++round)
            for (const QString& p : fifos) {
                const int fd = ::open(QFile::encodeName(p).constData(), O_WRONLY | O_NONBLOCK);
                if (fd >= 0) ::close(fd);
            }
    }
    t.join();
    try {
        done.get();
    } catch (...) {
    }
}

TEST_F(DataSafety, PipesNamedLikeAudioFilesNeverBlock) {
    QStringList fifos;
    for (const char* ext : {"mp3", "wav", "flac", "ogg", "m4a", "aac", "wma", "aiff", "aif", "opus"}) {
        const QString p = path(QStringLiteral("x.") + ext);
        ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0) << p.toStdString();
        fifos << p;
    }
    const QString out = folder("out");
    const int children_before = child_processes();
    FfmpegScope ff(have_ffmpeg() ? _find_ffmpeg()
                                 : QStringLiteral("/bin/cat")); // cat would block on a pipe too
    for (const QString& p : fifos) {
        const std::string name = QFileInfo(p).fileName().toStdString();
        without_blocking(
            fifos,
            [&] {
                LogCapture log;
                const auto fails = [&](const std::function<void()>& op, const char* what) {
                    try {
                        op();
                        ADD_FAILURE() << what << " " << name << " did not fail: " << log.text.toStdString();
                    } catch (const std::exception& e) {
                        EXPECT_STREQ(e.what(), "keine reguläre Datei") << what << " " << name;
                    }
                };
                fails([&] { normalize_audio(p, out, log.sink()); }, "normalize");
                fails([&] { normalize_audio_whole(p, out, log.sink()); }, "normalize (whole)");
                fails([&] { analyse_lufs(p, log.sink()); }, "analyse");
                fails([&] { convert_audio(p, out, "WAV", 320, log.sink()); }, "convert");
                fails(
                    [&] {
                        int rate = 0;
                        read_sound_file(p, &rate);
                    },
                    "read");
                const DetectResult d = _detect_file(p);
                EXPECT_EQ(d.error, QStringLiteral("keine reguläre Datei")) << name;
                EXPECT_TRUE(d.bpm.isEmpty() && d.key.isEmpty()) << name;
                EXPECT_EQ(_detect_bpm_key(p), (std::pair<QString, QString>{})) << name;
                EXPECT_FALSE(_read_mono(p, 90.0)) << name;
                EXPECT_TRUE(log.text.isEmpty()) << log.text.toStdString();
            },
            name);
    }
    // a job over them: each file fails with the reason, the job goes on, nothing is written
    set_current_lang("de");
    LogCapture log;
    without_blocking(
        fifos,
        [&] {
            EXPECT_EQ(run_audio_job(norm_job(fifos, out, -14.0, -1.0), log.sink()), int(fifos.size()));
            EXPECT_EQ(run_audio_job(analyse_job(fifos, -14.0, -1.0), log.sink()), int(fifos.size()));
            EXPECT_EQ(run_audio_job(conv_job(fifos, out, "MP3", 128), log.sink()), int(fifos.size()));
        },
        "jobs");
    EXPECT_EQ(log.text.count("keine reguläre Datei"), 3 * fifos.size()) << log.text.toStdString();
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());
    EXPECT_EQ(child_processes(), children_before);
}

// A decoder that is given up on while it still runs is killed and reaped, also when the
// measuring fails with an exception (audio too short for the meter).
TEST_F(DataSafety, NoDecoderOutlivesItsFile) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    FfmpegScope ff(_find_ffmpeg());
    write_file(path("short.wav"), sine(0.1, 44100, 2, -20.0), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(ffmpeg_encode(path("short.wav"), path("short.mp3")));
    write_file(path("silent.wav"), sine(3.0, 44100, 2, -400.0), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ASSERT_TRUE(ffmpeg_encode(path("silent.wav"), path("silent.ogg")));
    const QString out = folder("out");
    const int before = child_processes();
    LogCapture log;
    EXPECT_THROW(normalize_audio(path("short.mp3"), out, log.sink()), std::exception);
    EXPECT_EQ(child_processes(), before);
    normalize_audio(path("silent.ogg"), out, log.sink()); // skipped: encoder and second decoder end unused
    EXPECT_TRUE(log.text.contains("[SKIP] silent.ogg")) << log.text.toStdString();
    EXPECT_EQ(child_processes(), before);
    EXPECT_TRUE(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System).isEmpty());

    // a reader whose owner gives up while the child is silent returns at once and the
    // child is gone when the reader is
    std::atomic<bool> stop{false};
    {
        ProcessReader r("/bin/sh", {"-c", "sleep 60"}, [&] { return stop.load(); });
        ASSERT_TRUE(r.started());
        std::thread t([&] { stop = true; });
        char buf[16];
        EXPECT_EQ(r.read(buf, sizeof buf), 0);
        t.join();
    }
    EXPECT_EQ(child_processes(), before);
}
#endif

} // namespace

// The newer commands over pipes and devices named like songs and pictures: each is that
// file's clear failure at once, memory stays bounded; a picture over the editor's cap is
// refused by the command line too.
TEST_F(DataSafety, CommandsRefusePipesDevicesAndOversizedCovers) {
    const QString home = folder("home");
    {
        QFile config(home + "/.sorvane_config.json");
        ASSERT_TRUE(config.open(QIODevice::WriteOnly));
        config.write("{\"lang\": \"en\"}");
    }
    const QString song = path("song.mp3"), cover = path("cover.jpg");
    for (const QString& p : {song, cover}) ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0);
    const QString real = path("real.wav");
    write_file(real, sine(1.0, 8000, 1, -20.0), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const QByteArray before = file_bytes(real);
    // sparse, beginning like a JPEG: nothing of it needs writing to disk
    const QString huge = path("huge.jpg");
    {
        QFile f(huge);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QByteArray::fromHex("ffd8ffe0"));
        ASSERT_TRUE(f.resize(100LL << 20));
    }
    const QString out = folder("out");
    struct Case {
        QStringList args;
        QString err; // a part of what stderr says
    };
    const Case cases[] = {
        {{"replaygain", song}, ""},
        {{"export", "serato", "--out", out + "/list.m3u", song}, ""},
        {{"autosort", "--dest", out, "--copy", song}, ""},
        {{"tags", "write", real, "--cover", cover}, cover + ": keine reguläre Datei"},
        {{"tags", "write", real, "--cover", "/dev/zero"}, "/dev/zero: keine reguläre Datei"},
        {{"tags", "write", real, "--cover", huge}, huge + " is larger than 20 MB"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args.join(' ').toStdString());
        const auto r = sorvane::testing::run_cli(c.args, home, tmp.path(), 20000);
        EXPECT_NE(r.status, -1) << "did not finish";
        if (!c.err.isEmpty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_TRUE(r.err.contains(c.err)) << r.err.toStdString();
        }
    }
    EXPECT_EQ(file_bytes(real), before);
}
