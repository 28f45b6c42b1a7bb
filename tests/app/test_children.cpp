// The registry of child processes and the lowered priority of job threads and children.
#include "platform/children.h"

#include <QProcess>
#include <QStandardPaths>
#include <gtest/gtest.h>
#include <thread>

#ifndef Q_OS_WIN
#include <cerrno>
#include <sys/resource.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif
#endif

using namespace sorvane;

namespace {

// A child that would run for a long time unless killed.
bool start_sleeper(QProcess& p) {
    const QString sleep = QStandardPaths::findExecutable(QStringLiteral("sleep"));
    if (sleep.isEmpty()) return false;
    p.start(sleep, {QStringLiteral("60")});
    return p.waitForStarted(10000);
}

// The niceness a child reports of itself (POSIX `nice` without a command prints it).
int child_niceness(bool lowered) {
    QProcess p;
    if (lowered) lower_child_priority(p);
    p.start(QStringLiteral("nice"), QStringList{});
    if (!p.waitForFinished(10000)) return -100;
    bool ok = false;
    const int v = QString::fromLatin1(p.readAllStandardOutput()).trimmed().toInt(&ok);
    return ok ? v : -100;
}

} // namespace

#ifdef Q_OS_WIN
TEST(Children, PosixOnly) {
    GTEST_SKIP() << "uses sleep and nice";
}
#else

TEST(Children, KillAllEndsRegisteredChildrenAndTheyUnregisterThemselves) {
    QProcess a, b;
    if (!start_sleeper(a) || !start_sleeper(b)) GTEST_SKIP() << "no sleep program";
    track_child(a);
    track_child(b);
    kill_all_children(false);
    EXPECT_TRUE(a.waitForFinished(10000));
    EXPECT_TRUE(b.waitForFinished(10000));
    EXPECT_EQ(a.exitStatus(), QProcess::CrashExit);
    EXPECT_FALSE(children_blocked());

    // A child that ended is no longer killed; a new one runs on undisturbed.
    QProcess c;
    ASSERT_TRUE(start_sleeper(c));
    track_child(c);
    EXPECT_FALSE(c.waitForFinished(300));
    c.kill();
    c.waitForFinished(10000);
}

TEST(Children, UntrackedChildrenAreLeftAlone) {
    QProcess p;
    if (!start_sleeper(p)) GTEST_SKIP() << "no sleep program";
    kill_all_children(false);
    EXPECT_FALSE(p.waitForFinished(300));
    p.kill();
    p.waitForFinished(10000);
}

// Blocking lasts for the rest of the process, so it is tried in a process of its own.
TEST(ChildrenDeathTest, ChildStartedWhileShuttingDownIsKilledAtOnce) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            kill_all_children(true);
            QProcess p;
            const bool started = start_sleeper(p);
            track_child(p);
            const bool ended = p.waitForFinished(10000);
            std::_Exit(started && ended && children_blocked() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(Children, ChildrenRunBelowTheProgramsPriority) {
    const int plain = child_niceness(false);
    const int lowered = child_niceness(true);
    if (plain == -100) GTEST_SKIP() << "no nice program";
    EXPECT_GT(lowered, plain);
    if (plain < 19) {
        EXPECT_EQ(lowered, std::min(plain + 5, 19));
    }
}

#ifdef Q_OS_LINUX
TEST(Children, JobThreadsRunBelowTheCallingThread) {
    const auto own = [] {
        errno = 0;
        return getpriority(PRIO_PROCESS, id_t(syscall(SYS_gettid)));
    };
    const int before = own();
    int after = before, main_after = 0;
    std::thread([&] {
        lower_thread_priority();
        lower_thread_priority(); // twice is the same as once
        after = own();
    }).join();
    main_after = own();
    if (before < 19) {
        EXPECT_EQ(after, std::min(before + 5, 19));
    }
    EXPECT_EQ(main_after, before);
}
#endif

#endif
