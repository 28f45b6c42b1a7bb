#pragma once
// The widget-free job loop shared by the main window and sorvane-cli.
#include <QString>
#include <QStringList>
#include <functional>

namespace sorvane {

// Appends text unchanged (no line break added). Must be callable from any thread.
using LogFn = std::function<void(const QString&)>;
// Per-file operation: reports through the log; a thrown exception is a per-file failure.
using ProcessFn = std::function<void(const QString& path, const LogFn& log)>;

// Runs `process` over `files` in order: "[i/n] " before each file, `log_error_file`
// for a file whose operation throws, `progress(i)` after each file. The footer is not
// written here: the caller posts its end after this returns.
void run_job_loop(const QStringList& files, const ProcessFn& process, const LogFn& log,
                  const std::function<void(int)>& progress);

// The text of a caught exception, as the log shows it.
QString exception_text(const std::exception_ptr& e);

} // namespace sorvane
