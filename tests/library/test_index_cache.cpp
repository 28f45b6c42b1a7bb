// The library index's persistent cache: served entries, changed and missing files, and every
// way the database can fail (deleted, damaged, another schema, unwritable, busy elsewhere).
#include "core/library/index_cache.h"
#include "core/library/panel.h"

#include "../tags/test_files.h"
#include "tests/cli_run.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;

namespace {

// Files written just now are not kept (a second write in the same tick could go unseen), so
// the fixtures date their files back, as a library on a drive is.
void date_back(const QString& path, int days = 30) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadWrite));
    ASSERT_TRUE(
        f.setFileTime(QDateTime::currentDateTime().addDays(-days), QFileDevice::FileModificationTime));
}

// What a screen shows of an entry: the list row, colour, statistics flags and File info cells.
QStringList shown(const LibraryEntry& e) {
    QStringList out{row_text(e), QString::number(int(e.colour)), e.filter_text,
                    QStringLiteral("%1%2%3%4").arg(e.no_bpm).arg(e.no_key).arg(e.no_genre).arg(e.has_cover)};
    out << info_cells(e);
    for (const auto& [k, v] : e.tags) out << k + QLatin1Char('=') + v;
    return out;
}

class CacheFiles : public ::testing::Test {
protected:
    QTemporaryDir dir, cache_dir;
    QStringList files;
    QString db() const { return QDir(cache_dir.path()).filePath("sub/index.sqlite"); }

    void SetUp() override {
        const QByteArray cover = QByteArray::fromHex("ffd8ffe000104a464946") + QByteArray(200, 'c');
        for (int i = 0; i < 6; ++i) {
            const QString p = dir.filePath(QStringLiteral("%1.mp3").arg(i));
            ASSERT_TRUE(write_file(p, mpeg_audio(6)));
            TagMap t{{"title", QStringLiteral("Track %1").arg(i)}, {"bpm", "12" + QString::number(i)}};
            if (i % 2) t["artist"] = "Night Drive";
            ASSERT_EQ(write_tags(p, t, i == 0 ? Cover(cover) : std::nullopt).text, "gespeichert");
            files << p;
        }
        const QString w = dir.filePath("t.wav");
        ASSERT_TRUE(write_file(w, wav_file({}, 8000 * 3 + 100, 8000)));
        files << w;
        for (const QString& p : files) date_back(p);
    }

    // One run of the program: an index over `files` with the cache, filled and closed.
    struct Run {
        Entries entries;
        int64_t reads = 0, hits = 0;
        bool usable = false;
    };
    Run open(int busy_ms = 300) {
        Run r;
        auto cache = std::make_shared<IndexCache>(db(), busy_ms);
        LibraryIndex index(2, cache);
        index.fill(files);
        r.entries = index.entries(files);
        r.reads = index.reads();
        r.hits = index.cache_hits();
        r.usable = cache->usable();
        return r;
    }
    void expect_as_read(const Run& r) {
        ASSERT_EQ(r.entries.size(), size_t(files.size()));
        for (size_t i = 0; i < r.entries.size(); ++i)
            EXPECT_EQ(shown(*r.entries[i]), shown(read_entry(files[qsizetype(i)])))
                << files[qsizetype(i)].toStdString();
    }
};

} // namespace

TEST_F(CacheFiles, ASecondOpenReadsNothingAndAChangedFileAloneIsReadAgain) {
    const Run first = open();
    EXPECT_TRUE(first.usable);
    EXPECT_EQ(first.reads, files.size());
    EXPECT_EQ(first.hits, 0);
    expect_as_read(first);

    const Run second = open();
    EXPECT_EQ(second.reads, 0);
    EXPECT_EQ(second.hits, files.size());
    expect_as_read(second);
    EXPECT_TRUE(second.entries[0]->has_cover);
    EXPECT_EQ(info_cells(*second.entries.back())[INFO_COL_DURATION], "0:03");

    // another program rewrites one tag in place, at the same size: the time tells
    const QByteArray before = read_file(files[2]);
    QByteArray edited = before;
    const qsizetype at = edited.indexOf("Track 2");
    ASSERT_GE(at, 0);
    edited.replace(at, 7, "Trick 2");
    ASSERT_EQ(edited.size(), before.size());
    ASSERT_TRUE(write_file(files[2], edited));
    date_back(files[2], 1);
    // and one file is gone
    ASSERT_TRUE(QFile::remove(files[4]));
    const Run third = open();
    EXPECT_EQ(third.reads, 2);
    EXPECT_EQ(third.hits, files.size() - 2);
    EXPECT_EQ(third.entries[2]->tag("title"), "Trick 2");
    EXPECT_FALSE(third.entries[4]->stamp.exists);
    expect_as_read(third);

    // the missing file left the database; the edited one is served again
    QSqlDatabase check = QSqlDatabase::addDatabase("QSQLITE", "check_rows");
    check.setDatabaseName(db());
    ASSERT_TRUE(check.open());
    QSqlQuery q(check);
    ASSERT_TRUE(q.exec("SELECT path FROM entries ORDER BY path"));
    QStringList rows;
    while (q.next()) rows << q.value(0).toString();
    QStringList expected = files;
    expected.removeAt(4);
    expected.sort();
    EXPECT_EQ(rows, expected);
    q.finish();
    check.close();
    check = QSqlDatabase();
    QSqlDatabase::removeDatabase("check_rows");
    EXPECT_EQ(open().reads, 1); // only the missing file is looked at again
}

TEST_F(CacheFiles, AFileSavedJustNowIsNotKeptForTheNextRun) {
    ASSERT_EQ(write_tags(files[1], {{"title", "Fresh"}}, std::nullopt).text, "gespeichert");
    open();
    const Run second = open();
    EXPECT_EQ(second.reads, 1); // its time may still be shared by a second save
    EXPECT_EQ(second.entries[1]->tag("title"), "Fresh");
}

// Whatever happened to the database, the entries are those of the files, and where it can
// be built anew the next run is served from it again.
TEST_F(CacheFiles, ADeletedDamagedOrForeignDatabaseIsBuiltAnew) {
    struct Case {
        const char* name;
        std::function<void(const QString& db)> spoil;
    };
    const std::vector<Case> cases = {
        {"deleted", [](const QString& db) { ASSERT_TRUE(QFile::remove(db)); }},
        {"not a database",
         [](const QString& db) {
             for (const char* s : {"-wal", "-shm"}) QFile::remove(db + s);
             ASSERT_TRUE(write_file(db, QByteArray(8192, 'x')));
         }},
        {"truncated",
         [](const QString& db) {
             for (const char* s : {"-wal", "-shm"}) QFile::remove(db + s);
             QFile f(db);
             ASSERT_TRUE(f.resize(1000));
         }},
        {"another schema",
         [](const QString& db) {
             QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "spoil");
             c.setDatabaseName(db);
             ASSERT_TRUE(c.open());
             QSqlQuery q(c);
             ASSERT_TRUE(q.exec("DROP TABLE entries"));
             ASSERT_TRUE(q.exec("CREATE TABLE entries (path TEXT, tags TEXT)"));
             ASSERT_TRUE(q.exec("INSERT INTO entries VALUES ('x', 'y')"));
             ASSERT_TRUE(q.exec("PRAGMA user_version = 99"));
             q.finish();
             c.close();
             c = QSqlDatabase();
             QSqlDatabase::removeDatabase("spoil");
         }},
        {"a damaged row",
         [](const QString& db) {
             QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "spoil");
             c.setDatabaseName(db);
             ASSERT_TRUE(c.open());
             QSqlQuery q(c);
             ASSERT_TRUE(q.exec("UPDATE entries SET data = x'0102'"));
             q.finish();
             c.close();
             c = QSqlDatabase();
             QSqlDatabase::removeDatabase("spoil");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(db());
        open();
        ASSERT_EQ(open().reads, 0);
        c.spoil(db());
        const Run spoilt = open();
        EXPECT_TRUE(spoilt.usable);
        EXPECT_EQ(spoilt.reads, files.size());
        expect_as_read(spoilt);
        const Run again = open();
        EXPECT_EQ(again.reads, 0);
        expect_as_read(again);
    }
}

TEST_F(CacheFiles, AFolderThatCannotBeMadeLeavesTheProgramWithoutTheCache) {
    // the cache folder's place is taken by a file (as a read-only home would refuse it; root
    // ignores permission bits, so the test does not rely on them)
    ASSERT_TRUE(write_file(QDir(cache_dir.path()).filePath("sub"), "not a folder"));
    const Run r = open();
    EXPECT_FALSE(r.usable);
    EXPECT_EQ(r.reads, files.size());
    expect_as_read(r);
    EXPECT_EQ(open().reads, files.size());
}

TEST_F(CacheFiles, ADatabaseBusyInAnotherProcessIsSkippedAfterABriefWait) {
    open();
    QSqlDatabase other = QSqlDatabase::addDatabase("QSQLITE", "other");
    other.setDatabaseName(db());
    ASSERT_TRUE(other.open());
    {
        QSqlQuery q(other);
        // the other holds the only lock there is: no reading, no writing
        ASSERT_TRUE(q.exec("PRAGMA locking_mode = EXCLUSIVE"));
        ASSERT_TRUE(q.exec("BEGIN EXCLUSIVE"));
        ASSERT_TRUE(q.exec("DELETE FROM entries WHERE path = 'nothing'"));
        QElapsedTimer t;
        t.start();
        const Run busy = open(200);
        EXPECT_LT(t.elapsed(), 5000);
        EXPECT_EQ(busy.hits, 0);
        EXPECT_EQ(busy.reads, files.size());
        expect_as_read(busy);
        ASSERT_TRUE(q.exec("COMMIT"));
        ASSERT_TRUE(q.exec("PRAGMA locking_mode = NORMAL"));
        ASSERT_TRUE(q.exec("SELECT count(*) FROM entries")); // the lock is let go at the next access
        q.finish();
    }
    other.close();
    other = QSqlDatabase();
    QSqlDatabase::removeDatabase("other");
    const Run after = open();
    EXPECT_EQ(after.reads, 0);
    expect_as_read(after);
}

TEST_F(CacheFiles, ASaveAndAMoveOfThisProgramReachTheDatabase) {
    open();
    {
        auto cache = std::make_shared<IndexCache>(db());
        LibraryIndex index(1, cache);
        index.fill(files);
        ASSERT_EQ(update_tags(files[3], [](TagMap& t, Cover&) { t["genre"] = "Disco"; }).text, "gespeichert");
        date_back(files[3]); // as if the save were long ago, so that the next run may serve it
        const QString to = dir.filePath("moved.mp3");
        ASSERT_EQ(move_file(files[5], to), "");
        files[5] = to;
        index.recheck(files); // picks up the back-dated save's new time
        index.wait_idle();
    }
    const Run r = open();
    EXPECT_EQ(r.entries[5]->tag("title"), "Track 5");
    EXPECT_EQ(r.entries[3]->tag("genre"), "Disco");
    EXPECT_EQ(r.reads, 0);
    expect_as_read(r);
}

TEST(CacheForm, AnEntryComesBackAsItWasStored) {
    LibraryEntry e;
    e.readable = true;
    e.has_cover = true;
    e.tags = {{"title", QString::fromUtf8("Ünïcode ✓")}, {"comment", ""}, {"bpm", "nan"}};
    e.duration = "3:07";
    e.audio = {true, "WAV", 44100, "16", 2, 8269470, true, 187, 1411};
    LibraryEntry back;
    ASSERT_TRUE(IndexCache::decode(IndexCache::encode(e), back));
    EXPECT_EQ(back.tags, e.tags);
    EXPECT_EQ(back.duration, e.duration);
    EXPECT_TRUE(back.readable && back.has_cover && back.audio.sndfile_ok && back.audio.has_duration);
    EXPECT_EQ(back.audio.format, "WAV");
    EXPECT_EQ(back.audio.frames, 8269470);
    EXPECT_EQ(back.audio.kbps, 1411);
    const QByteArray data = IndexCache::encode(e);
    EXPECT_FALSE(IndexCache::decode(data.left(data.size() - 1), back));
    EXPECT_FALSE(IndexCache::decode(data + "x", back));
}

// The commands print the same bytes cold, warm and with --no-cache, and two runs at once share
// the database without harm.
TEST_F(CacheFiles, CliOutputIsTheSameWithAndWithoutTheCache) {
    QTemporaryDir home;
    ASSERT_TRUE(write_file(QDir(home.path()).filePath(".sorvane_config.json"), "{\"lang\": \"en\"}"));
    const QString cache_home = QDir(home.path()).filePath("cache");
    const QByteArray saved = qgetenv("XDG_CACHE_HOME");
    const bool had = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
    qputenv("XDG_CACHE_HOME", cache_home.toUtf8());
    const QStringList commands[] = {
        {"list", "--sort", "sort_bpm_desc", dir.path()},
        {"list", "--filter", "night", dir.path()},
        {"info", "--click", "5", dir.path()},
    };
    for (const QStringList& args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        const auto run = [&](const QStringList& a) {
            return sorvane::testing::run_cli(a, home.path(), dir.path());
        };
        const auto plain = run(QStringList{"--no-cache"} + args);
        ASSERT_EQ(plain.status, 0) << plain.err.toStdString();
        EXPECT_GT(plain.out.count('\n'), 1);
        for (int i = 0; i < 2; ++i) { // cold, then warm
            const auto cached = run(args);
            EXPECT_EQ(cached.status, 0);
            EXPECT_EQ(cached.out, plain.out);
            EXPECT_EQ(cached.err, "");
        }
        EXPECT_EQ(run(args + QStringList{"--no-cache"}).out, plain.out);
    }
    EXPECT_TRUE(QFile::exists(QDir(cache_home).filePath("sorvane/library-index.sqlite")));
    // two at once, one of them filling the database from nothing
    QFile::remove(QDir(cache_home).filePath("sorvane/library-index.sqlite"));
    QProcess a, b;
    for (QProcess* p : {&a, &b}) {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        p->setProcessEnvironment(env);
        p->start(QStringLiteral(SORVANE_CLI), commands[0]);
    }
    for (QProcess* p : {&a, &b}) ASSERT_TRUE(p->waitForFinished(60000));
    const QString expected =
        sorvane::testing::run_cli(QStringList{"--no-cache"} + commands[0], home.path(), dir.path()).out;
    EXPECT_EQ(QString::fromUtf8(a.readAllStandardOutput()), expected);
    EXPECT_EQ(QString::fromUtf8(b.readAllStandardOutput()), expected);
    QSqlDatabase c = QSqlDatabase::addDatabase("QSQLITE", "integrity");
    c.setDatabaseName(QDir(cache_home).filePath("sorvane/library-index.sqlite"));
    ASSERT_TRUE(c.open());
    {
        QSqlQuery q(c);
        ASSERT_TRUE(q.exec("PRAGMA integrity_check") && q.next());
        EXPECT_EQ(q.value(0).toString(), "ok");
    }
    c.close();
    c = QSqlDatabase();
    QSqlDatabase::removeDatabase("integrity");
    if (had)
        qputenv("XDG_CACHE_HOME", saved);
    else
        qunsetenv("XDG_CACHE_HOME");
}

namespace {

// A small library for the commands that read the tags of many files: a duplicate pair, genre
// spellings to normalize, keys for the wheel and the harmonic order, a file without tags.
class CacheCommands : public ::testing::Test {
protected:
    QTemporaryDir home, dir;
    QString music() const { return QDir(dir.path()).filePath("m"); }
    QString write(const QString& name, const QByteArray& audio, const TagMap& tags) {
        const QString p = QDir(music()).filePath(name);
        EXPECT_TRUE(write_file(p, audio));
        if (!tags.empty()) EXPECT_EQ(write_tags(p, tags, std::nullopt).text, "gespeichert");
        return p;
    }
    void SetUp() override {
        ASSERT_TRUE(write_file(QDir(home.path()).filePath(".sorvane_config.json"), "{\"lang\": \"en\"}"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("m"));
        const QStringList made{
            write("a.mp3", mpeg_audio(6),
                  {{"title", "Night Drive"}, {"artist", "Kora"}, {"genre", "Deep House"}, {"key", "8A"}}),
            write("b.mp3", mpeg_audio(6),
                  {{"title", "Night Drive"}, {"artist", "KORA"}, {"genre", "deep house"}, {"key", "Am"}}),
            write("c.wav", wav_file(), kept),
            write("d.mp3", mpeg_audio(6),
                  {{"title", "Morning"}, {"artist", "Lune"}, {"genre", "techno"}, {"key", "F#m"}}),
            write("e.wav", wav_file(), {}),
        };
        for (const QString& p : made) date_back(p);
        had_ = qEnvironmentVariableIsSet("XDG_CACHE_HOME");
        saved_ = qgetenv("XDG_CACHE_HOME");
        qputenv("XDG_CACHE_HOME", QDir(home.path()).filePath("cache").toUtf8());
    }
    void TearDown() override {
        if (had_)
            qputenv("XDG_CACHE_HOME", saved_);
        else
            qunsetenv("XDG_CACHE_HOME");
    }
    bool had_ = false;
    QByteArray saved_;
    const TagMap kept{{"title", "Sunrise"}, {"artist", "Lune"}, {"genre", "Techno"}, {"key", "Db"}};
    // What a command leaves: its exit status, its output and the file it wrote.
    QString run(const QStringList& args) const {
        const QString written = QDir(dir.path()).filePath("export.out");
        QFile::remove(written);
        const auto r = sorvane::testing::run_cli(args, home.path(), dir.path());
        return QStringLiteral("%1\n%2%3\n%4")
            .arg(r.status)
            .arg(r.out, r.err, QString::fromUtf8(read_file(written)));
    }
};

} // namespace

// Each command that reads the tags of many files takes them from the library index: the same
// bytes cold, warm and with --no-cache, and a file whose key is unchanged is served from the
// database (which --no-cache does not ask).
TEST_F(CacheCommands, BatchCommandsReadTheIndexAndPrintTheSameWithAndWithoutTheCache) {
    const QStringList commands[] = {
        {"duplicates", "m"},
        {"duplicates", "--keys", "m"},
        {"genre-normalize", "m"},
        {"camelot-wheel", "m"},
        {"harmonic-sort", "m"},
        {"rename", "--pattern", "{artist} - {title}", "--dry-run", "m"},
        {"autosort", "--dest", dir.path(), "--dry-run", "m"},
        {"export", "rekordbox", "--out", "export.out", "m"},
        {"export", "traktor", "--out", "export.out", "m"},
        {"export", "serato", "--out", "export.out", "m"},
        {"export", "csv", "--out", "export.out", "m"},
    };
    std::vector<QString> plain;
    for (const QStringList& args : commands) {
        SCOPED_TRACE(args.join(' ').toStdString());
        plain.push_back(run(QStringList{"--no-cache"} + args));
        EXPECT_TRUE(plain.back().startsWith("0\n")) << plain.back().toStdString();
        EXPECT_EQ(run(args), plain.back()); // cold
        EXPECT_EQ(run(args), plain.back()); // warm
        EXPECT_EQ(run(args + QStringList{"--no-cache"}), plain.back());
    }
    // another program rewrites c.wav's tags in place, at the same size and time: now it is a
    // duplicate of d.mp3, in another key and a third spelling of its genre
    const QString c = QDir(music()).filePath("c.wav");
    const QDateTime time = QFileInfo(c).lastModified();
    const QString copy = QDir(dir.path()).filePath("copy.wav");
    ASSERT_TRUE(QFile::copy(c, copy));
    ASSERT_EQ(write_tags(copy, {{"title", "Morning"}, {"artist", "Lune"}, {"genre", "TECHNO"}, {"key", "Em"}},
                         std::nullopt)
                  .text,
              "gespeichert");
    const QByteArray edited = read_file(copy);
    ASSERT_EQ(edited.size(), QFileInfo(c).size());
    {
        QFile f(c);
        ASSERT_TRUE(f.open(QIODevice::ReadWrite));
        ASSERT_EQ(f.write(edited), edited.size());
        ASSERT_TRUE(f.flush()); // before the time is set back
        ASSERT_TRUE(f.setFileTime(time, QFileDevice::FileModificationTime));
    }
    for (size_t i = 0; i < std::size(commands); ++i) {
        SCOPED_TRACE(commands[i].join(' ').toStdString());
        EXPECT_EQ(run(commands[i]), plain[i]);
        EXPECT_NE(run(QStringList{"--no-cache"} + commands[i]), plain[i]);
    }
}
