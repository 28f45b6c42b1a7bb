// The main window's frame: geometry, screens, grip, language drop-down.
#include "core/i18n.h"
#include "screens/batch_screen.h"
#include "screens/screen_dialog.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "shell/qt_texts.h"
#include "tests/gui/gui_util.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QVBoxLayout>
#include <atomic>
#include <gtest/gtest.h>
#include <thread>

using namespace sorvane;
using sorvane::testing::named;
using sorvane::testing::wait_until;

namespace {
// The window's parts by their object names: a screen's frame, its sidebar name and glyph.
QWidget* frame(const App& app, int i) {
    // Index 2 gives "screen_frame_2". The temporary byte array lives until the end of the full
    // expression, so the pointer stays valid during the lookup.
    return named<QWidget>(&app, QStringLiteral("screen_frame_%1").arg(i).toLatin1().constData());
}
// part is "name" or "glyph", so ("name", 4) looks for "sidebar_name_4". A missing entry gives
// null, which a test below uses to show that there is no further screen.
QLabel* sidebar_label(const App& app, const char* part, int i) {
    return named<QLabel>(&app, QStringLiteral("sidebar_%1_%2").arg(part).arg(i).toLatin1().constData());
}
} // namespace

// A larger screen gets a centred window of 1920 by 1080: on 2560 by 1440 the left edge is (2560 -
// 1920) / 2 = 320 and the top (1440 - 1080) / 2 = 180. A smaller one is filled.
TEST(WindowGeometry, InitialSizeAndPositionFollowTheScreen) {
    struct Case {
        int sw, sh;
        // Makes a difference where height is short: at 1080 the window starts 40 down and is 80
        // lower in height. At 2160 there is room enough and the plain centred result holds.
        bool windows;
        WindowGeometry expect;
    } cases[] = {
        {1920, 1080, true, {0, 40, 1920, 1000}},
        {2560, 1440, false, {320, 180, 1920, 1080}},
        {1366, 768, false, {0, 0, 1366, 768}},
        {3840, 2160, true, {960, 540, 1920, 1080}},
    };
    for (const Case& c : cases) {
        const WindowGeometry g = initial_geometry(c.sw, c.sh, c.windows);
        EXPECT_EQ(g.x, c.expect.x) << c.sw;
        EXPECT_EQ(g.y, c.expect.y) << c.sw;
        EXPECT_EQ(g.width, c.expect.width) << c.sw;
        EXPECT_EQ(g.height, c.expect.height) << c.sw;
    }
}

// Covers both ways to a small window: the size chosen at the start and a later resize.
TEST(Window, NeverSmallerThanTheMinimum) {
    App app;
    EXPECT_EQ(app.minimumSize(), QSize(1280, 800));
    // the offscreen screen is smaller than the minimum: the minimum wins
    EXPECT_GE(app.width(), 1280);
    EXPECT_GE(app.height(), 800);
    // Qt raises a requested size to the widget's minimum, so this call must not take the window
    // below 1280 by 800.
    app.resize(300, 200);
    EXPECT_GE(app.width(), 1280);
    EXPECT_GE(app.height(), 800);
    EXPECT_EQ(app.windowTitle(), "Keldrith - Sorvane");
}

// The new height is the start height plus the way the mouse went up, kept within 80 and 700. From
// 260, a move from 500 to 450 gives 310; a move to -5000 would give 5760 and ends at 700.
TEST(Window, GripDragIsClamped) {
    const int cases[][4] = {// start height, press y, current y, expected
                            {260, 500, 450, 310},
                            {260, 500, -5000, 700},
                            {260, 500, 5000, 80},
                            {200, 10, 10, 200}};
    for (const auto& c : cases) EXPECT_EQ(grip_height(c[0], c[1], c[2]), c[3]);

    App app;
    // The height the drag starts from; the values expected below are worked out from it.
    EXPECT_EQ(app.bottom_height(), 260);
    QWidget* grip = app.findChild<QWidget*>("grip");
    ASSERT_NE(grip, nullptr);
    auto send = [&](QEvent::Type type, int global_y, Qt::MouseButtons buttons) {
        // The local point stays the same and only the global one changes, so the expected heights
        // can come only from the global position.
        QMouseEvent ev(type, QPointF(5, 5), QPointF(5, global_y), Qt::LeftButton, buttons, Qt::NoModifier);
        QCoreApplication::sendEvent(grip, &ev);
    };
    // The press fixes the reference for the whole drag: height 260 at position 500.
    send(QEvent::MouseButtonPress, 500, Qt::LeftButton);
    send(QEvent::MouseMove, -3000, Qt::LeftButton);
    EXPECT_EQ(app.bottom_height(), 700);
    send(QEvent::MouseMove, 4000, Qt::LeftButton);
    EXPECT_EQ(app.bottom_height(), 80);
    // Measured from the press and not from the last move: 260 + (500 - 480) = 280, although the
    // panel had just been clamped to 80.
    send(QEvent::MouseMove, 480, Qt::LeftButton);
    EXPECT_EQ(app.bottom_height(), 280);
    // Qt reports the buttons still held after the event, so a release of the left one carries
    // none.
    send(QEvent::MouseButtonRelease, 480, Qt::NoButton);
}

// Exactly one screen frame is visible at a time, and the file panel and its separator are shown or
// hidden together according to the selected screen.
TEST(Window, ScreenSwitchingShowsTheRightPanelOnlyWhereItBelongs) {
    App app;
    ASSERT_EQ(app.screen_count(), 5);
    for (int f = 0; f < 5; ++f) ASSERT_NE(frame(app, f), nullptr) << f;
    QWidget* panel = named<QWidget>(&app, "right_panel");
    QWidget* panel_sep = named<QWidget>(&app, "right_panel_sep");
    ASSERT_NE(panel, nullptr);
    ASSERT_NE(panel_sep, nullptr);
    EXPECT_EQ(app.current_tab(), 0);
    EXPECT_TRUE(panel->isHidden());
    int refreshed = 0;
    // Counts how often the batch screen's refresh runs, to tell a deferred call from an immediate
    // one.
    app.screen<BatchScreen>()->set_refresh([&] { ++refreshed; });
    const bool panel_expected[] = {false, false, true, true, true};
    // The order switches from a screen with the panel to ones without it and back. Screen 3 comes
    // twice in a row, which must count as two showings.
    for (int i : {2, 0, 1, 4, 3, 3}) {
        app._select_tab(i);
        EXPECT_EQ(app.current_tab(), i);
        EXPECT_EQ(panel->isHidden(), !panel_expected[i]) << i;
        EXPECT_EQ(panel_sep->isHidden(), !panel_expected[i]) << i;
        for (int f = 0; f < 5; ++f) EXPECT_EQ(frame(app, f)->isHidden(), f != i);
    }
    // the refresh runs once the UI thread is idle, once per showing
    EXPECT_EQ(refreshed, 0);
    // The two selections of screen 3 give two refreshes; they were not merged into one although
    // both were waiting at the same time.
    EXPECT_TRUE(wait_until([&] { return refreshed == 2; }));
}

TEST(Window, SidebarClickSelectsTheScreen) {
    App app;
    QLabel* name = sidebar_label(app, "name", 4);
    ASSERT_NE(name, nullptr);
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // sendEvent delivers the press before it returns, so the selected screen can be checked at
    // once and no visible window is needed.
    QCoreApplication::sendEvent(name, &press);
    EXPECT_EQ(app.current_tab(), 4);
}

// A choice takes effect at once for the stored setting, the current language and the notice, but
// not for the texts of widgets that already exist.
TEST(Window, LanguageDropDownSavesAndShowsTheNoticeInTheNewLanguage) {
    set_current_lang("de");
    // Removes what an earlier run may have left, so the content read below comes from this test.
    QFile::remove(config_path());
    // Records the notices instead of opening them; a modal dialog would wait for a user.
    ScriptedDialogsGuard dlg;
    App app;
    auto* lang_box = named<QComboBox>(&app, "lang_box");
    ASSERT_NE(lang_box, nullptr);
    ASSERT_EQ(lang_box->currentText(), "de");
    QLabel* sidebar_name = sidebar_label(app, "name", 0);
    ASSERT_NE(sidebar_name, nullptr);
    const QString sidebar_before = sidebar_name->text();
    EXPECT_EQ(sidebar_before, "Normalisierung");
    for (const char* code : {"en", "en"}) { // choosing the current one again still saves and tells
        // The signal is emitted by hand because Qt sends activated for a user's choice, even of
        // the current entry, and not when code sets the index.
        emit lang_box->activated(int(LANG_CODES.indexOf(code)));
        EXPECT_EQ(current_lang(), code);
    }
    QFile f(config_path());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Compared byte for byte, so the blank after the colon and the missing line break at the end
    // are part of the format.
    EXPECT_EQ(f.readAll(), QByteArray("{\"lang\": \"en\"}"));
    ASSERT_EQ(dlg->calls.size(), 2u);
    EXPECT_EQ(dlg->calls[0].kind, "info");
    // Compared with the lookup and then with literal text. The literals show that English, the new
    // language, was already in force when the notice was made.
    EXPECT_EQ(dlg->calls[0].title, _("lang_restart_title"));
    EXPECT_EQ(dlg->calls[0].text, _("lang_restart_msg"));
    EXPECT_EQ(dlg->calls[0].title, "Sorvane");
    EXPECT_EQ(dlg->calls[0].text, "Please restart the app / Bitte App neu starten.");
    // widgets already built keep their texts until the next start
    EXPECT_EQ(sidebar_name->text(), sidebar_before);
    set_current_lang("de");
}

// Qt's own buttons follow the interface language; without Qt's translations installed
// they stay English, which the test reports instead of failing.
TEST(Window, QtOwnButtonsSpeakTheInterfaceLanguage) {
    const std::pair<const char*, const char*> cases[] = {
        {"de", "Abbrechen"}, {"ru", "Отмена"}, {"es", "Cancelar"}, {"it", "Annulla"}, {"pl", "Anuluj"}};
    for (const auto& [lang, cancel] : cases) {
        // One missing translation skips the rest of the test, including the English check after
        // the loop.
        if (!install_qt_translations(lang)) {
            GTEST_SKIP() << "Qt's translations are not installed (Debian: qt6-translations-l10n)";
        }
        // Built after the translation is installed, because the button takes its text when it is
        // created.
        QDialogButtonBox box(QDialogButtonBox::Cancel);
        // The "&" marks the shortcut letter and its place may differ by language, so it is removed
        // before comparing.
        EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), QString::fromUtf8(cancel))
            << lang;
    }
    // The loop ends with Polish, so this also shows that going to English takes the earlier
    // translation out of use.
    EXPECT_TRUE(install_qt_translations("en"));
    QDialogButtonBox box(QDialogButtonBox::Cancel);
    EXPECT_EQ(box.button(QDialogButtonBox::Cancel)->text().remove('&'), "Cancel");
}

// A code outside the list has no entry to select. The index is then -1, the case in which a combo
// box shows its placeholder, so the code itself stays readable.
TEST(Window, UnknownStoredCodeIsShownInTheDropDown) {
    set_current_lang("xx");
    App app;
    auto* lang_box = named<QComboBox>(&app, "lang_box");
    ASSERT_NE(lang_box, nullptr);
    EXPECT_EQ(lang_box->currentIndex(), -1);
    EXPECT_EQ(lang_box->placeholderText(), "xx");
    set_current_lang("de");
}

namespace {
// A screen known to the shell through its registration only.
class DummyScreen : public Screen {
public:
    using Screen::Screen;
    // Relies on the shell handing over a parent that already has a layout. Both widgets are
    // children of that parent, which owns and deletes them.
    void build(QWidget* parent) override {
        label = new QLabel("dummy content", parent);
        parent->layout()->addWidget(label);
        button = new QPushButton("go", parent);
        parent->layout()->addWidget(button);
    }
    void shown() override { ++shown_count; }
    // Uses the button without a check, so build must have run before a job begins.
    void job_started() override { button->setEnabled(false); }
    void job_ended() override { button->setEnabled(true); }
    // Null until build has run, which lets the test see that the shell really built the screen.
    QLabel* label = nullptr;
    QPushButton* button = nullptr;
    int shown_count = 0;
};
} // namespace

// No shell code names this screen. Its sidebar entry, frame, panel rule, showing and busy handling
// must follow from the one registered entry.
TEST(Screens, ADummyScreenAddedByRegistrationAloneAppearsAndShows) {
    set_current_lang("en");
    std::vector<ScreenEntry> entries = default_screens();
    // Added after the five default screens, so it has index 5. The title is a catalogue key, which
    // is why the sidebar shows "File Info" in English; the last argument asks for the file panel.
    entries.push_back(screen_entry<DummyScreen>("tab_info", "★", true));
    App app(entries);
    ASSERT_EQ(app.screen_count(), 6);
    QLabel* glyph = sidebar_label(app, "glyph", 5);
    ASSERT_TRUE(sidebar_label(app, "name", 5) && glyph && frame(app, 5));
    // Six screens end at index 5, so an entry with index 6 would be one too many.
    EXPECT_EQ(sidebar_label(app, "name", 6), nullptr);
    EXPECT_EQ(sidebar_label(app, "name", 5)->text(), "File Info");
    EXPECT_EQ(glyph->text(), "★");
    auto* dummy = app.screen<DummyScreen>();
    ASSERT_NE(dummy, nullptr);
    ASSERT_NE(dummy->label, nullptr);
    // Shows that build was given a parent inside this screen's own frame.
    EXPECT_TRUE(frame(app, 5)->isAncestorOf(dummy->label));
    EXPECT_TRUE(frame(app, 5)->isHidden());

    // a click on its sidebar entry shows it, with the file panel it asked for
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(1, 1), QPointF(1, 1), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    // Clicks the glyph, while the test above clicks the name: both parts of an entry select its
    // screen.
    QCoreApplication::sendEvent(glyph, &press);
    EXPECT_EQ(app.current_tab(), 5);
    for (int f = 0; f < 6; ++f) EXPECT_EQ(frame(app, f)->isHidden(), f != 5);
    EXPECT_FALSE(named<QWidget>(&app, "right_panel")->isHidden());
    // The screen is told of its showing later than the switch itself, so the call is awaited.
    EXPECT_TRUE(wait_until([&] { return dummy->shown_count == 1; }));

    // its busy rules take part in runner jobs
    std::atomic<bool> release{false};
    app._run({"/x/a.wav"},
             [&](const QString&, const LogFn&) {
                 while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
             },
             "", {});
    EXPECT_FALSE(dummy->button->isEnabled());
    release = true;
    ASSERT_TRUE(wait_until([&] { return !app.job_running(); }));
    EXPECT_TRUE(dummy->button->isEnabled());
    set_current_lang("de");
}

namespace {
// Carries one value out of a dialog: build creates the field, accepted copies its text, and value
// keeps it after the dialog is done.
class DummyDialog : public ScreenDialog {
public:
    using ScreenDialog::ScreenDialog;
    QString value;

protected:
    QString title() const override { return "Dummy"; }
    void build(QDialog* d) override {
        auto* l = new QVBoxLayout(d);
        edit = new QLineEdit(d);
        // The script in the test finds the field by this name.
        edit->setObjectName("dummy_edit");
        l->addWidget(edit);
    }
    // Runs on acceptance and reads the field, so the dialog's widgets must still exist at this
    // point.
    void accepted() override { value = edit->text(); }
    QLineEdit* edit = nullptr;
};
} // namespace

TEST(Screens, ADialogObjectRunsThroughTheSeam) {
    ScriptedDialogsGuard d;
    App app;
    DummyDialog dlg(app);
    // The script stands in for the user. It receives the built dialog, fills in the field and
    // returns the result code that open then passes on.
    d->dialog_scripts.push_back([](QDialog* q) {
        q->findChild<QLineEdit*>("dummy_edit")->setText("typed");
        return int(QDialog::Accepted);
    });
    EXPECT_EQ(dlg.open(), QDialog::Accepted);
    EXPECT_EQ(dlg.value, "typed");
    // Recorded as one "exec" call under the title that the class supplies.
    ASSERT_EQ(d->calls.size(), 1u);
    EXPECT_EQ(d->calls[0].kind, "exec");
    EXPECT_EQ(d->calls[0].title, "Dummy");
    EXPECT_EQ(dlg.open(), QDialog::Rejected); // no script: cancelled, nothing taken
    EXPECT_EQ(dlg.value, "typed");
}
