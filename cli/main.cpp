/*
 * Starts the command line program: it loads the language, looks the first argument up in a table
 * of commands, hands the rest to the function found and passes its status through SignalWatch. The
 * language comes first because commands print translated texts. It also defines out and err,
 * through which the commands write.
 */
#include "app/i18n.h"
#include "cli/commands.h"
#include "cli/signals.h"

#include <QCoreApplication>
#include <cstdio>
#include <map>

namespace sorvane::cli {

void out(const QString& text) {
    const QByteArray b = text.toUtf8();
    // Written by length, not up to a zero byte. The flush after each call keeps the order right
    // when both streams go to one terminal.
    std::fwrite(b.constData(), 1, size_t(b.size()), stdout);
    std::fflush(stdout);
}

void err(const QString& text) {
    const QByteArray b = text.toUtf8();
    std::fwrite(b.constData(), 1, size_t(b.size()), stderr);
    std::fflush(stderr);
}

} // namespace sorvane::cli

// Read with fromLatin1, so keep it to plain ASCII, and in step with the command table in main.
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
    "\n"
    "sorvane-cli COMMAND --help prints a command's usage.\n";

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    sorvane::load_lang();
    QStringList args = app.arguments().mid(1);
    // Requested help goes to standard output with 0; a call without a command gets the same text
    // on standard error with 2. A --help after a command name is left to that command.
    if (!args.isEmpty() && (args.first() == QLatin1String("--help") || args.first() == QLatin1String("-h"))) {
        sorvane::cli::out(QString::fromLatin1(USAGE));
        return 0;
    }
    if (args.isEmpty()) {
        sorvane::cli::err(QString::fromLatin1(USAGE));
        return 2;
    }
    using Cmd = int (*)(const QStringList&);
    // A command can be reached only through an entry here, and its name must match exactly, case
    // included.
    const std::map<QString, Cmd> commands = {
        {"tags", sorvane::cli::cmd_tags},           {"camelot", sorvane::cli::cmd_camelot},
        {"normalize", sorvane::cli::cmd_normalize}, {"analyse", sorvane::cli::cmd_analyse},
        {"convert", sorvane::cli::cmd_convert},     {"detect", sorvane::cli::cmd_detect},
        {"lookup", sorvane::cli::cmd_lookup},       {"fingerprint", sorvane::cli::cmd_fingerprint},
        {"scan", sorvane::cli::cmd_scan},           {"list", sorvane::cli::cmd_list},
        {"info", sorvane::cli::cmd_info},
    };
    // Removes the name, so the command sees only its own arguments.
    const QString name = args.takeFirst();
    const auto it = commands.find(name);
    if (it == commands.end()) {
        sorvane::cli::err(QString::fromLatin1(USAGE));
        return 2;
    }
    // Must exist before the command runs; finish is entered only once the command has returned its
    // status.
    sorvane::cli::SignalWatch watch;
    return watch.finish(it->second(args));
}
