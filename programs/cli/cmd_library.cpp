// scan, list, info: the file panel and the File info table as lines, over the same library
// index and rules the window uses.
#include "core/i18n.h"
#include "core/library/panel.h"
#include "programs/cli/args.h"
#include "programs/cli/commands.h"

#include <QDir>
#include <QFileInfo>
#include <unordered_map>

namespace sorvane::cli {

namespace {

// The window's ACCENT, the colour of rows with one of title and artist.
const QString PARTIAL_COLOUR = QStringLiteral("#1E55BB");

// The core function returns UTF-8 bytes; they are turned back into a QString so that they can be
// put into the line templates below.
QString json(const QString& s) {
    return QString::fromUtf8(sorvane::json_string(s, false));
}

} // namespace

// A path that is not a folder is kept without a test that it exists, so a missing file is left for
// the caller to report. A folder without audio files adds nothing, which can leave the whole list
// empty.
QStringList loaded_files(const QStringList& operands) {
    QStringList files;
    for (const QString& arg : operands) {
        const QFileInfo info(arg);
        const QString absolute = info.absoluteFilePath();
        if (info.isDir())
            files << folder_audio_files(absolute);
        else
            files << absolute;
    }
    return files;
}

// Without the cache the index gets a null pointer in its place. The choice is made when the index
// is built, so --no-cache must have been read before this call.
std::unique_ptr<LibraryIndex> library_index() {
    return std::make_unique<LibraryIndex>(
        2, no_cache() ? nullptr : std::make_shared<IndexCache>(IndexCache::default_file()));
}

TagSource index_tags(LibraryIndex& index, const QStringList& files) {
    // The map is held by a shared pointer so that copies of the returned function use one map
    // instead of copying it.
    auto by_path = std::make_shared<std::unordered_map<QString, EntryPtr>>();
    // For a path given twice, emplace keeps the first entry and ignores the second.
    for (EntryPtr& e : index.read_all(files)) by_path->emplace(e->path, std::move(e));
    return [by_path, &index](const QString& path) {
        const auto it = by_path->find(path);
        // A path found this way is not added to the map, so asking for it again goes to the index
        // again.
        return it != by_path->end() ? it->second->tags : index.entry(path)->tags;
    };
}

// Lists the folder only and opens no index. A folder without audio files prints nothing and
// returns 0.
int cmd_scan(const QStringList& args) {
    Args a(
        QStringLiteral("scan DIR"),
        QStringLiteral("Prints the audio files the file panel loads from DIR, one a line, in load order."));
    if (const auto status = a.parse(args, 1, 1)) return *status;
    const QFileInfo dir(a.operands().first());
    // For a folder, the execute permission is the right to reach the files inside it, so reading
    // the names alone is not enough.
    if (!dir.isDir() || !dir.isReadable() || !dir.isExecutable()) {
        err(a.operands().first() + QStringLiteral(": no readable folder\n"));
        return 1;
    }
    QString text;
    for (const QString& p : folder_audio_files(dir.absoluteFilePath())) text += p + QLatin1Char('\n');
    out(text);
    return 0;
}

// Prints one JSON object per row that passes the filter, then one last object with the summary and
// statistics.
int cmd_list(const QStringList& args) {
    Args a(
        QStringLiteral("list [--filter TEXT] [--sort KEY] FILE..."),
        QStringLiteral("Prints the file panel's rows as JSON lines, then its source summary and "
                       "statistics. KEY is a sort option's catalogue key (sort_name_asc ... sort_camelot)."));
    a.option(QStringLiteral("filter"), QStringLiteral("the filter text"), QStringLiteral("TEXT"));
    a.option(QStringLiteral("sort"), QStringLiteral("the sort option's key (default sort_name_asc)"),
             QStringLiteral("KEY"));
    if (const auto status = a.parse(args)) return *status;
    // The default applies only when --sort is absent. An empty KEY is looked up like any other
    // text and not replaced by the default.
    const QString key =
        a.is_set(QStringLiteral("sort")) ? a.value(QStringLiteral("sort")) : QStringLiteral("sort_name_asc");
    const std::optional<SortOption> option = sort_option_for_key(key);
    if (!option) return a.bad(QStringLiteral("unknown sort key: ") + key);
    const QStringList files = loaded_files(a.operands());
    const auto index = library_index();
    const Entries all = index->read_all(files);
    QString text;
    for (const EntryPtr& e : filter_and_sort(all, a.value(QStringLiteral("filter")), *option))
        text += QStringLiteral("{\"path\": %1, \"row\": %2, \"colour\": %3}\n")
                    .arg(json(e->path), json(row_text(*e)), json(row_colour_name(e->colour, PARTIAL_COLOUR)));
    // The statistics count every entry read and the summary covers all loaded files, so neither
    // changes with --filter.
    text += QStringLiteral("{\"source\": %1, \"stats\": %2}\n")
                .arg(json(source_summary(files, true).text), json(stats_text(count_stats(all))));
    out(text);
    return 0;
}

// Checks all clicks before it reads a file, then replays them on the finished rows as the window
// would.
int cmd_info(const QStringList& args) {
    Args a(QStringLiteral("info [--click N]... FILE..."),
           QStringLiteral("Prints the File info table as TSV: the headings, then one line per row, in "
                          "table order after the heading clicks (N = 0-9, in the given order)."));
    a.option(QStringLiteral("click"), QStringLiteral("click the heading of column N"), QStringLiteral("N"));
    if (const auto status = a.parse(args)) return *status;
    std::vector<int> clicks;
    for (const QString& v : a.values(QStringLiteral("click"))) {
        bool ok = false;
        const int n = v.toInt(&ok);
        // toInt accepts spaces around a number, so " 3" would pass without the comparison with the
        // trimmed text.
        if (!ok || n < 0 || n >= INFO_COLUMNS || v.trimmed() != v)
            return a.bad(QStringLiteral("bad column: ") + v);
        clicks.push_back(n);
    }
    const QStringList files = loaded_files(a.operands());
    const auto index = library_index();
    std::vector<QStringList> rows;
    for (const EntryPtr& e : index->read_all(files)) rows.push_back(info_cells(*e));
    InfoSortState state;
    // The rows are sorted after each click, not once at the end, so every sort starts from the
    // order the one before it left. The state also carries over, which lets a click depend on
    // earlier ones.
    for (int column : clicks) {
        state = info_sort_state(state, column, true);
        info_sort_rows(rows, state.column, state.descending);
    }
    const QStringList titles = info_titles();
    QStringList headings;
    // The headings are made after the replay because they show the final sort state.
    for (int c = 0; c < INFO_COLUMNS; ++c) headings << info_heading(titles[c], c, state);
    QString text = headings.join(QLatin1Char('\t')) + QLatin1Char('\n');
    for (const QStringList& r : rows) text += r.join(QLatin1Char('\t')) + QLatin1Char('\n');
    out(text);
    return 0;
}

} // namespace sorvane::cli
