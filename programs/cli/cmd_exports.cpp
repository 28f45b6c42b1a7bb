// replaygain, platform-compare, export, csv-import: the loudness tools and the exports of
// the Batch & Export screen without a window, over the same core functions.
#include "core/audio/replaygain.h"
#include "core/i18n.h"
#include "core/library/csv.h"
#include "core/library/exports.h"
#include "core/library/index.h"
#include "programs/cli/args.h"
#include "programs/cli/commands.h"
#include "programs/cli/signals.h"

#include <QFile>
#include <QFileInfo>
#include <cmath>

namespace sorvane::cli {

namespace {

// The log's text as the window leaves it, one line end at the very end.
void print_log(const QString& text) {
    // The line end is added only when it is missing, so an empty text prints as one blank line.
    out(text.endsWith(QLatin1Char('\n')) ? text : text + QStringLiteral("\n"));
}

} // namespace

// The log is gathered in memory and printed once, after the run: header with the file count, then
// the lines handed to the callback, then the summary built from the result. The stop token lets a
// signal end the run early; the summary and log are still printed after that. One failed file is
// enough for status 1.
int cmd_replaygain(const QStringList& args) {
    Args a(QStringLiteral("replaygain FILE..."),
           QStringLiteral(
               "Measures every file and writes its ReplayGain track gain and peak as tags; prints the "
               "log."));
    if (auto st = a.parse(args)) return *st;
    const QStringList files = loaded_files(a.operands());
    // The list can be empty even with operands given, when they are folders without audio files.
    // That counts as success here, while export and csv-import report it as an error.
    if (files.isEmpty()) return 0; // the window does nothing without files
    QString log = replaygain_header(int(files.size()));
    const ReplayGainResult r = run_replaygain(
        files, [&log](const QString& t) { log += t; }, {}, default_job_workers(), stop_token());
    log += replaygain_summary(r);
    print_log(log);
    return r.errors > 0 ? 1 : 0;
}

// Runs the measurement once and then prints either the log or the table, never both. The exit
// status is worked out before that choice, so --log does not change it.
int cmd_platform_compare(const QStringList& args) {
    Args a(
        QStringLiteral("platform-compare [--log] FILE..."),
        QStringLiteral("Measures every file and prints how far it lies from each platform's loudness target, "
                       "as TSV."));
    a.option(QStringLiteral("log"), QStringLiteral("print the log instead of the table"));
    if (auto st = a.parse(args)) return *st;
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) return 0;
    QString log = platform_compare_header();
    const std::vector<LoudnessRecord> records = run_platform_compare(
        files, [&log](const QString& t) { log += t; }, {}, default_job_workers(), stop_token());
    bool failed = false;
    // A NaN loudness marks a file that gave no measurement. It has to be found with isnan, because
    // NaN compares unequal even to itself. Once set, the flag stays set for the remaining records.
    for (const LoudnessRecord& r : records) failed = failed || std::isnan(r.lufs);
    if (a.is_set(QStringLiteral("log"))) {
        print_log(log);
        return failed ? 1 : 0;
    }
    // Headings and cells are built by separate loops over the same target table, so their order
    // must stay the same. With 4 targets a line has 2 + 4 + 1 = 7 columns.
    QStringList heading{_(QStringLiteral("lufs_col_filename")), _(QStringLiteral("lufs_col_actual"))};
    for (const PlatformTarget& t : PLATFORM_TARGETS()) heading << platform_heading(t);
    heading << QStringLiteral("state");
    QString text = heading.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const LoudnessRecord& r : records) {
        QStringList cells{r.name, std::isnan(r.lufs) ? QStringLiteral("—") : fmt_lufs1(r.lufs)};
        for (const PlatformTarget& t : PLATFORM_TARGETS()) cells << platform_cell(r.lufs, t.lufs);
        cells << platform_row_name(platform_row_state(r.lufs));
        text += cells.join(QLatin1Char('\t')) + QLatin1Char('\n');
    }
    out(text);
    return failed ? 1 : 0;
}

// The first operand names the format and the rest are files. The format and --out are checked
// before a folder is expanded or the index is opened, so a wrong call ends early.
int cmd_export(const QStringList& args) {
    Args a(QStringLiteral("export ") + export_cli_names() + QStringLiteral(" --out PATH FILE..."),
           QStringLiteral("Writes the loaded files as a ") + export_names() + QStringLiteral(" file."));
    a.option(QStringLiteral("out"), QStringLiteral("the file to write (replaced atomically)"),
             QStringLiteral("PATH"));
    if (auto st = a.parse(args, 1)) return *st;
    const ExportFormat* format = export_format_named(a.operands().first());
    if (!format) return a.bad(QStringLiteral("unknown export: ") + a.operands().first());
    const QString target = a.value(QStringLiteral("out"));
    if (target.isEmpty()) return a.bad(QStringLiteral("--out PATH is required"));
    const QStringList files = loaded_files(a.operands().mid(1));
    if (files.isEmpty()) {
        err(_(QStringLiteral("id3_no_files_loaded")) + QStringLiteral("\n"));
        return 1;
    }
    ExportOutcome done;
    // Opening the index is inside the try as well, so a failure there is reported with the
    // format's own failure text. Whatever is thrown ends as a message and status 1.
    try {
        const auto index = library_index();
        done = write_export(*format, QFileInfo(target).absoluteFilePath(), files, index.get());
    } catch (...) {
        err(_(QLatin1String(format->failed_key), {{"msg", exception_text(std::current_exception())}}) +
            QStringLiteral("\n"));
        return 1;
    }
    // The success line goes to standard output even when files were left out. Their reasons then
    // follow on standard error and the status becomes 1, so a status of 1 does not mean that no
    // export was written.
    out(_(QLatin1String(format->done_key), {{"n", done.written}}) + QStringLiteral("\n"));
    if (done.left_out.empty()) return 0;
    // the others are written; each file left out counts as a failed file
    QString why;
    for (const LeftOut& l : done.left_out) why += left_out_line(l);
    err(why + _(QStringLiteral("export_left_out"), {{"n", int(done.left_out.size())}}) +
        QStringLiteral("\n"));
    return 1;
}

// Works in two steps: read_csv_import pairs the records with the loaded files, and
// import_csv_matches writes the tags.
int cmd_csv_import(const QStringList& args) {
    Args a(QStringLiteral("csv-import --csv PATH [--dry-run] FILE..."),
           QStringLiteral(
               "Writes the tags of a tags CSV into the loaded files of the same names; prints the log."));
    a.option(QStringLiteral("csv"), QStringLiteral("the CSV file to read"), QStringLiteral("PATH"));
    a.option(QStringLiteral("dry-run"),
             QStringLiteral("print the matches (NAME<TAB>PATH) and write nothing"));
    if (auto st = a.parse(args)) return *st;
    const QString csv = a.value(QStringLiteral("csv"));
    if (csv.isEmpty()) return a.bad(QStringLiteral("--csv PATH is required"));
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) {
        err(_(QStringLiteral("id3_no_files_loaded")) + QStringLiteral("\n"));
        return 1;
    }
    CsvImportPlan plan;
    try {
        plan = read_csv_import(csv, files);
    } catch (...) {
        err(_(QStringLiteral("csv_read_failed"), {{"msg", exception_text(std::current_exception())}}) +
            QStringLiteral("\n"));
        return 1;
    }
    // An exception means the CSV could not be read; this flag means it was read but is not in the
    // expected form. The two get different messages.
    if (!plan.valid) {
        err(_(QStringLiteral("csv_invalid_format")) + QStringLiteral("\n"));
        return 1;
    }
    const std::vector<CsvMatch>& matches = plan.matches;
    if (matches.empty()) {
        err(_(QStringLiteral("csv_no_matches")) + QStringLiteral("\n"));
        return 1;
    }
    // The dry run comes after all the checks, so it fails with the same messages as a real import
    // and stops just before the first write.
    if (a.is_set(QStringLiteral("dry-run"))) {
        QString text;
        for (const CsvMatch& m : matches)
            text += m.record.name + QLatin1Char('\t') + m.path + QLatin1Char('\n');
        out(text);
        return 0;
    }
    // The header counts matches, not loaded files: 5 files of which 3 have a record give 3.
    QString log = csv_import_header(int(matches.size()));
    const CsvImportResult r = import_csv_matches(matches, [&log](const QString& t) { log += t; });
    log += csv_import_summary(r);
    print_log(log);
    return r.errors > 0 ? 1 : 0;
}

} // namespace sorvane::cli
