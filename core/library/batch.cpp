/*
 * Renames audio files by a tag pattern, takes such renames back, sets one tag on many files, and
 * detects and writes tempo and key. A rename runs from plan_rename through rename_pairs, whose
 * result holds the pairs already swapped, ready to be the undo step in memory or, with a mark per
 * file, in a JSON journal. Undoing sends the swapped pairs through the same loop, after a check of
 * each entry when they come from a journal. The tag tools change files through update_tags and
 * turn a failure into a log line and a count.
 */
#include "core/library/batch.h"

#include "core/i18n.h"
#include "core/library/batch_fs.h"
#include "core/tools/detect.h"
#include "platform/atomic_file.h"
#include "platform/user_file.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <algorithm>
#include <atomic>

namespace sorvane {

namespace {

QString tag_of(const TagMap& tags, const QString& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? QString() : it->second;
}

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

// The extension as the name carries it (".MP3"), or the empty text; leading dots of a
// hidden file's name are not an extension.
QString extension_of(const QString& name) {
    // Counts the dots the name begins with, so that none of them passes for the start of an
    // extension. For ".hidden" lead is 1 and the last dot sits at 0, which gives the empty text;
    // for "a.b.mp3" lead is 0 and the dot at 3 gives ".mp3". Without a dot the position is -1,
    // empty again.
    qsizetype lead = 0;
    while (lead < name.size() && name[lead] == QLatin1Char('.')) ++lead;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= lead ? name.mid(dot) : QString();
}

// Control characters and those Windows does not allow in names, on every platform. Dropping both
// slashes also keeps a tag value from naming another folder: "AC/DC" becomes "ACDC".
bool forbidden_in_name(QChar c) {
    return c.unicode() < 0x20 || QStringLiteral("<>:/\\|?*\"").contains(c);
}

// Cuts the ends only: " .A. B. " becomes "A. B". Windows does not keep a trailing dot or space in
// a name, and a leading dot would hide the file on Unix.
QString strip_spaces_and_dots(const QString& s) {
    qsizetype a = 0, b = s.size();
    auto edge = [&](qsizetype i) { return s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('.'); };
    while (a < b && edge(a)) ++a;
    while (b > a && edge(b - 1)) --b;
    return s.mid(a, b - a);
}

// A letter or digit of any script (outside the BMP too, read as one code point), or "_".
bool has_word_character(const QString& s) {
    for (const char32_t cp : s.toUcs4())
        if (QChar::isLetterOrNumber(cp) || cp == U'_') return true;
    return false;
}

// Replaces `from` by `to` at every place in `files`.
void replace_entry(QStringList& files, const QString& from, const QString& to) {
    for (QString& f : files)
        if (f == from) f = to;
}

bool target_taken(const QString& from, const QString& to) {
    const QFileInfo t(to);
    // exists() follows links and is false for one whose target is gone, yet the link itself still
    // occupies the name.
    if (!t.exists() && !t.isSymLink()) return false;
    // The same file under a name that differs in letter case only (a file system that
    // ignores case): that rename is allowed.
    return !(from != to && QString::compare(from, to, Qt::CaseInsensitive) == 0 && same_file(from, to));
}

// Renames each pair in order; entries of the loaded list that name the old path get the new
// one (an undone file that is no longer loaded leaves the list alone).
RenameRun rename_pairs(const RenamePairs& pairs, const QStringList& loaded, const QString& current) {
    RenameRun run;
    run.files = loaded;
    run.current = current;
    for (const auto& [from, to] : pairs) {
        const QString name = file_name(from);
        if (target_taken(from, to)) {
            run.log += _(QStringLiteral("log_skip_exists"), {{"name", name}});
            ++run.skipped;
            continue;
        }
        // The false rules out copy and delete, so a move to another file system comes back as an
        // error. A name taken since the check above shows up as r.exists and counts as a plain
        // skip.
        const FsResult r = move_file_safely(from, to, false);
        if (r.exists) {
            run.log += _(QStringLiteral("log_skip_exists"), {{"name", name}});
            ++run.skipped;
            continue;
        }
        if (!r.ok()) {
            run.log += _(QStringLiteral("log_error_file"), {{"name", name}, {"exc", r.error}});
            ++run.skipped;
            ++run.errors;
            continue;
        }
        replace_entry(run.files, from, to);
        if (run.current == from) run.current = to;
        // Stored as (new, old), so `done` can be handed straight back as an undo step.
        run.done.append({to, from});
        // Taken after the move, under the new name. A file that cannot be marked gets the default
        // with size -1, which keeps `marks` as long as `done`.
        run.marks.append(rename_mark(to).value_or(RenameMark{}));
        ++run.ok;
    }
    return run;
}

// Both paths absolute, without NUL, naming two entries of one folder: what a rename made.
bool well_formed(const QString& present, const QString& earlier) {
    for (const QString& p : {present, earlier}) {
        if (p.isEmpty() || p.contains(QChar(u'\0')) || !QDir::isAbsolutePath(p)) return false;
        const QString name = QFileInfo(p).fileName();
        if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String("..")) return false;
    }
    return same_path(QFileInfo(present).absolutePath(), QFileInfo(earlier).absolutePath()) &&
           !same_path(present, earlier);
}

std::optional<qint64> whole_number(const QJsonValue& v) {
    if (!v.isDouble()) return std::nullopt;
    const double d = v.toDouble();
    // Within 2^53 a double holds whole numbers exactly. The range is tested before the cast
    // because casting a larger double to qint64 is undefined; written as a negation, the test
    // turns NaN away too. 1.5 casts to 1, differs and gives nothing.
    if (!(d >= -9007199254740992.0 && d <= 9007199254740992.0) || d != double(qint64(d))) return std::nullopt;
    return qint64(d);
}

// run_job_loop writes "[i/n] " before each file; these tools' lines stand alone.
LogFn without_counter(const LogFn& log) {
    return [log](const QString& text) {
        qsizetype i = 0;
        if (text.startsWith(QLatin1Char('['))) {
            // For "[3/12] text" close is 5, only digits and a slash lie between, and the text goes
            // on from 7. "[Live] text" fails at the L and stays whole.
            const qsizetype close = text.indexOf(QStringLiteral("] "));
            bool counter = close > 1;
            for (qsizetype k = 1; counter && k < close; ++k)
                counter = text[k].isDigit() || text[k] == QLatin1Char('/');
            if (counter) i = close + 2;
        }
        if (i < text.size()) log(i ? text.mid(i) : text);
    };
}

bool writable_format(const QString& path) {
    return _is_mp3(path) || _is_wav(path);
}

} // namespace

// ---- batch rename

QString rename_stem(const QString& pattern, const TagMap& tags) {
    static const char* const TOKENS[] = {"title", "artist",      "album", "albumartist",
                                         "date",  "tracknumber", "genre", "bpm"};
    QString s = pattern;
    // The tokens are filled one after another in the same text, so a title that itself contains
    // "{album}" has that part replaced later. A placeholder outside the list stays as written.
    for (const char* key : TOKENS) {
        const QString k = QString::fromLatin1(key);
        s.replace(QLatin1Char('{') + k + QLatin1Char('}'), tag_of(tags, k));
    }
    // Cleaning follows the filling so that it covers the tag values too. Characters go before the
    // ends are trimmed because removing one can bare a space: "Name ?" becomes "Name " and then
    // "Name". "{artist} - {title}" without either tag shrinks to "-", which has no word character,
    // so the file is left out.
    s.removeIf(forbidden_in_name);
    s = strip_spaces_and_dots(s);
    return has_word_character(s) ? s : QString();
}

RenamePairs plan_rename(const QStringList& files, const QString& pattern, const TagSource& tags) {
    RenamePairs pairs;
    const QString p = pattern.trimmed();
    if (p.isEmpty()) return pairs;
    for (const QString& path : files) {
        const QString stem = rename_stem(p, tags ? tags(path) : read_tags(path));
        if (stem.isEmpty()) continue;
        const QFileInfo info(path);
        // Two files with equal tags can get the same target here; rename_pairs skips the second
        // once the first has moved there.
        const QString target = info.absolutePath() + QLatin1Char('/') + stem + extension_of(info.fileName());
        if (same_path(target, info.absoluteFilePath())) continue;
        // `path` goes in as given, not made absolute, because rename_pairs finds entries of the
        // loaded list by comparing the text.
        pairs.append({path, target});
    }
    return pairs;
}

RenameRun run_rename(const RenamePairs& pairs, const QStringList& loaded, const QString& current) {
    return rename_pairs(pairs, loaded, current);
}

// The pairs are (present, earlier) already, so the forward loop undoes them. No marks are
// compared, unlike in the overload for journal steps.
RenameRun run_rename_undo(const RenamePairs& step, const QStringList& loaded, const QString& current) {
    return rename_pairs(step, loaded, current);
}

std::optional<RenameMark> rename_mark(const QString& path) {
    const QFileInfo fi(path);
    if (!fi.isFile()) return std::nullopt;
    // Renaming a file changes neither value, so a mark taken after the rename still fits until the
    // contents are written again.
    return RenameMark{fi.size(), fi.lastModified().toMSecsSinceEpoch()};
}

RenameRun run_rename_undo(const UndoStep& step, const QStringList& loaded, const QString& current) {
    RenameRun run;
    run.files = loaded;
    run.current = current;
    RenamePairs checked;
    int entry = 0;
    // Entries are checked and renamed in order, so the log keeps the step's order.
    auto flush = [&] {
        if (checked.isEmpty()) return;
        // Starts from the list and current file the earlier parts left, so those two are replaced
        // below while counts and log add up.
        const RenameRun part = rename_pairs(checked, run.files, run.current);
        run.log += part.log;
        run.ok += part.ok;
        run.skipped += part.skipped;
        run.errors += part.errors;
        run.done += part.done;
        run.marks += part.marks;
        run.files = part.files;
        run.current = part.current;
        checked.clear();
    };
    // An entry is refused, found changed, or put in `checked`. A file that is gone has no mark and
    // so differs from its recorded one. With a good, a changed and a good entry, the first is
    // renamed, the change logged, and the last flush renames the third.
    for (const UndoEntry& e : step) {
        ++entry;
        QString refusal;
        if (e.refused || !well_formed(e.present, e.earlier)) {
            // The path may be unusable, so the log names the entry by its place, counted from 1.
            // It counts as an error and as skipped, a changed file as skipped alone.
            refusal = _(QStringLiteral("log_undo_entry_refused"), {{"n", entry}});
            ++run.errors;
        } else if (e.mark ? rename_mark(e.present) != e.mark : !loaded.contains(e.present)) {
            // another file now, or one changed since the rename: not this undo's to move
            refusal = _(QStringLiteral("log_undo_changed"), {{"name", file_name(e.present)}});
        }
        if (refusal.isEmpty()) {
            checked.append({e.present, e.earlier});
            continue;
        }
        flush();
        run.log += refusal;
        ++run.skipped;
    }
    flush();
    return run;
}

// ---- the rename journal

std::optional<RenameJournal> read_rename_journal(const QString& path, QString* why) {
    RenameJournal journal;
    const QFileInfo fi(path);
    if (!fi.exists() && !fi.isSymLink()) return journal;
    journal.existed = true;
    QString reason;
    const std::optional<QByteArray> data = read_user_file(path, RENAME_JOURNAL_MAX_BYTES, &reason);
    if (!data) {
        if (why) *why = reason;
        return std::nullopt;
    }
    // Tested before parsing, since the parser reports an error for empty data. `existed` stays
    // true, which tells this from a missing file.
    if (data->trimmed().isEmpty()) return journal;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(*data, &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray()) {
        if (why) *why = QStringLiteral("no rename journal (an array of steps of [present, earlier] pairs)");
        return std::nullopt;
    }
    journal.steps = doc.array();
    return journal;
}

// Taken by value, so the trimming leaves the caller's array whole.
void write_rename_journal(const QString& path, QJsonArray steps) {
    while (steps.size() > RENAME_UNDO_MAX) steps.removeFirst();
    write_file_atomic(path, QJsonDocument(steps).toJson(QJsonDocument::Compact) + '\n');
}

QJsonArray rename_journal_step(const RenamePairs& pairs, const QList<RenameMark>& marks) {
    QJsonArray step;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        QJsonArray entry{pairs[i].first, pairs[i].second};
        // A pair without a usable mark is written with two elements; when read back, it is undone
        // only for a file in the loaded list.
        if (i < marks.size() && marks[i].size >= 0) {
            entry.append(double(marks[i].size));
            entry.append(double(marks[i].mtime_ms));
        }
        step.append(entry);
    }
    return step;
}

UndoStep undo_step_of(const QJsonValue& value) {
    UndoStep step;
    if (!value.isArray()) {
        // One refused entry stands for the whole step, so the undo logs a refusal instead of doing
        // nothing in silence.
        step.append({QString(), QString(), std::nullopt, true});
        return step;
    }
    for (const QJsonValue& v : value.toArray()) {
        UndoEntry e;
        const QJsonArray a = v.toArray();
        // The order matters: a[0] and a[1] are touched only once the size is known to be 2 or 4,
        // since indexing past the end is not allowed.
        e.refused = !v.isArray() || (a.size() != 2 && a.size() != 4) || !a[0].isString() || !a[1].isString();
        if (!e.refused) {
            e.present = a[0].toString();
            e.earlier = a[1].toString();
        }
        if (!e.refused && a.size() == 4) {
            // A bad number refuses the entry rather than dropping its mark, which would have it
            // judged by the loaded list instead. A negative size means no mark; a negative time is
            // valid for a file dated before 1970.
            const std::optional<qint64> size = whole_number(a[2]), mtime = whole_number(a[3]);
            if (size && mtime && *size >= 0)
                e.mark = RenameMark{*size, *mtime};
            else
                e.refused = true;
        }
        step.append(e);
    }
    return step;
}

void push_rename_step(RenameUndoStack& stack, const RenamePairs& step) {
    if (step.isEmpty()) return;
    stack.append(step);
    while (stack.size() > RENAME_UNDO_MAX) stack.removeFirst();
}

QString rename_status(const RenameRun& run, int steps) {
    QString s = _(QStringLiteral("rename_done"), {{"ok", run.ok}});
    if (run.skipped) s += _(QStringLiteral(", n_skipped"), {{"n", run.skipped}});
    if (steps > 0) s += _(QStringLiteral("rename_undo_steps"), {{"n", steps}});
    return s;
}

QString rename_undo_status(const RenameRun& run, int remaining) {
    QString s = _(QStringLiteral("rename_undo_done"), {{"ok", run.ok}});
    if (run.skipped) s += _(QStringLiteral(", n_skipped"), {{"n", run.skipped}});
    if (remaining > 0) s += _(QStringLiteral("rename_undo_remaining"), {{"n", remaining}});
    return s;
}

QStringList rename_preview_rows(const RenamePairs& pairs) {
    QStringList rows;
    rows.reserve(pairs.size());
    // Both names go into one arg() call, which fills the places in a single pass; with two calls
    // in a row, a "%2" inside the first name would be filled as well.
    for (const auto& [from, to] : pairs)
        rows << QStringLiteral("  %1  \u2192  %2").arg(file_name(from), file_name(to));
    return rows;
}

// ---- batch set field

const std::vector<BatchFieldDef>& batch_fields() {
    // Built once, on the first call, so the returned reference stays valid. batch_field_key
    // matches these labels exactly, letter case included.
    static const std::vector<BatchFieldDef> fields = {
        {QStringLiteral("Genre"), QStringLiteral("genre")},
        {QStringLiteral("Album"), QStringLiteral("album")},
        {QStringLiteral("Album-Künstler"), QStringLiteral("albumartist")},
        {QStringLiteral("Jahr"), QStringLiteral("date")},
        {QStringLiteral("Künstler"), QStringLiteral("artist")},
        {QStringLiteral("Tonart"), QStringLiteral("key")},
        {QStringLiteral("Energie"), QStringLiteral("energy")},
        {QStringLiteral("Label"), QStringLiteral("publisher")},
        {QStringLiteral("Komponist"), QStringLiteral("composer")},
        {QStringLiteral("Kommentar"), QStringLiteral("comment")},
    };
    return fields;
}

QString batch_field_key(const QString& label) {
    for (const BatchFieldDef& f : batch_fields())
        if (f.label == label) return f.key;
    return {};
}

QString batch_set_display(const QString& value) {
    return value.isEmpty() ? QStringLiteral("(leer)") : QStringLiteral("\u201E") + value + QLatin1Char('"');
}

QString batch_set_header(const QString& label, const QString& value, int n) {
    return _(QStringLiteral("log_batchset_header"),
             {{"field", label}, {"val", batch_set_display(value)}, {"n", n}});
}

BatchOutcome batch_set_files(const QStringList& files, const QString& key, const QString& value,
                             const LogFn& log, const std::function<void(int)>& progress,
                             const StopToken* stop) {
    BatchOutcome out;
    int i = 0;
    for (const QString& path : files) {
        // Looked at between files only, so a write once begun is finished. After a stop, ok and
        // errors add up to fewer than the files given.
        if (stop && stop->stop_requested()) break;
        const QString name = file_name(path);
        try {
            const TagWriteResult r = update_tags(path, [&](TagMap& tags, Cover&) {
                if (value.isEmpty())
                    tags.erase(key);
                else
                    tags[key] = value;
            });
            if (r.ok()) {
                log(QStringLiteral("  \u2713 %1\n").arg(name));
                ++out.ok;
            } else {
                log(QStringLiteral("  \u2717 %1: %2\n").arg(name, r.text));
                ++out.errors;
            }
        } catch (...) {
            log(QStringLiteral("  \u2717 %1: %2\n").arg(name, exception_text(std::current_exception())));
            ++out.errors;
        }
        if (progress) progress(++i);
    }
    return out;
}

QString batch_set_summary(const BatchOutcome& outcome) {
    QString s = _(QStringLiteral("log_batchset_done"), {{"ok", outcome.ok}});
    if (outcome.errors) s += _(QStringLiteral("log_errors"), {{"n", outcome.errors}});
    return s;
}

// ---- analyse all

Detection detect_file(const QString& path, BpmRange range) {
    const DetectResult r = _detect_file(path, range);
    return {r.bpm, r.key, r.error};
}

Detector detector_in_range(BpmRange range) {
    return [range](const QString& path) { return detect_file(path, range); };
}

namespace {
const QString BPM_RANGE_SETTING = QStringLiteral("bpm_range");
}

BpmRange load_bpm_range() {
    // only the ranges the Analysis card offers; any other stored value counts as off
    const std::optional<BpmRange> r = _parse_bpm_range(read_setting(BPM_RANGE_SETTING).toString());
    if (!r || std::find(BPM_RANGES.begin(), BPM_RANGES.end(), *r) == BPM_RANGES.end()) return BpmRange{};
    return *r;
}

void save_bpm_range(BpmRange range) {
    save_setting(BPM_RANGE_SETTING, range.on() ? _bpm_range_text(range) : QStringLiteral("off"));
}

BatchOutcome analyse_all_files(const QStringList& files, const LogFn& log,
                               const std::function<void(int)>& progress, int workers,
                               const Detector& detector, const StopToken* stop) {
    std::atomic<int> ok{0}, errors{0};
    // With several workers this is called from more than one thread at a time, so a detector
    // passed in has to allow that.
    const Detector detect = detector ? detector : detector_in_range({});
    // Failures are caught and counted inside, so run_job_loop does not see them as thrown and its
    // own error text stays out of the log. The workers share the two counters, hence the atomics.
    const ProcessFn process = [&](const QString& path, const LogFn& line) {
        const QString name = file_name(path);
        try {
            const Detection d = detect(path);
            if (!d.error.isEmpty()) {
                line(QStringLiteral("  \u2717 %1: %2\n").arg(name, d.error));
                ++errors;
                return;
            }
            // Neither ok nor an error: with 10 files, 7 written, 1 failed and 2 without a result,
            // the outcome is 7 and 1.
            if (d.bpm.isEmpty() && d.key.isEmpty()) {
                line(_(QStringLiteral("log_bpm_no_result"), {{"name", name}}));
                return;
            }
            QStringList parts;
            if (!d.bpm.isEmpty()) parts << QStringLiteral("BPM ") + d.bpm;
            if (!d.key.isEmpty()) parts << QStringLiteral("Tonart ") + d.key;
            // Values already in place need no rewrite of the file.
            bool unchanged = writable_format(path);
            if (unchanged) {
                const TagMap now = read_tags(path);
                // A value that was not detected is neither compared nor written, so a tag already
                // there stays. With tempo "128" found, no key found and "128" in the file, nothing
                // is written and the file still counts as ok.
                unchanged = (d.bpm.isEmpty() || tag_of(now, QStringLiteral("bpm")) == d.bpm) &&
                            (d.key.isEmpty() || tag_of(now, QStringLiteral("key")) == d.key);
            }
            const TagWriteResult r =
                unchanged ? TagWriteResult::saved() : update_tags(path, [&](TagMap& tags, Cover&) {
                    if (!d.bpm.isEmpty()) tags[QStringLiteral("bpm")] = d.bpm;
                    if (!d.key.isEmpty()) tags[QStringLiteral("key")] = d.key;
                });
            if (r.ok()) {
                line(QStringLiteral("  \u2713 %1  (%2)\n").arg(name, parts.join(QStringLiteral(", "))));
                ++ok;
            } else {
                line(QStringLiteral("  \u2717 %1: %2\n").arg(name, r.text));
                ++errors;
            }
        } catch (...) {
            line(QStringLiteral("  \u2717 %1: %2\n").arg(name, exception_text(std::current_exception())));
            ++errors;
        }
    };
    // Zero or a negative worker count becomes 1.
    run_job_loop(files, process, without_counter(log), progress, stop, std::max(1, workers));
    return {ok.load(), errors.load()};
}

QString analyse_all_header(int n) {
    return _(QStringLiteral("log_bpm_header"), {{"n", n}});
}

QString analyse_all_summary(const BatchOutcome& outcome) {
    QString s = _(QStringLiteral("log_bpm_done"), {{"ok", outcome.ok}});
    if (outcome.errors) s += _(QStringLiteral("log_errors"), {{"n", outcome.errors}});
    return s;
}

} // namespace sorvane
