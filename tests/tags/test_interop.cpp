// Files saved through sorvane-cli, read back with the tag readers other programs are built
// on: mutagen, eyeD3, id3lib (id3info), ExifTool, ffprobe and MediaInfo. Each reader that is
// not installed skips with a message; scripts/deps.sh installs them all.
#include "test_files.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace tagtest;

namespace {

// A status of 0 is the only success. The default of -1 stands for a program that did not start,
// ran too long or crashed, so one comparison with 0 covers all of these.
struct ToolRun {
    int status = -1;
    QByteArray out, err;
};

// Blocks until the program has ended. The arguments go to it as they are, with no shell between,
// so spaces, quotes and non-ASCII text in a field value need no escaping.
ToolRun run(const QString& program, const QStringList& args) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Python programs take the encoding of their output from this variable. The mutagen script
    // prints its JSON with ensure_ascii=False, so the tests depend on these bytes being UTF-8.
    env.insert(QStringLiteral("PYTHONIOENCODING"), QStringLiteral("utf-8"));
    // LC_ALL overrides LANG and the other LC_ variables of the developer's machine. Labels such as
    // "title" or "recording date" are matched as English text and would not be found in translated
    // output.
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    ToolRun r;
    // The wait is also false when the program could not be started, so a missing executable comes
    // back at once with status -1 and no output. After kill() the second wait lets the process end
    // before the QProcess is destroyed.
    if (!p.waitForFinished(60000)) {
        p.kill();
        p.waitForFinished();
        return r;
    }
    // exitCode() means something only after a normal exit, so a crash is mapped to -1 as well.
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

// Declares `var` in the scope of the test and leaves it there with the full path. GTEST_SKIP
// returns from the enclosing function, so this belongs directly in a test body, before any work.
// `name` and `package` must be string literals because they are joined to the message by the
// preprocessor, and the caller's semicolon ends the if statement.
#define NEED_PROGRAM(var, name, package)                                                                     \
    const QString var = QStandardPaths::findExecutable(QStringLiteral(name));                                \
    if (var.isEmpty())                                                                                       \
    GTEST_SKIP() << name " not installed (Debian package " package "), reader not "                          \
                         "checked"

using Fields = std::vector<std::pair<QString, QString>>;

// Values that fit ISO-8859-1 (non-ASCII among them), and values beyond it.
const Fields LATIN = {
    {"title", QString::fromUtf8("Ünïcode Title")},
    {"artist", QString::fromUtf8("Björk")},
    {"album", QString::fromUtf8("Café del Mar")},
    {"albumartist", QString::fromUtf8("Various Ärtists")},
    {"date", "2021-05-03T10:30"},
    {"tracknumber", "3/12"},
    {"genre", "Deep House"},
    {"bpm", "127.5"},
    {"key", "Am"},
    {"energy", "4"},
    {"publisher", QString::fromUtf8("Label ß")},
    {"composer", QString::fromUtf8("Compositeur é")},
    {"rating", "4"},
    {"comment", QString::fromUtf8("Kommentar äö")},
};
// The date has only a year, which covers the case without day and time. The energy value is a
// full-width digit, so that even this short text cannot be stored as Latin-1, while tempo, key and
// track number stay plain ASCII.
const Fields WIDE = {
    {"title", QString::fromUtf8("東京の夜")},
    {"artist", QString::fromUtf8("Кино")},
    {"album", QString::fromUtf8("Группа крови")},
    {"albumartist", QString::fromUtf8("Виктор Цой")},
    {"date", "1988"},
    {"tracknumber", "1"},
    {"genre", QString::fromUtf8("Пост-панк")},
    {"bpm", "120"},
    {"key", "F#m"},
    {"energy", QString::fromUtf8("５")},
    {"publisher", QString::fromUtf8("Мелодия")},
    {"composer", QString::fromUtf8("Цой")},
    {"rating", "2"},
    // no character beyond the BMP: version 2.3 defines UCS-2, and ExifTool and MediaInfo
    // read no surrogate pairs (mutagen, eyeD3, TagLib and ffmpeg do)
    {"comment", QString::fromUtf8("コメント")},
};

// The first match wins, and an unknown key gives an empty string. A misspelt key in an expectation
// therefore compares against empty text instead of stopping the test.
QString value(const Fields& f, const char* key) {
    for (const auto& [k, v] : f)
        if (k == QLatin1String(key)) return v;
    return {};
}

// The rating byte this program writes for "1" to "5".
int popm_byte(const Fields& f) {
    // Steps of 51 spread five ratings over one byte: "4" gives 204, "2" gives 102 and "5" would
    // give 255, the largest value that fits.
    return value(f, "rating").toInt() * 51;
}

// An MP3 file (ffmpeg's, whose own tag has frames of its own, else a few silent frames)
// saved through the CLI with `fields`.
QString saved_mp3(const QTemporaryDir& dir, const QString& name, const Fields& fields) {
    const QString p = dir.filePath(name);
    const QString ffmpeg = QStandardPaths::findExecutable(QStringLiteral("ffmpeg"));
    bool made = false;
    // An ffmpeg built without libmp3lame exits with an error, and `made` then stays false, so the
    // fallback below is used just as when ffmpeg is absent. The -y keeps ffmpeg from asking about
    // an existing file.
    if (!ffmpeg.isEmpty())
        made = run(ffmpeg, {"-v", "error", "-y", "-f", "lavfi", "-i", "sine=d=1", "-c:a", "libmp3lame", p})
                   .status == 0;
    if (!made && !write_file(p, mpeg_audio(40))) return {};
    QStringList args = {"tags", "write", p};
    // Each field becomes two arguments, for example --set and "tracknumber=3/12".
    for (const auto& [k, v] : fields) args << "--set" << k + "=" + v;
    const ToolRun r = run(QStringLiteral(SORVANE_CLI), args);
    // These are EXPECT and not ASSERT because a fatal assertion can only be used in a function
    // returning void. Failure reaches the caller as an empty path instead.
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(QString::fromUtf8(r.out).trimmed(), QStringLiteral("gespeichert"));
    return r.status == 0 ? p : QString();
}

// Both files are made anew for each test, in a directory that is removed with the fixture, so no
// reader sees what an earlier test left behind.
class Interop : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString latin, wide;
    void SetUp() override {
        latin = saved_mp3(dir, "latin.mp3", LATIN);
        wide = saved_mp3(dir, "wide.mp3", WIDE);
        // A fatal failure here keeps the test body from running, so the tests can take both paths
        // as given.
        ASSERT_FALSE(latin.isEmpty());
        ASSERT_FALSE(wide.isEmpty());
    }
    // The year, day and time frames of version 2.3 for a case's date.
    static QString year(const Fields& f) { return value(f, "date").left(4); }
};

// "KEY: value" lines of a reader's text output; a key seen twice keeps every value.
std::multimap<QString, QString> colon_lines(const QString& text, const QRegularExpression& line) {
    // A multimap keeps values of equal keys in the order they were inserted, which is the order of
    // the lines in the output.
    std::multimap<QString, QString> out;
    for (const QString& l : text.split('\n')) {
        // `line` needs two capture groups, the key and then the value. Lines that do not match are
        // dropped without notice. The key loses its padding, but the value is kept exactly, so
        // stray spaces around a text show up as a mismatch.
        const QRegularExpressionMatch m = line.match(l);
        if (m.hasMatch()) out.emplace(m.captured(1).trimmed(), m.captured(2));
    }
    return out;
}

// An absent key gives an empty list.
QStringList all(const std::multimap<QString, QString>& m, const QString& key) {
    QStringList out;
    const auto [a, b] = m.equal_range(key);
    for (auto it = a; it != b; ++it) out << it->second;
    return out;
}

// Demands exactly one value. For a missing or repeated key it returns text such as "<0 values>" or
// "<2 values>", which differs from the expected value and puts the count into the failure message.
// A frame written twice thus fails even when both copies are right.
QString one(const std::multimap<QString, QString>& m, const QString& key) {
    const QStringList v = all(m, key);
    return v.size() == 1 ? v.front() : QStringLiteral("<%1 values>").arg(v.size());
}

} // namespace

TEST_F(Interop, Mutagen) {
    QString python;
    // The system interpreter comes first because Debian's python3-mutagen installs for that one,
    // while a python3 found earlier in PATH, such as one in a virtual environment, may lack the
    // module. The trial import decides which is taken.
    for (const char* name : {"/usr/bin/python3", "python3"}) {
        const QString p = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (!p.isEmpty() && run(p, {"-c", "import mutagen"}).status == 0) {
            python = p;
            break;
        }
    }
    if (python.isEmpty()) GTEST_SKIP() << "python3-mutagen not installed, reader not checked";
    // Every frame as stored (translate=False) with its encoding, and TDRC as mutagen's
    // version-2.4 view gives it.
    const QString script = QStringLiteral(R"(
import json, sys
from mutagen.id3 import ID3
out = {}
for path in sys.argv[1:]:
    raw = ID3(path, translate=False)
    frames = {}
    for f in raw.values():
        if f.FrameID == "POPM":
            frames[f.HashKey] = [str(f.rating), -1]
        elif hasattr(f, "text"):
            frames[f.HashKey] = ["\u0000".join(str(t) for t in f.text), int(f.encoding)]
    out[path] = {"version": list(raw.version), "frames": frames,
                 "tdrc": str(ID3(path).get("TDRC", ""))}
print(json.dumps(out, ensure_ascii=False))
)");
    // With -c, Python puts the arguments after the script into sys.argv[1:]. One run reads both
    // files, and the result is keyed by the same path strings that are looked up below.
    const ToolRun r = run(python, {"-c", script, latin, wide});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QJsonObject all_files = QJsonDocument::fromJson(r.out).object();
    for (const auto& [path, f] : {std::pair{latin, LATIN}, std::pair{wide, WIDE}}) {
        SCOPED_TRACE(path.toStdString());
        const QJsonObject o = all_files[path].toObject();
        EXPECT_EQ(o["version"].toArray(), (QJsonArray{2, 3, 0}));
        const QJsonObject fr = o["frames"].toObject();
        // Each frame is a pair in the JSON: element 0 holds the text, element 1 the encoding
        // number.
        auto text = [&](const char* id) { return fr[QLatin1String(id)].toArray()[0].toString(); };
        // These are mutagen's hash keys, which tell apart frames that may occur more than once.
        // "COMM::eng" is a comment with an empty description and language eng, and "TXXX:Energy"
        // is a user text described as Energy. A changed description or language would change the
        // key.
        const std::pair<const char*, const char*> ids[] = {
            {"TIT2", "title"},       {"TPE1", "artist"},       {"TALB", "album"},
            {"TPE2", "albumartist"}, {"TRCK", "tracknumber"},  {"TCON", "genre"},
            {"TBPM", "bpm"},         {"TKEY", "key"},          {"TPUB", "publisher"},
            {"TCOM", "composer"},    {"COMM::eng", "comment"}, {"TXXX:Energy", "energy"},
        };
        for (const auto& [id, key] : ids) EXPECT_EQ(text(id), value(f, key)) << id;
        EXPECT_EQ(text("POPM:no@email"), QString::number(popm_byte(f)));
        EXPECT_EQ(text("TYER"), year(f));
        // mutagen's translated view joins TYER, TDAT and TIME into one TDRC and prints it with a
        // space: "2021-05-03T10:30" is expected as "2021-05-03 10:30". The wide file's "1988" has
        // no T and stays as it is.
        EXPECT_EQ(o["tdrc"].toString(), value(f, "date").replace('T', ' '));
        // only the encodings version 2.3 defines, in the frames this program wrote
        for (auto it = fr.begin(); it != fr.end(); ++it) {
            if (it.key() == QLatin1String("TSSE")) continue; // ffmpeg's own frame, carried as it was
            // Encoding 0 is Latin-1 and 1 is UTF-16 with a byte order mark; 2 and 3 came with
            // version 2.4. POPM has no encoding, and the -1 the script reports for it passes here.
            EXPECT_LT(it.value().toArray()[1].toInt(), 2) << it.key().toStdString();
        }
    }
    const QJsonObject fr = all_files[latin].toObject()["frames"].toObject();
    // TDAT is day then month, so 3 May becomes "0305", not "0503". TIME is hour then minute.
    EXPECT_EQ(fr["TDAT"].toArray()[0].toString(), "0305");
    EXPECT_EQ(fr["TIME"].toArray()[0].toString(), "1030");
    EXPECT_EQ(fr["TIT2"].toArray()[1].toInt(), 0); // Latin-1 where it fits
    EXPECT_EQ(all_files[wide].toObject()["frames"].toObject()["TIT2"].toArray()[1].toInt(), 1); // else UTF-16
}

TEST_F(Interop, EyeD3) {
    NEED_PROGRAM(eyed3, "eyeD3", "eyed3");
    for (const auto& [path, f] : {std::pair{latin, LATIN}, std::pair{wide, WIDE}}) {
        SCOPED_TRACE(path.toStdString());
        // Colour codes would stand in front of the labels and break the match at the start of the
        // line.
        const ToolRun r = run(eyed3, {"--no-color", path});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QString out = QString::fromUtf8(r.out);
        EXPECT_TRUE(out.contains(QLatin1String("ID3 v2.3:"))) << out.toStdString();
        // The key class holds no colon, so the key ends at the first one and later colons stay in
        // the value. The slash and the space are there for "Publisher/label" and "album artist".
        static const QRegularExpression line(QStringLiteral("^([A-Za-z/ ]+): (.*)$"));
        const auto m = colon_lines(out, line);
        EXPECT_EQ(one(m, "title"), value(f, "title"));
        EXPECT_EQ(one(m, "artist"), value(f, "artist"));
        EXPECT_EQ(one(m, "album"), value(f, "album"));
        EXPECT_EQ(one(m, "album artist"), value(f, "albumartist"));
        EXPECT_EQ(one(m, "composer"), value(f, "composer"));
        EXPECT_EQ(one(m, "recording date"), year(f)); // eyeD3 shows the year of TYER
        EXPECT_EQ(one(m, "Publisher/label"), value(f, "publisher"));
        // eyeD3 shows the tempo as a whole number
        EXPECT_EQ(one(m, "BPM"), QString::number(qRound(value(f, "bpm").toDouble())));
        // Track and genre share one output line, separated by tabs. colon_lines would return the
        // genre as part of the track's value, so the line is searched for as a whole.
        EXPECT_TRUE(out.contains(
            QStringLiteral("track: %1\t\tgenre: %2 ").arg(value(f, "tracknumber"), value(f, "genre"))));
        // The text stands on the line after its header, out of reach of a pattern that works line
        // by line. The newline at the end makes sure that nothing follows the text.
        EXPECT_TRUE(out.contains(QStringLiteral("Comment: [Description: ] [Lang: eng]\n") +
                                 value(f, "comment") + "\n"));
        EXPECT_TRUE(out.contains(QStringLiteral("UserTextFrame: [Description: Energy]\n") +
                                 value(f, "energy") + "\n"));
        EXPECT_TRUE(out.contains(QStringLiteral("[rating: %1]").arg(popm_byte(f))));
    }
}

TEST_F(Interop, Id3libId3info) {
    NEED_PROGRAM(id3info, "id3info", "libid3-tools");
    // id3info prints ISO-8859-1 and shows UTF-16 texts only cut to bytes: the Latin-1 file is
    // compared field by field, the other one for its dates and numbers.
    const ToolRun r = run(id3info, {latin});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    // The frame's description in parentheses is matched lazily, so it ends at the first "): ". A
    // greedy match would run on through "(Energy): 4" and leave only "4" as the value.
    static const QRegularExpression line(QStringLiteral("^=== ([A-Z0-9]{4}) \\(.*?\\): (.*)$"));
    const auto m = colon_lines(QString::fromLatin1(r.out), line);
    const Fields& f = LATIN;
    EXPECT_EQ(one(m, "TIT2"), value(f, "title"));
    EXPECT_EQ(one(m, "TPE1"), value(f, "artist"));
    EXPECT_EQ(one(m, "TALB"), value(f, "album"));
    EXPECT_EQ(one(m, "TPE2"), value(f, "albumartist"));
    EXPECT_EQ(one(m, "TYER"), "2021");
    EXPECT_EQ(one(m, "TDAT"), "0305");
    EXPECT_EQ(one(m, "TIME"), "1030");
    EXPECT_EQ(one(m, "TRCK"), value(f, "tracknumber"));
    EXPECT_EQ(one(m, "TCON"), value(f, "genre"));
    EXPECT_EQ(one(m, "TBPM"), value(f, "bpm"));
    EXPECT_EQ(one(m, "TKEY"), value(f, "key"));
    EXPECT_EQ(one(m, "TPUB"), value(f, "publisher"));
    EXPECT_EQ(one(m, "TCOM"), value(f, "composer"));
    EXPECT_EQ(one(m, "COMM"), "()[eng]: " + value(f, "comment"));
    EXPECT_EQ(one(m, "POPM"), QStringLiteral("no@email, counter=0 rating=%1").arg(popm_byte(f)));
    // A file may hold several TXXX frames, and ffmpeg's own tag can bring some, so the one for
    // energy only has to be among them.
    EXPECT_TRUE(all(m, "TXXX").contains("(Energy): 4"));
    const ToolRun w = run(id3info, {wide});
    ASSERT_EQ(w.status, 0) << w.err.toStdString();
    const auto mw = colon_lines(QString::fromLatin1(w.out), line);
    // These values are pure ASCII, so they stay readable even where id3info cuts UTF-16 down to
    // bytes.
    EXPECT_EQ(one(mw, "TYER"), "1988");
    EXPECT_EQ(one(mw, "TRCK"), "1");
    EXPECT_EQ(one(mw, "TBPM"), "120");
    // The texts themselves cannot be compared here. What is checked is that id3info finds each
    // frame exactly once.
    for (const char* id : {"TIT2", "TPE1", "TALB"}) EXPECT_EQ(all(mw, id).size(), 1) << id;
}

TEST_F(Interop, ExifTool) {
    NEED_PROGRAM(exiftool, "exiftool", "libimage-exiftool-perl");
    for (const auto& [path, f] : {std::pair{latin, LATIN}, std::pair{wide, WIDE}}) {
        SCOPED_TRACE(path.toStdString());
        // -a lists duplicate tags too, so that one() can notice them. -G1 puts the group in front
        // of each line, and -s prints tag names instead of descriptions, which is the form the
        // pattern expects.
        const ToolRun r = run(exiftool, {"-a", "-G1", "-s", "-charset", "UTF8", path});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        // Only lines of the ID3v2_3 group match, so a tag written in another version would leave
        // the map empty and every one() below would fail.
        static const QRegularExpression line(QStringLiteral("^\\[ID3v2_3\\]\\s+(\\w+)\\s*: (.*)$"));
        const auto m = colon_lines(QString::fromUtf8(r.out), line);
        EXPECT_EQ(one(m, "Title"), value(f, "title"));
        EXPECT_EQ(one(m, "Artist"), value(f, "artist"));
        EXPECT_EQ(one(m, "Album"), value(f, "album"));
        EXPECT_EQ(one(m, "Band"), value(f, "albumartist"));
        EXPECT_EQ(one(m, "Year"), year(f));
        EXPECT_EQ(one(m, "Track"), value(f, "tracknumber"));
        EXPECT_EQ(one(m, "Genre"), value(f, "genre"));
        EXPECT_EQ(one(m, "BeatsPerMinute"), value(f, "bpm"));
        EXPECT_EQ(one(m, "InitialKey"), value(f, "key"));
        EXPECT_EQ(one(m, "Publisher"), value(f, "publisher"));
        EXPECT_EQ(one(m, "Composer"), value(f, "composer"));
        EXPECT_EQ(one(m, "Comment"), value(f, "comment"));
        EXPECT_TRUE(all(m, "UserDefinedText").contains("(Energy) " + value(f, "energy")));
        EXPECT_EQ(one(m, "Popularimeter"), QStringLiteral("no@email Rating=%1 Count=0").arg(popm_byte(f)));
    }
    // Only the Latin-1 file has a day and a time. contains() passes over the group name in front,
    // but the padding up to the colon is part of what is compared.
    const ToolRun r = run(exiftool, {"-a", "-G1", "-s", "-ID3v2_3:Date", "-ID3v2_3:Time", latin});
    EXPECT_TRUE(r.out.contains("Date                            : 0305")) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains("Time                            : 1030")) << r.out.toStdString();
}

TEST_F(Interop, Ffprobe) {
    NEED_PROGRAM(ffprobe, "ffprobe", "ffmpeg");
    for (const auto& [path, f] : {std::pair{latin, LATIN}, std::pair{wide, WIDE}}) {
        SCOPED_TRACE(path.toStdString());
        const ToolRun r = run(ffprobe, {"-v", "error", "-show_entries", "format_tags", "-of", "json", path});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        const QJsonObject t = QJsonDocument::fromJson(r.out).object()["format"].toObject()["tags"].toObject();
        // ffprobe gives many frames a general name but leaves TBPM and TKEY under their frame
        // names. A user text appears under its description, hence "Energy".
        const std::pair<const char*, const char*> keys[] = {
            {"title", "title"},
            {"artist", "artist"},
            {"album", "album"},
            {"album_artist", "albumartist"},
            {"track", "tracknumber"},
            {"genre", "genre"},
            {"TBPM", "bpm"},
            {"TKEY", "key"},
            {"publisher", "publisher"},
            {"composer", "composer"},
            {"comment", "comment"},
            {"Energy", "energy"},
        };
        for (const auto& [k, key] : keys) EXPECT_EQ(t[QLatin1String(k)].toString(), value(f, key)) << k;
        // ffprobe, too, is expected to show year, day and time joined into one date with a space
        // between.
        EXPECT_EQ(t["date"].toString(), value(f, "date").replace('T', ' '));
    }
}

TEST_F(Interop, MediaInfo) {
    NEED_PROGRAM(mediainfo, "mediainfo", "mediainfo");
    for (const auto& [path, f] : {std::pair{latin, LATIN}, std::pair{wide, WIDE}}) {
        SCOPED_TRACE(path.toStdString());
        const ToolRun r = run(mediainfo, {"--Output=JSON", path});
        ASSERT_EQ(r.status, 0) << r.err.toStdString();
        // The first track in MediaInfo's JSON is the general one, which carries the file's tags;
        // the audio stream comes after it.
        const QJsonObject g =
            QJsonDocument::fromJson(r.out).object()["media"].toObject()["track"].toArray()[0].toObject();
        const std::pair<const char*, const char*> keys[] = {
            {"Title", "title"},         {"Performer", "artist"},
            {"Album", "album"},         {"Album_Performer", "albumartist"},
            {"Genre", "genre"},         {"BPM", "bpm"},
            {"Publisher", "publisher"}, {"Composer", "composer"},
            {"Comment", "comment"},
        };
        for (const auto& [k, key] : keys) EXPECT_EQ(g[QLatin1String(k)].toString(), value(f, key)) << k;
        // MediaInfo reports the position apart from the total, so "3/12" is compared as "3". A
        // value without a slash, such as "1", comes through section() whole.
        EXPECT_EQ(g["Track_Position"].toString(), value(f, "tracknumber").section('/', 0, 0));
        // Only the beginning is compared, so MediaInfo may add to the date without failing the
        // test.
        EXPECT_TRUE(g["Recorded_Date"].toString().startsWith(value(f, "date").replace('T', ' ')))
            << g["Recorded_Date"].toString().toStdString();
        // Tags for which MediaInfo has no field of its own are listed under "extra".
        EXPECT_EQ(g["extra"].toObject()["Initial_key"].toString(), value(f, "key"));
        EXPECT_EQ(g["extra"].toObject()["Energy"].toString(), value(f, "energy"));
    }
}

// A WAV file as ffmpeg writes it holds a LIST/INFO chunk, which ffprobe reads instead of
// the id3 chunk: a save must leave no old text there.
TEST(InteropWav, SavedTitleIsWhatFfprobeAndMediaInfoShow) {
    NEED_PROGRAM(ffmpeg, "ffmpeg", "ffmpeg");
    QTemporaryDir dir;
    const QString p = dir.filePath("ffmpeg.wav");
    // The old values all begin with "Old", so that a single search at the end can find any that
    // survived.
    ASSERT_EQ(run(ffmpeg, {"-v", "error", "-f", "lavfi", "-i", "sine", "-t", "1", "-metadata", "title=Old",
                           "-metadata", "artist=Old Artist", "-metadata", "comment=Old comment", p})
                  .status,
              0);
    // An empty value, as in "comment=", asks for the field to be emptied. The other fields either
    // replace an old value or add one the file did not have, so all three cases go through one
    // save.
    const ToolRun w = run(QStringLiteral(SORVANE_CLI),
                          {"tags", "write", p, "--set", "title=New Title", "--set",
                           QString::fromUtf8("artist=Кино"), "--set", "album=Album", "--set", "genre=House",
                           "--set", "date=2021", "--set", "tracknumber=3", "--set", "comment="});
    ASSERT_EQ(w.status, 0) << w.out.toStdString() << w.err.toStdString();
    // Each of the two readers is optional here, so neither goes through NEED_PROGRAM, which would
    // end the test before the other had its turn.
    const QString ffprobe = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
    if (!ffprobe.isEmpty()) {
        const ToolRun r = run(ffprobe, {"-v", "error", "-show_entries", "format_tags", "-of", "json", p});
        const QJsonObject t = QJsonDocument::fromJson(r.out).object()["format"].toObject()["tags"].toObject();
        EXPECT_EQ(t["title"].toString(), "New Title");
        EXPECT_EQ(t["artist"].toString(), QString::fromUtf8("Кино"));
        EXPECT_EQ(t["album"].toString(), "Album");
        EXPECT_EQ(t["genre"].toString(), "House");
        EXPECT_EQ(t["date"].toString(), "2021");
        EXPECT_EQ(t["track"].toString(), "3");
        EXPECT_FALSE(t.contains("comment"));                     // emptied: the INFO item is gone
        EXPECT_TRUE(t["encoder"].toString().startsWith("Lavf")); // ffmpeg's own item stays
    }
    const QString mediainfo = QStandardPaths::findExecutable(QStringLiteral("mediainfo"));
    if (!mediainfo.isEmpty()) {
        const ToolRun r = run(mediainfo, {"--Output=JSON", p});
        const QJsonObject g =
            QJsonDocument::fromJson(r.out).object()["media"].toObject()["track"].toArray()[0].toObject();
        EXPECT_EQ(g["Title"].toString(), "New Title");
        EXPECT_EQ(g["Performer"].toString(), QString::fromUtf8("Кино"));
        // The raw output is searched, not single fields, so an old title, artist or comment is
        // found under whatever name MediaInfo lists it.
        EXPECT_FALSE(r.out.contains("Old")) << r.out.toStdString(); // nothing old mixed in
    }
    // The skip is reported only when neither reader could check the file; one of them is enough
    // for the test to count. By this point the save itself has been checked.
    if (ffprobe.isEmpty() && mediainfo.isEmpty()) GTEST_SKIP() << "neither ffprobe nor mediainfo installed";
}
