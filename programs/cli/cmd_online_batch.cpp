// sorvane-cli tag-all / cover-all / update-check / version-compare: the online batch runs
// and the update check over the same core the window uses.
#include "core/i18n.h"
#include "core/online/batch.h"
#include "core/online/discogs.h"
#include "core/online/spotify.h"
#include "core/online/update.h"
#include "programs/cli/args.h"
#include "programs/cli/commands.h"
#include "programs/cli/signals.h"

namespace sorvane::cli {

namespace {

const QString SOURCE_SYNOPSIS = QStringLiteral("--source musicbrainz|discogs|spotify FILE...");

// Gives nothing for a name that parse_source does not know; both callers turn that into a usage
// error.
std::optional<OnlineSource> read_source(const Args& a) {
    return parse_source(a.value(QStringLiteral("source")));
}

// The log as the window leaves it: countdown lines keep their header only.
BatchHooks log_hooks(QString& log) {
    // The hooks hold a reference to the caller's log, so that string must live until the run is
    // over. Of the countdown only the start hook is set here.
    BatchHooks h;
    h.log = [&log](const QString& t) { log += t; };
    h.cd_start = [&log](const QString& header) { log += header; };
    h.stop = stop_token(); // SIGINT and SIGTERM stop the run between two files
    return h;
}

// Takes the log by value, so the added line end does not reach the caller's string.
void print_log(QString log) {
    if (!log.endsWith(u'\n')) log += u'\n';
    out(log);
}

} // namespace

// Refuses to start when the service is not connected, unlike cover-all. This is tested before the
// files are expanded, so it gives status 1 even when there would be nothing to tag.
int cmd_tag_all(const QStringList& args) {
    Args a(QStringLiteral("tag-all ") + SOURCE_SYNOPSIS,
           QStringLiteral("searches each file online, merges the first hit and its cover into the file"));
    a.option(QStringLiteral("source"), QStringLiteral("the service to ask"), QStringLiteral("SERVICE"));
    if (const auto status = a.parse(args, 1)) return *status;
    const auto source = read_source(a);
    if (!source) return a.bad(QStringLiteral("--source must be musicbrainz, discogs or spotify"));
    // Both services are loaded whichever source was chosen. This must come before
    // source_connected, which is given only the source and no credentials.
    _discogs_load_token();
    _spotify_load_creds();
    if (!source_connected(*source)) {
        // There are only two texts, and every source other than Discogs gets the Spotify one. A
        // new source that needs a connection must have its own text here.
        err(*source == OnlineSource::Discogs
                ? QStringLiteral("Discogs is not connected: connect it in the window first\n")
                : QStringLiteral("Spotify is not connected: store client_id and client_secret in "
                                 "~/.sorvane_spotify.json\n"));
        return 1;
    }
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) return 0;
    QString log = _(QStringLiteral("log_tag_all_header"), {{QStringLiteral("n"), int(files.size())}});
    BatchCounts counts;
    // The hooks add to the log while the run is going on, and the text the run returns is appended
    // after those lines. The error count comes back through the pointer, since the return value is
    // already used for the text.
    log += tag_all_run(files, *source, log_hooks(log), &counts);
    print_log(log);
    return counts.errors > 0 ? 1 : 0;
}

int cmd_cover_all(const QStringList& args) {
    Args a(QStringLiteral("cover-all ") + SOURCE_SYNOPSIS,
           QStringLiteral("stores the first hit's cover in each file that has none"));
    a.option(QStringLiteral("source"), QStringLiteral("the service to ask"), QStringLiteral("SERVICE"));
    if (const auto status = a.parse(args, 1)) return *status;
    const auto source = read_source(a);
    if (!source) return a.bad(QStringLiteral("--source must be musicbrainz, discogs or spotify"));
    // no connection test: without one each search finds nothing or fails, file by file
    _discogs_load_token();
    _spotify_load_creds();
    const QStringList files = loaded_files(a.operands());
    if (files.isEmpty()) return 0;
    QString log =
        _(QStringLiteral("log_cover_all_header"),
          {{QStringLiteral("n"), int(files.size())}, {QStringLiteral("source"), source_name(*source)}});
    // Here the counts are the return value and there is no closing text to append, so the log ends
    // with what the hooks wrote.
    const BatchCounts counts = cover_all_run(files, *source, log_hooks(log));
    print_log(log);
    return counts.errors > 0 ? 1 : 0;
}

// Prints one record, the outcome and a text with a tab between them. A failed check is also
// written to standard output, so a reader finds all three outcomes in the same place; only the
// status differs.
int cmd_update_check(const QStringList& args) {
    Args a(QStringLiteral("update-check"),
           QStringLiteral("asks the update endpoint for the newest version: none, available or failed"));
    if (const auto status = a.parse(args, 0, 0)) return *status;
    const UpdateOutcome o = check_for_update();
    switch (o.kind) {
    case UpdateOutcome::None:
        out(QStringLiteral("none\t%1\n").arg(QLatin1String(INSTALLED_VERSION)));
        return 0;
    case UpdateOutcome::Available:
        out(QStringLiteral("available\t%1\n").arg(o.latest));
        return 0;
    case UpdateOutcome::Failed:
        break;
    }
    // one line: a line break inside the message would start a second record
    QString msg = o.error;
    // Tabs are replaced too, since a tab separates the two fields. A line end of two characters,
    // \r\n, becomes two spaces.
    msg.replace(u'\n', u' ').replace(u'\r', u' ').replace(u'\t', u' ');
    out(QStringLiteral("failed\t%1\n").arg(msg));
    return 1;
}

int cmd_version_compare(const QStringList& args) {
    Args a(QStringLiteral("version-compare A B"),
           QStringLiteral("prints <, = or > by the update check's rule"));
    if (const auto status = a.parse(args, 2, 2)) return *status;
    // The parse call above demands exactly two operands, which is what makes both indexes valid.
    // The order is told by the printed sign alone; the status is 0 for all three.
    const int c = compare_versions(a.operands()[0], a.operands()[1]);
    out(c < 0 ? QStringLiteral("<\n") : c > 0 ? QStringLiteral(">\n") : QStringLiteral("=\n"));
    return 0;
}

} // namespace sorvane::cli
