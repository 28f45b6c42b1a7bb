// The job loop the window and the command-line tool share.
#include "app/i18n.h"
#include "app/jobs.h"

#include <gtest/gtest.h>
#include <stdexcept>

using namespace sorvane;

TEST(JobLoop, FailingFileBecomesOneErrorLineAndTheJobGoesOn) {
    set_current_lang(QStringLiteral("en"));
    QString log;
    std::vector<int> progress;
    run_job_loop(
        {"/music/a.wav", "/music/b.wav", "/music/c.wav"},
        [](const QString& path, const LogFn& out) {
            if (path.endsWith("b.wav")) throw std::runtime_error("kaputt");
            out("  [OK] " + path.section('/', -1) + "\n");
        },
        [&](const QString& t) { log += t; }, [&](int i) { progress.push_back(i); });
    set_current_lang(QStringLiteral("de"));
    EXPECT_EQ(log, "[1/3]   [OK] a.wav\n[2/3]   [ERROR] b.wav: kaputt\n[3/3]   [OK] c.wav\n");
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3}));
}

TEST(JobLoop, NonStandardExceptionsAreCaughtToo) {
    QString log;
    run_job_loop({"x"}, [](const QString&, const LogFn&) { throw 42; }, [&](const QString& t) { log += t; }, {});
    EXPECT_TRUE(log.startsWith("[1/1] "));
    EXPECT_GT(log.size(), 6);
}
