// Discogs: OAuth 1.0a signing, the PIN flow, the stored token and the database search.
#include "core/i18n.h"
#include "core/online/credentials.h"
#include "core/online/discogs.h"
#include "core/online/http.h"
#include "core/online/settings.h"
#include "mock_server.h"

#include <QDateTime>
#include <QRegularExpression>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// The signatures expected in OAuthHeaderMatchesValuesComputedByHand were computed with these two
// values; changing either one means working those signatures out again.
const char* CONSUMER_KEY = "AbCdEfGhIjKlMnOpQrSt";
const char* CONSUMER_SECRET = "AbCdEfGhIjKlMnOpQrStUvWxYzAbCdEf";

// Calls the Discogs code inside the test process, so settings are made through real environment
// variables and the token lives in process-wide state that has to be reset around each test. The
// order of the members matters: api must exist before api_url asks for its address, and home must
// be in place before SetUp() touches the token file.
class Discogs : public ::testing::Test {
protected:
    MockServer api;
    TempHome home;
    EnvVar api_url{"SORVANE_DISCOGS_API_URL", api.url()};
    // Kept apart from the API address, so a test can tell that the page for the user is built from
    // the web address. Nothing is requested from it.
    EnvVar web_url{"SORVANE_DISCOGS_WEB_URL", "https://web.test"};
    EnvVar ck{"SORVANE_DISCOGS_CONSUMER_KEY", CONSUMER_KEY};
    EnvVar cs{"SORVANE_DISCOGS_CONSUMER_SECRET", CONSUMER_SECRET};
    EnvVar contact{"SORVANE_CONTACT_EMAIL", "dev@sorvane.invalid"};
    void SetUp() override {
        // Forgets when the last search was sent, so the first search of a test is not held back by
        // the one before it.
        _discogs_last_req = 0;
        // An empty pair clears the token in memory as well as the file, so no test starts out
        // connected because of an earlier one.
        _discogs_save_token({}, {});
    }
    // Runs before the members are destroyed, so the temporary home still exists while the token is
    // removed.
    void TearDown() override { _discogs_save_token({}, {}); }

    // Answers every database search with `body`.
    void answer(const std::string& body) { api.get("/database/search", body); }
};

// The header's parameters as name -> encoded value.
std::map<QString, QString> header_params(const QString& header) {
    std::map<QString, QString> out;
    // The leading word "OAuth" is skipped because no equals sign and quote follow it. From
    // oauth_token="tokTOK" the groups are oauth_token and tokTOK.
    static const QRegularExpression re(QStringLiteral("(\\w+)=\"([^\"]*)\""));
    for (auto it = re.globalMatch(header); it.hasNext();) {
        const auto m = it.next();
        out[m.captured(1)] = m.captured(2);
    }
    return out;
}

// The mock server hands header values over percent-decoded; compare in that form.
QString as_received(const QString& header) {
    // A signature sent as "4CzR%2Fjn..." arrives as "4CzR/jn...", so a freshly built header has to
    // go through the same decoding before the two can be equal.
    return QString::fromUtf8(QByteArray::fromPercentEncoding(header.toUtf8()));
}

} // namespace

// Nonce and timestamp are passed in, which makes the signature repeatable. The first case has no
// token, so oauth_token is missing from the header; the second has one and adds search parameters.
TEST_F(Discogs, OAuthHeaderMatchesValuesComputedByHand) {
    // Expected values worked out independently (HMAC-SHA1 over the base text, Base64).
    EXPECT_EQ(_discogs_oauth_header_with("GET", "http://127.0.0.1:8080/oauth/request_token", "", "",
                                         {{"oauth_callback", "oob"}}, "0123456789abcdef0123456789abcdef",
                                         "1700000000"),
              "OAuth oauth_callback=\"oob\", oauth_consumer_key=\"AbCdEfGhIjKlMnOpQrSt\", "
              "oauth_nonce=\"0123456789abcdef0123456789abcdef\", "
              "oauth_signature=\"4CzR%2FjnTDC4zV0ypmbfOLNVXHe0%3D\", "
              "oauth_signature_method=\"HMAC-SHA1\", oauth_timestamp=\"1700000000\", oauth_version=\"1.0\"");

    // A blank is %20 in the signature base and the header; the method is upper-cased;
    // the token secret (with a slash) joins the key; search parameters follow in name order.
    EXPECT_EQ(
        _discogs_oauth_header_with("get", "https://api.discogs.com/database/search", "tokTOK", "sec/ret",
                                   {{"q", "Daft Punk One More Time"}, {"type", "release"}, {"per_page", "5"}},
                                   "ffeeddccbbaa99887766554433221100", "1700000123"),
        "OAuth oauth_consumer_key=\"AbCdEfGhIjKlMnOpQrSt\", "
        "oauth_nonce=\"ffeeddccbbaa99887766554433221100\", "
        "oauth_signature=\"VMzZQgez9CKuJI04LYwZPRICHh8%3D\", oauth_signature_method=\"HMAC-SHA1\", "
        "oauth_timestamp=\"1700000123\", oauth_token=\"tokTOK\", oauth_version=\"1.0\", per_page=\"5\", "
        "q=\"Daft%20Punk%20One%20More%20Time\", type=\"release\"");
}

// Covers the variant that picks nonce and timestamp itself. Two calls with the same arguments must
// still differ in their nonce.
TEST_F(Discogs, NonceIsFreshRandomHexAndTimestampIsNow) {
    const auto a = header_params(_discogs_oauth_header("GET", "https://x.test/a", "", ""));
    const auto b = header_params(_discogs_oauth_header("GET", "https://x.test/a", "", ""));
    static const QRegularExpression hex32(QStringLiteral("^[0-9a-f]{32}$"));
    EXPECT_TRUE(hex32.match(a.at("oauth_nonce")).hasMatch()) << a.at("oauth_nonce").toStdString();
    EXPECT_NE(a.at("oauth_nonce"), b.at("oauth_nonce"));
    // Two seconds of tolerance, because the clock may move on between building the header and
    // reading the time here.
    EXPECT_LE(std::abs(a.at("oauth_timestamp").toLongLong() - QDateTime::currentSecsSinceEpoch()), 2);
    // An empty token leaves the parameter out altogether instead of sending it with an empty
    // value.
    EXPECT_EQ(a.count("oauth_token"), 0u);
}

// The nonce and timestamp cannot be foreseen, so the test reads them from the header the server
// saw and builds the header again with them. Equal texts then prove that method, address,
// parameters and key all went into the signature as expected.
TEST_F(Discogs, RequestTokenFlow) {
    api.get("/oauth/request_token",
            "oauth_token=reqTok&oauth_token_secret=reqSec&oauth_callback_confirmed=true", 200,
            "application/x-www-form-urlencoded");
    const auto [token, secret] = _discogs_get_request_token();
    EXPECT_EQ(token, "reqTok");
    EXPECT_EQ(secret, "reqSec");
    const SeenRequest r = api.last();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("User-Agent"), "Keldrith_-_Sorvane_v1.0.0 +dev@sorvane.invalid");
    const QString auth = QString::fromStdString(r.header("Authorization"));
    const auto p = header_params(auth);
    EXPECT_EQ(p.at("oauth_callback"), "oob");
    EXPECT_EQ(p.count("oauth_token"), 0u);
    // the signature checks out with an empty token secret (key ends in "&")
    EXPECT_EQ(auth, as_received(_discogs_oauth_header_with("GET", api.url() + "/oauth/request_token", "", "",
                                                           {{"oauth_callback", "oob"}}, p.at("oauth_nonce"),
                                                           p.at("oauth_timestamp"))));
    EXPECT_EQ(_discogs_authorize_url(token), "https://web.test/de/oauth/authorize?oauth_token=reqTok");
}

// Covers two kinds of failure: an answer with status 200 whose secret is empty, and an error
// status. The first must not be taken for a usable token pair.
TEST_F(Discogs, TokenAnswersWithoutBothTokensFail) {
    api.get("/oauth/request_token", "oauth_token=reqTok&oauth_token_secret=", 200, "text/plain");
    EXPECT_THROW(_discogs_get_request_token(), OnlineError);
    api.srv().Post("/oauth/access_token", [](const httplib::Request&, httplib::Response& res) {
        res.status = 401;
        res.set_content("Invalid verifier", "text/plain");
    });
    try {
        _discogs_get_access_token("reqTok", "reqSec", "1234");
        // Reached when no exception was thrown; without it a call that wrongly succeeds would pass
        // unnoticed.
        FAIL();
    } catch (const OnlineError& e) {
        // The message comes from the status line; the body "Invalid verifier" is not part of it.
        EXPECT_EQ(e.message(), "HTTP Error 401: Unauthorized");
    }
}

TEST_F(Discogs, AccessTokenFlowSignsWithTheRequestTokenAndTrimmedPin) {
    api.srv().Post("/oauth/access_token", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("oauth_token=accTok&oauth_token_secret=acc%2FSec",
                        "application/x-www-form-urlencoded");
    });
    // The PIN has blanks and a line break around it, as a pasted text may have. They must be gone
    // before signing, since the verifier is part of the signed text.
    const auto [token, secret] = _discogs_get_access_token("reqTok", "reqSec", "  A1B2C3 \n");
    EXPECT_EQ(token, "accTok");
    // The answer is form-encoded, so "acc%2FSec" has to be decoded to "acc/Sec" before it is
    // stored or used as a key.
    EXPECT_EQ(secret, "acc/Sec");
    const SeenRequest r = api.last();
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.header("Content-Length"), "0"); // an empty body
    EXPECT_EQ(r.header("Content-Type"), "application/x-www-form-urlencoded");
    const QString auth = QString::fromStdString(r.header("Authorization"));
    const auto p = header_params(auth);
    EXPECT_EQ(p.at("oauth_verifier"), "A1B2C3");
    EXPECT_EQ(p.at("oauth_token"), "reqTok");
    // Signed with the request token's secret, not with the new one, which the client does not have
    // until this answer arrives.
    EXPECT_EQ(auth, as_received(_discogs_oauth_header_with("POST", api.url() + "/oauth/access_token",
                                                           "reqTok", "reqSec", {{"oauth_verifier", "A1B2C3"}},
                                                           p.at("oauth_nonce"), p.at("oauth_timestamp"))));
}

// Saving writes the file and also updates the token held in memory; saving an empty pair undoes
// both.
TEST_F(Discogs, TokenFileIsOwnerOnlyAndDeletedOnDisconnect) {
    ::umask(0); // even a permissive umask must not widen the file
    _discogs_save_token("accTok", "accSec");
    ::umask(022);
    EXPECT_EQ(_discogs_token(), "accTok");
    EXPECT_EQ(home.mode(DISCOGS_TOKEN_FILE), 0600u);
    // Compares the exact bytes, so the order of the keys and the blanks after colons and commas
    // are part of the file format checked here.
    EXPECT_EQ(home.read(DISCOGS_TOKEN_FILE), QByteArray(R"({"token": "accTok", "secret": "accSec"})"));
    EXPECT_EQ(home.entries(), QStringList{DISCOGS_TOKEN_FILE}); // no temporary left behind

    _discogs_save_token({}, {});
    EXPECT_FALSE(home.exists(DISCOGS_TOKEN_FILE));
    // With the file gone there is nothing to load, and the text in memory stays empty.
    EXPECT_FALSE(_discogs_load_token());
    EXPECT_EQ(_discogs_token(), "");
}

// Goes through three files in turn: a complete one, one that is not JSON and one without a secret.
// The return value and the texts held in memory are checked separately, because they do not always
// agree.
TEST_F(Discogs, LoadingKeepsHeldTextsOnFailureAndCountsAnEmptySecretAsConnected) {
    {
        // Writes the file directly instead of through _discogs_save_token(), which would set the
        // texts in memory too and hide what loading does.
        QFile f(home.path(DISCOGS_TOKEN_FILE));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(R"({"token": "t1", "secret": "s1"})");
    }
    EXPECT_TRUE(_discogs_load_token());
    EXPECT_EQ(_discogs_token_secret(), "s1");
    {
        QFile f(home.path(DISCOGS_TOKEN_FILE));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write("not json");
    }
    EXPECT_FALSE(_discogs_load_token());
    // A file that cannot be parsed leaves the earlier token in place rather than clearing it.
    EXPECT_EQ(_discogs_token(), "t1");
    {
        QFile f(home.path(DISCOGS_TOKEN_FILE));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(R"({"token": "t2"})");
    }
    // Without a secret loading reports false, yet the new token replaces "t1" and the old secret
    // "s1" is dropped, so the two never come from different files.
    EXPECT_FALSE(_discogs_load_token());
    EXPECT_EQ(_discogs_token(), "t2"); // held: searches are signed with an empty secret
    EXPECT_EQ(_discogs_token_secret(), "");
}

// The same search text is encoded in two ways, and a signature built from the form with plus signs
// would not match. Both forms are checked on a single request.
TEST_F(Discogs, SearchUrlUsesPlusForBlanksWhileTheSignatureUsesPercent20) {
    answer(R"({"results": []})");
    _discogs_save_token("accTok", "accSec");
    // An empty result list gives an empty optional, not an exception. The outer blanks of both
    // texts are trimmed before they are joined with one blank.
    EXPECT_FALSE(discogs_search(" Daft Punk", "One More Time ").has_value());
    const SeenRequest r = api.last();
    EXPECT_EQ(r.target, "/database/search?q=Daft+Punk+One+More+Time&type=release&per_page=5");
    EXPECT_EQ(r.header("User-Agent"), "Keldrith_-_Sorvane_v1.0.0 +dev@sorvane.invalid");
    const QString auth = QString::fromStdString(r.header("Authorization"));
    // The header arrives decoded, so the blanks in q show as blanks here although they were sent
    // as %20. The parameters are in name order, per_page before q, unlike in the URL.
    EXPECT_TRUE(
        auth.endsWith(R"(oauth_version="1.0", per_page="5", q="Daft Punk One More Time", type="release")"))
        << auth.toStdString();
    const auto p = header_params(auth);
    EXPECT_EQ(auth, as_received(_discogs_oauth_header_with(
                        "GET", api.url() + "/database/search", "accTok", "accSec",
                        {{"q", "Daft Punk One More Time"}, {"type", "release"}, {"per_page", "5"}},
                        p.at("oauth_nonce"), p.at("oauth_timestamp"))));
}

// SetUp() left no token behind, so the search goes out without an Authorization header. Empty
// texts still produce "q=" and are not refused.
TEST_F(Discogs, SearchWithoutTokenIsUnsignedAndEmptyTextsAreStillSent) {
    answer(R"({"results": []})");
    EXPECT_FALSE(discogs_search("", "").has_value());
    const SeenRequest r = api.last();
    EXPECT_EQ(r.target, "/database/search?q=&type=release&per_page=5");
    EXPECT_FALSE(r.has_header("Authorization"));
}

// Each case serves one search result and compares the complete lookup result made from it.
TEST_F(Discogs, FirstResultMapsToALookupResult) {
    // hit is the JSON text of the first search result, want the lookup result it must turn into,
    // and name appears in the failure message.
    struct Case {
        const char* name;
        QString artist, title;
        std::string hit;
        LookupResult want;
    };
    // Builds an expected result. Fields that are not passed keep their defaults and are compared
    // as well, because to_json_line() is applied to both sides.
    auto result = [](QString title, QString artist, QString album, QString albumartist, QString date,
                     QString genre, QString comment, QString display, QString cover) {
        LookupResult r;
        r.title = title, r.artist = artist, r.album = album, r.albumartist = albumartist, r.date = date;
        r.genre = genre, r.comment = comment, r._display = display, r._cover_url = cover;
        return r;
    };
    // The release title is split at the first " - ": " Various  -  Hits - Vol 2 " gives the artist
    // "Various" and the album "Hits - Vol 2". Without a separator the whole title is the album and
    // the artist part stays empty, so the display text starts with the dash. A year of 0 or ""
    // leaves out the date and the brackets.
    const Case cases[] = {
        {"full hit; the searched artist is kept", "daft punk", "one more time",
         R"({"title": "Daft Punk - Discovery", "style": ["French House", "Disco"], "genre": ["Electronic"],
             "label": ["Virgin", "EMI"], "catno": "V2940", "year": "2001", "cover_image": "https://img.test/c.jpg"})",
         result("one more time", "daft punk", "Discovery", "Daft Punk", "2001", "French House",
                "Label: Virgin  Cat: V2940", "Daft Punk — Discovery (2001)", "https://img.test/c.jpg")},
        {"empty artist takes the release artist; genre when no style; NONE catalogue number", "", "Track",
         R"({"title": " Various  -  Hits - Vol 2 ", "style": [], "genre": ["Pop"], "label": ["Lbl"], "catno": "NONE",
             "year": 1999})",
         result("Track", "Various", "Hits - Vol 2", "Various", "1999", "Pop", "Label: Lbl",
                "Various — Hits - Vol 2 (1999)", "")},
        {"title without separator, no label, none catalogue number, year zero", "A", "T",
         R"({"title": "Untitled", "catno": "None", "year": 0})",
         result("T", "A", "Untitled", "", "", "", "Label: ", " — Untitled", "")},
        {"empty year text", "A", "T", R"({"title": "X - Y", "catno": "", "year": ""})",
         result("T", "A", "Y", "X", "", "", "Label: ", "X — Y", "")},
    };
    // Captured by reference in the handler, so one route can serve a new body for each case. It is
    // set before the search starts, and the search blocks until the answer is in, so the two
    // threads do not use it at the same time.
    std::string current;
    api.srv().Get("/database/search", [&current](const httplib::Request&, httplib::Response& res) {
        res.set_content(current, "application/json");
    });
    for (const Case& c : cases) {
        // A second result is appended to show that the first one is used and the rest are ignored.
        current =
            std::string(R"({"pagination": {}, "results": [)") + c.hit + R"(, {"title": "Second - Hit"}]})";
        // Without this reset, each case after the first would wait out the pause between searches
        // that SearchFailuresAndRateLimit checks.
        _discogs_last_req = 0;
        const auto r = discogs_search(c.artist, c.title);
        ASSERT_TRUE(r.has_value()) << c.name;
        EXPECT_EQ(r->to_json_line(), c.want.to_json_line()) << c.name;
    }
}

// A failed search counts for the pause too: the second call has to wait although the first brought
// nothing.
TEST_F(Discogs, SearchFailuresAndRateLimit) {
    api.get("/database/search", "Too Many Requests", 429, "text/plain");
    double first_end = 0;
    try {
        discogs_search("a", "b");
        FAIL();
    } catch (const OnlineError& e) {
        // Taken once the first call has failed, so the pause is measured from its end to the
        // arrival of the second request.
        first_end = steady_now();
        EXPECT_EQ(e.message(), "Discogs nicht erreichbar: HTTP Error 429: Too Many Requests");
    }
    EXPECT_THROW(discogs_search("a", "b"), OnlineError);
    const auto seen = api.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The pause is about one second; the bound is slightly lower to allow for timer inaccuracy.
    EXPECT_GE(seen[1].at - first_end, 0.99);
}

TEST_F(Discogs, PinFlowNeedsTheApplicationCredentials) {
    // Overrides the secret set by the fixture with an empty one, while the consumer key stays set.
    // One missing half is enough to refuse.
    EnvVar no_secret("SORVANE_DISCOGS_CONSUMER_SECRET", "");
    // Points to a file that does not exist, so a settings file on the machine running the tests
    // cannot supply the secret.
    set_settings_file_path(home.path("no-such-settings.json"));
    // the user reads why in their language, not the names of installation settings
    for (const QString& lang : {"de", "en", "ru"}) {
        set_current_lang(lang);
        try {
            _discogs_get_request_token();
            FAIL();
        } catch (const OnlineError& e) {
            // The expected text is looked up after the language was switched, so both sides use
            // the same language.
            EXPECT_EQ(e.message(), _("discogs_not_configured"));
            EXPECT_FALSE(e.message().contains("SORVANE_")) << e.message().toStdString();
        }
    }
    // Language and settings path are process-wide. Other tests compare German messages, so both
    // are put back.
    set_current_lang("de");
    set_settings_file_path({});
    // The missing secret is noticed before anything is sent.
    EXPECT_EQ(api.count(), 0u);
}
