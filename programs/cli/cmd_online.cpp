// sorvane-cli lookup / fingerprint: the online clients from the command line.
#include "core/online/acoustid.h"
#include "core/online/discogs.h"
#include "core/online/http.h"
#include "core/online/musicbrainz.h"
#include "core/online/spotify.h"
#include "programs/cli/args.h"
#include "programs/cli/commands.h"

#include <QFileInfo>

namespace sorvane::cli {

namespace {

// The line end after each object keeps the output at one JSON object per line.
void print_result(const LookupResult& r) {
    out(QString::fromUtf8(r.to_json_line()) + u'\n');
}

} // namespace

// Discogs and Spotify give at most one result here, MusicBrainz may give several. The results are
// collected first and printed after the search, so a search that throws prints no result line.
// Finding nothing prints nothing and still returns 0.
int cmd_lookup(const QStringList& args) {
    Args a(QStringLiteral("lookup --source musicbrainz|discogs|spotify --artist A --title T"),
           QStringLiteral("prints one JSON line per lookup result, with all fields"));
    a.option(QStringLiteral("source"), QStringLiteral("the service to ask"), QStringLiteral("SERVICE"))
        .option(QStringLiteral("artist"), QStringLiteral("the artist to look for"), QStringLiteral("A"))
        .option(QStringLiteral("title"), QStringLiteral("the title to look for"), QStringLiteral("T"));
    if (const auto status = a.parse(args, 0, 0)) return *status;
    // Lower case is used for all comparisons below, so "Discogs" is accepted too.
    const QString source = a.value(QStringLiteral("source")).toLower();
    const QString artist = a.value(QStringLiteral("artist")), title = a.value(QStringLiteral("title"));
    if (source != QLatin1String("musicbrainz") && source != QLatin1String("discogs") &&
        source != QLatin1String("spotify"))
        return a.bad(QStringLiteral("--source must be musicbrainz, discogs or spotify"));
    try {
        QList<LookupResult> results;
        if (source == QLatin1String("discogs")) {
            // The outcome is not tested here: the Discogs search is tried with or without a stored
            // token, while Spotify stops when its credentials cannot be loaded.
            _discogs_load_token();
            if (auto r = discogs_search(artist, title)) results << *r;
        } else if (source == QLatin1String("spotify")) {
            if (!_spotify_load_creds()) {
                err(QStringLiteral("Spotify is not connected: store client_id and client_secret in "
                                   "~/.sorvane_spotify.json\n"));
                return 1;
            }
            if (auto r = spotify_search(artist, title)) results << *r;
        } else {
            results = mb_search(artist, title);
        }
        for (const LookupResult& r : results) print_result(r);
    } catch (const OnlineError& e) {
        err(e.message() + u'\n');
        return 1;
    }
    return 0;
}

// The local checks come first, the file and then the key, so the lookup starts only when both are
// there.
int cmd_fingerprint(const QStringList& args) {
    Args a(QStringLiteral("fingerprint FILE"), QStringLiteral("prints the AcoustID result as one JSON line"));
    if (const auto status = a.parse(args, 1, 1)) return *status;
    const QString path = a.operands().first();
    // A folder fails this test too and gets the same message.
    if (!QFileInfo(path).isFile()) {
        err(QStringLiteral("%1: no such file\n").arg(path));
        return 1;
    }
    const QString key = _acoustid_load_key();
    if (key.isEmpty()) {
        err(QStringLiteral(
            "No AcoustID API key: store one as {\"api_key\": \"…\"} in ~/.sorvane_acoustid.json\n"));
        return 1;
    }
    try {
        // No match prints nothing and leaves the status at 0, so a caller must look at the output
        // to tell the two cases apart.
        if (auto r = acoustid_lookup(path, key)) print_result(*r);
    } catch (const OnlineError& e) {
        err(e.message() + u'\n');
        return 1;
    }
    return 0;
}

} // namespace sorvane::cli
