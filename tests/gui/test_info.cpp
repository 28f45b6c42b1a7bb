// The File info screen: rows from the library index, heading clicks, rebuilds after loads
// and saves.
#include "core/i18n.h"
#include "core/library/panel.h"
#include "screens/file_panel.h"
#include "screens/info_screen.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "tests/gui/gui_util.h"
#include "tests/tags/test_files.h"

#include <QHeaderView>
#include <QLabel>
#include <QTemporaryDir>
#include <QTreeView>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using sorvane::testing::wait_until;

namespace {

// 16-bit PCM WAV of silence.
QByteArray pcm16_wav(int channels, uint32_t rate, int seconds) {
    // Bytes per frame, one 16-bit sample for each channel. Stereo gives 4, and at 44100 Hz that
    // makes a byte rate of 176400.
    const uint32_t block = uint32_t(channels) * 2;
    // The fields stand in the order the WAV format fixes: format tag 1 for PCM, channels, sample
    // rate, byte rate, frame size and bits per sample.
    const QByteArray fmt = le16(1) + le16(uint16_t(channels)) + le32(rate) + le32(rate * block) +
                           le16(uint16_t(block)) + le16(16);
    // The size is worked out in qsizetype, as the first factor is cast. For 187 seconds of stereo
    // at 44100 Hz it comes to 32986800 bytes.
    return riff(chunk("fmt ", fmt) + chunk("data", QByteArray(qsizetype(rate) * block * seconds, '\0')));
}

// The screen, the table and the status label are borrowed from the App, which is built together
// with the fixture. Expected texts come from _() and the shared info functions, so the tests do
// not depend on the language in force.
struct Info : ::testing::Test {
    App app;
    InfoScreen* s = nullptr;
    QTreeView* tree = nullptr;
    QLabel* status = nullptr;
    QTemporaryDir dir;
    void SetUp() override {
        s = app.screen<InfoScreen>();
        ASSERT_NE(s, nullptr);
        tree = sorvane::testing::named<QTreeView>(&app, "info_tree");
        status = sorvane::testing::named<QLabel>(&app, "info_status_lbl");
        ASSERT_NE(tree, nullptr);
        ASSERT_NE(status, nullptr);
    }
    QString make(const QString& name, const QByteArray& audio, const TagMap& tags) {
        const QString path = dir.filePath(name);
        EXPECT_TRUE(write_file(path, audio));
        // With no tags given, write_tags is not called at all, so the file keeps just the bytes of
        // `audio`.
        if (!tags.empty()) {
            EXPECT_EQ(write_tags(path, tags, std::nullopt).text, "gespeichert");
        }
        return path;
    }
    // Loads, lets the index finish and shows the table as the user would see it: on a busy
    // machine the read before the first paint may leave files to the workers, whose news
    // arrives through the event loop while the screen is hidden.
    void load(const QStringList& files) {
        app.files().load(files);
        ASSERT_TRUE(wait_until([&] { return app.files().index().pending() == 0; }));
        // Handling one event can post another, so the loop is run a few times before the table is
        // rebuilt.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
        s->shown(); // a hidden screen rebuilds when it is shown
    }
    QStringList column(int c) const {
        QStringList out;
        for (int i = 0; i < rows(); ++i) out << cell(i, c);
        return out;
    }
    int rows() const { return tree->model()->rowCount(); }
    QString cell(int row, int c) const { return tree->model()->index(row, c).data().toString(); }
    QString heading(int c) const { return tree->model()->headerData(c, Qt::Horizontal).toString(); }
    // Emits the header's own signal in place of a mouse click, so it works while the window is not
    // shown.
    void click_heading(int c) { emit tree->header()->sectionClicked(c); }
};

} // namespace

TEST_F(Info, WithoutFilesTheTableIsEmptyAndSaysSo) {
    EXPECT_EQ(status->text(), _("info_status_hint"));
    // Loading an empty list is not the same as never having loaded: the hint gives way to the text
    // for no files.
    load({});
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(status->text(), _("info_status_no_files"));
    EXPECT_EQ(tree->model()->columnCount(), INFO_COLUMNS);
    EXPECT_EQ(tree->header()->count(), INFO_COLUMNS);
    EXPECT_EQ(tree->objectName(), "info_tree");
}

TEST_F(Info, ColumnsAndCellsOfASmallFolder) {
    const QString wav = make("song.wav", pcm16_wav(2, 44100, 187), {{"bpm", "124"}, {"key", "Am"}});
    const QString mp3 = make("a.mp3", mpeg_audio(4), {});
    load({wav, mp3});
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(status->text(), info_status(2));
    for (int c = 0; c < INFO_COLUMNS; ++c) EXPECT_EQ(heading(c), info_titles().at(c));
    // The first six columns in order. 187 seconds are 3 minutes and 7 seconds, and 44100 Hz is
    // shown in whole kHz.
    const QStringList expect = {"song.wav", "WAV", "44 kHz", "16", "2", "3:07"};
    for (int c = 0; c < expect.size(); ++c) EXPECT_EQ(cell(0, c), expect.at(c)) << "column " << c;
    EXPECT_EQ(cell(0, INFO_COL_BPM), "124");
    EXPECT_EQ(cell(0, INFO_COL_KEY), "Am");
    EXPECT_EQ(cell(0, INFO_COL_SIZE), size_text(QFileInfo(wav).size()));
    // every cell as the shared rules give it
    const QStringList cells = info_cells(*app.files().index().entry(mp3));
    for (int c = 0; c < INFO_COLUMNS; ++c) EXPECT_EQ(cell(1, c), cells.at(c));
    EXPECT_EQ(cell(1, INFO_COL_BPM), "—");
}

TEST_F(Info, HeadingClicksToggleTheSortAndItSurvivesAReload) {
    const QString a = make("a.mp3", mpeg_audio(4), {{"bpm", "128"}, {"key", "Cm"}});
    const QString b = make("b.mp3", mpeg_audio(4), {{"key", "Am"}});
    const QString c = make("c.mp3", mpeg_audio(4), {{"bpm", "90"}, {"key", "Bm"}});
    load({a, b, c});
    const QStringList titles = info_titles();
    click_heading(INFO_COL_BPM);
    // Ascending gives 90, then 128, and b.mp3, which has no BPM, comes last.
    EXPECT_EQ(column(INFO_COL_NAME), (QStringList{"c.mp3", "a.mp3", "b.mp3"}));
    EXPECT_EQ(heading(INFO_COL_BPM), titles.at(INFO_COL_BPM) + " ▲");
    click_heading(INFO_COL_BPM);
    // The second click turns the whole order round, so the file without a BPM now comes first.
    EXPECT_EQ(column(INFO_COL_NAME), (QStringList{"b.mp3", "a.mp3", "c.mp3"}));
    EXPECT_EQ(heading(INFO_COL_BPM), titles.at(INFO_COL_BPM) + " ▼");
    click_heading(INFO_COL_KEY);
    // A different column starts ascending again whatever the last direction was, and the keys run
    // Am, Bm, Cm.
    EXPECT_EQ(column(INFO_COL_NAME), (QStringList{"b.mp3", "c.mp3", "a.mp3"}));
    EXPECT_EQ(heading(INFO_COL_KEY), titles.at(INFO_COL_KEY) + " ▲");
    EXPECT_EQ(heading(INFO_COL_BPM), titles.at(INFO_COL_BPM));
    // a new load keeps the order and the arrow
    const QString d = make("d.mp3", mpeg_audio(4), {{"key", "Abm"}});
    load({a, b, c, d});
    // Abm sorts before Am, as in plain text, so the new file goes to the top although it was
    // loaded last.
    EXPECT_EQ(column(INFO_COL_NAME), (QStringList{"d.mp3", "b.mp3", "c.mp3", "a.mp3"}));
    EXPECT_EQ(heading(INFO_COL_KEY), titles.at(INFO_COL_KEY) + " ▲");
}

TEST_F(Info, ASaveShowsUpWhileTheScreenIsShown) {
    const QString a = make("a.mp3", mpeg_audio(4), {{"bpm", "128"}});
    load({a});
    app.show();
    app._select_tab(4);
    ASSERT_TRUE(wait_until([&] { return tree->isVisible(); }));
    // The tag is written straight to the file, past the screen. Neither load() nor shown() is
    // called afterwards, so the visible table has to pick up the change by itself through the
    // event loop.
    ASSERT_EQ(write_tags(a, {{"bpm", "100"}}, std::nullopt).text, "gespeichert");
    EXPECT_TRUE(wait_until([&] { return column(INFO_COL_BPM) == QStringList{"100"}; }));
}
