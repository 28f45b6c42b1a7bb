// The loudness engine: the meter against references, the result lines, the written
// files, and the streaming method against the whole-file one.
#include "fixtures.h"

#include "core/audio/audio_jobs.h"
#include "core/i18n.h"
#include "core/jobs.h"

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Fixture that gives each test a temporary folder of its own, removed when the test ends. Sources
// lie directly in it and results go to a subfolder, so a test can list the result folder and see
// exactly what the engine left there. Folder and file helpers return absolute paths, so no test
// depends on the working directory.
class Loudness : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QString src(const QString& name) { return tmp.filePath(name); }
    // Creates the folder on demand, and a second call does no harm because mkpath accepts an
    // existing one. The failure tests name a folder that was not created this way.
    QString out_dir() {
        QDir(tmp.path()).mkpath(QStringLiteral("out"));
        return tmp.filePath(QStringLiteral("out"));
    }
    // A stereo WAV at -20 LUFS with its sample peak at peak_db.
    QString level_file(const QString& name, double peak_db, int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
        Samples s = sine(5.0, 48000, 2, -20.0);
        // Loudness is set before the peak. The result lines further down expect -20.0 LUFS
        // together with the chosen peak, so set_peak has to leave the measured loudness unchanged
        // to one decimal.
        set_loudness(s, 48000, -20.0);
        set_peak(s, peak_db);
        write_file(src(name), s, 48000, format);
        return src(name);
    }
};

TEST_F(Loudness, StereoSineAtMinus23DbfsMeasuresMinus23Lufs) {
    // The meter's weighting filter depends on the sample rate, so a filter fitted to one rate
    // would show up at the other.
    for (int rate : {44100, 48000}) {
        const Samples s = sine(10.0, rate, 2, -23.0);
        EXPECT_NEAR(integrated_loudness(s, rate), -23.0, 0.1) << rate;
    }
    // silence measures minus infinity
    Samples z = sine(2.0, 48000, 2, -23.0);
    std::fill(z.data.begin(), z.data.end(), 0.0);
    // Silence has no block above the gate, which leaves no energy to take a logarithm of. Callers
    // have to expect an infinite value instead of a very low number.
    EXPECT_TRUE(std::isinf(integrated_loudness(z, 48000)));
}

TEST_F(Loudness, ResultLinesForTheLevelCases) {
    const QString ok = level_file(QStringLiteral("ok.wav"), -12.0);
    const QString lim = level_file(QStringLiteral("lim.wav"), -3.0);
    const QString dst = out_dir();
    LogCapture log;
    // With the default target of -14 and ceiling of -1 the gain is -14 - (-20) = +6 dB. The peak
    // rises from -12 to -6 dBFS and stays under the ceiling, so the full gain is applied.
    normalize_audio(ok, dst, log.sink());
    EXPECT_EQ(log.text, QStringLiteral("  [OK] ok.wav — -20.0 → -14.0 LUFS  (Gain: +6.0 dB)\n"));
    log.text.clear();
    // The full +6 dB would lift the peak from -3 to +3 dBFS, which is the value the line reports.
    // The gain is cut to -1 - (-3) = +2 dB, so the output ends at -18 LUFS and misses the target.
    normalize_audio(lim, dst, log.sink());
    EXPECT_EQ(log.text,
              QStringLiteral(
                  "  [PEAK-LIMITED] lim.wav — Input: -20.0 LUFS, Output: -18.0 LUFS  (Peak war 3.0 dBFS)\n"));
    // the limited file's peak lands on the ceiling
    const std::vector<short> v = read_shorts(QDir(dst).filePath(QStringLiteral("lim.wav")));
    short peak = 0;
    for (short x : v) peak = std::max<short>(peak, short(std::abs(x)));
    // A peak of -1 dBFS is about 29204 of 32767. One 16-bit step there is roughly 0.0003 dB, so
    // the tolerance leaves ample room for rounding.
    EXPECT_NEAR(20.0 * std::log10(peak / 32767.0), -1.0, 0.01);

    log.text.clear();
    analyse_lufs(ok, log.sink());
    analyse_lufs(lim, log.sink());
    EXPECT_EQ(log.text, QStringLiteral(
                            "  [ANALYSE] ok.wav:  -20.0 LUFS  |  Peak -12.0 dBTP  |  Gain nötig: +6.0 dB\n"
                            "  [ANALYSE] lim.wav:  -20.0 LUFS  |  Peak -3.0 dBTP  |  Gain nötig: +6.0 dB  →  "
                            "PEAK-LIMITIERT (effektiver Gain: +2.0 dB)\n"));
    // a positive target is used as given
    log.text.clear();
    // Target +3 asks for +23 dB, which would put the peak at +11 dBFS, above the ceiling of 6, so
    // the file is limited. Were the target taken as -3, the gain would be +17 dB and the peak +5,
    // and the line would say [OK].
    normalize_audio(ok, dst, log.sink(), 3.0, 6.0);
    EXPECT_TRUE(log.text.startsWith(QStringLiteral("  [PEAK-LIMITED] ok.wav — Input: -20.0 LUFS")))
        << log.text.toStdString();
}

TEST_F(Loudness, SilenceIsSkippedAndWritesNothing) {
    Samples s = sine(2.0, 44100, 2, -20.0);
    std::fill(s.data.begin(), s.data.end(), 0.0);
    write_file(src(QStringLiteral("quiet.wav")), s, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const QString dst = out_dir();
    LogCapture log;
    // Silence would need an infinite gain, so it ends in a [SKIP] line and a normal return, not in
    // an exception. The two functions word that line differently, and both wordings are fixed
    // here.
    normalize_audio(src(QStringLiteral("quiet.wav")), dst, log.sink());
    analyse_lufs(src(QStringLiteral("quiet.wav")), log.sink());
    EXPECT_EQ(log.text, QStringLiteral("  [SKIP] quiet.wav — Stille oder nicht messbare Lautstärke\n"
                                       "  [SKIP] quiet.wav — Stille oder nicht messbar\n"));
    // Hidden files are listed too, since a leftover temporary file with a leading dot would
    // otherwise go unnoticed.
    EXPECT_TRUE(QDir(dst).entryList(QDir::Files | QDir::Hidden).isEmpty());
}

// The meter works on blocks of 0.4 s, which is 17640 frames at 44100 Hz. The 0.3 s file has 13230,
// so there is no value to report, and both functions throw before they log anything. Turning the
// exception into a log line is left to the job runner.
TEST_F(Loudness, AudioShorterThanOneBlockFailsForTheRunner) {
    write_file(src(QStringLiteral("short.wav")), sine(0.3, 44100, 2, -10.0), 44100,
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const QString dst = out_dir();
    LogCapture log;
    EXPECT_THROW(normalize_audio(src(QStringLiteral("short.wav")), dst, log.sink()), std::exception);
    EXPECT_THROW(analyse_lufs(src(QStringLiteral("short.wav")), log.sink()), std::exception);
    EXPECT_TRUE(log.text.isEmpty());
    EXPECT_TRUE(QDir(dst).entryList(QDir::Files | QDir::Hidden).isEmpty());
    // exactly one block is enough
    write_file(src(QStringLiteral("block.wav")), sine(0.4, 44100, 2, -10.0), 44100,
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    EXPECT_NO_THROW(normalize_audio(src(QStringLiteral("block.wav")), dst, log.sink()));
}

TEST_F(Loudness, OutputIs16BitInTheSourceContainerWithItsChannels) {
    struct Case {
        const char* name;
        int format;
        int channels;
        int container;
    };
    // The sources differ in sample format, channel count and spelling of the extension, including
    // upper case and both AIFF endings. The container has to follow the source while the sample
    // format becomes 16 bit in each case.
    const Case cases[] = {
        {"deep.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, SF_FORMAT_WAV},
        {"mono.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16, 1, SF_FORMAT_WAV},
        {"x.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24, 2, SF_FORMAT_AIFF},
        {"x.aif", SF_FORMAT_AIFF | SF_FORMAT_FLOAT, 1, SF_FORMAT_AIFF},
        {"x.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_24, 2, SF_FORMAT_FLAC},
        {"UPPER.WAV", SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, SF_FORMAT_WAV},
    };
    const QString dst = out_dir();
    for (const Case& c : cases) {
        // One second at 44100 Hz makes 44100 frames, the count expected below, so a lost last
        // block or added padding would fail the test.
        write_file(src(c.name), sine(1.0, 44100, c.channels, -20.0), 44100, c.format);
        LogCapture log;
        normalize_audio(src(c.name), dst, log.sink());
        EXPECT_TRUE(log.text.startsWith(QStringLiteral("  [OK] ") + c.name)) << log.text.toStdString();
        const SF_INFO info = file_info(QDir(dst).filePath(c.name));
        // The format field holds container and sample format together, so a single comparison
        // checks both.
        EXPECT_EQ(info.format, c.container | SF_FORMAT_PCM_16) << c.name;
        EXPECT_EQ(info.channels, c.channels) << c.name;
        EXPECT_EQ(info.samplerate, 44100) << c.name;
        EXPECT_EQ(info.frames, 44100) << c.name;
    }
    // no temporary files stay behind
    EXPECT_EQ(QDir(dst).entryList(QDir::Files | QDir::Hidden).size(), 6);
}

TEST_F(Loudness, OutputFolderIsTheSourceFolder) {
    const QString f = level_file(QStringLiteral("same.wav"), -12.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    LogCapture log;
    // Input and output are the same path here, so the source has to stay readable until the result
    // is complete. Measuring the file again shows that the new content took its place.
    normalize_audio(f, tmp.path(), log.sink());
    EXPECT_EQ(log.text, QStringLiteral("  [OK] same.wav — -20.0 → -14.0 LUFS  (Gain: +6.0 dB)\n"));
    log.text.clear();
    analyse_lufs(f, log.sink());
    EXPECT_TRUE(log.text.contains(QStringLiteral("-14.0 LUFS"))) << log.text.toStdString();
    EXPECT_EQ(QDir(tmp.path()).entryList(QDir::Files | QDir::Hidden),
              QStringList{QStringLiteral("same.wav")});
}

// Streaming and whole-file processing write the same samples and the same lines.
TEST_F(Loudness, StreamingEqualsWholeFile) {
    struct Case {
        const char* name;
        double peak;
        int format;
        int channels;
        double target, ceiling;
    };
    // The first case gets its full gain and the next two run into the ceiling. The last one has a
    // ceiling of +3 over a peak of -3, which allows +6 dB and so pushes samples beyond full scale.
    const Case cases[] = {
        {"a.wav", -12.0, SF_FORMAT_WAV | SF_FORMAT_PCM_16, 2, -14.0, -1.0},
        {"b.wav", -3.0, SF_FORMAT_WAV | SF_FORMAT_PCM_24, 2, -14.0, -1.0},
        {"c.flac", -3.0, SF_FORMAT_FLAC | SF_FORMAT_PCM_16, 1, -14.0, -1.0},
        {"d.wav", -3.0, SF_FORMAT_WAV | SF_FORMAT_FLOAT, 2, 0.0, 3.0}, // passes full scale: held there
    };
    QDir(tmp.path()).mkpath(QStringLiteral("s"));
    QDir(tmp.path()).mkpath(QStringLiteral("w"));
    for (const Case& c : cases) {
        // longer than several blocks, with a frame count that is no multiple of one
        Samples s = sine(7.3, 44100, c.channels, -20.0, 997.0);
        // The slow swell between 0 and 1 makes the loudness differ from block to block, so a
        // mistake at a block border changes the result. It has to come before set_peak, because
        // scaling afterwards would move the peak.
        for (size_t i = 0; i < s.data.size(); ++i) s.data[i] *= 0.5 + 0.5 * std::sin(double(i) / 30000.0);
        set_peak(s, c.peak);
        write_file(src(c.name), s, 44100, c.format);
        LogCapture a, b;
        // Both methods write the same file name into separate folders. The name is part of the log
        // line, so different names would make the texts differ.
        normalize_audio(src(c.name), tmp.filePath(QStringLiteral("s")), a.sink(), c.target, c.ceiling);
        normalize_audio_whole(src(c.name), tmp.filePath(QStringLiteral("w")), b.sink(), c.target, c.ceiling);
        EXPECT_EQ(a.text, b.text) << c.name;
        const auto va = read_shorts(tmp.filePath(QStringLiteral("s/")) + c.name);
        const auto vb = read_shorts(tmp.filePath(QStringLiteral("w/")) + c.name);
        // Two empty results would compare equal, so the first is checked for content before the
        // comparison.
        ASSERT_FALSE(va.empty()) << c.name;
        EXPECT_TRUE(va == vb) << c.name;
    }
    // the full-scale case is held at full scale, not wrapped around
    const auto vd = read_shorts(tmp.filePath(QStringLiteral("s/d.wav")));
    // A peak of +3 dBFS is about 46285 in 16-bit steps. Without clamping it would wrap to about
    // -19251, and the loudest point would turn into a jump to the other side.
    EXPECT_EQ(*std::max_element(vd.begin(), vd.end()), 32767);
}

// The output samples are those libsndfile itself makes of the doubles.
TEST_F(Loudness, SixteenBitSamplesAsLibsndfileWritesThem) {
    Samples s;
    s.channels = 2;
    quint32 seed = 3;
    for (int i = 0; i < 40000; ++i) {
        // The unsigned arithmetic wraps around at 32 bits, which is what keeps the sequence going.
        // The fixed start value makes each run use the same samples.
        seed = seed * 1664525u + 1013904223u;
        // Dividing by 2 to the power of 32 gives a value from 0 up to but not including 1, which
        // is then stretched to the range from -1 to just under 1.
        s.data.push_back(2.0 * double(seed) / 4294967296.0 - 1.0);
    }
    // exact ties and the ends of the scale
    for (double v : {1.0, -1.0, 0.0, 0.5 / 32767, -0.5 / 32767, 1.5 / 32767, 2.5 / 32767, 32766.5 / 32767})
        s.data.push_back(v);
    // The samples are interleaved stereo, so their count has to be even. With 40000 random and 8
    // fixed values nothing is added, but the line keeps the frames whole if the list of fixed
    // values changes.
    if (s.data.size() % 2) s.data.push_back(0.25);
    for (const auto& [name, format] : {std::pair<const char*, int>{"r.wav", SF_FORMAT_WAV},
                                       {"r.aiff", SF_FORMAT_AIFF},
                                       {"r.flac", SF_FORMAT_FLAC}}) {
        write_file(src(QStringLiteral("lib_") + name), s, 44100, format | SF_FORMAT_PCM_16);
        // Takes no format argument, unlike the reference above it, so the container has to follow
        // from the extension of the name.
        write_sound_file_pcm16(src(name), s, 44100);
        const auto a = read_shorts(src(QStringLiteral("lib_") + name));
        ASSERT_EQ(a.size(), s.data.size()) << name;
        EXPECT_TRUE(a == read_shorts(src(name))) << name;
        // and 16-bit files are read into the same doubles libsndfile gives
        SF_INFO info{};
        SNDFILE* f = sf_open(QFile::encodeName(src(name)).constData(), SFM_READ, &info);
        ASSERT_TRUE(f);
        // libsndfile counts frames, while the buffer needs room for one double per channel in each
        // frame.
        std::vector<double> lib(size_t(info.frames * info.channels));
        sf_readf_double(f, lib.data(), info.frames);
        sf_close(f);
        int rate = 0;
        // Reading is held to exact equality as well, since the smallest difference in a double
        // could tip a later rounding to 16 bit.
        EXPECT_TRUE(read_sound_file(src(name), &rate).data == lib) << name;
    }
}

TEST_F(Loudness, LossyStreamingEqualsWholeFile) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    FfmpegScope ff(_find_ffmpeg());
    // noise keeps the encoders busy, so the probed bit rate stays near the nominal one
    Samples s = sine(6.0, 44100, 2, -20.0, 440.0);
    quint32 seed = 1;
    for (double& x : s.data) {
        seed = seed * 1664525u + 1013904223u;
        // The shift drops the low bits, the least random ones of such a generator, and leaves 24.
        // Divided and centred, they add noise between -0.01 and +0.01.
        x += 0.02 * (double(seed >> 8) / double(1 << 24) - 0.5);
    }
    // Set after the noise, which would otherwise shift the peak. With -3 dBFS the default ceiling
    // leaves about +2 dB, hence the [PEAK-LIMITED] line expected for both formats.
    set_peak(s, -3.0);
    write_file(src(QStringLiteral("t.wav")), s, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    for (const char* name : {"t.mp3", "t.ogg"}) {
        ASSERT_TRUE(ffmpeg_encode(src(QStringLiteral("t.wav")), src(name), {"-b:a", "160k"}));
        QDir(tmp.path()).mkpath(QStringLiteral("s"));
        QDir(tmp.path()).mkpath(QStringLiteral("w"));
        LogCapture a, b;
        normalize_audio(src(name), tmp.filePath(QStringLiteral("s")), a.sink());
        normalize_audio_whole(src(name), tmp.filePath(QStringLiteral("w")), b.sink());
        EXPECT_EQ(a.text, b.text) << name;
        EXPECT_TRUE(a.text.startsWith(QStringLiteral("  [PEAK-LIMITED] ") + name)) << a.text.toStdString();
        const QByteArray fa = file_bytes(tmp.filePath(QStringLiteral("s/")) + name);
        EXPECT_FALSE(fa.isEmpty());
        // the same samples went into the encoder: the same audio comes out (an Ogg stream
        // carries a random serial number, so its bytes differ)
        const auto decoded = [&](const QString& f) {
            return run_process(FFMPEG, ffmpeg_decode_args(f, 44100, 2)).out;
        };
        const QByteArray da = decoded(tmp.filePath(QStringLiteral("s/")) + name);
        // A decoded frame is two floats, or 8 bytes, so this asks for more than five of the six
        // seconds. It also keeps two failed decodes from passing as equal.
        EXPECT_GT(da.size(), 44100 * 8 * 5);
        EXPECT_TRUE(da == decoded(tmp.filePath(QStringLiteral("w/")) + name)) << name;
        if (QString(name).endsWith(QLatin1String(".mp3"))) {
            EXPECT_TRUE(fa == file_bytes(tmp.filePath(QStringLiteral("w/")) + name)) << name;
        }
    }
}

TEST_F(Loudness, LossyPathAndItsFailures) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    FfmpegScope ff(_find_ffmpeg());
    write_file(src(QStringLiteral("m.wav")), sine(3.0, 44100, 1, -20.0), 44100,
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Mono and 96 kb/s are both different from the probe's defaults of two channels and 192, so
    // the checks on the output show that the source's own values were carried over.
    ASSERT_TRUE(ffmpeg_encode(src(QStringLiteral("m.wav")), src(QStringLiteral("m.mp3")), {"-b:a", "96k"}));
    const QString dst = out_dir();
    LogCapture log;
    normalize_audio(src(QStringLiteral("m.mp3")), dst, log.sink());
    EXPECT_TRUE(log.text.startsWith(QStringLiteral("  [OK] m.mp3 — "))) << log.text.toStdString();
    // mono stays mono, the bitrate is kept
    const ProbeInfo pi = ffmpeg_probe(QDir(dst).filePath(QStringLiteral("m.mp3")));
    EXPECT_EQ(pi.channels, 1);
    EXPECT_EQ(pi.bitrate, 96);

    // undecodable
    QFile bad(src(QStringLiteral("bad.mp3")));
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(4096, 'x'));
    bad.close();
    log.text.clear();
    // A lossy file that cannot be decoded is reported in the log and the call returns normally,
    // unlike a source that is too short, which throws.
    normalize_audio(src(QStringLiteral("bad.mp3")), dst, log.sink());
    analyse_lufs(src(QStringLiteral("bad.mp3")), log.sink());
    EXPECT_EQ(log.text, QStringLiteral("  [FEHLER] bad.mp3: Dekodierung fehlgeschlagen\n"
                                       "  [FEHLER] bad.mp3: Dekodierung fehlgeschlagen\n"));
    EXPECT_FALSE(QFile::exists(QDir(dst).filePath(QStringLiteral("bad.mp3"))));

    // an encoder that cannot write: the failure follows the result line
    log.text.clear();
    // The result line is logged before the file is written, so an [OK] line alone does not prove
    // that an output exists. Code that reads the log has to look for a failure line after it.
    normalize_audio(src(QStringLiteral("m.mp3")), tmp.filePath(QStringLiteral("missing")), log.sink());
    EXPECT_TRUE(log.text.startsWith(QStringLiteral("  [OK] m.mp3 — "))) << log.text.toStdString();
    EXPECT_TRUE(log.text.endsWith(QStringLiteral("\n  [FEHLER] m.mp3: Kodierung fehlgeschlagen\n")))
        << log.text.toStdString();
    // the lossless path throws after its result line instead
    log.text.clear();
    EXPECT_THROW(
        normalize_audio(src(QStringLiteral("m.wav")), tmp.filePath(QStringLiteral("missing")), log.sink()),
        std::exception);
    EXPECT_TRUE(log.text.startsWith(QStringLiteral("  [OK] m.wav — "))) << log.text.toStdString();
}

TEST_F(Loudness, WithoutFfmpeg) {
    // An empty path stands for a machine without ffmpeg, so the test gives the same result whether
    // or not one is installed.
    FfmpegScope ff(QString{});
    write_file(src(QStringLiteral("f.flac")), sine(1.0, 44100, 2, -20.0), 44100,
               SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    QFile mp3(src(QStringLiteral("g.mp3")));
    // The file stays empty on purpose of the check: the missing ffmpeg is reported without the
    // content being of any interest.
    ASSERT_TRUE(mp3.open(QIODevice::WriteOnly));
    mp3.close();
    const QString dst = out_dir();
    LogCapture log;
    // Analysing needs ffmpeg even for a FLAC file, while normalising the same file below works
    // without it. The two functions do not share their requirements.
    analyse_lufs(src(QStringLiteral("f.flac")), log.sink());
    EXPECT_EQ(log.text, QStringLiteral("  [FEHLER] f.flac: ffmpeg nicht gefunden\n"));
    log.text.clear();
    normalize_audio(src(QStringLiteral("f.flac")), dst, log.sink());
    EXPECT_TRUE(log.text.startsWith(QStringLiteral("  [OK] f.flac"))) << log.text.toStdString();
    EXPECT_TRUE(QFile::exists(QDir(dst).filePath(QStringLiteral("f.flac"))));
    log.text.clear();
    normalize_audio(src(QStringLiteral("g.mp3")), dst, log.sink());
    EXPECT_EQ(log.text, QStringLiteral("  [FEHLER] g.mp3: ffmpeg nicht gefunden\n"));
}

TEST_F(Loudness, JobOfThreeFilesWhoseSecondFails) {
    // The language is global state and decides the wording of header, error line and footer. It is
    // set back to German at the end for the tests that follow.
    set_current_lang(QStringLiteral("en"));
    const QString a = level_file(QStringLiteral("a.wav"), -12.0);
    write_file(src(QStringLiteral("b.wav")), sine(0.2, 44100, 2, -10.0), 44100,
               SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const QString c = level_file(QStringLiteral("c.wav"), -3.0);
    const QString dst = out_dir();
    // The middle file lasts 0.2 s, less than one block, so processing it throws. The job has to
    // turn that into one error line and still go on to the third file.
    const AudioJob job = norm_job({a, src(QStringLiteral("b.wav")), c}, dst, -14.0, -1.0);
    LogCapture log;
    std::vector<int> progress;
    log.text += job.header;
    // The progress callback gets the number of files finished, counted from 1, and the failed file
    // counts as well. The bar therefore reaches the end in spite of an error.
    run_job_loop(job.files, job.process, log.sink(), [&](int i) { progress.push_back(i); });
    log.text += job.footer(int(job.files.size()));
    const QStringList lines = log.text.split(QLatin1Char('\n'));
    ASSERT_GE(lines.size(), 7) << log.text.toStdString();
    EXPECT_EQ(lines[2], QStringLiteral("[1/3]   [OK] a.wav — -20.0 → -14.0 LUFS  (Gain: +6.0 dB)"));
    // The expected text is built with an empty exception message and compared as a prefix, so the
    // wording of the exception is left open. trimmed() removes the line break and also the indent,
    // which the three blanks after the counter put back.
    EXPECT_TRUE(lines[3].startsWith(
        _("log_error_file", {{"name", "b.wav"}, {"exc", ""}}).trimmed().prepend("[2/3]   ")))
        << lines[3].toStdString();
    EXPECT_TRUE(lines[4].startsWith(QStringLiteral("[3/3]   [PEAK-LIMITED] c.wav")))
        << lines[4].toStdString();
    // The footer's number is the count of files handed to the job, not of those that succeeded: it
    // says 3 although b.wav has no output.
    EXPECT_TRUE(log.text.endsWith(_("log_norm_footer", {{"n", 3}, {"dst", dst}})));
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
    EXPECT_FALSE(QFile::exists(QDir(dst).filePath(QStringLiteral("b.wav"))));
    set_current_lang(QStringLiteral("de"));
}

} // namespace
