// The tag tools of the Batch & Export board, headless: dialogs answered through the seam.
#include "core/i18n.h"
#include "screens/batch_screen.h"
#include "screens/camelot_wheel.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/list_view_util.h"
#include "tests/tags/test_files.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using sorvane::testing::named;
using sorvane::testing::wait_until;

namespace {

// Looks a widget up inside a dialog or window. Unlike named, it returns the first match even when
// there are several, and nullptr when there is none.
template <typename W> W* child(QWidget* root, const char* name) {
    return root->findChild<W*>(QLatin1String(name));
}

// Members are destroyed in reverse order: the scripted dialogs go first, then the App, and the
// temporary folder last, so the files outlive the window that has them loaded. s, panel and ed
// belong to the App and must not be used after it. The App is built in SetUp, when the dialog
// guard is already in place.
struct Tools : ::testing::Test {
    QTemporaryDir dir;
    std::unique_ptr<App> app;
    BatchScreen* s = nullptr;
    FilePanel* panel = nullptr;
    Id3Screen* ed = nullptr;
    ScriptedDialogsGuard d;
    void SetUp() override {
        set_current_lang(QStringLiteral("en"));
        app = std::make_unique<App>();
        s = app->screen<BatchScreen>();
        ed = app->screen<Id3Screen>();
        panel = app->file_panel();
        // A fatal failure in SetUp keeps the test body from running, so the tests can use these
        // pointers unchecked.
        ASSERT_TRUE(s && ed && panel);
    }
    QListView* panel_list() const { return sorvane::testing::named<QListView>(app.get(), "id3_listbox"); }
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    // Writes a small WAV and tags it only when `tags` is not empty, so {} gives a file without any
    // tags. It uses EXPECT because ASSERT needs a void function. The success text "gespeichert" is
    // expected although the language is English.
    QString make(const QString& rel, const TagMap& tags) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        EXPECT_TRUE(write_file(p, wav_file()));
        if (!tags.empty()) {
            EXPECT_EQ(write_tags(p, tags, std::nullopt).text, "gespeichert");
        }
        return p;
    }
    // Loads the files as if they had been picked and waits until their tags are read. Tools that
    // compare or rename by tags would otherwise see half-filled data. A timeout ends only this
    // helper, not the calling test.
    void load(const QStringList& files) {
        panel->_id3_load_picked(files);
        // the read before the first paint may leave files to the index's workers
        ASSERT_TRUE(wait_until([&] { return app->files().index().pending() == 0; }));
        // A few more passes, so that updates queued by the last read reach the list.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QString log() const { return app->log_text(); }
    // Answers the next modal dialog: `check` looks at it, then it is accepted or not.
    void answer(bool accept, std::function<void(QDialog*)> check = {}) {
        // The script is stored and runs only when the dialog opens, so answer() must be called
        // before the click. Checks that capture locals by reference need their dialog to open
        // before those locals go out of scope.
        d->dialog_scripts.push_back([accept, check](QDialog* dlg) {
            if (check) check(dlg);
            return accept ? int(QDialog::Accepted) : int(QDialog::Rejected);
        });
    }
};

} // namespace

TEST_F(Tools, RenamePreviewRunAndUndo) {
    const QString a = make("a.wav", {{"artist", "X"}, {"title", "One"}});
    // Same artist and title as a.wav on purpose: both files want the name "X - One.wav", so the
    // second one must be skipped.
    const QString b = make("b.wav", {{"artist", "X"}, {"title", "One"}});
    const QString c = make("c.wav", {});
    load({a, b, c});
    EXPECT_FALSE(named<QPushButton>(app.get(), "batch_rename_undo_btn")->isEnabled());
    // Cancelled: nothing changes.
    answer(false);
    named<QPushButton>(app.get(), "batch_rename_btn")->click();
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_TRUE(s->rename_undo().isEmpty());

    // Filled inside the dialog script and compared after the click, because the dialog's widgets
    // may be gone by then.
    QStringList rows;
    QString header, confirm;
    answer(true, [&](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "Rename — Preview");
        header = child<QLabel>(dlg, "rename_preview_header")->text();
        auto* list = child<QListWidget>(dlg, "rename_preview_list");
        for (int i = 0; i < list->count(); ++i) rows << list->item(i)->text();
        EXPECT_EQ(list->selectionMode(), QAbstractItemView::NoSelection);
        confirm = child<QPushButton>(dlg, "rename_confirm_btn")->text();
    });
    named<QPushButton>(app.get(), "batch_rename_btn")->click();
    EXPECT_EQ(header, "2 file(s) will be renamed:");
    // The preview lists both files with the same target; the clash is only settled during the run.
    // c.wav has no tags to build a name from and is not listed.
    EXPECT_EQ(rows, (QStringList{"  a.wav  →  X - One.wav", "  b.wav  →  X - One.wav"}));
    EXPECT_EQ(confirm, "  Rename 2 file(s)  ");
    const QString renamed = path("X - One.wav");
    // The renamed file keeps its place in the list, and the skipped b.wav stays under its old
    // name.
    EXPECT_EQ(app->files().files(), (QStringList{renamed, b, c}));
    EXPECT_TRUE(wait_until([&] { return log().contains("  [SKIP] b.wav → target already exists"); }));
    EXPECT_EQ(sorvane::testing::named<QLabel>(app.get(), "id3_status")->text(),
              "✓ 1 renamed, 1 skipped — 1 step(s) can be undone");
    EXPECT_EQ(s->status().get(),
              sorvane::testing::named<QLabel>(app.get(), "id3_status")->text()); // the board shows it too
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_rename_undo_btn")->isEnabled());

    named<QPushButton>(app.get(), "batch_rename_undo_btn")->click();
    EXPECT_EQ(app->files().files(), (QStringList{a, b, c}));
    EXPECT_TRUE(QFileInfo::exists(a));
    EXPECT_EQ(sorvane::testing::named<QLabel>(app.get(), "id3_status")->text(), "↩ 1 renamed back");
    EXPECT_EQ(s->status().get(), sorvane::testing::named<QLabel>(app.get(), "id3_status")->text());
    EXPECT_FALSE(named<QPushButton>(app.get(), "batch_rename_undo_btn")->isEnabled());

    // Nothing to rename: the status line says so and no dialog opens.
    const size_t calls = d->calls.size();
    // c.wav has no title, so this schema gives it no new name.
    s->rename_schema().set("{title}");
    load({c});
    named<QPushButton>(app.get(), "batch_rename_btn")->click();
    EXPECT_EQ(d->calls.size(), calls);
    EXPECT_EQ(sorvane::testing::named<QLabel>(app.get(), "id3_status")->text(), "No renames needed");
    EXPECT_EQ(s->status().get(), "No renames needed");
}

TEST_F(Tools, LoadingEmptiesTheUndoHistory) {
    const QString a = make("a.wav", {{"title", "New"}});
    load({a});
    s->rename_schema().set("{title}");
    answer(true);
    named<QPushButton>(app.get(), "batch_rename_btn")->click();
    // The history must hold a step first, or finding it empty after the load would prove nothing.
    ASSERT_EQ(s->rename_undo().size(), 1);
    // The file is loaded under its new name, since a.wav no longer exists.
    load({path("New.wav")});
    EXPECT_TRUE(s->rename_undo().isEmpty());
    EXPECT_FALSE(named<QPushButton>(app.get(), "batch_rename_undo_btn")->isEnabled());
}

TEST_F(Tools, BatchSetConfirmsRunsOnAWorkerAndRefillsTheEditor) {
    const QString a = make("a.wav", {{"title", "A"}});
    const QString b = make("b.wav", {{"title", "B"}});
    load({a, b});
    // a.wav is open in the editor while the batch changes it on disk, so its genre field has to be
    // filled again afterwards.
    ed->_id3_open(a);
    s->set_field().set("Genre");
    // The blanks around the value are trimmed: message, log and tag must all say "House".
    s->set_value().set(" House ");
    QString msg;
    answer(true, [&](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "Batch Set Field");
        msg = child<QLabel>(dlg, "batch_set_confirm_msg")->text();
        EXPECT_EQ(child<QPushButton>(dlg, "batch_set_confirm_btn")->text(), "  Update 2 file(s)  ");
    });
    named<QPushButton>(app.get(), "batch_set_btn")->click();
    EXPECT_EQ(msg, "Set field \"Genre\" for 2 file(s)\nto „House\"?");
    // The tags are written on a worker, so the result shows only once events have been processed.
    // The log is printed if the wait fails.
    ASSERT_TRUE(wait_until([&] { return log().contains("Done"); }, 20000)) << log().toStdString();
    EXPECT_EQ(
        log(),
        "Batch Set Field — „Genre“ = „House\"  (2 file(s))\n\n  ✓ a.wav\n  ✓ b.wav\n\nDone — 2 updated");
    // Read back from the file itself. b.wav is not open in the editor, so this shows that the
    // write does not depend on it.
    EXPECT_EQ(read_tags(b).at("genre"), "House");
    EXPECT_EQ(ed->current_file(), a);
    EXPECT_EQ(sorvane::testing::named<QLineEdit>(app.get(), "id3_entry_genre")->text(), "House");
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_set_btn")->isEnabled());
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_rename_btn")->isEnabled());
}

TEST_F(Tools, AutoSortMovesOnAWorkerAndRebuildsTheList) {
    const QString a = make("in/a.wav", {{"genre", "House"}, {"artist", "X"}});
    const QString b = make("in/b.wav", {{"genre", "Pop"}});
    // Takes the very path that b.wav is sorted to: genre Pop, and "Unbekannt" for the missing
    // artist. This forces one error.
    const QString foreign = make("out/Pop/Unbekannt/b.wav", {{"title", "foreign"}});
    load({a, b});
    d->paths.push_back(path("out"));
    QString header, text, exec;
    answer(true, [&](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "Auto-Sort — Preview");
        header = child<QLabel>(dlg, "auto_sort_preview_header")->text();
        text = child<QPlainTextEdit>(dlg, "auto_sort_preview_text")->toPlainText();
        exec = child<QPushButton>(dlg, "auto_sort_execute")->text();
    });
    named<QPushButton>(app.get(), "batch_auto_sort_btn")->click();
    EXPECT_EQ(header, "2 file(s) will be moved:");
    EXPECT_EQ(exec, "Moved Now");
    // The preview shows the planned targets only. It still lists b.wav although its target is
    // taken, which comes out as an error during the run.
    EXPECT_EQ(text, "  a.wav\n    → " + path("out/House/X/a.wav") + "\n  b.wav\n    → " +
                        path("out/Pop/Unbekannt/b.wav") + "\n");
    ASSERT_TRUE(wait_until([&] { return log().contains("Auto-Sort"); }, 20000));
    EXPECT_EQ(log(), "Auto-Sort: 1 file(s) moved, 1 error(s)\n");
    // The new list holds the moved file alone; b.wav, which could not be moved, drops out of it.
    EXPECT_EQ(app->files().files(), QStringList{path("out/House/X/a.wav")});
    // The title proves that the file already at the target was not overwritten.
    EXPECT_EQ(read_tags(foreign).at("title"), "foreign");
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_auto_sort_btn")->isEnabled());
    // A cancelled folder dialog stops the tool.
    const size_t calls = d->calls.size();
    named<QPushButton>(app.get(), "batch_auto_sort_btn")->click();
    EXPECT_EQ(d->calls.size(), calls + 1);
}

// A rename and its undo replace the list: the editor is emptied even when its own file kept
// its name, and that file stays current with its row selected.
TEST_F(Tools, RenameAndUndoEmptyTheEditorAndKeepTheCurrentFileSelected) {
    const QString a = make("a.wav", {{"artist", "X"}, {"title", "One"}});
    const QString c = make("c.wav", {}); // nothing to name it by: keeps its name
    load({a, c});
    // Row 1 is c.wav. Choosing its row also opens it in the editor, which the next line makes sure
    // of.
    sorvane::testing::choose_row(panel_list(), 1);
    ASSERT_EQ(ed->current_file(), c);
    s->rename_schema().set("{artist} - {title}");
    answer(true);
    named<QPushButton>(app.get(), "batch_rename_btn")->click();
    const QString renamed = path("X - One.wav");
    ASSERT_EQ(app->files().files(), (QStringList{renamed, c}));
    // The editor is emptied while the file list keeps its current file. The two are separate
    // states and are checked separately.
    EXPECT_EQ(ed->current_file(), QString());
    EXPECT_EQ(app->files().current(), c);
    // The row is looked up rather than written as a number, because a rename may change where
    // files stand in the shown order.
    EXPECT_EQ(sorvane::testing::current_row(panel_list()), panel->shown_files().indexOf(c));

    // Now the renamed file itself is open, so the undo has to carry the current file from its new
    // name back to a.wav.
    sorvane::testing::choose_row(panel_list(), int(panel->shown_files().indexOf(renamed)));
    ASSERT_EQ(ed->current_file(), renamed);
    named<QPushButton>(app.get(), "batch_rename_undo_btn")->click();
    ASSERT_EQ(app->files().files(), (QStringList{a, c}));
    EXPECT_EQ(ed->current_file(), QString());
    EXPECT_EQ(app->files().current(), a); // the current file under its old name
    EXPECT_EQ(sorvane::testing::current_row(panel_list()), panel->shown_files().indexOf(a));
}

// Moving the open file: its new place becomes current, the list is shown under the present
// filter, and the editor keeps its unsaved edits and undo history.
TEST_F(Tools, AutoSortFollowsTheOpenFileAndKeepsItsEdits) {
    // The titles decide what the filter "deep" shows: "Deep" and "Deep too" match whatever the
    // case, "Other" does not.
    const QString a = make("in/a.wav", {{"genre", "House"}, {"artist", "X"}, {"title", "Deep"}});
    const QString b = make("in/b.wav", {{"genre", "Pop"}, {"title", "Deep too"}});
    const QString c = make("in/c.wav", {{"genre", "Pop"}, {"title", "Other"}});
    load({a, b, c});
    sorvane::testing::named<QLineEdit>(app.get(), "id3_filter_entry")->setText("deep");
    // Row 0 of the filtered list, which is a.wav.
    sorvane::testing::choose_row(panel_list(), 0);
    ASSERT_EQ(ed->current_file(), a);
    // The snapshot comes before the edit and gives the editor an undo step. With it and the
    // unsaved comment, there are two things the move could lose.
    ed->_id3_snapshot();
    sorvane::testing::named<QLineEdit>(app.get(), "id3_entry_comment")->setText("unsaved");
    ASSERT_TRUE(sorvane::testing::named<QPushButton>(app.get(), "id3_undo_btn")->isEnabled());
    // Set explicitly, since following the open file to a new place makes sense only when it is
    // moved.
    s->sort_mode().set("move");
    QDir().mkpath(path("out"));
    d->paths.push_back(path("out"));
    answer(true);
    named<QPushButton>(app.get(), "batch_auto_sort_btn")->click();
    ASSERT_TRUE(wait_until([&] { return log().contains("Auto-Sort"); }, 20000));
    const QString moved = path("out/House/X/a.wav");
    // Stops here with the log when the move failed; the checks below would only repeat that
    // failure.
    ASSERT_TRUE(QFileInfo::exists(moved)) << log().toStdString();
    EXPECT_EQ(app->files().current(), moved);
    EXPECT_EQ(ed->current_file(), moved);
    // The text was never saved, so it can only come from an editor that was not filled again from
    // the file.
    EXPECT_EQ(sorvane::testing::named<QLineEdit>(app.get(), "id3_entry_comment")->text(), "unsaved");
    EXPECT_TRUE(sorvane::testing::named<QPushButton>(app.get(), "id3_undo_btn")->isEnabled());
    // The filter still applies after the list is rebuilt: both matching files appear under their
    // new paths and c.wav stays hidden.
    EXPECT_EQ(panel->shown_files(), (QStringList{moved, path("out/Pop/Unbekannt/b.wav")}));
    EXPECT_EQ(sorvane::testing::current_row(panel_list()), 0);
}

TEST_F(Tools, DuplicatesAndGenres) {
    // The two titles differ in case and in the accent, "Beyoncé" and "BEYONCE", and must still
    // count as the same track. The genres differ in case only, which serves the second half of the
    // test.
    const QString a = make("a.wav", {{"title", "Beyoncé"}, {"artist", "X"}, {"genre", "house"}});
    const QString b = make("b.wav", {{"title", "BEYONCE"}, {"artist", "X"}, {"genre", "HOUSE"}});
    // With one file loaded there is nothing to compare, so a plain info message comes instead of
    // the result dialog.
    load({a});
    named<QPushButton>(app.get(), "batch_dupes_btn")->click();
    ASSERT_FALSE(d->calls.empty());
    EXPECT_EQ(d->calls.back().kind, "info");
    EXPECT_EQ(d->calls.back().text, "No duplicates found.");

    load({a, b});
    QString summary, text;
    answer(true, [&](QDialog* dlg) {
        EXPECT_EQ(dlg->windowTitle(), "Duplicates Found");
        summary = child<QLabel>(dlg, "dupes_summary")->text();
        text = child<QPlainTextEdit>(dlg, "dupes_text")->toPlainText();
    });
    named<QPushButton>(app.get(), "batch_dupes_btn")->click();
    EXPECT_EQ(summary, "1 duplicate group(s), 2 files");
    // The group is headed by the spelling of its first file. Only the start is compared, which
    // covers the heading and the a.wav line.
    EXPECT_TRUE(text.startsWith("  X — Beyoncé\n    a.wav  (0 KB)  " + dir.path() + "\n"));

    answer(true, [&](QDialog* dlg) {
        EXPECT_EQ(child<QLabel>(dlg, "genre_norm_suggestions")->text(), "2 genre(s) to normalise");
        // Entries are numbered in an order that puts capitals first, so entry 0 is HOUSE and entry
        // 1 is house.
        auto* first = child<QLineEdit>(dlg, "genre_entry_0");  // HOUSE
        auto* second = child<QLineEdit>(dlg, "genre_entry_1"); // house
        ASSERT_TRUE(first && second);
        EXPECT_EQ(first->text(), "House");
        // An emptied entry leaves its genre alone: b.wav keeps "HOUSE". The other entry turns
        // "house" into "Deep House", so exactly one file changes.
        first->setText("");
        second->setText("Deep House");
    });
    named<QPushButton>(app.get(), "batch_genre_norm_btn")->click();
    ASSERT_TRUE(wait_until([&] { return log().contains("Genre normalised"); }, 20000));
    EXPECT_TRUE(log().endsWith("Genre normalised: 1 file(s) changed\n"));
    EXPECT_EQ(read_tags(a).at("genre"), "Deep House");
    EXPECT_EQ(read_tags(b).at("genre"), "HOUSE");
}

TEST_F(Tools, CamelotWheelWindowsAndHarmonicSort) {
    // On the Camelot wheel Am is 8A and B major is 1B. The files are loaded out of order, and
    // e.wav has no key, so sorting has to move files and also place one without a code.
    const QString a = make("a.wav", {{"key", "Am"}});
    const QString b = make("B.wav", {{"key", "Am"}});
    const QString c = make("c.wav", {{"key", "B"}});
    const QString e = make("e.wav", {});
    load({a, e, b, c});
    named<QPushButton>(app.get(), "batch_camelot_btn")->click();
    // A second click opens another window instead of raising the first.
    named<QPushButton>(app.get(), "batch_camelot_btn")->click();
    ASSERT_EQ(s->camelot_windows().size(), 2);
    QWidget* w = s->camelot_windows().first();
    ASSERT_TRUE(w);
    EXPECT_FALSE(w->isModal());
    EXPECT_EQ(w->windowTitle(), "Camelot Wheel");
    EXPECT_EQ(child<QLabel>(w, "camelot_legend")->text(), "3 track(s) with key tag  ·  1 without key tag");
    EXPECT_EQ(child<QWidget>(w, "camelot_canvas")->size(), QSize(600, 600));
    child<QPushButton>(w, "btn_close")->click();
    // Closing destroys the window, perhaps only after further events. The list keeps its entry,
    // which turns null, so it may be tested but not used without a check.
    EXPECT_TRUE(wait_until([&] { return s->camelot_windows().first().isNull(); }));

    named<QPushButton>(app.get(), "batch_harmonic_sort_btn")->click();
    // 1B comes before 8A, and e.wav without a key goes last. B.wav and a.wav share 8A, and the
    // capital letter puts B.wav first although a.wav was loaded earlier.
    EXPECT_EQ(app->files().files(), (QStringList{c, b, a, e}));
    EXPECT_EQ(panel->shown_files(), (QStringList{c, b, a, e}));
    EXPECT_EQ(sorvane::testing::named<QComboBox>(app.get(), "id3_sort_box")->currentText(), "Camelot");
    EXPECT_TRUE(
        wait_until([&] { return log().endsWith("File list sorted harmonically by Camelot code.\n"); }));
    // Camelot already chosen: a second sort after a key change still redraws.
    ASSERT_EQ(write_tags(e, {{"key", "G#m"}}, std::nullopt).text, "gespeichert");
    named<QPushButton>(app.get(), "batch_harmonic_sort_btn")->click();
    EXPECT_EQ(panel->shown_files(), (QStringList{c, e, b, a}));
}

TEST_F(Tools, AnalyseAllRunsOnAWorkerAndRestoresTheButtons) {
    const QString a = make("a.wav", {{"title", "A"}});
    const QString b = make("b.wav", {{"title", "B"}});
    load({a, b});
    // An open file lets the end of the test check that the analysis leaves it open.
    ed->_id3_open(b);
    named<QPushButton>(app.get(), "batch_analyse_all_btn")->click();
    // The click must lock the button at once, before any event is processed, or a second click
    // could start another run.
    EXPECT_FALSE(named<QPushButton>(app.get(), "batch_analyse_all_btn")->isEnabled());
    // Detection takes longer than writing tags, so this wait gets 60 seconds instead of 20.
    ASSERT_TRUE(wait_until([&] { return log().contains("Done — "); }, 60000)) << log().toStdString();
    EXPECT_TRUE(log().startsWith("Detect BPM + Key — 2 file(s)\n\n  ")) << log().toStdString();
    // Lines in list order, no counters of the runner.
    EXPECT_LT(log().indexOf(" a.wav"), log().indexOf(" b.wav"));
    EXPECT_FALSE(log().contains("[1/2]"));
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_analyse_all_btn")->isEnabled());
    EXPECT_EQ(ed->current_file(), b);
    // The editor's own analyse button has to be usable again as well, not just the one on the
    // board.
    EXPECT_TRUE(sorvane::testing::named<QPushButton>(app.get(), "id3_analyse_btn")->isEnabled());
}
