// The Batch & Export board, the ID3 tags editor panel and the file panel's layout.
#include "core/i18n.h"
#include "screens/batch_screen.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "screens/kit.h"
#include "shell/app.h"
#include "tests/gui/gui_util.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QWheelEvent>
#include <QWindow>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace sorvane;
using sorvane::testing::named;
using sorvane::testing::wait_until;

namespace {

// A button's text as the catalogue has it (the button doubles '&' so it shows as written).
QString shown(const QPushButton* b) {
    // A text stored as "A && B" comes back as "A & B". A single '&' is left alone, so a button
    // whose ampersand was not doubled still compares equal to its catalogue text.
    return b->text().replace(QLatin1String("&&"), QLatin1String("&"));
}

// The search covers all descendants of root, not just direct children, and gives null when no
// widget has both the name and the type W. Passing the panel as root also proves that the widget
// sits inside that panel.
template <typename W> W* child(QWidget* root, const char* name) {
    return root->findChild<W*>(QLatin1String(name));
}

// A window showing the board, laid out.
struct Board : ::testing::Test {
    // Each test builds its own App, so loaded files, holds, scroll offset and log text do not
    // carry over from one test to the next.
    App app;
    BatchScreen* s = nullptr;
    void SetUp() override {
        s = app.screen<BatchScreen>();
        // A fatal failure in SetUp keeps the test body from running, so the tests use s without
        // checking it again.
        ASSERT_NE(s, nullptr);
    }
    void show_board() {
        app.show();
        app._select_tab(3);
        // Sizes are meaningful only once the layout has run, hence the wait for real dimensions
        // before anything is measured. A failing ASSERT here leaves only this helper and not the
        // calling test, which then goes on with its own checks.
        ASSERT_TRUE(wait_until([&] { return canvas()->width() > 1 && content()->height() > 1; }));
        QCoreApplication::processEvents();
    }
    // as a load does: the file panel's full refresh tells the board
    void set_loaded(const QStringList& files) { app.files().replace(files); }
    // The furthest the content can be scrolled: content 900 high in a frame of 700 gives 200. A
    // frame taller than the content gives 0 instead of a negative offset.
    int max_offset() const { return std::max(0, content()->height() - canvas()->height()); }
    // The board's widgets, by their object names.
    QWidget* canvas() const { return named<QWidget>(&app, "batch_canvas"); } // the clipping frame
    QWidget* content() const { return named<QWidget>(&app, "batch_content"); }
    QPushButton* button(const char* name) const { return named<QPushButton>(&app, name); }
};

} // namespace

TEST_F(Board, WithNoFilesOnlyTheExportButtonsCanBePressed) {
    EXPECT_EQ(named<QLabel>(&app, "batch_status")->text(), _("batch_status_no_files"));
    const QList<QPushButton*> exports = s->_batch_export_buttons();
    const QList<QPushButton*> all = content()->findChildren<QPushButton*>();
    EXPECT_EQ(all.size(), 18); // twelve batch buttons, the undo button, five exports
    // The comparison works both ways: an export button that is disabled fails, and so does any
    // other button that is enabled while no files are loaded.
    for (QPushButton* b : all)
        EXPECT_EQ(b->isEnabled(), exports.contains(b)) << b->objectName().toStdString();
}

TEST_F(Board, TheBatchButtonsAndStatusFollowTheLoadedFiles) {
    // The board starts without files, so this sequence covers filling the list, emptying it and
    // filling it again. An update that only ever enables buttons would fail at the empty step.
    for (const QStringList& files :
         {QStringList{"/m/a.mp3", "/m/b.wav"}, QStringList{}, QStringList{"/m/c.mp3"}}) {
        set_loaded(files);
        const int n = int(files.size());
        // The count is put into the catalogue text, so two files must give the ready message with
        // n = 2. Zero files use a message of their own rather than the ready text with 0.
        EXPECT_EQ(s->status().get(), n ? _("batch_status_ready", {{"n", n}}) : _("batch_status_no_files"));
        EXPECT_EQ(named<QLabel>(&app, "batch_status")->text(), s->status().get());
        const QList<QPushButton*> batch = s->_batch_buttons();
        EXPECT_EQ(batch.size(), 12);
        for (QPushButton* b : batch) EXPECT_EQ(b->isEnabled(), n > 0) << b->objectName().toStdString();
        for (QPushButton* b : s->_batch_export_buttons()) EXPECT_TRUE(b->isEnabled());
        // loaded files alone never enable the undo button
        EXPECT_FALSE(button("batch_rename_undo_btn")->isEnabled());
    }
}

// A running operation's buttons stay disabled through a reload of the list and through the
// end of another operation that held some of the same buttons.
TEST_F(Board, HeldButtonsComeBackOnlyWhenNoRunningOperationHoldsThem) {
    set_loaded({"/m/a.mp3"});
    // The two holds overlap in batch_tag_all_btn, while each also has a button of its own. That
    // overlap shows whether a release gives back only what no other hold still covers.
    s->_batch_hold("replaygain", {button("batch_rg_btn"), button("batch_tag_all_btn")});
    s->_batch_hold("tag_all", {button("batch_tag_all_btn"), button("batch_cover_all_btn")});
    set_loaded({"/m/a.mp3", "/m/b.mp3"}); // the index's news or a reload during the runs
    for (QPushButton* b :
         {button("batch_rg_btn"), button("batch_tag_all_btn"), button("batch_cover_all_btn")})
        EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    // This button is in neither hold, so it follows the loaded files alone and stays usable during
    // both runs.
    EXPECT_TRUE(button("batch_analyse_all_btn")->isEnabled());
    s->_batch_release("tag_all");
    EXPECT_FALSE(button("batch_tag_all_btn")->isEnabled()); // still held by the ReplayGain run
    EXPECT_TRUE(button("batch_cover_all_btn")->isEnabled());
    s->_batch_release("replaygain");
    EXPECT_TRUE(button("batch_tag_all_btn")->isEnabled());
    EXPECT_TRUE(button("batch_rg_btn")->isEnabled());
    // a run that ends after the files were unloaded leaves its buttons disabled
    s->_batch_hold("analyse_all", {button("batch_analyse_all_btn")});
    set_loaded({});
    // Releasing the last hold is not enough to enable a button: files must be loaded as well. Here
    // the hold is gone but the list is empty, so the button stays disabled.
    s->_batch_release("analyse_all");
    EXPECT_FALSE(button("batch_analyse_all_btn")->isEnabled());
}

// No files are loaded in this test, so the undo button has to depend on the rename history alone,
// unlike the twelve batch buttons.
TEST_F(Board, UndoIsEnabledWhileTheRenameHistoryHoldsAStep) {
    s->add_rename_step(QList<QPair<QString, QString>>{{"/m/new.mp3", "/m/old.mp3"}});
    s->_batch_update_undo();
    EXPECT_TRUE(button("batch_rename_undo_btn")->isEnabled());
    // Clearing must empty the history and also bring the button up to date, since the test makes
    // no separate update call after it.
    s->_batch_clear_rename_undo();
    EXPECT_TRUE(s->rename_undo().isEmpty());
    EXPECT_FALSE(button("batch_rename_undo_btn")->isEnabled());
}

TEST_F(Board, TokenHintsShowSingleBraces) {
    const struct {
        QLabel* label;
        const char* key;
        const char* token;
    } cases[] = {{named<QLabel>(&app, "batch_rename_tokens"), "batch_rename_tokens", "{albumartist}"},
                 {named<QLabel>(&app, "batch_sort_tokens"), "auto_sort_tokens", "{year}"}};
    for (const auto& c : cases) {
        ASSERT_NE(c.label, nullptr) << c.key;
        const QString text = c.label->text();
        // The catalogue entry itself must contain doubled braces. Without this check the ones
        // below could pass on a text that never needed its braces reduced.
        EXPECT_TRUE(_(QLatin1String(c.key)).contains(QLatin1String("{{"))) << c.key;
        EXPECT_FALSE(text.contains(QLatin1String("{{"))) << text.toStdString();
        EXPECT_FALSE(text.contains(QLatin1String("}}"))) << text.toStdString();
        EXPECT_TRUE(text.contains(QLatin1String(c.token))) << text.toStdString();
        // Formatting with no values turns "{{year}}" into "{year}" and fills nothing in, so the
        // label has to be exactly that result and not merely free of double braces.
        EXPECT_EQ(text, format_named(_(QLatin1String(c.key)), {}));
    }
}

TEST_F(Board, EveryCardAndButtonCarriesItsCatalogueText) {
    QStringList labels;
    for (QLabel* l : content()->findChildren<QLabel*>()) {
        labels << l->text();
        // Plain text format makes Qt show the characters as they are. Under automatic detection, a
        // text that looks like markup would be rendered as rich text.
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << l->text().toStdString();
    }
    for (const char* key :
         {"batch_card_online_tag", "batch_card_analyse", "batch_analyse_hint", "batch_card_rename",
          "batch_card_set_field", "batch_genre_hint", "batch_card_auto_sort", "batch_card_csv",
          "batch_card_harmonic", "batch_card_dupes", "batch_dupes_hint"})
        EXPECT_TRUE(labels.contains(_(QLatin1String(key)))) << key;
    // This label text is used twice on the board, and a contains() check would still pass if one
    // of the two were missing.
    EXPECT_EQ(labels.count(_("batch_rename_schema_label")), 2);

    // The eighteen rows cover the same number of buttons that the first test counts on the board,
    // so a new button needs a row here and a new total there.
    const struct {
        QPushButton* button;
        const char* key;
        const char* style;
    } buttons[] = {
        {button("batch_tag_all_btn"), "btn_tag_all", "SmPrimary"},
        {button("batch_cover_all_btn"), "btn_cover_all", "SmSecondary"},
        {button("batch_analyse_all_btn"), "btn_analyse_all", "SmSecondary"},
        {button("batch_rg_btn"), "btn_replaygain", "SmSecondary"},
        {button("batch_lufs_compare_btn"), "btn_platform_compare", "SmSecondary"},
        {button("batch_rename_btn"), "btn_rename", "SmSecondary"},
        {button("batch_rename_undo_btn"), "btn_rename_undo", "SmGhost"},
        {button("batch_set_btn"), "btn_set_for_all", "SmSecondary"},
        {button("batch_genre_norm_btn"), "btn_genre_normalize", "SmSecondary"},
        {button("batch_auto_sort_btn"), "btn_auto_sort", "SmSecondary"},
        {button("batch_csv_export_btn"), "btn_csv_export", "MdSecondary"},
        {button("batch_csv_import_btn"), "btn_csv_import", "MdSecondary"},
        {button("batch_rekordbox_btn"), "btn_rekordbox", "MdSecondary"},
        {button("batch_traktor_btn"), "btn_traktor", "MdSecondary"},
        {button("batch_serato_btn"), "btn_serato", "MdSecondary"},
        {button("batch_camelot_btn"), "btn_camelot_wheel", "SmSecondary"},
        {button("batch_harmonic_sort_btn"), "btn_harmonic_sort", "SmSecondary"},
        {button("batch_dupes_btn"), "btn_find_dupes", "SmSecondary"},
    };
    for (const auto& b : buttons) {
        ASSERT_NE(b.button, nullptr) << b.key;
        EXPECT_EQ(shown(b.button), _(QLatin1String(b.key))) << b.key;
        // The style is read from the dynamic property "sv". Qt gives an invalid value for an unset
        // property, which becomes an empty string and fails the comparison.
        EXPECT_EQ(b.button->property("sv").toString(), QLatin1String(b.style)) << b.key;
        EXPECT_FALSE(b.button->objectName().isEmpty()) << b.key;
    }
    EXPECT_EQ(named<QRadioButton>(&app, "batch_move_radio")->text(), _("auto_sort_move"));
    EXPECT_EQ(named<QRadioButton>(&app, "batch_copy_radio")->text(), _("auto_sort_copy"));
}

TEST_F(Board, SettingsStartWithTheirValuesAndFollowTheWidgets) {
    auto* rename = named<QLineEdit>(&app, "batch_rename_entry");
    auto* field = named<QComboBox>(&app, "batch_set_field_box");
    auto* move = named<QRadioButton>(&app, "batch_move_radio");
    ASSERT_TRUE(rename && field && move);
    EXPECT_EQ(rename->text(), "{artist} - {title}");
    EXPECT_EQ(named<QLineEdit>(&app, "batch_sort_entry")->text(), "{genre}/{artist}");
    EXPECT_EQ(named<QLineEdit>(&app, "batch_set_value_entry")->text(), "");
    // This has to be fatal because the loop below uses the combo box index to read
    // _BATCH_FIELDS(), and a longer combo box would read past its end.
    ASSERT_EQ(field->count(), int(_BATCH_FIELDS().size()));
    for (int i = 0; i < field->count(); ++i) EXPECT_EQ(field->itemText(i), _BATCH_FIELDS()[size_t(i)].label);
    EXPECT_EQ(field->currentText(), "Genre");
    EXPECT_FALSE(field->isEditable());
    EXPECT_EQ(s->sort_mode().get(), "move");
    EXPECT_TRUE(move->isChecked());

    // The binding is tested in both directions: first the widget changes the setting, then setting
    // the value moves the check mark back. Checking one radio button must also uncheck the other.
    named<QRadioButton>(&app, "batch_copy_radio")->setChecked(true);
    EXPECT_EQ(s->sort_mode().get(), "copy");
    EXPECT_FALSE(move->isChecked());
    s->sort_mode().set("move");
    EXPECT_TRUE(move->isChecked());
    // On a combo box that is not editable, setCurrentText only selects an existing entry and
    // ignores other text, so this line also needs "Tonart" to be one of the field labels.
    field->setCurrentText("Tonart");
    EXPECT_EQ(s->set_field().get(), "Tonart");
    rename->setText("{bpm} {title}");
    EXPECT_EQ(s->rename_schema().get(), "{bpm} {title}");
    // Editing the schema only changes a setting; it must not put a step into the rename history.
    EXPECT_TRUE(s->rename_undo().isEmpty());
}

TEST_F(Board, WheelNotchesAndSmallDeltasScrollTheContent) {
    app.set_bottom_height(500);
    show_board();
    // 160 is the largest offset in the table below. On a shorter board the clamp at the bottom
    // would cut that case off and hide the arithmetic being tested.
    ASSERT_GE(max_offset(), 160) << "the board must be taller than its frame for this test";
    // (deltas, offset afterwards), from offset 100; small deltas add up to whole notches and
    // a change of direction drops what was not yet a notch
    const struct {
        // A notch is 120 units and moves the content 20 px, with negative deltas scrolling down.
        // In {-119, -119, -2} the sum of -238 gives one notch and keeps -118, then -2 completes
        // the second, so 100 becomes 140. In {-100, 100, 20} the reversal discards -100, 100 + 20
        // makes one notch up, and the offset is 80; with 19 in place of 20 it stays at 100.
        std::vector<int> deltas;
        int offset;
    } cases[] = {
        {{-120}, 120},           {{-120, -240}, 160},
        {{-60, -60}, 120},       {{-40, -40}, 100},
        {{-1, -1, -118}, 120},   {{-120, 120}, 100},
        {{-240, 60, 60}, 120},   {{-100, 100, 20}, 80},
        {{-100, 100, 19}, 100},  {{120}, 80},
        {{30, 30, 30, 30}, 80},  {{30, 30, 30}, 100},
        {{-119, -119, -2}, 140}, {{119, -119, -1}, 120},
    };
    for (const auto& c : cases) {
        // to the top, then five notches down: no remainder is left over
        s->_batch_on_wheel(120 * 100);
        ASSERT_EQ(s->_batch_offset(), 0);
        // Five notches of 20 px give the starting offset of 100. The reversal also discards a
        // remainder left by the case before, such as the 119 after {-100, 100, 19}, so the cases
        // do not depend on their order.
        s->_batch_on_wheel(-120 * 5);
        ASSERT_EQ(s->_batch_offset(), 100);
        for (int d : c.deltas) s->_batch_on_wheel(d);
        EXPECT_EQ(s->_batch_offset(), c.offset) << c.deltas.front() << " x" << c.deltas.size();
        // The content is moved up inside the clipping frame by exactly the offset, so the stored
        // number and the real widget position have to agree.
        EXPECT_EQ(content()->y(), -c.offset);
    }
}

TEST_F(Board, ScrollingStopsAtBothEndsAndOnlyWhileTheBoardIsShown) {
    show_board();
    // Two hundred notches ask for 4000 px, far more than the board can scroll, so the result is
    // decided by the clamp and not by the notch count.
    for (int i = 0; i < 200; ++i) s->_batch_on_wheel(-120);
    EXPECT_EQ(s->_batch_offset(), max_offset());
    // At the end of the range the bottom edge of the content meets the bottom edge of the frame,
    // with no empty strip below it.
    EXPECT_EQ(content()->y() + content()->height(), canvas()->height());
    s->_batch_on_wheel(240);
    const int here = s->_batch_offset();
    EXPECT_EQ(here, max_offset() - 40);

    // through the window, as the platform delivers it
    QWindow* win = app.windowHandle();
    ASSERT_NE(win, nullptr);
    auto wheel = [&](int delta) {
        // The fourth argument is the angle delta that carries the notches; the pixel delta before
        // it stays empty. Sending the event to the QWindow takes the route of real input instead
        // of calling the board's handler directly.
        QWheelEvent ev(QPointF(600, 300), QPointF(600, 300), QPoint(), QPoint(0, delta), Qt::NoButton,
                       Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(win, &ev);
    };
    wheel(-120);
    EXPECT_EQ(s->_batch_offset(), here + 20);

    // With another tab in front, neither a wheel event through the window nor a direct call may
    // move the board. After switching back, the offset and the content position must be the ones
    // left behind.
    app._select_tab(2);
    wheel(120);
    s->_batch_on_wheel(120);
    EXPECT_EQ(s->_batch_offset(), here + 20);
    app._select_tab(3);
    QCoreApplication::processEvents();
    EXPECT_EQ(s->_batch_offset(), here + 20);
    EXPECT_EQ(content()->y(), -(here + 20));

    for (int i = 0; i < 200; ++i) s->_batch_on_wheel(120);
    EXPECT_EQ(s->_batch_offset(), 0);
    EXPECT_EQ(content()->y(), 0);
}

TEST_F(Board, AFrameTallerThanTheContentKeepsItAtTheTop) {
    app.set_bottom_height(80);
    app.resize(1600, 1600);
    show_board();
    // The resize reaches the frame only through later layout passes, so the test waits for a
    // height that shows the large window has taken effect.
    ASSERT_TRUE(wait_until([&] { return canvas()->height() > 1200; }));
    s->_batch_place();
    // With nothing to scroll the only valid offset is 0, and five notches down must leave both the
    // offset and the content at the top.
    ASSERT_EQ(max_offset(), 0);
    s->_batch_on_wheel(-120 * 5);
    EXPECT_EQ(s->_batch_offset(), 0);
    EXPECT_EQ(content()->y(), 0);
}

TEST(Id3Panel, EditorWidgetsAreInPlaceAndTheButtonsStartDisabled) {
    App app;
    Id3Screen* s = app.screen<Id3Screen>();
    ASSERT_NE(s, nullptr);
    // The list is compared with the table by index, so the order in which the panel returns its
    // buttons is part of what is tested.
    const QList<QPushButton*> buttons = s->_id3_editor_buttons();
    const struct {
        const char* name;
        const char* key;
        const char* style;
    } expect[] = {
        {"id3_lookup_btn", "id3_btn_online", "SmTeal"},
        {"id3_save_btn", "id3_btn_save", "SmPrimary"},
        {"id3_from_fn_btn", "id3_btn_from_fn", "SmSecondary"},
        {"id3_analyse_btn", "id3_btn_analyse", "SmSecondary"},
        {"id3_undo_btn", "id3_btn_undo", "SmGhost"},
        {"id3_copy_btn", "id3_btn_copy", "SmSecondary"},
        {"id3_paste_btn", "id3_btn_paste", "SmSecondary"},
        {"acoustid_lookup_btn", "id3_btn_fingerprint", "SmSecondary"},
    };
    ASSERT_EQ(buttons.size(), 8);
    for (int i = 0; i < 8; ++i) {
        ASSERT_NE(buttons[i], nullptr);
        EXPECT_EQ(buttons[i]->objectName(), QLatin1String(expect[i].name));
        EXPECT_EQ(shown(buttons[i]), _(QLatin1String(expect[i].key)));
        EXPECT_EQ(buttons[i]->property("sv").toString(), QLatin1String(expect[i].style));
        EXPECT_FALSE(buttons[i]->isEnabled()) << expect[i].name;
    }
    // The player buttons are checked only when _HAS_SD is set. Play starts disabled without a
    // file, whereas Stop can be pressed from the start.
    if (_HAS_SD) {
        ASSERT_NE(sorvane::testing::named<QPushButton>(&app, "player_btn"), nullptr);
        EXPECT_FALSE(sorvane::testing::named<QPushButton>(&app, "player_btn")->isEnabled());
        EXPECT_TRUE(sorvane::testing::named<QPushButton>(&app, "player_stop_btn")->isEnabled());
    }
    EXPECT_EQ(s->_id3_fields().size(), 14u);
    for (const auto& [key, value] : s->_id3_fields()) {
        // The entry's object name is built from the field key, so a field without an entry of the
        // matching name fails here. The temporary string lives until the end of this statement,
        // long enough for the lookup to use its characters.
        QLineEdit* e = child<QLineEdit>(app.centralWidget(), ("id3_entry_" + key.toStdString()).c_str());
        ASSERT_NE(e, nullptr) << key.toStdString();
        EXPECT_TRUE(e->text().isEmpty());
        EXPECT_TRUE(value.isEmpty());
        // Text typed into an entry must reach the field stored under the same key. The emptiness
        // checks come first because this line changes what they look at.
        e->setText("x");
        EXPECT_EQ(s->_id3_fields().at(key), "x");
    }
    EXPECT_EQ(sorvane::testing::named<QLabel>(&app, "id3_cover_label")->text(), _("id3_cover_none"));
    for (const char* name :
         {"id3_cover_label", "id3_camelot_lbl", "id3_rating_lbl", "id3_status", "id3_lookup_status"}) {
        QLabel* l = sorvane::testing::named<QLabel>(&app, name);
        ASSERT_NE(l, nullptr) << name;
        EXPECT_EQ(l->textFormat(), Qt::PlainText) << name;
    }
    // The anchored pattern counts every radio button whose name starts with this prefix, so a
    // fourth source would fail the test even though it is not named here.
    const QRegularExpression source_names(QStringLiteral("^id3_source_"));
    ASSERT_EQ(app.findChildren<QRadioButton*>(source_names).size(), 3);
    EXPECT_TRUE(sorvane::testing::named<QRadioButton>(&app, "id3_source_musicbrainz")->isChecked());
    sorvane::testing::named<QRadioButton>(&app, "id3_source_spotify")->setChecked(true);
    EXPECT_EQ(s->online_source(), "Spotify");
    EXPECT_EQ(shown(sorvane::testing::named<QPushButton>(&app, "discogs_connect_btn")),
              _("discogs_connect_btn"));
    EXPECT_EQ(shown(sorvane::testing::named<QPushButton>(&app, "spotify_connect_btn")),
              _("spotify_connect_btn"));
}

TEST(FilePanelLayout, StartsEmptyWithItsControlsInPlace) {
    App app;
    FilePanel* p = app.file_panel();
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(app.loaded_files().isEmpty());
    QWidget* root = named<QWidget>(&app, "right_panel");
    EXPECT_EQ(root->width(), 340);
    auto* list = child<QListView>(root, "id3_listbox");
    ASSERT_NE(list, nullptr);
    EXPECT_EQ(list->model()->rowCount(), 0);
    EXPECT_EQ(list->selectionMode(), QAbstractItemView::SingleSelection);
    ASSERT_NE(child<QLineEdit>(root, "id3_filter_entry"), nullptr);
    auto* sort = child<QComboBox>(root, "id3_sort_box");
    ASSERT_NE(sort, nullptr);
    EXPECT_FALSE(sort->isEditable());
    // The order of the entries matters as well as their texts, since the loop below compares them
    // by position. The count is checked first so that no entry goes unchecked.
    ASSERT_EQ(sort->count(), 20);
    const char* sort_keys[] = {"sort_name_asc",   "sort_name_desc",   "sort_title",      "sort_artist",
                               "sort_album",      "sort_albumartist", "sort_year_asc",   "sort_year_desc",
                               "sort_track_asc",  "sort_track_desc",  "sort_genre",      "sort_bpm_asc",
                               "sort_bpm_desc",   "sort_key",         "sort_energy_asc", "sort_energy_desc",
                               "sort_rating_asc", "sort_rating_desc", "sort_comment",    "sort_camelot"};
    for (int i = 0; i < 20; ++i) EXPECT_EQ(sort->itemText(i), _(QLatin1String(sort_keys[i])));
    EXPECT_EQ(sort->currentText(), _("sort_name_asc"));
    auto* src = child<QLabel>(root, "id3_src_lbl");
    auto* stats = child<QLabel>(root, "id3_stats_lbl");
    ASSERT_TRUE(src && stats);
    EXPECT_EQ(src->text(), _("id3_src_no_files"));
    EXPECT_EQ(stats->text(), "");
    for (QLabel* l : {src, stats}) EXPECT_EQ(l->textFormat(), Qt::PlainText);
    const char* legend[] = {"list_color_ok", "list_color_partial", "list_color_missing"};
    for (const char* key : legend) {
        auto* line = sorvane::testing::named<QLabel>(root, key);
        ASSERT_NE(line, nullptr) << key;
        EXPECT_EQ(line->text(), _(QLatin1String(key)));
    }
    // the three lines in this order, one below the other
    const QList<QLabel*> labels = root->findChildren<QLabel*>();
    for (int i = 0; i + 1 < 3; ++i)
        EXPECT_LT(labels.indexOf(sorvane::testing::named<QLabel>(root, legend[i])),
                  labels.indexOf(sorvane::testing::named<QLabel>(root, legend[i + 1])));
    EXPECT_EQ(shown(child<QPushButton>(root, "id3_pick_folder_btn")), _("id3_btn_pick_folder"));
    EXPECT_EQ(shown(child<QPushButton>(root, "id3_pick_files_btn")), _("id3_btn_pick_files"));
}

// Every board operation ends in one order: the summary is in the log before its buttons come
// back, and the loaded files get its result last; a body that throws ends the same way.
TEST_F(Board, TheRunnerEndsInOneOrderAlsoWhenTheBodyThrows) {
    // The path need not exist, because the probe body never opens it. A loaded file is needed only
    // so that the rename button is enabled before the run and can be seen to come back.
    set_loaded({QStringLiteral("/nowhere/a.mp3")});
    QPushButton* held = button("batch_rename_btn");
    ASSERT_TRUE(held->isEnabled());
    for (const bool throws : {false, true}) {
        SCOPED_TRACE(throws ? "throws" : "returns");
        // The body waits on this flag while the test goes on and sets it, so the two run on
        // different threads and the flag must be atomic. The body holds it by reference, which is
        // why the run has to end before the iteration does.
        std::atomic<bool> go{false};
        QStringList seen;
        BoardOperation op;
        op.name = QStringLiteral("probe");
        op.holds.buttons = {held};
        op.header = QStringLiteral("probe header\n");
        // Clearing lets both rounds compare the whole log. Without it the second round would still
        // contain the header and summary of the first.
        op.clear_log = true;
        op.body = [&go, throws](const BoardContext&) -> BoardEnd {
            while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
            if (throws) throw std::runtime_error("probe failed\n");
            BoardEnd end{QStringLiteral("probe done\n")};
            return end;
        };
        app.run_board(std::move(op));
        // The body is still blocked on the flag here, so the disabled button and the header must
        // already be in place when run_board returns.
        EXPECT_FALSE(held->isEnabled());
        EXPECT_EQ(app.log_text(), "probe header\n");
        go = true;
        ASSERT_TRUE(wait_until([&] { return held->isEnabled(); }));
        // The log is read without another wait once the button is enabled. That works only because
        // the summary, or the text of the exception, is written before the buttons are given back.
        EXPECT_EQ(app.log_text(), throws ? "probe header\nprobe failed\n" : "probe header\nprobe done\n");
    }
    // the order within the end, seen from its own steps
    QStringList order;
    BoardOperation op;
    op.name = QStringLiteral("probe");
    op.holds.buttons = {held};
    op.body = [&order, held](const BoardContext&) {
        BoardEnd end{QStringLiteral("summary")};
        // At this step the summary must already be in the log while the button is still held,
        // which is recorded as "then:1:0". The word "summary" does not occur in the earlier probe
        // output, so a match can come only from this run.
        end.then = [&order, held](App& a) {
            order
                << QStringLiteral("then:%1:%2").arg(a.log_text().contains("summary")).arg(held->isEnabled());
        };
        // The hand-over must find the button enabled again, recorded as "hand_over:1". The test
        // therefore waits for two entries and not for the button, which comes back before this
        // step.
        end.hand_over = [&order, held](LoadedFiles&) {
            order << QStringLiteral("hand_over:%1").arg(held->isEnabled());
        };
        return end;
    };
    app.run_board(std::move(op));
    ASSERT_TRUE(wait_until([&] { return order.size() == 2; }));
    EXPECT_EQ(order, (QStringList{"then:1:0", "hand_over:1"}));
}

// The Auto-Sort card keeps 16 px between the Copy radio button and its button when they
// share a line; in a narrow card the button starts the next line.
TEST_F(Board, TheAutoSortButtonKeepsItsDistanceFromTheRadios) {
    app.resize(1600, 1000);
    show_board();
    QRadioButton* copy = child<QRadioButton>(content(), "batch_copy_radio");
    QRadioButton* move = child<QRadioButton>(content(), "batch_move_radio");
    ASSERT_TRUE(copy && move);
    QPushButton* btn = button("batch_auto_sort_btn");
    EXPECT_EQ(copy->x() - (move->x() + move->width()), 12);
    // The width of the texts decides whether the button fits beside the radio buttons, so both
    // layouts are accepted. A button top above the bottom of the Copy radio means the same line;
    // otherwise it must start where the line above starts.
    if (btn->y() < copy->y() + copy->height())
        EXPECT_EQ(btn->x() - (copy->x() + copy->width()), 16);
    else
        EXPECT_EQ(btn->x(), move->x());
}

// The flow layout's gap before an item: only between items on one line.
TEST(FlowLayoutGap, CountsOnlyWhenTheItemFollowsAnotherOnItsLine) {
    QWidget host;
    auto* flow = new FlowLayout(12, 6);
    // Without margins the first item starts at 0 and the widths below add up exactly.
    flow->setContentsMargins(0, 0, 0, 0);
    host.setLayout(flow);
    auto* a = new QRadioButton(QStringLiteral("Move"), &host);
    auto* b = new QRadioButton(QStringLiteral("Copy"), &host);
    auto* c = new QPushButton(QStringLiteral("Choose folder and sort"), &host);
    flow->addWidget(a);
    flow->addWidget(b);
    flow->addWidget(c);
    // The 16 px replace the normal 12 px before this item and are not added to them, so the
    // distance is 16 and not 28.
    flow->set_gap_before(c, 16);
    // The width is computed from the size hints because they vary with font and style. Hints of
    // 50, 50 and 150 would give 50 + 12 + 50 + 16 + 150 = 278.
    const int one_line = a->sizeHint().width() + 12 + b->sizeHint().width() + 16 + c->sizeHint().width();
    EXPECT_EQ(flow->sizeHint().width(), one_line);
    flow->setGeometry(QRect(0, 0, one_line, 200));
    EXPECT_EQ(b->x() - (a->x() + a->width()), 12);
    EXPECT_EQ(c->x() - (b->x() + b->width()), 16);
    EXPECT_LT(c->y(), b->y() + b->height());           // on the same line
    flow->setGeometry(QRect(0, 0, one_line - 1, 200)); // one pixel short: the button wraps
    // At the start of a line the special gap does not count, so the button sits at 0 and not at
    // 16.
    EXPECT_EQ(c->x(), 0);
    EXPECT_GT(c->y(), b->y() + b->height() - 1);
    // The height reported for a width must match the real placement at that width: with no margins
    // it is the bottom edge of the wrapped button.
    EXPECT_EQ(flow->heightForWidth(one_line - 1), c->y() + c->height());
}
