/*
 * Works through the files one after another on the calling thread and turns whatever a file's
 * operation throws into a log line, so the remaining files still run. A stop request is looked at
 * only between files; the file in progress is not interrupted.
 */
#include "app/jobs.h"

#include "app/i18n.h"

#include <QFileInfo>
#include <exception>

namespace sorvane {

// `e` must hold an exception: rethrowing a null pointer is undefined.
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

int default_job_workers() { return 1; }

JobResult run_job_loop(const QStringList& files, const ProcessFn& process, const LogFn& log,
                       const std::function<void(int)>& progress, const StopToken* stop, int) {
    JobResult r;
    const int n = int(files.size());
    for (int i = 1; i <= n; ++i) {
        if (stop && stop->stop_requested()) {
            r.stopped = true;
            break;
        }
        const QString& path = files[i - 1];
        log(QStringLiteral("[%1/%2] ").arg(i).arg(n));
        try {
            process(path, log);
        } catch (...) {
            ++r.failed;
            log(_(QStringLiteral("log_error_file"),
                  {{"name", QFileInfo(path).fileName()}, {"exc", exception_text(std::current_exception())}}));
        }
        // Failed files count too: three files with one throwing end with done 3 and failed 1.
        ++r.done;
        if (progress) progress(i);
    }
    return r;
}

} // namespace sorvane
