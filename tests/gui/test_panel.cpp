// The file panel on the library index: loading through the dialogs, the source summary,
// filter and sort, row colours, statistics, and saves showing up in the list.
#include "core/i18n.h"
#include "core/library/panel.h"
#include "screens/batch_screen.h"
#include "screens/file_panel.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/style.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/list_view_util.h"
#include "tests/tags/test_files.h"

#include <QComboBox>
#include <QDir>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using namespace sorvane::testing;

namespace {

// The file name of a row ("  name  [m:ss]").
QString name_of(const QString& row) {
    // Trimming comes first so that the two leading spaces cannot pair with a name that begins with
    // "[". "  a.mp3  [0:04]" gives "a.mp3", and a row without a duration comes back whole.
    return row.trimmed().section(QLatin1String("  ["), 0, 0);
}

// Each test runs on a new fixture object, so it starts with its own app, temporary folder and
// dialog script. Tests drive the real widgets and read the results back from the view, the labels
// and app.files(). Files must be made before they are loaded, and a dialog's answer must be queued
// before the click that opens it.
struct Panel : ::testing::Test {
    App app;
    FilePanel* p = nullptr;
    QListView* list = nullptr;
    QLineEdit* filter = nullptr;
    QComboBox* sort_box = nullptr;
    QLabel *src = nullptr, *stats = nullptr;
    QPushButton *pick_folder = nullptr, *pick_files = nullptr;
    QTemporaryDir dir;
    ScriptedDialogsGuard dlg;
    void SetUp() override {
        p = app.file_panel();
        ASSERT_NE(p, nullptr);
        ASSERT_TRUE(dir.isValid());
        list = named<QListView>(&app, "id3_listbox");
        filter = named<QLineEdit>(&app, "id3_filter_entry");
        sort_box = named<QComboBox>(&app, "id3_sort_box");
        src = named<QLabel>(&app, "id3_src_lbl");
        stats = named<QLabel>(&app, "id3_stats_lbl");
        pick_folder = named<QPushButton>(&app, "id3_pick_folder_btn");
        pick_files = named<QPushButton>(&app, "id3_pick_files_btn");
        // A fatal failure in SetUp keeps the test body from running, so the tests can use these
        // pointers unchecked.
        ASSERT_TRUE(list && filter && sort_box && src && stats && pick_folder && pick_files);
    }
    QString make(const QString& name, const TagMap& tags) {
        const QString path = dir.filePath(name);
        // The name may carry subfolders, as "sub/e.mp3" does. mkpath creates the missing ones and
        // also succeeds when the folder is already there.
        QDir().mkpath(QFileInfo(path).absolutePath());
        // Every name that does not end in .wav gets MPEG audio, so "one.flac" and "d.aif" differ
        // from an mp3 by their names, not by their bytes.
        const bool wav = name.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive);
        EXPECT_TRUE(write_file(path, wav ? wav_file() : mpeg_audio(4)));
        if (!tags.empty()) {
            // EXPECT rather than ASSERT here and above, because the fatal form cannot be used in a
            // function that returns a value.
            EXPECT_EQ(write_tags(path, tags, std::nullopt).text, "gespeichert");
        }
        return path;
    }
    void load_folder(const QString& folder, int expect_rows) {
        // The answer must be in the queue before the click, since a dialog that finds none counts
        // as cancelled.
        dlg->paths.push_back(folder);
        pick_folder->click();
        // The size alone would already fit an untouched app when expect_rows is 0, hence
        // ever_loaded(). If an earlier list has the same size the wait ends at once, so a caller
        // must empty that list first.
        ASSERT_TRUE(wait_until(
            [&] { return app.files().files().size() == expect_rows && app.files().ever_loaded(); }));
        ASSERT_TRUE(wait_until([&] { return app.files().index().pending() == 0; }));
        // Entries read by the workers reach their rows through the event loop, so a few rounds let
        // the view catch up before a test reads it.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Picks files and lets the index finish: on a busy machine the read before the first
    // paint may leave some to the workers, whose rows are redrawn through the event loop.
    void load_files(const QStringList& files) {
        dlg->files.push_back(files);
        pick_files->click();
        ASSERT_TRUE(wait_until([&] { return app.files().index().pending() == 0; }));
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    // Reads what the view shows, in view order, so files hidden by the filter are missing here
    // while app.files() still holds them.
    QStringList rows() const {
        QStringList out;
        for (int i = 0; i < row_count(list); ++i) out << name_of(row_text(list, i));
        return out;
    }
    // Despite the parameter's name the whole file name must match. A name with no row gives a null
    // string, which equals no colour, so the check fails or a wait goes on.
    QString colour(const QString& row_start) const {
        for (int i = 0; i < row_count(list); ++i)
            if (name_of(row_text(list, i)) == row_start) return row_colour(list, i);
        return {};
    }
    // The box lists translated texts, so the key has to be translated before it can match an
    // entry.
    void sort_by(const char* key) { sort_box->setCurrentText(_(QLatin1String(key))); }
};

} // namespace

TEST_F(Panel, AFolderLoadsItsAudioFilesOnceEachSortedAndNothingBelowIt) {
    make("b.MP3", {{"title", "B"}});
    make("a.mp3", {{"title", "A"}});
    make("c.Mp3", {});
    make("d.aif", {});
    make("sub/e.mp3", {});
    // Of the five files two count: .MP3 and .mp3 are taken, while the mixed-case .Mp3, the .aif
    // and the file in the subfolder are passed over.
    load_folder(dir.path(), 2);
    EXPECT_EQ(app.files().files(), (QStringList{dir.filePath("a.mp3"), dir.filePath("b.MP3")}));
    EXPECT_EQ(rows(), (QStringList{"a.mp3", "b.MP3"}));
    EXPECT_EQ(p->shown_files(), app.files().files());
    EXPECT_EQ(src->text(), source_summary(app.files().files(), true).text);
    // Either form of the path will do; the two differ where the native separator is not a slash.
    EXPECT_TRUE(src->text().contains(QDir::toNativeSeparators(dir.path())) ||
                src->text().contains(dir.path()));
    EXPECT_EQ(dlg->calls.at(0).title, _("id3_pick_folder_title"));
}

TEST_F(Panel, AnEmptyFolderEmptiesTheListAndTheStatistics) {
    make("a.mp3", {{"title", "A"}});
    load_files({dir.filePath("a.mp3")});
    ASSERT_EQ(row_count(list), 1);
    EXPECT_FALSE(stats->text().isEmpty());
    // A second folder is needed because dir already holds a.mp3.
    QTemporaryDir empty;
    load_folder(empty.path(), 0);
    EXPECT_EQ(row_count(list), 0);
    EXPECT_EQ(src->text(), _("id3_src_no_files_found"));
    EXPECT_EQ(stats->text(), QString());
}

TEST_F(Panel, CancellingADialogChangesNothing) {
    const QString a = make("a.mp3", {});
    load_files({a});
    pick_folder->click(); // no answer queued: cancelled
    pick_files->click();
    QCoreApplication::processEvents();
    EXPECT_EQ(app.files().files(), QStringList{a});
    // Call 0 is the pick made by load_files, before the two cancelled dialogs.
    EXPECT_EQ(dlg->calls.at(0).kind, "open_files");
    EXPECT_TRUE(dlg->calls.at(0).text.contains("*.mp3 *.wav *.flac *.ogg *.m4a *.aac *.wma *.aiff *.opus"));
}

// Renames of an earlier list cannot be undone once the user loaded other files, by any of
// the three ways in.
TEST_F(Panel, LoadingFilesEmptiesTheRenameHistory) {
    const QString a = make("a.mp3", {});
    auto* batch = app.screen<BatchScreen>();
    ASSERT_NE(batch, nullptr);
    const QList<std::function<void()>> loads = {
        [&] { load_files({a}); },
        [&] {
            app.files().replace({}); // so the wait sees the folder's list arrive
            load_folder(dir.path(), 1);
        },
        [&] {
            app.files().replace({});
            app._open_paths({dir.path()});
            ASSERT_TRUE(wait_until([&] { return app.files().files().size() == 1; }));
        },
    };
    for (const auto& load : loads) {
        // Only the history gets an entry: the test makes no earlier.mp3, and a.mp3 must keep its
        // name for the loads that follow.
        batch->add_rename_step({{a, dir.filePath("earlier.mp3")}});
        batch->_batch_update_undo();
        // Shows that undo was on offer before the load; otherwise the checks after it would pass
        // without proving anything.
        ASSERT_TRUE(named<QPushButton>(&app, "batch_rename_undo_btn")->isEnabled());
        load();
        EXPECT_TRUE(batch->rename_undo().isEmpty());
        EXPECT_FALSE(named<QPushButton>(&app, "batch_rename_undo_btn")->isEnabled());
    }
}

TEST_F(Panel, FilesFromTwoFoldersAreSummedUpByFolderCount) {
    const QString a = make("one/a.mp3", {}), b = make("two/b.wav", {});
    load_files({b, a});
    EXPECT_EQ(app.files().files(), (QStringList{b, a})); // dialog order kept
    // Both numbers happen to be 2: the inner one counts the folders, the outer one the files.
    const QString loc = format_named(_("id3_src_multi_folders"), {{"n", 2}});
    EXPECT_EQ(src->text(), format_named(_("id3_src_summary"), {{"n", 2}, {"loc", loc}}));
}

TEST_F(Panel, TheFilterSearchesNamesAndTagsWhileStatisticsCountAllFiles) {
    const QStringList files = {
        make("HOUSE party.mp3", {{"title", "x"}, {"bpm", "120"}}),
        make("b.wav", {{"genre", "Deep House"}}),
        make("c.mp3", {{"title", "Techno"}, {"key", "Am"}, {"genre", "Techno"}, {"bpm", "130"}}),
    };
    load_files(files);
    int selection_signals = 0;
    QObject::connect(list->selectionModel(), &QItemSelectionModel::selectionChanged,
                     [&] { ++selection_signals; });
    choose_row(list, 2);
    // Choosing the row raises the signal itself, so the count starts again before the refill.
    selection_signals = 0;
    filter->setText("house");
    // "HOUSE party.mp3" matches by its name and b.wav by its genre, both regardless of case; c.mp3
    // has the word in neither.
    EXPECT_EQ(rows(), (QStringList{"b.wav", "HOUSE party.mp3"}));
    EXPECT_EQ(selection_signals, 0); // refilling is not a selection by the user
    // Counted over all three files though two are shown: b.wav lacks a bpm, b.wav and the party
    // file lack a key, and the party file lacks a genre.
    const QString parts = format_named(_("stats_no_bpm"), {{"n", 1}}) + "  ·  " +
                          format_named(_("stats_no_key"), {{"n", 2}}) + "  ·  " +
                          format_named(_("stats_no_genre"), {{"n", 1}});
    EXPECT_EQ(stats->text(), format_named(_("stats_summary"), {{"n", 3}, {"summary", parts}}));
    filter->setText("");
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(Panel, SortsAreStableAndCountNonNumbersAsZero) {
    const QStringList files = {
        make("a.mp3", {{"bpm", "nan"}}),  make("b.mp3", {{"bpm", "128"}}), make("c.mp3", {}),
        make("d.mp3", {{"bpm", "90.5"}}), make("e.mp3", {{"bpm", "1e3"}}),
    };
    load_files(files);
    sort_by("sort_bpm_asc");
    // "nan", a missing value and "1e3" all count as zero and keep the order a, c, e; 90.5 and 128
    // follow.
    EXPECT_EQ(rows(), (QStringList{"a.mp3", "c.mp3", "e.mp3", "d.mp3", "b.mp3"}));
    sort_by("sort_bpm_desc");
    // Descending puts 128 and 90.5 first, but the zeros stay a, c, e: ties are not reversed.
    EXPECT_EQ(rows(), (QStringList{"b.mp3", "d.mp3", "a.mp3", "c.mp3", "e.mp3"}));
    sort_by("sort_name_desc");
    EXPECT_EQ(rows(), (QStringList{"e.mp3", "d.mp3", "c.mp3", "b.mp3", "a.mp3"}));
    EXPECT_EQ(app.files().files(), files); // the loaded order stays
    filter->setText("b");
    sort_by("sort_camelot");
    // The filter was set before the sort changed and must still hold afterwards.
    EXPECT_EQ(rows(), QStringList{"b.mp3"});
}

TEST_F(Panel, RowsAreColouredByTitleAndArtistAndASaveRecolours) {
    const QString ok = make("ok.mp3", {{"title", "T"}, {"artist", "A"}});
    // An artist made of spaces counts as missing, so this row gets the colour for half-filled
    // tags.
    const QString part = make("part.mp3", {{"title", "T"}, {"artist", "  "}});
    const QString none = make("none.wav", {{"genre", "G"}});
    load_files({ok, part, none});
    const QString accent = QString::fromLatin1(ACCENT).toUpper();
    EXPECT_EQ(colour("ok.mp3"), "#000000");
    EXPECT_EQ(colour("part.mp3"), accent);
    EXPECT_EQ(colour("none.wav"), "#CC2200");
    const QString legend_ok = named<QLabel>(&app, "list_color_ok")->text();
    EXPECT_EQ(legend_ok, _("list_color_ok"));
    // a save through the tag layer reaches the list without a reload
    ASSERT_EQ(write_tags(part, {{"title", "T"}, {"artist", "Someone"}}, std::nullopt).text, "gespeichert");
    // The new colour arrives through the event loop, so it is waited for.
    EXPECT_TRUE(wait_until([&] { return colour("part.mp3") == "#000000"; }));
    EXPECT_EQ(colour("none.wav"), "#CC2200");
    EXPECT_EQ(rows().size(), 3);
}

TEST_F(Panel, AnEditThatChangesWhatTheFilterPassesRebuildsTheRows) {
    const QString a = make("a.mp3", {{"title", "Deep"}}), b = make("b.mp3", {{"title", "Other"}});
    load_files({a, b});
    filter->setText("house");
    // Neither the names nor the titles "Deep" and "Other" contain the word, so b.mp3 has no row
    // that a mere repaint could update.
    EXPECT_EQ(rows(), QStringList{});
    ASSERT_EQ(write_tags(b, {{"title", "Deep House"}}, std::nullopt).text, "gespeichert");
    EXPECT_TRUE(wait_until([&] { return rows() == QStringList{"b.mp3"}; }));
    EXPECT_EQ(p->shown_files(), QStringList{b});
}

TEST_F(Panel, ProgramArgumentsLoadFoldersAsTheFolderPickAndFilesAsGiven) {
    make("f/b.mp3", {});
    make("f/a.WAV", {});
    make("f/x.Mp3", {});
    make("f/sub/c.mp3", {});
    const QString single = make("one.flac", {});
    app._open_paths({single, dir.filePath("f")});
    ASSERT_TRUE(wait_until([&] { return app.files().files().size() == 3; }));
    // The file named directly comes first, then the folder's own files sorted by name; x.Mp3 and
    // the subfolder are left out, as in a folder pick.
    EXPECT_EQ(app.files().files(), (QStringList{single, dir.filePath("f/a.WAV"), dir.filePath("f/b.mp3")}));
    EXPECT_EQ(row_count(list), 3);
}

TEST_F(Panel, UpAndDownMoveTheSelectionWithinTheList) {
    // an empty list swallows the keys
    EXPECT_TRUE(p->_id3_on_key_nav(Qt::Key_Down));
    load_files({make("a.mp3", {}), make("b.mp3", {}), make("c.mp3", {})});
    const auto selected = [&] { return selected_row(list); };
    // active, not selected
    list->selectionModel()->setCurrentIndex(list->model()->index(1, 0), QItemSelectionModel::NoUpdate);
    ASSERT_EQ(selected(), -1);
    QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
    QCoreApplication::sendEvent(list, &down);
    // The move starts from the current row, 1, although nothing was selected.
    EXPECT_EQ(selected(), 2);
    QCoreApplication::sendEvent(list, &down);
    EXPECT_EQ(selected(), 2); // stays on the last row
    const struct {
        // Starting on row 2: up to 1, up to 0, held at 0 by the third, then down to 1.
        int key, expect;
    } steps[] = {{Qt::Key_Up, 1}, {Qt::Key_Up, 0}, {Qt::Key_Up, 0}, {Qt::Key_Down, 1}};
    for (const auto& s : steps) {
        QKeyEvent ev(QEvent::KeyPress, s.key, Qt::NoModifier);
        QCoreApplication::sendEvent(list, &ev);
        EXPECT_EQ(selected(), s.expect);
        // The current row must move along with the selection, since the next key press starts from
        // it.
        EXPECT_EQ(current_row(list), s.expect);
    }
}

// Every order under every filter, typed and erased again in any sequence, shows the rows the
// shared rules give; a tag another program changed in between is sorted by its new value.
TEST_F(Panel, EachSortUnderEachFilterShowsTheRowsOfTheSharedRules) {
    const QStringList files = {
        make("d.mp3", {{"title", "Deep House"}, {"bpm", "124"}, {"key", "Am"}, {"rating", "3"}}),
        make("a.mp3", {{"title", "Techno"}, {"bpm", "130"}, {"genre", "House"}, {"year", "2001"}}),
        make("c.wav", {{"artist", "Zed"}, {"bpm", "124"}, {"energy", "7"}}),
        make("b.mp3", {{"title", "house b"}, {"album", "X"}, {"tracknumber", "2/9"}}),
    };
    load_files(files);
    // Works from the filter text as it stands now, so the filter must be set before this is
    // called.
    const auto expected = [&](SortOption option) {
        QStringList out;
        const Entries all = app.files().index().cached_entries(app.files().files());
        for (const EntryPtr& e : filter_and_sort(all, filter->text(), option)) out << e->name;
        return out;
    };
    for (const SortChoice& choice : SORT_CHOICES) {
        sort_by(choice.key);
        // The texts narrow, widen, go back to empty and jump to an unrelated one, so rows left
        // over from the previous filter would show up.
        for (const char* text : {"", "house", "h", "ho", "", "124"}) {
            filter->setText(QString::fromLatin1(text));
            EXPECT_EQ(rows(), expected(choice.option)) << choice.key << " / " << text;
        }
    }
    sort_by("sort_bpm_asc");
    // The loop leaves "124" in the filter; clearing it brings all four files back.
    filter->setText("");
    ASSERT_EQ(write_tags(files[0], {{"title", "Deep House"}, {"bpm", "90"}}, std::nullopt).text,
              "gespeichert");
    // no value counts as zero: b, then d at its new 90, then c and a
    const QStringList now = {"b.mp3", "d.mp3", "c.wav", "a.mp3"};
    EXPECT_TRUE(wait_until([&] { return rows() == now; })) << rows().join(' ').toStdString();
    EXPECT_EQ(rows(), expected(SortOption::BpmAsc));
    filter->setText("house");
    EXPECT_EQ(rows(), expected(SortOption::BpmAsc));
    // Written out by hand because expected() uses the shared rules themselves. c.wav drops out,
    // and the rest keep their bpm order of 0, 90 and 130.
    EXPECT_EQ(rows(), (QStringList{"b.mp3", "d.mp3", "a.mp3"}));
}
