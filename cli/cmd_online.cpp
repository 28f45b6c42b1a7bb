// sorvane-cli lookup / fingerprint: the online clients from the command line.
#include "cli/commands.h"
#include "online/acoustid.h"
#include "online/discogs.h"
#include "online/http.h"
#include "online/musicbrainz.h"
#include "online/spotify.h"

#include <QFileInfo>

namespace sorvane::cli {

namespace {

// One JSON object per line, so a reader can take the output line by line.
void print_result(const LookupResult& r) { out(QString::fromUtf8(r.to_json_line()) + u'\n'); }

} // namespace

int cmd_lookup(const QStringList& args) {
    const QString usage = QStringLiteral("usage: sorvane-cli lookup --source musicbrainz|discogs|spotify --artist A --title T\n");
    QString source, artist, title;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Every option here needs a value, so an argument in last place is wrong whatever it is.
        // The ++i steps below rely on this check to stay inside the list.
        if (i + 1 >= args.size()) {
            err(usage);
            return 2;
        }
        // Lower case lets "Discogs" match; artist and title are passed on as typed.
        if (a == QLatin1String("--source")) source = args[++i].toLower();
        else if (a == QLatin1String("--artist")) artist = args[++i];
        else if (a == QLatin1String("--title")) title = args[++i];
        else {
            err(usage);
            return 2;
        }
    }
    // Also catches a call without --source, because source is then still empty.
    if (source != QLatin1String("musicbrainz") && source != QLatin1String("discogs") &&
        source != QLatin1String("spotify")) {
        err(usage);
        return 2;
    }
    try {
        // Results are collected before printing, so a search that throws OnlineError leaves
        // standard output empty. Discogs and Spotify add at most one entry, MusicBrainz a whole
        // list.
        QList<LookupResult> results;
        if (source == QLatin1String("discogs")) {
            _discogs_load_token();
            if (auto r = discogs_search(artist, title)) results << *r;
        } else if (source == QLatin1String("spotify")) {
            // Stops before the search when no credentials are loaded. The Discogs branch goes on
            // to its search either way.
            if (!_spotify_load_creds()) {
                err(QStringLiteral("Spotify is not connected: store client_id and client_secret in ~/.sorvane_spotify.json\n"));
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
    // Finding nothing is no failure: no line is printed and the status is 0.
    return 0;
}

int cmd_fingerprint(const QStringList& args) {
    if (args.size() != 1) {
        err(QStringLiteral("usage: sorvane-cli fingerprint FILE\n"));
        return 2;
    }
    const QString path = args.first();
    // False for a folder as well as for a path that does not exist.
    if (!QFileInfo(path).isFile()) {
        err(QStringLiteral("%1: no such file\n").arg(path));
        return 1;
    }
    // File and key are both checked before the lookup, so either problem ends with 1 and its own
    // message.
    const QString key = _acoustid_load_key();
    if (key.isEmpty()) {
        err(QStringLiteral("No AcoustID API key: store one as {\"api_key\": \"…\"} in ~/.sorvane_acoustid.json\n"));
        return 1;
    }
    try {
        // No match prints nothing and still returns 0.
        if (auto r = acoustid_lookup(path, key)) print_result(*r);
    } catch (const OnlineError& e) {
        err(e.message() + u'\n');
        return 1;
    }
    return 0;
}

} // namespace sorvane::cli
