// sorvane-cli normalize / analyse / convert print exactly the log text of the same job.
#include "fixtures.h"

#include "core/audio/audio_jobs.h"
#include "core/i18n.h"

#include <QProcessEnvironment>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Both streams are kept apart because the tests compare stdout with the log text exactly, while
// usage and parameter errors must appear on stderr only.
struct CliResult {
    int code = -1;
    QString out, err;
};

class Cli : public ::testing::Test {
protected:
    QTemporaryDir tmp, home;
    // Runs the built program as a child process, without a shell, so "out dir" arrives as one
    // argument despite its blank. A null path_env, the default, keeps the inherited PATH; "" is
    // empty but not null and therefore replaces PATH with nothing, which is how a test hides
    // ffmpeg.
    CliResult run(const QStringList& args, const QString& path_env = QString()) {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path()); // no stored language: German
        if (!path_env.isNull()) env.insert("PATH", path_env);
        p.setProcessEnvironment(env);
        p.start(SORVANE_CLI, args);
        // The exit code and the complete output exist only once the child has ended, so this wait
        // has to come before the reads.
        p.waitForFinished(120000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }
    // What the window's log would show for the job.
    static QString log_of(const AudioJob& job) {
        // The job runs inside the test process and so uses this process's language and ffmpeg
        // path. Both have to match what the child sees, or the two texts differ for reasons
        // unrelated to the command line.
        LogCapture log;
        run_audio_job(job, log.sink());
        return log.text;
    }
    QString f(const QString& name) { return tmp.filePath(name); }
    void SetUp() override {
        // Matches the language the child falls back to with an empty home folder.
        set_current_lang("de");
        Samples s = sine(2.0, 44100, 2, -20.0);
        write_file(f("a.wav"), s, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // Loudness is metered over blocks of 400 ms, so 0.1 s gives a readable file that still
        // fails.
        write_file(f("b.wav"), sine(0.1, 44100, 2, -20.0), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        // Changes s in place, so it must stay below the write of a.wav, which keeps the level of
        // -20.
        set_peak(s, -2.0);
        write_file(f("c.flac"), s, 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    }
};

TEST_F(Cli, NormalizePrintsTheLogText) {
    const QString out = f("out dir");
    // The decimal comma is deliberate: "-16,5" has to reach the job as -16.5, the value the
    // expected text is built with.
    const CliResult r = run({"normalize", "--target", "-16,5", "--peak", "-2", "--out", out, f("a.wav"),
                             f("b.wav"), f("c.flac")});
    EXPECT_EQ(r.code, 1) << r.err.toStdString(); // b.wav is too short to measure: one file failed
    // the expected text is made after the run, into a second folder, so the files compare too
    const QString text = log_of(norm_job({f("a.wav"), f("b.wav"), f("c.flac")}, out, -16.5, -2.0));
    EXPECT_EQ(r.out, text + "\n");
    EXPECT_TRUE(r.out.contains("[2/3]   ")) << r.out.toStdString();
    // Whatever separator was typed, the log shows the number with a point.
    EXPECT_TRUE(r.out.contains("-16.5 LUFS")) << r.out.toStdString();
    EXPECT_TRUE(QFile::exists(out + "/a.wav"));
    EXPECT_FALSE(QFile::exists(out + "/b.wav"));
}

TEST_F(Cli, AnalyseAndConvert) {
    CliResult r = run({"analyse", f("a.wav"), f("c.flac")});
    EXPECT_EQ(r.code, have_ffmpeg() ? 0 : 1); // without ffmpeg the FLAC is a [FEHLER]
    if (have_ffmpeg()) {
        // log_of converts and decodes in this process, which needs the ffmpeg path set as well;
        // the child finds its own.
        FfmpegScope ff(_find_ffmpeg());
        // No --target or --peak was given, so equal texts also pin the command's defaults to -14
        // and -1.
        EXPECT_EQ(r.out, log_of(analyse_job({f("a.wav"), f("c.flac")}, -14.0, -1.0)) + "\n");
        r = run(
            {"convert", "--format", "MP3", "--bitrate", "128", "--out", f("conv"), f("a.wav"), f("c.flac")});
        EXPECT_EQ(r.code, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, log_of(conv_job({f("a.wav"), f("c.flac")}, f("conv"), "MP3", 128)) + "\n");
        EXPECT_TRUE(QFile::exists(f("conv/c.mp3")));
    }
    // without ffmpeg: WAV is still analysed, FLAC gets the ffmpeg line; conversion cannot run
    if (!QFile::exists("/usr/local/bin/ffmpeg") && !QFile::exists("/opt/homebrew/bin/ffmpeg")) {
        // The counterpart of the child's empty PATH: neither side may find ffmpeg. The braces
        // matter, since with parentheses the line would declare a function.
        FfmpegScope none{QString()};
        r = run({"analyse", f("a.wav"), f("c.flac")}, "");
        EXPECT_EQ(r.code, 1);
        EXPECT_EQ(r.out, log_of(analyse_job({f("a.wav"), f("c.flac")}, -14.0, -1.0)) + "\n");
        EXPECT_TRUE(r.out.contains("  [FEHLER] c.flac: ffmpeg nicht gefunden\n"));
        r = run({"convert", "--format", "WAV", "--out", f("conv2"), f("c.flac")}, "");
        EXPECT_EQ(r.code, 1);
        // A conversion without ffmpeg ends before even the header is printed, yet with status 1,
        // not the 2 of a usage error.
        EXPECT_TRUE(r.out.isEmpty());
    }
}

TEST_F(Cli, BadArgumentsGiveUsageAndStatus2) {
    // Each entry breaks one rule. The number cases cover text, an empty field, spellings of NaN
    // and infinity, and 1e999, which is well formed but overflows a double.
    const QStringList cases[] = {
        {"normalize", f("a.wav")},      // no --out
        {"normalize", "--out", f("o")}, // no files
        {"normalize", "--out", f("o"), "--target", "loud", f("a.wav")},
        {"normalize", "--out", f("o"), "--peak", "", f("a.wav")}, // empty field
        {"normalize", "--out", f("o"), "--target", "nan", f("a.wav")},
        {"normalize", "--out", f("o"), "--target", "inf", f("a.wav")},
        {"normalize", "--out", f("o"), "--peak", "-inf", f("a.wav")},
        {"normalize", "--out", f("o"), "--peak=1e999", f("a.wav")},
        {"analyse", "--target", "NaN", f("a.wav")},
        {"analyse", "--peak", "infinity", f("a.wav")},
        {"normalize", "--bogus", "--out", f("o"), f("a.wav")},
        {"analyse"},
        {"analyse", "--target"},
        {"convert", "--out", f("o"), f("a.wav")}, // no format
        {"convert", "--format", "OGG", "--out", f("o"), f("a.wav")},
        {"convert", "--format", "MP3", "--bitrate", "100", "--out", f("o"), f("a.wav")},
    };
    for (const QStringList& args : cases) {
        const CliResult r = run(args);
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage:")) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty());
    }
    // Arguments are checked before any work begins, so not even the output folder is created.
    EXPECT_FALSE(QFile::exists(f("o")));
}

TEST_F(Cli, InvalidParametersNameTheProblem) {
    for (const char* value : {"nan", "inf", "-inf", "1e999"}) {
        const CliResult r = run({"analyse", "--target", value, f("a.wav")});
        EXPECT_EQ(r.code, 2) << value;
        // The message comes first on stderr. It is compared in German, the language of both
        // processes here.
        EXPECT_TRUE(r.err.startsWith(_("log_invalid_params"))) << r.err.toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << value;
    }
}

// 0 when every file succeeded (skipped ones included), 1 when any failed, whatever the
// position of the failing file.
TEST_F(Cli, ExitStatusSaysWhetherAFileFailed) {
    // A level of -400 dB is an amplitude near 1e-20, far below one 16-bit step, so the file holds
    // only zeros and is skipped.
    write_file(f("silent.wav"), sine(2.0, 44100, 2, -400.0), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    struct Case {
        QStringList args;
        int code;
    };
    // The failing file stands first in some cases and last in others, so a status taken from the
    // last file alone would be caught. Each normalize case has its own folder and meets no earlier
    // output.
    const Case cases[] = {
        {{"normalize", "--out", f("n1"), f("a.wav"), f("c.flac")}, 0},
        {{"normalize", "--out", f("n2"), f("a.wav"), f("silent.wav")}, 0}, // a skip is no failure
        {{"normalize", "--out", f("n3"), f("missing.wav"), f("a.wav")}, 1},
        {{"normalize", "--out", f("n4"), f("a.wav"), f("b.wav")}, 1},
        {{"analyse", f("a.wav"), f("silent.wav")}, 0},
        {{"analyse", f("b.wav"), f("a.wav")}, 1},
        {{"analyse", f("missing.wav")}, 1},
    };
    for (const Case& c : cases) {
        const CliResult r = run(c.args);
        EXPECT_EQ(r.code, c.code) << c.args.join(' ').toStdString() << "\n" << r.out.toStdString();
    }
    if (have_ffmpeg()) {
        QFile broken(f("broken.ogg"));
        ASSERT_TRUE(broken.open(QIODevice::WriteOnly));
        broken.write("no audio here");
        // Closing flushes the bytes before the child opens the file.
        broken.close();
        CliResult r = run({"convert", "--format", "WAV", "--out", f("cv"), f("a.wav"), f("broken.ogg")});
        EXPECT_EQ(r.code, 1) << r.out.toStdString();
        EXPECT_TRUE(r.out.contains("  [FEHLER] broken.ogg: Konvertierung fehlgeschlagen\n"))
            << r.out.toStdString();
        // The folder already holds a.wav from the run above; replacing an earlier result is not a
        // failure.
        r = run({"convert", "--format", "WAV", "--out", f("cv"), f("a.wav"), f("c.flac")});
        EXPECT_EQ(r.code, 0) << r.out.toStdString();
        r = run({"analyse", f("broken.ogg")});
        EXPECT_EQ(r.code, 1) << r.out.toStdString();
    }
}

TEST_F(Cli, ReplacingTheSourcesNeedsOverwrite) {
    const QByteArray before = file_bytes(f("a.wav"));
    // The output folder is the source's own, so the result would land on a.wav itself. That is
    // refused with status 2 before anything is written.
    CliResult r = run({"normalize", "--out", tmp.path(), f("a.wav")});
    EXPECT_EQ(r.code, 2);
    EXPECT_EQ(file_bytes(f("a.wav")), before);
    r = run({"normalize", "--overwrite", "--out", tmp.path(), f("a.wav")});
    EXPECT_EQ(r.code, 0);
    // Raising the tone from about -20 to the default -14 changes the samples, so equal bytes would
    // mean nothing was written.
    EXPECT_NE(file_bytes(f("a.wav")), before);
}

} // namespace
