/*
 * Supplies the file panel and the file info table with their data: audio files found in folders,
 * filtered and sorted entries, and the texts shown for them. Opened paths are expanded to files;
 * entries made from them elsewhere are then filtered by text and sorted through the SORT_CHOICES
 * table. The info table is driven by INFO_COLUMN_DEFS, whose rows make a cell's text and, for
 * numeric columns, read a number back from it for sorting. Both sorts compute their keys once,
 * order indices with stable_order and then rearrange the rows. Texts are ordered by
 * compare_code_points, never by locale.
 */
#include "core/library/panel.h"

#include "core/audio/formats.h"
#include "core/i18n.h"
#include "core/tools/numbers.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>
#include <filesystem>
#include <numeric>
#include <set>

namespace sorvane {

namespace {

// Stands in cells without a value. info_sort_key recognises exactly this text as empty, so cell
// functions have to use it and no other dash.
const QString NO_VALUE = QStringLiteral("\u2014");

// UTF-16 units reordered so that comparing them orders by code point: surrogates (code
// points above U+FFFF) move after U+E000..U+FFFF.
uint32_t code_point_order(char16_t c) {
    if (c < 0xD800) return c;
    return c >= 0xE000 ? uint32_t(c) - 0x800 : uint32_t(c) + 0x2000;
}

bool code_point_less(const QString& a, const QString& b) {
    return compare_code_points(a, b) < 0;
}

// Stable order of `n` items by `less` on their indices; descending keeps equal items in order.
template <typename Less> std::vector<size_t> stable_order(size_t n, bool descending, Less less) {
    std::vector<size_t> idx(n);
    std::iota(idx.begin(), idx.end(), size_t(0));
    if (descending)
        std::stable_sort(idx.begin(), idx.end(), [&](size_t x, size_t y) { return less(y, x); });
    else
        std::stable_sort(idx.begin(), idx.end(), less);
    return idx;
}

// A whole number: blanks, optional sign, digits, blanks.
std::optional<double> parse_whole(const QString& text) {
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    // Catches the empty text as well as a sign with nothing after it.
    if (i == t.size()) return std::nullopt;
    // Only the ASCII digits pass, so "1.5" and digits of other scripts are refused before
    // parse_decimal sees them.
    for (qsizetype j = i; j < t.size(); ++j)
        if (t[j] < u'0' || t[j] > u'9') return std::nullopt;
    return parse_decimal(t);
}

// Counts words from 0 and gives the empty text when there are too few: for "4.5 MB", word 0 is
// "4.5" and word 1 is "MB".
QString first_word(const QString& cell, int n = 0) {
    const QStringList words = cell.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts);
    return n < words.size() ? words[n] : QString();
}

} // namespace

// A folder is replaced by the audio files directly in it. Any other path is passed on whatever its
// extension, even if nothing exists there. Order and repeated paths are kept.
QStringList expand_open_paths(const QStringList& paths) {
    QStringList files;
    for (const QString& p : paths) {
        const QFileInfo fi(p);
        if (fi.isDir())
            files << folder_audio_files(fi.absoluteFilePath());
        else
            files << fi.absoluteFilePath();
    }
    return files;
}

// Returns -1, 0 or 1. The first differing unit decides; if one text is the beginning of the other,
// the shorter comes first.
int compare_code_points(const QString& a, const QString& b) {
    const qsizetype n = std::min(a.size(), b.size());
    const QChar* x = a.constData();
    const QChar* y = b.constData();
    for (qsizetype i = 0; i < n; ++i) {
        if (x[i] == y[i]) continue;
        return code_point_order(x[i].unicode()) < code_point_order(y[i].unicode()) ? -1 : 1;
    }
    return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

namespace {

// Qt leaves out names that are not valid UTF-8; they are listed here as Qt decodes them
// (U+FFFD for the bad bytes), so the user sees them, and each tool then reports that file
// as unreadable instead of it silently missing.
QStringList undecodable_names(const QString& folder) {
    QStringList out;
#ifndef Q_OS_WIN
    namespace fs = std::filesystem;
    // With error codes no exception is thrown: a folder that cannot be opened simply gives an
    // empty list.
    std::error_code ec;
    for (fs::directory_iterator it(fs::path(QFile::encodeName(folder).toStdString()), ec), end;
         !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().native();
        // Stateless makes a sequence cut off at the end of the name count as an error, instead of
        // being held back for a next call.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
        const QString decoded = utf8.decode(QByteArrayView(name.data(), qsizetype(name.size())));
        // Names that decode without error are already in the caller's entryList result and would
        // appear twice.
        if (!utf8.hasError()) continue;
        // Kept apart from ec, which the loop condition tests: a failed type query should skip this
        // one name and not end the listing.
        std::error_code type_ec;
        if (it->is_regular_file(type_ec)) out << decoded;
    }
#else
    Q_UNUSED(folder)
#endif
    return out;
}

} // namespace

// Lists one level only, without going into subfolders. The result is sorted by code point and free
// of repeats, whatever order the file system delivers.
QStringList folder_audio_files(const QString& folder) {
    const QDir dir(folder);
    // All paths share the folder: sorting the names sorts the paths.
    std::vector<QString> found;
    // QDir::Files without Hidden: regular files (and links to them), no "._x.mp3"
    const QStringList names = dir.entryList(QDir::Files, QDir::NoSort) + undecodable_names(folder);
    found.reserve(size_t(names.size()));
    QStringList upper;
    for (const QString& e : AUDIO_EXTS) upper << e.toUpper();
    for (const QString& name : names) {
        // entryList already leaves out dot files, but undecodable_names does not.
        if (name.startsWith(QLatin1Char('.'))) continue;
        const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
        if (dot < 0) continue;
        const QStringView ext = QStringView(name).mid(dot + 1);
        for (qsizetype k = 0; k < AUDIO_EXTS.size(); ++k) {
#ifdef Q_OS_WIN
            const bool match = ext.compare(AUDIO_EXTS[k], Qt::CaseInsensitive) == 0;
#else
            // Elsewhere only the all-lower and all-upper forms match: "a.mp3" and "a.MP3" are
            // taken, "a.Mp3" is not.
            const bool match = ext == AUDIO_EXTS[k] || ext == upper[k];
#endif
            if (match) {
                found.push_back(name);
                break;
            }
        }
    }
    std::sort(found.begin(), found.end(), code_point_less);
    // Two different undecodable names can both decode to the same text with U+FFFD; they are then
    // listed once. Needs the sort above, since unique only drops neighbours.
    found.erase(std::unique(found.begin(), found.end()), found.end());
    QStringList out;
    out.reserve(qsizetype(found.size()));
    for (const QString& name : found) out << dir.filePath(name);
    return out;
}

// ---- the file panel ----

const std::array<SortChoice, 20> SORT_CHOICES = [] {
    using O = SortOption;
    using F = SortField;
    constexpr bool NUM = true, DESC = true;
    // The last two values of a row say whether the tag is compared as a number and whether the
    // order descends. The date is compared as text, so "2019" comes before "2019-05". Camelot is
    // marked LoadOrder: sort_entries leaves such rows untouched, so that order has to come from
    // elsewhere.
    return std::array<SortChoice, 20>{{
        {O::NameAsc, "sort_name_asc", F::Name, nullptr, false, false},
        {O::NameDesc, "sort_name_desc", F::Name, nullptr, false, DESC},
        {O::Title, "sort_title", F::Tag, "title", false, false},
        {O::Artist, "sort_artist", F::Tag, "artist", false, false},
        {O::Album, "sort_album", F::Tag, "album", false, false},
        {O::AlbumArtist, "sort_albumartist", F::Tag, "albumartist", false, false},
        {O::YearAsc, "sort_year_asc", F::Tag, "date", false, false},
        {O::YearDesc, "sort_year_desc", F::Tag, "date", false, DESC},
        {O::TrackAsc, "sort_track_asc", F::Tag, "tracknumber", NUM, false},
        {O::TrackDesc, "sort_track_desc", F::Tag, "tracknumber", NUM, DESC},
        {O::Genre, "sort_genre", F::Tag, "genre", false, false},
        {O::BpmAsc, "sort_bpm_asc", F::Tag, "bpm", NUM, false},
        {O::BpmDesc, "sort_bpm_desc", F::Tag, "bpm", NUM, DESC},
        {O::Key, "sort_key", F::Tag, "key", false, false},
        {O::EnergyAsc, "sort_energy_asc", F::Tag, "energy", NUM, false},
        {O::EnergyDesc, "sort_energy_desc", F::Tag, "energy", NUM, DESC},
        {O::RatingAsc, "sort_rating_asc", F::Tag, "rating", NUM, false},
        {O::RatingDesc, "sort_rating_desc", F::Tag, "rating", NUM, DESC},
        {O::Comment, "sort_comment", F::Tag, "comment", false, false},
        {O::Camelot, "sort_camelot", F::LoadOrder, nullptr, false, false},
    }};
}();

const SortChoice& sort_choice(SortOption option) {
    for (const SortChoice& c : SORT_CHOICES)
        if (c.option == option) return c;
    return SORT_CHOICES.front(); // every option has its row
}

QString sort_option_text(SortOption option) {
    return _(QString::fromLatin1(sort_choice(option).key));
}

// Matches the text in the language now in use and takes the first row on equal texts. For a value
// that has to outlast a language change, sort_option_for_key matches the untranslated key.
std::optional<SortOption> sort_option_for_text(const QString& text) {
    for (const SortChoice& c : SORT_CHOICES)
        if (_(QString::fromLatin1(c.key)) == text) return c.option;
    return std::nullopt;
}

std::optional<SortOption> sort_option_for_key(const QString& key) {
    for (const SortChoice& c : SORT_CHOICES)
        if (key == QLatin1String(c.key)) return c.option;
    return std::nullopt;
}

Entries filter_entries(const Entries& all, const QString& filter_text) {
    // Only the query is lowered here, so the entries' filter texts must already be lower case. The
    // query is not trimmed: a single blank searches for a blank.
    const QString q = filter_text.toLower();
    if (q.isEmpty()) return all;
    Entries out;
    // the joined text is searched in one go unless the query could span two values
    const bool spans = q.contains(QLatin1Char('\n'));
    for (const EntryPtr& e : all) {
        const bool hit = spans ? std::any_of(e->filter_texts.begin(), e->filter_texts.end(),
                                             [&](const QString& t) { return t.contains(q); })
                               : e->filter_text.contains(q);
        if (hit) out.push_back(e);
    }
    return out;
}

// Sorts in place and stably, so entries with equal keys keep the order they came in.
void sort_entries(Entries& entries, SortOption option) {
    const SortChoice& how = sort_choice(option);
    if (how.field == SortField::LoadOrder) return;
    const size_t n = entries.size();
    const QString tag = how.field == SortField::Tag ? QString::fromLatin1(how.tag) : QString();
    std::vector<size_t> order;
    if (how.number) {
        std::vector<double> keys(n);
        // The keys are taken once per entry, before sorting; otherwise each comparison would look
        // up and parse two tags.
        for (size_t i = 0; i < n; ++i) keys[i] = decimal_or_zero(entries[i]->tag(tag));
        order = stable_order(n, how.descending, [&](size_t x, size_t y) { return keys[x] < keys[y]; });
    } else {
        // the file name's key is its lower-case form, kept for the filter
        std::vector<QString> keys(n);
        for (size_t i = 0; i < n; ++i)
            keys[i] = how.field == SortField::Tag ? entries[i]->tag(tag).toLower()
                                                  : entries[i]->filter_texts.value(0);
        order = stable_order(n, how.descending,
                             [&](size_t x, size_t y) { return compare_code_points(keys[x], keys[y]) < 0; });
    }
    // Each index occurs once in order, so each entry is moved exactly once; the emptied list is
    // swapped out and dropped.
    Entries sorted;
    sorted.reserve(n);
    for (size_t i : order) sorted.push_back(std::move(entries[i]));
    entries.swap(sorted);
}

// Filters first so that fewer entries are sorted. The full list stays untouched and keeps its load
// order for the next filter or sort.
Entries filter_and_sort(const Entries& all, const QString& filter_text, SortOption option) {
    Entries out = filter_entries(all, filter_text);
    sort_entries(out, option);
    return out;
}

QString row_text(const LibraryEntry& e) {
    QString t = QStringLiteral("  ") + e.name;
    if (!e.duration.isEmpty()) t += QStringLiteral("  [") + e.duration + QLatin1Char(']');
    return t;
}

QString row_colour_name(RowColour c, const QString& accent) {
    switch (c) {
    case RowColour::Ok:
        return QStringLiteral("#000000");
    case RowColour::Partial:
        return accent;
    // Missing leaves the switch for the red at the end, which also serves any value without a
    // case.
    case RowColour::Missing:
        break;
    }
    return QStringLiteral("#CC2200");
}

// Relies on flags already set on the entries and reads no tags, so it is cheap to call again after
// a change.
Stats count_stats(const Entries& all) {
    Stats s;
    s.files = int(all.size());
    for (const EntryPtr& e : all) {
        s.no_bpm += e->no_bpm;
        s.no_key += e->no_key;
        s.no_genre += e->no_genre;
    }
    return s;
}

// No files give the empty text. Gaps with a count of 0 are left out, and the text for a fully
// tagged list appears only when all three are 0.
QString stats_text(const Stats& s) {
    if (s.files == 0) return {};
    QStringList parts;
    if (s.no_bpm > 0) parts << _(QStringLiteral("stats_no_bpm"), {{QStringLiteral("n"), s.no_bpm}});
    if (s.no_key > 0) parts << _(QStringLiteral("stats_no_key"), {{QStringLiteral("n"), s.no_key}});
    if (s.no_genre > 0) parts << _(QStringLiteral("stats_no_genre"), {{QStringLiteral("n"), s.no_genre}});
    const QString summary =
        parts.isEmpty() ? _(QStringLiteral("stats_all_filled")) : parts.join(QStringLiteral("  \u00b7  "));
    return _(QStringLiteral("stats_summary"),
             {{QStringLiteral("n"), s.files}, {QStringLiteral("summary"), summary}});
}

// ever_loaded tells apart "nothing opened yet" and "opened, but nothing found", which an empty
// list alone cannot show.
SourceSummary source_summary(const QStringList& files, bool ever_loaded) {
    if (files.isEmpty())
        return ever_loaded ? SourceSummary{_(QStringLiteral("id3_src_no_files_found")), SummaryColour::Accent}
                           : SourceSummary{_(QStringLiteral("id3_src_no_files")), SummaryColour::Muted};
    // Folders are compared as path text, without resolving links. Files in "/a", "/a" and "/b"
    // give two parents and so the text with the count; a single parent is shown as its path.
    std::set<QString> parents;
    for (const QString& f : files) parents.insert(QFileInfo(f).path());
    const QString loc = parents.size() == 1 ? QDir::toNativeSeparators(*parents.begin())
                                            : _(QStringLiteral("id3_src_multi_folders"),
                                                {{QStringLiteral("n"), int(parents.size())}});
    return {_(QStringLiteral("id3_src_summary"),
              {{QStringLiteral("n"), int(files.size())}, {QStringLiteral("loc"), loc}}),
            SummaryColour::Text};
}

// ---- File info ----

QString size_text(int64_t bytes) {
    // Whole KB, fraction dropped, up to 1023 KB; from 1024 KB on, MB with one decimal. 1048575
    // bytes give "1023 KB", one byte more gives "1.0 MB". There is no larger unit.
    const int64_t kb = bytes / 1024;
    if (kb < 1024) return QString::number(kb) + QStringLiteral(" KB");
    return QString::number(double(kb) / 1024.0, 'f', 1) + QStringLiteral(" MB");
}

// Minutes run on past an hour, which keeps the two-part form that duration_number reads back: 3725
// seconds give "62:05".
QString minutes_text(int64_t seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

namespace {

QString or_dash(const QString& s) {
    return s.isEmpty() ? NO_VALUE : s;
}

QString name_cell(const LibraryEntry& e) {
    return e.name;
}
QString format_cell(const LibraryEntry& e) {
    return or_dash(e.audio.format);
}
QString rate_cell(const LibraryEntry& e) {
    // Whole division: 44100 shows as "44 kHz". As sorting reads the cell, rates that show the same
    // count as equal.
    return e.audio.samplerate > 0 ? QString::number(e.audio.samplerate / 1000) + QStringLiteral(" kHz")
                                  : NO_VALUE;
}
QString depth_cell(const LibraryEntry& e) {
    return or_dash(e.audio.bit_depth);
}
QString channels_cell(const LibraryEntry& e) {
    return e.audio.channels > 0 ? QString::number(e.audio.channels) : NO_VALUE;
}
QString duration_cell(const LibraryEntry& e) {
    // The flag, not the seconds, decides, so a known length of 0 shows as "0:00" and not as a
    // dash.
    return e.audio.has_duration ? minutes_text(e.audio.seconds) : NO_VALUE;
}
QString size_cell(const LibraryEntry& e) {
    return e.stamp.exists ? size_text(e.stamp.size) : NO_VALUE;
}
QString bpm_cell(const LibraryEntry& e) {
    return or_dash(e.tag(QStringLiteral("bpm")));
}
QString key_cell(const LibraryEntry& e) {
    return or_dash(e.tag(QStringLiteral("key")));
}
QString kbps_cell(const LibraryEntry& e) {
    return e.audio.kbps > 0 ? QString::number(e.audio.kbps) + QStringLiteral(" kbps") : NO_VALUE;
}

// "44 kHz", "320 kbps": the number before the unit.
std::optional<double> leading_number(const QString& cell) {
    return parse_decimal(first_word(cell));
}
// The first digits ("24" of "24 bit"); 0 when there are none, as for "float".
std::optional<double> first_digits(const QString& cell) {
    // Always yields a number, so "float" sorts as 0 before "16 bit" instead of going behind the
    // numbers as text.
    static const QRegularExpression digits(QStringLiteral("\\d+"));
    const QRegularExpressionMatch m = digits.match(cell);
    return m.hasMatch() ? parse_decimal(m.captured()).value_or(0) : 0;
}
std::optional<double> whole_number(const QString& cell) {
    return parse_whole(cell);
}
// "m:ss" in seconds.
std::optional<double> duration_number(const QString& cell) {
    const QStringList parts = cell.split(QLatin1Char(':'));
    // Exactly two parts are accepted: "62:05" gives 62 * 60 + 5 = 3725, while "1:02:05" gives
    // nothing and is sorted as text.
    if (parts.size() != 2) return std::nullopt;
    const auto m = parse_whole(parts[0]), s = parse_whole(parts[1]);
    if (!m || !s) return std::nullopt;
    return *m * 60 + *s;
}
// In KB, so that "1023 KB" comes before "1.0 MB".
std::optional<double> size_number(const QString& cell) {
    // Works from the shown text, so "1.5 MB" becomes 1536, and files that show the same size tie
    // even if their bytes differ.
    std::optional<double> v = parse_decimal(first_word(cell));
    if (v && first_word(cell, 1).contains(QLatin1String("MB"))) *v *= 1024;
    return v;
}
std::optional<double> plain_number(const QString& cell) {
    return parse_decimal(cell);
}

} // namespace

// The sort functions index this table by column number, so each row has to stand at the place of
// its number. A title is either a translation key or a fixed text, the other being null. The last
// value reads a cell's text back as a number and has to match the format that the cell function
// beside it writes; it is null for columns sorted as text.
const std::array<InfoColumnDef, INFO_COLUMNS> INFO_COLUMN_DEFS = {{
    {INFO_COL_NAME, "info_col_filename", nullptr, 280, name_cell, nullptr},
    {INFO_COL_FORMAT, "info_col_format", nullptr, 70, format_cell, nullptr},
    {INFO_COL_RATE, "info_col_samplerate", nullptr, 100, rate_cell, leading_number},
    {INFO_COL_DEPTH, "info_col_bitdepth", nullptr, 90, depth_cell, first_digits},
    {INFO_COL_CHANNELS, "info_col_channels", nullptr, 80, channels_cell, whole_number},
    {INFO_COL_DURATION, "info_col_duration", nullptr, 80, duration_cell, duration_number},
    {INFO_COL_SIZE, "info_col_size", nullptr, 90, size_cell, size_number},
    {INFO_COL_BPM, nullptr, "BPM", 60, bpm_cell, plain_number},
    {INFO_COL_KEY, "info_col_key", nullptr, 70, key_cell, nullptr},
    {INFO_COL_KBPS, nullptr, "kbps", 70, kbps_cell, leading_number},
}};

QStringList info_titles() {
    QStringList titles;
    for (const InfoColumnDef& c : INFO_COLUMN_DEFS)
        titles << (c.title_key ? _(QString::fromLatin1(c.title_key)) : QString::fromLatin1(c.title));
    return titles;
}

QStringList info_cells(const LibraryEntry& e) {
    QStringList cells;
    cells.reserve(INFO_COLUMNS);
    for (const InfoColumnDef& c : INFO_COLUMN_DEFS) cells << c.cell(e);
    return cells;
}

// Turns a cell into rank, kind and value: "44 kHz" in the rate column gives rank 0 and the number
// 44, a dash gives rank 1. A column outside the table is treated as text.
InfoSortKey info_sort_key(int column, const QString& cell) {
    const InfoColumnDef* def =
        column >= 0 && column < INFO_COLUMNS ? &INFO_COLUMN_DEFS[size_t(column)] : nullptr;
    const bool numeric_column = def && def->numeric();
    if (cell.isEmpty() || cell == NO_VALUE) return {1, !numeric_column, 0, {}};
    if (numeric_column)
        if (const std::optional<double> v = def->number(cell)) return {0, false, *v, {}};
    // Reached by text columns and by cells of a numeric column that do not parse. Those still get
    // a place, behind the numbers, and compare without regard to case.
    return {0, true, 0, cell.toLower()};
}

// Empty cells come after filled ones and numbers before text, so one column can mix both kinds and
// still have a consistent order. A descending sort swaps the arguments and thus turns all of this
// around, which puts empty cells first.
bool info_key_less(const InfoSortKey& a, const InfoSortKey& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.is_text != b.is_text) return !a.is_text;
    if (a.is_text) return compare_code_points(a.text, b.text) < 0;
    return a.number < b.number;
}

InfoSortState info_sort_state(const InfoSortState& now, int column, bool toggle) {
    // Without toggle only the column changes and the direction stays as it was.
    if (!toggle) return {column, now.descending};
    // The same column flips between ascending and descending; another column starts ascending,
    // because the first comparison is false. From column 2 ascending, 2 gives descending, 2 again
    // ascending, and 5 ascending.
    return {column, column == now.column && !now.descending};
}

namespace {
// The stable order of rows by their keys in one column.
std::vector<size_t> info_order(const std::vector<InfoSortKey>& keys, bool descending) {
    return stable_order(keys.size(), descending,
                        [&](size_t x, size_t y) { return info_key_less(keys[x], keys[y]); });
}
// Moves rows out of the old list, so order must name each index exactly once.
template <typename Row> void reorder(std::vector<Row>& rows, const std::vector<size_t>& order) {
    std::vector<Row> sorted;
    sorted.reserve(rows.size());
    for (size_t i : order) sorted.push_back(std::move(rows[i]));
    rows.swap(sorted);
}
} // namespace

void info_sort_rows(std::vector<QStringList>& rows, int column, bool descending) {
    std::vector<InfoSortKey> keys;
    keys.reserve(rows.size());
    // A row too short for the column counts as having an empty cell there and so ranks behind the
    // filled ones.
    for (const QStringList& r : rows)
        keys.push_back(info_sort_key(column, column < r.size() ? r[column] : QString()));
    reorder(rows, info_order(keys, descending));
}

// Orders entries by the same cell texts and keys as info_sort_rows, so both agree for the same
// files. A column outside the table leaves the order as it is.
void info_sort_entries(Entries& rows, int column, bool descending) {
    if (column < 0 || column >= INFO_COLUMNS) return;
    const InfoColumnDef& def = INFO_COLUMN_DEFS[size_t(column)];
    std::vector<InfoSortKey> keys;
    keys.reserve(rows.size());
    // only the sorted column's cells are made
    for (const EntryPtr& e : rows) keys.push_back(info_sort_key(column, def.cell(*e)));
    reorder(rows, info_order(keys, descending));
}

// Only the sorted column gets an arrow, down for descending and up for ascending. It is added to
// the plain title, so pass the title from info_titles and not a heading made earlier, or arrows
// pile up.
QString info_heading(const QString& title, int column, const InfoSortState& state) {
    if (column != state.column) return title;
    return title + (state.descending ? QStringLiteral(" \u25bc") : QStringLiteral(" \u25b2"));
}

QString info_status(int files) {
    return files > 0 ? _(QStringLiteral("info_status_loaded"), {{QStringLiteral("n"), files}})
                     : _(QStringLiteral("info_status_no_files"));
}

} // namespace sorvane
