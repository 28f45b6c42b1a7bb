// The library index on real files: re-validation by stat, updates from the tag layer,
// moves, and the workers.
#include "core/library/panel.h"

#include "../tags/test_files.h"

#include <QDir>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>

using namespace sorvane;
using namespace tagtest;

namespace {

// Checks LibraryIndex against real files in a temporary folder, mostly by comparing reads() before
// and after a step to see whether files were read again. fill() and load() bring files in,
// entries() returns them in the order asked for and notices changes on disk, and the changed
// callback names the paths that were updated. Saves and moves go through the tag layer's own
// functions, which are never handed the index, so these tests also cover the link between the two.
class IndexFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString make_mp3(const QString& name, const TagMap& tags) {
        const QString p = dir.filePath(name);
        // EXPECT is used because the ASSERT macros cannot be used in a function that returns a
        // value.
        EXPECT_TRUE(write_file(p, mpeg_audio(4)));
        if (!tags.empty()) {
            EXPECT_EQ(write_tags(p, tags, std::nullopt).text, "gespeichert");
        }
        return p;
    }
};

QStringList names(const Entries& es) {
    QStringList out;
    for (const EntryPtr& e : es) out << e->name;
    return out;
}

} // namespace

TEST_F(IndexFiles, AnEditByAnotherProgramBetweenTwoFilterCallsShowsUp) {
    const QString a = make_mp3("a.mp3", {{"title", "Deep"}}), b = make_mp3("b.mp3", {{"title", "Other"}});
    LibraryIndex index;
    const QStringList files{a, b};
    index.fill(files);
    // Neither title contains "house" yet, so the later match can only come from the rewritten tag.
    EXPECT_EQ(names(filter_entries(index.entries(files), "house")), QStringList{});
    // another program rewrites b's tag (not through this process's tag layer)
    ASSERT_TRUE(write_file(b, tag(3, frame("TIT2", text0("Deep House Anthem"))) + mpeg_audio(4)));
    // No recheck or wait is requested: entries() itself must notice the change and read b.mp3
    // before it returns, hence the check that the entry is not pending.
    const Entries now = index.entries(files);
    EXPECT_EQ(names(filter_entries(now, "house")), QStringList{"b.mp3"});
    EXPECT_FALSE(now[1]->pending);
    // and a file that vanished is shown as unreadable instead of with its old tags
    ASSERT_TRUE(QFile::remove(a));
    // A vanished file keeps its place in the result, so index 0 is still a.mp3.
    const EntryPtr gone = index.entries(files)[0];
    EXPECT_FALSE(gone->stamp.exists);
    EXPECT_TRUE(gone->tags.empty());
}

TEST_F(IndexFiles, ASaveUpdatesOneEntryWithoutReadingTheOthers) {
    QStringList files;
    for (int i = 0; i < 6; ++i) files << make_mp3(QStringLiteral("%1.mp3").arg(i), {{"title", "t"}});
    LibraryIndex index;
    std::mutex m;
    QStringList changed;
    index.set_changed_callback([&](const QStringList& paths) {
        // The callback can be run by a worker thread, so the list is guarded here and wherever the
        // test touches it.
        std::lock_guard<std::mutex> lock(m);
        changed << paths;
    });
    index.fill(files);
    const int64_t before = index.reads();
    {
        std::lock_guard<std::mutex> lock(m);
        // Drops what fill() may have announced, so that only the save below is left to compare.
        changed.clear();
    }
    ASSERT_EQ(update_tags(files[2], [](TagMap& t, Cover&) { t["artist"] = "Lanterns"; }).text, "gespeichert");
    // The one extra read is the saved file, and it has happened by the time update_tags() returns.
    EXPECT_EQ(index.reads(), before + 1);
    {
        std::lock_guard<std::mutex> lock(m);
        EXPECT_EQ(changed, QStringList{files[2]});
    }
    const Entries es = index.entries(files);
    EXPECT_EQ(index.reads(), before + 1); // everything else is still valid
    EXPECT_EQ(es[2]->tag("artist"), "Lanterns");
    EXPECT_EQ(es[2]->colour, RowColour::Ok);
    // This file has a title but no artist, while the saved one now has both and is Ok.
    EXPECT_EQ(es[3]->colour, RowColour::Partial);
}

TEST_F(IndexFiles, AMoveCarriesTheEntryOver) {
    const QString a = make_mp3("a.mp3", {{"title", "Night"}, {"artist", "A"}});
    LibraryIndex index;
    index.fill({a});
    const int64_t before = index.reads();
    const QString to = dir.filePath("Night.mp3");
    ASSERT_EQ(move_file(a, to), "");
    const EntryPtr e = index.entries({to})[0];
    // The entry is taken over under its new path without opening the file.
    EXPECT_EQ(index.reads(), before);
    EXPECT_EQ(e->name, "Night.mp3");
    EXPECT_EQ(e->tag("title"), "Night");
    // The name is part of the filter text, so that text must be rebuilt on a move. The suffix
    // matters: the title "Night" alone would not contain "night.mp3".
    EXPECT_TRUE(e->filter_text.contains("night.mp3"));
}

TEST_F(IndexFiles, WorkersFillALoadedListAndSayWhich) {
    QStringList files;
    for (int i = 0; i < 40; ++i)
        files << make_mp3(QStringLiteral("%1.mp3").arg(i, 2, 10, QLatin1Char('0')), {{"bpm", "nan"}});
    files << dir.filePath("missing.mp3");
    // Atomic because two workers may announce at once, and declared before the index so that it
    // outlives it.
    std::atomic<int> announced{0};
    LibraryIndex index(2);
    index.set_changed_callback([&](const QStringList& paths) { announced += int(paths.size()); });
    index.load(files);
    const Entries early = index.entries(files); // usable at once, placeholders where not read yet
    EXPECT_EQ(early.size(), size_t(files.size()));
    index.wait_idle();
    // 40 songs and the missing file make 41: a file that cannot be read is announced too.
    EXPECT_EQ(announced.load(), files.size());
    Entries es = index.entries(files);
    for (const EntryPtr& e : es) EXPECT_FALSE(e->pending) << e->path.toStdString();
    // A real NaN compares false with everything and would break the ordering the sort relies on.
    // With equal tempos, 00.mp3 must stay first and the missing file last.
    sort_entries(es, SortOption::BpmDesc); // "nan" counts as 0
    EXPECT_EQ(names(es).first(), "00.mp3");
    EXPECT_FALSE(es.back()->readable);
}

// Before the first paint the panel reads small lists within a budget; what the budget leaves
// (a slow drive) is read by the workers, never lost.
TEST_F(IndexFiles, AFillWithASpentBudgetLeavesTheRestToTheWorkers) {
    QStringList files;
    for (int i = 0; i < 30; ++i) files << make_mp3(QStringLiteral("%1.mp3").arg(i), {{"title", "T"}});
    LibraryIndex index(1);
    index.load(files);
    // A budget of 0 leaves fill() no time, while the worker may already be busy with the same
    // files.
    index.fill(files, 0);
    index.wait_idle();
    for (const EntryPtr& e : index.entries(files)) EXPECT_FALSE(e->pending) << e->path.toStdString();
    // Exactly 30 reads: a file handled by both fill() and the worker would push the count higher.
    EXPECT_EQ(index.reads(), files.size());
}

TEST_F(IndexFiles, WavTechnicalDataFromLibsndfile) {
    const QString p = dir.filePath("t.wav");
    // 24100 frames at 8000 Hz last 3.0125 seconds, shown as 0:03; the exact frame count is checked
    // separately below.
    ASSERT_TRUE(write_file(p, wav_file({}, 8000 * 3 + 100, 8000)));
    LibraryIndex index;
    const EntryPtr e = index.entry(p);
    const QStringList cells = info_cells(*e);
    EXPECT_EQ(cells[INFO_COL_FORMAT], "WAV");
    EXPECT_EQ(cells[INFO_COL_RATE], "8 kHz");
    EXPECT_EQ(cells[INFO_COL_DEPTH], "8");
    EXPECT_EQ(cells[INFO_COL_CHANNELS], "1");
    EXPECT_EQ(cells[INFO_COL_DURATION], "0:03");
    EXPECT_EQ(e->audio.frames, 8000 * 3 + 100);
    EXPECT_EQ(e->audio.samplerate, 8000);
}

TEST_F(IndexFiles, Mp3TechnicalDataAndBitRate) {
    const QString p = make_mp3("x.mp3", {{"bpm", "128"}});
    LibraryIndex index;
    const QStringList cells = info_cells(*index.entry(p));
    EXPECT_EQ(cells[INFO_COL_FORMAT], "MP3");
    // 44100 Hz is shown in whole kilohertz.
    EXPECT_EQ(cells[INFO_COL_RATE], "44 kHz");
    EXPECT_EQ(cells[INFO_COL_BPM], "128");
    // The bit rate comes from the audio and the equal BPM figure from the tag.
    EXPECT_EQ(cells[INFO_COL_KBPS], "128 kbps");
    EXPECT_EQ(cells[INFO_COL_KEY], QString::fromUtf8("\u2014"));
}

TEST_F(IndexFiles, ACallbackThatSavesAgainDoesNotHang) {
    const QString a = make_mp3("a.mp3", {{"title", "t"}});
    LibraryIndex index;
    index.fill({a});
    int calls = 0;
    // Set after fill(), so only saves are counted. The callback saves again from inside the first
    // save's notification, which would deadlock if the index still held a plain lock while calling
    // it.
    index.set_changed_callback([&](const QStringList&) {
        // Only the first call saves; otherwise each save would trigger another without end.
        if (++calls == 1) {
            EXPECT_EQ(write_tags(a, {{"title", "second"}}, std::nullopt).text, "gespeichert");
        }
    });
    ASSERT_EQ(write_tags(a, {{"title", "first"}}, std::nullopt).text, "gespeichert");
    EXPECT_EQ(calls, 2);
    // The inner save reached the disk last, so finishing the outer one must not bring "first"
    // back.
    EXPECT_EQ(index.entries({a})[0]->tag("title"), "second");
}
