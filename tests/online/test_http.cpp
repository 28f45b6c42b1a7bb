// HTTP access under a total limit, encoding helpers and installation settings.
#include "core/online/http.h"
#include "core/online/settings.h"
#include "mock_server.h"

#include <QJsonArray>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Runs `fn`, expecting a failure of exactly type E; returns its message.
template <class E, class Fn> QString failure_of(Fn fn) {
    // The time-out handler comes first so that a time-out is told apart from other failures; a
    // handler for a more general type placed above it would catch it instead. This is what lets
    // callers check that a failure was not a time-out.
    try {
        fn();
    } catch (const TimeoutError& e) {
        // Decided at compile time: for the expected type the function returns here, for the other
        // one it goes on to report a failure. ADD_FAILURE is used because it does not return by
        // itself and so works in a function with a result.
        if constexpr (std::is_same_v<E, TimeoutError>) return e.message();
        ADD_FAILURE() << "unexpected time-out: " << e.message().toStdString();
        return e.message();
    } catch (const OnlineError& e) {
        if constexpr (std::is_same_v<E, OnlineError>) return e.message();
        ADD_FAILURE() << "expected a time-out, got: " << e.message().toStdString();
        return e.message();
    }
    // Reached when fn came back without throwing one of the two types.
    ADD_FAILURE() << "no failure";
    return {};
}

// Sleeps in small steps so that a stopping server is not held up.
void nap(MockServer& s, double sec) {
    // Used by handlers that delay their answer. It looks at stopping() about every 20 ms, so
    // ending a test does not have to wait for the full delay.
    const double end = steady_now() + sec;
    while (steady_now() < end && !s.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

} // namespace

TEST(HttpGet, ReturnsTheBodyAndSendsTheGivenHeaders) {
    MockServer s;
    s.get("/hello", "hello", 200, "text/plain");
    // The query is part of the address and must reach the server unchanged, while the route itself
    // is found by its path.
    const QByteArray body =
        _http_get(s.url() + "/hello?x=1", {{"User-Agent", "Probe/1"}, {"X-Extra", "v w"}});
    EXPECT_EQ(body, QByteArray("hello"));
    const SeenRequest r = s.last();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, "/hello?x=1");
    EXPECT_EQ(r.header("User-Agent"), "Probe/1");
    EXPECT_EQ(r.header("X-Extra"), "v w");
}

TEST(HttpGet, BinaryBodiesComeBackWhole) {
    MockServer s;
    // The length is given because the text contains zero bytes; without it the string would end
    // after the first 8 of its 16 bytes. Comparing all 16 shows that the body is not treated as
    // zero-terminated text on the way.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
    s.get("/img", bytes, 200, "image/png");
    EXPECT_EQ(_http_get(s.url() + "/img"), QByteArray(bytes.data(), qsizetype(bytes.size())));
}

TEST(HttpGet, StatusesOutside200To299AreFailuresButNotTimeouts) {
    MockServer s;
    s.get("/404", "missing", 404);
    s.get("/500", "broken", 500);
    s.get("/204", "", 204);
    EXPECT_EQ(failure_of<OnlineError>([&] { _http_get(s.url() + "/404"); }), "HTTP Error 404: Not Found");
    EXPECT_EQ(failure_of<OnlineError>([&] { _http_get(s.url() + "/500"); }),
              "HTTP Error 500: Internal Server Error");
    // A 204 has no body but is a success, so it gives an empty array and no exception.
    EXPECT_EQ(_http_get(s.url() + "/204"), QByteArray());
}

// An ordinary redirect is followed to its target, while one that leads to another scheme has to
// fail.
TEST(HttpGet, FollowsRedirectsOverHttpOnly) {
    MockServer s;
    s.srv().Get("/from",
                [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/to", 302); });
    s.srv().Get("/to", [](const httplib::Request&, httplib::Response& res) {
        res.set_content("arrived", "text/plain");
    });
    s.srv().Get("/to-file", [](const httplib::Request&, httplib::Response& res) {
        res.set_redirect("file:///etc/passwd", 302);
    });
    EXPECT_EQ(_http_get(s.url() + "/from"), QByteArray("arrived"));
    // a server must not be able to send the client to local files
    const QString msg = failure_of<OnlineError>([&] { _http_get(s.url() + "/to-file"); });
    // The wording is not fixed here, so the check is limited to there being a message at all.
    EXPECT_FALSE(msg.isEmpty());
}

// Starts a server just to learn a port number and stops it again, so that nothing is listening
// there when the request is made.
TEST(HttpGet, RefusedConnectionIsAnOrdinaryFailure) {
    int port;
    {
        MockServer gone;
        port = gone.port();
    }
    const QString msg =
        failure_of<OnlineError>([&] { _http_get(QStringLiteral("http://127.0.0.1:%1/x").arg(port), {}, 5); });
    EXPECT_FALSE(msg.isEmpty());
    // Checks the wording as well as the type, so the user is not told about a time-out when the
    // connection was refused.
    EXPECT_FALSE(msg.startsWith(QStringLiteral("Zeitüberschreitung")));
}

// Each byte arrives well within the wait limit, so a limit on single waits would let this go on:
// 1000 bytes at one per 0.5 s take about 500 s. The total limit of 2 s has to end it.
TEST(HttpGet, SlowDripEndsAtTheTotalLimit) {
    MockServer s;
    s.srv().Get("/drip", [&s](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(1000, "text/plain", [&s](size_t, size_t, httplib::DataSink& sink) {
            // Returning false ends the answer, which lets the handler's thread finish when the
            // client has hung up or the server is stopping.
            if (s.stopping() || !sink.is_writable()) return false;
            sink.write("x", 1);
            nap(s, 0.5);
            return true;
        });
    });
    const double start = steady_now();
    const QString msg = failure_of<TimeoutError>([&] { _http_get(s.url() + "/drip", {}, 2); });
    const double elapsed = steady_now() - start;
    EXPECT_EQ(msg, QStringLiteral("Zeitüberschreitung nach 2 s"));
    EXPECT_GE(elapsed, 1.95); // libcurl's millisecond timer may fire a hair early
    // The upper bound shows that the limit cuts in while data is still arriving, not at some later
    // check.
    EXPECT_LT(elapsed, 2.5);
}

// The counterpart to the slow drip: the server is silent for 4 s, longer than the wait limit of 1
// s but well within the total of 10 s. The failure must be an ordinary one, because the time-out
// type is kept for the total limit.
TEST(HttpGet, ASingleLongWaitForDataFailsWithoutBeingTheTimeout) {
    MockServer s;
    s.srv().Get("/stall", [&s](const httplib::Request&, httplib::Response& res) {
        nap(s, 4);
        res.set_content("late", "text/plain");
    });
    // a shortened wait limit stands in for the 8 s of real requests
    HttpRequest req;
    req.url = s.url() + "/stall";
    req.wait_sec = 1;
    req.total_sec = 10;
    const double start = steady_now();
    const QString msg = failure_of<OnlineError>([&] { http_request(req); });
    // Less than the 4 s the server stays silent, so the request was given up during the wait and
    // not because of the late answer.
    EXPECT_LT(steady_now() - start, 3.0);
    EXPECT_FALSE(msg.isEmpty());
}

// Gaps of 0.4 s stay below the wait limit of 1 s, so each byte starts the wait anew. The request
// lives until the total of 2.5 s, which is more than twice the wait limit, and the message rounds
// that to 2 s.
TEST(HttpGet, DataArrivingInTimeKeepsTheRequestAliveUntilTheTotalLimit) {
    MockServer s;
    s.srv().Get("/drip", [&s](const httplib::Request&, httplib::Response& res) {
        // Sent in chunks without an announced length, so the client cannot know how much is still
        // to come.
        res.set_chunked_content_provider("text/plain", [&s](size_t, httplib::DataSink& sink) {
            if (s.stopping() || !sink.is_writable()) return false;
            sink.write("x", 1);
            nap(s, 0.4);
            return true;
        });
    });
    HttpRequest req;
    req.url = s.url() + "/drip";
    req.wait_sec = 1;
    req.total_sec = 2.5;
    const double start = steady_now();
    EXPECT_EQ(failure_of<TimeoutError>([&] { http_request(req); }),
              QStringLiteral("Zeitüberschreitung nach 2 s"));
    EXPECT_GE(steady_now() - start, 2.45); // libcurl's millisecond timer may fire a hair early
}

// A value with a line break could add a header of its own to the request. The call must fail
// before anything is sent, which is why the server is expected to have seen no request.
TEST(HttpGet, HeaderValuesCannotCarryLineBreaks) {
    MockServer s;
    s.get("/x", "ok");
    failure_of<OnlineError>([&] { _http_get(s.url() + "/x", {{"User-Agent", "a\r\nX-Injected: 1"}}); });
    EXPECT_EQ(s.count(), 0u);
}

// Answers over the request's cap: an endless chunked body, a body without any length, an
// announced length the server never sends, and the same as error pages.
TEST(HttpGet, AnswersOverTheCapFailWithoutBeingReadToTheEnd) {
    MockServer s;
    std::atomic<long long> sent{0};
    const std::string block(64 * 1024, 'x');
    // Writes one 64 KiB block per call and goes on until the client hangs up or the server stops.
    // A client that read to the end would be held until its total limit.
    auto endless = [&](httplib::DataSink& sink) {
        if (s.stopping() || !sink.is_writable()) return false;
        if (!sink.write(block.data(), block.size())) return false;
        sent += static_cast<long long>(block.size());
        return true;
    };
    s.srv().Get("/endless-chunked", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json",
                                         [&](size_t, httplib::DataSink& sink) { return endless(sink); });
    });
    // announces 1 GB and then sends nothing: only the announcement can end it early
    s.srv().Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content_provider(size_t(1) << 30, "application/json",
                                 [&](size_t, size_t, httplib::DataSink& sink) {
                                     nap(s, 5);
                                     return !s.stopping() && sink.is_writable();
                                 });
    });
    s.srv().Get("/error-page", [&](const httplib::Request&, httplib::Response& res) {
        res.status = 500;
        res.set_chunked_content_provider("text/html",
                                         [&](size_t, httplib::DataSink& sink) { return endless(sink); });
    });
    // These two mark the boundary: exactly 65536 bytes are accepted, one more is refused.
    s.get("/at-cap", std::string(64 * 1024, 'a'));
    s.get("/one-over", std::string(64 * 1024 + 1, 'a'));

    struct Case {
        const char* path;
        QString failure; // empty: the body comes back
    };
    const QString over = QStringLiteral("answer longer than 65536 bytes");
    // For the error page the status decides the message, not the size, although its body is
    // endless too. The user learns that the server failed rather than that its answer was long.
    const Case cases[] = {{"/endless-chunked", over},
                          {"/announced", over},
                          {"/one-over", over},
                          {"/error-page", QStringLiteral("HTTP Error 500: Internal Server Error")},
                          {"/at-cap", {}}};
    for (const Case& c : cases) {
        HttpRequest req;
        req.url = s.url() + c.path;
        req.total_sec = 10;
        // Equals the size of one block, so the endless bodies pass the cap with their second
        // block.
        req.max_body = 64 * 1024;
        const double start = steady_now();
        if (c.failure.isEmpty()) {
            EXPECT_EQ(http_request(req).size(), 64 * 1024) << c.path;
        } else {
            EXPECT_EQ(failure_of<OnlineError>([&] { http_request(req); }), c.failure) << c.path;
        }
        // Far below the total of 10 s, so a case that ran into the time limit instead of the cap
        // would show up here.
        EXPECT_LT(steady_now() - start, 3.0) << c.path; // ended at once, not by the limit
    }
}

// The cap used when none is given suits JSON answers; pictures need a larger one, which the caller
// passes as the last argument.
TEST(HttpGet, JsonAnswersAndPicturesHaveTheirOwnCaps) {
    MockServer s;
    const std::string block(256 * 1024, '{');
    std::atomic<long long> sent{0};
    s.srv().Get("/flood", [&](const httplib::Request&, httplib::Response& res) {
        res.set_chunked_content_provider("application/json", [&](size_t, httplib::DataSink& sink) {
            if (s.stopping() || !sink.is_writable() || !sink.write(block.data(), block.size())) return false;
            sent += static_cast<long long>(block.size());
            return true;
        });
    });
    // 9 MiB lies between the default cap of 8 MiB and the 20 MiB passed below, so the same file
    // can be refused in one call and accepted in the other.
    const std::string nine_mb(9 * 1024 * 1024, 'p');
    s.get("/nine", nine_mb, 200, "image/jpeg");
    EXPECT_EQ(failure_of<OnlineError>([&] { _http_get(s.url() + "/flood", {}, 20); }),
              over_cap_message(JSON_BODY_CAP));
    // Fixes the value itself: 8 * 1024 * 1024 = 8388608. The check before it would still hold if
    // the constant changed.
    EXPECT_EQ(over_cap_message(JSON_BODY_CAP), QStringLiteral("answer longer than 8388608 bytes"));
    // the server got only a little past the cap before the client hung up (socket buffers)
    EXPECT_LT(sent.load(), JSON_BODY_CAP + 32LL * 1024 * 1024);
    // a larger cap lets a larger answer through
    EXPECT_EQ(_http_get(s.url() + "/nine", {}, 20, 20LL * 1024 * 1024).size(), qsizetype(nine_mb.size()));
    // The same address without a cap of its own falls back to the default and fails, so the larger
    // cap held for that one call.
    failure_of<OnlineError>([&] { _http_get(s.url() + "/nine", {}, 20); });
}

// The handler sends the body back behind "got=", so the result shows what the server received and
// not just that it answered.
TEST(HttpPost, SendsBodyAndHeaders) {
    MockServer s;
    s.srv().Post("/form", [](const httplib::Request& req, httplib::Response& res) {
        res.set_content("got=" + req.body, "text/plain");
    });
    HttpRequest req;
    req.method = "POST";
    req.url = s.url() + "/form";
    req.body = "a=b";
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    EXPECT_EQ(http_request(req), QByteArray("got=a=b"));
    EXPECT_EQ(s.last().header("Content-Type"), "application/x-www-form-urlencoded");
}

TEST(TimeoutMessage, WholeSecondsWithoutDecimals) {
    EXPECT_EQ(timeout_message(30), QStringLiteral("Zeitüberschreitung nach 30 s"));
    EXPECT_EQ(timeout_message(8), QStringLiteral("Zeitüberschreitung nach 8 s"));
    // Half a second is rounded to the even neighbour, so 2.5 gives 2, while 10.6 gives 11. Cutting
    // off the decimals would pass the first and fail the second.
    EXPECT_EQ(timeout_message(2.5), QStringLiteral("Zeitüberschreitung nach 2 s"));
    EXPECT_EQ(timeout_message(10.6), QStringLiteral("Zeitüberschreitung nach 11 s"));
}

// The safe argument lists characters that stay as they are beyond letters, digits and "-._~". With
// "/" in it "AC/DC" is unchanged, without it the slash becomes %2F. Other characters are encoded
// byte by byte in UTF-8, so the one letter "ö" gives %C3%B6.
TEST(Encoding, PercentAndFormEncoding) {
    struct Case {
        QString in;
        QByteArray safe;
        QString quoted;
    };
    const Case cases[] = {
        {"recording:\"One More Time\"", "/", "recording%3A%22One%20More%20Time%22"},
        {"AC/DC", "/", "AC/DC"},
        {"AC/DC", "", "AC%2FDC"},
        {"Björk", "", "Bj%C3%B6rk"},
        {"a-b.c_d~e", "", "a-b.c_d~e"},
        {"x+y=z&w", "/", "x%2By%3Dz%26w"},
    };
    for (const Case& c : cases) EXPECT_EQ(quote(c.in, c.safe), c.quoted) << c.in.toStdString();
    EXPECT_EQ(quote_plus("Daft Punk/One&Two"), "Daft+Punk%2FOne%26Two");
    // The pairs keep the order they were given in; sorting by name is left to the OAuth header.
    EXPECT_EQ(urlencode({{"q", "a b"}, {"type", "release"}, {"per_page", "5"}}),
              "q=a+b&type=release&per_page=5");
}

// Empty values and names without an equals sign are dropped, so a caller that finds a name in the
// map knows that its value has text.
TEST(Encoding, FormBodiesDropEmptyValuesAndKeepTheFirst) {
    const auto f = parse_form("oauth_token=abc&oauth_token_secret=x%2By+z&empty=&bare&oauth_token=second");
    EXPECT_EQ(f.at("oauth_token"), "abc");
    // A plus sign must turn into a blank before the percent codes are decoded; the other way round
    // the "+" that came from %2B would be lost as well.
    EXPECT_EQ(f.at("oauth_token_secret"), "x+y z");
    EXPECT_EQ(f.count("empty"), 0u);
    EXPECT_EQ(f.count("bare"), 0u);
}

TEST(Json, TextOfValuesAndInvalidAnswers) {
    const QJsonObject o = parse_json_object(R"({"s":"x","i":2001,"f":1.5,"n":null,"l":[1]})");
    EXPECT_EQ(json_text(o.value("s")), "x");
    // Whole numbers must come out without decimals, because the Discogs year may arrive as a
    // number and is used as the date text.
    EXPECT_EQ(json_text(o.value("i")), "2001");
    EXPECT_EQ(json_text(o.value("f")), "1.5");
    EXPECT_EQ(json_text(o.value("n")), "");
    // Lists, null and missing names all give an empty text, so callers can read optional fields
    // without checking their type first.
    EXPECT_EQ(json_text(o.value("l")), "");
    EXPECT_EQ(json_text(o.value("absent")), "");
    // Valid JSON that is not an object counts as an empty answer, while text that is not JSON at
    // all is a failure.
    EXPECT_TRUE(parse_json_object("[1,2]").isEmpty());
    failure_of<OnlineError>([] { parse_json_object("<html>"); });
}

// Checks the three sources in order of rank. The same name is read from the file first and then
// again with an environment variable set, which has to win.
TEST(Settings, EnvironmentThenFileThenDefault) {
    QTemporaryDir dir;
    const QString file = dir.filePath("sorvane_settings.json");
    QFile f(file);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(
        R"({"SORVANE_MUSICBRAINZ_URL": "http://file.invalid:81/", "SORVANE_DISCOGS_CONSUMER_KEY": "fromfile"})");
    // f lives until the end of the test, so it has to be closed here for the buffered text to be
    // in the file before the settings are read.
    f.close();
    set_settings_file_path(file);

    // The slash at the end of the stored address is removed, so a path such as "/ws/2/recording"
    // can be appended without doubling it.
    EXPECT_EQ(service_url("SORVANE_MUSICBRAINZ_URL"), "http://file.invalid:81");
    EXPECT_EQ(setting("SORVANE_DISCOGS_CONSUMER_KEY"), "fromfile");
    {
        EnvVar env("SORVANE_MUSICBRAINZ_URL", "http://127.0.0.1:9");
        EXPECT_EQ(service_url("SORVANE_MUSICBRAINZ_URL"), "http://127.0.0.1:9");
    }
    EXPECT_EQ(setting("SORVANE_COVERART_URL"), "https://coverartarchive.org");
    EXPECT_EQ(setting("SORVANE_DISCOGS_CONSUMER_SECRET"), ""); // secrets have no built-in value
    // The fallback passed by the caller applies when neither the environment nor the file has the
    // name.
    EXPECT_EQ(setting("SORVANE_UPDATE_URL", "https://fallback.example/u"), "https://fallback.example/u");

    // An empty path goes back to the standard location. It also drops the values read before, as
    // the next line shows, so "fromfile" cannot leak into other tests.
    set_settings_file_path({});
    EXPECT_EQ(setting("SORVANE_DISCOGS_CONSUMER_KEY"), "");
    EXPECT_TRUE(settings_file_path().endsWith("/sorvane_settings.json"));
}
