// The job runner, the log sink and the countdown line, driven headless.
#include "core/audio/ffmpeg.h"
#include "core/i18n.h"
#include "screens/conv_screen.h"
#include "screens/norm_screen.h"
#include "shell/app.h"
#include "tests/gui/gui_util.h"

#include <QProgressBar>
#include <QPushButton>
#include <atomic>
#include <functional>
#include <gtest/gtest.h>
#include <stdexcept>
#include <thread>

using namespace sorvane;
using sorvane::testing::named;
using sorvane::testing::picks;
using sorvane::testing::wait_until;

namespace {
// The name is the widget's object name. A name that matches nothing must be caught by the caller:
// the test that collects nine buttons checks each pointer for null before it uses them.
QPushButton* button(const App& app, const char* name) {
    return named<QPushButton>(&app, name);
}
} // namespace

// A file whose callback throws costs only its own line. The runner writes the catalogue's error
// text in that place, goes on to the third file and still adds the footer.
TEST(Runner, ThreeFilesSecondFailsFooterLast) {
    // The expected log lines are English, so the language is set before the job starts and put
    // back to German at the end, because it is shared by the tests in this process.
    set_current_lang("en");
    App app;
    app._run(
        {"/x/one.wav", "/x/two.wav", "/x/three.wav"},
        [](const QString& path, const LogFn& log) {
            // The exception's text ends up in the {exc} placeholder of the error line compared
            // below.
            if (path.endsWith("two.wav")) throw std::runtime_error("cannot read");
            // section('/', -1) keeps the last path part, so "/x/one.wav" logs as "one.wav". The
            // two leading blanks follow the runner's "[1/3] ", which makes three blanks in the
            // expected log.
            log("  [OK] " + path.section('/', -1) + "\n");
        },
        "HEADER\n\n", [](int) { return QStringLiteral("\nFOOTER\n"); });
    // The job must already count as running when _run returns, before this thread has waited for
    // anything.
    EXPECT_TRUE(app.job_running());
    ASSERT_TRUE(wait_until([&] { return !app.job_running(); }));
    const QString err = _("log_error_file", {{"name", "two.wav"}, {"exc", "cannot read"}});
    // The error text brings its own line break, so "[3/3]" begins on a new line without one being
    // added here.
    EXPECT_EQ(app.log_text(),
              "HEADER\n\n[1/3]   [OK] one.wav\n[2/3] " + err + "[3/3]   [OK] three.wav\n\nFOOTER\n");
    // The literal pins the text itself. The comparison above uses the same lookup on both sides
    // and would also hold with a wrong catalogue entry.
    EXPECT_EQ(err, "  [ERROR] two.wav: cannot read\n");
    // A failed file counts as done: the bar stands at 3, not at 2.
    EXPECT_EQ(named<QProgressBar>(&app, "progress")->value(), 3);
    EXPECT_EQ(named<QProgressBar>(&app, "progress")->maximum(), 3);
    set_current_lang("de");
}

// The end of a job must not simply enable every button. With an empty ffmpeg path the norm button
// comes back for a WAV source, while the analyse and conversion buttons stay off.
TEST(Runner, ButtonsFollowTheirScreensRulesAfterTheJob) {
    const QString saved_ffmpeg = FFMPEG;
    FFMPEG.clear(); // a machine without ffmpeg
    App app;
    NormScreen* norm = app.screen<NormScreen>();
    ConvScreen* conv = app.screen<ConvScreen>();
    ASSERT_TRUE(norm && conv);
    // Both screens get a source and a target folder, so missing input cannot be the reason for a
    // disabled button later on.
    norm->set_sources({"/x/a.wav"}, "/out");
    conv->set_sources({"/x/a.wav"}, "/out");
    // Holds the worker inside its one file, so the busy state can be checked without depending on
    // timing. The callback captures it by reference, which is why the end of the job is awaited
    // before the test leaves.
    std::atomic<bool> release{false};
    app._run({"/x/a.wav"},
             [&](const QString&, const LogFn&) {
                 while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
             },
             "", {});
    const QList<QPushButton*> all =
        picks(&app, "norm") + picks(&app, "conv") +
        QList<QPushButton*>{button(app, "norm_btn"), button(app, "analyse_btn"), button(app, "conv_btn")};
    // Six pick buttons and three action buttons. Without this count an empty result from picks
    // would let the loops below pass without checking anything.
    ASSERT_EQ(all.size(), 9);
    for (QPushButton* b : all) ASSERT_NE(b, nullptr);
    for (QPushButton* b : all) EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
    release = true;
    ASSERT_TRUE(wait_until([&] { return !app.job_running(); }));
    for (QPushButton* b : picks(&app, "norm")) EXPECT_TRUE(b->isEnabled());
    // These were enabled or disabled by the screen's own rule again: no ffmpeg, so nothing can be
    // picked for conversion even though the job is over.
    for (QPushButton* b : picks(&app, "conv")) EXPECT_FALSE(b->isEnabled());
    EXPECT_TRUE(button(app, "norm_btn")->isEnabled());
    EXPECT_FALSE(button(app, "analyse_btn")->isEnabled());
    EXPECT_FALSE(button(app, "conv_btn")->isEnabled());
    FFMPEG = saved_ffmpeg;
}

// A worker that fails outside the per-file guard (here: the loop itself) still ends the
// job: footer, buttons, Stop hidden, and the next job can start.
TEST(Runner, WorkerThatThrowsStillEndsTheJob) {
    set_current_lang("en");
    App app;
    NormScreen* norm = app.screen<NormScreen>();
    norm->set_sources({"/x/a.wav"}, "/out");
    // Two kinds of throw are needed because a handler for std::exception does not catch a thrown
    // int.
    struct Case {
        const char* name;
        std::function<void()> fail;
    } cases[] = {
        {"std exception", [] { throw std::runtime_error("loop broke"); }},
        {"non-standard exception", [] { throw 42; }},
    };
    // Both cases use the same window, so the second round also shows that a job starts after a
    // failed one, and that its log begins afresh with "H\n".
    for (const Case& c : cases) {
        // The replaced loop takes the place of the code that calls the per-file function, so the
        // throw happens outside the guard around single files. fail is copied into the lambda,
        // which then does not depend on the loop variable.
        app.set_job_loop([fail = c.fail](const QStringList&, const ProcessFn&, const LogFn& log,
                                         const std::function<void(int)>&, const StopToken*,
                                         int) -> JobResult {
            // Text logged before the throw has to survive. The line is left open, so the footer
            // follows it directly: "[1/1] F".
            log("[1/1] ");
            fail();
            // Not reached in either case, since both throw; it satisfies the declared return type.
            return {};
        });
        app._run(
            {"/x/a.wav"}, [](const QString&, const LogFn&) {}, "H\n",
            [](int) { return QStringLiteral("F\n"); });
        // isVisibleTo tells whether the button would show along with the window, so the answer
        // does not depend on the window being on screen.
        EXPECT_TRUE(button(app, "stop_btn")->isVisibleTo(&app)) << c.name;
        ASSERT_TRUE(wait_until([&] { return !app.job_running(); })) << c.name;
        EXPECT_EQ(app.log_text(), "H\n[1/1] F\n") << c.name;
        EXPECT_FALSE(button(app, "stop_btn")->isVisibleTo(&app)) << c.name;
        EXPECT_TRUE(button(app, "norm_btn")->isEnabled()) << c.name;
        for (QPushButton* b : picks(&app, "norm")) EXPECT_TRUE(b->isEnabled()) << c.name;
    }
    set_current_lang("de");
}

// Stop during a 20-file job: the running file finishes, no further file begins, the log
// says so before the footer, and the buttons come back.
TEST(Runner, StopEndsTheJobAfterTheCurrentFile) {
    // The stop text differs by language, so the whole run is repeated for each one, with a window
    // built after the language is set.
    for (const QString& lang : LANG_CODES) {
        set_current_lang(lang);
        App app;
        QStringList files;
        for (int i = 1; i <= 20; ++i) files << QStringLiteral("/x/%1.wav").arg(i);
        // file k may finish once the gate reaches k: files 1 and 2 run through, the third
        // (and whatever a pool began beside it) waits
        std::atomic<int> started{0};
        std::atomic<int> gate{2};
        app._run(
            files,
            [&](const QString& path, const LogFn& log) {
                // Counted before the wait, so files held at the gate are included in the number
                // that have begun.
                ++started;
                // "/x/3.wav" gives "3.wav", then "3", then the number 3 that is compared with the
                // gate.
                const int k = path.section('/', -1).section('.', 0, 0).toInt();
                while (gate < k) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                log("  [OK] " + path.section('/', -1) + "\n");
            },
            "H\n", [](int n) { return QStringLiteral("F %1\n").arg(n); });
        // Three begun files mean that at least one is held, since the gate at 2 lets just the
        // first two finish.
        ASSERT_TRUE(wait_until([&] { return started >= 3; }));
        // The condition can't come true, so this is a pause of bounded length and its result is
        // ignored.
        wait_until([] { return false; }, 100); // let a pool's other threads reach their files
        ASSERT_TRUE(button(app, "stop_btn")->isVisibleTo(&app));
        ASSERT_TRUE(button(app, "stop_btn")->isEnabled());
        button(app, "stop_btn")->click();
        // a pool may have begun the files beside the third; none begins after the stop
        const int begun = started;
        EXPECT_FALSE(button(app, "stop_btn")->isEnabled()); // pressed once is enough
        EXPECT_TRUE(app.job_running());                     // the current file is still running
        // Opens the gate for the entire list. If the stop did not hold, further files would now
        // run and started would grow past begun.
        gate = 20;
        ASSERT_TRUE(wait_until([&] { return !app.job_running(); }));
        EXPECT_EQ(started, begun) << lang.toStdString();
        // Had all 20 files begun before the click, the comparison above would prove nothing about
        // the stop.
        EXPECT_LT(begun, 20);
        // The lines are expected in list order from 1 to begun, even if a pool finished the files
        // in another order.
        QString expected = "H\n";
        for (int i = 1; i <= begun; ++i) expected += QStringLiteral("[%1/20]   [OK] %1.wav\n").arg(i);
        // the footer counts the files that ran, not the files that were loaded
        EXPECT_EQ(app.log_text(), expected + _("log_stopped") + QStringLiteral("F %1\n").arg(begun))
            << lang.toStdString();
        EXPECT_EQ(named<QProgressBar>(&app, "progress")->value(), begun);
        EXPECT_FALSE(button(app, "stop_btn")->isVisibleTo(&app));
    }
    set_current_lang("de");
}

// A sink may be used after its job has ended. The text is then appended below the footer, neither
// lost nor moved up into the job's part of the log.
TEST(Runner, TextPostedAfterTheFooterComesAfterIt) {
    App app;
    const LogFn sink = app.log_sink();
    app._run(
        {"/x/a.wav"},
        [sink](const QString&, const LogFn& log) {
            log("line\n");
            // The thread outlives the callback, so it takes the sink by value. Its 50 ms delay
            // lets the job end and write the footer first.
            std::thread([sink] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                sink("late\n");
            }).detach();
        },
        "H\n", [](int) { return QStringLiteral("F\n"); });
    // Waiting for the late text also keeps the window alive until the detached thread has posted.
    ASSERT_TRUE(wait_until([&] { return app.log_text().endsWith("late\n"); }));
    EXPECT_EQ(app.log_text(), "H\n[1/1] line\nF\nlate\n");
}

// Lines of different threads may mix freely, but the lines of one thread must arrive complete and
// in the order it posted them.
TEST(Runner, PostsFromManyThreadsKeepEachThreadsOrder) {
    App app;
    const LogFn sink = app.log_sink();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([sink, t] {
            for (int i = 0; i < 200; ++i) sink(QStringLiteral("%1:%2\n").arg(t).arg(i));
        });
    for (auto& th : threads) th.join();
    // Joining the threads proves that the posts were made, not that they have reached the log, so
    // the 800 lines (4 threads with 200 each) are awaited.
    ASSERT_TRUE(wait_until([&] { return app.log_text().count('\n') == 800; }));
    const QStringList lines = app.log_text().split('\n', Qt::SkipEmptyParts);
    // Holds the number expected next from each thread. The line "2:17" is right when next[2] is
    // 17, which then becomes 18; a lost or repeated line breaks the sequence too.
    int next[4] = {0, 0, 0, 0};
    for (const QString& l : lines) {
        const int t = l.section(':', 0, 0).toInt();
        EXPECT_EQ(l.section(':', 1).toInt(), next[t]++);
    }
}

TEST(Runner, LatePostAfterTheWindowIsGoneIsDropped) {
    // On the heap, so that the window can be destroyed while its job is still running.
    auto* app = new App();
    // Both handles are taken before the window is deleted and used afterwards; they must stay
    // callable without it.
    const UiPoster poster = app->poster();
    const LogFn sink = app->log_sink();
    std::atomic<bool> ran{false};
    // a job still running when the window goes away
    app->_run({"/x/a.wav"},
              [](const QString&, const LogFn& log) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(100));
                  log("after close\n");
              },
              "", {});
    delete app;
    poster.post([&](App&) { ran = true; });
    sink("into the void\n");
    // a new window must not receive the old window's posts
    App other;
    // Longer than the worker's 100 ms sleep, so its own post has been made as well. The wait after
    // it gives events still queued a chance to be delivered before the checks.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    wait_until([] { return false; }, 200);
    EXPECT_FALSE(ran);
    EXPECT_EQ(other.log_text(), "");
}

// The ticks are called by hand with the seconds left, so the test runs through the countdown
// without waiting for real time.
TEST(Countdown, CountsDownStopsAtZeroAndStopRemovesTheCount) {
    App app;
    app._id3_cd_start("Track A", 30);
    EXPECT_EQ(app.log_text(), "Track A  ⏱ 30s\n");
    ASSERT_TRUE(app.countdown_pending());
    // The first tick rewrites the count in place and drops the line break that the start had
    // written, so later text can continue the same line.
    for (int s = 29; s >= 25; --s) app._id3_cd_tick(s);
    EXPECT_EQ(app.log_text(), "Track A  ⏱ 25s");
    // Removes the count together with the blanks before it, leaving just the label for the result
    // to follow.
    app._id3_cd_stop();
    EXPECT_FALSE(app.countdown_pending());
    EXPECT_EQ(app.log_text(), "Track A");
    app._log_append("  ✓ found\n");
    // Appended text arrives through the event loop, unlike the countdown calls, whose effect is
    // checked at once.
    ASSERT_TRUE(wait_until([&] { return app.log_text().endsWith("\n"); }));
    EXPECT_EQ(app.log_text(), "Track A  ✓ found\n");

    // at zero the count stays and no further step is scheduled
    app._id3_cd_start("Track B", 2);
    app._id3_cd_tick(1);
    app._id3_cd_tick(0);
    EXPECT_FALSE(app.countdown_pending());
    EXPECT_EQ(app.log_text(), "Track A  ✓ found\nTrack B  ⏱ 0s");
    app._id3_cd_stop();
    EXPECT_EQ(app.log_text(), "Track A  ✓ found\nTrack B");
    app._id3_cd_stop(); // a second stop does nothing
    EXPECT_EQ(app.log_text(), "Track A  ✓ found\nTrack B");
}

// The first countdown is not stopped before the second begins. Ticks of the second must change its
// own line and leave "29s" standing in the line above.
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

// The one countdown test that relies on the real timer: started at 3, the first step must show 2
// within the time limit.
TEST(Countdown, RealTimerTicks) {
    App app;
    app._id3_cd_start("T", 3);
    ASSERT_TRUE(wait_until([&] { return app.log_text() == "T  ⏱ 2s"; }, 3000));
}
