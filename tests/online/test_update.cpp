// The update check: version rule, version document, endpoint failures and the CLI.
#include "core/online/http.h"
#include "core/online/settings.h"
#include "core/online/update.h"
#include "mock_server.h"

#include <QUrl>

#include <QProcess>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

// Checks the update check from the bottom up: comparing versions, reading the version document,
// fetching it from a mock server, and finally the command-line program that prints the outcome.
// The endpoint comes from an environment variable, so each test points it at its own server or
// path before the check runs. Problems in a document are thrown by the parser, but
// check_for_update turns them into an outcome with a kind and an error text. Versions are lists of
// whole numbers, and one unreadable part turns the whole version into the single number 0.
TEST(VersionRule, ComparesWholeNumbersPartByPart) {
    struct Case {
        const char* a;
        const char* b;
        int want;
    };
    const Case cases[] = {
        {"1.0.1", "1.0.0", 1},
        {"1.0.0", "1.0.0", 0},
        {"0.9.9", "1.0.0", -1},
        {"1.0", "1.0.0", -1}, // a proper prefix is older
        {"1.0.0.1", "1.0.0", 1},
        {"1.10.0", "1.9.0", 1},    // numbers, not text
        {"1.02", "1.2", 0},        // leading zeros
        {" 1 . 2 ", "1.2", 0},     // blanks around parts
        {"1.0-beta", "1.0.0", -1}, // unreadable: the single number 0
        {"", "0", 0},
        {"v1.2", "0", 0},
        {"1..2", "0", 0},
        {"-1", "0", 0},
        // parts longer than any machine integer
        {"1.1234567890123456789012345", "1.1234567890123456789012344", 1},
        {"1.99999999999999999999999999", "2", -1},
        {"1.0000000000000000000000000000001", "1.1", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compare_versions(c.a, c.b), c.want) << c.a << " vs " << c.b;
        // Swapping the sides must reverse the sign, so each case also tests the opposite order.
        EXPECT_EQ(compare_versions(c.b, c.a), -c.want) << c.b << " vs " << c.a;
    }
    EXPECT_EQ(_ver("1.0-beta"), std::vector<QString>{"0"});
    // Parts are kept as digit texts without leading zeros, so their length is not bound by an
    // integer type.
    EXPECT_EQ(_ver("010.2"), (std::vector<QString>{"10", "2"}));
}

TEST(VersionDocument, ReadsTheVersionMemberAndRefusesNonObjects) {
    EXPECT_EQ(parse_version_document(R"({"version": " 1.2.3 "})"), "1.2.3");
    EXPECT_EQ(parse_version_document(R"({"version": 2})"), "2");
    // A missing member is not an error; the empty text later compares like version 0 and so never
    // counts as newer.
    EXPECT_EQ(parse_version_document(R"({"other": "9"})"), "");
    // The first four are valid JSON but not objects, and they are refused just like broken or
    // empty input.
    for (const char* bad : {R"(["1.0.1"])", "\"1.0.1\"", "42", "null", "{broken", ""})
        EXPECT_THROW(parse_version_document(bad), OnlineError) << bad;
    // The byte 0xFF cannot occur in UTF-8, so the document is refused instead of being read with a
    // replacement character.
    EXPECT_THROW(parse_version_document(QByteArray("{\"version\": \"1.\xff\"}")), OnlineError);
}

// The default address suits tests that use a single document; check_with is for those that need
// several answers from the same server.
class UpdateCheck : public ::testing::Test {
protected:
    MockServer srv;
    EnvVar url{"SORVANE_UPDATE_VERSION_URL", srv.url() + "/version.json"};

    // Serves `body` on a path of its own (a path's first handler stays in force).
    UpdateOutcome check_with(const std::string& body, int status = 200) {
        const std::string path = "/v" + std::to_string(++served_);
        srv.get(path, body, status);
        // Lives until the function returns, so the address is in force during the check.
        EnvVar u{"SORVANE_UPDATE_VERSION_URL", srv.url() + QString::fromStdString(path)};
        return check_for_update("1.0.0");
    }
    int served_ = 0;
};

TEST_F(UpdateCheck, OutcomesFollowTheVersionRule) {
    struct Case {
        std::string body;
        UpdateOutcome::Kind want;
    };
    // Only a strictly newer version is available. Equal, older, unreadable and missing versions
    // all give None, and Failed is left for an answer that is no version document.
    const Case cases[] = {
        {R"({"version": "1.0.1"})", UpdateOutcome::Available},
        {R"({"version": "1.0.0"})", UpdateOutcome::None},
        {R"({"version": "0.9.9"})", UpdateOutcome::None},
        {R"({"version": "1.0"})", UpdateOutcome::None},
        {R"({"version": "1.0.0.1"})", UpdateOutcome::Available},
        {R"({"version": "1.10.0"})", UpdateOutcome::Available},
        {R"({"version": "1.0000000000000000000000001"})", UpdateOutcome::Available},
        {R"({"version": "1.0-beta"})", UpdateOutcome::None},
        {R"({"name": "no version"})", UpdateOutcome::None},
        {R"(["1.0.1"])", UpdateOutcome::Failed},
    };
    for (const Case& c : cases) {
        // A fresh server for each case lets them all use the same path.
        MockServer one;
        EnvVar u{"SORVANE_UPDATE_VERSION_URL", one.url() + "/version.json"};
        one.get("/version.json", c.body);
        const UpdateOutcome o = check_for_update("1.0.0");
        EXPECT_EQ(o.kind, c.want) << c.body;
        if (o.kind == UpdateOutcome::Available) {
            // Cuts the version out of the body: 13 characters stand before it and 2 after it. For
            // "1.0.1" the body has 20 characters, and 20 - 15 leaves 5.
            EXPECT_EQ(o.latest.toStdString(), c.body.substr(13, c.body.size() - 15));
        }
    }
}

TEST_F(UpdateCheck, SendsItsUserAgent) {
    check_with(R"({"version": "1.0.0"})");
    ASSERT_EQ(srv.count(), 1u);
    EXPECT_EQ(srv.last().header("User-Agent"), "Keldrith_-_Sorvane_1.0.0");
}

TEST_F(UpdateCheck, FailuresCarryTheirMessage) {
    // No exception is expected here: the HTTP status arrives in the error text, and so does the
    // parse error below.
    UpdateOutcome o = check_with("gone", 404);
    EXPECT_EQ(o.kind, UpdateOutcome::Failed);
    EXPECT_TRUE(o.error.startsWith("HTTP Error 404")) << o.error.toStdString();

    o = check_with("{not json");
    EXPECT_EQ(o.kind, UpdateOutcome::Failed);
    EXPECT_TRUE(o.error.contains("JSON")) << o.error.toStdString();
}

TEST_F(UpdateCheck, AnOversizedAnswerIsAFailure) {
    // The padding alone fills the cap, so the text around it exceeds it. The version is newer than
    // 1.0.0, so a check that accepted the body would report Available.
    const std::string big = R"({"version": "1.0.1", "pad": ")" + std::string(UPDATE_BODY_CAP, 'x') + "\"}";
    const UpdateOutcome o = check_with(big);
    EXPECT_EQ(o.kind, UpdateOutcome::Failed);
    EXPECT_TRUE(o.error.contains("longer")) << o.error.toStdString();
}

TEST_F(UpdateCheck, UnreachableEndpointFails) {
    int port = 0;
    {
        // Started only to obtain a port; the server is gone at the end of the block, and the
        // request then finds nobody listening.
        MockServer gone;
        port = gone.port();
    }
    EnvVar u{"SORVANE_UPDATE_VERSION_URL", QStringLiteral("http://127.0.0.1:%1/version.json").arg(port)};
    const UpdateOutcome o = check_for_update("1.0.0");
    EXPECT_EQ(o.kind, UpdateOutcome::Failed);
    EXPECT_FALSE(o.error.isEmpty());
}

// A server that accepts and never answers: the check ends on its limit with the time-out
// text (a shorter limit than the window's keeps the test quick).
TEST_F(UpdateCheck, SilentServerEndsWithTheTimeOut) {
    srv.srv().Get("/silent", [this](const httplib::Request&, httplib::Response& res) {
        // Waits at most 150 times 100 ms, which is 15 seconds and well over the limit of the
        // check. Looking at stopping() lets the server shut down without sitting out the rest.
        for (int i = 0; i < 150 && !srv.stopping(); ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        res.set_content("{}", "application/json");
    });
    EnvVar u{"SORVANE_UPDATE_VERSION_URL", srv.url() + "/silent"};
    // The second argument is the limit in seconds, and the expected text is built from the same
    // number.
    const UpdateOutcome o = check_for_update("1.0.0", 1);
    EXPECT_EQ(o.kind, UpdateOutcome::Failed);
    EXPECT_EQ(o.error, timeout_message(1));
}

TEST(UpdateSettings, DefaultsNeverNameARealHost) {
    for (const char* name :
         {"SORVANE_WEBSITE_URL", "SORVANE_MANUAL_URL_DE", "SORVANE_MANUAL_URL_EN",
          "SORVANE_UPDATE_VERSION_URL", "SORVANE_UPDATE_DOWNLOAD_WIN", "SORVANE_UPDATE_DOWNLOAD_MAC"}) {
        // A variable set from outside replaces the default, so there is no default to look at.
        if (qEnvironmentVariableIsSet(name)) continue;
        const QString host = QUrl(setting(name)).host();
        // The top-level domain .example is reserved for documentation, so no real host can have
        // such a name.
        EXPECT_TRUE(host.endsWith(".example")) << name << " " << host.toStdString();
    }
    // Set only after the loop, which would otherwise skip both names.
    EnvVar de{"SORVANE_MANUAL_URL_DE", "https://m.example/de"};
    EnvVar en{"SORVANE_MANUAL_URL_EN", "https://m.example/en"};
    EXPECT_EQ(manual_url("de"), "https://m.example/de");
    // Only German has a manual of its own; the other languages get the English one.
    for (const char* lang : {"en", "es", "it", "pl", "ru"})
        EXPECT_EQ(manual_url(lang), "https://m.example/en");
    EnvVar site{"SORVANE_WEBSITE_URL", "https://www.maker.example/start"};
    // The name is just the host, without scheme and path.
    EXPECT_EQ(website_name(), "www.maker.example");
}

namespace {
struct CliRun {
    int status;
    QString out, err;
};
// Runs the built program and collects its exit status and both output streams. The child inherits
// the environment, so the addresses set by a test reach it too. Waiting up to 60 seconds comes
// first, because the status and the full output exist only after the end.
CliRun cli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(SORVANE_CLI), args);
    p.waitForFinished(60000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}
} // namespace

TEST_F(UpdateCheck, CliPrintsOneLinePerOutcome) {
    srv.get("/version.json", R"({"version": "1.2.0"})");
    // Uses the fixture's address; the later runs override it within their own blocks.
    CliRun r = cli({"update-check"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "available\t1.2.0\n");

    MockServer none;
    none.get("/version.json", R"({"version": "1.0.0"})");
    {
        EnvVar u{"SORVANE_UPDATE_VERSION_URL", none.url() + "/version.json"};
        r = cli({"update-check"});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, "none\t1.0.0\n");
    }
    MockServer bad;
    bad.get("/version.json", R"([1])");
    {
        EnvVar u{"SORVANE_UPDATE_VERSION_URL", bad.url() + "/version.json"};
        r = cli({"update-check"});
        // A failed check is told apart by its exit status, while "none" and "available" both end
        // with 0.
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.out.startsWith("failed\t")) << r.out.toStdString();
        // The error text must not add line breaks, so that a caller can read one line per outcome.
        EXPECT_EQ(r.out.count('\n'), 1);
    }
}

TEST(VersionCompareCli, PrintsTheOrder) {
    const std::pair<QStringList, QString> cases[] = {
        {{"1.0.1", "1.0.0"}, ">\n"}, {{"1.0", "1.0.0"}, "<\n"},    {{"1.02", "1.2"}, "=\n"},
        {{"1.0-beta", "0"}, "=\n"},  {{"1.10.0", "1.9.0"}, ">\n"},
    };
    for (const auto& [args, want] : cases) {
        const CliRun r = cli(QStringList{"version-compare"} + args);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, want) << args.join(' ').toStdString();
    }
    // A missing argument gives status 2, distinct from the 1 of a failed check.
    EXPECT_EQ(cli({"version-compare", "1"}).status, 2);
}
