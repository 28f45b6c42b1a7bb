// The job loop the window and the command-line tool share.
#include "core/i18n.h"
#include "core/jobs.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <stdexcept>
#include <thread>

using namespace sorvane;

namespace {

// Checks run_job_loop, which runs a function over a list of paths with one or more workers and
// reports through a log sink, a progress sink and a result. The tests pass small process functions
// that write to the `out` they are given, then compare the collected text and counts with what a
// run in list order must give. Numbered file names let a process function tell its place in the
// list from the path alone. Sinks gathers output under a lock, while Gate and Counter make files
// wait for each other, so that the stop test with several workers does not rest on timing.
QStringList numbered_files(int n) {
    QStringList files;
    for (int i = 1; i <= n; ++i) files << QStringLiteral("/music/f%1.wav").arg(i);
    return files;
}

int number_of(const QString& path) {
    // For "/music/f12.wav" the text after the last 'f' is "12.wav", and the part before the dot
    // gives 12. A suffix that contains an 'f', such as .flac, would break this.
    return path.section('f', -1).section('.', 0, 0).toInt();
}

// Collects the log and the progress values as the caller would see them, from any thread.
struct Sinks {
    std::mutex m;
    QString log;
    std::vector<int> progress;
    std::vector<QString> log_at_progress; // the log as it stood when each progress value came
    // The returned functions hold `this`, so the Sinks object must outlive the loop that calls
    // them.
    LogFn log_fn() {
        return [this](const QString& t) {
            std::lock_guard l(m);
            log += t;
        };
    }
    std::function<void(int)> progress_fn() {
        return [this](int i) {
            std::lock_guard l(m);
            progress.push_back(i);
            // Copied under the same lock as the value, so entry i of both vectors describes the
            // same call.
            log_at_progress.push_back(log);
        };
    }
};

std::vector<int> one_to(int n) {
    std::vector<int> v;
    for (int i = 1; i <= n; ++i) v.push_back(i);
    return v;
}

// A waitable condition for threads that must meet; gives up after a long while so that a
// loop that never runs files side by side fails instead of hanging.
class Gate {
public:
    void open() {
        std::lock_guard l(m_);
        // Set under the lock that wait() holds while it tests the flag; otherwise the notification
        // could fall between that test and the sleep and be lost.
        open_ = true;
        cv_.notify_all();
    }
    bool wait() {
        std::unique_lock l(m_);
        // The condition is tested before sleeping, so a gate opened earlier lets the caller
        // through at once. False means it was still closed after 20 seconds.
        return cv_.wait_for(l, std::chrono::seconds(20), [&] { return open_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    bool open_ = false;
};

class Counter {
public:
    explicit Counter(int target) : target_(target) {}
    void arrive() {
        std::lock_guard l(m_);
        // With >= rather than ==, arrivals beyond the target leave the condition true.
        if (++count_ >= target_) cv_.notify_all();
    }
    bool wait() {
        std::unique_lock l(m_);
        return cv_.wait_for(l, std::chrono::seconds(20), [&] { return count_ >= target_; });
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;
    const int target_;
};

} // namespace

TEST(JobLoop, FailingFileBecomesOneErrorLineAndTheJobGoesOn) {
    set_current_lang(QStringLiteral("en"));
    // One by one, fewer workers than files, and more workers than files: the log must be the same
    // for all three.
    for (const int workers : {1, 2, 4}) {
        Sinks s;
        const JobResult r = run_job_loop(
            {"/music/a.wav", "/music/b.wav", "/music/c.wav"},
            [](const QString& path, const LogFn& out) {
                if (path.endsWith("b.wav")) throw std::runtime_error("kaputt");
                out("  [OK] " + path.section('/', -1) + "\n");
            },
            s.log_fn(), s.progress_fn(), nullptr, workers);
        EXPECT_EQ(s.log, "[1/3]   [OK] a.wav\n[2/3]   [ERROR] b.wav: kaputt\n[3/3]   [OK] c.wav\n")
            << workers << " workers";
        EXPECT_EQ(s.progress, one_to(3)) << workers << " workers";
        // A failed file counts as done as well and moves the progress on: three done, one of them
        // failed.
        EXPECT_EQ(r.done, 3);
        EXPECT_EQ(r.failed, 1);
        EXPECT_FALSE(r.stopped);
    }
    set_current_lang(QStringLiteral("de"));
}

TEST(JobLoop, NonStandardExceptionsAreCaughtToo) {
    for (const int workers : {1, 3}) {
        Sinks s;
        // An int carries no message, so only the line prefixes and the failure count are checked.
        // The progress function is left empty here, which the loop must accept.
        const JobResult r = run_job_loop(
            {"x", "y"}, [](const QString&, const LogFn&) { throw 42; }, s.log_fn(), {}, nullptr, workers);
        EXPECT_TRUE(s.log.startsWith("[1/2] "));
        EXPECT_TRUE(s.log.contains("[2/2] "));
        EXPECT_EQ(r.failed, 2);
    }
}

// Many files of different lengths written in several pieces: the pool's log must read
// exactly as the one-by-one run's, and progress must come in order, each value only once
// its file's text is complete.
TEST(JobLoop, PoolKeepsEachFilesTextWholeAndInListOrder) {
    const int n = 40;
    const QStringList files = numbered_files(n);
    std::mutex m;
    int running = 0, most_running = 0;
    const ProcessFn process = [&](const QString& path, const LogFn& out) {
        const int k = number_of(path);
        {
            std::lock_guard l(m);
            // Records the highest number of files inside `process` at one time; the lock is needed
            // because workers enter together.
            most_running = std::max(most_running, ++running);
        }
        out(QStringLiteral("  [OK] f%1 begins").arg(k));
        // The sleeps make files finish out of list order. File 2 has two pieces and sleeps 4 + 4 +
        // 6 = 14 ms, while file 4 has none and sleeps 5 ms, so its text has to be held back until
        // those of files 2 and 3 are out.
        for (int piece = 0; piece < k % 4; ++piece) {
            std::this_thread::sleep_for(std::chrono::milliseconds((k * 7) % 5));
            out(QStringLiteral(" .%1").arg(piece));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds((k * 3) % 7));
        out(QStringLiteral(" ends\n"));
        std::lock_guard l(m);
        --running;
    };

    Sinks one, pool;
    // The run with one worker is the reference that the pool's log is compared with.
    run_job_loop(files, process, one.log_fn(), one.progress_fn(), nullptr, 1);
    const JobResult r = run_job_loop(files, process, pool.log_fn(), pool.progress_fn(), nullptr, 4);

    EXPECT_EQ(pool.log, one.log);
    EXPECT_TRUE(one.log.startsWith("[1/40]   [OK] f1 begins .0 ends\n[2/40]   [OK] f2 begins .0 .1 ends\n"));
    EXPECT_EQ(pool.progress, one_to(n));
    for (int i = 1; i <= n; ++i) {
        const QString line_end = QStringLiteral("f%1 begins").arg(i);
        const QString& seen = pool.log_at_progress[size_t(i - 1)];
        EXPECT_TRUE(seen.endsWith(" ends\n")) << "progress " << i;
        EXPECT_TRUE(seen.contains(line_end)) << "progress " << i;
        // When progress i arrives, the log must end with file i's last piece and must not yet show
        // the prefix of file i + 1.
        if (i < n) {
            EXPECT_FALSE(seen.contains(QStringLiteral("[%1/40]").arg(i + 1))) << "progress " << i;
        }
    }
    EXPECT_EQ(r.done, n);
    EXPECT_EQ(r.failed, 0);
    // The first run can raise the peak only to 1, so a higher value must come from the pool.
    // Without this check a loop that ignored its worker count would pass.
    EXPECT_GT(most_running, 1) << "the files ran one after another";
}

TEST(JobLoop, WorkerCountsOutsideTheFileCountStillRunEveryFileOnce) {
    // Zero and negative counts must still do the work, and 8 workers for 3 files must not run a
    // file twice.
    for (const int workers : {-3, 0, 1, 2, 8}) {
        Sinks s;
        const JobResult r = run_job_loop(
            numbered_files(3), [](const QString& p, const LogFn& out) { out(p.section('/', -1) + "\n"); },
            s.log_fn(), s.progress_fn(), nullptr, workers);
        EXPECT_EQ(s.log, "[1/3] f1.wav\n[2/3] f2.wav\n[3/3] f3.wav\n") << workers << " workers";
        EXPECT_EQ(r.done, 3);
    }
    // With an empty list neither sink is called and the result is not marked as stopped, even
    // though four workers were asked for.
    Sinks s;
    const JobResult r = run_job_loop(
        {}, [](const QString&, const LogFn&) {}, s.log_fn(), s.progress_fn(), nullptr, 4);
    EXPECT_TRUE(s.log.isEmpty());
    EXPECT_TRUE(s.progress.empty());
    EXPECT_EQ(r.done, 0);
    EXPECT_FALSE(r.stopped);
}

TEST(JobLoop, StopBeforeTheStartRunsNothing) {
    for (const int workers : {1, 4}) {
        StopToken stop;
        stop.request_stop();
        Sinks s;
        const JobResult r = run_job_loop(
            numbered_files(5), [](const QString&, const LogFn&) { ADD_FAILURE() << "a file ran"; },
            s.log_fn(), s.progress_fn(), &stop, workers);
        EXPECT_TRUE(s.log.isEmpty());
        EXPECT_EQ(r.done, 0);
        EXPECT_TRUE(r.stopped);
    }
}

TEST(JobLoop, StopOneByOneEndsAfterTheCurrentFile) {
    StopToken stop;
    Sinks s;
    const JobResult r = run_job_loop(
        numbered_files(20),
        [&](const QString& p, const LogFn& out) {
            // The stop is asked for before file 3 writes its text, yet its line and its progress
            // value must still appear: a stop takes effect between files, not within one.
            if (number_of(p) == 3) stop.request_stop();
            out(p.section('/', -1) + "\n");
        },
        s.log_fn(), s.progress_fn(), &stop, 1);
    EXPECT_EQ(s.log, "[1/20] f1.wav\n[2/20] f2.wav\n[3/20] f3.wav\n");
    EXPECT_EQ(s.progress, one_to(3));
    EXPECT_EQ(r.done, 3);
    EXPECT_TRUE(r.stopped);
}

// With several workers the files already running finish, and no further one starts: the
// first `workers` files meet (so all are running), then the first asks to stop before the
// others may end.
TEST(JobLoop, StopWithSeveralWorkersLetsTheRunningFilesFinish) {
    set_current_lang(QStringLiteral("en"));
    for (const int workers : {2, 4}) {
        StopToken stop;
        // The target equals the worker count, so the first files hold each other until all workers
        // are busy.
        Counter all_running(workers);
        Gate stop_asked;
        bool met = true;
        Sinks s;
        const JobResult r = run_job_loop(
            numbered_files(20),
            [&](const QString& p, const LogFn& out) {
                const int k = number_of(p);
                if (k > workers) ADD_FAILURE() << "file " << k << " started after the stop";
                all_running.arrive();
                if (!all_running.wait()) met = false;
                if (k == 1) {
                    // The request must come before the gate opens. The other way round, file 2
                    // could end and its worker fetch another file before the stop was visible.
                    stop.request_stop();
                    stop_asked.open();
                } else if (!stop_asked.wait()) {
                    met = false;
                }
                // A file that fails after the stop still gets its error line and counts as done.
                if (k == 2) throw std::runtime_error("kaputt");
                out(p.section('/', -1) + "\n");
            },
            s.log_fn(), s.progress_fn(), &stop, workers);
        ASSERT_TRUE(met) << "the first files did not run side by side";
        QString expected = "[1/20] f1.wav\n[2/20]   [ERROR] f2.wav: kaputt\n";
        // A single arg() fills both places of %1: k = 3 gives "[3/20] f3.wav". With two workers
        // the loop adds nothing.
        for (int k = 3; k <= workers; ++k) expected += QStringLiteral("[%1/20] f%1.wav\n").arg(k);
        EXPECT_EQ(s.log, expected) << workers << " workers";
        EXPECT_EQ(s.progress, one_to(workers));
        EXPECT_EQ(r.done, workers);
        EXPECT_EQ(r.failed, 1);
        EXPECT_TRUE(r.stopped);
    }
    set_current_lang(QStringLiteral("de"));
}

// The caller posts the job's end when the loop returns: sinks that throw must not end it
// early nor leave a file unprocessed.
TEST(JobLoop, ThrowingSinksDoNotEndTheJob) {
    for (const int workers : {1, 3}) {
        // Atomic because several workers raise it at once.
        std::atomic<int> ran{0};
        const JobResult r = run_job_loop(
            numbered_files(6),
            [&](const QString&, const LogFn& out) {
                ++ran;
                out("x\n");
            },
            [](const QString&) { throw std::runtime_error("log gone"); },
            [](int) { throw std::runtime_error("bar gone"); }, nullptr, workers);
        EXPECT_EQ(ran.load(), 6) << workers << " workers";
        EXPECT_EQ(r.done, 6);
        // `out` is called inside the process function, but an exception from the log sink must not
        // be charged to the file.
        EXPECT_EQ(r.failed, 0);
    }
}

TEST(JobLoop, DefaultWorkerCountIsPositive) {
    EXPECT_GE(default_job_workers(), 1);
}
