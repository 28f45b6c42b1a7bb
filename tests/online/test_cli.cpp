// sorvane-cli lookup and fingerprint against mock servers.
#include "mock_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sorvane::test;

namespace {

// Holds what one finished sorvane-cli process left behind. run() fills it by position, so the
// members must stay in the order exit code, stdout, stderr.
struct CliRun {
    int code = -1;
    QString out, err;
};

// Runs the real command-line program as a child process. The settings go into env, which is handed
// to the child and leaves the test process's own environment alone, so a test may change env or
// the home folder between two runs and the next child sees the new state.
class Cli : public ::testing::Test {
protected:
    MockServer server;
    TempHome home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();

    // A single mock server plays all the services, so they are told apart by request path alone,
    // such as /ws/2/recording for MusicBrainz and /v1/search for Spotify.
    void SetUp() override {
        for (const char* name : {"SORVANE_MUSICBRAINZ_URL", "SORVANE_COVERART_URL", "SORVANE_DISCOGS_API_URL",
                                 "SORVANE_DISCOGS_WEB_URL", "SORVANE_SPOTIFY_ACCOUNTS_URL",
                                 "SORVANE_SPOTIFY_API_URL", "SORVANE_ACOUSTID_URL"})
            env.insert(name, server.url());
        // Moves the child's home to the temporary folder, so the credential files it finds are the
        // ones a test put there with write_home().
        env.insert("HOME", home.dir());
        env.insert("SORVANE_DISCOGS_CONSUMER_KEY", "AbCdEfGhIjKlMnOpQrSt");
        env.insert("SORVANE_DISCOGS_CONSUMER_SECRET", "AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEf");
    }

    // Blocks the test thread until the child exits, up to 60 s, while the mock server answers from
    // its own thread. Each call starts a fresh process, so nothing carries over between runs
    // except the files in home and the entries in env.
    CliRun run(const QStringList& args) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(SORVANE_CLI), args);
        p.waitForFinished(60000);
        return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                QString::fromUtf8(p.readAllStandardError())};
    }

    // Returns void because ASSERT_TRUE needs that; a failed open leaves this helper but not the
    // calling test. The file is closed when f goes out of scope, so the data is on disk before a
    // later run() starts the child.
    void write_home(const QString& name, const QByteArray& data) {
        QFile f(home.path(name));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
};

// Text that is not a JSON object gives an empty object, so the checks that follow fail on empty
// values instead of crashing.
QJsonObject line_object(const QString& line) {
    return QJsonDocument::fromJson(line.toUtf8()).object();
}

// The 14 keys of a printed result. Adding a field to the output means adding it here too, since
// the lookup test compares the number of keys as well as their names.
const QStringList ALL_FIELDS = {"title",       "artist",   "album",       "albumartist", "date",
                                "tracknumber", "genre",    "bpm",         "key",         "energy",
                                "comment",     "_display", "_release_id", "_cover_url"};

} // namespace

// The second recording has just an id and a title, which shows that a result without artist or
// release still gets its own line.
TEST_F(Cli, MusicBrainzLookupPrintsOneJsonLinePerResultWithEveryField) {
    server.get("/ws/2/recording", R"({"recordings": [
        {"id": "r1", "title": "Télé", "artist-credit": [{"artist": {"name": "Björk"}}],
         "releases": [{"id": "rel", "title": "Album", "date": "1997"}]},
        {"id": "r2", "title": "Two"}]})");
    const CliRun r = run({"lookup", "--source", "musicbrainz", "--artist", "Björk", "--title", "Télé"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
    // Has to stop the test on a mismatch, because lines[0] and lines[1] are read below.
    ASSERT_EQ(lines.size(), 2);
    const QJsonObject first = line_object(lines[0]);
    // An equal count together with the contains() loop proves the exact set of keys: a missing
    // field fails the loop, an extra one fails the count.
    EXPECT_EQ(first.keys().size(), ALL_FIELDS.size());
    for (const QString& f : ALL_FIELDS) EXPECT_TRUE(first.contains(f)) << f.toStdString();
    EXPECT_EQ(first.value("artist").toString(), "Björk");
    EXPECT_EQ(first.value("_display").toString(), "Björk — Télé  (Album, 1997)");
    EXPECT_EQ(first.value("_release_id").toString(), "rel");
    EXPECT_EQ(line_object(lines[1]).value("title").toString(), "Two");
}

// A failed lookup leaves stdout empty, so a caller that reads JSON lines from it gets no half
// result; the message goes to stderr.
TEST_F(Cli, FailuresPrintTheirMessageAndExitOne) {
    server.get("/ws/2/recording", "down", 503, "text/plain");
    const CliRun r = run({"lookup", "--source", "musicbrainz", "--artist", "A", "--title", "T"});
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.err.trimmed(), "MusicBrainz nicht erreichbar: HTTP Error 503: Service Unavailable");
    EXPECT_EQ(r.out, "");
}

// Exit code 2 marks a wrong call, as opposed to 1 for a lookup that failed. The three cases are an
// unknown source, an option without its value and a command without its file.
TEST_F(Cli, BadArgumentsShowUsage) {
    EXPECT_EQ(run({"lookup", "--source", "napster", "--artist", "A", "--title", "T"}).code, 2);
    EXPECT_EQ(run({"lookup", "--source"}).code, 2);
    EXPECT_EQ(run({"fingerprint"}).code, 2);
}

TEST_F(Cli, DiscogsLookupUsesTheStoredToken) {
    write_home(".sorvane_discogs_token.json", R"({"token": "accTok", "secret": "accSec"})");
    server.get("/database/search", R"({"results": [{"title": "Daft Punk - Discovery", "label": ["Virgin"],
                                                     "catno": "none", "year": "2001"}]})");
    const CliRun r =
        run({"lookup", "--source", "discogs", "--artist", "Daft Punk", "--title", "Digital Love"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = line_object(r.out.trimmed());
    // The release title "Daft Punk - Discovery" is split at the separator, and the right part
    // becomes the album.
    EXPECT_EQ(o.value("album").toString(), "Discovery");
    // The catalogue number "none" counts as absent, so no "Cat:" part follows the label.
    EXPECT_EQ(o.value("comment").toString(), "Label: Virgin");
    EXPECT_EQ(o.value("_display").toString(), "Daft Punk — Discovery (2001)");
    EXPECT_NE(server.last().header("Authorization").find("oauth_token=\"accTok\""), std::string::npos);
    // The token secret takes part in signing and must not show up in either output stream.
    EXPECT_EQ(r.err.contains("accSec") || r.out.contains("accSec"), false);
}

TEST_F(Cli, SpotifyLookupWithStoredCredentials) {
    EXPECT_EQ(run({"lookup", "--source", "spotify", "--artist", "A", "--title", "N"}).code,
              1); // not connected
    // Without stored credentials the lookup ends before any request is sent.
    EXPECT_EQ(server.count(), 0u);
    write_home(".sorvane_spotify.json", R"({"client_id": "id", "client_secret": "secret"})");
    server.srv().Post("/api/token", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(R"({"access_token": "T"})", "application/json");
    });
    server.get("/v1/search", R"({"tracks": {"items": [{"id": "t1", "name": "N", "artists": [{"name": "A"}],
                                 "album": {"name": "Al", "release_date": "1999-01-01"}}]}})");
    server.get("/v1/audio-features/t1", R"({"tempo": 127.5, "key": 1, "mode": 0})");
    const CliRun r = run({"lookup", "--source", "spotify", "--artist", "A", "--title", "N"});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = line_object(r.out.trimmed());
    // The tempo is rounded to a whole number: 127.5 becomes 128.
    EXPECT_EQ(o.value("bpm").toString(), "128");
    // Key 1 is C# when counted in semitones from C = 0, and mode 0 means minor, hence the "m".
    EXPECT_EQ(o.value("key").toString(), "C#m");
    EXPECT_EQ(o.value("date").toString(), "1999");
}

// Replaces fpcalc with a shell script, so no real audio is needed. Three runs follow: without a
// stored key, with a key and a match, and with a script that fails.
TEST_F(Cli, FingerprintPrintsTheMatch) {
    QTemporaryDir bin;
    const QString script = bin.filePath("fpcalc");
    {
        // The inner block closes the script before it is run; Linux refuses to execute a file that
        // is still open for writing.
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '{\"duration\": 10.2, \"fingerprint\": \"FP\"}'\n");
    }
    QFile::setPermissions(script, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    env.insert("SORVANE_FPCALC", script);
    QTemporaryDir music;
    const QString track = music.filePath("track.mp3");
    {
        QFile f(track);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not really audio");
    }

    // no key stored yet
    CliRun r = run({"fingerprint", track});
    EXPECT_EQ(r.code, 1);
    EXPECT_FALSE(r.err.isEmpty());

    write_home(".sorvane_acoustid.json", R"({"api_key": "K"})");
    server.get("/v2/lookup", R"({"status": "ok", "results": [{"score": 0.9, "recordings": [{"title": "T",
                                 "artists": [{"name": "A"}]}]}]})");
    r = run({"fingerprint", track});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QJsonObject o = line_object(r.out.trimmed());
    EXPECT_EQ(o.value("title").toString(), "T");
    EXPECT_EQ(o.value("_display").toString(), "A — T");
    // The duration 10.2 reported by the script is sent as the whole number 10.
    EXPECT_EQ(server.last().target,
              "/v2/lookup?client=K&meta=recordings+releases+artists+compress&duration=10&fingerprint=FP");

    // fpcalc failing on the file
    {
        QFile f(script);
        // Truncating keeps the file and its permissions, so the new script is still executable
        // without another setPermissions().
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("#!/bin/sh\necho 'ERROR: unsupported' >&2\nexit 1\n");
    }
    r = run({"fingerprint", track});
    EXPECT_EQ(r.code, 1);
    // What fpcalc wrote to stderr is passed on behind the prefix "fpcalc: ".
    EXPECT_EQ(r.err.trimmed(), "fpcalc: ERROR: unsupported");
}
