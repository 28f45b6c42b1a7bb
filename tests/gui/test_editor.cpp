// The tag editor headless: opening from the file panel, labels, save with the change
// review, undo, clipboard, covers, From Filename, the analysis bound to the open file.
#include "core/i18n.h"
#include "core/library/editor.h"
#include "core/tools/detect.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "tests/gui/gui_util.h"
#include "tests/gui/list_view_util.h"
#include "tests/tags/test_files.h"

#include <QApplication>
#include <QBuffer>
#include <QDialog>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMouseEvent>
#include <QPushButton>
#include <QTemporaryDir>
#include <cmath>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;
using sorvane::testing::wait_until;

namespace {

// Encodes a single-colour picture in memory. The buffer owns its bytes, and the returned
// QByteArray shares them, so the result outlives the local buffer.
QByteArray image_bytes(int w, int h, const char* format, QColor colour = Qt::red) {
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(colour);
    QBuffer buf;
    buf.open(QIODevice::WriteOnly);
    img.save(&buf, format);
    return buf.data();
}

// 16-bit mono PCM: a 440 Hz tone with a short burst every half second (120 BPM).
QByteArray beat_wav(int seconds = 6, int rate = 22050) {
    QByteArray pcm;
    for (int i = 0; i < seconds * rate; ++i) {
        const double t = double(i) / rate;
        // Loud for the first 30 ms of every half second, quieter but not silent in between. At
        // 22050 Hz a period is 11025 samples, of which 662 are loud. The peak, 0.9 * 32000 =
        // 28800, stays inside int16_t.
        const double beat = std::fmod(t, 0.5) < 0.03 ? 0.9 : 0.2;
        const auto v = int16_t(beat * 32000 * std::sin(2 * M_PI * 440 * t));
        pcm += le16(uint16_t(v));
    }
    // Sizes in the header follow from 16-bit mono: 2 bytes a frame, so the default rate gives
    // 22050 * 2 = 44100 bytes a second. A change to channels or sample width has to change these
    // fields together.
    const QByteArray fmt =
        le16(1) + le16(1) + le32(uint32_t(rate)) + le32(uint32_t(rate * 2)) + le16(2) + le16(16);
    return riff(chunk("fmt ", fmt) + chunk("data", pcm));
}

// One review as the dialog showed it: rows of (field, before, after), header row first.
using Review = std::vector<std::array<QString, 3>>;

// Runs a whole App with scripted dialogs and drives the editor through its real widgets, found by
// object name. Answers to dialogs are queued in `dlg` before the click that opens them, and
// `reviews` collects what each review showed. Members are destroyed in reverse order, so the
// dialog guard and the temporary directory go before the App does.
struct Editor : ::testing::Test {
    App app;
    FilePanel* p = nullptr;
    Id3Screen* ed = nullptr;
    QTemporaryDir dir;
    ScriptedDialogsGuard dlg;
    std::vector<Review> reviews;

    // Fills the pointers for each test; a failed ASSERT here keeps the test body from running on a
    // null pointer. The window is really shown because tests check isVisible() and take click
    // positions from the laid-out list.
    void SetUp() override {
        p = app.file_panel();
        ed = app.screen<Id3Screen>();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(ed, nullptr);
        ASSERT_TRUE(dir.isValid());
        app.show_screen<Id3Screen>();
        app.show();
    }
    // Writes bare audio chosen by the suffix, then tags only when there are some, so a file made
    // with an empty map never goes through write_tags. Uses EXPECT, not ASSERT, since ASSERT can't
    // be used in a function that returns a value. "gespeichert" is the text of a successful write.
    QString make(const QString& name, const TagMap& tags, const Cover& cover = std::nullopt) {
        const QString path = dir.filePath(name);
        const bool wav = name.endsWith(QLatin1String(".wav"));
        EXPECT_TRUE(write_file(path, wav ? wav_file() : mpeg_audio(4)));
        if (!tags.empty() || cover) EXPECT_EQ(write_tags(path, tags, cover).text, "gespeichert");
        return path;
    }
    // Replaces the list through the pick button: the paths are queued first because the click asks
    // for them. A failed ASSERT leaves only this helper, not the calling test.
    void load(const QStringList& files) {
        dlg->files.push_back(files);
        sorvane::testing::named<QPushButton>(&app, "id3_pick_files_btn")->click();
        ASSERT_EQ(sorvane::testing::row_count(list()), files.size());
        // the read before the first paint may leave files to the index's workers
        ASSERT_TRUE(wait_until([&] { return app.files().index().pending() == 0; }));
        // The index is done at this point; these turns of the event loop let events queued along
        // the way be handled before a test looks at the list.
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    QListView* list() const { return sorvane::testing::named<QListView>(&app, "id3_listbox"); }
    QLineEdit* filter() const { return sorvane::testing::named<QLineEdit>(&app, "id3_filter_entry"); }
    int current_row() const { return sorvane::testing::current_row(list()); }
    // Chooses the row through the list's selection helper. Use click_row when the row may already
    // be current, since that case depends on real mouse events.
    void select(int row) { sorvane::testing::choose_row(list(), row); }
    // A real press and release on a row of the list.
    void click_row(int row) {
        QListView* lb = list();
        // visualRect() answers in viewport coordinates, which is why both events go to the
        // viewport and not to the list itself.
        const QPoint pt = lb->visualRect(lb->model()->index(row, 0)).center();
        const QPoint global = lb->viewport()->mapToGlobal(pt);
        QMouseEvent press(QEvent::MouseButtonPress, pt, global, Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        // The button state of a release no longer contains the released button, hence NoButton.
        // sendEvent() delivers at once, so the effects are there when this helper returns.
        QMouseEvent release(QEvent::MouseButtonRelease, pt, global, Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(lb->viewport(), &press);
        QApplication::sendEvent(lb->viewport(), &release);
    }
    // The editor's widgets by their object names.
    QLineEdit* entry(const char* key) const {
        // "title" becomes "id3_entry_title". The joined QByteArray is a temporary that lives until
        // the end of the full expression, so its constData() is valid during the lookup but must
        // not be kept.
        return sorvane::testing::named<QLineEdit>(&app, (QByteArray("id3_entry_") + key).constData());
    }
    QPushButton* button(const char* name) const { return sorvane::testing::named<QPushButton>(&app, name); }
    QLabel* label(const char* name) const { return sorvane::testing::named<QLabel>(&app, name); }
    QString field(const char* key) const { return entry(key)->text(); }
    // Replaces the whole text. QLineEdit emits textChanged for this but not textEdited, so
    // anything that has to react in these tests must listen to the former.
    void type(const char* key, const QString& text) { entry(key)->setText(text); }
    QString status() const { return label("id3_status")->text(); }
    // Answers the next review with `code` and records what it showed.
    void answer_review(int code) {
        // The script runs later, when the dialog opens, so `code` is captured by value. It reads
        // the cells named diff_cell_<row>_<column> from row 0, the header, until a row has no
        // first cell. Its return value is the answer given to the dialog.
        dlg->dialog_scripts.push_back([this, code](QDialog* d) {
            Review r;
            for (int row = 0;; ++row) {
                auto* c0 = d->findChild<QLabel*>(QStringLiteral("diff_cell_%1_0").arg(row));
                if (!c0) break;
                r.push_back({c0->text(),
                             d->findChild<QLabel*>(QStringLiteral("diff_cell_%1_1").arg(row))->text(),
                             d->findChild<QLabel*>(QStringLiteral("diff_cell_%1_2").arg(row))->text()});
            }
            reviews.push_back(r);
            return code;
        });
    }
    // Counts the recorded dialog calls of one kind; tests use it with "exec" to prove that no
    // review was opened.
    int dialog_calls(const char* kind) {
        int n = 0;
        for (const auto& c : dlg->calls) n += c.kind == QLatin1String(kind);
        return n;
    }
    bool cover_drawn() const { return !label("id3_cover_label")->pixmap().isNull(); }
    // The order is that of _id3_editor_buttons(), so OPENED and CLEARED must be changed along with
    // it.
    QList<bool> enabled() const {
        QList<bool> out;
        for (QPushButton* b : ed->_id3_editor_buttons()) out << b->isEnabled();
        return out;
    }
};

// online, save, from filename, analyse, undo, copy, paste, fingerprint
const QList<bool> OPENED = {true, true, true, true, false, true, false, true};
// No file open: everything is off. OPENED also has undo and paste off, so it matches only while
// there is no snapshot and nothing has been copied.
const QList<bool> CLEARED = {false, false, false, false, false, false, false, false};

} // namespace

// Covers both ways to open a file: a change of selection, and a click on the row that is already
// selected, where no selection change can trigger the opening.
TEST_F(Editor, SelectingARowOpensItAndAClickOnTheOpenRowReopensIt) {
    const QByteArray png = image_bytes(300, 150, "PNG");
    const QString a = make("a.mp3", {{"title", "A"}, {"artist", "X"}, {"key", "F#m"}, {"rating", "4"}}, png);
    const QString b = make("b.mp3", {{"title", "B"}});
    load({a, b});
    EXPECT_EQ(enabled(), CLEARED);
    EXPECT_EQ(ed->current_file(), QString());
    select(0);
    EXPECT_EQ(ed->current_file(), a);
    EXPECT_EQ(field("title"), "A");
    EXPECT_EQ(label("id3_camelot_lbl")->text(), "11A");
    EXPECT_EQ(label("id3_rating_lbl")->text(), "★★★★☆");
    EXPECT_EQ(enabled(), OPENED);
    ASSERT_TRUE(ed->cover().has_value());
    EXPECT_EQ(*ed->cover(), png);
    EXPECT_TRUE(wait_until([&] { return cover_drawn(); }));
    const QPixmap shown = label("id3_cover_label")->pixmap();
    EXPECT_EQ(shown.size(), QSize(128, 128));
    // scaled to fit, centred: 128 x 64 in the middle, dark ground above and below
    const QImage img = shown.toImage();
    // 300 x 150 shrinks to 128 x 64, which leaves (128 - 64) / 2 = 32 rows of ground above and
    // below. Row 10 is therefore ground and row 64 lies inside the red picture.
    EXPECT_EQ(img.pixelColor(64, 10), QColor("#222222"));
    EXPECT_EQ(img.pixelColor(64, 64), QColor(Qt::red));

    // edits are discarded by a click on the row that is already open, and it opens once
    type("title", "edited");
    // The generation goes up by one for each opening. Comparing it with the value before the click
    // shows that press and release together open the file once, not twice.
    const quint64 gen = ed->_id3_generation();
    click_row(0);
    EXPECT_EQ(field("title"), "A");
    EXPECT_EQ(ed->_id3_generation(), gen + 1);
    click_row(1);
    EXPECT_EQ(ed->current_file(), b);
    EXPECT_EQ(ed->_id3_generation(), gen + 2);
    EXPECT_EQ(label("id3_camelot_lbl")->text(), "");
    EXPECT_FALSE(ed->cover().has_value());
    EXPECT_EQ(label("id3_cover_label")->text(), _("id3_cover_no_cover_nl"));
}

TEST_F(Editor, LabelsFollowTheKeyAndRatingFields) {
    load({make("a.mp3", {})});
    select(0);
    // The match is case-sensitive and wants the short form, so "f#m" and "F# minor" give no code,
    // while the spaces around " Am " are ignored.
    const struct {
        const char* key;
        const char* code;
    } keys[] = {{"F#m", "11A"}, {"f#m", ""}, {"F# minor", ""}, {" Am ", "8A"}};
    for (const auto& k : keys) {
        type("key", QString::fromUtf8(k.key));
        EXPECT_EQ(label("id3_camelot_lbl")->text(), QString::fromUtf8(k.code)) << k.key;
    }
    type("rating", "4");
    EXPECT_EQ(label("id3_rating_lbl")->text(), "★★★★☆");
    // A rating that is not a whole number empties the label; it is not rounded to the nearest
    // star.
    type("rating", "4.5");
    EXPECT_EQ(label("id3_rating_lbl")->text(), "");
}

// No answer is queued, because a save that finds no difference in fields or cover must stop before
// the dialog.
TEST_F(Editor, ASaveWithoutChangesOpensNoReview) {
    load({make("a.mp3", {{"title", "T"}}, image_bytes(10, 10, "PNG"))});
    select(0);
    button("id3_save_btn")->click();
    EXPECT_EQ(status(), _("id3_save_no_changes"));
    EXPECT_EQ(dialog_calls("exec"), 0);
}

TEST_F(Editor, ATrailingSpaceIsReviewedWrittenTrimmedAndKeptInTheField) {
    const QString a =
        make("a.mp3", {{"title", "Song"}, {"artist", "A"}, {"rg_gain", "-6.50 dB"}, {"rg_peak", "0.891"}});
    load({a});
    select(0);
    // Puts one entry in the history, so that the check on the undo button at the end can tell a
    // history that was kept from one that was cleared.
    ed->_id3_snapshot();
    type("title", "Song ");
    answer_review(QDialog::Accepted);
    button("id3_save_btn")->click();
    ASSERT_EQ(reviews.size(), 1u);
    // The review compares the text as typed, so the trailing space counts as a change even though
    // the written value is trimmed and the file ends up with the same title.
    const Review want = {{_("diff_col_field"), _("diff_col_before"), _("diff_col_after")},
                         {"Titel", "Song", "Song "}};
    EXPECT_EQ(reviews[0], want);
    EXPECT_EQ(dlg->calls.back().title, _("diff_dialog_title"));
    EXPECT_EQ(status(), _("id3_saved_ok"));
    const TagMap now = read_tags(a);
    EXPECT_EQ(now.at("title"), "Song");
    EXPECT_EQ(now.at("rg_gain"), "-6.50 dB"); // ReplayGain values stay
    EXPECT_EQ(now.at("rg_peak"), "0.891");
    // The save does not refill the field with the trimmed value.
    EXPECT_EQ(field("title"), "Song ");
    EXPECT_TRUE(button("id3_undo_btn")->isEnabled()); // a save keeps the history
}

TEST_F(Editor, ACancelledReviewWritesNothingAndKeepsTheStatus) {
    const QString a = make("a.mp3", {{"title", "Song"}});
    load({a});
    select(0);
    const QByteArray before = read_file(a);
    type("title", "Other");
    // Copying is used here to put a known message in the status line; without it the later
    // comparison could pass on an empty text.
    button("id3_copy_btn")->click();
    const QString st = status();
    answer_review(QDialog::Rejected);
    button("id3_save_btn")->click();
    EXPECT_EQ(reviews.size(), 1u);
    // Compares the whole file byte for byte, which also catches a rewrite that would leave the
    // tags equal.
    EXPECT_EQ(read_file(a), before);
    EXPECT_EQ(status(), st);
}

TEST_F(Editor, RemovingTheCoverIsReviewedAloneAndWritesNoPicture) {
    const QString a = make("a.mp3", {{"title", "T"}}, image_bytes(20, 20, "JPG"));
    load({a});
    select(0);
    button("id3_cover_remove_btn")->click();
    EXPECT_EQ(label("id3_cover_label")->text(), _("id3_cover_no_cover_nl"));
    EXPECT_FALSE(button("id3_undo_btn")->isEnabled()); // no snapshot for cover edits
    answer_review(QDialog::Accepted);
    button("id3_save_btn")->click();
    ASSERT_EQ(reviews.size(), 1u);
    // Two rows are the header and the cover: the unchanged title gets no row of its own.
    ASSERT_EQ(reviews[0].size(), 2u);
    EXPECT_EQ(reviews[0][1],
              (std::array<QString, 3>{_("fld_cover"), _("diff_cover_present"), _("diff_cover_removed")}));
    EXPECT_FALSE(read_cover(a).has_value());
    EXPECT_EQ(read_tags(a).at("title"), "T");
    // saved: the stored cover is none now, so nothing is left to save
    button("id3_save_btn")->click();
    EXPECT_EQ(status(), _("id3_save_no_changes"));
}

TEST_F(Editor, ARatingOtherThanOneToFiveIsRefusedNamingTheFieldAndEmptyRemovesIt) {
    const QString a = make("a.mp3", {{"title", "T"}, {"rating", "3"}});
    load({a});
    select(0);
    const QByteArray before = read_file(a);
    // Covers a fraction, both neighbours of the range 1 to 5, a letter, and "10", which would pass
    // a check of the first digit alone.
    for (const char* bad : {"4.5", "0", "6", "x", "10"}) {
        type("rating", QString::fromLatin1(bad));
        button("id3_save_btn")->click();
        EXPECT_EQ(status(), "✗ " + _("id3_rating_invalid", {{"field", _("fld_rating")}})) << bad;
        EXPECT_TRUE(status().contains(_("fld_rating")));
    }
    // The refusal comes before the review, so none of the five attempts opened a dialog.
    EXPECT_EQ(dialog_calls("exec"), 0);
    EXPECT_EQ(read_file(a), before);
    // Empty is valid and means removal. It goes through the review like any other change and takes
    // the rating out of the file.
    type("rating", "");
    answer_review(QDialog::Accepted);
    button("id3_save_btn")->click();
    EXPECT_EQ(status(), _("id3_saved_ok"));
    EXPECT_EQ(read_tags(a).count("rating"), 0u);
}

TEST_F(Editor, TheRatingRefusalSpeaksEveryLanguage) {
    const QString saved = current_lang();
    for (const QString& lang : LANG_CODES) {
        set_current_lang(lang);
        const QString text = _("id3_rating_invalid", {{"field", _("fld_rating")}});
        EXPECT_TRUE(text.contains(_("fld_rating"))) << lang.toStdString();
        // A text equal to the English one would mean that the language has no translation of its
        // own, so it counts as a failure for the others.
        if (lang != QLatin1String("en"))
            EXPECT_NE(text, catalogue_text("en", "id3_rating_invalid")) << lang.toStdString();
    }
    // The language is global and later tests rely on it. The checks in the loop are EXPECTs, so a
    // failure still reaches this line.
    set_current_lang(saved);
}

TEST_F(Editor, TwentyOneSnapshotsKeepTwentyAndUndoWalksBack) {
    load({make("a.mp3", {})});
    select(0);
    // Each snapshot holds the title typed just before it, 1 to 21. With room for twenty, the 21st
    // pushes out the oldest, and 2 to 21 remain.
    for (int i = 1; i <= 21; ++i) {
        type("title", QString::number(i));
        ed->_id3_snapshot();
    }
    type("title", "now");
    // Twenty undos, newest first: the first click replaces "now" by "21" and the last one leaves
    // "2". "1" is never reached.
    for (int i = 21; i >= 2; --i) {
        EXPECT_TRUE(button("id3_undo_btn")->isEnabled());
        button("id3_undo_btn")->click();
        EXPECT_EQ(field("title"), QString::number(i));
    }
    EXPECT_EQ(status(), _("id3_undo_done"));
    EXPECT_FALSE(button("id3_undo_btn")->isEnabled());
    // Called directly, since click() does nothing on a disabled button and would not exercise the
    // empty history.
    ed->_id3_undo(); // nothing left: no change
    EXPECT_EQ(field("title"), "2");
}

TEST_F(Editor, FromFilenameSetsOnlyTheFoundParts) {
    const struct {
        const char* name;
        const char* artist;
        const char* title;
    } cases[] = {
        {"07 - Artist - Title.mp3", "Artist", "Title"},
        {"Intro.mp3", "keep", "Intro"},
    };
    for (const auto& c : cases) {
        // Each round loads a new list of one file, so row 0 is the file of this case.
        load({make(QString::fromUtf8(c.name), {})});
        select(0);
        // A marker for the part that may be missing: "Intro.mp3" yields only a title, so the
        // artist must still read "keep". In the first case the leading "07" ends up in neither
        // field.
        type("artist", "keep");
        button("id3_from_fn_btn")->click();
        EXPECT_EQ(field("artist"), QString::fromUtf8(c.artist)) << c.name;
        EXPECT_EQ(field("title"), QString::fromUtf8(c.title)) << c.name;
        EXPECT_EQ(status(), _("id3_from_filename_done"));
        EXPECT_TRUE(button("id3_undo_btn")->isEnabled());
        // The button takes its snapshot before filling the fields, after "keep" was typed, so undo
        // brings back the typed text and not the empty tag of the file.
        button("id3_undo_btn")->click();
        EXPECT_EQ(field("artist"), "keep");
    }
}

TEST_F(Editor, CopyOnOneFilePasteOnAnotherAndUndoBringsItBack) {
    const QByteArray png = image_bytes(16, 16, "PNG");
    const QString a = make("a.mp3", {{"title", "A"}, {"genre", "House"}}, png);
    const QString b = make("b.mp3", {{"title", "B"}}, image_bytes(16, 16, "PNG", Qt::blue));
    const QString c = make("c.mp3", {{"title", "C"}});
    load({a, b, c});
    select(0);
    EXPECT_FALSE(button("id3_paste_btn")->isEnabled());
    button("id3_copy_btn")->click();
    EXPECT_EQ(status(), _("id3_copy_done"));
    EXPECT_TRUE(button("id3_paste_btn")->isEnabled());
    select(1);
    EXPECT_TRUE(button("id3_paste_btn")->isEnabled()); // the clipboard outlives the open file
    button("id3_paste_btn")->click();
    EXPECT_EQ(field("title"), "A");
    EXPECT_EQ(field("genre"), "House");
    // The clipboard carries the picture as well as the fields; the paste changes only the editor,
    // and nothing is saved in this test.
    EXPECT_EQ(ed->cover(), Cover(png));
    EXPECT_EQ(status(), _("id3_paste_done"));
    button("id3_undo_btn")->click();
    EXPECT_EQ(field("title"), "B");
    EXPECT_EQ(field("genre"), "");
    // Undo after a paste restores the picture too. Picking or removing a cover by itself takes no
    // snapshot.
    EXPECT_EQ(ed->cover(), read_cover(b));

    // a clipboard without a cover removes the cover from the editor
    select(2);
    button("id3_copy_btn")->click();
    // Opening b again loads its stored blue picture, so the empty cover afterwards can only come
    // from the paste.
    select(1);
    button("id3_paste_btn")->click();
    EXPECT_FALSE(ed->cover().has_value());
}

TEST_F(Editor, APickedCoverMustBeAReadableJpegOrPngUnderTheCap) {
    const QString a = make("a.mp3", {{"title", "T"}});
    load({a});
    select(0);
    const QString html = dir.filePath("cover.jpg");
    // A web page under a .jpg name: the content decides, not the suffix.
    ASSERT_TRUE(write_file(html, "<!DOCTYPE html><html><body>404</body></html>"));
    const QString empty = dir.filePath("empty.png");
    ASSERT_TRUE(write_file(empty, {}));
    // Each refusal has its own message, which names the file, and leaves the editor without a
    // cover.
    for (const auto& [path, key] :
         {std::pair{html, "id3_cover_not_image"}, std::pair{empty, "id3_cover_empty"}}) {
        dlg->paths.push_back(path);
        button("id3_cover_pick_btn")->click();
        EXPECT_EQ(status(), "✗ " + _(QLatin1String(key), {{"name", QFileInfo(path).fileName()}}));
        EXPECT_FALSE(ed->cover().has_value());
    }
    EXPECT_EQ(dlg->calls.back().title, _("id3_cover_pick_title"));
    EXPECT_TRUE(dlg->calls.back().text.contains("*.jpg *.jpeg *.png"));

    // cancelled: nothing changes
    button("id3_cover_pick_btn")->click();
    EXPECT_FALSE(ed->cover().has_value());

    const QString good = dir.filePath("good.jpg");
    const QByteArray jpg = image_bytes(1200, 1200, "JPG");
    ASSERT_TRUE(write_file(good, jpg));
    dlg->paths.push_back(good);
    button("id3_cover_pick_btn")->click();
    // The editor keeps the picked bytes as they are. Only the preview is scaled, from 1200 x 1200
    // to 128 x 128, and the same bytes are what the save writes.
    EXPECT_EQ(ed->cover(), Cover(jpg));
    EXPECT_TRUE(wait_until([&] { return cover_drawn(); }));
    EXPECT_EQ(label("id3_cover_label")->pixmap().size(), QSize(128, 128));
    EXPECT_FALSE(button("id3_undo_btn")->isEnabled());
    answer_review(QDialog::Accepted);
    button("id3_save_btn")->click();
    // The cover is the last row of the review, and column 2 holds the value after the change.
    EXPECT_EQ(reviews.at(0).back()[2], _("diff_cover_new"));
    EXPECT_EQ(read_cover(a), Cover(jpg));
}

TEST_F(Editor, UndecodableCoverBytesShowInvalidAndAreKept) {
    // Starts like a JPEG but goes on with 64 filler letters, so decoding fails.
    const QByteArray broken = QByteArray::fromHex("ffd8ffe0") + QByteArray(64, 'x');
    ed->_id3_show_cover(broken);
    EXPECT_TRUE(wait_until([&] { return label("id3_cover_label")->text() == _("id3_cover_invalid"); }));
    // A failed preview concerns only the label; the bytes stay in the editor as its cover.
    EXPECT_EQ(ed->cover(), Cover(broken));
    // a newer drawing wins over a preview still being decoded
    ed->_id3_show_cover(image_bytes(50, 50, "PNG"));
    // Follows the previous call at once, without a turn of the event loop, so the preview of the
    // PNG may still be under way when the cover is taken away.
    ed->_id3_show_cover(std::nullopt);
    QCoreApplication::processEvents();
    // Expected to time out: the 300 ms give a late preview the chance to show up wrongly.
    EXPECT_FALSE(wait_until([&] { return cover_drawn(); }, 300));
    EXPECT_EQ(label("id3_cover_label")->text(), _("id3_cover_no_cover_nl"));
}

TEST_F(Editor, AnUntouchedCoverIsKeptWhenTheEditorWasRefilledWithoutIt) {
    const QByteArray png = image_bytes(40, 40, "PNG");
    const QString a = make("a.mp3", {{"title", "T"}}, png);
    load({a});
    select(0);
    // a rename, then a batch set that refills only the fields: the editor holds no cover
    const QString renamed = dir.filePath("renamed.mp3");
    // An empty string from move_file means success.
    ASSERT_EQ(move_file(a, renamed), QString());
    ASSERT_EQ(update_tags(renamed, [](TagMap& t, Cover&) { t["genre"] = "Techno"; }).text, "gespeichert");
    // The order matters: the editor is emptied, then told the new path, then given only the
    // fields. It ends up with no cover while the file still has one.
    ed->_id3_clear_editor();
    ed->follow_rename(renamed);
    ed->_id3_set_fields(read_tags(renamed));
    type("title", "New");
    answer_review(QDialog::Accepted);
    ed->_id3_save();
    ASSERT_EQ(reviews.size(), 1u);
    // The absent cover was never edited, so it must not be taken for a removal. Otherwise this
    // save would delete the picture from the file, as it does after a click on the remove button.
    EXPECT_EQ(reviews[0].size(), 2u); // the title only, no cover row
    EXPECT_EQ(read_tags(renamed).at("title"), "New");
    EXPECT_EQ(read_tags(renamed).at("genre"), "Techno");
    EXPECT_EQ(read_cover(renamed), Cover(png));
}

TEST_F(Editor, OpenAgainReadsFieldsAndCoverAndKeepsTheHistory) {
    const QString a = make("a.mp3", {{"title", "T"}});
    load({a});
    select(0);
    ed->_id3_snapshot();
    const quint64 gen = ed->_id3_generation();
    const QByteArray png = image_bytes(30, 30, "PNG");
    // Changes the file behind the editor's back, after the snapshot, so the fields on screen are
    // out of date.
    ASSERT_EQ(update_tags(a,
                          [&](TagMap& t, Cover& c) {
                              t["genre"] = "Set";
                              c = png;
                          })
                  .text,
              "gespeichert");
    ed->_id3_open_again();
    EXPECT_EQ(field("genre"), "Set");
    EXPECT_EQ(ed->cover(), Cover(png));
    EXPECT_TRUE(button("id3_undo_btn")->isEnabled());
    // Reading the same file again does not count as a new opening, unlike a click on its row,
    // which raises the generation.
    EXPECT_EQ(ed->_id3_generation(), gen);
    // The stored state that a save compares with was read again too. If only the fields had been
    // refreshed, the genre and the cover would appear as changes.
    button("id3_save_btn")->click();
    EXPECT_EQ(status(), _("id3_save_no_changes"));
    button("id3_undo_btn")->click();
    EXPECT_EQ(field("genre"), "");
}

TEST_F(Editor, AnAnalysisLandsInItsOwnFileOnly) {
    const QString a = dir.filePath("a_beat.wav");
    ASSERT_TRUE(write_file(a, beat_wav()));
    // Runs the detector directly to get the expected values, so the test does not depend on fixed
    // numbers for tempo and key.
    const auto [bpm, key] = _detect_bpm_key(a);
    ASSERT_FALSE(bpm.isEmpty());
    const QString b = make("b.mp3", {{"title", "B"}, {"bpm", "99"}});
    load({a, b});

    select(0);
    button("id3_analyse_btn")->click();
    // Set during the click itself, before any result can arrive; analyse, save and lookup are
    // locked from the same moment.
    EXPECT_EQ(status(), _("id3_analysing"));
    EXPECT_FALSE(button("id3_analyse_btn")->isEnabled());
    EXPECT_FALSE(button("id3_save_btn")->isEnabled());
    EXPECT_FALSE(button("id3_lookup_btn")->isEnabled());
    // another file opens before the result arrives: the result changes nothing there
    select(1);
    ASSERT_TRUE(wait_until([&] { return !ed->analysing(); }, 20000));
    QCoreApplication::processEvents();
    EXPECT_EQ(field("bpm"), "99");
    EXPECT_EQ(field("key"), "");
    // The late result is dropped silently: no message about the first file appears over the
    // second, and the buttons are released again.
    EXPECT_EQ(status(), "");
    EXPECT_EQ(enabled(), OPENED);

    select(0);
    button("id3_analyse_btn")->click();
    ASSERT_TRUE(wait_until([&] { return button("id3_analyse_btn")->isEnabled(); }, 20000));
    EXPECT_EQ(field("bpm"), bpm);
    if (!key.isEmpty()) EXPECT_EQ(field("key"), key);
    EXPECT_EQ(status(), analyse_status(bpm, key));
    EXPECT_TRUE(button("id3_save_btn")->isEnabled());
    EXPECT_EQ(read_tags(a).count("bpm"), 0u); // nothing written by itself
    // The history has the fields from before the result, so the empty tempo comes back.
    button("id3_undo_btn")->click();
    EXPECT_EQ(field("bpm"), "");
}

TEST_F(Editor, TheListKeepsTheOpenFileSelectedAndANewLoadEmptiesTheEditor) {
    const QString a = make("a.mp3", {{"title", "House one"}});
    const QString b = make("b.mp3", {{"title", "Techno"}});
    const QString c = make("c.mp3", {{"title", "House two"}});
    load({a, b, c});
    select(2);
    type("comment", "unsaved");
    filter()->setText("house");
    // The filter drops b, so c moves from row 2 to row 1 and the selection has to move with it.
    ASSERT_EQ(p->shown_files(), (QStringList{a, c}));
    EXPECT_EQ(current_row(), 1);
    EXPECT_EQ(field("comment"), "unsaved"); // not reloaded
    filter()->setText("techno");
    // With c filtered out, nothing may be selected; selecting another row instead would open that
    // file and lose the unsaved comment.
    EXPECT_TRUE(list()->selectionModel()->selectedIndexes().isEmpty());
    EXPECT_EQ(ed->current_file(), c); // still open, only not shown
    filter()->setText("");
    // the full refresh keeps a file that is still loaded
    p->_id3_populate_list();
    EXPECT_EQ(ed->current_file(), c);
    EXPECT_EQ(current_row(), 2);
    // and empties the editor when it is gone
    QStringList rest = app.files().files();
    rest.removeAll(c);
    // Removes the open file from the loaded set. The editor is emptied by this call, with no wait
    // in between, and the unsaved comment goes with it.
    app.files().replace(rest);
    EXPECT_EQ(ed->current_file(), QString());
    EXPECT_EQ(field("comment"), "");
    EXPECT_EQ(enabled(), CLEARED);

    // Something must be open before the second load. The new list contains this same file, yet the
    // editor is still emptied.
    select(0);
    ASSERT_EQ(ed->current_file(), a);
    load({a, b});
    EXPECT_EQ(ed->current_file(), QString());
    EXPECT_EQ(enabled(), CLEARED);
}

TEST_F(Editor, ASaveRecoloursItsRow) {
    const QString a = make("a.mp3", {{"title", "T"}});
    load({a});
    select(0);
    // Reads the colour anew on each call, so wait_until can follow the redraw.
    const auto colour = [&] { return sorvane::testing::row_colour(list(), 0); };
    // With only a title the row is not black; it turns black once the artist is saved as well.
    EXPECT_NE(colour(), "#000000");
    type("artist", "Someone");
    answer_review(QDialog::Accepted);
    button("id3_save_btn")->click();
    EXPECT_TRUE(wait_until([&] { return colour() == "#000000"; }));
    EXPECT_EQ(ed->current_file(), a);
    EXPECT_EQ(field("artist"), "Someone");
}

// The editor's own save redraws its row in place: the open file stays listed and selected
// though it no longer passes the filter, until the list is filtered or sorted again (a write
// by someone else re-filters it, as before).
TEST_F(Editor, TheOwnSaveKeepsItsRowUnderTheFilterUntilTheListIsFilteredAgain) {
    const QString a = make("a.mp3", {{"title", "One"}, {"genre", "House"}});
    const QString b = make("b.mp3", {{"title", "Two"}, {"genre", "House"}});
    load({a, b});
    filter()->setText("house");
    ASSERT_EQ(p->shown_files(), (QStringList{a, b}));
    select(0);
    type("genre", "Techno");
    answer_review(QDialog::Accepted);
    button("id3_save_btn")->click();
    ASSERT_EQ(status(), _("id3_saved_ok"));
    ASSERT_EQ(read_tags(a).at("genre"), "Techno");
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents(); // the tag layer's report
    // Expected to time out: for 300 ms the list must not drop the saved row, although its genre no
    // longer matches "house".
    EXPECT_FALSE(wait_until([&] { return p->shown_files().size() != 2; }, 300));
    EXPECT_EQ(sorvane::testing::row_count(list()), 2);
    EXPECT_EQ(current_row(), 0);
    EXPECT_EQ(ed->current_file(), a);
    EXPECT_EQ(field("genre"), "Techno");
    // another program's edit re-filters the list as before, now also for the saved file;
    // the editor keeps it open
    ASSERT_EQ(write_tags(b, {{"title", "Two"}, {"genre", "Trance"}}, std::nullopt).text, "gespeichert");
    // Neither file has "house" in its tags any more, a with Techno and b with Trance, so filtering
    // again leaves the list empty.
    EXPECT_TRUE(wait_until([&] { return p->shown_files().isEmpty(); }))
        << p->shown_files().join(' ').toStdString();
    EXPECT_EQ(ed->current_file(), a);
    EXPECT_EQ(field("genre"), "Techno");
}

TEST_F(Editor, AtSixteenHundredPixelsNoEditorButtonIsClipped) {
    // The test stands on the language the process starts with, so a test that switches it has to
    // switch it back.
    ASSERT_EQ(current_lang(), "de"); // the longest button texts
    app.resize(1600, 1000);
    load({make("a.mp3", {{"title", "T"}})});
    select(0);
    QCoreApplication::processEvents();
    ASSERT_EQ(app.width(), 1600); // the content fits: the window did not have to grow
    for (QPushButton* b : ed->_id3_editor_buttons()) {
        EXPECT_GE(b->width(), b->sizeHint().width()) << b->text().toStdString();
        EXPECT_TRUE(b->isVisible());
    }
    // the button row wraps rather than running past the box's right edge
    QWidget* box = button("id3_save_btn")->parentWidget();
    // geometry() is relative to the parent widget, which makes it comparable with the contents
    // rectangle of the box that holds the buttons.
    for (QPushButton* b : ed->_id3_editor_buttons())
        EXPECT_LE(b->geometry().right(), box->contentsRect().right()) << b->text().toStdString();
    // Without wrapping, a long statistics text would raise the minimum width of the window.
    EXPECT_TRUE(sorvane::testing::named<QLabel>(&app, "id3_stats_lbl")->wordWrap());
}

TEST_F(Editor, AFailedWriteShowsTheResultAndOffersTheSameChangesAgain) {
    const QString f = dir.filePath("song.flac");
    // A format whose tags can be read but not written: the title appears in the editor, and the
    // save is refused.
    ASSERT_TRUE(write_file(f, flac_file({"TITLE=Flac"})));
    load({f});
    select(0);
    EXPECT_EQ(field("title"), "Flac");
    const QByteArray before = read_file(f);
    type("title", "Other");
    ed->_id3_show_cover(image_bytes(8, 8, "PNG"));
    // One answer for each save, used in order: the first is accepted and runs into the failed
    // write, the second only records what is offered.
    answer_review(QDialog::Accepted);
    answer_review(QDialog::Rejected);
    button("id3_save_btn")->click();
    EXPECT_EQ(status(), QStringLiteral("✗ Format nicht unterstützt"));
    EXPECT_EQ(read_file(f), before);
    button("id3_save_btn")->click();
    ASSERT_EQ(reviews.size(), 2u);
    // A failed write must not count the edits as stored. If it did, the second save would find no
    // changes and open no review.
    EXPECT_EQ(reviews[1], reviews[0]); // the cover change is offered again
    EXPECT_EQ(reviews[1].back()[0], _("fld_cover"));
}

TEST_F(Editor, OpenAgainFollowsARenamedFileAndClearsForAVanishedOne) {
    const QString a = make("a.mp3", {{"title", "T"}});
    load({a});
    select(0);
    const QString renamed = dir.filePath("b.mp3");
    ASSERT_EQ(move_file(a, renamed), QString());
    ed->follow_rename(renamed); // as a batch rename tells the editor
    ed->_id3_open_again();
    EXPECT_EQ(ed->current_file(), renamed);
    // The player follows the rename as well, so it does not keep a path that no longer exists.
    EXPECT_EQ(ed->player_file(), renamed);
    EXPECT_EQ(field("title"), "T");
    // With the file gone, opening again cannot read anything, so editor and player both let go of
    // it and the buttons go off.
    ASSERT_TRUE(QFile::remove(renamed));
    ed->_id3_open_again();
    EXPECT_EQ(ed->current_file(), QString());
    EXPECT_EQ(ed->player_file(), QString());
    EXPECT_EQ(enabled(), CLEARED);
}
