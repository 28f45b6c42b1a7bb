// ReplayGain values written as tags and the platform comparison, on generated files.
#include "fixtures.h"

#include "core/audio/replaygain.h"
#include "core/i18n.h"
#include "core/tags/tags.h"

#include <QRegularExpression>
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>

// gtest messages and values of QString
inline std::ostream& operator<<(std::ostream& os, const QString& s) {
    // This and PrintTo stand in the global namespace, next to QString, where argument-dependent
    // lookup finds them from inside gtest's templates.
    return os << s.toStdString();
}
// gtest prefers this over operator<< for compared values; the quotes make empty text and stray
// blanks visible in a failure.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

using namespace sorvane;
using namespace sorvane::test;

namespace {

class ReplayGain : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    void SetUp() override { set_current_lang("en"); }
    void TearDown() override { set_current_lang("de"); }
    // A stereo 16-bit WAV of `seconds` measuring `lufs` (a sine, so the peak is known).
    QString wav(const QString& name, double lufs, double seconds = 3.0, double freq = 1000.0) {
        Samples s = sine(seconds, 48000, 2, -20.0, freq);
        // Loudness is measured over blocks of 0.4 s, so a shorter file cannot be scaled to a
        // target. It gets silence, as does a target of -HUGE_VAL.
        if (std::isfinite(lufs) && seconds >= 0.4)
            set_loudness(s, 48000, lufs);
        else
            std::fill(s.data.begin(), s.data.end(), 0.0);
        const QString p = tmp.filePath(name);
        write_file(p, s, 48000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        return p;
    }
    // The largest absolute sample of `path` as ffmpeg decodes it to 32-bit float: a peak
    // found independently of our reader. Negative when ffmpeg fails.
    static double ffmpeg_float_peak(const QString& path) {
        QProcess ff;
        ff.start(QStringLiteral("ffmpeg"),
                 {"-nostdin", "-loglevel", "error", "-i", path, "-f", "f32le", "-acodec", "pcm_f32le", "-"});
        // Not starting, running past a minute and a failing exit code all end in -1, which cannot
        // be mistaken for a peak.
        if (!ff.waitForFinished(60000) || ff.exitCode() != 0) return -1;
        const QByteArray raw = ff.readAllStandardOutput();
        double peak = 0;
        // Stops before an incomplete last sample instead of reading past the end.
        for (qsizetype i = 0; i + 4 <= raw.size(); i += 4) {
            float x;
            // Copied rather than cast, because the bytes need not be aligned for a float.
            std::memcpy(&x, raw.constData() + i, 4);
            peak = std::max(peak, double(std::fabs(x)));
        }
        return peak;
    }
};

TEST(ReplayGainFormat, GainAndPeakTexts) {
    struct Case {
        double gain;
        const char* text;
    };
    // A gain is always signed, and -0.001 rounds to zero and must read +0.00, not -0.00.
    for (const Case& c : {Case{0.0, "+0.00 dB"}, Case{4.234, "+4.23 dB"}, Case{-2.1, "-2.10 dB"},
                          Case{-8.5, "-8.50 dB"}, Case{5.25, "+5.25 dB"}, Case{-0.001, "+0.00 dB"}})
        EXPECT_EQ(fmt_rg_gain(c.gain), QString::fromUtf8(c.text)) << c.gain;
    // -1 dB as an amplitude is 10^(-1/20) = 0.891251.
    EXPECT_EQ(fmt_rg_peak(std::pow(10.0, -1.0 / 20.0)), QStringLiteral("0.891251"));
    EXPECT_EQ(fmt_rg_peak(1.0), QStringLiteral("1.000000"));
}

TEST_F(ReplayGain, GainFromTheReferenceLevelWrittenAsTags) {
    struct Case {
        double lufs;
        const char* gain;
    };
    // The gain is -18 minus the loudness: a file at -9.5 gets -8.50 dB and one at -23.25 gets
    // +5.25 dB.
    for (const Case& c : {Case{-18.0, "+0.00 dB"}, Case{-9.5, "-8.50 dB"}, Case{-23.25, "+5.25 dB"}}) {
        const QString p = wav(QStringLiteral("t.wav"), c.lufs);
        // Title and cover go in first, so the checks below can tell whether adding the gain tags
        // keeps them.
        ASSERT_EQ(write_tags(p, {{"title", "Keep"}}, QByteArray("\xFF\xD8\xFF\xE0 jpeg")).text,
                  "gespeichert");
        LogCapture log;
        ASSERT_TRUE(replaygain_file(p, log.sink())) << log.text;
        double peak = 0;
        // Found again from the 16-bit samples. abs works on an int here, so -32768 is no overflow
        // and gives exactly 1.0.
        for (short x : read_shorts(p)) peak = std::max(peak, std::abs(x) / 32768.0);
        const TagMap t = read_tags(p);
        EXPECT_EQ(t.at("rg_gain"), QString::fromLatin1(c.gain)) << c.lufs;
        EXPECT_EQ(t.at("rg_peak"), fmt_rg_peak(peak));
        EXPECT_EQ(t.at("title"), QStringLiteral("Keep"));
        EXPECT_EQ(read_cover(p), QByteArray("\xFF\xD8\xFF\xE0 jpeg")); // the cover stays
        // Cuts off the three characters of " dB", because the log line adds its own unit.
        const QString g = QString::fromLatin1(c.gain).chopped(3);
        char four[32];
        // The log shows four decimals of the same peak that the tag holds with six.
        std::snprintf(four, sizeof four, "%.4f", peak);
        EXPECT_EQ(log.text, QStringLiteral("  ✓ t.wav: ") + g + QStringLiteral(" dB | Peak ") +
                                QLatin1String(four) + QStringLiteral("\n"));
    }
}

// The peak is the largest sample of the decoded audio as floating point: above 1 where the
// audio passes full scale, never the level rounded to 0.1 dB.
TEST_F(ReplayGain, PeakIsTheFloatSamplePeakAlsoAboveFullScale) {
    struct Case {
        double peak_db;
        const char* text; // the tag
        const char* log;  // the log line's four decimals
    };
    // 3.5 dB is 10^(3.5/20) = 1.496236, well over full scale. -7.03 dB gives 0.445143, while a
    // level rounded to -7.0 would give 0.446684.
    for (const Case& c : {Case{-1.0, "0.891251", "0.8913"}, Case{3.5, "1.496236", "1.4962"},
                          Case{-7.03, "0.445143", "0.4451"}}) {
        Samples s = sine(3.0, 48000, 2, -20.0);
        set_peak(s, c.peak_db);
        const QString p = tmp.filePath(QStringLiteral("f.wav"));
        // Has to be a float file: 16-bit samples cannot hold anything above 1.0.
        write_file(p, s, 48000, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        LogCapture log;
        ASSERT_TRUE(replaygain_file(p, log.sink())) << log.text;
        EXPECT_EQ(read_tags(p).at("rg_peak"), QString::fromLatin1(c.text)) << c.peak_db;
        EXPECT_TRUE(
            log.text.endsWith(QStringLiteral(" | Peak ") + QLatin1String(c.log) + QStringLiteral("\n")))
            << log.text;
    }
}

// A hot MP3 (a sine pushed over full scale, encoded from float): the written peak is the
// one ffmpeg's float decode shows, over 1.0, and the gain is unchanged by the peak.
TEST_F(ReplayGain, HotMp3PeakMatchesAnIndependentFloatDecode) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const QString mp3 = tmp.filePath(QStringLiteral("hot.mp3"));
    QProcess make;
    make.start(QStringLiteral("ffmpeg"), {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                                          "sine=frequency=997:sample_rate=44100:duration=4", "-af",
                                          "volume=20dB", "-c:a", "libmp3lame", "-b:a", "192k", mp3});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0)
        << make.readAllStandardError().toStdString();
    const double reference = ffmpeg_float_peak(mp3);
    // If the encoded file stayed below full scale, a reader that clips at 1.0 would pass
    // unnoticed.
    ASSERT_GT(reference, 1.01) << "the fixture must pass full scale";

    LogCapture log;
    ASSERT_TRUE(replaygain_file(mp3, log.sink())) << log.text;
    const TagMap t = read_tags(mp3);
    const QString written = t.at("rg_peak");
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^\\d\\.\\d{6}$")).match(written).hasMatch()) << written;
    // Two separate decoders may differ in the last digits, so the values are close rather than
    // equal.
    EXPECT_NEAR(written.toDouble(), reference, 1e-4);
    // the gain is the loudness meter's, as before
    EXPECT_EQ(t.at("rg_gain"), fmt_rg_gain(-18.0 - measure_file_loudness(mp3).lufs));
}

TEST_F(ReplayGain, SilenceShortAndUnwritableFilesAreErrorsWithoutTags) {
    // -HUGE_VAL asks the helper for silence; the next file has 0.2 s, too little for a single
    // measuring block.
    const QString silent = wav(QStringLiteral("silent.wav"), -HUGE_VAL);
    const QString shortf = wav(QStringLiteral("short.wav"), -20.0, 0.2);
    Samples s = sine(3.0, 48000, 2, -20.0);
    const QString flac = tmp.filePath(QStringLiteral("x.flac"));
    write_file(flac, s, 48000, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const QString missing = tmp.filePath(QStringLiteral("gone.wav"));
    // Taken before the run, to prove that a refused file is not touched at all.
    const QByteArray flac_before = file_bytes(flac);
    struct Case {
        QString path;
        QString why; // start of the failure text
    };
    for (const Case& c :
         {Case{silent, QStringLiteral("Stille")}, Case{shortf, QStringLiteral("Audio zu kurz")},
          Case{flac, QStringLiteral("Format nicht unterstützt")},
          Case{missing, QStringLiteral("Datei nicht lesbar")}}) {
        LogCapture log;
        EXPECT_FALSE(replaygain_file(c.path, log.sink()));
        const QString name = QFileInfo(c.path).fileName();
        // Each failure is a single line: the mark, the file name, then the reason, of which only
        // the beginning is compared.
        EXPECT_TRUE(log.text.startsWith(QStringLiteral("  ✗ ") + name + QStringLiteral(": ") + c.why))
            << log.text;
        EXPECT_TRUE(log.text.endsWith(QLatin1Char('\n')));
        EXPECT_EQ(log.text.count(QLatin1Char('\n')), 1);
    }
    // Silence has no finite loudness, so no gain may be written for it.
    EXPECT_EQ(read_tags(silent).count("rg_gain"), 0u);
    EXPECT_EQ(file_bytes(flac), flac_before);
}

TEST_F(ReplayGain, RunLogsInListOrderWithSummaryAndProgress) {
    QStringList files;
    // Levels of -14 to -19, one for each file.
    for (int i = 0; i < 6; ++i) files << wav(QStringLiteral("f%1.wav").arg(i), -14.0 - i);
    // The silent file sits in the middle, so the run must go on after an error and keep its place
    // in the list.
    files.insert(3, wav(QStringLiteral("z.wav"), -HUGE_VAL));
    // One worker and three must give the same text, although with three a later file may be done
    // before an earlier one.
    for (int workers : {1, 3}) {
        LogCapture log;
        std::vector<int> progress;
        std::mutex m;
        const ReplayGainResult r = run_replaygain(
            files, log.sink(),
            [&](int i) {
                // The callback may come from a worker thread, so the vector needs the lock.
                std::lock_guard lock(m);
                progress.push_back(i);
            },
            workers, nullptr);
        EXPECT_EQ(r.ok, 6);
        EXPECT_EQ(r.errors, 1);
        const QStringList lines = log.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 7) << log.text;
        QStringList names;
        for (const QString& f : files) names << QFileInfo(f).fileName();
        for (int i = 0; i < 7; ++i)
            EXPECT_TRUE(lines[i].contains(names[i] + QStringLiteral(": "))) << lines[i];
        EXPECT_FALSE(log.text.contains(QLatin1Char('['))) << "no file-number prefix";
        // Counts files done, the failed one included, and reports each number once and in rising
        // order.
        EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
        EXPECT_EQ(replaygain_summary(r), QStringLiteral("\nDone — 6 file(s), 1 error(s)\n"));
    }
    EXPECT_EQ(replaygain_header(7), QStringLiteral("Calculate ReplayGain for 7 file(s) …\n"));
    // With no errors the summary leaves that part out.
    EXPECT_EQ(replaygain_summary({3, 0}), QStringLiteral("\nDone — 3 file(s)\n"));
}

TEST_F(ReplayGain, MeterAgreesWithFfmpegAndThePeakIsTheSamplePeak) {
    if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
    const QRegularExpression integrated(QStringLiteral("I:\\s+(-?[0-9.]+) LUFS"));
    int n = 0;
    for (double lufs : {-9.0, -18.0, -23.5}) {
        for (double freq : {100.0, 1000.0, 5000.0}) {
            // n goes up with each combination, so the nine files get names of their own.
            const QString p = wav(QStringLiteral("m%1.wav").arg(n++), lufs, 4.0, freq);
            QProcess ff;
            // The ebur128 filter writes its report to standard error, and the null output throws
            // the audio away.
            ff.start(QStringLiteral("ffmpeg"),
                     {"-nostats", "-hide_banner", "-i", p, "-af", "ebur128", "-f", "null", "-"});
            ASSERT_TRUE(ff.waitForFinished(60000));
            const QString text = QString::fromUtf8(ff.readAllStandardError());
            // the summary's integrated loudness is the last "I:" line
            QRegularExpressionMatch last;
            for (auto it = integrated.globalMatch(text); it.hasNext();) last = it.next();
            ASSERT_TRUE(last.hasMatch()) << text.toStdString();
            const double reference = last.captured(1).toDouble();
            LogCapture log;
            ASSERT_TRUE(replaygain_file(p, log.sink())) << log.text.toStdString();
            const QString gain = read_tags(p).at("rg_gain");
            const double g = gain.chopped(3).toDouble();
            // Turns the gain back into a loudness: -9.00 dB gives -18 + 9 = -9. ffmpeg prints one
            // decimal, hence the margin of 0.1.
            EXPECT_NEAR(-18.0 - g, reference, 0.1) << p.toStdString();
            // The tag has six decimals, so this is as close as it can get.
            EXPECT_NEAR(read_tags(p).at("rg_peak").toDouble(), ffmpeg_float_peak(p), 1e-6);
        }
    }
}

// ---- platform comparison

TEST(PlatformCompare, CellsAndRowStates) {
    struct Case {
        double lufs;
        std::vector<const char*> cells; // Spotify, Apple Music, YouTube, Tidal, Beatport, SoundCloud
        PlatformRow row;
    };
    // At -11 a target of -14 is overshot by 3 dB (↓) and one of -8 is missed by 3 dB (↑). In these
    // rows any ↓ makes the state Bad, ↑ without ↓ makes it Warn, and a loudness that is not a
    // number gives dashes and None.
    const std::vector<Case> cases = {
        {-11.0, {"↓ 3.0 dB", "↓ 5.0 dB", "↓ 3.0 dB", "↓ 3.0 dB", "↑ 3.0 dB", "↑ 3.0 dB"}, PlatformRow::Bad},
        {-14.0, {"✓", "↓ 2.0 dB", "✓", "✓", "↑ 6.0 dB", "↑ 6.0 dB"}, PlatformRow::Bad},
        {-10.0, {"↓ 4.0 dB", "↓ 6.0 dB", "↓ 4.0 dB", "↓ 4.0 dB", "✓", "✓"}, PlatformRow::Bad},
        {-16.0, {"✓", "✓", "✓", "✓", "↑ 8.0 dB", "↑ 8.0 dB"}, PlatformRow::Warn},
        {-15.0, {"✓", "✓", "✓", "✓", "↑ 7.0 dB", "↑ 7.0 dB"}, PlatformRow::Warn},
        {-HUGE_VAL,
         {"↑ inf dB", "↑ inf dB", "↑ inf dB", "↑ inf dB", "↑ inf dB", "↑ inf dB"},
         PlatformRow::Warn},
        {std::nan(""), {"—", "—", "—", "—", "—", "—"}, PlatformRow::None},
    };
    const auto& targets = PLATFORM_TARGETS();
    // The loops below index targets and cells up to 5, so a list of another size has to stop the
    // test here.
    ASSERT_EQ(targets.size(), 6u);
    for (const Case& c : cases) {
        for (size_t i = 0; i < 6; ++i)
            EXPECT_EQ(platform_cell(c.lufs, targets[i].lufs), QString::fromUtf8(c.cells[i]))
                << c.lufs << " " << i;
        EXPECT_EQ(platform_row_state(c.lufs), c.row) << c.lufs;
    }
    // both ends of the window are ok
    EXPECT_EQ(platform_verdict(-16.0, -14.0), PlatformVerdict::Ok);
    // The window runs from 2 dB below the target to 1 dB above it, here -16 to -13, with both ends
    // included.
    EXPECT_EQ(platform_verdict(-13.0, -14.0), PlatformVerdict::Ok);
    // 2.05 dB below is already too quiet and 1.05 dB above too loud, so no rounding to whole
    // decibels widens the window.
    EXPECT_EQ(platform_verdict(-16.05, -14.0), PlatformVerdict::TooQuiet);
    EXPECT_EQ(platform_verdict(-12.95, -14.0), PlatformVerdict::TooLoud);
    QStringList headings;
    for (const auto& t : targets) headings << platform_heading(t);
    EXPECT_EQ(headings.join(QLatin1Char('|')),
              QStringLiteral("Spotify (-14)|Apple Music (-16)|YouTube (-14)|Tidal "
                             "(-14)|Beatport (-8)|SoundCloud (-8)"));
    EXPECT_EQ(platform_row_name(PlatformRow::Warn), QStringLiteral("warn"));
}

TEST_F(ReplayGain, ComparisonRecordsKeepListOrderAndFailuresAreNaN) {
    const QString a = wav(QStringLiteral("a.wav"), -14.0);
    const QString z = wav(QStringLiteral("z.wav"), -HUGE_VAL);
    const QString gone = tmp.filePath(QStringLiteral("gone.wav"));
    // The same path stands in the list twice and must get a record and a log line each time.
    const QStringList files{a, gone, z, a};
    LogCapture log;
    const auto records = run_platform_compare(files, log.sink(), {}, 2);
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[0].name, QStringLiteral("a.wav"));
    EXPECT_NEAR(records[0].lufs, -14.0, 0.01);
    // A file that cannot be read is NaN, whereas silence is a real result of minus infinity; the
    // two must stay apart.
    EXPECT_TRUE(std::isnan(records[1].lufs));
    EXPECT_TRUE(std::isinf(records[2].lufs));
    EXPECT_NEAR(records[3].lufs, -14.0, 0.01);
    const QStringList lines = log.text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    // Measured files log one decimal, silence reads -inf, and a failure has the mark in front of
    // its name.
    EXPECT_EQ(lines[0], QStringLiteral("  a.wav: -14.0 LUFS"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("  ✗ gone.wav: "))) << lines[1];
    EXPECT_EQ(lines[2], QStringLiteral("  z.wav: -inf LUFS"));
    EXPECT_EQ(platform_compare_header(), QStringLiteral("Platform loudness comparison …\n"));
}

} // namespace
