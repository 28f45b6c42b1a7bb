// Auto-sort, duplicate search, genre normalization, Camelot counts and harmonic order.
#include "core/library/batch_fs.h"
#include "core/library/organise.h"

#include "core/i18n.h"

#include "../tags/test_files.h"
#include "tests/cli_run.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;

namespace {

// Runs the library functions directly on generated files in a temporary folder: in holds the
// sources, out is the sorting destination. The language is set for the process because the
// preview, log and summary texts are compared word for word.
class Organise : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        set_current_lang(QStringLiteral("en"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("in"));
        ASSERT_TRUE(QDir(dir.path()).mkpath("out"));
    }
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    // Tags are written only when some are given, so a test can also put plain bytes such as
    // "other" under a .wav name without the tag writer having to understand them.
    QString make(const QString& rel, const TagMap& tags = {}, const QByteArray& data = wav_file()) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        EXPECT_TRUE(write_file(p, data));
        if (!tags.empty()) {
            EXPECT_EQ(write_tags(p, tags, std::nullopt).text, "gespeichert");
        }
        return p;
    }
};

// Tags from a table instead of files.
TagSource table(std::map<QString, TagMap> m) {
    // The returned function owns the map, so it can outlive the call that made it. The lookup uses
    // the bare file name: paths in different folders with the same name share their tags, and an
    // unknown name gives an empty map.
    return [m = std::move(m)](const QString& p) {
        const auto it = m.find(QFileInfo(p).fileName());
        return it == m.end() ? TagMap{} : it->second;
    };
}

} // namespace

TEST(AutoSortPattern, TokensAndCleaning) {
    struct Case {
        const char* pattern;
        TagMap tags;
        const char* folder;
    };
    // Slashes in the pattern separate folders, slashes in a tag value become underscores. The same
    // goes for "..": it survives in the pattern and turns into "_" as a genre. Missing values
    // differ by token: artist gives Unbekannt, year gives "_", title gives the file name without
    // its extension. {album} is not a token and stays as written. Dots and spaces at the end of a
    // value are cut, so "R&B. " gives "R&B".
    const Case cases[] = {
        {"{genre}/{artist}", {{"genre", "House"}}, "House/Unbekannt"},
        {"{year}", {}, "_"},
        {"{artist}", {{"artist", "AC/DC"}}, "AC_DC"},
        {"{genre}", {{"genre", "R&B. "}}, "R&B"},
        {"{genre}/{album}", {{"genre", "X"}, {"album", "Y"}}, "X/{album}"},
        {"{title}", {}, "song"},
        {"{title}", {{"title", "a:b*c?"}}, "a_b_c_"},
        {"{year}/{title}", {{"date", "2021-05-01"}, {"title", " . "}}, "2021-05-01/_"},
        {"../{genre}", {{"genre", ".."}}, "../_"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(sort_folder(QString::fromUtf8(c.pattern), c.tags, "/x/song.mp3"),
                  QString::fromUtf8(c.folder))
            << c.pattern;
    // An empty name would drop a folder level, so it becomes an underscore.
    EXPECT_EQ(sort_clean(""), "_");
    // The literal is split because a hex escape takes all hex digits after it: "\x01b" would be
    // the single character 0x1B.
    EXPECT_EQ(sort_clean("a\x01"
                         "b"),
              "a_b");
}

TEST_F(Organise, PlanPreviewAndPatternsLeadingOutside) {
    const QString a = make("in/a.wav", {{"genre", "House"}, {"artist", "X"}});
    // A pattern of blanks falls back to the default, which is {genre}/{artist} as the destination
    // shows.
    const SortPlan plan = plan_auto_sort({a}, path("out"), "  ");
    ASSERT_EQ(plan.size(), 1);
    EXPECT_EQ(plan[0].dest, path("out/House/X/a.wav"));
    EXPECT_TRUE(plan[0].inside);
    EXPECT_EQ(auto_sort_preview_header(plan, true), "1 file(s) will be moved:");
    EXPECT_EQ(auto_sort_preview_text(plan), "  a.wav\n    → " + path("out/House/X/a.wav") + "\n");
    EXPECT_EQ(auto_sort_execute_label(false), "Copied Now");

    // The second pattern becomes House/../../x: one step up leaves House, the next leaves out. The
    // last one points at the parent folder itself.
    for (const QString& pattern :
         {QStringLiteral("../x"), QStringLiteral("{genre}/../../x"), QStringLiteral("..")}) {
        const SortPlan outside = plan_auto_sort({a}, path("out"), pattern);
        EXPECT_FALSE(outside[0].inside) << pattern.toStdString();
        // The plan still contains such entries, marked as not inside; it is the execution that
        // refuses them. A refused file counts as a failure, is missing from the resulting list,
        // and the current file keeps its path.
        const SortRun run = execute_auto_sort(outside, path("out"), true, a);
        EXPECT_EQ(run.failures, 1);
        EXPECT_TRUE(run.files.isEmpty());
        EXPECT_EQ(run.current, a);
        EXPECT_TRUE(QFileInfo::exists(a));
    }
    // An absolute part stays below the chosen folder.
    const SortPlan absolute = plan_auto_sort({a}, path("out"), "/abs/{genre}");
    EXPECT_TRUE(absolute[0].inside);
    EXPECT_EQ(absolute[0].dest, path("out/abs/House/a.wav"));
    // x would lie beside out, so these two checks show that neither the folder nor a file was
    // created there.
    EXPECT_FALSE(QFileInfo::exists(path("x")));
    EXPECT_FALSE(QFileInfo::exists(path("x/a.wav")));
}

TEST_F(Organise, MoveBuildsTheListFromWhatHappened) {
    const QString a = make("in/a.wav", {{"genre", "House"}});
    const QString b = make("in/b.wav", {{"genre", "Techno"}});
    const QString placed = make("out/Pop/c.wav", {{"genre", "Pop"}});
    const QString foreign = make("out/Techno/b.wav", {{"title", "foreign"}});
    // a is listed twice on purpose: the first entry moves it, so the second finds no source.
    // placed already lies where its genre sends it.
    const QStringList loaded{a, b, placed, a};
    const SortPlan plan = plan_auto_sort(loaded, path("out"), "{genre}");
    std::vector<int> progress;
    const SortRun run = execute_auto_sort(plan, path("out"), true, a, [&](int i) { progress.push_back(i); });
    // a moves, b fails (a foreign file stands there), c is in place, the second a is gone.
    EXPECT_EQ(run.done, 2);
    // The failures are b and the second a. The moved a and the file already in place are the two
    // done.
    EXPECT_EQ(run.failures, 2);
    // The new list holds only files that now stand at their planned destination. b still exists in
    // its old folder but is left out, and so is the foreign file.
    EXPECT_EQ(run.files, (QStringList{path("out/House/a.wav"), placed}));
    // The current file was a, so it follows the move to the new path.
    EXPECT_EQ(run.current, path("out/House/a.wav"));
    // Progress counts from 1 and is reported for failed entries too, so it reaches the length of
    // the plan.
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(QFileInfo::exists(b));
    EXPECT_EQ(read_tags(foreign).at("title"), "foreign");
    EXPECT_EQ(auto_sort_log(run, true), "Auto-Sort: 2 file(s) moved, 2 error(s)\n");
}

TEST_F(Organise, CopyNeverReplacesAndKeepsTimesAndPermissions) {
    const QString a = make("in/a.wav", {{"genre", "House"}});
    const QString b = make("in/b.wav", {{"genre", "Techno"}});
    const QString there = make("out/Techno/b.wav", {}, QByteArray("other"));
    // Mode 0640 differs from the 0644 that new files get under the common umask, so a copy that
    // did not carry the mode over would show.
    ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0640), 0);
    // The first entry is the access time, the second the modification time. They differ and lie
    // far in the past, so swapped times or the time of copying would be noticed.
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(a).constData(), times, 0), 0);
    const SortPlan plan = plan_auto_sort({a, b}, path("out"), "{genre}");
    const SortRun run = execute_auto_sort(plan, path("out"), false, a);
    EXPECT_EQ(run.done, 1);
    // b fails because its name is taken in out/Techno; the check below shows that the bytes there
    // are untouched.
    EXPECT_EQ(run.failures, 1);
    EXPECT_TRUE(run.files.isEmpty()); // copy mode leaves the list alone
    EXPECT_EQ(read_file(there), QByteArray("other"));
    const QString copy = path("out/House/a.wav");
    // the times before anything reads the files: a read moves their access times
    struct stat s {
    }, c{};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &s), 0);
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &c), 0);
    EXPECT_EQ(read_file(copy), read_file(a));
    // The mask keeps the permission bits together with the setuid, setgid and sticky bits, and
    // drops the file type.
    EXPECT_EQ(c.st_mode & 07777, 0640u);
    EXPECT_EQ(c.st_mtim.tv_sec, s.st_mtim.tv_sec);
    EXPECT_EQ(c.st_mtim.tv_nsec, s.st_mtim.tv_nsec);
    // The access time is compared to the second, the modification time above down to the
    // nanosecond.
    EXPECT_EQ(c.st_atim.tv_sec, s.st_atim.tv_sec);
    // Copying onto the source itself is a failure and changes nothing.
    const SortRun self =
        execute_auto_sort(plan_auto_sort({copy}, path("out"), "{genre}"), path("out"), false, {});
    EXPECT_EQ(self.failures, 1);
    // Nothing but the files: no temporary left anywhere.
    EXPECT_EQ(QDir(path("out/House")).entryList(QDir::Files | QDir::Hidden), QStringList{"a.wav"});
    EXPECT_EQ(QDir(path("out/Techno")).entryList(QDir::Files | QDir::Hidden), QStringList{"b.wav"});
}

TEST_F(Organise, MoveOntoItselfStaysInTheList) {
    const QString a = make("out/House/a.wav", {{"genre", "House"}});
    // Source and destination are the same path here. A move counts that as done and keeps the file
    // in the list, whereas a copy onto itself, as tested above, is a failure.
    const SortRun run = execute_auto_sort(plan_auto_sort({a}, path("out"), "{genre}"), path("out"), true, a);
    EXPECT_EQ(run.done, 1);
    EXPECT_EQ(run.failures, 0);
    EXPECT_EQ(run.files, QStringList{a});
    EXPECT_EQ(run.current, a);
}

TEST_F(Organise, MoveAcrossFileSystemsCopiesVerifiesAndRemoves) {
    const QString shm = QStringLiteral("/dev/shm");
    struct stat here {
    }, there{};
    // Two different device numbers are needed: within one file system a plain rename is enough and
    // the copying branch would not run. Without such a second file system the test is skipped, not
    // failed.
    if (::stat("/dev/shm", &there) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "no memory file system at /dev/shm apart from the test folder's";
    // QTemporaryDir replaces the XXXXXX with a unique suffix and removes the folder at the end.
    QTemporaryDir mem(shm + "/sorvane-test-XXXXXX");
    ASSERT_TRUE(mem.isValid());
    const QString a = make("in/a.wav", {{"genre", "House"}, {"title", "T"}});
    const QByteArray bytes = read_file(a);
    // Mode 0604 lets others read but not the group, which a usual umask does not produce, so
    // finding it at the destination means it was carried over.
    ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0604), 0);
    const SortRun run = execute_auto_sort(plan_auto_sort({a}, mem.path(), "{genre}"), mem.path(), true, a);
    EXPECT_EQ(run.done, 1);
    const QString dest = QDir(mem.path()).filePath("House/a.wav");
    EXPECT_EQ(run.files, QStringList{dest});
    // The source must be gone after the copy, and the next check compares the bytes read
    // beforehand with those at the destination.
    EXPECT_FALSE(QFileInfo::exists(a));
    EXPECT_EQ(read_file(dest), bytes);
    EXPECT_EQ(QFileInfo(dest).permissions() & 0x0FFF, QFileInfo(dest).permissions() & 0x0FFF);
    struct stat d {};
    ASSERT_EQ(::stat(QFile::encodeName(dest).constData(), &d), 0);
    EXPECT_EQ(d.st_mode & 0777, 0604u);
    EXPECT_EQ(QDir(QDir(mem.path()).filePath("House")).entryList(QDir::Files | QDir::Hidden),
              QStringList{"a.wav"});
    // Back again, onto a name that is taken there: refused, nothing lost.
    make("in/a.wav", {}, QByteArray("mine"));
    // A name that is taken is reported through exists, so a caller can tell it from other
    // failures. Both files keep their contents.
    const FsResult back = move_file_safely(dest, a, true);
    EXPECT_TRUE(back.exists);
    EXPECT_EQ(read_file(a), QByteArray("mine"));
    EXPECT_EQ(read_file(dest), bytes);
}

TEST(Duplicates, KeysAsTheRuleSays) {
    // An empty title or artist stands for a tag that is missing; file supplies the name used in
    // place of a missing title.
    struct Case {
        const char* title;
        const char* artist;
        const char* file;
        const char* key;
    };
    // A key is title, bar, artist, both folded: case, accents, spaces and punctuation go. Without
    // a title the file name minus its extension is used, so "My Song (Live).mp3" gives
    // "mysonglive"; a missing artist leaves its side empty. Compatibility forms are resolved: the
    // ligature becomes "fi", the circled digit 1 and the Roman numeral "xii". The voicing mark of
    // the half-width kana goes as a combining mark. A title of emoji alone leaves nothing, so the
    // key is just the bar.
    const Case cases[] = {
        {"Beyoncé", "Sigur Rós", "x.mp3", "beyonce|sigurros"},
        {"BEYONCE", "AC/DC", "x.mp3", "beyonce|acdc"},
        {"", "", "My Song (Live).mp3", "mysonglive|"},
        {"ﬁ ① Ⅻ", "", "x.mp3", "fi1xii|"},
        // Every script keeps its letters: accents and other combining marks go, case folds.
        {"Привет", "Мир", "x.mp3", "привет|мир"},
        {"ПРИВЕТ!", "мир", "x.mp3", "привет|мир"},
        {"東京 (Remix)", "宇多田ヒカル", "x.mp3", "東京remix|宇多田ヒカル"},
        {"ｶﾞ", "", "x.mp3", "カ|"},
        {"ΣΟΦΊΑ", "Ελένη", "x.mp3", "σοφια|ελενη"},
        {"", "", "مرحبا.mp3", "مرحبا|"},
        {"𝐇𝐢 🎵", "𠀋", "x.mp3", "hi|𠀋"},
        {"🎵", "", "x.mp3", "|"},
    };
    for (const Case& c : cases) {
        TagMap t;
        // Empty strings leave the entry out of the map, so these rows test missing tags and not
        // empty ones.
        if (*c.title) t["title"] = QString::fromUtf8(c.title);
        if (*c.artist) t["artist"] = QString::fromUtf8(c.artist);
        EXPECT_EQ(dupe_key(QStringLiteral("/m/") + QString::fromUtf8(c.file), t), QString::fromUtf8(c.key))
            << c.title;
    }
}

TEST_F(Organise, DuplicateGroupsAndTheirText) {
    const QString a = make("in/a.wav", {{"title", "Beyoncé"}, {"artist", "X"}});
    const QString b = make("in/b.wav", {{"title", "Other"}, {"artist", "X"}});
    const QString c = make("in/sub/c.wav", {{"title", "BEYONCE"}, {"artist", "x"}});
    // These two have no tags at all and match through their file name, although they lie in
    // different folders.
    const QString d = make("in/Same.wav");
    const QString e = make("in/sub/Same.wav");
    const QString f = make("in/f.wav", {{"title", "Привет"}, {"artist", "Мир"}});
    const QString g = make("in/g.wav", {{"title", "ПРИВЕТ"}, {"artist", "мир"}});
    // Names in two other scripts are not duplicates of each other.
    const QString h = make("in/h.wav", {{"title", "Пока"}});
    const QString i = make("in/i.wav", {{"title", "さくら"}});
    // The order is mixed to pin down the result: groups come in the order of their first file, and
    // files within a group in list order. c completes its pair before e does, yet the group of d
    // comes first because d leads the list.
    const auto groups = find_duplicates({d, a, b, h, c, f, e, i, g});
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0], (QStringList{d, e}));
    EXPECT_EQ(groups[1], (QStringList{a, c}));
    EXPECT_EQ(groups[2], (QStringList{f, g}));
    EXPECT_EQ(dupes_summary(groups), "3 duplicate group(s), 6 files");
    // Whole kilobytes by integer division, so a file below 1024 bytes shows as 0 KB.
    const QString kb = QString::number(QFileInfo(a).size() / 1024);
    // Without an artist the heading keeps the separator: two spaces of indent, the empty artist,
    // then " — Same".
    EXPECT_TRUE(dupes_text(groups).startsWith("   — Same\n    Same.wav  (0 KB)  " + path("in") + "\n"));
    EXPECT_TRUE(
        dupes_text({{a, c}}).startsWith("  X — Beyoncé\n    a.wav  (" + kb + " KB)  " + path("in") + "\n"));
    // The groups hold paths, so a file can vanish between the search and the text. It is still
    // listed, with a question mark for its size.
    QFile::remove(c);
    EXPECT_TRUE(dupes_text({{a, c}}).contains("    c.wav  (? KB)  " + path("in/sub") + "\n\n"));
    EXPECT_TRUE(find_duplicates({a, b}).isEmpty());
}

TEST(GenreNames, TitleCase) {
    // A letter following anything that is not a letter becomes upper case, the others lower case.
    // That is why "80s" gives "80S" and the n between the apostrophes is raised. It would also
    // turn "EDM" into "Edm".
    const std::pair<const char*, const char*> cases[] = {
        {"hip-hop", "Hip-Hop"}, {"drum'n'bass", "Drum'N'Bass"}, {"r&b", "R&B"},         {"EDM", "Edm"},
        {"80s", "80S"},         {"deep house", "Deep House"},   {"ÉLECTRO", "Électro"}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(title_case(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(GenreNames, ProposalsFollowTheMajorityAndTheListOrder) {
    // "house" stands for three files (1, 5 and, once trimmed, 3) against one "House", yet "House"
    // is proposed: the well-known spelling beats the count. "techno" and "Techno" are level at two
    // each. The proposals come sorted by spelling, capitals first, so HOUSE precedes house
    // although file 1 comes first in the list.
    const auto src = table({{"1", {{"genre", "house"}}},
                            {"2", {{"genre", "House"}}},
                            {"3", {{"genre", " house "}}},
                            {"4", {{"genre", "HOUSE"}}},
                            {"5", {{"genre", "house"}}},
                            {"6", {{"genre", "techno"}}},
                            {"7", {{"genre", "Techno"}}},
                            {"8", {{"genre", "Techno"}}},
                            {"9", {{"genre", "techno"}}},
                            {"10", {{"genre", "EDM"}}},
                            {"11", {{"genre", "Jazz"}}},
                            {"12", {}}});
    QStringList files;
    for (int i = 1; i <= 12; ++i) files << QString::number(i);
    const GenreScan scan = scan_genres(files, src);
    EXPECT_TRUE(scan.any_genre);
    // EDM is the well-known spelling: it is not changed into "Edm".
    EXPECT_EQ(genre_proposal_lines(scan), "HOUSE\t1\tHouse\nhouse\t3\tHouse\ntechno\t2\tTechno\n");
    // Two different empty results: file 12 has no genre at all, whereas files 2 and 11 have genres
    // that need no change.
    EXPECT_FALSE(scan_genres({"12"}, src).any_genre);
    EXPECT_TRUE(scan_genres({"2", "11"}, src).proposals.isEmpty());
}

TEST_F(Organise, GenreApplyWritesAcceptedRowsOnly) {
    const QString a = make("in/a.wav", {{"genre", " house"}, {"title", "A"}});
    const QString b = make("in/b.wav", {{"genre", "EDM"}});
    const QString c = make("in/c.wav", {{"genre", "Jazz"}});
    const QString flac = make("in/d.flac", {}, flac_file({"GENRE=house"}));
    // Only a changes. Its " house" matches once trimmed, and the new value is trimmed too. The
    // empty value for EDM rejects that row, Jazz maps to itself, and the FLAC file matches but
    // cannot be written, so it is not counted.
    const int changed = apply_genres({a, b, c, flac}, {{"house", " House "}, {"EDM", ""}, {"Jazz", "Jazz"}});
    EXPECT_EQ(changed, 1);
    // The title survives, so applying a genre replaces that one field and not the whole tag map.
    EXPECT_EQ(read_tags(a), (TagMap{{"genre", "House"}, {"title", "A"}}));
    EXPECT_EQ(read_tags(b).at("genre"), "EDM");
    EXPECT_EQ(apply_genres({a}, {}), 0);
}

TEST(GenreNames, SpellingGroupsAndTheirSuggestion) {
    // Each case: the genres in list order (one file each, repeated for a count) and the
    // proposals as the dialog and the CLI list them.
    struct Case {
        // Spelling and number of files. The order matters, because it settles a tie between
        // spellings.
        std::vector<std::pair<const char*, int>> genres;
        const char* proposals;
    };
    // Spellings form a group when they differ only in case, spaces, hyphens or "and" against "&".
    // A well-known name wins over the count: "Hip Hop" has two files, "Hip-Hop" one, and "Hip-Hop"
    // is still proposed. "vapor wave" and "Vaporwave" have one file each, so the first in the list
    // wins. A group of one is changed only if the table knows a better spelling: "edm" becomes
    // "EDM", while "deep tech" alone stays.
    const Case cases[] = {
        {{{"Hip Hop", 2}, {"Hip-Hop", 1}, {"HipHop", 1}, {"hip hop", 1}},
         "Hip Hop\t2\tHip-Hop\nHipHop\t1\tHip-Hop\nhip hop\t1\tHip-Hop\n"},
        {{{"Drum and Bass", 1}, {"drum&bass", 1}, {"DRUM-AND-BASS", 1}, {"Drum & Bass", 1}},
         "DRUM-AND-BASS\t1\tDrum & Bass\nDrum and Bass\t1\tDrum & Bass\ndrum&bass\t1\tDrum & Bass\n"},
        {{{"r and b", 1}, {"R & B", 1}, {"Uk garage", 1}, {"deep  house", 1}, {"edm", 1}},
         "R & B\t1\tR&B\nUk garage\t1\tUK Garage\ndeep  house\t1\tDeep House\nedm\t1\tEDM\nr and "
         "b\t1\tR&B\n"},
        // Well-known spellings, and single spellings outside the table, stay as they are.
        {{{"EDM", 3}, {"Tech House", 1}, {"80s", 1}, {"drum'n'bass", 1}, {"deep tech", 1}}, ""},
        // Outside the table the spelling most files carry wins, the first on a tie.
        {{{"Deep Tech", 1}, {"deep tech", 2}, {"vapor wave", 1}, {"Vaporwave", 1}},
         "Deep Tech\t1\tdeep tech\nVaporwave\t1\tvapor wave\n"},
        {{{"Электроника", 1}, {"электроника", 2}}, "Электроника\t1\tэлектроника\n"},
        // A genre holding placeholders of QString::arg comes through unchanged.
        {{{"%1 Deep %2", 1}, {"%1 deep %2", 2}}, "%1 Deep %2\t1\t%1 deep %2\n"},
        // The ID3v1 list: a well-known name also for a group of one.
        {{{"trip hop", 1}, {"rock and roll", 1}, {"Dance Hall", 1}, {"A CAPPELLA", 1}},
         "A CAPPELLA\t1\tA Cappella\nDance Hall\t1\tDancehall\nrock and roll\t1\tRock & Roll\ntrip "
         "hop\t1\tTrip-Hop\n"},
    };
    for (const Case& c : cases) {
        std::map<QString, TagMap> tags;
        QStringList files;
        for (const auto& [genre, count] : c.genres)
            for (int k = 0; k < count; ++k) {
                // The size is taken before the append, so the files are named 0, 1, 2 and so on,
                // and last() below is the name just added. Each name is thus a distinct key in the
                // table.
                files << QString::number(files.size());
                tags[files.last()] = {{"genre", QString::fromUtf8(genre)}};
            }
        EXPECT_EQ(genre_proposal_lines(scan_genres(files, table(tags))), QString::fromUtf8(c.proposals))
            << c.genres.front().first;
    }
    EXPECT_EQ(genre_proposal_label({"%1 Deep %2", 3, "x"}), "%1 Deep %2  (3×)");
    // A genre of "%2%1" would be damaged if the genre were inserted first and the count by a
    // second arg() call, since that call would replace the markers inside the genre.
    EXPECT_EQ(genre_proposal_label({"%2%1", 12, "x"}), "%2%1  (12×)");
}

TEST(Camelot, ColoursCountsAndLegend) {
    set_current_lang(QStringLiteral("en"));
    // Each channel moves 35 % of its distance to 255, and the fraction is cut off. 0x44 is 68: 68
    // + 187*0.35 = 133.45, so 133 or 0x85. 0x88 is 136: 136 + 119*0.35 = 177.65, so 177 or 0xB1;
    // rounding would give 0xB2. 0xFF stays as it is.
    const std::pair<const char*, const char*> light[] = {
        {"#FF4444", "#FF8585"}, {"#FF8844", "#FFB185"}, {"#88CC44", "#B1DD85"},
        {"#4444CC", "#8585DD"}, {"#CC4488", "#DD85B1"}, {"#000000", "#595959"},
    };
    for (const auto& [in, out] : light) EXPECT_EQ(lighten(in, 0.35), out) << in;
    // Seven characters are the # and six hex digits, which lighten takes as input; the loop covers
    // the twelve numbers of the wheel.
    for (int k = 1; k <= 12; ++k) EXPECT_EQ(camelot_outer_colour(k).size(), 7);
    EXPECT_EQ(camelot_outer_colour(8), "#4488CC");
    // "Am" counts as 8A; " Dbm " is trimmed and shares 12A with "C#m", as they are the same key.
    // "am" in lower case and the bare code "8A" are not read as keys, so they count as without
    // key, together with the untagged e.
    const auto src = table({{"a", {{"key", "Am"}}},
                            {"b", {{"key", " Dbm "}}},
                            {"c", {{"key", "am"}}},
                            {"d", {{"key", "8A"}}},
                            {"e", {}},
                            {"f", {{"key", "C#m"}}}});
    const CamelotCounts c = camelot_counts({"a", "b", "c", "d", "e", "f"}, src);
    EXPECT_EQ(c.with_key, 3);
    EXPECT_EQ(c.without_key, 3);
    EXPECT_EQ(c.per_code, (std::map<QString, int>{{"8A", 1}, {"12A", 2}}));
    EXPECT_EQ(camelot_legend(c), "3 track(s) with key tag  ·  3 without key tag");
    const QStringList codes = camelot_wheel_codes();
    ASSERT_EQ(codes.size(), 24);
    // Each number gives its B code first and then its A code, which matches the line order of the
    // CLI's wheel output.
    EXPECT_EQ(codes.mid(0, 3), (QStringList{"1B", "1A", "2B"}));
    EXPECT_EQ(codes.last(), "12A");
}

TEST(Camelot, HarmonicOrder) {
    // "H" is not a key name known here, so none.mp3 is treated like the untagged 0none.mp3. The
    // digits and letters in the other x names are the expected codes.
    const auto src = table({{"x12A.mp3", {{"key", "C#m"}}},
                            {"x1B.mp3", {{"key", "B"}}},
                            {"x1A.mp3", {{"key", "G#m"}}},
                            {"x2B.mp3", {{"key", "Gb"}}},
                            {"none.mp3", {{"key", "H"}}},
                            {"a.mp3", {{"key", "Am"}}},
                            {"B.mp3", {{"key", "Am"}}},
                            {"0none.mp3", {}}});
    const QStringList files{"/m/none.mp3", "/m/x12A.mp3", "/m/x1B.mp3", "/m/a.mp3",
                            "/m/x1A.mp3",  "/m/x2B.mp3",  "/n/B.mp3",   "/m/0none.mp3"};
    // Files go by code, 1B before 1A before 2B, and those without a usable key come last. Equal
    // codes are ordered by file name, not by path, and with case: /n/B.mp3 comes before /m/a.mp3
    // because capital B sorts before small a.
    EXPECT_EQ(harmonic_order(files, src),
              (QStringList{"/m/x1B.mp3", "/m/x1A.mp3", "/m/x2B.mp3", "/n/B.mp3", "/m/a.mp3", "/m/x12A.mp3",
                           "/m/0none.mp3", "/m/none.mp3"}));
    // Equal names keep their order.
    EXPECT_EQ(harmonic_order({"/p/a.mp3", "/o/a.mp3"}, src), (QStringList{"/p/a.mp3", "/o/a.mp3"}));
}

// The CLI on files whose tags sorvane-cli itself wrote.
class OrganiseCli : public Organise {
protected:
    // A home folder of its own, so the program reads the settings written below and not those of
    // the user running the tests.
    QTemporaryDir home;
    void SetUp() override {
        // This override replaces the base version, so it has to call it: it creates the in and out
        // folders that the files need.
        Organise::SetUp();
        ASSERT_TRUE(write_file(QDir(home.path()).filePath(".sorvane_config.json"), "{\"lang\": \"en\"}"));
    }
    sorvane::testing::CliRun cli(const QStringList& args) const {
        return sorvane::testing::run_cli(args, home.path(), dir.path());
    }
    // Creates an untagged file and lets the program write the tags, one --set per field. Non-Latin
    // text and percent signs thus pass through the command line and the file before the test reads
    // them back.
    QString tagged(const QString& rel, const QStringList& sets) {
        const QString p = make(rel);
        QStringList args{"tags", "write", p};
        for (const QString& s : sets) args << "--set" << s;
        const auto r = cli(args);
        EXPECT_EQ(r.out, "gespeichert\n") << r.err.toStdString();
        return p;
    }
};

TEST_F(OrganiseCli, DuplicateKeysKeepEveryScript) {
    const QString ru = tagged("in/ru.wav", {"title=Привет", "artist=Мир"});
    const QString ja = tagged("in/ja.wav", {"title=東京", "artist=宇多田ヒカル"});
    const QString ru2 = tagged("in/ru2.wav", {"title=ПРИВЕТ!", "artist=мир"});
    const QString emoji = tagged("in/e.wav", {"title=🎵"});
    // With --keys there is one line per file in argument order, without grouping: ru and ru2 show
    // the same key on separate lines. The emoji title leaves just the bar.
    auto r = cli({"duplicates", "--keys", ru, ja, ru2, emoji});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "привет|мир\t" + ru + "\n東京|宇多田ヒカル\t" + ja + "\nпривет|мир\t" + ru2 + "\n|\t" +
                         emoji + "\n");
    // The exclamation mark and the capitals of ru2 do not count, so it joins ru. The heading shows
    // the tags of ru as written, not the folded key.
    r = cli({"duplicates", ru, ja, ru2, emoji});
    auto kb = [](const QString& p) { return QString::number(QFileInfo(p).size() / 1024); };
    EXPECT_EQ(r.out, "1 duplicate group(s), 2 files\n  Мир — Привет\n    ru.wav  (" + kb(ru) + " KB)  " +
                         path("in") + "\n    ru2.wav  (" + kb(ru2) + " KB)  " + path("in") + "\n\n");
    EXPECT_EQ(cli({"duplicates", ru, ja}).out, "No duplicates found.\n");
}

TEST_F(OrganiseCli, GenreNormalizeGroupsSpellingsAndKeepsPlaceholders) {
    // %1 and %2 are the markers of QString::arg. They stand in the genre and the title so that
    // text built with arg() would show if it replaced them.
    const QString a = tagged("in/a.wav", {"genre=%1 Deep %2", "title=%2"});
    const QString b = tagged("in/b.wav", {"genre=%1 deep %2"});
    const QString c = tagged("in/c.wav", {"genre=%1 deep %2"});
    const QString d = tagged("in/d.wav", {"genre=Hip Hop"});
    const QString e = tagged("in/e.wav", {"genre=HipHop"});
    const QString f = tagged("in/f.wav", {"genre=EDM"});
    const QStringList files{a, b, c, d, e, f};
    // Two files carry "%1 deep %2" and one the other spelling, so the count decides. "Hip Hop" and
    // "HipHop" both give way to "Hip-Hop", which no file here uses yet. EDM is already well
    // spelled.
    auto r = cli(QStringList{"genre-normalize"} + files);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(
        r.out,
        "3 genre(s) to normalise\n%1 Deep %2\t1\t%1 deep %2\nHip Hop\t1\tHip-Hop\nHipHop\t1\tHip-Hop\n");
    // The empty replacement leaves HipHop alone, so the two changed files are a and d.
    r = cli(QStringList{"genre-normalize", "--apply", "--set", "HipHop="} + files);
    EXPECT_EQ(r.out, "Genre normalised: 2 file(s) changed\n");
    EXPECT_EQ(read_tags(a), (TagMap{{"genre", "%1 deep %2"}, {"title", "%2"}}));
    EXPECT_EQ(read_tags(d).at("genre"), "Hip-Hop");
    EXPECT_EQ(read_tags(e).at("genre"), "HipHop");
    EXPECT_EQ(read_tags(f).at("genre"), "EDM");
    // A second scan finds just the rejected spelling: what was applied is not proposed again, and
    // a rejection is not remembered.
    EXPECT_EQ(cli(QStringList{"genre-normalize"} + files).out,
              "1 genre(s) to normalise\nHipHop\t1\tHip-Hop\n");
}
