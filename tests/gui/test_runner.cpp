// The job runner, the log sink and the countdown line, driven headless.
#include "app/app.h"
#include "app/i18n.h"
#include "audio/ffmpeg.h"
#include "tests/gui/gui_util.h"

#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace sorvane;
using sorvane::testing::wait_until;

TEST(Runner, ThreeFilesSecondFailsFooterLast) {
    set_current_lang("en");
    App app;
    app._run({"/x/one.wav", "/x/two.wav", "/x/three.wav"},
             [](const QString& path, const LogFn& log) {
                 if (path.endsWith("two.wav")) throw std::runtime_error("cannot read");
                 log("  [OK] " + path.section('/', -1) + "\n");
             },
             "HEADER\n\n", "\nFOOTER\n");
    EXPECT_TRUE(app._running);
    ASSERT_TRUE(wait_until([&] { return !app._running; }));
    const QString err = _("log_error_file", {{"name", "two.wav"}, {"exc", "cannot read"}});
    EXPECT_EQ(app.log_text(),
              "HEADER\n\n[1/3]   [OK] one.wav\n[2/3] " + err + "[3/3]   [OK] three.wav\n\nFOOTER\n");
    EXPECT_EQ(err, "  [ERROR] two.wav: cannot read\n");
    EXPECT_EQ(app._bar->value(), 3);
    EXPECT_EQ(app._bar->maximum(), 3);
    set_current_lang("de");
}

TEST(Runner, ButtonsFollowTheirScreensRulesAfterTheJob) {
    const QString saved_ffmpeg = FFMPEG;
    FFMPEG.clear(); // a machine without ffmpeg
    App app;
    auto* norm_src = new QPushButton(&app);
    auto* conv_src = new QPushButton(&app);
    app._all_src_btns = {norm_src, conv_src};
    app._conv_src_btns = {conv_src};
    app._norm_btn = new QPushButton(&app);
    app._analyse_btn = new QPushButton(&app);
    app._conv_btn = new QPushButton(&app);
    app._norm_files = {"/x/a.wav"};
    app._norm_dst = "/out";
    app._conv_files = {"/x/a.wav"};
    app._mp3_dst = "/out";
    std::atomic<bool> release{false};
    app._run({"/x/a.wav"},
             [&](const QString&, const LogFn&) {
                 while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
             },
             "", "");
    for (QPushButton* b : {norm_src, conv_src, app._norm_btn, app._analyse_btn, app._conv_btn})
        EXPECT_FALSE(b->isEnabled());
    release = true;
    ASSERT_TRUE(wait_until([&] { return !app._running; }));
    EXPECT_TRUE(norm_src->isEnabled());
    EXPECT_FALSE(conv_src->isEnabled());
    EXPECT_TRUE(app._norm_btn->isEnabled());
    EXPECT_FALSE(app._analyse_btn->isEnabled());
    EXPECT_FALSE(app._conv_btn->isEnabled());
    FFMPEG = saved_ffmpeg;
}

TEST(Runner, TextPostedAfterTheFooterComesAfterIt) {
    App app;
    const LogFn sink = app.log_sink();
    app._run({"/x/a.wav"},
             [sink](const QString&, const LogFn& log) {
                 log("line\n");
                 std::thread([sink] {
                     std::this_thread::sleep_for(std::chrono::milliseconds(50));
                     sink("late\n");
                 }).detach();
             },
             "H\n", "F\n");
    ASSERT_TRUE(wait_until([&] { return app.log_text().endsWith("late\n"); }));
    EXPECT_EQ(app.log_text(), "H\n[1/1] line\nF\nlate\n");
}

TEST(Runner, PostsFromManyThreadsKeepEachThreadsOrder) {
    App app;
    const LogFn sink = app.log_sink();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([sink, t] {
            for (int i = 0; i < 200; ++i) sink(QStringLiteral("%1:%2\n").arg(t).arg(i));
        });
    for (auto& th : threads) th.join();
    ASSERT_TRUE(wait_until([&] { return app.log_text().count('\n') == 800; }));
    const QStringList lines = app.log_text().split('\n', Qt::SkipEmptyParts);
    int next[4] = {0, 0, 0, 0};
    for (const QString& l : lines) {
        const int t = l.section(':', 0, 0).toInt();
        EXPECT_EQ(l.section(':', 1).toInt(), next[t]++);
    }
}

TEST(Runner, LatePostAfterTheWindowIsGoneIsDropped) {
    auto* app = new App();
    const UiPoster poster = app->poster();
    const LogFn sink = app->log_sink();
    std::atomic<bool> ran{false};
    // a job still running when the window goes away
    app->_run({"/x/a.wav"},
              [](const QString&, const LogFn& log) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  log("after close\n");
              },
              "", "");
    delete app;
    poster.post([&](App&) { ran = true; });
    sink("into the void\n");
    // a new window must not receive the old window's posts
    App other;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    wait_until([] { return false; }, 200);
    EXPECT_FALSE(ran);
    EXPECT_EQ(other.log_text(), "");
}

TEST(Countdown, CountsDownStopsAtZeroAndStopRemovesTheCount) {
    App app;
    app._id3_cd_start("Track A", 30);
    EXPECT_EQ(app.log_text(), "Track A  ⏱ 30s\n");
    ASSERT_NE(app._id3_cd_after, nullptr);
    for (int s = 29; s >= 25; --s) app._id3_cd_tick(s);
    EXPECT_EQ(app.log_text(), "Track A  ⏱ 25s");
    app._id3_cd_stop();
    EXPECT_EQ(app._id3_cd_after, nullptr);
    EXPECT_EQ(app.log_text(), "Track A");
    app._log_append("  ✓ found\n");
    ASSERT_TRUE(wait_until([&] { return app.log_text().endsWith("\n"); }));
    EXPECT_EQ(app.log_text(), "Track A  ✓ found\n");

    // at zero the count stays and no further step is scheduled
    app._id3_cd_start("Track B", 2);
    app._id3_cd_tick(1);
    app._id3_cd_tick(0);
    EXPECT_EQ(app._id3_cd_after, nullptr);
    EXPECT_EQ(app.log_text(), "Track A  ✓ found\nTrack B  ⏱ 0s");
    app._id3_cd_stop();
    EXPECT_EQ(app.log_text(), "Track A  ✓ found\nTrack B");
    app._id3_cd_stop(); // a second stop does nothing
    EXPECT_EQ(app.log_text(), "Track A  ✓ found\nTrack B");
}

TEST(Countdown, NewCountdownLeavesThePreviousLineAtItsLastCount) {
    App app;
    app._id3_cd_start("One", 30);
    app._id3_cd_tick(29);
    app._log_append("\n");
    ASSERT_TRUE(wait_until([&] { return app.log_text().endsWith("\n"); }));
    app._id3_cd_start("Two", 30);
    app._id3_cd_tick(29);
    EXPECT_EQ(app.log_text(), "One  ⏱ 29s\nTwo  ⏱ 29s");
}

TEST(Countdown, RealTimerTicks) {
    App app;
    app._id3_cd_start("T", 3);
    ASSERT_TRUE(wait_until([&] { return app.log_text() == "T  ⏱ 2s"; }, 3000));
}
