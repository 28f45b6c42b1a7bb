// sorvane-cli scan, list and info on generated files, in English.
#include "core/tags/tags.h"

#include "../tags/test_files.h"
#include "tests/cli_run.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using sorvane::testing::CliRun;
using sorvane::testing::run_cli;

namespace {

// Runs the command line tool on a small folder of generated songs and compares its output and exit
// status with fixed text. SetUp builds the folder m with names that differ in the case of their
// extension, one song in a subfolder and tags on two of them; the tests then reach it by relative
// paths, which the tool resolves against dir. Across the commands, status 1 goes with a folder
// that cannot be scanned and 2 with wrong arguments.
class LibraryCli : public ::testing::Test {
protected:
    // home holds only the configuration, so the tool's settings stay apart from the songs in dir.
    QTemporaryDir home, dir;
    void SetUp() override {
        ASSERT_TRUE(write_file(QDir(home.path()).filePath(".sorvane_config.json"), "{\"lang\": \"en\"}"));
        const QDir d(dir.path());
        ASSERT_TRUE(d.mkdir("m"));
        ASSERT_TRUE(d.mkdir("m/sub"));
        // 8000 frames at 8 kHz: one second
        ASSERT_TRUE(write_file(path("m/b.wav"), wav_file({}, 16000)));
        // The samples are 8-bit mono, one byte per frame, so 8000 bytes last one second and the
        // 16000 of b.wav last two.
        ASSERT_TRUE(write_file(path("m/A.WAV"), wav_file({}, 8000)));
        ASSERT_TRUE(write_file(path("m/c.Wav"), wav_file({}, 8000)));
        ASSERT_TRUE(write_file(path("m/sub/d.wav"), wav_file({}, 8000)));
        // "nan" is stored as plain text; the sorting tests use it as a BPM that is present but no
        // usable number.
        ASSERT_EQ(write_tags(path("m/b.wav"), {{"title", "Beta"}, {"bpm", "nan"}}, std::nullopt).text,
                  "gespeichert");
        ASSERT_EQ(
            write_tags(path("m/A.WAV"), {{"title", "Alpha"}, {"artist", "X"}, {"bpm", "128"}}, std::nullopt)
                .text,
            "gespeichert");
    }
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    CliRun cli(const QStringList& args) const { return run_cli(args, home.path(), dir.path(), 60000); }
};

} // namespace

TEST_F(LibraryCli, ScanPrintsTheFolderPick) {
    const CliRun r = cli({"scan", "m"});
    EXPECT_EQ(r.status, 0);
    // c.Wav is missing because a folder pick takes .wav and .WAV but not mixed case, and sub/d.wav
    // because subfolders are not entered.
    EXPECT_EQ(r.out, path("m/A.WAV") + "\n" + path("m/b.wav") + "\n");
    for (const QStringList& args : {QStringList{"scan", "missing"}, QStringList{"scan", "m/b.wav"}}) {
        const CliRun bad = cli(args);
        EXPECT_EQ(bad.status, 1) << args.join(' ').toStdString();
        // The reason goes to the error stream, so a script reading the output never takes it for a
        // path.
        EXPECT_TRUE(bad.out.isEmpty());
        EXPECT_FALSE(bad.err.isEmpty());
    }
    EXPECT_EQ(cli({"scan"}).status, 2);
    EXPECT_EQ(cli({"scan", "--help"}).status, 0);
}

TEST_F(LibraryCli, ListPrintsRowsColoursSourceAndStatistics) {
    const CliRun r = cli({"list", "m"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    // One JSON object per song, then a closing one with the source and the statistics. Both songs
    // count as without Key and without Genre because SetUp gave them neither.
    EXPECT_EQ(r.out,
              QString::fromUtf8("{\"path\": \"%1\", \"row\": \"  A.WAV  [0:01]\", \"colour\": \"#000000\"}\n"
                                "{\"path\": \"%2\", \"row\": \"  b.wav  [0:02]\", \"colour\": \"#1E55BB\"}\n"
                                "{\"source\": \"2 file(s)  \u2014  %3\", \"stats\": \"2 track(s)  \u2014  2 "
                                "without Key  \u00b7  2 without Genre\"}\n")
                  .arg(path("m/A.WAV"), path("m/b.wav"), QDir::toNativeSeparators(path("m"))));
    // folders are replaced in place, files kept in argument order, duplicates kept; "nan" is 0
    const CliRun s = cli({"list", "--sort", "sort_bpm_desc", "--filter", "ALPHA", "m/c.Wav", "m", "m/A.WAV"});
    EXPECT_EQ(s.status, 0);
    const QStringList lines = s.out.split('\n', Qt::SkipEmptyParts);
    // Four files are loaded: c.Wav, then A.WAV and b.wav from m, then A.WAV again. The filter
    // ignores case and finds "Alpha" in the title of A.WAV, so that song shows twice, while the
    // closing line still counts all 4.
    ASSERT_EQ(lines.size(), 3);
    EXPECT_TRUE(lines[0].contains("A.WAV")) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains("A.WAV")) << lines[1].toStdString();
    EXPECT_TRUE(lines[2].contains("4 file(s)")) << lines[2].toStdString();
    // Nothing to list is still an answer: the closing object is printed, with empty statistics.
    const CliRun none = cli({"list"});
    EXPECT_EQ(none.out, "{\"source\": \"No audio files found.\", \"stats\": \"\"}\n");
    EXPECT_EQ(cli({"list", "--sort", "sort_nonsense", "m"}).status, 2);
}

TEST_F(LibraryCli, InfoPrintsTheTableAfterHeadingClicks) {
    const QString dash = QString::fromUtf8("\u2014");
    // Columns count from 0, so 7 is BPM. The second click on the same heading turns the order to
    // descending, which the ▼ in the heading confirms.
    const CliRun r = cli({"info", "--click", "7", "--click", "7", "m", "missing.wav"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 4);
    EXPECT_EQ(lines[0],
              QString::fromUtf8("Filename\tFormat\tSample Rate\tBit Depth\tChannels\tDuration\tSize\tBPM "
                                "\u25bc\tKey\tkbps"));
    // descending: no value first, then the text that is no number, then the numbers
    EXPECT_TRUE(lines[1].startsWith("missing.wav\tWAV\t" + dash)) << lines[1].toStdString();
    // Sizes are cut to whole KB, not rounded: 16000 bytes of samples are 15.6 KB and show as 15,
    // and 8000 are 7.8 KB and show as 7.
    EXPECT_TRUE(lines[2].startsWith("b.wav\tWAV\t8 kHz\t8\t1\t0:02\t15 KB\tnan\t")) << lines[2].toStdString();
    EXPECT_TRUE(lines[3].startsWith("A.WAV\tWAV\t8 kHz\t8\t1\t0:01\t7 KB\t128\t")) << lines[3].toStdString();
    // There are ten columns, 0 to 9, so 10 is just past the end.
    EXPECT_EQ(cli({"info", "--click", "10", "m"}).status, 2);
    EXPECT_EQ(cli({"info", "--click", "x", "m"}).status, 2);
}

// Every command that takes FILE... loads them as the file panel would: relative paths made
// absolute, argument order and duplicates kept, a folder replaced in place by its audio files.
TEST_F(LibraryCli, FileArgumentsAreTheLoadedList) {
    // m/b.wav comes first as named, m expands to A.WAV and b.wav, and c.Wav closes the list. A
    // file named directly is taken even though the folder pick passes over its extension.
    const QStringList expected = {path("m/b.wav"), path("m/A.WAV"), path("m/b.wav"), path("m/c.Wav")};
    const QStringList operands = {"m/b.wav", "m", "m/c.Wav"};
    struct Case {
        QStringList command;
        // A plain function pointer is enough because the lambdas below capture nothing.
        QString (*file_of)(const QString& line);
    };
    const Case cases[] = {
        {{"tags", "read"},
         [](const QString& line) {
             // A line that is not JSON yields an empty name here, so stray output breaks the
             // comparison instead of being passed over.
             return QJsonDocument::fromJson(line.toUtf8()).object().value("file").toString();
         }},
        {{"detect"}, [](const QString& line) { return line.section('\t', 0, 0); }},
    };
    for (const Case& c : cases) {
        const CliRun r = cli(c.command + operands);
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        QStringList files;
        for (const QString& line : lines) files << c.file_of(line);
        EXPECT_EQ(files, expected) << c.command.join(' ').toStdString() << "\n" << r.err.toStdString();
    }
}
