// Online tagging in the window: the lookup in the editor, the connection dialogs, batch
// tagging and the cover search, the help dialog and the update check. Every service is a
// mock server on 127.0.0.1; addresses to open are recorded by the dialog seam.
#include "core/i18n.h"
#include "core/online/acoustid.h"
#include "core/online/credentials.h"
#include "core/online/discogs.h"
#include "core/online/http.h"
#include "core/online/musicbrainz.h"
#include "core/online/spotify.h"
#include "screens/batch_screen.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "shell/app.h"
#include "shell/dialogs.h"
#include "tests/gui/gui_util.h"
#include "tests/online/mock_server.h"
#include "tests/online/online_files.h"

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QRadioButton>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;
using sorvane::testing::named;
using sorvane::testing::wait_until;

namespace {

// Searches the whole tree below root by object name and type. The result is null when nothing
// matches, and the scripts below use it unchecked, so the names here must stay in step with the
// object names set in the dialogs.
template <typename W> W* child(QObject* root, const char* name) {
    return root->findChild<W*>(QLatin1String(name));
}

// Builds one recording as JSON. With an empty release the whole "releases" key is left out and
// album goes with it: recording("Late", "Late Album", "") yields a title and an artist but no
// album and no cover to fetch. The arguments are pasted in unescaped, so a quote in a title would
// break the JSON.
std::string recording(const std::string& title, const std::string& album, const std::string& release) {
    std::string rel =
        release.empty() ? "" : R"(, "releases": [{"id": ")" + release + R"(", "title": ")" + album + R"("}])";
    return R"({"id": "r", "title": ")" + title + R"(", "artist-credit": [{"artist": {"name": "Band"}}])" +
           rel + "}";
}

// Joins items with a comma before each one but the first. An empty list still gives valid JSON,
// {"recordings": []}.
std::string recordings(const std::vector<std::string>& items) {
    std::string out = R"({"recordings": [)";
    for (size_t i = 0; i < items.size(); ++i) out += (i ? "," : "") + items[i];
    return out + "]}";
}

// An empty title matches a call of that kind with any title. The record of calls grows during a
// test, so an earlier dialog of the same kind and title also counts; a loop that opens one
// repeatedly has to clear d.calls first.
bool has_call(ScriptedDialogs& d, const QString& kind, const QString& title = {}) {
    for (const auto& c : d.calls)
        if (c.kind == kind && (title.isEmpty() || c.title == title)) return true;
    return false;
}

// Keeps the order in which the addresses were opened, so comparing the result with a list checks
// the number and the sequence as well as the addresses.
QStringList urls(ScriptedDialogs& d) {
    QStringList out;
    for (const auto& c : d.calls)
        if (c.kind == QLatin1String("open_url")) out << c.text;
    return out;
}

// The order of the members matters: mb comes first because the variables below take its address in
// their initialisers, and it is destroyed last. ed and board are plain pointers obtained from app
// and must not be used once TearDown has reset it.
struct Online : ::testing::Test {
    MockServer mb;
    // MusicBrainz, the cover archive and the Discogs API all lead to the same server, so
    // mb.count() and mb.seen() cover the requests to all three together. The Discogs web address
    // is different because it is merely handed to the dialog seam to be opened.
    EnvVar mb_url{"SORVANE_MUSICBRAINZ_URL", mb.url()};
    EnvVar caa_url{"SORVANE_COVERART_URL", mb.url()};
    EnvVar discogs_url{"SORVANE_DISCOGS_API_URL", mb.url()};
    EnvVar discogs_web{"SORVANE_DISCOGS_WEB_URL", "https://discogs.test.example"};
    EnvVar ck{"SORVANE_DISCOGS_CONSUMER_KEY", "ckey"};
    EnvVar cs{"SORVANE_DISCOGS_CONSUMER_SECRET", "csecret"};
    TempHome home;
    ScriptedDialogsGuard dlg;
    FileDir dir;
    std::unique_ptr<App> app;
    Id3Screen* ed = nullptr;
    BatchScreen* board = nullptr;

    // Clears the stored tokens and keys before App is constructed, so that a test starts with no
    // service connected whatever an earlier one saved. A test that needs a connection saves its
    // own key afterwards.
    void SetUp() override {
        // searches are spaced by a clock of their own: let it run fast, never backwards
        static std::atomic<double> fake_now{0};
        // Each reading is 100 higher than the one before. The counter is static, so it goes on
        // rising from one test to the next while SetUp puts the last request times back to 0.
        set_monotonic_clock([] { return fake_now += 100; });
        // The clock's very first reading is 100, so measured from 0 the first search of a test
        // already has a gap of at least 100 behind it.
        _mb_last_req = 0;
        _discogs_last_req = 0;
        _discogs_save_token({}, {});
        _spotify_save_creds({}, {});
        _acoustid_save_key({});
        app = std::make_unique<App>();
        ed = app->screen<Id3Screen>();
        board = app->screen<BatchScreen>();
    }
    // The window goes first, while the fake clock, the server and the environment variables are
    // still in place for anything its destruction touches.
    void TearDown() override {
        app.reset();
        set_monotonic_clock({});
    }
    // Fills the shared file list that the batch runs work on. It does not open a file in the
    // editor; tests that look at both call _id3_open as well.
    void load(const QStringList& files) { app->files().replace(files); }
    // The editor's widgets by their object names.
    template <typename W = QPushButton> W* widget(const char* name) {
        return sorvane::testing::named<W>(app.get(), name);
    }
    // The text is read afresh at each call, which lets wait_until poll it while a lookup moves
    // through its stages.
    QString status() { return widget<QLabel>("id3_lookup_status")->text(); }
    // at() has no default, so a misspelt key fails the test instead of comparing as an empty
    // field.
    QString field(const char* key) { return ed->_id3_fields().at(QLatin1String(key)); }
};

} // namespace

// ------------------------------------------------------------------ lookup in the editor

TEST_F(Online, OneRecordingIsAppliedWithItsCoverAndOneUndoTakesItBack) {
    // The release id ties the two routes together: the cover is requested under the id found in
    // the search answer, so "rel-1" has to be the same in both.
    mb.get("/ws/2/recording", recordings({recording("Found Title", "Found Album", "rel-1")}));
    mb.get("/release/rel-1/front", JPEG_A.toStdString(), 200, "image/jpeg");
    // "Old" is there to be overwritten, and the composer, which the answer lacks, to show that a
    // lookup leaves other fields as they were.
    const QString f = dir.make("Band - Song.mp3", {{"album", "Old"}, {"composer", "Me"}});
    ed->_id3_open(f);
    ed->_id3_online_lookup();
    // Checked straight after the call, before wait_until gives the answer a chance to be applied.
    // Both lookup buttons are locked, not just the one belonging to the running search.
    EXPECT_FALSE(widget("id3_lookup_btn")->isEnabled());
    EXPECT_FALSE(widget("acoustid_lookup_btn")->isEnabled());
    EXPECT_TRUE(status().startsWith(_("lookup_searching", {{"source", "MusicBrainz"}, {"n", 30}})));
    // This text is set once the cover is in, after the tags, so fields and picture can both be
    // checked from here on.
    ASSERT_TRUE(wait_until([&] { return status() == _("cover_fetched_ok"); })) << status().toStdString();
    EXPECT_EQ(field("title"), "Found Title");
    EXPECT_EQ(field("album"), "Found Album");
    EXPECT_EQ(field("composer"), "Me");
    EXPECT_EQ(ed->cover(), JPEG_A);
    EXPECT_TRUE(widget("id3_lookup_btn")->isEnabled());
    // searched by the file name: no artist or title tags
    const std::string q = mb.seen().front().target;
    EXPECT_NE(q.find("Song"), std::string::npos) << q;
    EXPECT_NE(q.find("Band"), std::string::npos) << q;
    // A single undo has to bring back the old album and also remove the picture, so tags and cover
    // must share one snapshot although they arrive in separate answers.
    ed->_id3_undo();
    EXPECT_EQ(field("album"), "Old");
    EXPECT_EQ(ed->cover(), std::nullopt);
}

TEST_F(Online, AnHtmlPageServedAsCoverNeverReplacesThePicture) {
    mb.get("/ws/2/recording", recordings({recording("T", "A", "rel-h")}));
    // The header claims image/jpeg while the body is HTML. The picture survives only if the bytes
    // themselves are examined, not the declared type.
    mb.get("/release/rel-h/front", HTML_PAGE.toStdString(), 200, "image/jpeg");
    const QString f = dir.make("a.mp3", {{"title", "T"}}, JPEG_B);
    ed->_id3_open(f);
    ed->_id3_online_lookup();
    ASSERT_TRUE(wait_until([&] { return status() == _("cover_fetched_none"); })) << status().toStdString();
    EXPECT_EQ(ed->cover(), JPEG_B);
    // A failed cover does not cancel the lookup: the tags from the search are applied all the
    // same.
    EXPECT_EQ(field("album"), "A");
}

TEST_F(Online, AResultArrivingAfterAnotherFileWasOpenedChangesNothing) {
    std::atomic<bool> release{false};
    // Holds the answer back until the test sets release, which makes the late arrival certain
    // instead of a matter of timing. The check of mb.stopping() ends the loop when the server
    // shuts down early, for instance after a failed assertion; without it the shutdown would wait
    // for this handler.
    mb.srv().Get("/ws/2/recording", [&](const httplib::Request&, httplib::Response& res) {
        while (!release && !mb.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content(recordings({recording("Late", "Late Album", "")}), "application/json");
    });
    const QString a = dir.make("a.mp3", {{"title", "A"}});
    const QString b = dir.make("b.mp3", {{"title", "B"}, {"album", "B Album"}});
    ed->_id3_open(a);
    ed->_id3_online_lookup();
    // The request has to be at the server before b is opened, otherwise the lookup might not have
    // started and nothing would arrive late.
    ASSERT_TRUE(wait_until([&] { return mb.count() == 1; }));
    ed->_id3_open(b);
    release = true;
    ASSERT_TRUE(wait_until([&] { return !ed->lookup_counting(); }));
    // A change that must not happen gives nothing to wait for, so the event loop runs a little
    // longer to let the late result land before the fields of b are checked.
    QTest::qWait(50);
    EXPECT_EQ(field("title"), "B");
    EXPECT_EQ(field("album"), "B Album");
    EXPECT_FALSE(widget("id3_undo_btn")->isEnabled()); // no snapshot was taken for b
    EXPECT_TRUE(widget("id3_lookup_btn")->isEnabled());
    EXPECT_TRUE(widget("acoustid_lookup_btn")->isEnabled());
}

TEST_F(Online, SeveralResultsOpenTheDialogAndCancelChangesNothing) {
    std::vector<std::string> five;
    // The titles run from T0 to T4, so the number in a title equals its row in the list. No
    // release is given, so no cover request follows.
    for (int i = 0; i < 5; ++i) five.push_back(recording("T" + std::to_string(i), "Al", ""));
    mb.get("/ws/2/recording", recordings(five));
    const QString f = dir.make("a.mp3", {{"title", "Orig"}});
    int rows = -1, height_rows = -1;
    // The script is queued before the lookup because it takes the user's place while the dialog
    // runs; its return value is the dialog's result. It copies what it measures into locals, since
    // the dialog is not available to the checks further down.
    dlg->dialog_scripts.push_back([&](QDialog* d) {
        auto* list = child<QListWidget>(d, "results_list");
        rows = list->count();
        // Counts how many whole rows fit into the list. The integer division drops the frame: with
        // rows of 20 pixels, a list 102 pixels high gives 5.
        height_rows = list->height() / list->sizeHintForRow(0);
        EXPECT_EQ(list->currentRow(), 0);
        EXPECT_EQ(list->item(1)->text(), "  Band — T1");
        return int(QDialog::Rejected);
    });
    ed->_id3_open(f);
    ed->_id3_online_lookup();
    ASSERT_TRUE(wait_until([&] { return has_call(*dlg, "exec", _("results_dialog_title")); }));
    EXPECT_EQ(rows, 5);
    EXPECT_EQ(height_rows, 5);
    // The number of results stays in the status line after the cancel.
    EXPECT_EQ(status(), _("lookup_multiple", {{"n", 5}}));
    EXPECT_EQ(field("title"), "Orig");
    // Showing the results takes no snapshot; that is left to applying one.
    EXPECT_FALSE(widget("id3_undo_btn")->isEnabled());

    // Apply takes the selected row
    dlg->dialog_scripts.push_back([&](QDialog* d) {
        child<QListWidget>(d, "results_list")->setCurrentRow(3);
        // The click closes the dialog by its own code, and d->result() passes on what that code
        // set, so the real path of the button is exercised and not a made-up result.
        child<QPushButton>(d, "results_apply_btn")->click();
        return d->result();
    });
    ed->_id3_online_lookup();
    ASSERT_TRUE(wait_until([&] { return field("title") == "T3"; }));
}

TEST_F(Online, SearchFailuresShowInTheStatusLine) {
    // Only the beginning of the status is compared below, since the rest depends on how the error
    // is worded.
    mb.get("/ws/2/recording", "busy", 503, "text/plain");
    ed->_id3_open(dir.make("a.mp3", {{"title", "X"}}));
    ed->_id3_online_lookup();
    ASSERT_TRUE(wait_until([&] { return status().startsWith("✗ MusicBrainz"); })) << status().toStdString();
    // After a failure the search can be started again at once.
    EXPECT_TRUE(widget("id3_lookup_btn")->isEnabled());
}

TEST_F(Online, DiscogsNotConnectedStartsTheConnectionAndSendsNoSearch) {
    // The request token is the one route prepared: with no token stored, choosing Discogs and
    // searching must lead to the connection first.
    mb.get("/oauth/request_token", "oauth_token=rt&oauth_token_secret=rs", 200, "text/plain");
    ed->_id3_open(dir.make("a.mp3", {{"title", "X"}}));
    widget<QRadioButton>("id3_source_discogs")->setChecked(true);
    ed->_id3_online_lookup();
    // the PIN dialog opens (scripted: cancelled) once the request token came
    ASSERT_TRUE(wait_until([&] { return has_call(*dlg, "exec", _("discogs_connect_title")); }));
    // Looks at the path of each request received, so a search sent alongside the connection would
    // be caught.
    for (const auto& r : mb.seen()) EXPECT_EQ(r.path, "/oauth/request_token");
    // Cancelling the PIN dialog puts the button back to its unconnected text and makes it usable
    // again.
    EXPECT_EQ(widget("discogs_connect_btn")->text(), _("discogs_connect_btn"));
    EXPECT_TRUE(widget("discogs_connect_btn")->isEnabled());
}

TEST_F(Online, FingerprintWithoutKeyOpensTheKeyDialog) {
    ed->_id3_open(dir.make("a.mp3", {{"title", "X"}}));
    ed->_id3_acoustid_lookup();
    // Unlike exec, show_modal returns while the dialog is still open, so the test can find it in
    // the window and operate it directly instead of through a script.
    ASSERT_TRUE(has_call(*dlg, "show_modal", _("acoustid_title")));
    QDialog* d = widget<QDialog>("acoustid_dialog");
    ASSERT_NE(d, nullptr);
    // Set after the dialog was opened, so the address has to be read at the click. The value ends
    // in a slash and the expected link has exactly one before "login".
    EnvVar site{"SORVANE_ACOUSTID_SITE_URL", "https://acoustid.test.example/"};
    child<QPushButton>(d, "acoustid_open_site_btn")->click();
    EXPECT_EQ(urls(*dlg), QStringList{"https://acoustid.test.example/login"});
    EXPECT_EQ(child<QLineEdit>(d, "acoustid_key_entry")->echoMode(), QLineEdit::Password);
    // The spaces around the key are there to be trimmed: "  key123 " is stored as "key123".
    child<QLineEdit>(d, "acoustid_key_entry")->setText("  key123 ");
    child<QPushButton>(d, "acoustid_save_btn")->click();
    // The dialog is really removed and not just hidden. That may take a turn of the event loop,
    // hence the wait, and d must not be used after it.
    ASSERT_TRUE(wait_until([&] { return !app->findChild<QDialog*>("acoustid_dialog"); }));
    EXPECT_EQ(_acoustid_api_key(), "key123");
    EXPECT_TRUE(home.exists(ACOUSTID_KEY_FILE));
}

TEST_F(Online, FingerprintSearchAppliesReportsNoMatchAndFailures) {
    QTemporaryDir bin;
    const QString script = bin.filePath("fpcalc-standin");
    {
        QFile f(script);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        // A small shell program that prints what FAKE_FPCALC_OUT holds and exits with
        // FAKE_FPCALC_RC, or 0 if that is unset. The environment passes to the child process, so
        // each case can steer it without rewriting the file.
        f.write("#!/bin/sh\nprintf '%s' \"$FAKE_FPCALC_OUT\"\nexit \"${FAKE_FPCALC_RC:-0}\"\n");
        // Closed before it is run, because a program file still open for writing can be refused
        // for execution.
        f.close();
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EnvVar fpcalc{"SORVANE_FPCALC", script};
    EnvVar acoustid{"SORVANE_ACOUSTID_URL", mb.url()};
    EnvVar out{"FAKE_FPCALC_OUT", R"({"duration": 100.0, "fingerprint": "AQAD"})"};
    // Written by the test and read by the server's thread, hence the mutex. A single route serves
    // all the cases, with the text swapped before each lookup.
    std::string answer;
    std::mutex m;
    mb.srv().Get("/v2/lookup", [&](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(m);
        res.set_content(answer, "application/json");
    });
    _acoustid_save_key("key");
    // One lookup and the state it should leave in the editor. A freshly opened file stands at one
    // undo step and an applied result adds another, so 2 means applied and 1 means untouched.
    struct Case {
        std::string answer;
        const char* rc;
        QString title;  // the title field afterwards
        QString status; // the status line afterwards ("" = not checked)
        int undo_steps;
    };
    const Case cases[] = {
        {R"({"status": "ok", "results": [{"score": 1, "recordings": [{"title": "Heard", "artists": [{"name": "Who"}]}]}]})",
         "0", "Heard", "", 2},
        {R"({"status": "ok", "results": []})", "0", "Orig", _("acoustid_no_match"), 1},
        {R"({"status": "ok", "results": []})", "1", "Orig", "", 1},
    };
    for (const Case& c : cases) {
        {
            std::lock_guard lock(m);
            answer = c.answer;
        }
        EnvVar rc{"FAKE_FPCALC_RC", c.rc};
        // c is a reference into the array, so its distance from the start is the case number:
        // f0.mp3, f1.mp3, f2.mp3. Copying c in the loop would break this.
        ed->_id3_open(dir.make(QStringLiteral("f%1.mp3").arg(&c - cases), {{"title", "Orig"}}));
        ed->_id3_acoustid_lookup();
        EXPECT_TRUE(status().startsWith(_("acoustid_searching", {{"n", 30}}))) << status().toStdString();
        EXPECT_FALSE(widget("acoustid_lookup_btn")->isEnabled());
        // The button comes back after a match, after no match and after an error, so one condition
        // serves all the cases.
        ASSERT_TRUE(wait_until([&] { return widget("acoustid_lookup_btn")->isEnabled(); }));
        EXPECT_EQ(field("title"), c.title);
        EXPECT_EQ(ed->undo_steps(), c.undo_steps);
        if (!c.status.isEmpty()) {
            EXPECT_EQ(status(), c.status);
        }
        if (QString(c.rc) == "1") {
            // With an empty msg the text is reduced to what stands before the message, which makes
            // it usable as a prefix whatever the error says.
            EXPECT_TRUE(status().startsWith(_("acoustid_error", {{"msg", ""}}))) << status().toStdString();
        }
        EXPECT_FALSE(ed->lookup_counting());
    }
}

// ------------------------------------------------------------------ connection dialogs

TEST_F(Online, DiscogsPinFlowRefusesEmptyPinRetriesAndConnects) {
    mb.get("/oauth/request_token", "oauth_token=rt&oauth_token_secret=rs", 200, "text/plain");
    std::atomic<int> tries{0};
    // Counts each attempt before looking at it, then accepts a single PIN. The quotes belong to
    // the search text, so 1234 has to be the whole value and still untrimmed spaces would be
    // refused.
    mb.srv().Post("/oauth/access_token", [&](const httplib::Request& req, httplib::Response& res) {
        ++tries;
        if (req.get_header_value("Authorization").find("oauth_verifier=\"1234\"") == std::string::npos) {
            res.status = 401;
            return;
        }
        res.set_content("oauth_token=at&oauth_token_secret=as", "text/plain");
    });
    QStringList statuses;
    // Plays a whole session in one dialog: open the browser, a blank PIN, a wrong one, the right
    // one. The dialog has to stay open and usable after the first two.
    dlg->dialog_scripts.push_back([&](QDialog* d) {
        auto* pin = child<QLineEdit>(d, "discogs_pin_entry");
        auto* status = child<QLabel>(d, "discogs_pin_status");
        auto* connect = child<QPushButton>(d, "discogs_connect_pin_btn");
        child<QPushButton>(d, "discogs_open_browser_btn")->click();
        pin->setText("   ");
        connect->click();
        // Read at once, because a blank PIN is refused on the spot without a request.
        statuses << status->text();
        pin->setText("999");
        connect->click();
        // The button is locked while the exchange runs, so its release marks the moment when the
        // error text is in place.
        wait_until([&] { return connect->isEnabled(); });
        statuses << status->text();
        pin->setText(" 1234 ");
        connect->click();
        // The dialog accepts itself once the access token has come; the script only waits for it
        // and passes the result on.
        wait_until([&] { return d->result() == QDialog::Accepted; });
        return d->result();
    });
    ed->_discogs_auth_dialog();
    // The call returns before the PIN dialog opens, since the request token has to be fetched
    // first. Until then the button is locked and says so.
    EXPECT_FALSE(widget("discogs_connect_btn")->isEnabled());
    EXPECT_EQ(widget("discogs_connect_btn")->text(), _("discogs_connecting"));
    ASSERT_TRUE(wait_until([&] { return widget("discogs_connect_btn")->text() == _("discogs_connected"); }));
    ASSERT_EQ(statuses.size(), 2);
    EXPECT_EQ(statuses[0], _("discogs_pin_enter_hint"));
    EXPECT_TRUE(statuses[1].startsWith(_("discogs_error", {{"msg", ""}}))) << statuses[1].toStdString();
    EXPECT_EQ(tries.load(), 2); // the blank PIN sent nothing
    EXPECT_EQ(_discogs_token(), "at");
    ASSERT_EQ(urls(*dlg).size(), 1);
    // The page for the user comes from the web address and not from the API address, and it
    // carries the request token "rt".
    EXPECT_TRUE(urls(*dlg)[0].startsWith("https://discogs.test.example/")) << urls(*dlg)[0].toStdString();
    EXPECT_TRUE(urls(*dlg)[0].contains("rt"));

    // connected: a "no" to the disconnect question changes nothing, a "yes" disconnects
    dlg->answers.push_back(false);
    // With a token stored, the same entry point asks about disconnecting instead of starting a new
    // connection.
    ed->_discogs_auth_dialog();
    EXPECT_EQ(_discogs_token(), "at");
    dlg->answers.push_back(true);
    ed->_discogs_auth_dialog();
    EXPECT_EQ(_discogs_token(), "");
    // Disconnecting removes the token file too, so the connection does not return at the next
    // start.
    EXPECT_FALSE(home.exists(DISCOGS_TOKEN_FILE));
    EXPECT_EQ(widget("discogs_connect_btn")->text(), _("discogs_connect_btn"));
}

TEST_F(Online, DiscogsRequestTokenFailureShowsTheErrorAndFreesTheButton) {
    mb.get("/oauth/request_token", "no", 500, "text/plain");
    ed->_discogs_auth_dialog();
    // The error is reported in a box of its own, as no PIN dialog exists yet that could show it.
    ASSERT_TRUE(wait_until([&] { return has_call(*dlg, "error", _("discogs_title")); }));
    EXPECT_TRUE(widget("discogs_connect_btn")->isEnabled());
    EXPECT_EQ(widget("discogs_connect_btn")->text(), _("discogs_connect_btn"));
}

TEST_F(Online, AnAccessTokenArrivingAfterThePinDialogClosedLeavesItAlone) {
    mb.get("/oauth/request_token", "oauth_token=rt&oauth_token_secret=rs", 200, "text/plain");
    std::atomic<bool> release{false};
    // Keeps the exchange open until the dialog has been closed, then lets it fail.
    mb.srv().Post("/oauth/access_token", [&](const httplib::Request&, httplib::Response& res) {
        while (!release && !mb.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.status = 401;
    });
    dlg->dialog_scripts.push_back([&](QDialog* d) {
        child<QLineEdit>(d, "discogs_pin_entry")->setText("1");
        child<QPushButton>(d, "discogs_connect_pin_btn")->click();
        return int(QDialog::Rejected); // closed while the exchange runs
    });
    ed->_discogs_auth_dialog();
    ASSERT_TRUE(wait_until([&] { return has_call(*dlg, "exec", _("discogs_connect_title")); }));
    // Two requests, the request token and then the access token: the exchange is known to be under
    // way when the answer is released.
    ASSERT_TRUE(wait_until([&] { return mb.count() == 2; }));
    release = true;
    QTest::qWait(200); // the failure's closure arrives and finds no dialog
    EXPECT_EQ(app->findChild<QDialog*>("discogs_pin_dialog"), nullptr);
    EXPECT_EQ(_discogs_token(), "");
}

TEST_F(Online, SpotifyDialogNeedsBothFieldsSavesAndDisconnects) {
    EnvVar dash{"SORVANE_SPOTIFY_DASHBOARD_URL", "https://dev.test.example/dashboard"};
    ed->_spotify_auth_dialog();
    ASSERT_TRUE(has_call(*dlg, "show_modal", _("spotify_connect_title")));
    QDialog* d = widget<QDialog>("spotify_dialog");
    ASSERT_NE(d, nullptr);
    child<QPushButton>(d, "spotify_open_dashboard_btn")->click();
    EXPECT_EQ(urls(*dlg), QStringList{"https://dev.test.example/dashboard"});
    EXPECT_EQ(child<QLineEdit>(d, "spotify_secret_entry")->echoMode(), QLineEdit::Password);
    // With the ID alone, saving must show the hint and store nothing, not even the half that was
    // entered.
    child<QLineEdit>(d, "spotify_id_entry")->setText(" id ");
    child<QPushButton>(d, "spotify_save_btn")->click();
    EXPECT_EQ(child<QLabel>(d, "spotify_status")->text(), _("spotify_fields_required"));
    EXPECT_EQ(_spotify_client_id(), "");
    child<QLineEdit>(d, "spotify_secret_entry")->setText("sec ");
    child<QPushButton>(d, "spotify_save_btn")->click();
    // As soon as both fields are filled, saving closes and removes the dialog, so d is not used
    // below this line.
    ASSERT_TRUE(wait_until([&] { return !app->findChild<QDialog*>("spotify_dialog"); }));
    EXPECT_EQ(_spotify_client_id(), "id");
    EXPECT_EQ(_spotify_client_secret(), "sec");
    EXPECT_EQ(widget("spotify_connect_btn")->text(), _("spotify_connected"));

    dlg->answers.push_back(true);
    ed->_spotify_auth_dialog();
    EXPECT_EQ(widget("spotify_connect_btn")->text(), _("spotify_connect_btn"));
    // Unlike the Discogs token file, this one stays and is overwritten with empty strings. Loading
    // it then has to report that there are no credentials.
    EXPECT_EQ(home.read(SPOTIFY_CREDS_FILE).contains("\"\""), true);
    EXPECT_FALSE(_spotify_load_creds());
}

// ------------------------------------------------------------------ batch runs

TEST_F(Online, TagAllRunsWithTheCoverSearchHeldAndReopensTheEditor) {
    std::atomic<bool> release{false};
    // The search is held so that the locked buttons can be checked while the run is certain to be
    // in progress.
    mb.srv().Get("/ws/2/recording", [&](const httplib::Request&, httplib::Response& res) {
        while (!release && !mb.stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        res.set_content(recordings({recording("New", "New Album", "rel-n")}), "application/json");
    });
    mb.get("/release/rel-n/front", PNG_A.toStdString(), 200, "image/png");
    const QString a = dir.make("a.mp3", {{"title", "A"}});
    load({a});
    ed->_id3_open(a);
    board->_id3_tag_all();
    EXPECT_FALSE(named<QPushButton>(app.get(), "batch_tag_all_btn")->isEnabled());
    EXPECT_FALSE(named<QPushButton>(app.get(), "batch_cover_all_btn")->isEnabled());
    // The editor has the same file open that the run is about to write, so saving from it is
    // locked too.
    EXPECT_FALSE(widget("id3_save_btn")->isEnabled());
    release = true;
    ASSERT_TRUE(
        wait_until([&] { return named<QPushButton>(app.get(), "batch_tag_all_btn")->isEnabled(); }, 10000));
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_cover_all_btn")->isEnabled());
    // The log is compared as a whole: header, one line for the file with artist, title, album and
    // cover mark, then the total. An extra or missing line fails.
    EXPECT_EQ(app->log_text(), _("log_tag_all_header", {{"n", 1}}) +
                                   "[1/1] a.mp3  ✓ Band — New  (New Album) + Cover\n" +
                                   _("log_tag_all_done", {{"ok", 1}}));
    // The editor had a.mp3 open from before the run, so the new album and picture show that it was
    // read again afterwards.
    EXPECT_EQ(field("album"), "New Album");
    EXPECT_EQ(ed->cover(), PNG_A);
    EXPECT_TRUE(widget("id3_undo_btn")->isEnabled());
    EXPECT_TRUE(widget("id3_save_btn")->isEnabled());
}

// Tag all pauses between files for the services' limits; the log's Stop ends it there.
TEST_F(Online, TagAllCanBeStoppedBetweenFiles) {
    mb.get("/ws/2/recording", recordings({recording("New", "New Album", "")}));
    const QString a = dir.make("a.mp3", {{"title", "A"}});
    const QString b = dir.make("b.mp3", {{"title", "B"}});
    const QString c = dir.make("c.mp3", {{"title", "C"}});
    load({a, b, c});
    board->_id3_tag_all();
    // The main window is not shown here, and isVisible() is false for a child of a hidden window.
    // isVisibleTo() tells whether the button would be visible if the window were.
    ASSERT_TRUE(named<QPushButton>(app.get(), "stop_btn")->isVisibleTo(app.get()));
    // Waits for the first file to be finished, so that Stop falls into the rest of the run and not
    // before its first result.
    ASSERT_TRUE(wait_until([&] { return app->log_text().contains("a.mp3  ✓"); }, 10000));
    named<QPushButton>(app.get(), "stop_btn")->click();
    ASSERT_TRUE(
        wait_until([&] { return named<QPushButton>(app.get(), "batch_tag_all_btn")->isEnabled(); }, 10000));
    EXPECT_FALSE(named<QPushButton>(app.get(), "stop_btn")->isVisibleTo(app.get()));
    const QString log = app->log_text();
    // Whether b was still tagged depends on when the stop takes effect, so nothing is expected of
    // it. c must not have been reached.
    EXPECT_FALSE(log.contains("c.mp3")) << log.toStdString();
    EXPECT_TRUE(log.contains(_("log_stopped"))) << log.toStdString();
    // For the same reason the total is derived from the log: one tick if just a was done, two if b
    // was as well.
    EXPECT_TRUE(log.endsWith(_("log_tag_all_done", {{"ok", int(log.count("✓"))}}))) << log.toStdString();
    EXPECT_EQ(read_tags(c).at("title"), "C");
}

TEST_F(Online, TagAllWithSpotifyNotConnectedOpensTheDialogAndStartsNothing) {
    load({dir.make("a.mp3", {{"title", "A"}})});
    widget<QRadioButton>("id3_source_spotify")->setChecked(true);
    board->_id3_tag_all();
    EXPECT_TRUE(has_call(*dlg, "show_modal", _("spotify_connect_title")));
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_tag_all_btn")->isEnabled());
    // The missing connection is noticed before the run begins, so not even a first request went
    // out.
    EXPECT_EQ(mb.count(), 0u);
}

TEST_F(Online, CoverSearchEndsWithTheStoredCoverInTheEditor) {
    mb.get("/ws/2/recording", recordings({recording("T", "Al", "rel-c")}));
    mb.get("/release/rel-c/front", JPEG_A.toStdString(), 200, "image/jpeg");
    const QString a = dir.make("a.mp3", {{"title", "T"}});
    // b already has a picture and must be skipped, which gives the found 1 and skipped 1 in the
    // last log line.
    const QString b = dir.make("b.mp3", {{"title", "T"}}, JPEG_B);
    load({a, b});
    ed->_id3_open(a);
    board->_id3_cover_all();
    // The cover search also locks batch_rg_btn, another batch action, until it has ended.
    EXPECT_FALSE(named<QPushButton>(app.get(), "batch_rg_btn")->isEnabled());
    ASSERT_TRUE(
        wait_until([&] { return named<QPushButton>(app.get(), "batch_cover_all_btn")->isEnabled(); }, 10000));
    EXPECT_TRUE(named<QPushButton>(app.get(), "batch_rg_btn")->isEnabled());
    // The cover was written to the file by the batch run; the open editor has to pick it up from
    // there.
    EXPECT_EQ(ed->cover(), JPEG_A);
    EXPECT_EQ(read_cover(b), JPEG_B);
    EXPECT_TRUE(app->log_text().endsWith(_("log_cover_all_done", {{"found", 1}, {"skipped", 1}}) + "\n"))
        << app->log_text().toStdString();
}

// ------------------------------------------------------------------ help and update check

TEST_F(Online, HelpLinksOpenTheMakersAddressesAndTheManualOfTheLanguage) {
    EnvVar site{"SORVANE_WEBSITE_URL", "https://www.maker.example/"};
    EnvVar mail{"SORVANE_CONTACT_EMAIL", "hello@maker.example"};
    EnvVar de{"SORVANE_MANUAL_URL_DE", "https://www.maker.example/de"};
    EnvVar en{"SORVANE_MANUAL_URL_EN", "https://www.maker.example/en"};
    // The language is global state, so it is remembered here and put back at the end for the tests
    // that follow.
    const QString lang = current_lang();
    // No manual address is set for "ru", so this round checks that a language without its own
    // manual gets the English one.
    for (const char* code : {"de", "en", "ru"}) {
        set_current_lang(code);
        // Drops the addresses of the previous language, so the list compared below holds this
        // round's three alone.
        dlg->calls.clear();
        QPoint at, want;
        dlg->dialog_scripts.push_back([&](QDialog* d) {
            for (const char* link :
                 {"help_dlg_website_link", "help_dlg_contact_link", "help_dlg_manual_link"}) {
                auto* l = child<QLabel>(d, link);
                // The right click comes first for each link. If it opened anything, six addresses
                // would be recorded instead of three.
                QTest::mouseClick(l, Qt::RightButton); // only the first button opens
                QTest::mouseClick(l, Qt::LeftButton);
            }
            // The label shows the address without its scheme and closing slash, while the click
            // opens it in full.
            EXPECT_EQ(child<QLabel>(d, "help_dlg_website_link")->text(), "www.maker.example");
            // Taken inside the script, while the dialog is placed and has its size. Centred means
            // half the spare width on each side: a window at x 100 and 1000 wide with a dialog 400
            // wide gives 100 + 300 = 400.
            at = d->pos();
            want = QPoint(app->x() + (app->width() - d->width()) / 2,
                          app->y() + (app->height() - d->height()) / 2);
            return int(QDialog::Accepted);
        });
        app->_show_help_dialog();
        EXPECT_EQ(urls(*dlg), (QStringList{"https://www.maker.example/", "mailto:hello@maker.example",
                                           QString(code) == "de" ? "https://www.maker.example/de"
                                                                 : "https://www.maker.example/en"}))
            << code;
        EXPECT_EQ(at, want);
    }
    set_current_lang(lang);
}

TEST_F(Online, UpdateCheckShowsOneOfItsThreeOutcomes) {
    EnvVar dl_mac{"SORVANE_UPDATE_DOWNLOAD_MAC", "https://dl.example/mac.dmg"};
    EnvVar dl_win{"SORVANE_UPDATE_DOWNLOAD_WIN", "https://dl.example/win.zip"};
    // One answer of the version address and the dialog it must lead to; kind and title together
    // identify the outcome.
    struct Case {
        std::string body;
        int status;
        const char* kind;
        QString title;
    };
    // The third answer is valid JSON but not an object, so it has to count as a failed check just
    // like the 503, even though it contains a higher version number.
    const Case cases[] = {
        {R"({"version": "1.0.1"})", 200, "yes_no", _("upd_available_title")},
        {R"({"version": "1.0"})", 200, "info", _("upd_none_title")},
        {R"(["1.0.1"])", 200, "error", _("upd_check_failed_title")},
        {"down", 503, "error", _("upd_check_failed_title")},
    };
    int i = 0;
    for (const Case& c : cases) {
        // Each case has a path of its own, /v0 to /v3, so a route prepared for an earlier case
        // cannot answer a later one.
        const std::string path = "/v" + std::to_string(i++);
        mb.get(path, c.body, c.status);
        EnvVar u{"SORVANE_UPDATE_VERSION_URL", mb.url() + QString::fromStdString(path)};
        dlg->calls.clear();
        // A "yes" is queued for each case although only the question about an available update
        // uses it. The clear() after the wait removes an unused one, so that it does not answer a
        // later question.
        dlg->answers.push_back(true);
        app->_check_for_updates();
        ASSERT_TRUE(wait_until([&] { return has_call(*dlg, c.kind, c.title); })) << c.body;
        dlg->answers.clear();
        if (QString(c.kind) == "yes_no") {
            // The download opens after the question was answered, so it has to be the last call
            // recorded.
            EXPECT_TRUE(dlg->calls.back().kind == "open_url");
            EXPECT_EQ(urls(*dlg), QStringList{"https://dl.example/mac.dmg"});
        } else {
            EXPECT_TRUE(urls(*dlg).isEmpty());
        }
    }
}

// Pictures of the results dialog and the three connection dialogs for review, written
// only when SORVANE_SCREENSHOT_DIR names a folder (run under a real display).
TEST_F(Online, ScreenshotsForReview) {
    const QString out = qEnvironmentVariable("SORVANE_SCREENSHOT_DIR");
    if (out.isEmpty()) GTEST_SKIP() << "SORVANE_SCREENSHOT_DIR not set";
    app->resize(1400, 900);
    app->show();
    QTest::qWait(300);
    // Gives the dialog time to be laid out and painted before it is grabbed, then saves it under
    // its name as a PNG. A folder that does not exist or cannot be written shows as a failed
    // expectation.
    auto shoot = [&](QDialog* d, const char* name) {
        d->show();
        QTest::qWait(300);
        EXPECT_TRUE(d->grab().save(out + "/" + name + ".png"));
    };
    std::vector<std::string> six;
    for (int i = 0; i < 6; ++i)
        six.push_back(
            recording("Track Number " + std::to_string(i + 1), "Album " + std::to_string(i + 1), ""));
    mb.get("/ws/2/recording", recordings(six));
    mb.get("/oauth/request_token", "oauth_token=rt&oauth_token_secret=rs", 200, "text/plain");
    dlg->dialog_scripts.push_back([&](QDialog* d) {
        shoot(d, "results_dialog");
        return int(QDialog::Rejected);
    });
    ed->_id3_open(dir.make("a.mp3", {{"title", "X"}}));
    ed->_id3_online_lookup();
    ASSERT_TRUE(wait_until([&] { return has_call(*dlg, "exec", _("results_dialog_title")); }));
    dlg->dialog_scripts.push_back([&](QDialog* d) {
        // The PIN is still empty, so this click sends nothing and just brings up the hint, which
        // is then part of the picture.
        child<QPushButton>(d, "discogs_connect_pin_btn")->click();
        shoot(d, "discogs_pin_dialog");
        return int(QDialog::Rejected);
    });
    ed->_discogs_auth_dialog();
    ASSERT_TRUE(wait_until([&] { return has_call(*dlg, "exec", _("discogs_connect_title")); }));
    // This dialog and the key dialog below do not block, so they are taken directly instead of
    // from a script, and each is closed before the next one opens.
    ed->_spotify_auth_dialog();
    QDialog* spotify = widget<QDialog>("spotify_dialog");
    shoot(spotify, "spotify_dialog");
    spotify->close();
    ed->_acoustid_key_dialog();
    QDialog* acoustid = widget<QDialog>("acoustid_dialog");
    shoot(acoustid, "acoustid_dialog");
    acoustid->close();
    dlg->dialog_scripts.push_back([&](QDialog* d) {
        shoot(d, "help_dialog");
        return int(QDialog::Accepted);
    });
    // The help dialog blocks like the results dialog, so its script had to be queued beforehand.
    app->_show_help_dialog();
}
