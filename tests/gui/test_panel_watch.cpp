// The file panel sees edits by other programs through the folder watcher, without a stat of
// every file on every keystroke.
#include "core/library/panel.h"
#include "screens/file_panel.h"
#include "screens/info_screen.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/list_view_util.h"
#include "tests/tags/test_files.h"

#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using sorvane::testing::wait_until;

namespace {

struct Watch : ::testing::Test {
    App app;
    FilePanel* p = nullptr;
    QTemporaryDir dir;
    ScriptedDialogsGuard dlg;
    QStringList files;
    void SetUp() override {
        p = app.file_panel();
        ASSERT_NE(p, nullptr);
        for (const char* name : {"a.mp3", "b.mp3", "c.mp3"}) {
            const QString path = dir.filePath(name);
            ASSERT_TRUE(write_file(path, mpeg_audio(4)));
            ASSERT_EQ(write_tags(path, {{"title", "Old"}}, std::nullopt).text, "gespeichert");
            files << path;
        }
        dlg->paths.push_back(dir.path());
        sorvane::testing::named<QPushButton>(&app, "id3_pick_folder_btn")->click();
        ASSERT_TRUE(wait_until(
            [&] { return app.files().files().size() == 3 && app.files().index().pending() == 0; }));
        ASSERT_EQ(p->watched_folders(), QStringList{dir.path()});
    }
    // The tags another program wrote: an ID3 tag of its own in front of the audio.
    static QByteArray edited(const char* title, const char* artist) {
        return tag(3, frame("TIT2", text0(title)) + frame("TPE1", text0(artist))) + mpeg_audio(4);
    }
    QString row_colour(int row) const {
        return sorvane::testing::row_colour(sorvane::testing::named<QListView>(&app, "id3_listbox"), row);
    }
};

} // namespace

// A program that saves by writing a new file and renaming it over the old one (as this one
// does): the folder reports it, and the row turns black with no keystroke in between.
TEST_F(Watch, AnEditByAnotherProgramShowsInTheListWithinASecond) {
    ASSERT_NE(row_colour(1), "#000000");
    const QString tmp = dir.filePath(".b.mp3.part");
    ASSERT_TRUE(write_file(tmp, edited("New", "Somebody")));
    QElapsedTimer t;
    t.start();
    ASSERT_TRUE(QFile::remove(files[1]));
    ASSERT_TRUE(QFile::rename(tmp, files[1]));
    EXPECT_TRUE(wait_until([&] { return row_colour(1) == "#000000"; }, 1000)) << t.elapsed();
    EXPECT_EQ(app.files().index().cached_entries({files[1]})[0]->tag("artist"), "Somebody");
    // a new file in the folder is no loaded file: nothing else changes
    ASSERT_TRUE(write_file(dir.filePath("d.mp3"), mpeg_audio(4)));
    EXPECT_FALSE(wait_until([&] { return app.files().files().size() != 3; }, 300));
}

// A program that writes into the file in place: Linux reports no such write to a folder's
// watcher, so the files are looked at again when the window becomes active.
TEST_F(Watch, AnInPlaceEditIsSeenWhenTheWindowIsActiveAgain) {
    {
        QFile f(files[2]);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const QByteArray data = edited("New", "Somebody");
        ASSERT_EQ(f.write(data), data.size());
    }
    for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    p->_id3_recheck_all(); // what activation calls
    EXPECT_TRUE(wait_until([&] { return row_colour(2) == "#000000"; }, 1000));
}

// File info takes the loaded files' entries as the watcher keeps them: another program's edit
// shows when the screen is shown, and a file that changed unseen in a watched folder is not
// looked at again until something reports it.
TEST_F(Watch, FileInfoShowsWhatTheWatcherReported) {
    InfoScreen* info = app.screen<InfoScreen>();
    ASSERT_NE(info, nullptr);
    auto* tree = sorvane::testing::named<QTreeView>(&app, "info_tree");
    ASSERT_NE(tree, nullptr);
    const auto bpm = [&](int row) { return tree->model()->index(row, INFO_COL_BPM).data().toString(); };
    info->shown();
    ASSERT_EQ(bpm(1), "—");

    const QString tmp = dir.filePath(".b.mp3.part");
    ASSERT_TRUE(
        write_file(tmp, tag(3, frame("TIT2", text0("New")) + frame("TBPM", text0("128"))) + mpeg_audio(4)));
    ASSERT_TRUE(QFile::remove(files[1]));
    ASSERT_TRUE(QFile::rename(tmp, files[1]));
    ASSERT_TRUE(
        wait_until([&] { return app.files().index().cached_entries({files[1]})[0]->tag("bpm") == "128"; }));
    info->shown();
    EXPECT_EQ(bpm(1), "128");

    // written in place: no folder event, so the entry stands until the window is active again
    {
        QFile f(files[2]);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite | QIODevice::Truncate));
        const QByteArray data = tag(3, frame("TBPM", text0("90"))) + mpeg_audio(4);
        ASSERT_EQ(f.write(data), data.size());
    }
    info->shown();
    EXPECT_EQ(bpm(2), "—");
    p->_id3_recheck_all(); // what activation calls
    ASSERT_TRUE(
        wait_until([&] { return app.files().index().cached_entries({files[2]})[0]->tag("bpm") == "90"; }));
    info->shown();
    EXPECT_EQ(bpm(2), "90");
}
