// sorvane-cli tags and camelot, run as a program on real MP3, WAV and FLAC files.
#include "core/tags/tags.h"
#include "test_files.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace sorvane;
using namespace tagtest;

namespace {

// Starts the built program as a child process and checks its exit status and what it prints, so
// argument parsing, output text and tag code are tested together. Tests on files put them in a
// temporary directory of their own, run the program through cli() and then look at the result with
// read_tags, read_cover or read_file in the test process. Status 0 stands for success, 1 for a
// file that could not be read or written and 2 for bad arguments. The test with two writers starts
// its processes itself, because cli() waits for its process to end.
struct CliRun {
    int status = -1;
    QString out, err;
};

// Waiting also collects both output streams, so a long output cannot fill a pipe and stall the
// child. A crash gives status -1, which no test expects.
CliRun cli(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral(SORVANE_CLI), args);
    p.waitForFinished(60000);
    CliRun r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

const QString DATA = QStringLiteral(SORVANE_TESTDATA "/id3-public/");

// A public WAV file when the clone has the test files beside it, else one of ours.
QString wav_sample(const QTemporaryDir& dir, const char* public_name, const TagMap& tags) {
    // This is the shared public file itself, not a copy: a test that writes to it must copy it
    // first.
    if (QFile::exists(DATA + public_name)) return DATA + public_name;
    const QString p = dir.filePath(QString::fromLatin1(public_name));
    // With tags the file also gets a five-byte picture, because the read test expects a cover from
    // the WAV file whichever of the two it was given. Empty tags leave out the whole id3 chunk.
    const QByteArray extra =
        tags.empty() ? QByteArray() : chunk("id3 ", _build_id3v2(tags, QByteArray("\xff\xd8pic", 5)));
    return write_file(p, wav_file(extra, 3200, 16000)) ? p : QString();
}

} // namespace

TEST(Cli, ReadPrintsOneJsonLinePerFile) {
    QTemporaryDir dir;
    const QByteArray cover = hex("ff d8 ff e0 01 02");
    // The quotes and umlauts test the escaping of the path. The expected line below lets Qt escape
    // it: the compact form is {"f":"..."}, mid(5) drops the five characters {"f": and chopped(1)
    // the closing brace, which leaves the quoted path.
    const QString mp3 = dir.filePath(QString::fromUtf8("Ünï \"quoted\".mp3"));
    ASSERT_TRUE(write_file(
        mp3, _build_id3v2({{"title", "Line\nBreak"}, {"artist", QString::fromUtf8("Björk 😀")}}, cover) +
                 mpeg_audio()));
    const QString flac = dir.filePath("a.flac");
    ASSERT_TRUE(write_file(flac, flac_file({"TITLE=F"})));
    const QString wav = wav_sample(dir, "mutagen__silence-2s-PCM-16000-08-ID3v23.wav",
                                   {{"title", "Silence"}, {"artist", "w"}});
    const CliRun r = cli({"tags", "read", mp3, wav, flac});
    ASSERT_EQ(r.status, 0) << r.err.toStdString();
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 3);
    // the exact form of a line
    EXPECT_EQ(lines[0],
              QStringLiteral("{\"file\": ") +
                  QJsonDocument(QJsonObject{{"f", mp3}}).toJson(QJsonDocument::Compact).mid(5).chopped(1) +
                  QString::fromUtf8(", \"tags\": {\"artist\": \"Björk 😀\", \"title\": \"Line\\nBreak\"}, "
                                    "\"cover\": {\"bytes\": 6, \"sha256\": \"") +
                  QCryptographicHash::hash(cover, QCryptographicHash::Sha256).toHex() + "\"}}");
    // The path is taken from the printed JSON, so a wrongly escaped name would lead to the wrong
    // file. The size check catches printed keys that read_tags does not return, which the loop
    // over its map would not notice.
    for (int i = 0; i < 3; ++i) {
        QJsonParseError e;
        const QJsonObject o = QJsonDocument::fromJson(lines[i].toUtf8(), &e).object();
        ASSERT_EQ(e.error, QJsonParseError::NoError) << lines[i].toStdString();
        const QString file = o["file"].toString();
        const TagMap tags = read_tags(file);
        EXPECT_EQ(o["tags"].toObject().size(), qsizetype(tags.size()));
        for (const auto& [k, v] : tags) EXPECT_EQ(o["tags"].toObject()[k].toString(), v);
    }
    EXPECT_TRUE(QJsonDocument::fromJson(lines[1].toUtf8()).object()["cover"].isObject());
    EXPECT_TRUE(QJsonDocument::fromJson(lines[2].toUtf8()).object()["cover"].isNull());
    // The file holds the single comment TITLE=F, yet 14 entries are expected: the FLAC reader also
    // returns keys that the file does not set.
    EXPECT_EQ(QJsonDocument::fromJson(lines[2].toUtf8()).object()["tags"].toObject().size(), 14);
}

TEST(Cli, WriteChangesKeysAndCover) {
    QTemporaryDir dir;
    const QByteArray cover = hex("ff d8 ff e0 09");
    const QString mp3 = dir.filePath("t.mp3");
    ASSERT_TRUE(write_file(mp3, _build_id3v2({{"title", "Old"}, {"artist", "A"}}, cover) + mpeg_audio()));
    // Only the first equals sign splits key from value, so the title becomes "New = Title". An
    // empty value removes the key, which is why artist is gone from the exact map below.
    CliRun r =
        cli({"tags", "write", mp3, "--set", "title=New = Title", "--set", "bpm=128", "--set", "artist="});
    EXPECT_EQ(r.status, 0) << r.err.toStdString();
    EXPECT_EQ(r.out, "gespeichert\n");
    EXPECT_EQ(read_tags(mp3), (TagMap{{"title", "New = Title"}, {"bpm", "128"}}));
    EXPECT_EQ(read_cover(mp3), cover); // kept without --cover/--no-cover

    const QString png = dir.filePath("c.png");
    // Eight signature bytes are enough, since the cover is stored as it is and not decoded.
    ASSERT_TRUE(write_file(png, hex("89 50 4e 47 0d 0a 1a 0a")));
    r = cli({"tags", "write", mp3, "--cover", png});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_cover(mp3), hex("89 50 4e 47 0d 0a 1a 0a"));
    r = cli({"tags", "write", mp3, "--no-cover"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_cover(mp3), std::nullopt);

    // a real WAV file
    const QString wav = dir.filePath("w.wav");
    // The copy protects the public file from the write. It needs a name of its own because
    // wav_sample may have put its file in the same directory.
    ASSERT_TRUE(QFile::copy(wav_sample(dir, "mutagen__silence-2s-PCM-16000-08-notags.wav", {}), wav));
    // QFile::copy takes over the permissions too, so a read-only source would give a copy that
    // cannot be written.
    QFile::setPermissions(wav, QFile::ReadOwner | QFile::WriteOwner);
    r = cli({"tags", "write", wav, "--set", "key=F#m", "--set", "rating=4"});
    EXPECT_EQ(r.status, 0) << r.out.toStdString();
    EXPECT_EQ(read_tags(wav), (TagMap{{"key", "F#m"}, {"rating", "4"}}));
}

TEST(Cli, WriteFailuresAndBadArguments) {
    QTemporaryDir dir;
    const QString flac = dir.filePath("a.flac");
    ASSERT_TRUE(write_file(flac, flac_file({"TITLE=F"})));
    // Write failures are reported on standard output with status 1, whereas bad arguments print
    // the usage on standard error with status 2.
    CliRun r = cli({"tags", "write", flac, "--set", "title=x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, QString::fromUtf8("Format nicht unterstützt\n"));
    r = cli({"tags", "write", dir.filePath("missing.mp3"), "--set", "title=x"});
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.out.startsWith("Fehler: ")) << r.out.toStdString();

    const QString mp3 = dir.filePath("t.mp3");
    // The file starts without a tag, so a rejected command that still wrote something would change
    // its bytes, and the comparison after the loop would fail.
    ASSERT_TRUE(write_file(mp3, mpeg_audio()));
    // The rows cover a missing subcommand, file or option value, unknown words, a --set without a
    // key or with an unknown one, a cover both set and removed, and camelot with none or two keys
    // instead of one.
    const QList<QStringList> bad = {
        {"tags"},
        {"tags", "read"},
        {"tags", "frobnicate"},
        {"tags", "write"},
        {"tags", "write", mp3, "--set"},
        {"tags", "write", mp3, "--set", "title"},
        {"tags", "write", mp3, "--set", "=x"},
        {"tags", "write", mp3, "--set", "colour=red"},
        {"tags", "write", mp3, "--cover"},
        {"tags", "write", mp3, "--cover", mp3, "--no-cover"},
        {"tags", "write", mp3, "--bogus"},
        {"camelot"},
        {"camelot", "Am", "Dm"},
    };
    for (const QStringList& args : bad) {
        r = cli(args);
        EXPECT_EQ(r.status, 2) << args.join(' ').toStdString();
        EXPECT_TRUE(r.err.contains("usage")) << args.join(' ').toStdString();
    }
    EXPECT_EQ(read_file(mp3), mpeg_audio());
    // a missing file still gets its line, and a non-zero status
    r = cli({"tags", "read", dir.filePath("nope.mp3")});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "{\"file\": \"" + dir.filePath("nope.mp3") + "\", \"tags\": {}, \"cover\": null}\n");
}

TEST(Cli, ReadSaysWhyAFileCannotBeRead) {
    QTemporaryDir dir;
    const QString good = dir.filePath("good.mp3");
    ASSERT_TRUE(write_file(good, _build_id3v2({{"title", "ok"}}, std::nullopt) + mpeg_audio()));
    const QString folder = dir.filePath("folder.mp3");
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.mp3"));
    struct Case {
        QString file;
        QString why;
    };
    QList<Case> cases = {{dir.filePath("nope.mp3"), "no such file"}};
#ifdef Q_OS_UNIX
    const QString fifo = dir.filePath("pipe.flac");
    // Opening a pipe for reading blocks until a writer appears. The program must therefore look at
    // the kind of file before opening it, or it would hang until cli() stops waiting.
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    cases.append({fifo, "not a regular file"});
    if (::geteuid() != 0) { // the superuser reads anything
        const QString locked = dir.filePath("locked.mp3");
        ASSERT_TRUE(write_file(locked, mpeg_audio()));
        ASSERT_TRUE(QFile::setPermissions(locked, QFile::WriteOwner));
        cases.append({locked, "Permission denied"});
    }
#endif
    for (const Case& c : cases) {
        // The readable file shares the command line with the bad one: its tags must still be
        // printed, while the bad one alone turns the status to 1.
        const CliRun r = cli({"tags", "read", good, c.file});
        EXPECT_EQ(r.status, 1) << c.file.toStdString();
        const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
        ASSERT_EQ(lines.size(), 2) << r.out.toStdString();
        EXPECT_TRUE(lines[0].contains("\"title\": \"ok\""));
        EXPECT_EQ(lines[1], "{\"file\": \"" + c.file + "\", \"tags\": {}, \"cover\": null}");
        EXPECT_EQ(r.err, c.file + ": " + c.why + "\n");
    }
    const CliRun ok = cli({"tags", "read", good});
    EXPECT_EQ(ok.status, 0);
    EXPECT_EQ(ok.err, "");
    // A folder, even one named like an audio file, stands for the audio files in it: none here.
    const CliRun empty = cli({"tags", "read", folder, good});
    EXPECT_EQ(empty.status, 0) << empty.err.toStdString();
    EXPECT_EQ(empty.out.count('\n'), 1);
}

TEST(Cli, TwoWritersAtOnceLoseNoEdit) {
    QTemporaryDir dir;
    const QString mp3 = dir.filePath("shared.mp3");
    ASSERT_TRUE(write_file(mp3, _build_id3v2({{"title", "start"}}, std::nullopt) + mpeg_audio(200)));
    for (int round = 0; round < 8; ++round) {
        // The values differ in each round (a0 and b0, then a1 and b1), so an old value left in the
        // file cannot pass for the new one.
        const QString a = QString("a%1").arg(round), b = QString("b%1").arg(round);
        QProcess pa, pb;
        // Both processes change a different key of the same file at the same time. If both read
        // the old tag before either saved, the later save would put back the other key's old
        // value.
        pa.start(QStringLiteral(SORVANE_CLI), {"tags", "write", mp3, "--set", "comment=" + a});
        pb.start(QStringLiteral(SORVANE_CLI), {"tags", "write", mp3, "--set", "genre=" + b});
        ASSERT_TRUE(pa.waitForFinished(60000) && pb.waitForFinished(60000));
        EXPECT_EQ(pa.exitCode(), 0);
        EXPECT_EQ(pb.exitCode(), 0);
        const TagMap m = read_tags(mp3);
        EXPECT_EQ(m.at("comment"), a) << "round " << round;
        EXPECT_EQ(m.at("genre"), b) << "round " << round;
        if (HasFailure()) break;
    }
}

TEST(Cli, Camelot) {
    // Spaces around the key are ignored, but lower-case "am" is not recognised. An unknown or
    // empty key prints nothing, not even a line end, and is no error.
    const std::pair<const char*, const char*> cases[] = {
        {"F#m", "11A\n"}, {" Bb ", "6B\n"}, {"am", ""}, {"", ""}};
    for (const auto& [key, out] : cases) {
        const CliRun r = cli({"camelot", key});
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, out) << key;
    }
}
