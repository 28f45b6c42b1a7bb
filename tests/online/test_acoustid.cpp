// AcoustID: fpcalc (a stand-in script here), the lookup, the MusicBrainz follow-up, the key file.
#include "core/online/acoustid.h"
#include "core/online/credentials.h"
#include "core/online/http.h"
#include "core/online/musicbrainz.h"
#include "mock_server.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <iostream>
#include <unistd.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// A stand-in for fpcalc: prints FAKE_FPCALC_OUT, writes FAKE_FPCALC_ERR to standard
// error, records its arguments and exits with FAKE_FPCALC_RC.
const char* FAKE_FPCALC = R"(#!/bin/sh
printf '%s\n' "$@" > "$FAKE_FPCALC_ARGS"
printf '%s' "$FAKE_FPCALC_OUT"
printf '%s' "$FAKE_FPCALC_ERR" >&2
[ "$FAKE_FPCALC_RC" = kill ] && kill -KILL $$
exit "${FAKE_FPCALC_RC:-0}"
)";

// Puts the script into dir and makes it executable for its owner. The file is closed before anyone
// starts it, because Linux refuses to execute a file that is still open for writing. The returned
// path is good only as long as dir lives.
QString write_script(const QTemporaryDir& dir, const QString& name) {
    const QString path = dir.filePath(name);
    QFile f(path);
    f.open(QIODevice::WriteOnly);
    f.write(FAKE_FPCALC);
    f.close();
    f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// The better result stands second, so taking the first one would give "Low" instead of "One More
// Time". Its third artist has no name, which leaves an empty entry in the joined artist text, and
// its second recording must be ignored.
const char* MATCH = R"({"status": "ok", "results": [
  {"id": "a", "score": 0.91, "recordings": [{"id": "rec-low", "title": "Low", "artists": [{"name": "X"}]}]},
  {"id": "b", "score": 0.97, "recordings": [{"id": "rec-1", "title": "One More Time",
                                               "artists": [{"name": "Daft Punk"}, {"name": "Romanthony"}, {}]},
                                              {"id": "rec-2", "title": "Second"}]}]})";

// Members are built in declaration order, so server and bin have to stay above the EnvVar members
// that use their URL and paths. The script gets its FAKE_ settings through the environment it
// inherits from the test process.
class AcoustId : public ::testing::Test {
protected:
    MockServer server;
    TempHome home;
    QTemporaryDir bin;
    EnvVar acoustid_url{"SORVANE_ACOUSTID_URL", server.url()};
    EnvVar mb_url{"SORVANE_MUSICBRAINZ_URL", server.url()};
    EnvVar contact{"SORVANE_CONTACT_EMAIL", "dev@sorvane.invalid"};
    EnvVar fpcalc{"SORVANE_FPCALC", write_script(bin, "fpcalc-standin")};
    EnvVar args_file{"FAKE_FPCALC_ARGS", bin.filePath("args.txt")};
    EnvVar out{"FAKE_FPCALC_OUT", R"({"duration": 245.9, "fingerprint": "AQAD/z+x=="})"};
    std::string lookup_answer = MATCH;
    // The first release supplies album, year and release id; the second has only an id and must
    // not be chosen.
    std::string recording_answer =
        R"({"id": "rec-1", "releases": [{"id": "rel-1", "title": "Discovery", "date": "2001-03-12"}, {"id": "rel-2"}]})";
    int recording_status = 200;

    // The handlers read the answer members at the time of each request, so a test can assign
    // lookup_answer or recording_status after SetUp has run and still affect the next lookup.
    void SetUp() override {
        server.srv().Get("/v2/lookup", [this](const httplib::Request&, httplib::Response& res) {
            res.set_content(lookup_answer, "application/json");
        });
        server.srv().Get(R"(/ws/2/recording/(.+))", [this](const httplib::Request&, httplib::Response& res) {
            res.status = recording_status;
            res.set_content(recording_answer, "application/json");
        });
    }
    // Gives the arguments of the latest fpcalc run only, as the script overwrites its record each
    // time. There is one argument per line, so a path with spaces stays one entry; skipping empty
    // parts removes the piece after the last newline, but would also hide an empty argument.
    QStringList fpcalc_args() {
        QFile f(bin.filePath("args.txt"));
        f.open(QIODevice::ReadOnly);
        return QString::fromUtf8(f.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
};

} // namespace

TEST_F(AcoustId, LookupUsesTheBestScoreAndCompletesFromMusicBrainz) {
    // An arbitrary marker: if the lookup stored a time of its own here, the comparison further
    // down would notice.
    _mb_last_req = 12345;
    const auto r = acoustid_lookup("/music/track one.mp3", "key/+1");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(fpcalc_args(), (QStringList{"-json", "/music/track one.mp3"}));

    const auto seen = server.seen();
    ASSERT_EQ(seen.size(), 2u);
    // The duration 245.9 is cut to 245, not rounded to 246. In both key and fingerprint the slash
    // stays as it is, while + becomes %2B and = becomes %3D.
    EXPECT_EQ(seen[0].target,
              "/v2/lookup?client=key/%2B1&meta=recordings+releases+artists+compress&duration=245"
              "&fingerprint=AQAD/z%2Bx%3D%3D");
    EXPECT_EQ(seen[0].header("User-Agent"), "Keldrith_-_Sorvane_v1.0.0 (dev@sorvane.invalid)");
    EXPECT_EQ(seen[1].target, "/ws/2/recording/rec-1?inc=releases+artists&fmt=json");
    EXPECT_EQ(seen[1].header("User-Agent"), "Keldrith_-_Sorvane_v1.0.0 (dev@sorvane.invalid)");
    // The recording request has to start at least one second after the lookup request.
    EXPECT_GE(seen[1].at - seen[0].at, 1.0);
    EXPECT_EQ(_mb_last_req.load(), 12345); // the follow-up leaves the search rate limit alone

    LookupResult want;
    want.title = "One More Time";
    // The nameless third artist is joined as an empty string, hence the trailing comma and space.
    want.artist = want.albumartist = "Daft Punk, Romanthony, ";
    want.album = "Discovery";
    // Only the year is left of "2001-03-12".
    want.date = "2001";
    want._release_id = "rel-1";
    want._display = "Daft Punk, Romanthony,  — One More Time";
    EXPECT_EQ(r->to_json_line(), want.to_json_line());
}

// Each row is one lookup. The row whose best result has no recordings shows that the score decides
// first: 0.9 wins and yields nothing, and the 0.4 result with a title is not used as a fallback.
TEST_F(AcoustId, ResultChoice) {
    struct Case {
        const char* name;
        std::string answer;
        QString title; // empty: nothing found
    };
    const Case cases[] = {
        {"equal scores: the first", R"({"status": "ok", "results": [
            {"score": 0.5, "recordings": [{"title": "First"}]}, {"score": 0.5, "recordings": [{"title": "Second"}]}]})",
         "First"},
        {"missing score counts as 0", R"({"status": "ok", "results": [
            {"recordings": [{"title": "NoScore"}]}, {"score": 0.1, "recordings": [{"title": "Scored"}]}]})",
         "Scored"},
        {"best result without recordings: nothing", R"({"status": "ok", "results": [
            {"score": 0.4, "recordings": [{"title": "Lower"}]}, {"score": 0.9}]})",
         ""},
        {"no results", R"({"status": "ok", "results": []})", ""},
        {"status not ok", R"({"status": "error", "error": {"message": "invalid API key"}})", ""},
    };
    for (const Case& c : cases) {
        lookup_answer = c.answer;
        const auto r = acoustid_lookup("/x.mp3", "k");
        // An empty title in the table stands for an empty optional, not for a result with an empty
        // title.
        EXPECT_EQ(r.has_value(), !c.title.isEmpty()) << c.name;
        if (r) {
            EXPECT_EQ(r->title, c.title) << c.name;
        }
    }
    EXPECT_EQ(server.count(), std::size(cases)); // recordings without id: no MusicBrainz request
}

TEST_F(AcoustId, RecordingWithoutIdSkipsTheFollowUpAndItsWait) {
    lookup_answer =
        R"({"status": "ok", "results": [{"score": 1, "recordings": [{"title": "T", "artists": [{"name": "A"}]}]}]})";
    const double start = steady_now();
    const auto r = acoustid_lookup("/x.mp3", "k");
    // The limit lies below the one second that separates the two requests when a follow-up is
    // made, so an unneeded wait would fail here.
    EXPECT_LT(steady_now() - start, 0.8);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->_display, "A — T");
    // The joined string is empty only if all three fields are, so one check covers them.
    EXPECT_EQ(r->album + r->date + r->_release_id, "");
    EXPECT_EQ(server.count(), 1u);
}

// The lookup itself succeeds and only the recording request gets a 503. That must not throw or
// discard the match; just the fields that come from the release stay empty.
TEST_F(AcoustId, AFailedFollowUpStillGivesTitleAndArtist) {
    recording_status = 503;
    const auto r = acoustid_lookup("/x.mp3", "k");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->title, "One More Time");
    EXPECT_EQ(r->album + r->date + r->_release_id, "");
}

TEST_F(AcoustId, ServiceFailuresReachTheCaller) {
    // A second server takes over the lookup address for this test, because the fixture's own
    // handler answers without an error status.
    MockServer refusing;
    refusing.get("/v2/lookup", R"({"status": "error"})", 400);
    EnvVar url("SORVANE_ACOUSTID_URL", refusing.url());
    try {
        acoustid_lookup("/x.mp3", "bad-key");
        // Reached only if the lookup returned normally, which would mean the HTTP error was
        // swallowed.
        FAIL();
    } catch (const OnlineError& e) {
        EXPECT_EQ(e.message(), "HTTP Error 400: Bad Request");
        // The key travels in the query as the client parameter, so an error text that quoted the
        // request URL would reveal it.
        EXPECT_FALSE(e.message().contains("bad-key"));
    }
}

// fpcalc's exit status and output: status 3 (a non-fatal decoding error) with a valid
// result is a result; every other status, a crash, or no valid result is a failure.
TEST_F(AcoustId, FpcalcStatusAndOutput) {
    const char* good = R"({"duration": 245.9, "fingerprint": "AQAD/z+x=="})";
    const char* eof = "ERROR: Error decoding audio frame (End of file)\n";
    struct Case {
        const char* rc;
        const char* out;
        const char* err;
        // Expected text of the OnlineError: "fpcalc: " followed by what the script wrote to
        // standard error, with surrounding white space trimmed. If standard error is empty, as in
        // the last row, a fixed sentence takes its place.
        const char* failure; // nullptr: the lookup goes on and finds the match
    };
    const Case cases[] = {
        {"0", good, "", nullptr},
        {"3", good, eof, nullptr},
        {"3", "", "  ERROR: Could not open the input file\n ",
         "fpcalc: ERROR: Could not open the input file"},
        {"3", "DURATION=12\nFINGERPRINT=AQAD", eof,
         "fpcalc: ERROR: Error decoding audio frame (End of file)"},
        {"3", R"({"duration": 245.9})", eof, "fpcalc: ERROR: Error decoding audio frame (End of file)"},
        {"3", R"({"duration": 245.9, "fingerprint": ""})", eof,
         "fpcalc: ERROR: Error decoding audio frame (End of file)"},
        {"1", good, "ERROR: broken", "fpcalc: ERROR: broken"},
        {"2", good, "ERROR: bad option", "fpcalc: ERROR: bad option"},
        {"kill", good, "dying", "fpcalc: dying"},
        {"0", R"({"fingerprint": "AQAD"})", "", "fpcalc: no duration and fingerprint in its output"},
    };
    for (const Case& c : cases) {
        // These three are created anew in each round and override the fixture's output. With
        // "kill" the script first prints its output and then ends itself by a signal, so a valid
        // result is present but the process did not exit normally.
        EnvVar rc("FAKE_FPCALC_RC", c.rc);
        EnvVar o("FAKE_FPCALC_OUT", c.out);
        EnvVar e("FAKE_FPCALC_ERR", c.err);
        // Also the index of the next request in seen(). A successful round adds two requests,
        // lookup and recording: the first round starts at 0 and the second at 2.
        const size_t before = server.count();
        try {
            const auto r = acoustid_lookup("/x.mp3", "k");
            // Reached only when nothing was thrown, so a row that expects a failure is reported
            // here.
            EXPECT_EQ(c.failure, nullptr) << c.rc << " " << c.out;
            ASSERT_TRUE(r.has_value());
            EXPECT_EQ(r->title, "One More Time");
            EXPECT_NE(server.seen()[before].target.find("&duration=245&fingerprint=AQAD/z%2Bx%3D%3D"),
                      std::string::npos);
        } catch (const OnlineError& err) {
            // An exception in a row that expects a match ends the test here with the message,
            // before the null pointer is used as text.
            ASSERT_NE(c.failure, nullptr) << c.rc << " " << c.out << ": " << err.message().toStdString();
            EXPECT_EQ(err.message(), QString::fromUtf8(c.failure)) << c.rc << " " << c.out;
            EXPECT_EQ(server.count(), before) << "no request after a failing fpcalc";
        }
    }
    {
        // The last row of the table was JSON lacking a field; this output is not JSON at all.
        EnvVar garbage("FAKE_FPCALC_OUT", "DURATION=12");
        EXPECT_THROW(acoustid_lookup("/x.mp3", "k"), OnlineError);
    }
}

// The real fpcalc (Debian's 1.5.1 ends ordinary files with status 3) on a file made by
// ffmpeg: the lookup sends what fpcalc itself prints.
TEST_F(AcoustId, RealFpcalcOnAFileMadeByFfmpeg) {
    const QString real = QStandardPaths::findExecutable("fpcalc");
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    // Both programs are needed: ffmpeg makes the input and fpcalc is the subject, so the test is
    // skipped if either is absent.
    if (real.isEmpty() || ffmpeg.isEmpty()) GTEST_SKIP() << "fpcalc or ffmpeg not installed";
    const QString mp3 = bin.filePath("noise.mp3");
    QProcess make;
    // Produces twelve seconds of stereo pink noise as an MP3.
    make.start(ffmpeg, {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                        "anoisesrc=d=12:c=pink:r=44100:a=0.3", "-ac", "2", "-c:a", "libmp3lame", mp3});
    ASSERT_TRUE(make.waitForFinished(60000) && make.exitCode() == 0);

    QProcess direct;
    // A direct run gives the reference values. They are read from fpcalc's output rather than
    // written down here, so the test does not depend on one particular encoder or fpcalc build.
    direct.start(real, {"-json", mp3});
    ASSERT_TRUE(direct.waitForFinished(60000));
    const QJsonObject printed = QJsonDocument::fromJson(direct.readAllStandardOutput()).object();
    const QString fingerprint = printed.value("fingerprint").toString();
    ASSERT_FALSE(fingerprint.isEmpty());
    // The status is printed and not checked, because both 0 and 3 count as success when the result
    // is valid.
    std::cout << "[ info ] real fpcalc exit status " << direct.exitCode() << "\n";

    // From here on the lookup starts the real program instead of the script.
    EnvVar use_real("SORVANE_FPCALC", real);
    const auto r = acoustid_lookup(mp3, "k");
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(r->title, "One More Time");
    // The lookup is the first request this test causes; the recording request comes after it.
    const std::string target = server.seen().front().target;
    // The expected query is built by the same steps as the lookup's: cut the duration to whole
    // seconds and escape the fingerprint except for its slashes.
    EXPECT_NE(target.find("&duration=" + std::to_string(int(printed.value("duration").toDouble())) +
                          "&fingerprint=" + quote(fingerprint, "/").toStdString()),
              std::string::npos)
        << target.substr(0, 200);
}

// A name with a leading dash would be read by fpcalc as an option. The ./ prefix names the same
// file and cannot be mistaken for one.
TEST_F(AcoustId, APathThatLooksLikeAnOptionStaysAPath) {
    lookup_answer = R"({"status": "ok", "results": []})";
    acoustid_lookup("-rf.mp3", "k");
    EXPECT_EQ(fpcalc_args(), (QStringList{"-json", "./-rf.mp3"}));
}

// The setting wins while it names an existing file. Once it points to nothing, the search path is
// tried instead of giving up.
TEST_F(AcoustId, FindFpcalcPrefersTheSettingThenTheSearchPath) {
    EXPECT_EQ(_find_fpcalc().value_or(""), bin.filePath("fpcalc-standin"));

    QTemporaryDir path_dir;
    const QString on_path = write_script(path_dir, "fpcalc");
    EnvVar unset("SORVANE_FPCALC", bin.filePath("does-not-exist"));
    // PATH holds nothing but the test folder, so an fpcalc installed on the machine cannot be
    // found by accident.
    EnvVar path("PATH", path_dir.path());
    EXPECT_EQ(_find_fpcalc().value_or(""), on_path);
}

TEST(AcoustIdKey, FileIsOwnerOnlyAndUnreadableFilesGiveNoKey) {
    TempHome home;
    // Nothing has been saved yet: a missing file yields an empty key and no exception.
    EXPECT_EQ(_acoustid_load_key(), "");
    _acoustid_save_key("AbC123");
    EXPECT_EQ(_acoustid_api_key(), "AbC123");
    EXPECT_EQ(home.mode(ACOUSTID_KEY_FILE), 0600u);
    EXPECT_EQ(home.read(ACOUSTID_KEY_FILE), QByteArray(R"({"api_key": "AbC123"})"));
    EXPECT_EQ(_acoustid_load_key(), "AbC123");

    QFile f(home.path(ACOUSTID_KEY_FILE));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write("{broken");
    f.close();
    // Invalid JSON is treated like a missing file, and the key saved a moment ago is not returned
    // from memory either.
    EXPECT_EQ(_acoustid_load_key(), "");
    EXPECT_EQ(_acoustid_api_key(), "");
}

TEST(CredentialFiles, AFailedReplaceLeavesNoTemporaryBehind) {
    TempHome home;
    // A file cannot be renamed over a directory, so the save fails at its final step, when new
    // content may already lie in a temporary file.
    ASSERT_TRUE(QDir(home.dir()).mkdir(ACOUSTID_KEY_FILE)); // something that cannot be replaced
    EXPECT_THROW(_acoustid_save_key("new"), OnlineError);
    // The directory as the sole entry proves that the temporary file was removed.
    EXPECT_EQ(home.entries(), QStringList{ACOUSTID_KEY_FILE});
    EXPECT_TRUE(QFileInfo(home.path(ACOUSTID_KEY_FILE)).isDir());
}

TEST(CredentialFiles, AFailedWriteLeavesTheOldFileAndNoTemporary) {
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempHome home;
    _acoustid_save_key("old");
    // Without write permission on the folder no new file can be created in it, so this save fails
    // earlier than the one in the test above.
    QFile::setPermissions(home.dir(), QFile::ReadOwner | QFile::ExeOwner); // folder not writable
    EXPECT_THROW(_acoustid_save_key("new"), OnlineError);
    // Permission is given back before the checks; deleting the folder's entries needs it too.
    QFile::setPermissions(home.dir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(home.read(ACOUSTID_KEY_FILE), QByteArray(R"({"api_key": "old"})"));
    EXPECT_EQ(home.entries(), QStringList{ACOUSTID_KEY_FILE});
}
