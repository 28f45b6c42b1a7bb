/*
 * Turns loudness measurements into ReplayGain tags or into a comparison with fixed platform
 * targets. Both batch runs pass a per-file callback to run_job_loop, which may call it on several
 * threads at once; the tag run therefore counts in atomics, and the comparison hands out list
 * positions under a mutex. A file's failure is caught inside its own callback and becomes a log
 * line, so the results come from what the callbacks record and not from the loop's return value.
 * The verdict and formatting functions keep no running state and can be called on their own.
 */
#include "core/audio/replaygain.h"

#include "core/audio/loudness.h"
#include "core/audio/source_file.h"
#include "core/i18n.h"
#include "core/tags/tags.h"

#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>

namespace sorvane {

namespace {

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

QString fixed(double v, int decimals) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
    return QString::fromLatin1(buf);
}

// The job loop writes "[i/n] " before each file, alone or at the start of the file's
// collected text; these tools' log has no such prefix.
LogFn without_file_prefix(const LogFn& log) {
    // Anchored at the start, so only the loop's own prefix goes: "[3/12] " loses all seven
    // characters, and a later "[1/2] " inside a text stays.
    static const QRegularExpression prefix(QStringLiteral("^\\[\\d+/\\d+\\] "));
    return [log, re = prefix](const QString& text) {
        const QRegularExpressionMatch m = re.match(text);
        const QString rest = m.hasMatch() ? text.mid(m.capturedLength()) : text;
        // A prefix logged alone leaves an empty rest, which is dropped here and not passed on as
        // an empty log entry.
        if (!rest.isEmpty() && log) log(rest);
    };
}

QString fail_line(const QString& name, const QString& why) {
    return QStringLiteral("  ✗ ") + name + QStringLiteral(": ") + why + QStringLiteral("\n");
}

} // namespace

QString fmt_rg_gain_number(double gain_db) {
    QString s = fixed(gain_db, 2);
    // The test is on the rounded text because the number itself need not be zero: -0.004 prints as
    // "-0.00", becomes "0.00" here and leaves as "+0.00".
    if (s == QLatin1String("-0.00")) s = QStringLiteral("0.00");
    if (!s.startsWith(QLatin1Char('-'))) s.prepend(QLatin1Char('+'));
    return s;
}

QString fmt_rg_gain(double gain_db) {
    return fmt_rg_gain_number(gain_db) + QStringLiteral(" dB");
}

QString fmt_rg_peak(double peak) {
    return fixed(peak, 6);
}

bool replaygain_file(const QString& path, const LogFn& log) {
    const QString name = file_name(path);
    try {
        // the peak comes from the same pass: the decoded samples as floating point, not
        // clipped at full scale
        const FileLoudness m = measure_file_loudness(path, true);
        if (!std::isfinite(m.lufs)) {
            // a gain of "+inf dB" would be written into the tags of a silent file
            log(fail_line(name,
                          QStringLiteral("Stille oder nicht messbare Lautstärke — keine ReplayGain-Werte")));
            return false;
        }
        // The gain is the distance up or down to the reference: a file at -10.5 LUFS gets -7.50
        // dB, one at -23 LUFS gets +5.00 dB.
        const double gain = RG_REFERENCE_LUFS - m.lufs;
        const double P = m.sample_peak;
        const QString gain_text = fmt_rg_gain(gain);
        const QString peak_text = fmt_rg_peak(P);
        // The callback sets just these two keys and does not touch the cover.
        const TagWriteResult result = update_tags(path, [&](TagMap& t, Cover&) {
            t[QStringLiteral("rg_gain")] = gain_text;
            t[QStringLiteral("rg_peak")] = peak_text;
        });
        // A failed write arrives as a result with its text, while anything thrown during measuring
        // or writing ends in the handler below; both give the same kind of log line and false.
        if (!result.ok()) {
            log(fail_line(name, result.text));
            return false;
        }
        // The log line rounds the peak to four decimals; the tag keeps six.
        log(QStringLiteral("  ✓ ") + name + QStringLiteral(": ") + fmt_rg_gain_number(gain) +
            QStringLiteral(" dB | Peak ") + fixed(P, 4) + QStringLiteral("\n"));
        return true;
    } catch (...) {
        log(fail_line(name, exception_text(std::current_exception())));
        return false;
    }
}

QString replaygain_header(int n) {
    return _(QStringLiteral("log_rg_header"), {{"n", n}});
}

QString replaygain_summary(const ReplayGainResult& r) {
    QString s = _(QStringLiteral("log_rg_done"), {{"ok", r.ok}});
    if (r.errors > 0) s += _(QStringLiteral("log_errors_comma"), {{"n", r.errors}});
    return s + QStringLiteral("\n");
}

// Each file processed adds to exactly one counter, so after a stop ok + errors can be smaller than
// the number of files. The loop's own failure count would not do here, because replaygain_file
// reports failure by returning false and the loop counts only throws.
ReplayGainResult run_replaygain(const QStringList& files, const LogFn& log,
                                const std::function<void(int)>& progress, int workers,
                                const StopToken* stop) {
    std::atomic<int> ok{0}, errors{0};
    const ProcessFn one = [&](const QString& path, const LogFn& file_log) {
        if (replaygain_file(path, file_log))
            ++ok;
        else
            ++errors;
    };
    // The loop joins its threads before it returns, so the callback's references to the local
    // counters stay valid and both totals are final when read below.
    run_job_loop(files, one, without_file_prefix(log), progress, stop, workers);
    return {ok.load(), errors.load()};
}

// ---------------------------------------------------------------- platform comparison

const std::vector<PlatformTarget>& PLATFORM_TARGETS() {
    static const std::vector<PlatformTarget> t = {
        {QStringLiteral("Spotify"), -14}, {QStringLiteral("Apple Music"), -16},
        {QStringLiteral("YouTube"), -14}, {QStringLiteral("Tidal"), -14},
        {QStringLiteral("Beatport"), -8}, {QStringLiteral("SoundCloud"), -8},
    };
    return t;
}

QString platform_heading(const PlatformTarget& t) {
    return t.name + QStringLiteral(" (") + fixed(t.lufs, 0) + QStringLiteral(")");
}

// For a target of -14 the ok range runs from -16 to -13 inclusive: -16.1 is too quiet, -12.9 too
// loud. NaN fails both comparisons and would come out as Ok, so callers must test for it first, as
// platform_cell and platform_row_state do.
PlatformVerdict platform_verdict(double lufs, double target) {
    const double d = lufs - target;
    if (d < -2) return PlatformVerdict::TooQuiet;
    if (d > 1) return PlatformVerdict::TooLoud;
    return PlatformVerdict::Ok;
}

// The arrow shows which way the file's level would have to move: -20 against -14 gives d = -6 and
// "↑ 6.0 dB". The sign is dropped because the arrow carries it.
QString platform_cell(double lufs, double target) {
    if (std::isnan(lufs)) return QStringLiteral("—");
    const double d = lufs - target;
    switch (platform_verdict(lufs, target)) {
    case PlatformVerdict::TooQuiet:
        return QStringLiteral("↑ ") + fixed(std::fabs(d), 1) + QStringLiteral(" dB");
    case PlatformVerdict::TooLoud:
        return QStringLiteral("↓ ") + fixed(d, 1) + QStringLiteral(" dB");
    case PlatformVerdict::Ok:
        break;
    }
    return QStringLiteral("✓");
}

PlatformRow platform_row_state(double lufs) {
    if (std::isnan(lufs)) return PlatformRow::None;
    bool quiet = false;
    for (const PlatformTarget& t : PLATFORM_TARGETS()) {
        const PlatformVerdict v = platform_verdict(lufs, t.lufs);
        // Too loud outranks too quiet, so the first such platform settles the row, while quiet is
        // only remembered until all targets are checked. At -15 nothing is too loud but the -8
        // targets find it too quiet, giving Warn; at -11 the first target, -14, already gives Bad.
        if (v == PlatformVerdict::TooLoud) return PlatformRow::Bad;
        if (v == PlatformVerdict::TooQuiet) quiet = true;
    }
    return quiet ? PlatformRow::Warn : PlatformRow::Ok;
}

QString platform_row_name(PlatformRow r) {
    switch (r) {
    case PlatformRow::Ok:
        return QStringLiteral("ok");
    case PlatformRow::Warn:
        return QStringLiteral("warn");
    case PlatformRow::Bad:
        return QStringLiteral("bad");
    case PlatformRow::None:
        break;
    }
    return QStringLiteral("none");
}

QString fmt_lufs1(double lufs) {
    return fmt_l1(lufs);
}

QString platform_compare_header() {
    return _(QStringLiteral("log_lufs_compare_header"));
}

std::vector<LoudnessRecord> run_platform_compare(const QStringList& files, const LogFn& log,
                                                 const std::function<void(int)>& progress, int workers,
                                                 const StopToken* stop) {
    // Sized before the threads start and never resized, so each callback can write its own element
    // without a lock.
    std::vector<LoudnessRecord> records(size_t(files.size()));
    // NaN is the starting value, so a file that fails, or is never started because of a stop,
    // keeps it and still has its name in the table.
    for (qsizetype i = 0; i < files.size(); ++i)
        records[size_t(i)] = {file_name(files[i]), std::numeric_limits<double>::quiet_NaN()};
    std::mutex m;
    // For the list a, b, a this holds a -> [0, 2] and b -> [1]. The callback gets only a path, so
    // each call for a takes the next free position and no two calls share a record.
    QHash<QString, QList<int>> positions; // path -> positions not yet taken (duplicates allowed)
    for (int i = 0; i < int(files.size()); ++i) positions[files[i]].append(i);
    const ProcessFn one = [&](const QString& path, const LogFn& file_log) {
        int at;
        {
            // Taking a position changes the shared hash. The lock ends before the measurement, so
            // files are still measured in parallel.
            std::lock_guard lock(m);
            at = positions[path].takeFirst();
        }
        const QString name = file_name(path);
        try {
            const double L = measure_file_loudness(path, false).lufs;
            records[size_t(at)].lufs = L;
            file_log(QStringLiteral("  ") + name + QStringLiteral(": ") + fmt_lufs1(L) +
                     QStringLiteral(" LUFS\n"));
        } catch (...) {
            file_log(fail_line(name, exception_text(std::current_exception())));
        }
    };
    run_job_loop(files, one, without_file_prefix(log), progress, stop, workers);
    return records;
}

} // namespace sorvane
