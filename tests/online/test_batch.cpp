// Batch tagging and the cover search over files, against a mock MusicBrainz and cover
// archive; the pause between files is recorded instead of slept.
#include "core/i18n.h"
#include "core/online/batch.h"
#include "core/online/discogs.h"
#include "core/online/http.h"
#include "core/online/musicbrainz.h"
#include "mock_server.h"
#include "online_files.h"

#include <QProcess>
#include <QUrlQuery>
#include <gtest/gtest.h>
#include <thread>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// One recording per known title; the cover archive serves per release.
struct Catalogue {
    struct Hit {
        std::string artist, title, album, date, release;
    };
    std::map<std::string, Hit> by_title; // search title -> hit
};

// Builds a search answer with exactly one recording. The values are inserted without escaping, so
// they must not contain quotes or backslashes.
std::string recordings_json(const Catalogue::Hit& h) {
    std::string rel;
    // Without a release id the whole releases array is left out, which is how a test gets a match
    // that has no album, date or cover. An empty album or date beside a release id is still sent,
    // as an empty string.
    if (!h.release.empty())
        rel = R"(, "releases": [{"id": ")" + h.release + R"(", "title": ")" + h.album + R"(", "date": ")" +
              h.date + R"("}])";
    return R"({"recordings": [{"id": "r", "title": ")" + h.title +
           R"(", "artist-credit": [{"artist": {"name": ")" + h.artist + R"("}}])" + rel + "}]}";
}

// One mock server plays both the MusicBrainz search and the cover archive, told apart by path. Its
// handlers run on the server's threads while the hooks run on the thread of the batch run, so the
// event list they share is guarded by the mutex.
class OnlineBatch : public ::testing::Test {
protected:
    MockServer mb;
    EnvVar mb_url{"SORVANE_MUSICBRAINZ_URL", mb.url()};
    EnvVar caa_url{"SORVANE_COVERART_URL", mb.url()};
    FileDir dir;
    std::map<std::string, std::string> titles; // searched title -> JSON answer
    std::map<std::string, QByteArray> covers;  // release -> bytes
    std::vector<std::string> events;           // searches, sleeps, log lines in order
    std::mutex mutex;

    void SetUp() override {
        set_current_lang("en");
        // searches are spaced by a clock of their own: let it run fast, never backwards
        static std::atomic<double> fake_now{0};
        // Each reading is 100 later than the one before, so the spacing between searches always
        // looks long past and no test really waits. The counter is static and thus goes on rising
        // from one test to the next.
        set_monotonic_clock([] { return fake_now += 100; });
        // The time of the last request is a global that outlives a test; resetting it keeps an
        // earlier test from delaying this one.
        _mb_last_req = 0;
        _discogs_last_req = 0;
        mb.srv().Get("/ws/2/recording", [this](const httplib::Request& req, httplib::Response& res) {
            const std::string q = req.get_param_value("query");
            std::lock_guard lock(mutex);
            // Recorded before the answer is chosen, so searches without a match and failing ones
            // are counted too.
            events.push_back("search");
            std::string body = R"({"recordings": []})";
            // A title matches only as the complete quoted recording term of the query. "Song"
            // therefore does not answer a search for "Song1".
            for (const auto& [title, json] : titles)
                if (q.find("recording:\"" + title + "\"") != std::string::npos) body = json;
            // A file whose title contains FAIL makes its search end with status 503.
            if (q.find("FAIL") != std::string::npos) {
                res.status = 503;
                return;
            }
            res.set_content(body, "application/json");
        });
        mb.srv().Get(R"(/release/([^/]+)/front)",
                     [this](const httplib::Request& req, httplib::Response& res) {
                         std::lock_guard lock(mutex);
                         const auto it = covers.find(req.matches[1]);
                         // A release registered without a cover ends up here, as a 404.
                         if (it == covers.end()) {
                             res.status = 404;
                             return;
                         }
                         // Every cover is sent as image/jpeg, even the PNG and the HTML page, so
                         // the header gives no hint and only the bytes show what arrived.
                         res.set_content(it->second.toStdString(), "image/jpeg");
                     });
    }
    // Clock and language are global to the process; an empty function takes the fake clock out
    // again and German is set as before.
    void TearDown() override {
        set_monotonic_clock({});
        set_current_lang("de");
    }

    // Registers what the server knows about a title. The maps are filled without taking the mutex,
    // so call this before a run starts. A cover needs a release id in the hit, since it is stored
    // and requested under that id.
    void know(const std::string& title, const Catalogue::Hit& h, const QByteArray& cover = {}) {
        titles[title] = recordings_json(h);
        if (!cover.isEmpty()) covers[h.release] = cover;
    }

    // Makes hooks that record instead of act. They keep a reference to log and the given pointers,
    // so these must outlive the run. The countdown header goes into the same text as the log
    // lines, which lets a test compare the full output in order.
    BatchHooks hooks(QString& log, std::vector<double>* sleeps = nullptr,
                     std::vector<int>* progress = nullptr) {
        BatchHooks h;
        h.log = [&log](const QString& t) { log += t; };
        h.cd_start = [&log](const QString& header) { log += header; };
        h.cd_stop = [] {};
        // Returns at once; the length of the pause is only noted.
        h.sleep = [this, sleeps](double s) {
            std::lock_guard lock(mutex);
            events.push_back("sleep");
            if (sleeps) sleeps->push_back(s);
        };
        if (progress) h.progress = [progress](int i) { progress->push_back(i); };
        return h;
    }
};

} // namespace

// Four files cover the four outcomes: a full match, no match, a match that cannot be written, and
// a match with missing album and an unusable cover.
TEST_F(OnlineBatch, TagAllMergesWritesAndSummarises) {
    know("Alpha", {"Artist A", "Alpha", "Album A", "2001-01-01", "rel-a"}, JPEG_A);
    know("Gamma", {"Artist G", "Gamma", "", "", "rel-g"}, HTML_PAGE); // an error page as "cover"
    know("Delta", {"Artist D", "Delta", "Album D", "1999", "rel-d"}, PNG_A);
    const QString a = dir.make("a.mp3", {{"title", "Alpha"},
                                         {"composer", "Comp"},
                                         {"publisher", "Pub"},
                                         {"rating", "4"},
                                         {"rg_gain", "-6.50 dB"},
                                         {"rg_peak", "0.900000"}});
    const QString b = dir.make("b.mp3", {{"title", "Nobody Knows"}});
    const QString c = dir.make("Artist D - Delta.flac", {}, std::nullopt, "fLaC"); // found, not writable
    const QString g = dir.make("g.mp3", {{"title", "Gamma"}, {"album", "Keep Me"}}, JPEG_B);

    QString log;
    std::vector<double> sleeps;
    std::vector<int> progress;
    BatchCounts counts;
    const QString summary =
        tag_all_run({a, b, c, g}, OnlineSource::MusicBrainz, hooks(log, &sleeps, &progress), &counts);

    // The bracket with album and year and the "+ Cover" note appear only if there is something to
    // show, which is why the line for g.mp3 ends after the title. The date 2001-01-01 is reduced
    // to its year.
    EXPECT_EQ(log, "[1/4] a.mp3  ✓ Artist A — Alpha  (Album A, 2001) + Cover\n"
                   "[2/4] b.mp3  — No match\n"
                   "[3/4] Artist D - Delta.flac  ✗ Format nicht unterstützt\n"
                   "[4/4] g.mp3  ✓ Artist G — Gamma\n");
    // The counts add up to the four files: 2 tagged, 1 without match, 1 error.
    EXPECT_EQ(summary, "\nDone — 2 tagged, 1 without match, 1 error(s)");
    EXPECT_EQ(counts.ok, 2);
    // The pause also follows a file without a match and one that failed, so four files give three
    // pauses.
    EXPECT_EQ(sleeps, (std::vector<double>{1.1, 1.1, 1.1})); // none after the last file
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4}));

    const TagMap ta = read_tags(a);
    EXPECT_EQ(ta.at("artist"), "Artist A");
    EXPECT_EQ(ta.at("album"), "Album A");
    EXPECT_EQ(ta.at("date"), "2001");
    EXPECT_EQ(ta.at("composer"), "Comp"); // never changed by a lookup
    EXPECT_EQ(ta.at("publisher"), "Pub");
    EXPECT_EQ(ta.at("rating"), "4");
    EXPECT_EQ(ta.at("rg_gain"), "-6.50 dB"); // other keys kept
    EXPECT_EQ(ta.at("rg_peak"), "0.900000");
    EXPECT_EQ(read_cover(a), JPEG_A);

    const TagMap tg = read_tags(g);
    EXPECT_EQ(tg.at("album"), "Keep Me"); // an empty album keeps the file's
    EXPECT_EQ(read_cover(g), JPEG_B);     // the HTML page never replaced the picture
    EXPECT_EQ(read_tags(b).at("title"), "Nobody Knows");
}

// The first file has no tags. The mock answers only to the title "Night Drive", so the artist can
// be written only if the title was correctly taken from the last part of the file name.
TEST_F(OnlineBatch, TagAllSearchesByFileNameAndReportsSearchFailures) {
    know("Night Drive", {"Someone", "Night Drive", "", "", ""});
    const QString named = dir.make("03 - Someone - Night Drive.mp3");
    const QString failing = dir.make("f.mp3", {{"title", "FAIL"}});
    QString log;
    const QString summary = tag_all_run({named, failing}, OnlineSource::MusicBrainz, hooks(log));
    EXPECT_EQ(read_tags(named).at("artist"), "Someone");
    EXPECT_TRUE(log.contains("[2/2] f.mp3  ✗ MusicBrainz")) << log.toStdString();
    // Groups with a count of zero are left out of the summary; here nothing was without match.
    EXPECT_EQ(summary, "\nDone — 1 tagged, 1 error(s)");
}

TEST_F(OnlineBatch, CoverSearchSkipsCoveredFilesWithoutRequestOrPause) {
    know("One", {"X", "One", "Al", "2000", "rel-1"}, JPEG_A);
    know("Two", {"X", "Two", "Al", "2000", "rel-2"}, HTML_PAGE);
    know("Three", {"X", "Three", "Al", "2000", "rel-3"}, PNG_A);
    // c1 and n1 share a title for which a cover exists, so only the picture already in c1 explains
    // why it is skipped.
    const QString c1 = dir.make("c1.mp3", {{"title", "One"}}, JPEG_B);
    const QString n1 = dir.make("n1.mp3", {{"title", "One"}, {"genre", "House"}});
    const QString c2 = dir.make("c2.mp3", {{"title", "Two"}}, JPEG_B);
    const QString n2 = dir.make("n2.mp3", {{"title", "Two"}});
    const QString n3 = dir.make("n3.mp3", {{"title", "Three"}});
    QString log;
    std::vector<int> progress;
    const BatchCounts counts =
        cover_all_run({c1, n1, c2, n2, n3}, OnlineSource::MusicBrainz, hooks(log, nullptr, &progress));

    // The three skipped files are the two that have a cover and n2, whose download was the HTML
    // page.
    EXPECT_EQ(log, "  — c1.mp3  (cover present)\n"
                   "  ✓ n1.mp3\n"
                   "  — c2.mp3  (cover present)\n"
                   "  — n2.mp3  (no cover found)\n"
                   "  ✓ n3.mp3\n"
                   "\nDone — 2 cover(s) saved, 3 skipped\n");
    EXPECT_EQ(counts.ok, 2);
    EXPECT_EQ(counts.errors, 0);
    // three searches, a pause after each but the last file's
    EXPECT_EQ(events, (std::vector<std::string>{"search", "sleep", "search", "sleep", "search"}));
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4, 5}));
    // Saving a cover must leave the tags alone, which the genre of the same file shows.
    EXPECT_EQ(read_cover(n1), JPEG_A);
    EXPECT_EQ(read_tags(n1).at("genre"), "House");
    EXPECT_EQ(read_cover(n2), std::nullopt);
    EXPECT_EQ(read_cover(n3), PNG_A);
    EXPECT_EQ(read_cover(c1), JPEG_B);
}

// A stop during the pause after a file ends both runs there: the log says so and the
// closing line counts only what was done.
TEST_F(OnlineBatch, StopBetweenFilesEndsTheRunAndCountsWhatWasDone) {
    know("One", {"X", "One", "Al", "2000", "rel-1"}, JPEG_A);
    know("Two", {"X", "Two", "Al", "2000", "rel-2"}, PNG_A);
    // The same steps for both kinds of run; the prefix keeps their files apart in the shared
    // folder.
    for (const bool tagging : {true, false}) {
        const QString prefix = tagging ? "t" : "c";
        const QString a = dir.make(prefix + "a.mp3", {{"title", "One"}});
        const QString b = dir.make(prefix + "b.mp3", {{"title", "Two"}});
        StopToken stop;
        QString log;
        BatchHooks h = hooks(log);
        h.stop = &stop;
        // Replaces the recording hook. The run is inside its pause after the first file when the
        // stop arrives, and must notice it before it turns to the second.
        h.sleep = [&stop](double) { stop.request_stop(); }; // Stop pressed during the first pause
        QString closing;
        if (tagging)
            closing = tag_all_run({a, b}, OnlineSource::MusicBrainz, h);
        else
            cover_all_run({a, b}, OnlineSource::MusicBrainz, h);
        // The second file's name never shows up, so it was not even begun.
        EXPECT_FALSE(log.contains(prefix + "b.mp3")) << log.toStdString();
        EXPECT_TRUE(log.contains(_("log_stopped"))) << log.toStdString();
        // tag_all_run returns its closing line, whereas cover_all_run writes it to the log, so
        // each is looked for in its own place.
        if (tagging)
            EXPECT_EQ(closing, "\nDone — 1 tagged");
        else
            EXPECT_TRUE(log.endsWith("\nDone — 1 cover(s) saved, 0 skipped\n")) << log.toStdString();
        EXPECT_EQ(read_cover(b), std::nullopt);
    }
}

TEST_F(OnlineBatch, CoverSearchFailuresNameTheFile) {
    const QString f = dir.make("f.mp3", {{"title", "FAIL"}});
    know("Song", {"X", "Song", "Al", "", "rel-s"}, JPEG_A);
    const QString w = dir.make("w.flac", {}, std::nullopt, "fLaC");
    QString log;
    const BatchCounts counts = cover_all_run({f, w}, OnlineSource::MusicBrainz, hooks(log));
    // Only f.mp3 is an error; a search without a result counts as skipped.
    EXPECT_EQ(counts.errors, 1); // w.flac: the file name gives no terms that find anything
    EXPECT_TRUE(log.startsWith("  ✗ f.mp3: MusicBrainz")) << log.toStdString();
    EXPECT_TRUE(log.endsWith("\nDone — 0 cover(s) saved, 1 skipped, 1 error(s)\n")) << log.toStdString();
}

// Both runs over the same files at once: each writes through the read-modify-write of the
// tag layer, so no run brings back what the other replaced.
TEST_F(OnlineBatch, TaggingAndCoverSearchTogetherKeepBothRunsChanges) {
    QStringList files;
    // Every file gets its own title, album and release, so a value written to the wrong file would
    // show.
    for (int i = 0; i < 8; ++i) {
        const std::string t = "Song" + std::to_string(i);
        know(t, {"Artist", t, "Album " + std::to_string(i), "2010", "rel-" + std::to_string(i)}, JPEG_A);
        files << dir.make(QStringLiteral("f%1.mp3").arg(i),
                          {{"title", QString::fromStdString(t)}, {"genre", "Old"}});
    }
    QString log1, log2;
    BatchCounts tagged, found;
    // Each run has its own log and hooks, because the log hook appends without a lock.
    BatchHooks h1 = hooks(log1), h2 = hooks(log2);
    // The pauses do nothing, so the two runs stay close together and their writes are likely to
    // overlap.
    h1.sleep = h2.sleep = [](double) {};
    std::thread tagger([&] { tag_all_run(files, OnlineSource::MusicBrainz, h1, &tagged); });
    std::thread searcher([&] { found = cover_all_run(files, OnlineSource::MusicBrainz, h2); });
    tagger.join();
    searcher.join();
    EXPECT_EQ(tagged.ok, 8) << log1.toStdString();
    // Only the errors are checked, not how many covers were found: if the tagger was faster with a
    // file, the search sees the cover it saved and skips it. The number varies from run to run.
    EXPECT_EQ(found.errors, 0) << log2.toStdString();
    for (int i = 0; i < 8; ++i) {
        const TagMap t = read_tags(files[i]);
        // Whichever run wrote last, the album from the tagger, the old genre and the cover must
        // all be there.
        EXPECT_EQ(t.at("album"), QStringLiteral("Album %1").arg(i)) << i;
        EXPECT_EQ(t.at("genre"), "Old") << i;
        EXPECT_EQ(read_cover(files[i]), JPEG_A) << i;
    }
}

TEST_F(OnlineBatch, CliTagAllPrintsTheResolvedLog) {
    know("Alpha", {"Artist A", "Alpha", "Album A", "2001", "rel-a"}, JPEG_A);
    const QString a = dir.make("a.mp3", {{"title", "Alpha"}});
    const QString b = dir.make("b.mp3", {{"title", "Unknown"}});
    TempHome home;
    QProcess p;
    // The program is a process of its own. It inherits the server addresses through the
    // environment, but not the fake clock or the English setting made in SetUp, so its output is
    // German.
    p.start(QStringLiteral(SORVANE_CLI), {"tag-all", "--source", "musicbrainz", a, b});
    ASSERT_TRUE(p.waitForFinished(60000));
    // A file without a match is no error, so the status is still 0.
    EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
    EXPECT_EQ(QString::fromUtf8(p.readAllStandardOutput()),
              "Automatisches Tagging — 2 Datei(en)  (1 Anfrage/Sek.)\n\n"
              "[1/2] a.mp3  ✓ Artist A — Alpha  (Album A, 2001) + Cover\n"
              "[2/2] b.mp3  — Kein Treffer\n"
              "\nFertig — 1 getaggt, 1 ohne Treffer\n");
    EXPECT_EQ(read_cover(a), JPEG_A);
}

TEST_F(OnlineBatch, CliRefusesUnconnectedServicesAndBadArguments) {
    const QString a = dir.make("a.mp3", {{"title", "Alpha"}});
    TempHome home;
    struct Case {
        QStringList args;
        int status;
    };
    // Status 1 stands for a known service that is not connected; status 2 for arguments the
    // command does not accept, such as an unknown source or a missing file list.
    const Case cases[] = {
        {{"tag-all", "--source", "spotify", a}, 1},  {{"tag-all", "--source", "discogs", a}, 1},
        {{"tag-all", "--source", "napster", a}, 2},  {{"tag-all", "--source", "musicbrainz"}, 2},
        {{"cover-all", "--source", "deezer", a}, 2},
    };
    for (const Case& c : cases) {
        QProcess p;
        p.start(QStringLiteral(SORVANE_CLI), c.args);
        ASSERT_TRUE(p.waitForFinished(60000));
        EXPECT_EQ(p.exitCode(), c.status) << c.args.join(' ').toStdString();
        // Refusals go to standard error alone, so standard output stays empty for anything that
        // reads it.
        EXPECT_TRUE(p.readAllStandardOutput().isEmpty());
        EXPECT_FALSE(p.readAllStandardError().isEmpty());
    }
    // All five calls are turned down before a single search is sent.
    EXPECT_EQ(mb.count(), 0u);
}

TEST_F(OnlineBatch, CliCoverAllPrintsTheLogAndCountsErrors) {
    know("Alpha", {"Artist A", "Alpha", "Album A", "2001", "rel-a"}, JPEG_A);
    const QString a = dir.make("a.mp3", {{"title", "Alpha"}});
    const QString b = dir.make("b.mp3", {{"title", "FAIL"}});
    TempHome home;
    QProcess p;
    p.start(QStringLiteral(SORVANE_CLI), {"cover-all", "--source", "musicbrainz", a, b});
    ASSERT_TRUE(p.waitForFinished(60000));
    // One failed file is enough for status 1, even though the cover of the other one was saved.
    EXPECT_EQ(p.exitCode(), 1);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // Beginning and end are compared separately, which leaves the wording of the error message
    // after the service name open.
    EXPECT_TRUE(out.startsWith(
        "Cover-Suche für 2 Datei(en) — Quelle: MusicBrainz\n  ✓ a.mp3\n  ✗ b.mp3: MusicBrainz"))
        << out.toStdString();
    EXPECT_TRUE(out.endsWith("\nFertig — 1 Cover gespeichert, 0 übersprungen, 1 Fehler\n"))
        << out.toStdString();
    EXPECT_EQ(read_cover(a), JPEG_A);
}
