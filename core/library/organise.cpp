/*
 * Works out from tags where files belong, which of them look alike, how genre spellings can be
 * unified and which harmonic order they take. Auto-sort has two stages: planning computes
 * destinations and changes nothing on disk, so the plan can be previewed, and execution checks
 * each destination again before it makes folders and moves or copies. Genre work is split the same
 * way, with a scan that proposes spellings and a later step that writes the accepted rows. The
 * scans take tags from the caller's TagSource, or from read_tags when none is given, while
 * apply_genres reads the files themselves. No state is kept between calls; results and counts go
 * back to the caller.
 */
#include "core/library/organise.h"

#include "core/i18n.h"
#include "core/library/batch_fs.h"
#include "core/library/genre_names.h"
#include "core/library/panel.h"
#include "core/tools/keys.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <algorithm>
#include <numeric>

namespace sorvane {

namespace {

const QString UNKNOWN = QStringLiteral("Unbekannt");

// A missing key reads as the empty text, so callers treat an absent tag and an empty one alike.
QString tag_of(const TagMap& tags, const QString& key) {
    const auto it = tags.find(key);
    return it == tags.end() ? QString() : it->second;
}

// An empty TagSource falls back to read_tags, which is why the public functions can default it to
// {}. The source is asked again on each call, so loops fetch the tags of a file once and keep what
// they need.
TagMap tags_for(const TagSource& source, const QString& path) {
    return source ? source(path) : read_tags(path);
}

// The file name without its extension, as the rename and the sort see it.
QString stem_of(const QString& path) {
    const QString name = QFileInfo(path).fileName();
    // Leading dots belong to the name and never start an extension: ".hidden" has lead 1 and its
    // last dot at 0, so it stays whole, while "a.b.mp3" is cut at the last dot to "a.b". A name
    // without a dot gives -1 and stays whole too.
    qsizetype lead = 0;
    while (lead < name.size() && name[lead] == QLatin1Char('.')) ++lead;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot >= lead ? name.left(dot) : name;
}

#ifdef Q_OS_WIN
// On Windows, paths that differ only in case name the same folder, so the containment checks
// ignore case there.
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseInsensitive;
#else
constexpr Qt::CaseSensitivity PATH_CASE = Qt::CaseSensitive;
#endif

// True when `path` lies below `root` (both cleaned, absolute).
bool lies_below(const QString& path, const QString& root) {
    // The closing slash keeps siblings apart: without it "/music2/a.mp3" would count as below
    // "/music". A root such as "/" already ends in one. The length test excludes the root itself.
    const QString prefix = root.endsWith(QLatin1Char('/')) ? root : root + QLatin1Char('/');
    return path.startsWith(prefix, PATH_CASE) && path.size() > prefix.size();
}

// Whether `path` is the real folder `canonical_root` or lies below it, links resolved.
bool really_inside(const QString& path, const QString& canonical_root) {
    // canonicalFilePath is empty for a path that does not exist, so a missing folder or a dangling
    // link counts as not inside.
    const QString real = QFileInfo(path).canonicalFilePath();
    return !real.isEmpty() && !canonical_root.isEmpty() &&
           (real.compare(canonical_root, PATH_CASE) == 0 || lies_below(real, canonical_root));
}

// Makes `folder` (at or below `root`) level by level. Each level is checked to lie inside the
// destination through links before anything is made in it, so a link inside the destination
// never makes a folder appear outside it.
bool make_folder_inside(const QString& folder, const QString& root, const QString& canonical_root) {
    // The destination itself is never made here: if it is missing, canonical_root is empty and
    // this fails before any folder appears.
    if (!really_inside(root, canonical_root)) return false;
    // Cuts by length, so folder has to begin with root. With root "/m" and folder "/m/House/X" the
    // rest is "/House/X", giving the levels "House" and "X"; when folder equals root there are no
    // levels and the loop is skipped.
    const QString rest = folder.size() > root.size() ? folder.mid(root.size()) : QString();
    QString at = root;
    for (const QString& part : rest.split(QLatin1Char('/'), Qt::SkipEmptyParts)) {
        at += QLatin1Char('/') + part;
        const QFileInfo level(at);
        // A dangling link does not exist but is a link, so mkdir is not tried on it and the next
        // check rejects it. A failed mkdir is accepted when the folder is there afterwards, as
        // when another program made it in between.
        if (!level.exists() && !level.isSymLink() && !QDir().mkdir(at) && !QFileInfo(at).isDir())
            return false;
        // Also stops at a plain file that bears the folder's name. The check has to come before
        // the next round, because that round makes a folder inside this level.
        if (!QFileInfo(at).isDir() || !really_inside(at, canonical_root)) return false;
    }
    return true;
}

// Index 0 is Camelot number 1; camelot_outer_colour does the shift.
const char* const OUTER_COLOURS[12] = {"#FF4444", "#FF8844", "#FFCC44", "#88CC44", "#44CC44", "#44CC88",
                                       "#44CCCC", "#4488CC", "#4444CC", "#8844CC", "#CC44CC", "#CC4488"};

} // namespace

// ---- auto-sort

QString sort_clean(const QString& value) {
    QString s = value;
    // Replacing slashes here means a tag value cannot add a folder level: "AC/DC" becomes "AC_DC".
    // Only slashes written in the pattern itself separate folders.
    for (QChar& c : s)
        if (c.unicode() < 0x20 || QStringLiteral("<>:/\\|?*\"").contains(c)) c = QLatin1Char('_');
    qsizetype a = 0, b = s.size();
    // Trimming dots also disarms relative names: ".." shrinks to nothing and ends as "_", so a tag
    // cannot step up a folder.
    auto edge = [&](qsizetype i) { return s[i] == QLatin1Char(' ') || s[i] == QLatin1Char('.'); };
    while (a < b && edge(a)) ++a;
    while (b > a && edge(b - 1)) --b;
    s = s.mid(a, b - a);
    return s.isEmpty() ? QStringLiteral("_") : s;
}

// Only the inserted values are cleaned; the pattern's own text stays as typed, including its
// slashes and any "..", which is why plan_auto_sort tests the finished path.
QString sort_folder(const QString& pattern, const TagMap& tags, const QString& path) {
    auto or_else = [](const QString& v, const QString& fallback) { return v.isEmpty() ? fallback : v; };
    QString s = pattern;
    s.replace(QStringLiteral("{genre}"), sort_clean(or_else(tag_of(tags, QStringLiteral("genre")), UNKNOWN)));
    s.replace(QStringLiteral("{artist}"),
              sort_clean(or_else(tag_of(tags, QStringLiteral("artist")), UNKNOWN)));
    // The year has no word to fall back on, so a missing date becomes "_". The date tag goes in
    // whole, not cut to four digits.
    s.replace(QStringLiteral("{year}"), sort_clean(tag_of(tags, QStringLiteral("date"))));
    s.replace(QStringLiteral("{title}"),
              sort_clean(or_else(tag_of(tags, QStringLiteral("title")), stem_of(path))));
    return s;
}

SortPlan plan_auto_sort(const QStringList& files, const QString& dest_dir, const QString& pattern,
                        const TagSource& tags) {
    QString p = pattern.trimmed();
    if (p.isEmpty()) p = QStringLiteral("{genre}/{artist}");
    // lies_below compares text, so both sides have to be absolute and cleaned first.
    const QString root = QDir::cleanPath(QFileInfo(dest_dir).absoluteFilePath());
    SortPlan plan;
    plan.reserve(files.size());
    for (const QString& path : files) {
        const QString folder = sort_folder(p, tags_for(tags, path), path);
        // cleanPath resolves any ".." from the pattern before the test below. With root "/m" and
        // pattern "../x" the file lands in "/x" and is marked as not inside. It stays in the plan,
        // so the preview shows it and the run counts it as a failure.
        const QString dest =
            QDir::cleanPath(root + QLatin1Char('/') + folder + QLatin1Char('/') + QFileInfo(path).fileName());
        plan.append({path, dest, lies_below(dest, root)});
    }
    return plan;
}

QString auto_sort_mode_word(bool move) {
    return _(move ? QStringLiteral("auto_sort_moved") : QStringLiteral("auto_sort_copied"));
}

QString auto_sort_preview_header(const SortPlan& plan, bool move) {
    return _(QStringLiteral("auto_sort_preview_header"),
             {{"n", int(plan.size())}, {"mode", auto_sort_mode_word(move)}});
}

QString auto_sort_preview_text(const SortPlan& plan) {
    QString text;
    // Both texts go into one arg call, so a "%2" inside a file name is not taken for a
    // placeholder.
    for (const SortItem& item : plan)
        text += QStringLiteral("  %1\n    \u2192 %2\n").arg(QFileInfo(item.source).fileName(), item.dest);
    return text;
}

QString auto_sort_execute_label(bool move) {
    const QString word = auto_sort_mode_word(move);
    // Brings the translated word to one capital and the rest small, whatever its own case: "moved"
    // gives "Moved".
    const QString mode = word.left(1).toUpper() + word.mid(1).toLower();
    return _(QStringLiteral("auto_sort_execute"), {{"mode", mode}});
}

// Works through the plan in order and goes on after a failure, so done and failures add up to the
// plan's size. A failed item does not enter run.files. In copy mode run.files stays empty and
// run.current keeps the value passed in.
SortRun execute_auto_sort(const SortPlan& plan, const QString& dest_dir, bool move, const QString& current,
                          const std::function<void(int)>& progress) {
    SortRun run;
    run.current = current;
    const QString root = QDir::cleanPath(QFileInfo(dest_dir).absoluteFilePath());
    QString canonical_root;
    int i = 0;
    for (const SortItem& item : plan) {
        bool ok = false;
        const QString folder = QFileInfo(item.dest).absolutePath();
        // The plan's flag alone is not enough: the destination is tested again against the
        // dest_dir given now, so a plan made for another folder fails here instead of writing
        // there.
        if (item.inside && lies_below(item.dest, root)) {
            // Resolved once, when the first item needs it, since it is the same for the whole run.
            // If the destination does not exist it stays empty and each such item fails in
            // make_folder_inside.
            if (canonical_root.isEmpty()) canonical_root = QFileInfo(root).canonicalFilePath();
            if (make_folder_inside(folder, root, canonical_root)) {
                if (move) {
                    // A file that already lies at its destination must not be moved onto itself;
                    // it counts as done and keeps its place in the new list.
                    if (same_file(item.source, item.dest))
                        ok = true; // already in place
                    else
                        ok = move_file_safely(item.source, item.dest, true).ok();
                } else {
                    ok = copy_file_keep(item.source, item.dest).ok();
                }
            }
        }
        if (ok) {
            ++run.done;
            if (move) {
                // Guards against the same destination twice, as when a file already in place is
                // listed two times.
                if (!run.files.contains(item.dest)) run.files << item.dest;
                // Compares with the path passed in, not with run.current, so a destination set
                // earlier in the run is not followed any further.
                if (current == item.source) run.current = item.dest;
            }
        } else {
            ++run.failures;
        }
        // Reports items handled so far, failures included; the last call carries the plan's size.
        if (progress) progress(++i);
    }
    return run;
}

QString auto_sort_log(const SortRun& run, bool move) {
    QString s =
        _(QStringLiteral("log_autosort_done"), {{"done", run.done}, {"mode", auto_sort_mode_word(move)}});
    if (run.failures) s += _(QStringLiteral("log_errors_comma"), {{"n", run.failures}});
    return s + QLatin1Char('\n');
}

// ---- duplicates

QString dupe_norm(const QString& s) {
    // Compatibility forms and accents fall away, so "ﬁ", "Ⅻ" and "é" meet "fi", "xii" and "e";
    // letters and digits of every script stay.
    const QString d = s.normalized(QString::NormalizationForm_KD).toCaseFolded();
    QString out;
    out.reserve(d.size());
    for (qsizetype i = 0; i < d.size(); ++i) {
        char32_t cp = d[i].unicode();
        // Characters above U+FFFF take two units and must be classified as one code point. A lone
        // surrogate stays as it is, is neither letter nor digit, and is dropped below.
        if (d[i].isHighSurrogate() && i + 1 < d.size() && d[i + 1].isLowSurrogate()) {
            cp = QChar::surrogateToUcs4(d[i], d[i + 1]);
            ++i;
        }
        // Combining marks are neither letters nor digits: they go too.
        if (!QChar::isLetterOrNumber(cp)) continue;
        if (QChar::requiresSurrogates(cp)) {
            out += QChar(QChar::highSurrogate(cp));
            out += QChar(QChar::lowSurrogate(cp));
        } else {
            out += QChar(char16_t(cp));
        }
    }
    return out;
}

// The bar cannot occur in a normalised part, as dupe_norm keeps only letters and digits, so title
// and artist cannot run into each other. "Café" by "Beyoncé" gives "cafe|beyonce". Without a title
// the file name's stem takes its place.
QString dupe_key(const QString& path, const TagMap& tags) {
    QString title = tag_of(tags, QStringLiteral("title"));
    if (title.isEmpty()) title = stem_of(path);
    return dupe_norm(title) + QLatin1Char('|') + dupe_norm(tag_of(tags, QStringLiteral("artist")));
}

QList<QStringList> find_duplicates(const QStringList& files, const TagSource& tags) {
    // Maps a key to its group's position in the list, which keeps groups in the order of their
    // first file.
    QHash<QString, qsizetype> index;
    QList<QStringList> groups;
    for (const QString& path : files) {
        const QString key = dupe_key(path, tags_for(tags, path));
        const auto it = index.constFind(key);
        if (it == index.constEnd()) {
            index.insert(key, groups.size());
            groups.append(QStringList{path});
        } else {
            groups[*it] << path;
        }
    }
    // Single files go only after the scan: removing a group earlier would shift the positions held
    // in index.
    groups.removeIf([](const QStringList& g) { return g.size() < 2; });
    return groups;
}

// The total includes the first file of each group: groups of 2 and 3 files give 2 groups and 5
// files.
QString dupes_summary(const QList<QStringList>& groups) {
    int total = 0;
    for (const QStringList& g : groups) total += int(g.size());
    return _(QStringLiteral("dupes_summary"), {{"groups", int(groups.size())}, {"total", total}});
}

// Each group must hold at least one file, as its heading comes from the first one. Other members
// can be tagged differently, since they share only the normalised key. Sizes are whole KB with the
// fraction dropped, so 1023 bytes show as 0.
QString dupes_text(const QList<QStringList>& groups, const TagSource& tags) {
    QString text;
    for (const QStringList& g : groups) {
        const TagMap first = tags_for(tags, g.first());
        QString title = tag_of(first, QStringLiteral("title"));
        if (title.isEmpty()) title = stem_of(g.first());
        text += QStringLiteral("  %1 \u2014 %2\n").arg(tag_of(first, QStringLiteral("artist")), title);
        for (const QString& path : g) {
            const QFileInfo info(path);
            // A file gone since loading has no size to show.
            const QString kb = info.exists() ? QString::number(info.size() / 1024) : QStringLiteral("?");
            text += QStringLiteral("    %1  (%2 KB)  %3\n").arg(info.fileName(), kb, info.absolutePath());
        }
        text += QLatin1Char('\n');
    }
    return text;
}

// ---- genre normalization

QString title_case(const QString& s) {
    QString out;
    out.reserve(s.size());
    bool after_cased = false;
    // Goes by code point, so a letter above U+FFFF is mapped whole instead of as two surrogates.
    // Digits and signs are not cased and let the next letter go upper: "r&b" gives "R&B" and "90s
    // rock" gives "90S Rock".
    for (const char32_t cp : s.toUcs4()) {
        const QChar::Category cat = QChar::category(cp);
        const bool cased = cat == QChar::Letter_Uppercase || cat == QChar::Letter_Lowercase ||
                           cat == QChar::Letter_Titlecase;
        char32_t mapped = cp;
        if (cased) mapped = after_cased ? QChar::toLower(cp) : QChar::toTitleCase(cp);
        out += QString::fromUcs4(&mapped, 1);
        after_cased = cased;
    }
    return out;
}

// Counts exact spellings first, then groups them by genre_group_key. Unless a well-known name
// applies, "hip-hop" in 5 files and "Hip Hop" in 2, sharing a key, give one proposal: "Hip Hop",
// 2, "hip-hop".
GenreScan scan_genres(const QStringList& files, const TagSource& tags) {
    struct Variant {
        QString text;
        int count = 0;
    };
    QHash<QString, qsizetype> variant_index;
    QList<Variant> variants; // in the order of their first file
    for (const QString& path : files) {
        const QString genre = tag_of(tags_for(tags, path), QStringLiteral("genre")).trimmed();
        if (genre.isEmpty()) continue;
        const auto it = variant_index.constFind(genre);
        if (it == variant_index.constEnd()) {
            variant_index.insert(genre, variants.size());
            variants.append({genre, 1});
        } else {
            ++variants[*it].count;
        }
    }
    GenreScan scan;
    scan.any_genre = !variants.isEmpty();
    QHash<QString, qsizetype> group_index;
    // Holds positions in variants, in rising order, so the first of a group is the spelling met
    // earliest.
    QList<QList<qsizetype>> groups;
    for (qsizetype i = 0; i < variants.size(); ++i) {
        const QString key = genre_group_key(variants[i].text);
        const auto it = group_index.constFind(key);
        if (it == group_index.constEnd()) {
            group_index.insert(key, groups.size());
            groups.append(QList<qsizetype>{i});
        } else {
            groups[*it].append(i);
        }
    }
    for (const auto& g : groups) {
        // A well-known name wins; otherwise the spelling most files already carry (the first
        // in the list on a tie), so no new spelling is made up.
        QString suggestion = known_genre_name(variants[g.first()].text);
        if (suggestion.isEmpty()) {
            qsizetype canonical = g.first();
            for (const qsizetype i : g)
                if (variants[i].count > variants[canonical].count) canonical = i;
            suggestion = variants[canonical].text;
        }
        // The spelling that equals the suggestion needs no row. A group with one spelling
        // therefore gives a proposal only when a well-known name differs from it.
        for (const qsizetype i : g)
            if (variants[i].text != suggestion)
                scan.proposals.append({variants[i].text, variants[i].count, suggestion});
    }
    std::stable_sort(scan.proposals.begin(), scan.proposals.end(),
                     [](const GenreProposal& a, const GenreProposal& b) {
                         return compare_code_points(a.present, b.present) < 0;
                     });
    return scan;
}

QString genre_proposal_label(const GenreProposal& p) {
    // One arg call: a genre may itself hold "%1".
    return QStringLiteral("%1  (%2\u00d7)").arg(p.present, QString::number(p.count));
}

QString genre_proposal_lines(const GenreScan& scan) {
    QString text;
    for (const GenreProposal& p : scan.proposals)
        text += QStringLiteral("%1\t%2\t%3\n").arg(p.present, QString::number(p.count), p.suggestion);
    return text;
}

// Each visit to a file applies one row: with rows "A" to "B" and "B" to "C", a file that carries
// "A" becomes "B" and stops there. When two rows have the same present text, the first one wins.
int apply_genres(const QStringList& files, const QList<QPair<QString, QString>>& rows) {
    QList<QPair<QString, QString>> taken;
    for (const auto& [present, wanted] : rows) {
        const QString next = wanted.trimmed();
        if (!next.isEmpty() && next != present) taken.append({present, next});
    }
    if (taken.isEmpty()) return 0;
    // Hands out pointers into taken, so that list must not change from here on.
    auto row_for = [&](const QString& genre) -> const QPair<QString, QString>* {
        for (const auto& row : taken)
            if (row.first == genre) return &row;
        return nullptr;
    };
    int changed = 0;
    for (const QString& path : files) {
        // A plain read first, so files that no row concerns never reach update_tags.
        if (!row_for(tag_of(read_tags(path), QStringLiteral("genre")).trimmed())) continue;
        bool matched = false;
        // Checked again under the write's lock: the genre may have changed since.
        const TagWriteResult r = update_tags(path, [&](TagMap& t, Cover&) {
            if (const auto* row = row_for(tag_of(t, QStringLiteral("genre")).trimmed())) {
                t[QStringLiteral("genre")] = row->second;
                matched = true;
            }
        });
        // A successful write alone does not count: if the genre changed between the two reads,
        // matched stays false.
        if (r.ok() && matched) ++changed;
    }
    return changed;
}

// ---- Camelot wheel and harmonic sort

QString lighten(const QString& hex, double f) {
    // Expects a leading "#", which is skipped; text that is not hexadecimal parses as 0, that is
    // black.
    const uint rgb = hex.mid(1).toUInt(nullptr, 16);
    QString out = QStringLiteral("#");
    for (const int shift : {16, 8, 0}) {
        // Needs f from 0 to 1 so that a channel stays within two hex digits. For "#FF4444" and
        // 0.5, 0x44 is 68, 187 * 0.5 drops to 93, and 161 is A1, giving "#FFA1A1".
        const int c = int((rgb >> shift) & 0xFF);
        out += QStringLiteral("%1").arg(c + int((255 - c) * f), 2, 16, QLatin1Char('0')).toUpper();
    }
    return out;
}

QString camelot_outer_colour(int k) {
    return k >= 1 && k <= 12 ? QString::fromLatin1(OUTER_COLOURS[k - 1]) : QString();
}

// A key tag that camelot_code cannot place counts as without_key, just like a missing one, so the
// two totals add up to the number of files.
CamelotCounts camelot_counts(const QStringList& files, const TagSource& tags) {
    CamelotCounts c;
    for (const QString& path : files) {
        const QString code = camelot_code(tag_of(tags_for(tags, path), QStringLiteral("key")));
        if (code.isEmpty()) {
            ++c.without_key;
        } else {
            ++c.per_code[code];
            ++c.with_key;
        }
    }
    return c;
}

QStringList camelot_wheel_codes() {
    QStringList codes;
    for (int k = 1; k <= 12; ++k)
        codes << QString::number(k) + QLatin1Char('B') << QString::number(k) + QLatin1Char('A');
    return codes;
}

QString camelot_legend(const CamelotCounts& counts) {
    return _(QStringLiteral("camelot_legend"),
             {{"with_key", counts.with_key}, {"without_key", counts.without_key}});
}

QStringList harmonic_order(const QStringList& files, const TagSource& tags) {
    // The default number 99 lies behind all of 1 to 12, so files without a code end up last,
    // ordered among themselves by name.
    struct Key {
        int number = 99, letter = 0;
        QString name;
    };
    std::vector<Key> keys;
    keys.reserve(size_t(files.size()));
    for (const QString& path : files) {
        Key k;
        k.name = QFileInfo(path).fileName();
        const QString code = camelot_code(tag_of(tags_for(tags, path), QStringLiteral("key")));
        if (!code.isEmpty()) {
            // Relies on a code being a number followed by one letter: "8A" gives 8 and letter 1,
            // "8B" gives 8 and letter 0, so B comes first.
            k.number = code.chopped(1).toInt();
            k.letter = code.endsWith(QLatin1Char('A')) ? 1 : 0;
        }
        keys.push_back(std::move(k));
    }
    // Sorts positions instead of paths, so tags are read once per file and not at each comparison.
    // Files with the same code and name from different folders keep their list order.
    std::vector<qsizetype> order(size_t(files.size()));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        const Key &x = keys[size_t(a)], &y = keys[size_t(b)];
        if (x.number != y.number) return x.number < y.number;
        if (x.letter != y.letter) return x.letter < y.letter;
        return compare_code_points(x.name, y.name) < 0;
    });
    QStringList out;
    out.reserve(files.size());
    for (const qsizetype i : order) out << files[i];
    return out;
}

} // namespace sorvane
