#pragma once
// Batch tag operations over the loaded files: rename by a tag pattern (with its undo),
// one field set on every file, tempo and key detected and written for every file. The
// window and sorvane-cli call these; no widgets.
#include "core/jobs.h"
#include "core/tags/tags.h"
#include "core/tools/detect.h"

#include <QJsonArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <utility>
#include <vector>

namespace sorvane {

// Where the planning steps get a file's tags (the library index or `read_tags`).
using TagSource = std::function<TagMap(const QString& path)>;

// ---- batch rename

// (present path, new path) pairs, or (present, earlier) pairs of an undo step.
using RenamePairs = QList<QPair<QString, QString>>;
using RenameUndoStack = QList<RenamePairs>;
inline constexpr int RENAME_UNDO_MAX = 20;

// The new file name without extension the pattern gives for these tags, or the empty text
// when the file is left out (nothing with a letter, digit or underscore remains).
QString rename_stem(const QString& pattern, const TagMap& tags);
// The pairs of a rename run in list order; files whose name would not change are left out.
// The pattern is trimmed here; an empty one plans nothing.
RenamePairs plan_rename(const QStringList& files, const QString& pattern, const TagSource& tags = {});

// What a renamed file looked like: its size and modification time. A journal keeps it with
// each pair, so an undo moves only a file the rename moved, unchanged since.
struct RenameMark {
    qint64 size = -1;
    qint64 mtime_ms = 0;
    bool operator==(const RenameMark&) const = default;
};
// The mark of the file at `path` (links followed), or nothing when there is no such file.
std::optional<RenameMark> rename_mark(const QString& path);

struct RenameRun {
    RenamePairs done;        // (new path, old path) of the files renamed, in order (the undo step)
    QList<RenameMark> marks; // of the files in `done`, same order
    int ok = 0, skipped = 0;
    int errors = 0;    // of the skipped: renames that failed (not a taken name)
    QString log;       // log_skip_exists / log_error_file lines
    QStringList files; // the loaded list with the renamed entries replaced in place
    QString current;   // the editor's file after the run
};
// Renames each pair in order, never replacing an existing file.
RenameRun run_rename(const RenamePairs& pairs, const QStringList& loaded, const QString& current);
// Gives the files of one undo step their earlier names back.
RenameRun run_rename_undo(const RenamePairs& step, const QStringList& loaded, const QString& current);
// One pair of a journal's undo step. `refused`: the entry is not a rename this program made
// (a path with NUL, a relative path, two folders, wrong types) and is left alone.
struct UndoEntry {
    QString present, earlier;
    std::optional<RenameMark> mark; // nothing in journals written before marks were kept
    bool refused = false;
};
using UndoStep = QList<UndoEntry>;
// Gives the files of a journal's step their earlier names back. A refused entry, and a file
// whose mark no longer matches, are logged and left alone; an entry without a mark is undone
// only for a file of the loaded list.
RenameRun run_rename_undo(const UndoStep& step, const QStringList& loaded, const QString& current);

// ---- the rename journal (sorvane-cli's undo stack on disk)

// A JSON array of steps, newest last, each an array of [present, earlier, size, mtime] entries
// (journals of [present, earlier] pairs read too). Steps not worked on stay as they are.
struct RenameJournal {
    QJsonArray steps;
    bool existed = false;
};
inline constexpr qint64 RENAME_JOURNAL_MAX_BYTES = 64LL * 1024 * 1024;
// A missing or empty file is an empty journal. Nothing, and `why`, when the file cannot be
// read (no regular file, over the size bound) or holds no array.
std::optional<RenameJournal> read_rename_journal(const QString& path, QString* why);
// Written atomically; the oldest steps beyond RENAME_UNDO_MAX are dropped. Throws
// std::runtime_error with the reason.
void write_rename_journal(const QString& path, QJsonArray steps);
QJsonArray rename_journal_step(const RenamePairs& pairs, const QList<RenameMark>& marks);
UndoStep undo_step_of(const QJsonValue& step);

// Pushes a step and drops the oldest beyond RENAME_UNDO_MAX; an empty step is not pushed.
void push_rename_step(RenameUndoStack& stack, const RenamePairs& step);
// The editor's status text after a run / an undo.
QString rename_status(const RenameRun& run, int steps);
QString rename_undo_status(const RenameRun& run, int remaining);
// The preview dialog's rows: "  {old}  →  {new}" with file names only.
QStringList rename_preview_rows(const RenamePairs& pairs);

// ---- batch set field

struct BatchFieldDef {
    QString label; // German in every language
    QString key;
};
const std::vector<BatchFieldDef>& batch_fields();
// The tag key of a label, or the empty text.
QString batch_field_key(const QString& label);
// „value" or "(leer)".
QString batch_set_display(const QString& value);
QString batch_set_header(const QString& label, const QString& value, int n);

struct BatchOutcome {
    int ok = 0, errors = 0;
};
// Writes `value` into `key` of every file through `update_tags` (an empty value removes
// the field). Logs one line per file, calls progress(i) after file i.
// A stop request ends the run before the next file.
BatchOutcome batch_set_files(const QStringList& files, const QString& key, const QString& value,
                             const LogFn& log, const std::function<void(int)>& progress = {},
                             const StopToken* stop = nullptr);
QString batch_set_summary(const BatchOutcome& outcome);

// ---- analyse all

// Tempo and key of one file, and why it could not be read (empty when it was).
struct Detection {
    QString bpm, key, error;
};
using Detector = std::function<Detection(const QString& path)>;
// The tempo and key detectors, the tempo brought into `range` (off: the detector's own).
Detection detect_file(const QString& path, BpmRange range = {});
Detector detector_in_range(BpmRange range);
// The tempo range of the Analyse button and analyse all, kept in the settings file as
// "LO-HI" (or "off"); anything else there counts as off.
BpmRange load_bpm_range();
void save_bpm_range(BpmRange range);
// Detects and writes tempo and key of every file on `workers` threads (lowered priority);
// the log reads in list order as if run one by one. A file whose values would not change
// is not rewritten.
BatchOutcome analyse_all_files(const QStringList& files, const LogFn& log,
                               const std::function<void(int)>& progress = {}, int workers = 1,
                               const Detector& detector = {}, const StopToken* stop = nullptr);
QString analyse_all_header(int n);
QString analyse_all_summary(const BatchOutcome& outcome);

} // namespace sorvane
