#pragma once
// What the Normalization and Conversion screens and sorvane-cli share: reading the
// parameters, the jobs with their headers and footers, the overwrite checks, folder
// picks and the source summary.
#include "core/jobs.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

namespace sorvane {

// A parameter field: every "," read as ".", blanks around allowed; nothing when it is no
// number or not a finite one ("nan", "inf", "1e999").
std::optional<double> parse_param(const QString& text);

// The two loudness parameters as the Normalization screen and sorvane-cli read them.
struct LoudnessParams {
    double target_lufs;
    double max_true_peak;
};
// Nothing when either text is not a finite number: the caller then reports
// `log_invalid_params` and starts nothing.
std::optional<LoudnessParams> read_loudness_params(const QString& target_text, const QString& peak_text);

// A job of the runner: the files, the per-file operation, the header and the footer. The
// footer counts the files that were processed, which is fewer than `files` after a stop.
struct AudioJob {
    QStringList files;
    ProcessFn process;
    QString header;
    std::function<QString(int processed)> footer;
};
AudioJob norm_job(const QStringList& files, const QString& dst, double target, double ceiling);
AudioJob analyse_job(const QStringList& files, double target, double ceiling);
AudioJob conv_job(const QStringList& files, const QString& dst, const QString& fmt, int bitrate);

// Runs a job without a window: header, the loop, the stop notice when it was stopped, the
// footer, all into `log`, as the window's log shows them. Returns the
// number of files that failed (a "[FEHLER]" line or a `log_error_file` line).
// `stop` and `workers` as for run_job_loop.
int run_audio_job(const AudioJob& job, const LogFn& log, const StopToken* stop = nullptr, int workers = 1);

// Absolute with symbolic links resolved; a part that does not exist yet is kept as written.
QString resolved_path(const QString& path);
// Whether the output folder is the folder of any of the files.
bool norm_overwrites_sources(const QStringList& files, const QString& dst);
// Whether any file's output path is the file itself.
bool conv_overwrites_sources(const QStringList& files, const QString& dst, const QString& fmt);

// The files a folder pick takes.
QStringList norm_folder_files(const QString& dir);
QStringList conv_folder_files(const QString& dir);
// The source text after a pick.
QString norm_source_text(const QStringList& files);
QString conv_source_text(const QStringList& files);
// Filters of the file dialogs (Qt's form).
QString norm_file_filter();
QString conv_file_filter();

} // namespace sorvane
