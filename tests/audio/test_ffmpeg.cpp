// The ffmpeg contract: command lines, reading the probe, and child processes whose
// pipes never dead-lock.
#include "core/audio/ffmpeg.h"

#include <QDir>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sorvane;

// The lists are compared element by element, so the order of the arguments is part of the contract
// and not just their presence. Each path is one list element of its own, which is why the blank in
// "a b.mp3" needs no quoting.
TEST(Ffmpeg, CommandLines) {
    EXPECT_EQ(ffmpeg_probe_args("a b.mp3"), (QStringList{"-i", "a b.mp3"}));
    EXPECT_EQ(ffmpeg_decode_args("x.ogg", 48000, 1),
              (QStringList{"-i", "x.ogg", "-f", "f32le", "-acodec", "pcm_f32le", "-ar", "48000", "-ac", "1",
                           "pipe:1"}));
    // Raw samples on a pipe carry no header, so format, rate and channels have to stand before
    // "-i", where ffmpeg applies them to the input. Behind it they would describe the output file.
    EXPECT_EQ(ffmpeg_encode_args(44100, 2, 192, "/o/x.mp3"),
              (QStringList{"-y", "-f", "f32le", "-ar", "44100", "-ac", "2", "-i", "pipe:0", "-b:a", "192k",
                           "/o/x.mp3"}));
    EXPECT_EQ(ffmpeg_convert_args("s.flac", "MP3", 192, "o.mp3"),
              (QStringList{"-y", "-i", "s.flac", "-vn", "-acodec", "libmp3lame", "-b:a", "192k", "o.mp3"}));
    // The bitrate is passed for every format but takes effect for MP3 here: the WAV and FLAC lists
    // hold no "-b:a", whatever number comes in.
    EXPECT_EQ(ffmpeg_convert_args("s.flac", "WAV", 192, "o.wav"),
              (QStringList{"-y", "-i", "s.flac", "-vn", "-acodec", "pcm_s16le", "o.wav"}));
    EXPECT_EQ(ffmpeg_convert_args("s.mp3", "FLAC", 320, "o.flac"),
              (QStringList{"-y", "-i", "s.mp3", "-vn", "-acodec", "flac", "o.flac"}));
    // The null muxer throws the decoded audio away, so measuring the volume writes no file.
    EXPECT_EQ(ffmpeg_volume_args("v.wav"),
              (QStringList{"-i", "v.wav", "-af", "volumedetect", "-f", "null", "-"}));
    EXPECT_EQ(_FFMPEG_HINT, QStringLiteral("ffmpeg nicht gefunden — brew install ffmpeg"));
}

// ffmpeg reads text before a colon as a protocol and a leading dash as an option. A relative path
// with either gets the "file:" prefix, while one starting with a slash is passed on unchanged,
// even with a colon in it.
TEST(Ffmpeg, PathsThatLookLikeProtocolsOrOptionsStayFiles) {
    const std::pair<const char*, const char*> cases[] = {
        {"a b.mp3", "a b.mp3"},
        {"/m/concat:x.mp3", "/m/concat:x.mp3"},
        {"concat:a.mp3|b.mp3", "file:concat:a.mp3|b.mp3"},
        {"pipe:0.wav", "file:pipe:0.wav"},
        {"-y.mp3", "file:-y.mp3"},
        {"sub/x:1.mp3", "file:sub/x:1.mp3"},
    };
    for (const auto& [path, arg] : cases) EXPECT_EQ(ffmpeg_file_arg(path), QString(arg)) << path;
    EXPECT_EQ(ffmpeg_probe_args("pipe:0.wav"), (QStringList{"-i", "file:pipe:0.wav"}));
    // Index 2 is the input path, after "-y" and "-i". Input and output are both checked, since
    // each goes through the same prefixing.
    EXPECT_EQ(ffmpeg_convert_args("-i.flac", "WAV", 192, "http:o.wav").mid(2, 1),
              QStringList{"file:-i.flac"});
    EXPECT_EQ(ffmpeg_convert_args("-i.flac", "WAV", 192, "http:o.wav").last(), "file:http:o.wav");
}

TEST(Ffmpeg, ARelativeFileNamedLikeAProtocolIsProbedAsTheFile) {
    if (FFMPEG.isEmpty()) init_ffmpeg();
    if (FFMPEG.isEmpty()) GTEST_SKIP() << "ffmpeg is not installed";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString name = QStringLiteral("pipe:0.wav"); // read as standard input when taken for a protocol
    // The file is made through its absolute path, which ffmpeg takes as a file in spite of the
    // colon. Only the probe further down uses the bare name.
    ASSERT_TRUE(run_process(FFMPEG, {"-v", "error", "-f", "lavfi", "-i", "sine=frequency=440:duration=1",
                                     "-ar", "22050", "-ac", "1", dir.filePath(name)})
                    .ok());
    const QString before = QDir::currentPath();
    // The bare name resolves against the working directory, which belongs to the whole process. It
    // is set back before the expectations, so a failing one cannot leave later tests in a folder
    // that is about to be deleted.
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const ProbeInfo p = ffmpeg_probe(name);
    QDir::setCurrent(before);
    // 22050 Hz and one channel differ from the 44100 Hz and two channels that parse_probe falls
    // back to, so a probe that read nothing cannot pass here.
    EXPECT_EQ(p.rate, 22050);
    EXPECT_EQ(p.channels, 1);
}

TEST(Ffmpeg, ReadingTheProbe) {
    struct Case {
        const char* text;
        int rate, channels, bitrate;
    };
    // Each value falls back on its own: "garbage" yields 44100, 2 and 192, while the Ogg text,
    // which names no bitrate, keeps its 22050 Hz and mono and takes just the 192.
    const Case cases[] = {
        {"Input #0, mp3, from 'a.mp3':\n  Duration: 00:00:05.02, start: 0.025057, bitrate: 320 kb/s\n"
         "  Stream #0:0: Audio: mp3, 48000 Hz, stereo, fltp, 320 kb/s\n",
         48000, 2, 320},
        {"Input #0, ogg, from 'm.ogg':\n  Duration: 00:00:03.00\n  Stream #0:0: Audio: vorbis, 22050 Hz, "
         "mono, fltp\n",
         22050, 1, 192},
        {"garbage", 44100, 2, 192},
        // the file's own tags do not count
        {"Input #0, mp3, from 't.mp3':\n  Metadata:\n    title           : 432 Hz mono mix 64 kb/s\n"
         "    artist          : x\n  Duration: 00:00:05.02, start: 0.0, bitrate: 128 kb/s\n"
         "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s\n    Metadata:\n      encoder         "
         ": mono 1 Hz\n",
         44100, 2, 128},
    };
    for (const Case& c : cases) {
        const ProbeInfo p = parse_probe(QString::fromUtf8(c.text));
        EXPECT_EQ(p.rate, c.rate) << c.text;
        EXPECT_EQ(p.channels, c.channels) << c.text;
        EXPECT_EQ(p.bitrate, c.bitrate) << c.text;
    }
}

// The probe names the file: whatever its folders are called, only the audio stream's line
// and the "Duration:" line count.
TEST(Ffmpeg, TheFilesPathIsNotReadAsItsFormat) {
    struct Case {
        const char* path;
        const char* probe_tail; // after "Input #0, mp3, from '<path>':\n"
        int rate, channels, bitrate;
    };
    const char* stereo = "  Duration: 00:00:05.02, start: 0.025057, bitrate: 128 kb/s\n"
                         "  Stream #0:0: Audio: mp3, 44100 Hz, stereo, fltp, 128 kb/s\n";
    // The rate and channels in the shared tail equal the defaults, so its 128 is what shows that
    // the tail was read at all. The last two rows fix the order for the bitrate: the Duration
    // line's 200 wins over the stream's 192, and the stream's 96 is used when that line says N/A.
    const Case cases[] = {
        {"/music/432 Hz/track.mp3", stereo, 44100, 2, 128},
        {"/music/mono mix/track.mp3", stereo, 44100, 2, 128},
        {"/music/48000 Hz/track.mp3", stereo, 44100, 2, 128},
        {"/music/8 kb/s/track.mp3", stereo, 44100, 2, 128},
        {"/m/432 Hz mono 8 kb/s/x.mp3", stereo, 44100, 2, 128},
        {"/m/it's 432 Hz': mono/x.mp3", stereo, 44100, 2, 128}, // quotes in the name
        {"C:\\Musik\\8000 Hz mono\\x.mp3", stereo, 44100, 2, 128},
        // a path holding line breaks that look like a stream line
        {"/m/a\n  Duration: 00:00:01.00, bitrate: 8 kb/s\n  Stream #0:0: Audio: mp3, 8000 Hz, mono, 8 "
         "kb/s\n/x.mp3",
         stereo, 44100, 2, 128},
        // nothing in the stream line: the defaults, not the path's numbers
        {"/m/22050 Hz mono/x.ogg", "  Duration: N/A\n  Stream #0:0: Audio: vorbis\n", 44100, 2, 192},
        // the stream's bitrate when the whole file's is missing
        {"/m/320 kb/s/x.m4a",
         "  Duration: 00:00:03.00, start: 0.0, bitrate: N/A\n"
         "  Stream #0:0[0x1](und): Audio: aac (LC) (mp4a / 0x6134706D), 48000 Hz, mono, fltp, 96 kb/s "
         "(default)\n",
         48000, 1, 96},
        // a cover stream before the audio stream
        {"/m/mono/x.mp3",
         "  Duration: 00:00:03.00, start: 0.0, bitrate: 200 kb/s\n"
         "  Stream #0:0: Video: mjpeg (Baseline), yuvj420p, 500x500 [SAR 1:1 DAR 1:1], 90000 tbr (attached "
         "pic)\n"
         "  Stream #0:1: Audio: mp3, 32000 Hz, stereo, fltp, 192 kb/s\n",
         32000, 2, 200},
    };
    for (const Case& c : cases) {
        const QString path = QString::fromUtf8(c.path);
        // The same path goes into the text and into parse_probe. A path with line breaks spreads
        // over several lines, so dropping the first line alone would leave its false Duration and
        // stream lines behind.
        const QString text = QStringLiteral("Input #0, mp3, from '") + path + QStringLiteral("':\n") +
                             QString::fromUtf8(c.probe_tail) +
                             QStringLiteral("At least one output file must be specified\n");
        const ProbeInfo p = parse_probe(text, path);
        EXPECT_EQ(p.rate, c.rate) << c.path;
        EXPECT_EQ(p.channels, c.channels) << c.path;
        EXPECT_EQ(p.bitrate, c.bitrate) << c.path;
    }
    // without the path at hand, the "Input" line still does not count
    const ProbeInfo p = parse_probe(QStringLiteral("Input #0, mp3, from '/m/432 Hz mono 8 kb/s/x.mp3':\n") +
                                    QString::fromUtf8(stereo));
    EXPECT_EQ(p.rate, 44100);
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(p.bitrate, 128);
}

TEST(Ffmpeg, LookedForBesideTheProgramFirst) {
    EXPECT_EQ(ffmpeg_bundle_candidates("/opt/sorvane"), QStringList{"/opt/sorvane/ffmpeg"});
    // Inside an application bundle the Frameworks and Resources folders come before the program's
    // own folder. A plain folder yields a single candidate.
    EXPECT_EQ(ffmpeg_bundle_candidates("/Applications/Sorvane.app/Contents/MacOS"),
              (QStringList{"/Applications/Sorvane.app/Contents/Frameworks/ffmpeg",
                           "/Applications/Sorvane.app/Contents/Resources/ffmpeg",
                           "/Applications/Sorvane.app/Contents/MacOS/ffmpeg"}));
    const QString on_path = QStandardPaths::findExecutable("ffmpeg");
    // Machines without ffmpeg on the PATH skip this check, so there the test covers just the
    // candidate lists.
    if (!on_path.isEmpty()) {
        EXPECT_EQ(_find_ffmpeg(), on_path);
    }
}

// A child that echoes its input to standard error: if that pipe were not drained while
// we feed it, both sides would wait for ever.
TEST(Ffmpeg, PipesAreDrainedWhileFeeding) {
    // 8 MiB is far more than a pipe buffers, so neither side can finish by filling the pipe and
    // moving on.
    const QByteArray big(8 * 1024 * 1024, 'a');
    ProcessWriter w("/bin/sh", {"-c", "cat >&2"});
    ASSERT_TRUE(w.started());
    // Eight steps of 1 MiB walk through the whole buffer. Each write has to succeed while the echo
    // comes back on the other pipe.
    for (int i = 0; i < 8; ++i) ASSERT_TRUE(w.write(big.constData() + i * (1 << 20), 1 << 20));
    // cat ends when its input ends, so finish() has to close the child's input before it waits for
    // the exit status.
    EXPECT_TRUE(w.finish());

    // The child sends the 8 MiB back on standard error before its 3000000 bytes on standard
    // output, so both have to be collected in full and kept apart.
    const ProcessResult r = run_process("/bin/sh", {"-c", "cat >&2; head -c 3000000 /dev/zero"}, big);
    EXPECT_TRUE(r.ok());
    EXPECT_EQ(r.err.size(), big.size());
    EXPECT_EQ(r.out.size(), 3000000);

    // The 5000000 bytes on standard error come first. A reader that waited on standard output
    // alone would leave the child stuck there, and the total below counts standard output only.
    ProcessReader rd("/bin/sh", {"-c", "head -c 5000000 /dev/zero >&2; head -c 3000000 /dev/zero; exit 3"});
    std::vector<char> buf(65536);
    qint64 total = 0;
    for (qint64 n; (n = rd.read(buf.data(), qint64(buf.size()))) > 0;) total += n;
    EXPECT_EQ(total, 3000000);
    EXPECT_FALSE(rd.finish()); // failure is the exit status
}

TEST(Ffmpeg, FailuresAreTheExitStatus) {
    EXPECT_FALSE(run_process("/bin/sh", {"-c", "exit 1"}).ok());
    EXPECT_TRUE(run_process("/bin/sh", {"-c", "exit 0"}).ok());
    // A program that cannot be started, or an empty program name, comes back as a result that is
    // not ok, so callers need no separate check before the call.
    EXPECT_FALSE(run_process("/nonexistent/ffmpeg", {}).ok());
    EXPECT_FALSE(run_process(QString(), {}).ok());
    // The last argument is the time limit in milliseconds: 200 against a sleep of five seconds. A
    // run that was cut off has to report both timed_out and a failure.
    const ProcessResult slow = run_process("/bin/sh", {"-c", "sleep 5"}, {}, 200);
    EXPECT_TRUE(slow.timed_out);
    EXPECT_FALSE(slow.ok());
    // an encoder that dies early: writing stops, no signal kills us
    ProcessWriter w("/bin/sh", {"-c", "exit 2"});
    const QByteArray chunk(1 << 20, 'x');
    // How many writes succeed depends on when the child exits, so their results are not checked.
    // The verdict comes from finish(), which sees exit status 2.
    for (int i = 0; i < 8; ++i) w.write(chunk.constData(), chunk.size());
    EXPECT_FALSE(w.finish());
}
