// Conversion, and what the screens and the CLI share: parameters, headers and footers,
// folder picks, source texts and the overwrite checks.
#include "fixtures.h"

#include "core/audio/audio_jobs.h"
#include "core/audio/convert.h"
#include "core/i18n.h"

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Leaves an empty file, enough for tests that look only at names and paths. Opening with WriteOnly
// also empties a file that already exists, so don't use it on real audio.
void touch(const QString& path) {
    QFile f(path);
    f.open(QIODevice::WriteOnly);
}

TEST(AudioJobs, ReadingParameters) {
    // An optional keeps "no number" apart from a valid 0. One comma counts as the decimal point,
    // so "-14,5" gives -14.5, but "-14,5,0" has two separators and is refused. Blanks around a
    // number are dropped; blanks alone are no number.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"-14.0", -14.0},
        {"-14,5", -14.5},
        {"  -1 ", -1.0},
        {"3", 3.0},
        {"+2.5", 2.5},
        {"", std::nullopt},
        {"   ", std::nullopt},
        {"abc", std::nullopt},
        {"-14,5,0", std::nullopt},
        {"1e1", 10.0},
    };
    for (const auto& [text, want] : cases) EXPECT_EQ(parse_param(QString::fromUtf8(text)), want) << text;
}

TEST(AudioJobs, HeadersAndFooters) {
    set_current_lang("en");
    const QStringList files = {"/a/x.wav", "/a/y.mp3"};
    AudioJob j = norm_job(files, "/out", -14.5, -1.0);
    EXPECT_EQ(j.header, _("log_norm_header", {{"n", 2}, {"tl", "-14.5"}, {"mp", "-1.0"}}));
    // The footer is a function of the count because the number of files that ran is known only
    // when the job ends.
    EXPECT_EQ(j.footer(2), _("log_norm_footer", {{"n", 2}, {"dst", "/out"}}));
    j = analyse_job(files, 3.0, -1.0);
    // Levels are shown with one decimal even when whole: 3.0, not 3.
    EXPECT_EQ(j.header, _("log_analyse_header", {{"n", 2}, {"tl", "3.0"}, {"mp", "-1.0"}}));
    j = conv_job(files, "/out", "MP3", 192);
    EXPECT_EQ(j.header, _("log_conv_header", {{"fmt", "MP3"}, {"info", "192 kbps"}, {"n", 2}}));
    j = conv_job(files, "/out", "WAV", 192); // the bitrate is ignored
    EXPECT_EQ(j.header, _("log_conv_header", {{"fmt", "WAV"}, {"info", "WAV"}, {"n", 2}}));
    EXPECT_EQ(j.footer(2), _("log_conv_footer", {{"n", 2}, {"dst", "/out"}}));
    // The literal text can be compared only if the catalogue has an entry; the checks above hold
    // either way, since both sides look up the same key.
    if (!catalogue_text("en", "log_norm_header").isEmpty()) {
        EXPECT_EQ(norm_job(files, "/out", -14.0, -1.0).header,
                  QStringLiteral("Normalise — 2 file(s)  ·  -14.0 LUFS / -1.0 dBTP\n\n"));
    }
    // The language is shared by the whole test process, so it is put back for the tests that
    // follow.
    set_current_lang("de");
}

// A stopped job says so and its footer counts the files that ran (the window's log shows
// the same), for each of the three jobs.
TEST(AudioJobs, StoppedJobCountsTheFilesThatRan) {
    set_current_lang("en");
    const QStringList files = {"/a/1.wav", "/a/2.wav", "/a/3.wav", "/a/4.wav"};
    for (AudioJob job : {norm_job(files, "/out", -14.0, -1.0), analyse_job(files, -14.0, -1.0),
                         conv_job(files, "/out", "WAV", 192)}) {
        StopToken stop;
        job.process = [&](const QString& path, const LogFn& log) {
            log("  [OK] " + path + "\n");
            // The stop arrives while the second file is being handled. That file still counts, and
            // the third is never begun.
            if (path.endsWith("2.wav")) stop.request_stop();
        };
        QString text;
        run_audio_job(
            job, [&](const QString& t) { text += t; }, &stop);
        EXPECT_TRUE(text.endsWith(_("log_stopped") + job.footer(2))) << text.toStdString();
        EXPECT_FALSE(text.contains("3.wav"));
        // Guards the check above: if the footer ignored its count, footer(2) would match after a
        // full run too.
        EXPECT_NE(job.footer(2), job.footer(4));
        // run to the end, the footer counts every file and no stop notice is written
        text.clear();
        StopToken never;
        // The step logs nothing, yet all four files count: the footer depends on files run, not on
        // lines written.
        job.process = [](const QString&, const LogFn&) {};
        run_audio_job(
            job, [&](const QString& t) { text += t; }, &never);
        EXPECT_TRUE(text.endsWith(job.footer(4)));
        EXPECT_FALSE(text.contains(_("log_stopped")));
    }
    set_current_lang("de");
}

TEST(AudioJobs, FolderPicksAndSourceTexts) {
    QTemporaryDir tmp;
    // The names are created unsorted and mix in upper-case extensions, a hidden file and a text
    // file, so the lists below show both the filtering and the ordering.
    for (const char* n :
         {"b.wav", "a.MP3", "c.flac", "x.aif", "y.aiff", "z.txt", ".hidden.wav", "d.Mp3", "e.ogg"})
        touch(tmp.filePath(n));
    // A folder with an audio extension must not be picked as a file.
    QDir(tmp.path()).mkpath("sub.wav");
    const QString d = tmp.path();
    // extensions compare case-sensitively here
    EXPECT_EQ(norm_folder_files(d),
              (QStringList{d + "/b.wav", d + "/c.flac", d + "/e.ogg", d + "/x.aif", d + "/y.aiff"}));
    // Differs from the list above by x.aif: conversion takes .aiff but not .aif.
    EXPECT_EQ(conv_folder_files(d), (QStringList{d + "/b.wav", d + "/c.flac", d + "/e.ogg", d + "/y.aiff"}));

    set_current_lang("en");
    EXPECT_EQ(norm_source_text({}), _("norm_src_no_files_found"));
    // The five files lie in two folders, /m and /n, so the place is given as a folder count of 2,
    // not 5. With a single folder its path is shown instead.
    EXPECT_EQ(norm_source_text({"/m/1.wav", "/m/2.wav", "/n/3.wav", "/m/4.wav", "/n/5.wav"}),
              _("norm_src_summary", {{"n", 5}, {"loc", _("norm_src_multi_folders", {{"n", 2}})}}));
    EXPECT_EQ(norm_source_text({"/m/1.wav"}), _("norm_src_summary", {{"n", 1}, {"loc", "/m"}}));
    // Only the surrounding sentence follows the language; the folder count is the same German text
    // in each one.
    for (const QString& lang : LANG_CODES) {
        set_current_lang(lang);
        EXPECT_EQ(conv_source_text({"/a/1.mp3", "/b/2.mp3", "/c/3.mp3"}),
                  _("conv_src_summary", {{"n", 3}, {"loc", "3 verschiedene Ordner"}}));
    }
    set_current_lang("en");
    // Qt separates the entries of a file dialog's filter with ";;", so the exact punctuation
    // matters as much as the extensions.
    EXPECT_EQ(norm_file_filter(), _("norm_audio_filetype") +
                                      " (*.aac *.aif *.aiff *.flac *.m4a *.mp3 *.ogg *.opus *.wav);;" +
                                      _("id3_pick_all_type") + " (*.*)");
    // This filter is fixed text and stays the same although the language is English here.
    EXPECT_EQ(conv_file_filter(),
              "Audio (*.mp3 *.wav *.flac *.ogg *.m4a *.aac *.wma *.aiff *.opus);;Alle (*.*)");
    set_current_lang("de");
}

TEST(AudioJobs, OverwriteChecksResolvePaths) {
    QTemporaryDir tmp;
    const QString d = tmp.path();
    QDir(d).mkpath("music");
    QDir(d).mkpath("out");
    touch(d + "/music/a.mp3");
    // Gives the music folder a second path, so comparing the path strings alone would miss that
    // the source is about to be replaced.
    QFile::link(d + "/music", d + "/link");
    EXPECT_TRUE(norm_overwrites_sources({d + "/music/a.mp3"}, d + "/link"));
    EXPECT_TRUE(norm_overwrites_sources({d + "/music/a.mp3"}, d + "/out/../music/"));
    EXPECT_FALSE(norm_overwrites_sources({d + "/music/a.mp3"}, d + "/out"));
    // A folder that does not exist yet cannot hold a source, so it needs no confirmation.
    EXPECT_FALSE(norm_overwrites_sources({d + "/music/a.mp3"}, d + "/not/yet"));
    EXPECT_TRUE(conv_overwrites_sources({d + "/music/a.mp3"}, d + "/link", "MP3"));
    // The folder is the same, but a.mp3 becomes a.wav, so the source is left alone. For conversion
    // the new extension counts, not just the folder.
    EXPECT_FALSE(conv_overwrites_sources({d + "/music/a.mp3"}, d + "/link", "WAV"));
    EXPECT_FALSE(conv_overwrites_sources({d + "/music/a.mp3"}, d + "/out", "MP3"));
    // Only the last extension is exchanged, so "a.b.flac" keeps its inner dot, and the format name
    // is put in lower case. A name without an extension simply gains one.
    EXPECT_EQ(conv_output_path("/x/a.b.flac", "/o", "MP3"), "/o/a.b.mp3");
    EXPECT_EQ(conv_output_path("/x/noext", "/o", "WAV"), "/o/noext.wav");
}

class Conversion : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    void SetUp() override {
        if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
        // FFMPEG is global to the test process, so its old value is saved before the change and
        // put back in TearDown.
        saved = FFMPEG;
        FFMPEG = _find_ffmpeg();
    }
    void TearDown() override { FFMPEG = saved; }
    QString saved;
};

TEST_F(Conversion, FormatsAndTheirLines) {
    // The source has 24 bits, so the 16-bit WAV expected below shows that the depth is set by the
    // conversion and not carried over.
    write_file(tmp.filePath("song.flac"), sine(1.0, 44100, 2, -10.0), 44100,
               SF_FORMAT_FLAC | SF_FORMAT_PCM_24);
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    LogCapture log;
    convert_audio(tmp.filePath("song.flac"), out, "MP3", 192, log.sink());
    convert_audio(tmp.filePath("song.flac"), out, "WAV", 192, log.sink());
    // Reads the WAV written by the call before, so the order of these calls matters.
    convert_audio(out + "/song.wav", out, "FLAC", 192, log.sink());
    // All three calls pass 192, but only the MP3 line reports a bitrate; the other formats name
    // their encoding.
    EXPECT_EQ(log.text, "  [OK] song.flac → song.mp3  (192 kbps)\n"
                        "  [OK] song.flac → song.wav  (PCM 16-bit)\n"
                        "  [OK] song.wav → song.flac  (FLAC)\n");
    EXPECT_NEAR(ffmpeg_probe(out + "/song.mp3").bitrate, 192, 8);
    EXPECT_EQ(file_info(out + "/song.wav").format, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // The mask keeps only the container type, leaving the bit depth of the FLAC open.
    EXPECT_EQ(file_info(out + "/song.flac").format & SF_FORMAT_TYPEMASK, SF_FORMAT_FLAC);

    log.text.clear();
    // An empty file has nothing to decode, which makes ffmpeg fail.
    touch(tmp.filePath("broken.ogg"));
    convert_audio(tmp.filePath("broken.ogg"), out, "MP3", 320, log.sink());
    EXPECT_EQ(log.text, "  [FEHLER] broken.ogg: Konvertierung fehlgeschlagen\n");
    EXPECT_FALSE(QFile::exists(out + "/broken.mp3"));
    // The three are song.mp3, song.wav and song.flac from above. Hidden files are listed too, so a
    // leftover temporary with a leading dot would be counted.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden).size(), 3); // nothing half-written left
}

TEST_F(Conversion, SameNameFromTwoSourcesAndIntoItsOwnFolder) {
    write_file(tmp.filePath("a.wav"), sine(1.0, 44100, 2, -10.0), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // Both sources map to a.mp3. This one is mono and the WAV stereo, so the channel count of the
    // result tells which was written last.
    write_file(tmp.filePath("a.flac"), sine(2.0, 44100, 1, -10.0), 44100, SF_FORMAT_FLAC | SF_FORMAT_PCM_16);
    const QString out = tmp.filePath("out");
    QDir().mkpath(out);
    LogCapture log;
    run_audio_job(conv_job({tmp.filePath("a.wav"), tmp.filePath("a.flac")}, out, "MP3", 128), log.sink());
    EXPECT_EQ(ffmpeg_probe(out + "/a.mp3").channels, 1); // the later one replaced the earlier
    // MP3 to MP3 in its own folder: the source is read whole before it is replaced
    const QString mp3 = out + "/a.mp3";
    log.text.clear();
    convert_audio(mp3, out, "MP3", 64, log.sink());
    EXPECT_EQ(log.text, "  [OK] a.mp3 → a.mp3  (64 kbps)\n");
    // The file was made at 128 kbps, so 64 proves that it was really encoded again and replaced.
    EXPECT_EQ(ffmpeg_probe(mp3).bitrate, 64);
}

} // namespace
