// The editor's player row driven through its operations, headless, with a fake output in
// place of the sound device.
#include "fixtures.h"

#include "core/audio/player.h"
#include "core/i18n.h"
#include "screens/id3_screen.h"
#include "shell/app.h"
#include "tests/gui/gui_util.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Shared by the test and each output the factory makes, so it can still be read after the window
// and its player are gone.
struct SinkLog {
    bool fail = false;
    int starts = 0, stops = 0;
    bool running = false;
};

// Drops the Pull it is given, so no samples are ever drawn: these tests see starts, stops and the
// row's widgets, not audio.
class LoggingOutput : public AudioOutput {
public:
    explicit LoggingOutput(std::shared_ptr<SinkLog> log) : log_(std::move(log)) {}
    bool start(int, int, Pull, QString* error) override {
        if (log_->fail) {
            *error = QStringLiteral("no output device");
            return false;
        }
        ++log_->starts;
        log_->running = true;
        return true;
    }
    void stop() override {
        // Counts only the stop of a running output, so a repeated stop leaves the number as it
        // was.
        if (!log_->running) return;
        ++log_->stops;
        log_->running = false;
    }

private:
    std::shared_ptr<SinkLog> log_;
};

// Runs the UI thread's events until `done` holds; the bound only catches a hang.
template <typename F> bool spin_until(F done) {
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < 30000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Asks once more, so a condition that came true in the last round of events counts, and a
    // timeout gives false.
    return done();
}

class PlayerRow : public ::testing::Test {
protected:
    void SetUp() override {
        set_current_lang("en");
        // A global switch that the tests share; TearDown puts the old value back.
        saved_sd = _HAS_SD;
        _HAS_SD = true;
        // Has to be in place before a test builds its App, so that the player gets the fake. The
        // closure holds its own reference to the log.
        set_player_output_factory([log = log] { return std::make_unique<LoggingOutput>(log); });
        ASSERT_TRUE(tmp.isValid());
    }
    void TearDown() override {
        set_player_output_factory({});
        _HAS_SD = saved_sd;
        set_current_lang("de");
    }
    QString wav(const QString& name, double seconds) {
        const QString p = tmp.filePath(name);
        // 8000 Hz keeps the files small; the tests use only their length.
        write_file(p, sine(seconds, 8000, 2, -20.0), 8000, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
        return p;
    }

    std::shared_ptr<SinkLog> log = std::make_shared<SinkLog>();
    bool saved_sd = false;
    QTemporaryDir tmp;
};

} // namespace

TEST_F(PlayerRow, OpenPlayPauseStopAndClear) {
    App app;
    Id3Screen& s = *app.screen<Id3Screen>();
    QPushButton* play = sorvane::testing::named<QPushButton>(&app, "player_btn");
    QPushButton* stop = sorvane::testing::named<QPushButton>(&app, "player_stop_btn");
    QLabel* pos = sorvane::testing::named<QLabel>(&app, "player_pos_lbl");
    ASSERT_NE(play, nullptr);
    ASSERT_NE(stop, nullptr);
    ASSERT_NE(pos, nullptr);
    EXPECT_FALSE(play->isEnabled());
    EXPECT_TRUE(stop->isEnabled());
    EXPECT_EQ(pos->text(), "");

    s._player_toggle(); // nothing open: nothing happens
    EXPECT_EQ(log->starts, 0);

    s._player_open(wav("a.wav", 3.0));
    // Stays off until the decoder's news is handled, and that needs the event loop, which has not
    // run since the open.
    EXPECT_FALSE(play->isEnabled());
    ASSERT_TRUE(spin_until([&] { return play->isEnabled(); }));
    EXPECT_EQ(play->text(), _("player_play"));

    s._player_toggle();
    EXPECT_EQ(log->starts, 1);
    EXPECT_EQ(play->text(), _("player_pause"));
    // No events run between the toggle and this check, so the position is still 0:00 however slow
    // the machine is.
    EXPECT_EQ(pos->text(), "0:00 / 0:03");

    s._player_toggle(); // pause: the label keeps its text
    EXPECT_FALSE(log->running);
    EXPECT_EQ(play->text(), _("player_play"));
    EXPECT_EQ(pos->text(), "0:00 / 0:03");

    s._player_stop();
    // Stopping empties the label, whereas the pause before it kept the text; Play stays enabled in
    // both cases.
    EXPECT_EQ(pos->text(), "");
    EXPECT_TRUE(play->isEnabled());

    // opening another file while playing stops at once
    s._player_toggle();
    ASSERT_TRUE(log->running);
    s._player_open(wav("b.wav", 65.0));
    // Again no events in between: the old playback ends inside _player_open, not when the new file
    // is ready.
    EXPECT_FALSE(log->running);
    EXPECT_EQ(play->text(), _("player_play"));
    EXPECT_EQ(pos->text(), "");
    ASSERT_TRUE(spin_until([&] { return play->isEnabled(); }));
    s._player_toggle();
    // The total is the new file's: 65 s reads 1:05.
    EXPECT_EQ(pos->text(), "0:00 / 1:05");

    // clearing the editor stops and disables
    s._player_open(QString());
    EXPECT_FALSE(log->running);
    EXPECT_FALSE(play->isEnabled());
    EXPECT_EQ(pos->text(), "");
}

TEST_F(PlayerRow, AFileThatCannotBeDecodedLeavesPlayDisabled) {
    FfmpegScope no_ffmpeg{QString()};
    App app;
    Id3Screen& s = *app.screen<Id3Screen>();
    QPushButton* play = sorvane::testing::named<QPushButton>(&app, "player_btn");
    const QString bad = tmp.filePath("page.mp3");
    QFile f(bad);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html></html>");
    f.close();
    // A good file comes first, so Play is known to be on before the bad one has to turn it off.
    s._player_open(wav("good.wav", 1.0));
    ASSERT_TRUE(spin_until([&] { return play->isEnabled(); }));
    s._player_open(bad);
    // the failure arrives like a success would; afterwards Play stays off
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    spin_until([&] { return !play->isEnabled(); });
    EXPECT_FALSE(play->isEnabled());
    s._player_toggle();
    EXPECT_EQ(log->starts, 0);
}

TEST_F(PlayerRow, NoOutputDeviceSaysSoAndPlayStaysUsable) {
    log->fail = true;
    App app;
    Id3Screen& s = *app.screen<Id3Screen>();
    QPushButton* play = sorvane::testing::named<QPushButton>(&app, "player_btn");
    QLabel* pos = sorvane::testing::named<QLabel>(&app, "player_pos_lbl");
    s._player_open(wav("c.wav", 2.0));
    ASSERT_TRUE(spin_until([&] { return play->isEnabled(); }));
    // Repeated, because a failed start must leave the row ready for another try and not stuck on
    // Pause.
    for (int i = 0; i < 3; ++i) {
        s._player_toggle();
        EXPECT_TRUE(play->isEnabled());
        EXPECT_EQ(play->text(), _("player_play"));
        EXPECT_EQ(pos->text(), _("id3_player_no_output"));
    }
    s._player_stop();
    log->fail = false;
    s._player_toggle();
    // The refused attempts were not counted, so the first start that works makes this 1.
    EXPECT_EQ(log->starts, 1);
    // The position takes the place of the notice about the missing output.
    EXPECT_EQ(pos->text(), "0:00 / 0:02");
}

TEST_F(PlayerRow, ClosingTheWindowStopsPlaybackFirst) {
    // On the heap because WA_DeleteOnClose makes Qt delete the window itself, which would be fatal
    // for a local object.
    auto* app = new App();
    app->setAttribute(Qt::WA_DeleteOnClose);
    app->show();
    Id3Screen& s = *app->screen<Id3Screen>();
    QPushButton* play = sorvane::testing::named<QPushButton>(app, "player_btn");
    s._player_open(wav("d.wav", 5.0));
    ASSERT_TRUE(spin_until([&] { return play->isEnabled(); }));
    s._player_toggle();
    ASSERT_TRUE(log->running);
    app->close();
    // From the close on, only the log is used: the screen and the button belong to the window. It
    // is checked before any events run, so closing itself must stop the output.
    EXPECT_FALSE(log->running);
    EXPECT_EQ(log->stops, 1);
    // Gives events left over from the closed window a chance to run and show a late access.
    for (int i = 0; i < 5; ++i) QCoreApplication::processEvents();
}

TEST_F(PlayerRow, WithoutPlaybackOnlyTheNoticeShowsAndNothingBreaks) {
    // Overrides what SetUp chose, and must do so before App is built, since the row is created
    // with the window.
    _HAS_SD = false;
    App app;
    Id3Screen& s = *app.screen<Id3Screen>();
    EXPECT_EQ(app.findChild<QPushButton*>("player_btn"), nullptr);
    EXPECT_EQ(app.findChild<QLabel*>("player_pos_lbl"), nullptr);
    const auto labels = app.findChildren<QLabel*>();
    EXPECT_TRUE(std::any_of(labels.begin(), labels.end(),
                            [](QLabel* l) { return l->text() == _("id3_player_not_available"); }));
    // Without a player row each operation must simply do nothing; the factory is still set, so a
    // start would show in the log.
    s._player_open(wav("e.wav", 1.0));
    s._player_toggle();
    s._player_stop();
    s._player_shutdown();
    EXPECT_EQ(log->starts, 0);
}
