/*
 * Starts the command-line program: it loads the language texts, handles the global options and
 * passes the remaining arguments to the function registered under the command's name. The options
 * before the command are read first, because the --no-cache setting is shared state that must be
 * in place before a command builds its library index. A missing or unknown command prints the
 * usage on standard error and returns 2. The output functions used by the commands are defined
 * here as well.
 */
#include "core/i18n.h"
#include "core/library/exports.h"
#include "core/online/update.h"
#include "programs/cli/args.h"
#include "programs/cli/commands.h"
#include "programs/cli/signals.h"

#include <QCoreApplication>
#include <cstdio>
#include <map>

namespace sorvane::cli {

// Writes by byte count, so a zero character inside the text does not cut it short. The flush after
// each call keeps the order right when standard output and standard error go to the same place,
// and lets a reader on a pipe see each piece at once.
void out(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
}

void err(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
    std::fflush(stderr);
}

} // namespace sorvane::cli

// Keep this list in step with the command table in main, since nothing links the two. The
// {exports} mark is filled in by usage(), so printing this constant directly would show the mark
// itself. The text is read as Latin-1.
static const char* USAGE =
    "usage: sorvane-cli COMMAND [ARGS]\n"
    "\n"
    "commands:\n"
    "  tags read FILE...\n"
    "  tags write FILE [--set KEY=VALUE]... [--cover IMAGE | --no-cover]\n"
    "  camelot KEYTEXT\n"
    "  normalize [--target LUFS] [--peak DB] [--overwrite] --out DIR FILE...\n"
    "  analyse [--target LUFS] [--peak DB] FILE...\n"
    "  convert --format MP3|WAV|FLAC [--bitrate KBPS] [--overwrite] --out DIR FILE...\n"
    "  detect FILE...\n"
    "  lookup --source musicbrainz|discogs|spotify --artist A --title T\n"
    "  fingerprint FILE\n"
    "  scan DIR\n"
    "  list [--filter TEXT] [--sort KEY] FILE...\n"
    "  info [--click N]... FILE...\n"
    "  rename --pattern P [--journal J] [--dry-run] [--print-list] FILE...\n"
    "  rename-undo --journal J [--print-list] [FILE...]\n"
    "  batch-set --field LABEL --value V FILE...\n"
    "  analyse-all FILE...\n"
    "  autosort --dest DIR [--pattern P] [--copy] [--dry-run] [--print-list] FILE...\n"
    "  duplicates [--keys] FILE...\n"
    "  genre-normalize [--apply] [--set PRESENT=NEW]... FILE...\n"
    "  camelot-wheel FILE...\n"
    "  harmonic-sort FILE...\n"
    "  replaygain FILE...\n"
    "  platform-compare [--log] FILE...\n"
    "  export {exports} --out PATH FILE...\n"
    "  csv-import --csv PATH [--dry-run] FILE...\n"
    "  tag-all --source musicbrainz|discogs|spotify FILE...\n"
    "  cover-all --source musicbrainz|discogs|spotify FILE...\n"
    "  update-check\n"
    "  version-compare A B\n"
    "\n"
    "sorvane-cli COMMAND --help prints a command's usage; sorvane-cli --version the version.\n"
    "--no-cache (before the command or among its options) reads every file itself, bypassing\n"
    "the library index's cache.\n";

// The usage text, with the export formats from their table.
static QString usage() {
    return QString::fromLatin1(USAGE).replace(QStringLiteral("{exports}"), sorvane::export_cli_names());
}

int main(int argc, char** argv) {
    // The application object must exist before arguments() is called.
    QCoreApplication app(argc, argv);
    // Comes before any command runs, because the commands take their messages from the language
    // catalogue.
    sorvane::load_lang();
    // Drops the program's own name, so the first entry is an option or the command.
    QStringList args = app.arguments().mid(1);
    // a global option may stand before the command
    while (!args.isEmpty() && args.first() == QLatin1String("--no-cache")) {
        sorvane::cli::set_no_cache(true);
        args.removeFirst();
    }
    if (!args.isEmpty() && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        sorvane::cli::out(usage());
        return 0;
    }
    if (!args.isEmpty() && args.first() == QLatin1String("--version")) {
        sorvane::cli::out(QStringLiteral("sorvane-cli ") + QString::fromLatin1(sorvane::INSTALLED_VERSION) +
                          QLatin1Char('\n'));
        return 0;
    }
    // This check also covers a call with nothing but --no-cache, and it guarantees that takeFirst
    // below has an entry to take.
    if (args.isEmpty()) {
        sorvane::cli::err(usage());
        return 2;
    }
    using Cmd = int (*)(const QStringList&);
    // Maps each command's name to its function; all of them share one signature, so plain function
    // pointers are enough. A new command needs an entry here, a declaration in commands.h and a
    // line in USAGE.
    const std::map<QString, Cmd> commands = {
        {"tags", sorvane::cli::cmd_tags},
        {"camelot", sorvane::cli::cmd_camelot},
        {"normalize", sorvane::cli::cmd_normalize},
        {"analyse", sorvane::cli::cmd_analyse},
        {"convert", sorvane::cli::cmd_convert},
        {"detect", sorvane::cli::cmd_detect},
        {"lookup", sorvane::cli::cmd_lookup},
        {"fingerprint", sorvane::cli::cmd_fingerprint},
        {"scan", sorvane::cli::cmd_scan},
        {"list", sorvane::cli::cmd_list},
        {"info", sorvane::cli::cmd_info},
        // batch tag tools and library organisation
        {"rename", sorvane::cli::cmd_rename},
        {"rename-undo", sorvane::cli::cmd_rename_undo},
        {"batch-set", sorvane::cli::cmd_batch_set},
        {"analyse-all", sorvane::cli::cmd_analyse_all},
        {"autosort", sorvane::cli::cmd_autosort},
        {"duplicates", sorvane::cli::cmd_duplicates},
        {"genre-normalize", sorvane::cli::cmd_genre_normalize},
        {"camelot-wheel", sorvane::cli::cmd_camelot_wheel},
        {"harmonic-sort", sorvane::cli::cmd_harmonic_sort},
        // loudness tools and exports
        {"replaygain", sorvane::cli::cmd_replaygain},
        {"platform-compare", sorvane::cli::cmd_platform_compare},
        {"export", sorvane::cli::cmd_export},
        {"csv-import", sorvane::cli::cmd_csv_import},
        // online batch and the update check
        {"tag-all", sorvane::cli::cmd_tag_all},
        {"cover-all", sorvane::cli::cmd_cover_all},
        {"update-check", sorvane::cli::cmd_update_check},
        {"version-compare", sorvane::cli::cmd_version_compare},
    };
    // Removes the name from the list, so a command sees only its own arguments.
    const QString name = args.takeFirst();
    const auto it = commands.find(name);
    if (it == commands.end()) {
        sorvane::cli::err(usage());
        return 2;
    }
    // Created before the command starts and alive until it has returned, so the watch covers the
    // whole run. The command's status goes through finish, whose result is the exit status of the
    // program.
    sorvane::cli::SignalWatch watch;
    return watch.finish(it->second(args));
}
