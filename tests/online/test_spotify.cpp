// Spotify: client-credentials token with its fixed lifetime, search with audio features.
#include "core/online/credentials.h"
#include "core/online/http.h"
#include "core/online/spotify.h"
#include "mock_server.h"

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Tests the Spotify search from the token request to the finished lookup result. One mock server
// issues tokens and another answers the search and the audio features, so the requests to each can
// be counted apart. A search first needs a token, then asks for tracks, and then asks for the
// features of the first track, which give tempo and key. Token, credentials and clock outlive a
// single call, so the fixture sets them before each test and clears the clock and the token
// afterwards.
const char* TRACK = R"({"tracks": {"items": [
  {"id": "trk1", "name": "One More Time", "track_number": 1,
   "artists": [{"name": "Daft Punk"}, {"name": "Romanthony"}],
   "album": {"name": "Discovery", "release_date": "2001-03-12",
             "images": [{"url": "https://img.test/640.jpg"}, {"url": "https://img.test/300.jpg"}]}},
  {"id": "trk2", "name": "Other"}]}})";

// The handlers read these members at each request, so a test changes an answer by assigning a
// member, without registering the path again.
class Spotify : public ::testing::Test {
protected:
    MockServer accounts, api;
    // Receives the credentials file that SetUp writes.
    TempHome home;
    EnvVar accounts_url{"SORVANE_SPOTIFY_ACCOUNTS_URL", accounts.url()};
    EnvVar api_url{"SORVANE_SPOTIFY_API_URL", api.url()};
    // Seconds shown by the replaced clock; a test moves time on by assigning it.
    double now = 1000;
    std::string features = R"({"tempo": 123.0, "key": 1, "mode": 0})";
    int features_status = 200;
    std::string search = TRACK;
    int token_status = 200;
    std::string token_body; // the body of the last token request

    void SetUp() override {
        set_monotonic_clock([this] { return now; });
        // A token kept from an earlier test would suppress the token request that this one counts.
        _spotify_forget_token();
        _spotify_save_creds("my-client", "my-secret");
        accounts.srv().Post("/api/token", [this](const httplib::Request& req, httplib::Response& res) {
            token_body = req.body;
            res.status = token_status;
            // The request is already counted when the handler runs, so the first token is "tok1"
            // and the second "tok2". The stated lifetime of 60 seconds differs on purpose from the
            // one the client applies.
            res.set_content(R"({"access_token": "tok)" + std::to_string(accounts.count()) +
                                R"(", "token_type": "Bearer", "expires_in": 60})",
                            "application/json");
        });
        api.srv().Get("/v1/search", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(search, "application/json");
        });
        api.srv().Get(R"(/v1/audio-features/(.*))", [this](const httplib::Request&, httplib::Response& res) {
            res.status = features_status;
            res.set_content(features, "application/json");
        });
    }
    void TearDown() override {
        // The installed clock reads a member of this fixture, so it has to be removed before the
        // fixture is destroyed.
        set_monotonic_clock({});
        _spotify_forget_token();
    }
};

} // namespace

TEST_F(Spotify, TokenRequestUsesClientCredentials) {
    ASSERT_TRUE(_spotify_ensure_token());
    const SeenRequest r = accounts.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(token_body, "grant_type=client_credentials");
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    // Identifier and secret travel only in this header, joined by a colon and encoded in Base64;
    // the form body holds just the grant type.
    EXPECT_EQ(r.header("Authorization"),
              "Basic " + QByteArray("my-client:my-secret").toBase64().toStdString());
}

TEST_F(Spotify, TokenIsReusedForAnHourLessAMinuteWhateverTheAnswerSays) {
    ASSERT_TRUE(spotify_search("Daft Punk", "One More Time"));
    EXPECT_EQ(accounts.count(), 1u);
    EXPECT_EQ(api.last().header("Authorization"), "Bearer tok1");
    // The token dates from 1000 and lasts 3600 - 60 = 3540 seconds, so at 4539.9 it still serves.
    // Had the 60 seconds of the answer counted, a second token would be requested here.
    now = 1000 + 3539.9;
    ASSERT_TRUE(spotify_search("Daft Punk", "One More Time"));
    EXPECT_EQ(accounts.count(), 1u);
    // The end itself is excluded: at exactly 4540 a new token is fetched.
    now = 1000 + 3540;
    ASSERT_TRUE(spotify_search("Daft Punk", "One More Time"));
    EXPECT_EQ(accounts.count(), 2u);
    EXPECT_EQ(api.last().header("Authorization"), "Bearer tok2");
}

TEST_F(Spotify, NoCredentialsOrARefusedTokenGiveNothing) {
    token_status = 401;
    EXPECT_FALSE(spotify_search("a", "b").has_value());
    // Without a token the search is not sent at all.
    EXPECT_EQ(api.count(), 0u);

    _spotify_save_creds("", "");
    EXPECT_FALSE(_spotify_ensure_token());
    EXPECT_EQ(accounts.count(), 1u); // the refused try only
}

TEST_F(Spotify, QueryTextAndRequest) {
    struct Case {
        QString artist, title;
        std::string target;
    };
    // With an artist, both parts carry a field name; with a title alone, the plain text is the
    // query.
    const Case cases[] = {
        {"Daft Punk", "One More Time",
         "/v1/search?q=artist%3ADaft%20Punk%20track%3AOne%20More%20Time&type=track&limit=5"},
        {"", "One More Time", "/v1/search?q=One%20More%20Time&type=track&limit=5"},
        {"AC/DC", "T.N.T.", "/v1/search?q=artist%3AAC/DC%20track%3AT.N.T.&type=track&limit=5"},
    };
    for (const Case& c : cases) {
        spotify_search(c.artist, c.title);
        const auto seen = api.seen();
        // A successful search is followed by a features request, so the last request is not the
        // search. Looking from the back finds the newest one, not that of an earlier case.
        const auto it = std::find_if(seen.rbegin(), seen.rend(),
                                     [](const SeenRequest& r) { return r.path == "/v1/search"; });
        ASSERT_NE(it, seen.rend());
        EXPECT_EQ(it->target, c.target);
        EXPECT_EQ(it->header("User-Agent").find("Sorvane"), std::string::npos); // no program User-Agent
    }
    EXPECT_EQ(api.last().target, "/v1/audio-features/trk1");
}

TEST_F(Spotify, FirstTrackMapsToALookupResult) {
    const auto r = spotify_search("Daft Punk", "One More Time");
    ASSERT_TRUE(r.has_value());
    LookupResult want;
    want.title = "One More Time";
    // All artists are joined here, unlike the MusicBrainz lookup, which takes the first.
    want.artist = want.albumartist = "Daft Punk, Romanthony";
    want.album = "Discovery";
    want.date = "2001";
    want.tracknumber = "1";
    want.bpm = "123";
    want.key = "C#m";
    want._display = "Daft Punk, Romanthony — One More Time";
    want._cover_url = "https://img.test/640.jpg";
    // Comparing the serialised lines covers all the fields written there at once, including those
    // that must stay empty.
    EXPECT_EQ(r->to_json_line(), want.to_json_line());
}

TEST_F(Spotify, MissingPiecesStayEmpty) {
    search =
        R"({"tracks": {"items": [{"id": "t", "name": "N", "artists": [{"name": "A"}], "album": {"name": "Al"}}]}})";
    // Failing features cost only tempo and key; the track itself is still returned.
    features_status = 404;
    const auto r = spotify_search("A", "N");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->_cover_url, "");
    EXPECT_EQ(r->tracknumber, "");
    EXPECT_EQ(r->date, "");
    EXPECT_EQ(r->bpm, "");
    EXPECT_EQ(r->key, "");
    EXPECT_EQ(r->album, "Al");

    // An empty list and an answer without "tracks" both mean no result, not an exception.
    search = R"({"tracks": {"items": []}})";
    EXPECT_FALSE(spotify_search("A", "N").has_value());
    search = R"({"error": "x"})";
    EXPECT_FALSE(spotify_search("A", "N").has_value());
}

TEST_F(Spotify, TempoAndKeyFromAudioFeatures) {
    struct Case {
        std::string features;
        QString bpm, key;
    };
    // Tempo and key are judged separately, so an unusable key or mode leaves the tempo in place.
    // Ties go to the even number: 127.5 gives 128, but 126.5 gives 126. A tempo of 0 counts as
    // unknown.
    const Case cases[] = {
        {R"({"tempo": 127.5, "key": 1, "mode": 0})", "128", "C#m"},
        {R"({"tempo": 126.5, "key": 9, "mode": 1})", "126", "A"},
        {R"({"tempo": 126.49, "key": 9})", "126", "A"}, // mode absent: major
        {R"({"tempo": 0, "key": -1, "mode": 1})", "", ""},
        {R"({"key": 11, "mode": 0})", "", "Bm"},                // tempo absent
        {R"({"tempo": 90.7})", "91", ""},                       // key absent counts as -1
        {R"({"tempo": 100, "key": 12, "mode": 1})", "100", ""}, // outside the pitch classes
        {R"({"tempo": 100, "key": "C", "mode": 1})", "100", ""},
        {R"({"tempo": 100, "key": 2, "mode": "minor"})", "100", ""},
        {R"(not json)", "", ""},
    };
    for (const Case& c : cases) {
        features = c.features;
        const auto r = spotify_search("A", "B");
        ASSERT_TRUE(r.has_value());
        EXPECT_EQ(r->bpm, c.bpm) << c.features;
        EXPECT_EQ(r->key, c.key) << c.features;
    }
}

TEST_F(Spotify, SearchFailuresReachTheCallerUnchanged) {
    MockServer broken;
    broken.get("/v1/search", "bad gateway", 502, "text/plain");
    // Replaces only the API address. The token still comes from the fixture's server, so the
    // failure can only be that of the search.
    EnvVar url("SORVANE_SPOTIFY_API_URL", broken.url());
    try {
        spotify_search("a", "b");
        FAIL();
    } catch (const TimeoutError&) {
        FAIL();
    } catch (const OnlineError& e) {
        // The message has no service name in front, unlike that of a MusicBrainz search.
        EXPECT_EQ(e.message(), "HTTP Error 502: Bad Gateway");
    }
}

TEST(SpotifyRounding, HalvesGoToTheEvenNeighbour) {
    EXPECT_EQ(round_half_even(127.5), 128);
    EXPECT_EQ(round_half_even(126.5), 126);
    // 125.5 and 126.5 both end at 126, which tells this rule from rounding halves up.
    EXPECT_EQ(round_half_even(125.5), 126);
    EXPECT_EQ(round_half_even(0.5), 0);
    EXPECT_EQ(round_half_even(127.4999), 127);
    EXPECT_EQ(round_half_even(127.5001), 128);
    EXPECT_EQ(spotify_key_name(0, 1), "C");
    // The second argument is the mode: 0 adds the "m" of minor, 1 adds nothing. Pitch classes
    // between two natural notes are spelled with a sharp.
    EXPECT_EQ(spotify_key_name(10, 0), "A#m");
    EXPECT_EQ(spotify_key_name(-1, 0), "");
}

TEST(SpotifyCredentials, FileIsOwnerOnlyAndEmptyTextsAreWrittenToo) {
    TempHome home;
    _spotify_save_creds("id1", "sec1");
    EXPECT_EQ(home.mode(SPOTIFY_CREDS_FILE), 0600u);
    EXPECT_EQ(home.read(SPOTIFY_CREDS_FILE), QByteArray(R"({"client_id": "id1", "client_secret": "sec1"})"));
    _spotify_save_creds("", "");
    EXPECT_EQ(home.read(SPOTIFY_CREDS_FILE), QByteArray(R"({"client_id": "", "client_secret": ""})"));
    // Checked again because rewriting the file must not widen its permissions.
    EXPECT_EQ(home.mode(SPOTIFY_CREDS_FILE), 0600u);
    EXPECT_FALSE(_spotify_load_creds());

    // Written directly, so that the values read below must come from the file and not from an
    // earlier save. Closing flushes them before the load.
    QFile f(home.path(SPOTIFY_CREDS_FILE));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(R"({"client_id": "x", "client_secret": "y"})");
    f.close();
    EXPECT_TRUE(_spotify_load_creds());
    EXPECT_EQ(_spotify_client_id(), "x");
    EXPECT_EQ(_spotify_client_secret(), "y");
    // Leaves empty credentials behind instead of "x" and "y".
    _spotify_save_creds("", "");
}
