// MusicBrainz recording search, Cover Art Archive and plain image downloads.
#include "core/online/http.h"
#include "core/online/musicbrainz.h"
#include "mock_server.h"

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Runs the search, cover and image functions against a local mock server, whose address reaches
// them through two environment variables. A test registers answers by path, makes the call, then
// compares both the returned value and the requests that the server recorded. Search failures
// surface as OnlineError, while a failed picture download is only an empty optional. The searches
// share one piece of state, _mb_last_req, which holds back a search that comes too soon after the
// previous one.
class MusicBrainz : public ::testing::Test {
protected:
    // Declared before the variables below, since members are initialised in order and their
    // initialisers call mb.url().
    MockServer mb;
    EnvVar mb_url{"SORVANE_MUSICBRAINZ_URL", mb.url()};
    EnvVar caa_url{"SORVANE_COVERART_URL", mb.url()};
    EnvVar contact{"SORVANE_CONTACT_EMAIL", "dev@sorvane.invalid"};
    // Zeroed so that the spacing between searches does not carry over from the previous test and
    // slow this one.
    void SetUp() override { _mb_last_req = 0; }
};

// The first recording has two credited artists, two releases and two media, so it shows which of
// several entries is taken. The other two lack releases, or a date and an artist.
const char* RECORDINGS = R"({"recordings": [
  {"id": "r1", "title": "One More Time", "artist-credit": [{"artist": {"name": "Daft Punk"}}, {"artist": {"name": "Other"}}],
   "releases": [{"id": "rel-1", "title": "Discovery", "date": "2001-03-12",
                 "media": [{"tracks": [{"number": "1", "recording": {"id": "r1"}}, {"number": "2", "recording": {"id": "zz"}}]},
                           {"tracks": [{"number": "B3", "recording": {"id": "r1"}}]}]},
                {"id": "rel-2", "title": "Later"}]},
  {"id": "r2", "title": "Lonely", "artist-credit": [{"artist": {"name": "Solo"}}]},
  {"id": "r3", "title": "Undated", "artist-credit": [], "releases": [{"id": "rel-3", "title": "Some Album"}]}
]})";

} // namespace

TEST_F(MusicBrainz, QueryIsBuiltFromTitleAndArtistAndEncoded) {
    mb.get("/ws/2/recording", R"({"recordings": []})");
    struct Case {
        QString artist, title;
        std::string target;
    };
    // An empty artist or title drops its whole clause together with the " AND ". Encoding works on
    // UTF-8 bytes, so "ö" becomes %C3%B6; a space becomes %20 rather than a plus, and the slash in
    // "AC/DC" stays as it is.
    const Case cases[] = {
        {"Daft Punk", "One More Time",
         "/ws/2/"
         "recording?query=recording%3A%22One%20More%20Time%22%20AND%20artist%3A%22Daft%20Punk%22&fmt=json&"
         "limit=8"},
        {"", "Around the World",
         "/ws/2/recording?query=recording%3A%22Around%20the%20World%22&fmt=json&limit=8"},
        {"AC/DC", "", "/ws/2/recording?query=artist%3A%22AC/DC%22&fmt=json&limit=8"},
        {"Björk", "Say \"Hi\"",
         "/ws/2/"
         "recording?query=recording%3A%22Say%20%22Hi%22%22%20AND%20artist%3A%22Bj%C3%B6rk%22&fmt=json&limit="
         "8"},
    };
    for (const Case& c : cases) {
        // Without this reset each further case would wait about a second.
        _mb_last_req = 0;
        EXPECT_TRUE(mb_search(c.artist, c.title).isEmpty());
        EXPECT_EQ(mb.last().target, c.target);
    }
    // The optional third argument replaces the default of 8 in the limit parameter.
    _mb_last_req = 0;
    mb_search("a", "b", 3);
    EXPECT_TRUE(mb.last().target.ends_with("&fmt=json&limit=3"));
    EXPECT_EQ(mb.last().header("User-Agent"), "Keldrith_-_Sorvane_v1.0.0 (dev@sorvane.invalid)");
}

TEST_F(MusicBrainz, EmptyArtistAndTitleSendNothing) {
    EXPECT_TRUE(mb_search("", "").isEmpty());
    EXPECT_EQ(mb.count(), 0u);
}

TEST_F(MusicBrainz, RecordingsMapToLookupResultsInAnswerOrder) {
    mb.get("/ws/2/recording", RECORDINGS);
    const QList<LookupResult> r = mb_search("Daft Punk", "One More Time");
    ASSERT_EQ(r.size(), 3);

    EXPECT_EQ(r[0].title, "One More Time");
    // Only the first credited artist is used, for the track and the album alike; "Other" is
    // dropped.
    EXPECT_EQ(r[0].artist, "Daft Punk");
    EXPECT_EQ(r[0].albumartist, "Daft Punk");
    EXPECT_EQ(r[0].album, "Discovery");
    EXPECT_EQ(r[0].date, "2001");
    // Recording r1 appears as "1" on the first medium and as "B3" on the second, while "2" belongs
    // to another recording.
    EXPECT_EQ(r[0].tracknumber, "B3"); // the last matching track wins
    EXPECT_EQ(r[0]._release_id, "rel-1");
    EXPECT_EQ(r[0]._display, "Daft Punk — One More Time  (Discovery, 2001)");
    // Joining the six texts checks in one comparison that each of them is empty.
    EXPECT_EQ(r[0].genre + r[0].bpm + r[0].energy + r[0].comment + r[0].key + r[0]._cover_url, "");

    // no releases: no album, date or release, and no parenthesis
    EXPECT_EQ(r[1].album, "");
    EXPECT_EQ(r[1].date, "");
    EXPECT_EQ(r[1]._release_id, "");
    EXPECT_EQ(r[1].tracknumber, "");
    EXPECT_EQ(r[1]._display, "Solo — Lonely");

    // a release without date, no artist credit
    EXPECT_EQ(r[2].artist, "");
    // The separator stays even when the artist is empty, so the text starts with a blank.
    EXPECT_EQ(r[2]._display, " — Undated  (Some Album)");
    EXPECT_EQ(r[2]._release_id, "rel-3");
}

TEST_F(MusicBrainz, FailuresBecomeNotReachable) {
    mb.get("/ws/2/recording", "oops", 503);
    try {
        mb_search("a", "b");
        FAIL();
    } catch (const TimeoutError&) {
        // Handlers are tried in order, so the narrower type stands first: an HTTP status must not
        // be reported as a time-out.
        FAIL() << "not a time-out";
    } catch (const OnlineError& e) {
        EXPECT_EQ(e.message(), "MusicBrainz nicht erreichbar: HTTP Error 503: Service Unavailable");
    }
}

TEST_F(MusicBrainz, InvalidJsonBecomesNotReachable) {
    mb.get("/ws/2/recording", "<html>busy</html>", 200, "text/html");
    try {
        mb_search("a", "b");
        FAIL();
    } catch (const OnlineError& e) {
        // The status is 200 here, so the failure comes from parsing. Only the prefix is compared,
        // as the rest is the parser's own wording.
        EXPECT_TRUE(e.message().startsWith("MusicBrainz nicht erreichbar: ")) << e.message().toStdString();
    }
}

TEST_F(MusicBrainz, SearchesStartASecondAfterThePreviousOneEndedAlsoAfterAFailure) {
    // Atomic because the handler runs on a server thread. The first call is answered with 500, the
    // later ones with an empty result.
    std::atomic<int> calls{0};
    mb.srv().Get("/ws/2/recording", [&](const httplib::Request&, httplib::Response& res) {
        if (calls++ == 0) {
            res.status = 500;
            res.set_content("no", "text/plain");
        } else {
            res.set_content(R"({"recordings": []})", "application/json");
        }
    });
    EXPECT_THROW(mb_search("a", "b"), OnlineError);
    // Taken after the call has returned, so slightly later than the end the client itself noted.
    // The bounds of 0.99 instead of 1 leave room for that difference.
    const double first_end = steady_now();
    mb_search("a", "b");
    const double second_end = steady_now();
    mb_search("a", "b");
    const auto seen = mb.seen();
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_GE(seen[1].at - first_end, 0.99);
    EXPECT_GE(seen[2].at - second_end, 0.99);
    // The upper bound shows that a failure does not lengthen the wait beyond the usual second.
    EXPECT_LT(seen[1].at - first_end, 1.5);
}

TEST_F(MusicBrainz, CoverArtFollowsTheRedirectToTheImage) {
    // Four marker bytes and eight letters give the length of 12. The "j" ends the escape \xe0; a
    // letter from a to f in its place would be read as part of it.
    const std::string jpeg("\xff\xd8\xff\xe0jpegdata", 12);
    mb.srv().Get("/release/rel-1/front", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("/images/rel-1.jpg", 307);
    });
    mb.get("/images/rel-1.jpg", jpeg, 200, "image/jpeg");
    const auto cover = fetch_cover_art("rel-1");
    ASSERT_TRUE(cover.has_value());
    EXPECT_EQ(*cover, QByteArray(jpeg.data(), qsizetype(jpeg.size())));
    // The first request is the one before the redirect; last() would give the image request.
    EXPECT_EQ(mb.seen().front().header("User-Agent"), "Keldrith_-_Sorvane_v1.0.0 (dev@sorvane.invalid)");
}

TEST_F(MusicBrainz, NoCoverGivesNothingWithoutFailing) {
    mb.get("/release/rel-9/front", "not found", 404, "text/plain");
    EXPECT_FALSE(fetch_cover_art("rel-9").has_value());
    EXPECT_FALSE(fetch_cover_art("").has_value());
    EXPECT_EQ(mb.count(), 1u); // the empty identifier sent nothing
}

TEST_F(MusicBrainz, ReleaseIdentifierStaysInsideItsPathSegment) {
    EXPECT_FALSE(fetch_cover_art("../admin?x=1").has_value());
    // Nothing is registered for this path, so only the target matters. Slash, question mark and
    // equals sign are encoded, which keeps the identifier from adding segments or a query.
    EXPECT_EQ(mb.last().target, "/release/..%2Fadmin%3Fx%3D1/front");
}

TEST_F(MusicBrainz, UrlImagesUseThePlusUserAgentAndGiveNothingOnFailure) {
    mb.get("/pic.png", "PNGDATA", 200, "image/png");
    mb.get("/gone.png", "", 410, "text/plain");
    // The fallback "none" differs from the picture, so an empty optional fails the comparison.
    EXPECT_EQ(fetch_url_image(mb.url() + "/pic.png").value_or("none"), QByteArray("PNGDATA"));
    EXPECT_EQ(mb.last().header("User-Agent"), "Keldrith_-_Sorvane_v1.0.0 +dev@sorvane.invalid");
    EXPECT_FALSE(fetch_url_image(mb.url() + "/gone.png").has_value());
    EXPECT_FALSE(fetch_url_image("").has_value());
    EXPECT_FALSE(fetch_url_image("ftp://127.0.0.1/x").has_value());
}

// Pictures are bounded by the editor's cover limit: one over it is no cover, one just
// under it comes back whole; a search answer is bounded by the JSON cap.
TEST_F(MusicBrainz, PicturesOverTheCoverLimitAndFloodedSearchesAreRefused) {
    const std::string head("\xff\xd8\xff\xe0", 4);
    // With the four head bytes the sizes are 19922948 and 20971524, the second being four bytes
    // more than 20 MiB.
    const std::string under = head + std::string(19 * 1024 * 1024, 'j');
    const std::string over = head + std::string(20 * 1024 * 1024, 'j');
    mb.get("/release/small/front", under, 200, "image/jpeg");
    mb.get("/release/huge/front", over, 200, "image/jpeg");
    mb.get("/huge.jpg", over, 200, "image/jpeg");
    EXPECT_EQ(fetch_cover_art("small").value_or(QByteArray()).size(), qsizetype(under.size()));
    EXPECT_FALSE(fetch_cover_art("huge").has_value());
    EXPECT_FALSE(fetch_url_image(mb.url() + "/huge.jpg").has_value());

    // Blanks are valid JSON white space, so the refusal comes from the length and not from a
    // syntax error. At 1 MiB a block, the ninth block passes the cap of 8388608 bytes.
    const std::string block(1 << 20, ' ');
    mb.srv().Get("/ws/2/recording", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
            // Returning false ends the otherwise endless answer, either when the server stops or
            // when the client has hung up.
            return !mb.stopping() && sink.is_writable() && sink.write(block.data(), block.size());
        });
    });
    try {
        mb_search("A", "T");
        ADD_FAILURE() << "no failure";
    } catch (const OnlineError& e) {
        EXPECT_EQ(e.message(),
                  QStringLiteral("MusicBrainz nicht erreichbar: answer longer than 8388608 bytes"));
    }
}
