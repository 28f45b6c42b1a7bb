#pragma once
// The widget-free job loop shared by the main window and sorvane-cli.
#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>

namespace sorvane {

// Appends text unchanged (no line break added). Must be callable from any thread.
using LogFn = std::function<void(const QString&)>;
// Per-file operation: reports through the log; a thrown exception is a per-file failure.
using ProcessFn = std::function<void(const QString& path, const LogFn& log)>;

// A stop request shared by a job's owner and its workers. Files not yet begun are not
// started once it is set; the files already running finish (or fail and clean up when
// their child processes are killed).
class StopToken {
public:
    void request_stop() { stop_.store(true); }
    bool stop_requested() const { return stop_.load(); }

private:
    std::atomic<bool> stop_{false};
};

struct JobResult {
    int done = 0;         // files whose operation ran (failed ones included)
    int failed = 0;       // files whose operation threw
    bool stopped = false; // the stop request ended the job before its last file
};

// Worker count for a job: one per core (at least one).
int default_job_workers();

// Runs `process` over `files` on `workers` threads (1 = in this thread, in order). The log
// shows "[i/n] " and each file's own text whole and in list order, as if run one by one;
// `log_error_file` for a file whose operation throws; `progress(i)` after file i, in order.
// The footer is not written here: the caller posts its end after this returns.
JobResult run_job_loop(const QStringList& files, const ProcessFn& process, const LogFn& log,
                       const std::function<void(int)>& progress, const StopToken* stop = nullptr,
                       int workers = 1);

// The text of a caught exception, as the log shows it.
QString exception_text(const std::exception_ptr& e);

} // namespace sorvane
