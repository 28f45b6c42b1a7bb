/*
 * Turns a list of files and settings into an AudioJob and runs it, with all text going out through
 * a LogFn. The builders leave the work on each file to the normalize, analyse and convert
 * functions; run_audio_job wraps that step to count failures and gives it to run_job_loop. The
 * other functions serve the choice of files: overwrite checks on resolved paths, folder picks,
 * summaries and dialog filters. run_audio_job does not check for overwriting, so a caller does
 * that first.
 */
#include "core/audio/audio_jobs.h"

#include "core/audio/convert.h"
#include "core/audio/formats.h"
#include "core/audio/loudness.h"
#include "core/i18n.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <algorithm>
#include <atomic>
#include <cmath>

namespace sorvane {

std::optional<double> parse_param(const QString& text) {
    QString t = text;
    t.replace(QLatin1Char(','), QLatin1Char('.'));
    t = t.trimmed();
    bool ok = false;
    const double v = t.toDouble(&ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

std::optional<LoudnessParams> read_loudness_params(const QString& target_text, const QString& peak_text) {
    const std::optional<double> t = parse_param(target_text);
    const std::optional<double> p = parse_param(peak_text);
    // One bad text refuses both. Only finiteness is checked here, no range.
    if (!t || !p) return std::nullopt;
    return LoudnessParams{*t, *p};
}

AudioJob norm_job(const QStringList& files, const QString& dst, double target, double ceiling) {
    AudioJob j;
    j.files = files;
    // Captured by value, because the job is run after this function has returned and its
    // parameters are gone.
    j.process = [dst, target, ceiling](const QString& path, const LogFn& log) {
        normalize_audio(path, dst, log, target, ceiling);
    };
    j.header = _("log_norm_header", {{"n", files.size()}, {"tl", target}, {"mp", ceiling}});
    // The header is built now, but the footer has to be a function: the number of processed files
    // is known only after the run.
    j.footer = [dst](int n) { return _("log_norm_footer", {{"n", n}, {"dst", dst}}); };
    return j;
}

AudioJob analyse_job(const QStringList& files, double target, double ceiling) {
    AudioJob j;
    j.files = files;
    j.process = [target, ceiling](const QString& path, const LogFn& log) {
        analyse_lufs(path, log, target, ceiling);
    };
    j.header = _("log_analyse_header", {{"n", files.size()}, {"tl", target}, {"mp", ceiling}});
    j.footer = [](int n) { return _("log_analyse_footer", {{"n", n}}); };
    return j;
}

AudioJob conv_job(const QStringList& files, const QString& dst, const QString& fmt, int bitrate) {
    AudioJob j;
    j.files = files;
    j.process = [dst, fmt, bitrate](const QString& path, const LogFn& log) {
        convert_audio(path, dst, fmt, bitrate, log);
    };
    // Only MP3 shows the bitrate, such as "320 kbps"; the others show the format name again.
    // convert_audio gets the bitrate in every case.
    const QString info =
        fmt == QLatin1String("MP3") ? QString::number(bitrate) + QStringLiteral(" kbps") : fmt;
    j.header = _("log_conv_header", {{"fmt", fmt}, {"info", info}, {"n", files.size()}});
    j.footer = [dst](int n) { return _("log_conv_footer", {{"n", n}, {"dst", dst}}); };
    return j;
}

int run_audio_job(const AudioJob& job, const LogFn& log, const StopToken* stop, int workers) {
    // A file failed when the engine wrote its "[FEHLER]" line or threw (the loop then
    // writes `log_error_file`).
    std::atomic<int> failed{0}; // files may run on several workers
    const ProcessFn counted = [&](const QString& path, const LogFn& file_log) {
        // Belongs to one file's call, so workers do not share it; only the total has to be atomic.
        bool file_failed = false;
        const LogFn watch = [&](const QString& text) {
            // Must match the start of the engine's line exactly, with its two leading blanks.
            // Several such lines for one file still count as one failure, and the text is passed
            // on unchanged.
            if (text.startsWith(QLatin1String("  [FEHLER] "))) file_failed = true;
            file_log(text);
        };
        try {
            job.process(path, watch);
        } catch (...) {
            // The rethrow lets the loop see the error as well. It also skips the count below, so a
            // file that logged an error line and then threw is counted once.
            ++failed;
            throw;
        }
        if (file_failed) ++failed;
    };
    log(job.header);
    // counted refers to locals of this function, so the loop must be done with it when it returns.
    const JobResult r = run_job_loop(job.files, counted, log, nullptr, stop, workers);
    if (r.stopped) log(_("log_stopped"));
    // Ten files stopped after three give 3; a full run gives 10, failed files included.
    log(job.footer(r.stopped ? r.done : int(job.files.size())));
    return failed.load();
}

// Goes up to the nearest existing folder, resolves that and adds the remaining names on the way
// back. If "/music" links to "/data/music" and "new" does not exist, "/music/new/x.wav" becomes
// "/data/music/new/x.wav".
QString resolved_path(const QString& path) {
    const QString abs = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    const QFileInfo fi(abs);
    // canonicalFilePath returns an empty text for a path that does not exist, so it is asked only
    // here.
    if (fi.exists()) return fi.canonicalFilePath();
    const QString parent = fi.path();
    // A root is its own parent; without this the recursion would not end when the root itself does
    // not exist.
    if (parent == abs) return abs;
    const QString base = resolved_path(parent);
    // A root already ends in "/", and a second one would make equal paths compare as different.
    return base.endsWith(QLatin1Char('/')) ? base + fi.fileName() : base + QLatin1Char('/') + fi.fileName();
}

namespace {

#ifdef Q_OS_WIN
constexpr bool _WINDOWS_FS = true;
#else
constexpr bool _WINDOWS_FS = false; // names compare case-sensitively here
#endif

// The folder part of a path as written ("/a/b" for "/a/b/c.wav").
QString dirname(const QString& path) {
    const qsizetype i = path.lastIndexOf(QLatin1Char('/'));
    if (i < 0) return {};
    // "/c.wav" must give "/", since an empty result means a bare name without a folder.
    if (i == 0) return QStringLiteral("/");
    return path.left(i);
}

QString folder_of(const QString& file) {
    const QString d = dirname(file);
    return d.isEmpty() ? QStringLiteral(".") : d;
}

// Files directly in `dir` whose names end in `suffix` (hidden names left out, as a
// shell pattern leaves them out).
QStringList files_ending(const QString& dir, const QString& suffix) {
    QStringList out;
    const QDir d(dir);
    // Under Windows "A.WAV" matches ".wav"; elsewhere it does not.
    const Qt::CaseSensitivity cs = _WINDOWS_FS ? Qt::CaseInsensitive : Qt::CaseSensitive;
    // The size test drops a name that is nothing but the suffix. The order is left open, so
    // callers sort.
    for (const QString& name : d.entryList(QDir::Files | QDir::NoDotAndDotDot, QDir::Unsorted))
        if (name.endsWith(suffix, cs) && name.size() > suffix.size()) out << d.filePath(name);
    return out;
}

// Compares the folders as written, so "a" and "./a" count as two. The order of first appearance is
// kept.
QStringList distinct_folders(const QStringList& files) {
    QStringList out;
    for (const QString& f : files) {
        const QString d = dirname(f);
        if (!out.contains(d)) out << d;
    }
    return out;
}

} // namespace

bool norm_overwrites_sources(const QStringList& files, const QString& dst) {
    // Resolved once, then compared with each distinct folder rather than each file, which saves
    // disk access for long lists. A bare file name stands for the current folder.
    const QString out = resolved_path(dst);
    for (const QString& f : distinct_folders(files))
        if (resolved_path(f.isEmpty() ? QStringLiteral(".") : f) == out) return true;
    return false;
}

bool conv_overwrites_sources(const QStringList& files, const QString& dst, const QString& fmt) {
    for (const QString& f : files)
        if (resolved_path(conv_output_path(f, dst, fmt)) == resolved_path(f)) return true;
    return false;
}

QStringList norm_folder_files(const QString& dir) {
    QStringList out;
    // Entries of NORM_EXTS carry their own dot, unlike those of AUDIO_EXTS.
    for (const QString& ext : NORM_EXTS) out << files_ending(dir, ext);
    // Plain text order of the whole path, so "B.wav" comes before "a.wav".
    std::sort(out.begin(), out.end());
    return out;
}

QStringList conv_folder_files(const QString& dir) {
    QStringList out;
    QSet<QString> seen; // a name can match two extensions where case is ignored
    for (const QString& ext : AUDIO_EXTS)
        for (const QString& f : files_ending(dir, QStringLiteral(".") + ext))
            if (!seen.contains(f)) {
                seen.insert(f);
                out << f;
            }
    // Orders by file name without regard to case; the full path decides between "A.mp3" and
    // "a.mp3", so the result does not depend on the listing order.
    std::sort(out.begin(), out.end(), [](const QString& a, const QString& b) {
        const QString la = QFileInfo(a).fileName().toLower(), lb = QFileInfo(b).fileName().toLower();
        return la != lb ? la < lb : a < b;
    });
    return out;
}

QString norm_source_text(const QStringList& files) {
    if (files.isEmpty()) return _("norm_src_no_files_found");
    const QStringList folders = distinct_folders(files);
    // A single folder is named, "." for bare file names; several are only counted.
    const QString loc =
        folders.size() == 1 ? folder_of(files.first()) : _("norm_src_multi_folders", {{"n", folders.size()}});
    return _("norm_src_summary", {{"n", files.size()}, {"loc", loc}});
}

QString conv_source_text(const QStringList& files) {
    if (files.isEmpty()) return _("conv_src_no_files_found");
    const QStringList folders = distinct_folders(files);
    const QString loc = folders.size() == 1
                            ? folder_of(files.first())
                            : QString::number(folders.size()) + QStringLiteral(" verschiedene Ordner");
    return _("conv_src_summary", {{"n", files.size()}, {"loc", loc}});
}

QString norm_file_filter() {
    QStringList pats;
    for (const QString& e : NORM_EXTS) pats << QStringLiteral("*") + e;
    // Qt separates filters with ";;" and reads the patterns inside the brackets, split by blanks.
    return _("norm_audio_filetype") + QStringLiteral(" (") + pats.join(QLatin1Char(' ')) +
           QStringLiteral(");;") + _("id3_pick_all_type") + QStringLiteral(" (*.*)");
}

QString conv_file_filter() {
    QStringList pats;
    // The dot is added here because AUDIO_EXTS holds bare extensions.
    for (const QString& e : AUDIO_EXTS) pats << QStringLiteral("*.") + e;
    return QStringLiteral("Audio (") + pats.join(QLatin1Char(' ')) + QStringLiteral(");;Alle (*.*)");
}

} // namespace sorvane
