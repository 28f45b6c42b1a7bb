#include "core/jobs.h"

#include "core/i18n.h"
#include "platform/children.h"

#include <QFileInfo>
#include <QThread>
#include <algorithm>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

namespace sorvane {

QString exception_text(const std::exception_ptr& e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return QString::fromUtf8(ex.what());
    } catch (const QString& s) {
        return s;
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

int default_job_workers() {
    return std::max(1, QThread::idealThreadCount());
}

namespace {

// The job's own bookkeeping must go on whatever a sink does, so their failures stay here.
void call_log(const LogFn& log, const QString& text) noexcept {
    if (!log) return;
    try {
        log(text);
    } catch (...) {
    }
}

void call_progress(const std::function<void(int)>& progress, int i) noexcept {
    if (!progress) return;
    try {
        progress(i);
    } catch (...) {
    }
}

QString prefix(int i, int n) {
    return QStringLiteral("[%1/%2] ").arg(i).arg(n);
}

QString error_line(const QString& path, const std::exception_ptr& e) {
    return _(QStringLiteral("log_error_file"),
             {{"name", QFileInfo(path).fileName()}, {"exc", exception_text(e)}});
}

// Runs one file's operation; a throw becomes its error line (written through `log`).
bool run_file(const QString& path, int i, int n, const ProcessFn& process, const LogFn& log) noexcept {
    try {
        log(prefix(i, n));
        if (!process) throw std::logic_error("no operation");
        process(path, log);
        return true;
    } catch (...) {
        try {
            log(error_line(path, std::current_exception()));
        } catch (...) {
        }
        return false;
    }
}

JobResult run_sequential(const QStringList& files, const ProcessFn& process, const LogFn& log,
                         const std::function<void(int)>& progress, const StopToken* stop) {
    JobResult r;
    const int n = int(files.size());
    const LogFn sink = [&log](const QString& text) { call_log(log, text); };
    for (int i = 1; i <= n; ++i) {
        if (stop && stop->stop_requested()) {
            r.stopped = true;
            break;
        }
        if (!run_file(files[i - 1], i, n, process, sink)) ++r.failed;
        ++r.done;
        call_progress(progress, i);
    }
    return r;
}

// Files are taken in list order by whichever worker is free. The text of the file at the
// head of the list (the first one not yet written whole) goes straight to the log; the
// others collect theirs until they become the head, so the log reads as one-by-one.
class Pool {
public:
    Pool(const QStringList& files, const ProcessFn& process, const LogFn& log,
         const std::function<void(int)>& progress, const StopToken* stop)
        : files_(files), process_(process), log_(log), progress_(progress), stop_(stop),
          n_(int(files.size())), slots_(size_t(n_)) {}

    JobResult run(int workers) {
        std::vector<std::thread> threads;
        threads.reserve(size_t(workers));
        for (int w = 0; w < workers; ++w) {
            try {
                threads.emplace_back([this] {
                    lower_thread_priority();
                    work();
                });
            } catch (...) {
                break; // fewer threads than asked for: the ones there do the work
            }
        }
        if (threads.empty()) work();
        for (std::thread& t : threads) t.join();
        std::lock_guard lock(mutex_);
        return result_;
    }

private:
    struct Slot {
        QString text; // written so far and not yet in the log
        bool done = false;
    };

    void work() noexcept {
        for (;;) {
            int i = 0;
            {
                std::lock_guard lock(mutex_);
                if (next_ >= n_) return;
                if (stop_ && stop_->stop_requested()) {
                    result_.stopped = true;
                    return;
                }
                i = next_++;
            }
            const LogFn sink = [this, i](const QString& text) { write(i, text); };
            const bool ok = run_file(files_[i], i + 1, n_, process_, sink);
            finish(i, ok);
        }
    }

    void write(int i, const QString& text) {
        std::lock_guard lock(mutex_);
        if (i == head_)
            call_log(log_, text);
        else
            slots_[size_t(i)].text += text;
    }

    void finish(int i, bool ok) noexcept {
        std::lock_guard lock(mutex_);
        ++result_.done;
        if (!ok) ++result_.failed;
        slots_[size_t(i)].done = true;
        while (head_ < n_) {
            Slot& s = slots_[size_t(head_)];
            if (!s.text.isEmpty()) {
                call_log(log_, s.text);
                s.text.clear();
            }
            if (!s.done) break; // the new head writes its text straight on from here
            ++head_;
            call_progress(progress_, head_);
        }
    }

    const QStringList& files_;
    const ProcessFn& process_;
    const LogFn& log_;
    const std::function<void(int)>& progress_;
    const StopToken* stop_;
    const int n_;
    std::mutex mutex_;
    std::vector<Slot> slots_;
    int next_ = 0; // the next file to start
    int head_ = 0; // the first file not yet written whole
    JobResult result_;
};

} // namespace

JobResult run_job_loop(const QStringList& files, const ProcessFn& process, const LogFn& log,
                       const std::function<void(int)>& progress, const StopToken* stop, int workers) {
    // Whatever goes wrong in here, the caller still gets a result and posts the job's end.
    try {
        const int width = std::min(std::max(workers, 1), int(files.size()));
        if (width <= 1) return run_sequential(files, process, log, progress, stop);
        return Pool(files, process, log, progress, stop).run(width);
    } catch (...) {
        JobResult r;
        r.stopped = stop && stop->stop_requested();
        return r;
    }
}

} // namespace sorvane
