// sorvane-cli tags read|write and camelot: a thin layer over the tag access layer.
#include "core/i18n.h"
#include "core/library/editor.h"
#include "core/tags/tags.h"
#include "core/tools/keys.h"
#include "platform/user_file.h"
#include "programs/cli/args.h"
#include "programs/cli/commands.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QSet>

namespace sorvane::cli {

namespace {

// The text is converted as Latin-1 when printed, so characters outside that set would come out
// wrong. The key names stand here, in WRITE_ABOUT and in KNOWN_KEYS, and the three have to be
// changed together.
const char* TAGS_USAGE =
    "usage: sorvane-cli tags read FILE...\n"
    "       sorvane-cli tags write FILE [--set KEY=VALUE]... [--cover IMAGE | --no-cover]\n"
    "\n"
    "read   prints one JSON object per file and line:\n"
    "       {\"file\": PATH, \"tags\": {KEY: VALUE, ...}, \"cover\": null | {\"bytes\": N, \"sha256\": "
    "HEX}}\n"
    "write  changes the given keys (an empty VALUE clears one), keeps the present cover unless\n"
    "       --cover or --no-cover is given, and prints the result (\"gespeichert\" on success).\n"
    "KEYS   title artist album albumartist date tracknumber genre bpm key energy publisher\n"
    "       composer rating comment rg_gain rg_peak\n";

const QString READ_ABOUT = QStringLiteral(
    "prints one JSON object per file and line:\n"
    "  {\"file\": PATH, \"tags\": {KEY: VALUE, ...}, \"cover\": null | {\"bytes\": N, \"sha256\": HEX}}");
const QString WRITE_ABOUT =
    QStringLiteral("changes the given keys (an empty VALUE clears one), keeps the present cover unless\n"
                   "--cover or --no-cover is given, and prints the result (\"gespeichert\" on success).\n"
                   "KEYS: title artist album albumartist date tracknumber genre bpm key energy publisher\n"
                   "      composer rating comment rg_gain rg_peak");

// The keys --set accepts. The comparison is case-sensitive, so "title" passes and "Title" is
// refused.
const QStringList KNOWN_KEYS = {"title",  "artist",  "album",   "albumartist", "date",      "tracknumber",
                                "genre",  "bpm",     "key",     "energy",      "publisher", "composer",
                                "rating", "comment", "rg_gain", "rg_peak"};

// For wrong calls only: it writes to standard error and returns 2, which keeps them apart from the
// 1 of a failed file. Asked-for help is printed by cmd_tags itself.
int usage(const QString& problem = {}) {
    if (!problem.isEmpty()) err(problem + QLatin1Char('\n'));
    err(QString::fromLatin1(TAGS_USAGE));
    return 2;
}

// Why a file cannot be read, or empty text when it can. A pipe is never opened here.
QString unreadable_because(const QString& file) {
    const QFileInfo info(file);
    if (!info.exists()) return QStringLiteral("no such file");
    // This test must stay before the open: opening a pipe for reading can block until something
    // writes to it.
    if (!info.isFile()) return QStringLiteral("not a regular file");
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly)) return f.errorString();
    return {};
}

// JSON string with the text as UTF-8; control characters and lone surrogates escaped.
QString json_string(const QString& s) {
    return QString::fromUtf8(sorvane::json_string(s, false));
}

int tags_read(const QStringList& args) {
    Args a(QStringLiteral("tags read FILE..."), READ_ABOUT);
    if (const auto status = a.parse(args, 1)) return *status;
    const QStringList files = loaded_files(a.operands());
    int status = 0;
    for (const QString& file : files) {
        if (const QString why = unreadable_because(file); !why.isEmpty()) {
            err(QStringLiteral("%1: %2\n").arg(file, why));
            status = 1;
        }
        const TagMap tags = read_tags(file);
        const Cover cover = read_cover(file);
        QString line = QStringLiteral("{\"file\": ") + json_string(file) + QStringLiteral(", \"tags\": {");
        // The separator is written before every pair except the first, so an empty tag map gives
        // {} and no comma is left at the end.
        bool first = true;
        for (const auto& [k, v] : tags) {
            if (!first) line += QStringLiteral(", ");
            first = false;
            line += json_string(k) + QStringLiteral(": ") + json_string(v);
        }
        line += QStringLiteral("}, \"cover\": ");
        if (cover) {
            // The hash lets a caller compare pictures without the image data being printed.
            const QByteArray sha = QCryptographicHash::hash(*cover, QCryptographicHash::Sha256).toHex();
            // Chained arg calls work here because neither a number nor hex digits can contain a
            // percent sign that the second call would take for a place.
            line += QStringLiteral("{\"bytes\": %1, \"sha256\": \"%2\"}")
                        .arg(cover->size())
                        .arg(QString::fromLatin1(sha));
        } else {
            line += QStringLiteral("null");
        }
        out(line + QStringLiteral("}\n"));
    }
    return status;
}

// Checks the options and loads the new cover before edit_tags is called, so a bad option or an
// unreadable image leaves the file as it was. The file operand is used as given and does not go
// through loaded_files, so a folder is not expanded.
int tags_write(const QStringList& args) {
    Args a(QStringLiteral("tags write FILE [--set KEY=VALUE]... [--cover IMAGE | --no-cover]"), WRITE_ABOUT);
    a.option(QStringLiteral("set"), QStringLiteral("sets KEY to VALUE; may be given again"),
             QStringLiteral("KEY=VALUE"))
        .option(QStringLiteral("cover"), QStringLiteral("the new cover picture"), QStringLiteral("IMAGE"))
        .option(QStringLiteral("no-cover"), QStringLiteral("removes the cover"));
    if (const auto status = a.parse(args, 1, 1)) return *status;
    const QString file = a.operands().first();
    std::vector<std::pair<QString, QString>> sets;
    for (const QString& kv : a.values(QStringLiteral("set"))) {
        // Splits at the first equals sign, so a value may contain more of them: "comment=a=b" has
        // eq = 7 and gives the key "comment" and the value "a=b". An eq of -1 means there is no
        // sign and 0 means the key is empty; both are refused.
        const qsizetype eq = kv.indexOf(QLatin1Char('='));
        if (eq <= 0) return a.bad(QStringLiteral("--set needs KEY=VALUE, got: ") + kv);
        const QString key = kv.left(eq);
        if (!KNOWN_KEYS.contains(key)) return a.bad(QStringLiteral("unknown key: ") + key);
        // The pairs keep the order of the command line, and a key given twice ends with its last
        // value because they are applied in that order.
        sets.emplace_back(key, kv.mid(eq + 1));
    }
    const QStringList covers = a.values(QStringLiteral("cover"));
    if (covers.size() > 1) return a.bad(QStringLiteral("--cover given twice"));
    const bool have_cover = !covers.isEmpty(), no_cover = a.is_set(QStringLiteral("no-cover"));
    const QString cover_path = have_cover ? covers.first() : QString();
    if (have_cover && no_cover) return a.bad(QStringLiteral("--cover and --no-cover exclude each other"));
    if (!_is_mp3(file) && !_is_wav(file)) {
        out(QStringLiteral("Format nicht unterstützt\n"));
        return 1;
    }
    Cover new_cover;
    if (have_cover) {
        // The editor's cap holds here too: a cover is stored inside the file.
        QString why;
        new_cover = read_user_file(cover_path, COVER_MAX_BYTES, &why);
        // An oversized image is recognised by its error text, so the limit passed to
        // read_user_file and the one passed to too_large_text must stay the same.
        if (!new_cover && why == too_large_text(COVER_MAX_BYTES)) {
            err(_(QStringLiteral("id3_cover_too_large"),
                  {{"name", cover_path}, {"mb", int(COVER_MAX_BYTES >> 20)}}) +
                QLatin1Char('\n'));
            return 1;
        }
        if (!new_cover) {
            err(QStringLiteral("%1: %2\n").arg(cover_path, why));
            return 1;
        }
        // The read can succeed and still give zero bytes. This is refused, because removing a
        // cover is what --no-cover is for.
        if (new_cover->isEmpty()) {
            err(QStringLiteral("%1: empty image\n").arg(cover_path));
            return 1;
        }
    }
    // Read, change and write under one lock: a second writer cannot slip in between.
    const TagWriteResult result = edit_tags(file, [&](TagMap& tags, Cover& cover) {
        for (const auto& [k, v] : sets) tags[k] = v;
        if (have_cover)
            cover = new_cover;
        else if (no_cover)
            cover = std::nullopt;
    });
    // The result text goes to standard output for a failure as well, so only the status tells the
    // two apart.
    out(result.text + QLatin1Char('\n'));
    return result.ok() ? 0 : 1;
}

} // namespace

// Passes on the arguments after the subcommand's name. Help asked for at this level goes to
// standard output with status 0, while a missing or unknown subcommand gets the same text on
// standard error with status 2.
int cmd_tags(const QStringList& args) {
    if (args.isEmpty()) return usage();
    if (args.first() == QLatin1String("read")) return tags_read(args.mid(1));
    if (args.first() == QLatin1String("write")) return tags_write(args.mid(1));
    if (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h")) {
        out(QString::fromLatin1(TAGS_USAGE));
        return 0;
    }
    return usage(QStringLiteral("unknown tags command: ") + args.first());
}

int cmd_camelot(const QStringList& args) {
    Args a(QStringLiteral("camelot KEYTEXT"),
           QStringLiteral("prints the Camelot code of a key name (\"F#m\" -> 11A), or nothing"));
    if (const auto status = a.parse(args, 1, 1)) return *status;
    const QString code = camelot_code(a.operands().first());
    // An unknown key name prints nothing and still returns 0, so a caller has to test for empty
    // output.
    if (!code.isEmpty()) out(code + QLatin1Char('\n'));
    return 0;
}

} // namespace sorvane::cli
