#pragma once
// The rules of the file panel and the File info table, shared by the screens and the CLI:
// the folder pick, filter, the twenty list orders, row texts and colours, statistics, the
// source summary, and File info's cells, sort keys and heading toggle.
#include "core/library/index.h"

#include <QString>
#include <QStringList>
#include <array>
#include <optional>

namespace sorvane {

// Regular files directly in `folder` whose name ends in "." and an extension of AUDIO_EXTS
// written all in lower or all in upper case (any case on Windows); hidden names ("._x.mp3")
// are left out; no duplicates; sorted.
QStringList folder_audio_files(const QString& folder);

// The program's arguments as files to load: a folder stands for its audio files (as
// folder_audio_files finds them), a file for itself; absolute paths, in the given order.
QStringList expand_open_paths(const QStringList& paths);

// Compares by Unicode code point (not UTF-16 unit, not locale): <0, 0, >0.
int compare_code_points(const QString& a, const QString& b);

// ---- the file panel ----

enum class SortOption {
    NameAsc,
    NameDesc,
    Title,
    Artist,
    Album,
    AlbumArtist,
    YearAsc,
    YearDesc,
    TrackAsc,
    TrackDesc,
    Genre,
    BpmAsc,
    BpmDesc,
    Key,
    EnergyAsc,
    EnergyDesc,
    RatingAsc,
    RatingDesc,
    Comment,
    Camelot
};
// What an option orders by: the file name, a tag, or nothing (the load order stays).
enum class SortField { Name, Tag, LoadOrder };
// One list order: its text's catalogue key and how it compares. Texts compare in lower
// case by code point; numbers by value, text that is not a number counting as zero.
struct SortChoice {
    SortOption option;
    const char* key;
    SortField field;
    const char* tag; // the tag key when `field` is Tag
    bool number;
    bool descending;
};
// The twenty options in the drop-down's order.
extern const std::array<SortChoice, 20> SORT_CHOICES;
// The option whose text in the current language is `text`.
std::optional<SortOption> sort_option_for_text(const QString& text);
std::optional<SortOption> sort_option_for_key(const QString& key);
const SortChoice& sort_choice(SortOption option);
// The option's text in the current language.
QString sort_option_text(SortOption option);

// The entries that pass the filter text (lower-cased here, not trimmed): an empty query
// passes all; otherwise the file name or any tag value must contain it, in lower case.
Entries filter_entries(const Entries& all, const QString& filter_text);
// Orders in place; stable, also for descending options (equal keys keep load order).
void sort_entries(Entries& entries, SortOption option);
// Filter, then sort: the rows the list shows.
Entries filter_and_sort(const Entries& all, const QString& filter_text, SortOption option);

// "  name" and, with a duration, "  [m:ss]".
QString row_text(const LibraryEntry& e);
// The row colour of a class: "#000000", the accent colour passed in, or "#CC2200".
QString row_colour_name(RowColour c, const QString& accent);

struct Stats {
    int files = 0, no_bpm = 0, no_key = 0, no_genre = 0;
};
Stats count_stats(const Entries& all);
// The statistics line (empty text without files), from the catalogue.
QString stats_text(const Stats& s);

// The source summary's text and colour role.
enum class SummaryColour { Muted, Text, Accent };
struct SourceSummary {
    QString text;
    SummaryColour colour;
};
// `ever_loaded` false: the hint shown before the first load.
SourceSummary source_summary(const QStringList& files, bool ever_loaded);

// ---- File info ----

inline constexpr int INFO_COLUMNS = 10;
enum InfoColumn {
    INFO_COL_NAME,
    INFO_COL_FORMAT,
    INFO_COL_RATE,
    INFO_COL_DEPTH,
    INFO_COL_CHANNELS,
    INFO_COL_DURATION,
    INFO_COL_SIZE,
    INFO_COL_BPM,
    INFO_COL_KEY,
    INFO_COL_KBPS
};
// One File info column: its title, its least width, its cell and how the cell sorts.
struct InfoColumnDef {
    InfoColumn column;
    const char* title_key; // the title's catalogue key, or nullptr for the fixed `title`
    const char* title;
    int width; // least pixels; a bold heading with its sort mark may ask for more
    // The row's cell ("—" for no value).
    QString (*cell)(const LibraryEntry& e);
    // The number a numeric column sorts its cell by (nothing when the cell holds none);
    // nullptr for a text column.
    std::optional<double> (*number)(const QString& cell);
    bool numeric() const { return number != nullptr; }
};
// The ten columns in table order; INFO_COLUMN_DEFS[c].column == c.
extern const std::array<InfoColumnDef, INFO_COLUMNS> INFO_COLUMN_DEFS;
// The ten plain column titles in the current language ("BPM" and "kbps" are fixed).
QStringList info_titles();
// The ten cells of one file's row ("—" for no value).
QStringList info_cells(const LibraryEntry& e);
// "1023 KB", "1.0 MB".
QString size_text(int64_t bytes);
// "m:ss" (minutes not padded).
QString minutes_text(int64_t seconds);

// A cell's sort key: rank 1 (no value) after rank 0; within rank 0 numbers before texts
// that were meant to be numbers, so mixed columns still sort.
struct InfoSortKey {
    int rank = 0;
    bool is_text = false;
    double number = 0;
    QString text;
};
InfoSortKey info_sort_key(int column, const QString& cell);
// Strict weak order on keys.
bool info_key_less(const InfoSortKey& a, const InfoSortKey& b);

struct InfoSortState {
    int column = -1; // none yet
    bool descending = false;
};
// The direction after a heading click (toggle) or a rebuild (no toggle), remembered.
InfoSortState info_sort_state(const InfoSortState& now, int column, bool toggle);
// Stable sort of rows (each INFO_COLUMNS cells) by one column.
void info_sort_rows(std::vector<QStringList>& rows, int column, bool descending);
// The same order for the files themselves, each row's cell made from its entry.
void info_sort_entries(Entries& rows, int column, bool descending);
// The heading text: the title, plus " ▲" or " ▼" on the sorted column.
QString info_heading(const QString& title, int column, const InfoSortState& state);
// The status text: loaded count or the no-files hint.
QString info_status(int files);

} // namespace sorvane
