// The batch tag tools and the library organisation as commands, over the same core
// functions the Batch & Export board calls.
#include "core/i18n.h"
#include "core/library/index.h"
#include "core/library/organise.h"
#include "core/tools/keys.h"
#include "programs/cli/args.h"
#include "programs/cli/commands.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

namespace sorvane::cli {

namespace {

// The undo journal, or nothing after its refusal was printed on stderr.
std::optional<RenameJournal> open_journal(const QString& path) {
    // The reader fills `why` on a refusal. A journal that was read also tells whether its file
    // existed, which cmd_rename needs for its clean-up.
    QString why;
    std::optional<RenameJournal> journal = read_rename_journal(path, &why);
    if (!journal) err(path + QStringLiteral(": ") + why + QLatin1Char('\n'));
    return journal;
}

// Empty text when written, else the reason.
QString save_journal(const QString& path, const QJsonArray& steps) {
    // Turns the writer's exception into text, so that callers can stop before a rename with one
    // isEmpty() test instead of a try block of their own.
    try {
        write_rename_journal(path, steps);
        return {};
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    }
}

QString lines(const QStringList& paths) {
    QString text;
    for (const QString& p : paths) text += p + QLatin1Char('\n');
    return text;
}

// A log command's output: the text, and one line break unless it ends with one.
void out_log(const QString& text) {
    // The text "done" gets a line end, a text that has one stays as it is, and an empty text adds
    // no blank line.
    out(text.endsWith(QLatin1Char('\n')) || text.isEmpty() ? text : text + QLatin1Char('\n'));
}

} // namespace

// With a journal the run has four steps: plan the pairs, store the undo of the whole plan, rename,
// then correct the journal to what was really done. Because the plan is stored first, a run cut
// short between two renames still leaves its undo on disk. The status is 1 for a failed rename or
// a journal that cannot be read or written, 2 for bad arguments, and 0 when there is nothing to
// do.
int cmd_rename(const QStringList& arguments) {
    Args a(QStringLiteral("rename --pattern P [--journal J] [--dry-run] [--print-list] FILE..."),
           QStringLiteral("Renames the files by the tag pattern P, never over an existing file. J keeps the "
                          "undo steps (JSON)."));
    a.option(QStringLiteral("pattern"), QStringLiteral("the rename pattern, e.g. \"{artist} - {title}\""),
             QStringLiteral("P"));
    a.option(QStringLiteral("journal"), QStringLiteral("the undo journal to push the run's step onto"),
             QStringLiteral("J"));
    a.option(QStringLiteral("dry-run"),
             QStringLiteral("print OLD<TAB>NEW per planned rename, rename nothing"));
    a.option(QStringLiteral("print-list"), QStringLiteral("print the loaded list after the run"));
    if (const auto status = a.parse(arguments)) return *status;
    if (!a.is_set(QStringLiteral("pattern"))) return a.bad(QStringLiteral("--pattern is required"));
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) return 0;
    if (a.value(QStringLiteral("pattern")).trimmed().isEmpty()) return 0;
    const auto index = library_index();
    const RenamePairs pairs =
        plan_rename(files, a.value(QStringLiteral("pattern")), index_tags(*index, files));
    if (pairs.isEmpty()) {
        out(_(QStringLiteral("rename_nothing_to_do")) + QLatin1Char('\n'));
        return 0;
    }
    // Ends before the journal is opened, so a preview neither reads nor changes it.
    if (a.is_set(QStringLiteral("dry-run"))) {
        QString text;
        for (const auto& [from, to] : pairs) text += from + QLatin1Char('\t') + to + QLatin1Char('\n');
        out(text);
        return 0;
    }
    const QString journal = a.value(QStringLiteral("journal"));
    // value() gives an empty text both for a missing --journal and for an empty one; either way
    // the run keeps no undo.
    if (journal.isEmpty()) {
        const RenameRun run = run_rename(pairs, files, {});
        QString text = run.log + rename_status(run, run.done.isEmpty() ? 0 : 1) + QLatin1Char('\n');
        if (a.is_set(QStringLiteral("print-list"))) text += lines(run.files);
        out(text);
        return run.errors ? 1 : 0;
    }
    // Stays unchanged through the run: both writes of the journal below start from before->steps,
    // so the planned step gets replaced and not added to.
    const std::optional<RenameJournal> before = open_journal(journal);
    if (!before) return 1;
    // The undo is on disk before the first file is renamed: if it cannot be, nothing is.
    QList<RenameMark> planned_marks;
    // One mark per pair, in the same order. A file whose mark cannot be had gets a default one, so
    // the two lists keep the same length.
    for (const auto& [from, to] : pairs) planned_marks.append(rename_mark(from).value_or(RenameMark{}));
    RenamePairs planned;
    // Undo pairs point backwards: a rename of a.mp3 to b.mp3 is stored as (b.mp3, a.mp3).
    for (const auto& [from, to] : pairs) planned.append({to, from});
    QJsonArray steps = before->steps;
    steps.append(rename_journal_step(planned, planned_marks));
    if (const QString why = save_journal(journal, steps); !why.isEmpty()) {
        err(_(QStringLiteral("rename_journal_unwritable"), {{"exc", why}}) + QLatin1Char('\n'));
        return 1;
    }
    const RenameRun run = run_rename(pairs, files, {});
    int status = run.errors ? 1 : 0;
    // Then it holds what was done.
    steps = before->steps;
    // A run that renamed nothing adds no step, so a later undo does not meet an empty one.
    if (!run.done.isEmpty()) steps.append(rename_journal_step(run.done, run.marks));
    // When the whole plan was carried out, the step on disk already fits and is left alone. With 5
    // planned and 3 done, the journal is written again with a step of 3; with 0 done it goes back
    // to the steps from before.
    if (run.done.size() != pairs.size()) {
        // The write of the planned step created this file. With no step to keep it is removed, so
        // a run that renamed nothing leaves no new journal.
        if (!before->existed && steps.isEmpty()) {
            QFile::remove(journal);
        } else if (const QString why = save_journal(journal, steps); !why.isEmpty()) {
            err(journal + QStringLiteral(": ") + why + QLatin1Char('\n'));
            status = 1;
        }
    }
    QString text = run.log + rename_status(run, int(std::min<qsizetype>(steps.size(), RENAME_UNDO_MAX))) +
                   QLatin1Char('\n');
    if (a.is_set(QStringLiteral("print-list"))) text += lines(run.files);
    out(text);
    return status;
}

// Takes the newest step off the journal, then renames back what that step lists. The operands do
// not choose what is undone: they are the loaded list, handed to the undo and printed from
// run.files by --print-list.
int cmd_rename_undo(const QStringList& arguments) {
    Args a(QStringLiteral("rename-undo --journal J [--print-list] [FILE...]"),
           QStringLiteral("Undoes the newest rename step of the journal J. FILE... is the loaded list."));
    a.option(QStringLiteral("journal"), QStringLiteral("the undo journal"), QStringLiteral("J"));
    a.option(QStringLiteral("print-list"), QStringLiteral("print the loaded list after the undo"));
    if (const auto status = a.parse(arguments)) return *status;
    if (!a.is_set(QStringLiteral("journal"))) return a.bad(QStringLiteral("--journal is required"));
    const QString journal = a.value(QStringLiteral("journal"));
    const std::optional<RenameJournal> before = open_journal(journal);
    if (!before) return 1;
    if (before->steps.isEmpty()) return 0;
    QJsonArray steps = before->steps;
    // New steps are appended, so the newest is the last: of 3 steps, takeAt(2) returns it and
    // leaves 2 in the copy.
    const QJsonValue newest = steps.takeAt(steps.size() - 1);
    // The step leaves the journal before any file is renamed back: a failure to write
    // it renames nothing.
    if (const QString why = save_journal(journal, steps); !why.isEmpty()) {
        err(journal + QStringLiteral(": ") + why + QLatin1Char('\n'));
        return 1;
    }
    // The journal is not written again after this, so the next undo takes the step before this
    // one, also when some files here could not be renamed back.
    const RenameRun run = run_rename_undo(undo_step_of(newest), loaded_files(a.operands()), {});
    QString text = run.log +
                   rename_undo_status(run, int(std::min<qsizetype>(steps.size(), RENAME_UNDO_MAX))) +
                   QLatin1Char('\n');
    if (a.is_set(QStringLiteral("print-list"))) text += lines(run.files);
    out(text);
    return run.errors ? 1 : 0;
}

int cmd_batch_set(const QStringList& arguments) {
    Args a(
        QStringLiteral("batch-set --field LABEL --value V FILE..."),
        QStringLiteral("Writes V into one field of every file (an empty V removes it). LABEL is one of: ") +
            [] {
                QStringList labels;
                for (const BatchFieldDef& f : batch_fields()) labels << f.label;
                return labels.join(QStringLiteral(", "));
            }());
    a.option(QStringLiteral("field"), QStringLiteral("the field's label"), QStringLiteral("LABEL"));
    a.option(QStringLiteral("value"), QStringLiteral("the value"), QStringLiteral("V"));
    if (const auto status = a.parse(arguments)) return *status;
    // Tested with is_set() and not by value: an empty --value is a valid request to remove the
    // field, while a missing one is an error.
    if (!a.is_set(QStringLiteral("field")) || !a.is_set(QStringLiteral("value")))
        return a.bad(QStringLiteral("--field and --value are required"));
    const QString label = a.value(QStringLiteral("field"));
    const QString key = batch_field_key(label);
    if (key.isEmpty()) return a.bad(QStringLiteral("unknown field label: ") + label);
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) return 0;
    // Trimming comes before the write, so a value made of blanks counts as empty and removes the
    // field.
    const QString value = a.value(QStringLiteral("value")).trimmed();
    // Header, progress texts and summary are gathered here and printed together at the end, so
    // standard output stays silent while the files are written.
    QString log = batch_set_header(label, value, int(files.size()));
    const BatchOutcome outcome = batch_set_files(files, key, value, [&](const QString& t) { log += t; });
    out_log(log + batch_set_summary(outcome));
    return outcome.errors ? 1 : 0;
}

int cmd_analyse_all(const QStringList& arguments) {
    Args a(QStringLiteral("analyse-all [--bpm-range LO-HI] FILE..."),
           QStringLiteral("Detects tempo and key of every file and writes them into its tags."));
    bpm_range_option(a);
    if (const auto status = a.parse(arguments)) return *status;
    const std::optional<BpmRange> range = bpm_range_argument(a);
    if (!range)
        return a.bad(QStringLiteral("unreadable --bpm-range: ") + a.value(QStringLiteral("bpm-range")));
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) return 0;
    QString log = analyse_all_header(int(files.size()));
    // The log sink is called under the loop's own lock, one text at a time.
    const BatchOutcome outcome = analyse_all_files(
        files, [&](const QString& t) { log += t; }, {}, default_job_workers(), detector_in_range(*range));
    out_log(log + analyse_all_summary(outcome));
    return outcome.errors ? 1 : 0;
}

int cmd_autosort(const QStringList& arguments) {
    Args a(QStringLiteral("autosort --dest DIR [--pattern P] [--copy] [--dry-run] [--print-list] FILE..."),
           QStringLiteral("Moves (or copies) every file into folders below DIR built from its tags; never "
                          "replaces a file, never writes outside DIR."));
    a.option(QStringLiteral("dest"), QStringLiteral("the destination folder"), QStringLiteral("DIR"));
    a.option(QStringLiteral("pattern"), QStringLiteral("the folder pattern (default \"{genre}/{artist}\")"),
             QStringLiteral("P"));
    a.option(QStringLiteral("copy"), QStringLiteral("copy instead of moving"));
    a.option(QStringLiteral("dry-run"), QStringLiteral("print the preview, move nothing"));
    a.option(QStringLiteral("print-list"), QStringLiteral("move mode: print the loaded list after the run"));
    if (const auto status = a.parse(arguments)) return *status;
    if (!a.is_set(QStringLiteral("dest"))) return a.bad(QStringLiteral("--dest is required"));
    // Made absolute once for the check, the plan and the run; the message below still shows the
    // path as typed.
    const QString dest = QFileInfo(a.value(QStringLiteral("dest"))).absoluteFilePath();
    // The folder must already exist. Unlike --out of the audio commands it is not created, so a
    // mistyped path stops here instead of becoming a new folder tree.
    if (!QFileInfo(dest).isDir()) {
        err(a.value(QStringLiteral("dest")) + QStringLiteral(": no folder\n"));
        return 1;
    }
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) return 0;
    const bool move = !a.is_set(QStringLiteral("copy"));
    // The default stands in for a missing option; an empty --pattern is passed on as it is.
    const QString pattern = a.is_set(QStringLiteral("pattern")) ? a.value(QStringLiteral("pattern"))
                                                                : QStringLiteral("{genre}/{artist}");
    const auto index = library_index();
    // Preview and run share this plan, so --dry-run shows what a real run would start from with
    // the same files and tags.
    const SortPlan plan = plan_auto_sort(files, dest, pattern, index_tags(*index, files));
    if (a.is_set(QStringLiteral("dry-run"))) {
        out(auto_sort_preview_header(plan, move) + QLatin1Char('\n') + auto_sort_preview_text(plan));
        return 0;
    }
    const SortRun run = execute_auto_sort(plan, dest, move, {});
    QString text = auto_sort_log(run, move);
    // With --copy the option has no effect.
    if (move && a.is_set(QStringLiteral("print-list"))) text += lines(run.files);
    out(text);
    return run.failures ? 1 : 0;
}

int cmd_duplicates(const QStringList& arguments) {
    Args a(QStringLiteral("duplicates [--keys] FILE..."),
           QStringLiteral("Lists groups of files with the same title and artist (normalized)."));
    a.option(QStringLiteral("keys"), QStringLiteral("print KEY<TAB>PATH per file instead"));
    if (const auto status = a.parse(arguments)) return *status;
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) return 0;
    const auto index = library_index();
    const TagSource tags = index_tags(*index, files);
    if (a.is_set(QStringLiteral("keys"))) {
        QString text;
        // Prints a line for each file in the order of the list, also for files that have no
        // duplicate.
        for (const QString& p : files)
            text += dupe_key(p, tags(p)) + QLatin1Char('\t') + p + QLatin1Char('\n');
        out(text);
        return 0;
    }
    const QList<QStringList> groups = find_duplicates(files, tags);
    if (groups.isEmpty())
        out(_(QStringLiteral("dupes_none_found")) + QLatin1Char('\n'));
    else
        out(dupes_summary(groups) + QLatin1Char('\n') + dupes_text(groups, tags));
    return 0;
}

int cmd_genre_normalize(const QStringList& arguments) {
    Args a(QStringLiteral("genre-normalize [--apply] [--set PRESENT=NEW]... FILE..."),
           QStringLiteral(
               "Proposes one spelling per genre; --apply writes the proposals (or the --set texts)."));
    a.option(QStringLiteral("apply"), QStringLiteral("write the proposals"));
    a.option(QStringLiteral("set"), QStringLiteral("the new text of one proposal (empty: leave it out)"),
             QStringLiteral("PRESENT=NEW"));
    if (const auto status = a.parse(arguments)) return *status;
    QList<QPair<QString, QString>> sets;
    // The --set texts are checked first, so a malformed one is refused even when there is nothing
    // to scan or --apply is missing.
    for (const QString& s : a.values(QStringLiteral("set"))) {
        // The first "=" splits: "Hiphop=Hip-Hop" gives (Hiphop, Hip-Hop), "A=B=C" gives (A, B=C),
        // and "Techno=" gives an empty new text.
        const qsizetype eq = s.indexOf(QLatin1Char('='));
        if (eq < 0) return a.bad(QStringLiteral("--set needs PRESENT=NEW: ") + s);
        sets.append({s.left(eq), s.mid(eq + 1)});
    }
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) return 0;
    GenreScan scan;
    {
        const auto index = library_index(); // closed before the apply writes
        scan = scan_genres(files, index_tags(*index, files));
    }
    if (!scan.any_genre) {
        out(_(QStringLiteral("genre_norm_no_genres")) + QLatin1Char('\n'));
        return 0;
    }
    if (scan.proposals.isEmpty()) {
        out(_(QStringLiteral("genre_norm_all_ok")) + QLatin1Char('\n'));
        return 0;
    }
    // Without --apply the proposals are printed as scanned; --set texts do not show in them.
    if (!a.is_set(QStringLiteral("apply"))) {
        out(_(QStringLiteral("genre_norm_suggestions"), {{"n", int(scan.proposals.size())}}) +
            QLatin1Char('\n') + genre_proposal_lines(scan));
        return 0;
    }
    QList<QPair<QString, QString>> rows;
    for (const GenreProposal& p : scan.proposals) {
        // Starts from the proposal, which a --set for the same PRESENT replaces. The loop runs to
        // its end, so of two texts for one genre the last counts, and a --set that matches no
        // proposal has no effect.
        QString entry = p.suggestion;
        for (const auto& [present, next] : sets)
            if (present == p.present) entry = next;
        rows.append({p.present, entry});
    }
    out(_(QStringLiteral("log_genre_norm_done"), {{"n", apply_genres(files, rows)}}));
    return 0;
}

int cmd_camelot_wheel(const QStringList& arguments) {
    Args a(QStringLiteral("camelot-wheel FILE..."),
           QStringLiteral("Prints CODE<TAB>NAME<TAB>COUNT for the 24 codes of the wheel, then the legend."));
    if (const auto status = a.parse(arguments)) return *status;
    const QStringList files = loaded_files(a.operands());
    const auto index = library_index();
    const CamelotCounts counts = camelot_counts(files, index_tags(*index, files));
    QString text;
    // Goes through the wheel's codes and not through the counts, so a code with no entry in
    // per_code still gets its line, with 0.
    for (const QString& code : camelot_wheel_codes()) {
        const auto it = counts.per_code.find(code);
        text += QStringLiteral("%1\t%2\t%3\n")
                    .arg(code, camelot_key_name(code))
                    .arg(it == counts.per_code.end() ? 0 : it->second);
    }
    out(text + camelot_legend(counts) + QLatin1Char('\n'));
    return 0;
}

int cmd_harmonic_sort(const QStringList& arguments) {
    Args a(QStringLiteral("harmonic-sort FILE..."),
           QStringLiteral("Prints the files in harmonic order (Camelot code, B before A, then name)."));
    if (const auto status = a.parse(arguments)) return *status;
    const QStringList files = loaded_files(a.operands());
    const auto index = library_index();
    // The same form as --print-list: paths on lines of their own, with no heading or summary.
    out(lines(harmonic_order(files, index_tags(*index, files))));
    return 0;
}

} // namespace sorvane::cli
