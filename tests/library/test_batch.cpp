// Batch rename, batch set and analyse all on generated WAV files.
#include "core/library/batch.h"
#include "core/library/batch_fs.h"
#include "core/library/index.h"

#include "core/i18n.h"

#include "../tags/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <atomic>
#include <chrono>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;

namespace {

// Gives each test its own temporary directory, which is deleted with the fixture. Files are made
// by `make`, handed to the batch functions, and then judged by the returned counts and log texts
// and by what is on disk: names, tags, covers and inodes. Since the logs are compared word for
// word, a changed message text means changing the tests as well.
class BatchFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The expected English texts below, such as "target already exists", depend on this
        // language.
        set_current_lang(QStringLiteral("en"));
    }
    QString path(const QString& name) const { return QDir(dir.path()).filePath(name); }
    // Writes a small WAV file and returns its path. The checks inside are EXPECT, because ASSERT
    // cannot be used in a function that returns a value.
    QString make(const QString& name, const TagMap& tags = {}, const Cover& cover = std::nullopt) {
        const QString p = path(name);
        EXPECT_TRUE(write_file(p, wav_file()));
        // With neither tags nor cover the file stays byte for byte what wav_file() returns, which
        // a later test uses to show that a file was not touched.
        if (!tags.empty() || cover) {
            EXPECT_EQ(write_tags(p, tags, cover).text, "gespeichert");
        }
        return p;
    }
    // Hidden and system entries are included so that a temporary file left behind shows up in the
    // comparison.
    QStringList names() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    }
    // An unchanged inode shows that the path still leads to the same file and not to a new one put
    // in its place. The struct is zeroed, so a failed stat gives 0.
    static ino_t inode(const QString& p) {
        struct stat st {};
        ::stat(QFile::encodeName(p).constData(), &st);
        return st.st_ino;
    }
};

} // namespace

TEST(RenameStem, PatternCleaningAndLeftOutNames) {
    struct Case {
        const char* pattern;
        TagMap tags;
        // An empty stem means that the pattern gives no usable name for these tags.
        const char* stem;
    };
    // Missing fields become empty, then the ends are trimmed: " - Intro" turns into "- Intro". An
    // unknown field such as {year} stays as written. Characters like / : ? and control characters
    // are dropped, not replaced, and dots and spaces go from both ends. Something must then be
    // left that counts as a word character: "___" passes, a lone hyphen or emoji does not.
    const Case cases[] = {
        {"{artist} - {title}", {{"title", "Intro"}}, "- Intro"},
        {"{artist} - {title}", {}, ""}, // a lone hyphen holds no word character
        {"{title}", {{"title", "AC/DC: Live"}}, "ACDC Live"},
        {"{album}", {{"album", "Hits Vol."}}, "Hits Vol"},
        {"{year} {title}", {{"title", "X"}}, "{year} X"},
        {"{title}", {{"title", "a\tb\x01<c>|?*\"\\"}}, "abc"},
        {" . {title} . ", {{"title", "Song"}}, "Song"},
        {"{tracknumber} {genre} {bpm} {date} {albumartist}",
         {{"tracknumber", "3"}, {"genre", "House"}, {"bpm", "128"}, {"date", "2020"}, {"albumartist", "V"}},
         "3 House 128 2020 V"},
        {"{title}", {{"title", "Сон"}}, "Сон"},
        {"___", {}, "___"},
        {"...", {}, ""},
        // Outside the BMP only letters and digits are word characters.
        {"{artist} - {title}", {{"title", "🎵"}}, ""},
        {"{title}", {{"title", "🎵🎶 ."}}, ""},
        {"{title} 🎵", {{"title", "Intro"}}, "Intro 🎵"},
        {"{artist} - {title}", {{"title", "𝐇𝐢"}}, "- 𝐇𝐢"},
        {"{title}", {{"title", "𠀋"}}, "𠀋"},
        {"{title}", {{"title", "- 𝟕"}}, "- 𝟕"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(rename_stem(QString::fromUtf8(c.pattern), c.tags), QString::fromUtf8(c.stem)) << c.pattern;
}

TEST_F(BatchFiles, PlanKeepsTheExtensionAndLeavesUnchangedNamesOut) {
    const QString a = make("a.WAV", {{"artist", "X"}, {"title", "One"}});
    const QString same = make("X - Two.wav", {{"artist", "X"}, {"title", "Two"}});
    const QString none = make("c.wav");
    // Only `a` yields a pair: `same` already has the planned name, and `none` has no tags, so its
    // stem is empty. The spaces around the pattern have no effect.
    const RenamePairs pairs = plan_rename({a, same, none}, "  {artist} - {title}  ");
    ASSERT_EQ(pairs.size(), 1);
    EXPECT_EQ(pairs[0].first, a);
    // The extension keeps its spelling, here capital .WAV.
    EXPECT_EQ(pairs[0].second, path("X - One.WAV"));
    EXPECT_TRUE(plan_rename({a}, "   ").isEmpty());
    EXPECT_EQ(rename_preview_rows(pairs), QStringList{"  a.WAV  →  X - One.WAV"});
}

TEST_F(BatchFiles, RunSkipsTakenNamesAndReplacesListEntriesInPlace) {
    const QString a = make("a.wav", {{"title", "Same"}});
    const QString b = make("b.wav", {{"title", "Same"}});
    const QString c = make("c.wav", {{"title", "Taken"}});
    const QString d = make("d.wav", {{"title", "Free"}});
    const QString taken = make("Taken.wav");
    const QStringList loaded{a, b, c, d};
    const RenamePairs pairs = plan_rename(loaded, "{title}");
    // All four files are planned although two want the same name and one wants a name in use.
    // Collisions are found only when the run gets to them.
    ASSERT_EQ(pairs.size(), 4);
    const RenameRun run = run_rename(pairs, loaded, c);
    EXPECT_EQ(run.ok, 2);
    EXPECT_EQ(run.skipped, 2);
    EXPECT_EQ(run.log, "  [SKIP] b.wav → target already exists\n  [SKIP] c.wav → target already exists\n");
    // The list keeps its order and length. `a` takes Same.wav first, so `b` is skipped and stays
    // under its old path, like `c`.
    EXPECT_EQ(run.files, (QStringList{path("Same.wav"), b, c, path("Free.wav")}));
    EXPECT_EQ(run.current, c);
    // The pairs are stored as new name, then old name, so they can go straight into
    // run_rename_undo. Skipped files are not among them.
    EXPECT_EQ(run.done, (RenamePairs{{path("Same.wav"), a}, {path("Free.wav"), d}}));
    EXPECT_EQ(read_file(taken), wav_file()); // the file that stood there is untouched
    EXPECT_EQ(rename_status(run, 1), "✓ 2 renamed, 2 skipped — 1 step(s) can be undone");

    // Undo: the earlier name of one file has been taken meanwhile.
    make("a.wav");
    // Same.wav cannot go back because a.wav exists again, but Free.wav still can: one blocked file
    // does not stop the rest of the step.
    const RenameRun back = run_rename_undo(run.done, run.files, path("Free.wav"));
    EXPECT_EQ(back.ok, 1);
    EXPECT_EQ(back.skipped, 1);
    EXPECT_EQ(back.log, "  [SKIP] Same.wav → target already exists\n");
    EXPECT_EQ(back.files, (QStringList{path("Same.wav"), b, c, d}));
    // The current file was the renamed one, so it follows to its earlier path.
    EXPECT_EQ(back.current, d);
    // With no steps left the second half of the message is omitted.
    EXPECT_EQ(rename_undo_status(back, 0), "↩ 1 renamed back, 1 skipped");
    EXPECT_EQ(rename_undo_status(back, 3), "↩ 1 renamed back, 1 skipped — 3 step(s) still available");
}

TEST_F(BatchFiles, UndoOfAFileNoLongerLoadedLeavesTheListAlone) {
    const QString a = make("a.wav", {{"title", "New"}});
    const RenameRun run = run_rename(plan_rename({a}, "{title}"), {a}, {});
    ASSERT_EQ(run.ok, 1);
    const QString other = make("other.wav");
    // The list passed in does not contain the renamed file. The move on disk still takes place,
    // and the list comes back as it was.
    const RenameRun back = run_rename_undo(run.done, {other}, other);
    EXPECT_EQ(back.ok, 1);
    EXPECT_EQ(back.files, QStringList{other});
    EXPECT_TRUE(QFileInfo::exists(a));
}

TEST_F(BatchFiles, UndoStackKeepsTwentyStepsOfRealRuns) {
    QString current = make("start.wav", {{"title", "n0"}});
    RenameUndoStack stack;
    // One run more than the stack holds. The title changes before each rename, so the file goes
    // from start.wav to n1.wav and on to n21.wav, one step per run.
    for (int i = 1; i <= 21; ++i) {
        ASSERT_EQ(
            update_tags(current, [&](TagMap& t, Cover&) { t["title"] = QStringLiteral("n%1").arg(i); }).text,
            "gespeichert");
        const RenameRun run = run_rename(plan_rename({current}, "{title}"), {current}, current);
        ASSERT_EQ(run.ok, 1) << i;
        current = run.current;
        push_rename_step(stack, run.done);
    }
    EXPECT_EQ(stack.size(), RENAME_UNDO_MAX);
    EXPECT_EQ(current, path("n21.wav"));
    // A run that renamed nothing adds no step, so it cannot push out an older one.
    push_rename_step(stack, {});
    EXPECT_EQ(stack.size(), RENAME_UNDO_MAX);
    QStringList loaded{current};
    while (!stack.isEmpty()) {
        // The newest step must come first, since the name an older step starts from exists again
        // only after the later ones are undone. Going from n21 back to n1 takes 20 steps.
        const RenameRun back = run_rename_undo(stack.takeLast(), loaded, loaded.first());
        ASSERT_EQ(back.ok, 1);
        loaded = back.files;
    }
    // The first run's step was dropped: the file keeps the name of that run.
    EXPECT_EQ(loaded, QStringList{path("n1.wav")});
    EXPECT_EQ(names(), QStringList{"n1.wav"});
}

TEST_F(BatchFiles, NoReplaceRenameRefusesAnExistingTarget) {
    const QString a = make("a.wav", {{"title", "A"}});
    const QString b = make("b.wav", {{"title", "B"}});
    // The result is an errno value, with 0 for success. The tags read afterwards show that neither
    // file was moved or overwritten.
    EXPECT_EQ(rename_no_replace(a, b), EEXIST);
    EXPECT_EQ(read_tags(a).at("title"), "A");
    EXPECT_EQ(read_tags(b).at("title"), "B");
    EXPECT_EQ(rename_no_replace(a, path("c.wav")), 0);
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(read_tags(path("c.wav")).at("title"), "A");
    // Only failure is required here, not a certain error number.
    EXPECT_NE(rename_no_replace(path("missing.wav"), path("d.wav")), 0);
}

TEST_F(BatchFiles, CaseOnlyRenames) {
    // A case-sensitive file system: the new spelling is simply free.
    const QString a = make("song.wav", {{"title", "Song"}});
    RenameRun run = run_rename(plan_rename({a}, "{title}"), {a}, a);
    EXPECT_EQ(run.ok, 1);
    EXPECT_EQ(names(), QStringList{"Song.wav"});
    // Another name of the same file that differs in case only must not be mistaken for the
    // file itself: the rename is refused and both names stay.
    const QString x = make("x.wav");
    // A hard link gives two names with one inode, so comparing inodes alone would take the target
    // for the source. POSIX rename() also reports success for such a pair without doing anything,
    // so the refusal has to come before it.
    ASSERT_EQ(::link(QFile::encodeName(x).constData(), QFile::encodeName(path("X.wav")).constData()), 0);
    // The pair is built by hand, so the run is tested without plan_rename.
    run = run_rename({{x, path("X.wav")}}, {x}, {});
    EXPECT_EQ(run.ok, 0);
    EXPECT_EQ(run.skipped, 1);
    EXPECT_TRUE(QFileInfo::exists(x));
    EXPECT_TRUE(QFileInfo::exists(path("X.wav")));
    EXPECT_EQ(names(), (QStringList{"Song.wav", "X.wav", "x.wav"}));
}

TEST_F(BatchFiles, BatchSetKeepsEverythingElseAndIsRepeatable) {
    const QByteArray cover = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray(64, 'p');
    // The fields besides genre, and the cover, are there to show that setting one field does not
    // lose the others.
    const TagMap before{
        {"title", "T"}, {"artist", "A"}, {"rg_gain", "-3.20 dB"}, {"rg_peak", "0.912000"}, {"comment", "c"}};
    const QString a = make("a.wav", before, cover);
    const QString flac = path("f.flac");
    ASSERT_TRUE(write_file(flac, flac_file({"TITLE=F"})));
    QString log;
    std::vector<int> progress;
    // The second round finds the genre already set and must give the same counts, log and file
    // content.
    for (int run = 0; run < 2; ++run) {
        log.clear();
        progress.clear();
        const BatchOutcome out = batch_set_files(
            {a, flac}, "genre", "House", [&](const QString& t) { log += t; },
            [&](int i) { progress.push_back(i); });
        EXPECT_EQ(out.ok, 1);
        EXPECT_EQ(out.errors, 1);
        EXPECT_EQ(log, "  ✓ a.wav\n  ✗ f.flac: Format nicht unterstützt\n");
        // Progress counts from 1 and also moves on for the file that failed.
        EXPECT_EQ(progress, (std::vector<int>{1, 2}));
        TagMap want = before;
        want["genre"] = "House";
        EXPECT_EQ(read_tags(a), want);
        EXPECT_EQ(read_cover(a), cover);
    }
    // An empty value removes the field.
    batch_set_files({a}, "genre", "", [](const QString&) {});
    // The whole map is compared, so the field must be gone and not just empty.
    EXPECT_EQ(read_tags(a), before);
    EXPECT_EQ(batch_set_display(""), "(leer)");
    EXPECT_EQ(batch_set_display("House"), "„House\"");
    EXPECT_EQ(batch_set_header("Genre", "", 2), "Batch Set Field — „Genre“ = (leer)  (2 file(s))\n\n");
    EXPECT_EQ(batch_set_summary({3, 0}), "\nDone — 3 updated");
    // The error part appears only when there are errors.
    EXPECT_EQ(batch_set_summary({3, 2}), "\nDone — 3 updated, 2 error(s)");
    EXPECT_EQ(batch_field_key("Album-Künstler"), "albumartist");
    // A label that is not among the batch fields gives an empty key.
    EXPECT_EQ(batch_field_key("Titel"), "");
    EXPECT_EQ(batch_fields().size(), 10u);
}

TEST_F(BatchFiles, AnalyseAllWritesResultsAndLogsInListOrder) {
    const QString a = make("a.wav", {{"bpm", "90"}, {"title", "A"}});
    const QString b = make("b.wav");
    const QString c = make("c.wav");
    const QString d = make("d.wav");
    const QString flac = path("e.flac");
    ASSERT_TRUE(write_file(flac, flac_file({"TITLE=F"})));
    // Atomic because the detector runs on the pool's threads: one sets the flag while another
    // waits for it.
    std::atomic<bool> last_done{false};
    // Stands in for real audio analysis, so the results are fixed. The three strings are BPM, key
    // and error text.
    const Detector fake = [&](const QString& p) -> Detection {
        const QString n = QFileInfo(p).fileName();
        if (n == "a.wav") {
            // The first file finishes last, so the pool must hold its neighbours' lines back.
            for (int i = 0; i < 5000 && !last_done; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            return {"", "Am", ""};
        }
        if (n == "b.wav") return {"128", "F#", ""};
        if (n == "c.wav") return {"", "", ""};
        if (n == "d.wav") return {"", "", "kaputt"};
        last_done = true;
        return {"100", "", ""};
    };
    QString log;
    std::mutex m;
    const BatchOutcome out = analyse_all_files(
        {a, b, c, d, flac},
        [&](const QString& t) {
            // The callback may be called from different threads, and appending to a QString from
            // two at once is a data race.
            std::lock_guard lock(m);
            log += t;
        },
        {}, 2, fake);
    EXPECT_EQ(log, "  ✓ a.wav  (Tonart Am)\n"
                   "  ✓ b.wav  (BPM 128, Tonart F#)\n"
                   "  — c.wav: no result\n"
                   "  ✗ d.wav: kaputt\n"
                   "  ✗ e.flac: Format nicht unterstützt\n");
    // Counted as ok are a.wav and b.wav, as errors d.wav and e.flac. A file without a result,
    // c.wav, is in neither number.
    EXPECT_EQ(out.ok, 2);
    EXPECT_EQ(out.errors, 2);
    // The detector gave no BPM for this file, so the old value 90 stays; an empty result does not
    // erase a field.
    EXPECT_EQ(read_tags(a), (TagMap{{"bpm", "90"}, {"key", "Am"}, {"title", "A"}}));
    EXPECT_EQ(read_tags(b), (TagMap{{"bpm", "128"}, {"key", "F#"}}));
    EXPECT_EQ(analyse_all_summary(out), "\nDone — 2 analysed, 2 error(s)");
    EXPECT_EQ(analyse_all_header(5), "Detect BPM + Key — 5 file(s)\n\n");

    // Values already in place: the file is not rewritten, the line is the same.
    const ino_t before = inode(b);
    log.clear();
    analyse_all_files(
        {b}, [&](const QString& t) { log += t; }, {}, 1, fake);
    EXPECT_EQ(log, "  ✓ b.wav  (BPM 128, Tonart F#)\n");
    // The same inode as before the second run shows that no new file was put in place of b.wav.
    EXPECT_EQ(inode(b), before);
}

TEST_F(BatchFiles, RenameWhileBatchSetWritesKeepsEveryFileOnce) {
    constexpr int N = 40;
    QStringList files;
    for (int i = 0; i < N; ++i)
        files << make(QStringLiteral("f%1.wav").arg(i), {{"title", QStringLiteral("t%1").arg(i)}});
    // Planned before the threads start, because the new names come from the tags that the writer
    // is about to rewrite.
    const RenamePairs pairs = plan_rename(files, "{title}");
    ASSERT_EQ(pairs.size(), N);
    // Each result is written by one thread and read only after both joins, so no lock is needed.
    BatchOutcome set;
    RenameRun run;
    std::thread writer([&] { set = batch_set_files(files, "genre", "Techno", [](const QString&) {}); });
    std::thread renamer([&] { run = run_rename(pairs, files, {}); });
    writer.join();
    renamer.join();
    EXPECT_EQ(run.ok, N);
    // How many writes succeed depends on timing, since a file may already have moved when its turn
    // comes. Only the sum is fixed: each file counts once, as ok or as error.
    EXPECT_EQ(set.ok + set.errors, N);
    // Every file exactly once, under its new name, no temporary left; the written tags
    // travelled with the files.
    const QStringList now = names();
    EXPECT_EQ(now.size(), N) << now.join(' ').toStdString();
    int with_genre = 0;
    for (int i = 0; i < N; ++i) {
        const QString p = path(QStringLiteral("t%1.wav").arg(i));
        ASSERT_TRUE(QFileInfo::exists(p)) << i;
        const TagMap t = read_tags(p);
        EXPECT_EQ(t.at("title"), QStringLiteral("t%1").arg(i));
        if (t.count("genre")) ++with_genre;
    }
    // A write reported as ok must be found under the new name, and one reported as an error must
    // not have set the genre.
    EXPECT_EQ(with_genre, set.ok);
}

// The batch tools' moves tell the library index, which carries the entry over to the new
// name instead of reading the file again.
TEST_F(BatchFiles, AMoveCarriesTheIndexEntryOver) {
    const QString a = make("a.wav", {{"title", "Night"}});
    LibraryIndex index;
    // The entry has to be in the index before the move, otherwise there is nothing to carry over.
    index.fill({a});
    const int64_t before = index.reads();
    const QString to = path("Night.wav");
    ASSERT_TRUE(move_file_safely(a, to, false).ok());
    // Fetched before the counter is compared, so that a read caused by this request would show up
    // too.
    const EntryPtr e = index.entries({to})[0];
    EXPECT_EQ(index.reads(), before);
    // The name is the new one while the title is still known, so the entry was adapted and not
    // merely kept.
    EXPECT_EQ(e->name, "Night.wav");
    EXPECT_EQ(e->tag("title"), "Night");
}
