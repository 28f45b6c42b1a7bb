// sorvane-cli replaygain, platform-compare, export and csv-import, in English.
#include "core/library/exports.h"
#include "core/tags/tags.h"

#include "../tags/test_files.h"
#include "tests/cli_run.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cmath>
#include <cstdio>
#include <sndfile.h>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using sorvane::testing::CliRun;
using sorvane::testing::run_cli;

namespace {

// Runs the command line tool on small generated WAV files and checks its exit status, its output
// streams and the files it leaves behind. SetUp puts an English config into one temporary folder
// and three tones into another; cli() hands both folders to the tool, and relative names on the
// command line refer to the audio folder. Results are checked with core functions called directly,
// such as write_export() for reference bytes and read_tags() for stored tags. The tests expect
// status 0 for full success, 1 when something failed or was left out, and 2 for unusable command
// lines.
class ExportsCli : public ::testing::Test {
protected:
    QTemporaryDir home, dir;
    QString loud, quiet, silent;
    void SetUp() override {
        // The language setting reaches only the runs started through cli(); the tag layer called
        // in this test program still answers "gespeichert".
        ASSERT_TRUE(write_file(QDir(home.path()).filePath(".sorvane_config.json"), "{\"lang\": \"en\"}"));
        loud = path("loud.wav");
        quiet = path("quiet.wav");
        silent = path("silent.wav");
        sine(loud, 0.5);
        sine(quiet, 0.05);
        // Amplitude 0 gives a readable file whose samples are all zero, which the ReplayGain test
        // needs as its failing input.
        sine(silent, 0.0);
        // Only loud.wav gets tags, so a genre found in quiet.wav can only come from the CSV
        // import.
        ASSERT_EQ(write_tags(loud, {{"title", "L"}, {"artist", "A"}, {"bpm", "128"}}, std::nullopt).text,
                  "gespeichert");
    }
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    // Returns void because ASSERT_NE needs that; a failed open ends this helper, not its caller.
    static void sine(const QString& p, double amplitude) {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 44100;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(QFile::encodeName(p).constData(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        // 44100 frames * 2 channels * 2 seconds = 176400 interleaved samples, which is 88200
        // frames.
        std::vector<double> d(44100 * 2 * 2);
        for (size_t i = 0; i < d.size() / 2; ++i) d[2 * i] = d[2 * i + 1] = amplitude * std::sin(i * 0.1);
        // sf_writef_double counts frames, not samples, so the size is halved; the full size would
        // read past the end of the vector.
        sf_writef_double(f, d.data(), sf_count_t(d.size() / 2));
        sf_close(f);
    }
    CliRun cli(const QStringList& args) const { return run_cli(args, home.path(), dir.path()); }
};

TEST_F(ExportsCli, ExportsWriteTheWindowsBytesAndPrintItsText) {
    struct Case {
        const char* kind;
        ExportKind k;
        const char* text;
    };
    for (const Case& c : {Case{"rekordbox", ExportKind::Rekordbox, "✓ Rekordbox XML exported — 2 tracks\n"},
                          Case{"traktor", ExportKind::Traktor, "2 track(s) exported.\n"},
                          Case{"serato", ExportKind::Serato, "2 track(s) exported.\n"},
                          Case{"csv", ExportKind::Csv, "✓ CSV exported — 2 file(s)\n"}}) {
        // out.x is reused for each kind, so an export must replace the previous one completely,
        // and the format has to follow from the kind, not from the suffix.
        const CliRun r = cli({"export", c.kind, "--out", "out.x", "loud.wav", "quiet.wav"});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QString::fromUtf8(c.text));
        // The reference is built from absolute paths while the tool was given relative ones, so a
        // format that stores paths matches only if both resolve to the same file names.
        write_export(c.k, path("ref.x"), {loud, quiet});
        EXPECT_EQ(read_file(path("out.x")), read_file(path("ref.x"))) << c.kind;
    }
    // refused and failed exports leave PATH as it was
    ASSERT_TRUE(write_file(path("keep.nml"), "older"));
    // One missing input fails the whole export, even though loud.wav could be exported, and the
    // older target must survive.
    CliRun r = cli({"export", "traktor", "--out", "keep.nml", "loud.wav", "gone.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("✗ Export failed: "))) << r.err.toStdString();
    EXPECT_EQ(read_file(path("keep.nml")), QByteArray("older"));
    const QByteArray audio = read_file(loud);
    // The target is also an input here. Writing it would destroy the audio, so the bytes are
    // compared with the copy taken before.
    r = cli({"export", "csv", "--out", "loud.wav", "loud.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("✗ Export failed: "))) << r.err.toStdString();
    EXPECT_EQ(read_file(loud), audio);
    // An empty file list is a failed run with status 1, whereas an unknown kind or a missing --out
    // below gives status 2.
    r = cli({"export", "serato", "--out", "x.m3u"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, QStringLiteral("No files loaded\n"));
    EXPECT_EQ(cli({"export", "engine", "--out", "x", "loud.wav"}).status, 2);
    EXPECT_EQ(cli({"export", "csv", "loud.wav"}).status, 2);
}

TEST_F(ExportsCli, CsvImportDryRunRunAndRefusals) {
    // The rows name quiet.wav before loud.wav, the reverse of the command line, and the expected
    // output follows the rows. none.wav matches no given file; it is absent from the output and
    // does not raise the status.
    ASSERT_TRUE(write_file(path("in.csv"),
                           "Dateiname;genre\r\nquiet.wav;Techno\r\nloud.wav;House\r\nnone.wav;x\r\n"));
    CliRun r = cli({"csv-import", "--csv", "in.csv", "--dry-run", "loud.wav", "quiet.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QStringLiteral("quiet.wav\t") + quiet + QStringLiteral("\nloud.wav\t") + loud +
                         QStringLiteral("\n"));
    // quiet.wav had no genre before, so one found here would mean that the dry run wrote.
    EXPECT_FALSE(read_tags(quiet).count("genre"));
    r = cli({"csv-import", "--csv", "in.csv", "loud.wav", "quiet.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              QStringLiteral("CSV Import — 2 file(s)\n\n  ✓ quiet.wav\n  ✓ loud.wav\n\nDone — 2 imported\n"));
    EXPECT_EQ(read_tags(quiet).at("genre"), QStringLiteral("Techno"));
    // The CSV has no title column, so the import must merge its genre into the existing tags
    // instead of replacing them.
    EXPECT_EQ(read_tags(loud).at("title"), QStringLiteral("L"));
    struct Refusal {
        QByteArray csv;
        const char* err;
    };
    // In turn: no 'Dateiname' column, no row that names a loaded file, and a lone byte E4, which
    // in UTF-8 would need continuation bytes but is followed by a line end.
    for (const Refusal& c :
         {Refusal{"Filename;genre\r\nloud.wav;x\r\n", "✗ Invalid CSV format (column 'Dateiname' missing)\n"},
          Refusal{"Dateiname;genre\r\nother.wav;x\r\n", "No matches between CSV and loaded files\n"},
          Refusal{"Dateiname;genre\r\nloud.wav;\xE4\r\n",
                  "✗ CSV read failed: Datei ist kein gültiger UTF-8-Text\n"}}) {
        ASSERT_TRUE(write_file(path("bad.csv"), c.csv));
        r = cli({"csv-import", "--csv", "bad.csv", "loud.wav"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, QString::fromUtf8(c.err));
        EXPECT_TRUE(r.out.isEmpty());
    }
    EXPECT_EQ(cli({"csv-import", "loud.wav"}).status, 2);
}

// A folder with names no text format can hold everywhere: a name that is not UTF-8, one
// with a line break, one with a control character. Each is listed; an export leaves out
// only what its format cannot hold, says so on stderr and still writes the others.
TEST_F(ExportsCli, NamesAFormatCannotHoldAreListedAndLeftOutOneByOne) {
    // The names are built as bytes and opened with fopen, since a QString cannot carry the invalid
    // byte FF through to the file system.
    const QByteArray folder = QFile::encodeName(path("odd"));
    ASSERT_TRUE(QDir().mkpath(path("odd")));
    const QByteArray wav = read_file(loud);
    for (const QByteArray name : {QByteArray("ok.wav"), QByteArray("bad\xff.wav"), QByteArray("nl\nx.wav"),
                                  QByteArray("ctl\x01.wav")}) {
        std::FILE* f = std::fopen((folder + '/' + name).constData(), "wb");
        if (!f) GTEST_SKIP() << "this file system refuses the name " << name.toHex().toStdString();
        std::fwrite(wav.constData(), 1, size_t(wav.size()), f);
        std::fclose(f);
    }
    // The byte that cannot be decoded is expected in the output as the replacement character
    // U+FFFD.
    const QString bad = path("odd/bad") + QChar(0xFFFD) + QStringLiteral(".wav");
    const CliRun scan = cli({"scan", "odd"});
    EXPECT_EQ(scan.status, 0);
    EXPECT_TRUE(scan.out.contains(bad + QLatin1Char('\n'))) << scan.out.toStdString();
    EXPECT_TRUE(scan.out.contains(path("odd/ctl\x01.wav"))) << scan.out.toStdString();
    EXPECT_TRUE(scan.out.contains(path("odd/nl\nx.wav"))) << scan.out.toStdString();

    struct Case {
        const char* kind;
        const char* done;
        QStringList left_out;
        QByteArray count; // what the written file holds
    };
    // Four files go in. Rekordbox loses only the undecodable name, leaving 3; the other two lose
    // one more each, leaving 2. Traktor's XML cannot hold the control character, and a line break
    // would split a path in Serato's line-based playlist.
    for (const Case& c :
         {Case{"rekordbox", "✓ Rekordbox XML exported — 3 tracks\n", {bad}, "Entries=\"3\""},
          Case{"traktor", "2 track(s) exported.\n", {bad, path("odd/ctl\x01.wav")}, "ENTRIES=\"2\""},
          Case{"serato", "2 track(s) exported.\n", {bad, path("odd/nl\nx.wav")}, "#EXTINF"}}) {
        const CliRun r = cli({"export", c.kind, "--out", "out.x", "odd"});
        EXPECT_EQ(r.status, 1) << c.kind; // a file left out counts as a failed file
        EXPECT_EQ(r.out, QString::fromUtf8(c.done)) << c.kind;
        for (const QString& p : c.left_out)
            EXPECT_TRUE(r.err.contains(QStringLiteral("  ✗ ") + p + QStringLiteral(": ")))
                << r.err.toStdString();
        EXPECT_TRUE(r.err.endsWith(
            QStringLiteral("%1 file(s) left out: their path cannot be written in this format.\n")
                .arg(c.left_out.size())))
            << r.err.toStdString();
        const QByteArray doc = read_file(path("out.x"));
        EXPECT_TRUE(doc.contains(c.count)) << c.kind;
        EXPECT_TRUE(doc.contains("ok.wav")) << c.kind;
        // The contains() check above is met by a single #EXTINF, so the number of entries is
        // counted separately here.
        if (QByteArray(c.kind) == "serato") EXPECT_EQ(doc.count("#EXTINF"), 2);
    }
}

TEST_F(ExportsCli, LoudnessToolsPrintTheLogAndTheTable) {
    CliRun r = cli({"platform-compare", "quiet.wav", "gone.wav"});
    EXPECT_EQ(r.status, 1); // a file failed
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    // A header, two rows and the empty string that split() yields after the final line break make
    // 4.
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("Filename\tCurrent LUFS\tSpotify (-14)\tApple Music (-16)\tYouTube (-14)\t"
                             "Tidal (-14)\tBeatport (-8)\tSoundCloud (-8)\tstate"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("quiet.wav\t-"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\twarn")));
    // A file that cannot be measured still gets its row, with a dash in each of the seven loudness
    // columns.
    EXPECT_EQ(lines[2], QStringLiteral("gone.wav\t—\t—\t—\t—\t—\t—\t—\tnone"));
    r = cli({"platform-compare", "--log", "quiet.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Platform loudness comparison …\n  quiet.wav: -")))
        << r.out.toStdString();

    // The silent file is the one error; the batch must still finish and store the gain of
    // loud.wav.
    r = cli({"replaygain", "loud.wav", "silent.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Calculate ReplayGain for 2 file(s) …\n  ✓ loud.wav: ")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\nDone — 1 file(s), 1 error(s)\n")));
    EXPECT_TRUE(read_tags(loud).count("rg_gain"));
    // Without the silent file the status is 0, also when a gain from the earlier run is already
    // stored.
    EXPECT_EQ(cli({"replaygain", "loud.wav"}).status, 0);
}

} // namespace
