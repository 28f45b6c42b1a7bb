// sorvane-cli replaygain, platform-compare, export and csv-import, in English.
#include "library/exports.h"
#include "tags/tags.h"

#include "../tags/test_files.h"
#include "tests/cli_run.h"

#include <QDir>
#include <QTemporaryDir>
#include <cmath>
#include <sndfile.h>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using sorvane::testing::CliRun;
using sorvane::testing::run_cli;

namespace {

class ExportsCli : public ::testing::Test {
protected:
    QTemporaryDir home, dir;
    QString loud, quiet, silent;
    void SetUp() override {
        ASSERT_TRUE(write_file(QDir(home.path()).filePath(".sorvane_config.json"), "{\"lang\": \"en\"}"));
        loud = path("loud.wav");
        quiet = path("quiet.wav");
        silent = path("silent.wav");
        sine(loud, 0.5);
        sine(quiet, 0.05);
        sine(silent, 0.0);
        ASSERT_EQ(write_tags(loud, {{"title", "L"}, {"artist", "A"}, {"bpm", "128"}}, std::nullopt),
                  "gespeichert");
    }
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    static void sine(const QString& p, double amplitude) {
        SF_INFO info{};
        info.channels = 2;
        info.samplerate = 44100;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* f = sf_open(QFile::encodeName(p).constData(), SFM_WRITE, &info);
        ASSERT_NE(f, nullptr);
        std::vector<double> d(44100 * 2 * 2);
        for (size_t i = 0; i < d.size() / 2; ++i) d[2 * i] = d[2 * i + 1] = amplitude * std::sin(i * 0.1);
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
        const CliRun r = cli({"export", c.kind, "--out", "out.x", "loud.wav", "quiet.wav"});
        EXPECT_EQ(r.status, 0) << r.err.toStdString();
        EXPECT_EQ(r.out, QString::fromUtf8(c.text));
        write_export(c.k, path("ref.x"), {loud, quiet});
        EXPECT_EQ(read_file(path("out.x")), read_file(path("ref.x"))) << c.kind;
    }
    // refused and failed exports leave PATH as it was
    ASSERT_TRUE(write_file(path("keep.nml"), "older"));
    CliRun r = cli({"export", "traktor", "--out", "keep.nml", "loud.wav", "gone.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("✗ Export failed: "))) << r.err.toStdString();
    EXPECT_EQ(read_file(path("keep.nml")), QByteArray("older"));
    const QByteArray audio = read_file(loud);
    r = cli({"export", "csv", "--out", "loud.wav", "loud.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.startsWith(QStringLiteral("✗ Export failed: "))) << r.err.toStdString();
    EXPECT_EQ(read_file(loud), audio);
    r = cli({"export", "serato", "--out", "x.m3u"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, QStringLiteral("No files loaded\n"));
    EXPECT_EQ(cli({"export", "engine", "--out", "x", "loud.wav"}).status, 2);
    EXPECT_EQ(cli({"export", "csv", "loud.wav"}).status, 2);
}

TEST_F(ExportsCli, CsvImportDryRunRunAndRefusals) {
    ASSERT_TRUE(write_file(path("in.csv"),
                           "Dateiname;genre\r\nquiet.wav;Techno\r\nloud.wav;House\r\nnone.wav;x\r\n"));
    CliRun r = cli({"csv-import", "--csv", "in.csv", "--dry-run", "loud.wav", "quiet.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, QStringLiteral("quiet.wav\t") + quiet + QStringLiteral("\nloud.wav\t") + loud +
                         QStringLiteral("\n"));
    EXPECT_FALSE(read_tags(quiet).count("genre"));
    r = cli({"csv-import", "--csv", "in.csv", "loud.wav", "quiet.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              QStringLiteral("CSV Import — 2 file(s)\n\n  ✓ quiet.wav\n  ✓ loud.wav\n\nDone — 2 imported\n"));
    EXPECT_EQ(read_tags(quiet).at("genre"), QStringLiteral("Techno"));
    EXPECT_EQ(read_tags(loud).at("title"), QStringLiteral("L"));
    struct Refusal {
        QByteArray csv;
        const char* err;
    };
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

TEST_F(ExportsCli, LoudnessToolsPrintTheLogAndTheTable) {
    CliRun r = cli({"platform-compare", "quiet.wav", "gone.wav"});
    EXPECT_EQ(r.status, 1); // a file failed
    const QStringList lines = r.out.split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 4) << r.out.toStdString();
    EXPECT_EQ(lines[0],
              QStringLiteral("Filename\tCurrent LUFS\tSpotify (-14)\tApple Music (-16)\tYouTube (-14)\t"
                             "Tidal (-14)\tBeatport (-8)\tSoundCloud (-8)\tstate"));
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("quiet.wav\t-"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].endsWith(QStringLiteral("\twarn")));
    EXPECT_EQ(lines[2], QStringLiteral("gone.wav\t—\t—\t—\t—\t—\t—\t—\tnone"));
    r = cli({"platform-compare", "--log", "quiet.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Platform loudness comparison …\n  quiet.wav: -")))
        << r.out.toStdString();

    r = cli({"replaygain", "loud.wav", "silent.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.startsWith(QStringLiteral("Calculate ReplayGain for 2 file(s) …\n  ✓ loud.wav: ")))
        << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith(QStringLiteral("\nDone — 1 file(s), 1 error(s)\n")));
    EXPECT_TRUE(read_tags(loud).count("rg_gain"));
    EXPECT_EQ(cli({"replaygain", "loud.wav"}).status, 0);
}

} // namespace
