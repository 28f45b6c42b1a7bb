// sorvane-cli's batch tag tools and library organisation on generated files, in English.
#include "core/tags/tags.h"

#include "../tags/test_files.h"
#include "tests/cli_run.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using sorvane::testing::CliRun;
using sorvane::testing::run_cli;

namespace {

// Gives each test two temporary folders: home holds the settings, dir holds the audio files and is
// where the CLI runs. A test builds its input with make, runs the program through cli, then checks
// the exit status, the exact printed text and what is on disk. Paths in the arguments are relative
// to dir, while the printed lists hold full paths, hence the comparisons with path().
class BatchCli : public ::testing::Test {
protected:
    QTemporaryDir home, dir;
    void SetUp() override {
        // The expected texts below are the English ones, so the language has to be in place before
        // the first run.
        ASSERT_TRUE(write_file(QDir(home.path()).filePath(".sorvane_config.json"), "{\"lang\": \"en\"}"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("m"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("out"));
    }
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    // Uses EXPECT instead of ASSERT because GoogleTest's fatal assertions need a function
    // returning void, and this one returns the path. A failed write is therefore reported, but the
    // test goes on.
    QString make(const QString& rel, const TagMap& tags) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        EXPECT_TRUE(write_file(p, wav_file()));
        EXPECT_EQ(write_tags(p, tags, std::nullopt).text, "gespeichert");
        return p;
    }
    CliRun cli(const QStringList& args) const { return run_cli(args, home.path(), dir.path()); }
};

} // namespace

TEST_F(BatchCli, RenameDryRunRunAndUndoThroughTheJournal) {
    const QString a = make("m/a.wav", {{"artist", "X"}, {"title", "One"}});
    const QString b = make("m/b.wav", {{"artist", "X"}, {"title", "One"}});
    const QString c = make("m/c.wav", {});
    // a and b carry the same tags and so get the same target. The dry run prints both pairs
    // without looking for the clash; c has no tags and is left out.
    CliRun r = cli({"rename", "--pattern", "{artist} - {title}", "--dry-run", "m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, a + "\t" + path("m/X - One.wav") + "\n" + b + "\t" + path("m/X - One.wav") + "\n");
    EXPECT_EQ(cli({"rename", "--pattern", "{artist} - {title}", "--dry-run", "m/c.wav"}).out,
              "No renames needed\n");

    // The real run goes in argument order: a takes the name, b then finds it taken and is skipped,
    // c needs no change. The printed list keeps that order and holds the new path for a and the
    // old paths for b and c.
    r = cli({"rename", "--pattern", "{artist} - {title}", "--journal", "j.json", "--print-list", "m/a.wav",
             "m/b.wav", "m/c.wav"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "  [SKIP] b.wav → target already exists\n"
                     "✓ 1 renamed, 1 skipped — 1 step(s) can be undone\n" +
                         path("m/X - One.wav") + "\n" + b + "\n" + c + "\n");
    // each pair: [present, earlier, size, modification time]
    const QJsonArray steps = QJsonDocument::fromJson(read_file(path("j.json"))).array();
    // One run is one step, and a step holds only the renames that happened: one pair for a,
    // nothing for the skipped b.
    ASSERT_EQ(steps.size(), 1);
    ASSERT_EQ(steps[0].toArray().size(), 1);
    const QJsonArray pair = steps[0].toArray()[0].toArray();
    ASSERT_EQ(pair.size(), 4);
    EXPECT_EQ(pair[0].toString(), path("m/X - One.wav"));
    EXPECT_EQ(pair[1].toString(), a);
    // JSON numbers are doubles, so the file size is converted before the comparison.
    EXPECT_EQ(pair[2].toDouble(), double(QFileInfo(path("m/X - One.wav")).size()));

    // The list passed in names a by its new path. Undo answers with the old path in the same
    // position and hands b back as it was.
    r = cli({"rename-undo", "--journal", "j.json", "--print-list", "m/X - One.wav", "m/b.wav"});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "↩ 1 renamed back\n" + a + "\n" + b + "\n");
    EXPECT_TRUE(QFileInfo::exists(a));
    // An empty journal: nothing printed, nothing done.
    r = cli({"rename-undo", "--journal", "j.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // A missing journal counts as an empty one: status 0 and no output.
    r = cli({"rename-undo", "--journal", "missing.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    // A journal that is not one is refused, not overwritten.
    ASSERT_TRUE(write_file(path("bad.json"), "{\"x\": 1}"));
    r = cli({"rename", "--pattern", "{title}", "--journal", "bad.json", "m/c.wav", "m/a.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(read_file(path("bad.json")), QByteArray("{\"x\": 1}"));
    // a has the title One and would have become One.wav, so its presence shows that the journal is
    // checked before the first rename.
    EXPECT_TRUE(QFileInfo::exists(a));
    // Status 2 stands for a wrong call, here a missing pattern and a missing journal option;
    // status 1 above is a run that failed.
    EXPECT_EQ(cli({"rename", "m"}).status, 2);
    EXPECT_EQ(cli({"rename-undo"}).status, 2);
}

TEST_F(BatchCli, BatchSetPrintsTheLog) {
    const QString a = make("m/a.wav", {{"title", "A"}});
    // The FLAC file is there to fail: one unsupported file gives an error line and status 1, yet
    // a.wav before it is still updated.
    ASSERT_TRUE(write_file(path("m/f.flac"), flac_file({"TITLE=F"})));
    CliRun r = cli({"batch-set", "--field", "Album-Künstler", "--value", " V ", "m/a.wav", "m/f.flac"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Batch Set Field — „Album-Künstler“ = „V\"  (2 file(s))\n\n"
                     "  ✓ a.wav\n  ✗ f.flac: Format nicht unterstützt\n\nDone — 1 updated, 1 error(s)\n");
    // The value was given as " V " and is stored without the outer spaces.
    EXPECT_EQ(read_tags(a).at("albumartist"), "V");
    // An empty value removes the field. Afterwards the tag map equals the one the file started
    // with, without an empty albumartist entry.
    r = cli({"batch-set", "--field", "Album-Künstler", "--value", "", "m/a.wav"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out,
              "Batch Set Field — „Album-Künstler“ = (leer)  (1 file(s))\n\n  ✓ a.wav\n\nDone — 1 updated\n");
    EXPECT_EQ(read_tags(a), (TagMap{{"title", "A"}}));
    // Title is not among the fields this command accepts, and leaving out --value is not the same
    // as giving an empty one. Both are wrong calls with status 2.
    EXPECT_EQ(cli({"batch-set", "--field", "Title", "--value", "x", "m/a.wav"}).status, 2);
    EXPECT_EQ(cli({"batch-set", "--field", "Genre", "m/a.wav"}).status, 2);
}

TEST_F(BatchCli, AnalyseAllPrintsTheLog) {
    make("m/a.wav", {{"title", "A"}});
    // The generated file has no meaningful tempo or key, so the test checks the frame of the log
    // and not the detected values. The last check keeps the progress counter out of standard
    // output.
    const CliRun r = cli({"analyse-all", "m"});
    EXPECT_TRUE(r.out.startsWith("Detect BPM + Key — 1 file(s)\n\n  ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(" a.wav")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("\nDone — ")) << r.out.toStdString();
    EXPECT_TRUE(r.out.endsWith("\n"));
    EXPECT_FALSE(r.out.contains("[1/1]"));
}

TEST_F(BatchCli, AutosortDryRunMoveAndCopy) {
    const QString a = make("m/a.wav", {{"genre", "House"}, {"artist", "AC/DC"}});
    const QString b = make("m/b.wav", {{"genre", "Pop"}});
    // Stands exactly where b goes under the default pattern: genre Pop, and no artist, which gives
    // the folder Unbekannt.
    const QString foreign = make("out/Pop/Unbekannt/b.wav", {{"title", "foreign"}});
    CliRun r = cli({"autosort", "--dest", "out", "--dry-run", "m"});
    EXPECT_EQ(r.status, 0);
    // The slash in AC/DC becomes an underscore, otherwise it would open another folder level. The
    // dry run lists b's destination although a file is already there.
    EXPECT_EQ(r.out, "2 file(s) will be moved:\n  a.wav\n    → " + path("out/House/AC_DC/a.wav") +
                         "\n  b.wav\n    → " + path("out/Pop/Unbekannt/b.wav") + "\n");
    // The pattern {genre} leads to out/Pop/b.wav, one level above the foreign file, so nothing
    // clashes and both copies succeed.
    r = cli({"autosort", "--dest", "out", "--copy", "--pattern", "{genre}", "m"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "Auto-Sort: 2 file(s) copied\n");
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(QFileInfo::exists(path("out/Pop/b.wav")));
    r = cli({"autosort", "--dest", "out", "--print-list", "m/a.wav", "m/b.wav"});
    EXPECT_EQ(r.status, 1);
    // The foreign file at b's destination never enters the list.
    EXPECT_EQ(r.out, "Auto-Sort: 1 file(s) moved, 1 error(s)\n" + path("out/House/AC_DC/a.wav") + "\n");
    EXPECT_EQ(read_tags(foreign).at("title"), "foreign");
    EXPECT_TRUE(QFileInfo::exists(b));
    // From out, the pattern ../x would lead to the folder x beside it. The file is counted as an
    // error and that folder is not created.
    r = cli({"autosort", "--dest", "out", "--pattern", "../x", "m/b.wav"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Auto-Sort: 0 file(s) moved, 1 error(s)\n");
    EXPECT_FALSE(QFileInfo::exists(path("x")));
    // A destination that does not exist fails at run time with status 1; leaving out --dest is a
    // wrong call with status 2.
    EXPECT_EQ(cli({"autosort", "--dest", "missing", "m"}).status, 1);
    EXPECT_EQ(cli({"autosort", "m"}).status, 2);
}

TEST_F(BatchCli, DuplicatesGenresWheelAndHarmonicOrder) {
    const QString a =
        make("m/a.wav", {{"title", "Beyoncé"}, {"artist", "X"}, {"genre", "house"}, {"key", "Am"}});
    const QString b =
        make("m/b.wav", {{"title", "BEYONCE"}, {"artist", "X"}, {"genre", "HOUSE"}, {"key", "B"}});
    const QString c = make("m/c.wav", {{"title", "Other"}, {"genre", "house"}, {"key", "Dbm"}});
    CliRun r = cli({"duplicates", "m"});
    // Titles match without regard to case and accents, and the heading takes its spelling from the
    // first file of the group.
    EXPECT_EQ(r.out, "1 duplicate group(s), 2 files\n  X — Beyoncé\n    a.wav  (0 KB)  " + path("m") +
                         "\n    b.wav  (0 KB)  " + path("m") + "\n\n");
    EXPECT_EQ(cli({"duplicates", "m/a.wav", "m/c.wav"}).out, "No duplicates found.\n");
    // c has no artist, so its key ends at the bar with nothing after it.
    EXPECT_EQ(cli({"duplicates", "--keys", "m/c.wav"}).out, "other|\t" + c + "\n");

    r = cli({"genre-normalize", "m"});
    EXPECT_EQ(r.out, "2 genre(s) to normalise\nHOUSE\t1\tHouse\nhouse\t2\tHouse\n");
    // An empty replacement rejects the proposal for HOUSE. That leaves a and c to change, and b
    // keeps its spelling.
    r = cli({"genre-normalize", "--apply", "--set", "HOUSE=", "m"});
    EXPECT_EQ(r.out, "Genre normalised: 2 file(s) changed\n");
    EXPECT_EQ(read_tags(b).at("genre"), "HOUSE");
    EXPECT_EQ(read_tags(c).at("genre"), "House");
    EXPECT_EQ(cli({"genre-normalize", "m/a.wav"}).out, "All genre tags are already consistent.\n");
    EXPECT_EQ(cli({"genre-normalize", "--set", "x", "m"}).status, 2);

    r = cli({"camelot-wheel", "m"});
    const QStringList lines = r.out.split('\n');
    // 24 wheel lines and the legend make 25; splitting at the final line break adds an empty 26th
    // entry.
    ASSERT_EQ(lines.size(), 26);
    EXPECT_EQ(lines[0], "1B\tB\t1");
    EXPECT_EQ(lines[1], "1A\tG#m\t0");
    // Number n has its B line at index 2(n-1) and its A line right after it, so 8A is at 2*7+1 =
    // 15 and 12A at 23.
    EXPECT_EQ(lines[15], "8A\tAm\t1");
    EXPECT_EQ(lines[23], "12A\tC#m\t1");
    EXPECT_EQ(lines[24], "3 track(s) with key tag  ·  0 without key tag");
    // The keys B, Am and Dbm have the codes 1B, 8A and 12A, which puts the files in the order b,
    // a, c.
    EXPECT_EQ(cli({"harmonic-sort", "m"}).out, b + "\n" + a + "\n" + c + "\n");
}
