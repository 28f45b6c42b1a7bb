#pragma once
// Library organisation over the loaded files: sorting into folders by a tag pattern,
// duplicate search, genre spelling, the Camelot wheel's counts and the harmonic order.
// The window and sorvane-cli call these; no widgets.
#include "core/library/batch.h"

#include <QList>
#include <QString>
#include <QStringList>
#include <map>

namespace sorvane {

// ---- auto-sort

// A token value made safe for one folder name: forbidden characters become "_", spaces and
// dots go from both ends, the empty text becomes "_".
QString sort_clean(const QString& value);
// The pattern with its tokens replaced ("{genre}/{artist}" -> "House/Unbekannt").
QString sort_folder(const QString& pattern, const TagMap& tags, const QString& path);

struct SortItem {
    QString source;
    QString dest;       // the chosen folder, the replaced pattern, the file's name
    bool inside = true; // false when the pattern leads out of the chosen folder
};
using SortPlan = QList<SortItem>;
// An empty (after trimming) pattern means "{genre}/{artist}".
SortPlan plan_auto_sort(const QStringList& files, const QString& dest_dir, const QString& pattern,
                        const TagSource& tags = {});
// The mode word ("moved" / "copied") and the preview's texts.
QString auto_sort_mode_word(bool move);
QString auto_sort_preview_header(const SortPlan& plan, bool move);
QString auto_sort_preview_text(const SortPlan& plan);
QString auto_sort_execute_label(bool move);

struct SortRun {
    int done = 0, failures = 0;
    QStringList files; // move mode: the loaded list after the run
    QString current;   // move mode: the editor's file after the run
};
// Moves or copies every planned file; never replaces anything and never writes outside the
// chosen folder. In move mode the new list holds each moved (or already placed) file once, in
// plan order.
SortRun execute_auto_sort(const SortPlan& plan, const QString& dest_dir, bool move, const QString& current,
                          const std::function<void(int)>& progress = {});
// The log text of a run (log_autosort_done, errors, line break).
QString auto_sort_log(const SortRun& run, bool move);

// ---- duplicates

// NFKD, case-folded, letters and digits (of every script) only: "Beyoncé" -> "beyonce",
// "AC/DC" -> "acdc", "Привет" -> "привет".
QString dupe_norm(const QString& s);
QString dupe_key(const QString& path, const TagMap& tags);
// Groups of two or more files with the same key, in list order.
QList<QStringList> find_duplicates(const QStringList& files, const TagSource& tags = {});
QString dupes_summary(const QList<QStringList>& groups);
QString dupes_text(const QList<QStringList>& groups, const TagSource& tags = {});

// ---- genre normalization

// Title case: a letter first or after a character that is not a cased letter goes upper.
QString title_case(const QString& s);
struct GenreProposal {
    QString present;
    int count = 0;
    QString suggestion;
};
struct GenreScan {
    bool any_genre = false;
    QList<GenreProposal> proposals; // sorted by the present text in code-point order
};
// Genres that differ only in case, spaces, hyphens and "&"/"and" form one group; its
// suggestion is the well-known name of the group, else the spelling most files carry. Every
// other spelling of a group is proposed.
GenreScan scan_genres(const QStringList& files, const TagSource& tags = {});
// The dialog's row label "PRESENT  (N×)".
QString genre_proposal_label(const GenreProposal& p);
// One "PRESENT<TAB>COUNT<TAB>SUGGESTION" line per proposal, in the dialog's order.
QString genre_proposal_lines(const GenreScan& scan);
// (present, new) rows as the dialog's Apply takes them; rows with an empty or unchanged new
// text are left out. Writes through `update_tags`; returns the number of files changed.
int apply_genres(const QStringList& files, const QList<QPair<QString, QString>>& rows);

// ---- Camelot wheel and harmonic sort

// "#RRGGBB" lightened by f (each channel c + (255 - c) * f, fraction dropped).
QString lighten(const QString& hex, double f);
// The outer (B) colour of Camelot number k (1 to 12).
QString camelot_outer_colour(int k);
struct CamelotCounts {
    std::map<QString, int> per_code;
    int with_key = 0, without_key = 0;
};
CamelotCounts camelot_counts(const QStringList& files, const TagSource& tags = {});
// "1B", "1A", "2B", ... "12A".
QStringList camelot_wheel_codes();
QString camelot_legend(const CamelotCounts& counts);
// Stable order by Camelot number, B before A, then file name by code points; files without
// code last.
QStringList harmonic_order(const QStringList& files, const TagSource& tags = {});

} // namespace sorvane
