// Auto-sort, duplicate search, genre normalization, Camelot counts and harmonic order.
#include "library/batch_fs.h"
#include "library/organise.h"

#include "app/i18n.h"

#include "../tags/test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;

namespace {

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
    QString make(const QString& rel, const TagMap& tags = {}, const QByteArray& data = wav_file()) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).absolutePath());
        EXPECT_TRUE(write_file(p, data));
        if (!tags.empty()) {
            EXPECT_EQ(write_tags(p, tags, std::nullopt), "gespeichert");
        }
        return p;
    }
};

// Tags from a table instead of files.
TagSource table(std::map<QString, TagMap> m) {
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
    EXPECT_EQ(sort_clean(""), "_");
    EXPECT_EQ(sort_clean("a\x01"
                         "b"),
              "a_b");
}

TEST_F(Organise, PlanPreviewAndPatternsLeadingOutside) {
    const QString a = make("in/a.wav", {{"genre", "House"}, {"artist", "X"}});
    const SortPlan plan = plan_auto_sort({a}, path("out"), "  ");
    ASSERT_EQ(plan.size(), 1);
    EXPECT_EQ(plan[0].dest, path("out/House/X/a.wav"));
    EXPECT_TRUE(plan[0].inside);
    EXPECT_EQ(auto_sort_preview_header(plan, true), "1 file(s) will be moved:");
    EXPECT_EQ(auto_sort_preview_text(plan), "  a.wav\n    → " + path("out/House/X/a.wav") + "\n");
    EXPECT_EQ(auto_sort_execute_label(false), "Copied Now");

    for (const QString& pattern :
         {QStringLiteral("../x"), QStringLiteral("{genre}/../../x"), QStringLiteral("..")}) {
        const SortPlan outside = plan_auto_sort({a}, path("out"), pattern);
        EXPECT_FALSE(outside[0].inside) << pattern.toStdString();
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
    EXPECT_FALSE(QFileInfo::exists(path("x")));
    EXPECT_FALSE(QFileInfo::exists(path("x/a.wav")));
}

TEST_F(Organise, MoveBuildsTheListFromWhatHappened) {
    const QString a = make("in/a.wav", {{"genre", "House"}});
    const QString b = make("in/b.wav", {{"genre", "Techno"}});
    const QString placed = make("out/Pop/c.wav", {{"genre", "Pop"}});
    const QString foreign = make("out/Techno/b.wav", {{"title", "foreign"}});
    const QStringList loaded{a, b, placed, a};
    const SortPlan plan = plan_auto_sort(loaded, path("out"), "{genre}");
    std::vector<int> progress;
    const SortRun run = execute_auto_sort(plan, path("out"), true, a, [&](int i) { progress.push_back(i); });
    // a moves, b fails (a foreign file stands there), c is in place, the second a is gone.
    EXPECT_EQ(run.done, 2);
    EXPECT_EQ(run.failures, 2);
    EXPECT_EQ(run.files, (QStringList{path("out/House/a.wav"), placed}));
    EXPECT_EQ(run.current, path("out/House/a.wav"));
    EXPECT_EQ(progress, (std::vector<int>{1, 2, 3, 4}));
    EXPECT_TRUE(QFileInfo::exists(b));
    EXPECT_EQ(read_tags(foreign).at("title"), "foreign");
    EXPECT_EQ(auto_sort_log(run, true), "Auto-Sort: 2 file(s) moved, 2 error(s)\n");
}

TEST_F(Organise, CopyNeverReplacesAndKeepsTimesAndPermissions) {
    const QString a = make("in/a.wav", {{"genre", "House"}});
    const QString b = make("in/b.wav", {{"genre", "Techno"}});
    const QString there = make("out/Techno/b.wav", {}, QByteArray("other"));
    ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0640), 0);
    const struct timespec times[2] = {{1000000000, 123456789}, {1200000000, 987654321}};
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(a).constData(), times, 0), 0);
    const SortPlan plan = plan_auto_sort({a, b}, path("out"), "{genre}");
    const SortRun run = execute_auto_sort(plan, path("out"), false, a);
    EXPECT_EQ(run.done, 1);
    EXPECT_EQ(run.failures, 1);
    EXPECT_TRUE(run.files.isEmpty()); // copy mode leaves the list alone
    EXPECT_EQ(read_file(there), QByteArray("other"));
    const QString copy = path("out/House/a.wav");
    EXPECT_EQ(read_file(copy), read_file(a));
    struct stat s {
    }, c{};
    ASSERT_EQ(::stat(QFile::encodeName(a).constData(), &s), 0);
    ASSERT_EQ(::stat(QFile::encodeName(copy).constData(), &c), 0);
    EXPECT_EQ(c.st_mode & 07777, 0640u);
    EXPECT_EQ(c.st_mtim.tv_sec, s.st_mtim.tv_sec);
    EXPECT_EQ(c.st_mtim.tv_nsec, s.st_mtim.tv_nsec);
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
    if (::stat("/dev/shm", &there) != 0 || ::stat(QFile::encodeName(dir.path()).constData(), &here) != 0 ||
        here.st_dev == there.st_dev)
        GTEST_SKIP() << "no memory file system at /dev/shm apart from the test folder's";
    QTemporaryDir mem(shm + "/sorvane-test-XXXXXX");
    ASSERT_TRUE(mem.isValid());
    const QString a = make("in/a.wav", {{"genre", "House"}, {"title", "T"}});
    const QByteArray bytes = read_file(a);
    ASSERT_EQ(::chmod(QFile::encodeName(a).constData(), 0604), 0);
    const SortRun run = execute_auto_sort(plan_auto_sort({a}, mem.path(), "{genre}"), mem.path(), true, a);
    EXPECT_EQ(run.done, 1);
    const QString dest = QDir(mem.path()).filePath("House/a.wav");
    EXPECT_EQ(run.files, QStringList{dest});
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
    const FsResult back = move_file_safely(dest, a, true);
    EXPECT_TRUE(back.exists);
    EXPECT_EQ(read_file(a), QByteArray("mine"));
    EXPECT_EQ(read_file(dest), bytes);
}

TEST(Duplicates, KeysAsTheRuleSays) {
    struct Case {
        const char* title;
        const char* artist;
        const char* file;
        const char* key;
    };
    const Case cases[] = {
        {"Beyoncé", "Sigur Rós", "x.mp3", "beyonce|sigurros"},
        {"BEYONCE", "AC/DC", "x.mp3", "beyonce|acdc"},
        {"", "", "My Song (Live).mp3", "mysonglive|"},
        {"Привет", "Мир", "x.mp3", "|"},
        {"ﬁ ① Ⅻ", "", "x.mp3", "fi1xii|"},
    };
    for (const Case& c : cases) {
        TagMap t;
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
    const QString d = make("in/Same.wav");
    const QString e = make("in/sub/Same.wav");
    const QString f = make("in/f.wav", {{"title", "Привет"}, {"artist", "Мир"}});
    const QString g = make("in/g.wav", {{"title", "Пока"}});
    const auto groups = find_duplicates({d, a, b, c, f, e, g});
    ASSERT_EQ(groups.size(), 3);
    EXPECT_EQ(groups[0], (QStringList{d, e}));
    EXPECT_EQ(groups[1], (QStringList{a, c}));
    EXPECT_EQ(groups[2], (QStringList{f, g}));
    EXPECT_EQ(dupes_summary(groups), "3 duplicate group(s), 6 files");
    const QString kb = QString::number(QFileInfo(a).size() / 1024);
    EXPECT_TRUE(dupes_text(groups).startsWith("   — Same\n    Same.wav  (0 KB)  " + path("in") + "\n"));
    EXPECT_TRUE(
        dupes_text({{a, c}}).startsWith("  X — Beyoncé\n    a.wav  (" + kb + " KB)  " + path("in") + "\n"));
    QFile::remove(c);
    EXPECT_TRUE(dupes_text({{a, c}}).contains("    c.wav  (? KB)  " + path("in/sub") + "\n\n"));
    EXPECT_TRUE(find_duplicates({a, b}).isEmpty());
}

TEST(GenreNames, TitleCase) {
    const std::pair<const char*, const char*> cases[] = {
        {"hip-hop", "Hip-Hop"}, {"drum'n'bass", "Drum'N'Bass"}, {"r&b", "R&B"},         {"EDM", "Edm"},
        {"80s", "80S"},         {"deep house", "Deep House"},   {"ÉLECTRO", "Électro"}, {"", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(title_case(QString::fromUtf8(in)), QString::fromUtf8(out)) << in;
}

TEST(GenreNames, ProposalsFollowTheMajorityAndTheListOrder) {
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
    ASSERT_EQ(scan.proposals.size(), 4);
    auto row = [&](int i) {
        const GenreProposal& p = scan.proposals[i];
        return QStringLiteral("%1|%2|%3").arg(p.present).arg(p.count).arg(p.suggestion);
    };
    EXPECT_EQ(row(0), "EDM|1|Edm");
    EXPECT_EQ(row(1), "HOUSE|1|House");
    EXPECT_EQ(row(2), "house|3|House");
    EXPECT_EQ(row(3), "techno|2|Techno");
    EXPECT_FALSE(scan_genres({"12"}, src).any_genre);
    EXPECT_TRUE(scan_genres({"2", "11"}, src).proposals.isEmpty());
}

TEST_F(Organise, GenreApplyWritesAcceptedRowsOnly) {
    const QString a = make("in/a.wav", {{"genre", " house"}, {"title", "A"}});
    const QString b = make("in/b.wav", {{"genre", "EDM"}});
    const QString c = make("in/c.wav", {{"genre", "Jazz"}});
    const QString flac = make("in/d.flac", {}, flac_file({"GENRE=house"}));
    const int changed = apply_genres({a, b, c, flac}, {{"house", " House "}, {"EDM", ""}, {"Jazz", "Jazz"}});
    EXPECT_EQ(changed, 1);
    EXPECT_EQ(read_tags(a), (TagMap{{"genre", "House"}, {"title", "A"}}));
    EXPECT_EQ(read_tags(b).at("genre"), "EDM");
    EXPECT_EQ(apply_genres({a}, {}), 0);
}

TEST(Camelot, ColoursCountsAndLegend) {
    set_current_lang(QStringLiteral("en"));
    const std::pair<const char*, const char*> light[] = {
        {"#FF4444", "#FF8585"}, {"#FF8844", "#FFB185"}, {"#88CC44", "#B1DD85"},
        {"#4444CC", "#8585DD"}, {"#CC4488", "#DD85B1"}, {"#000000", "#595959"},
    };
    for (const auto& [in, out] : light) EXPECT_EQ(lighten(in, 0.35), out) << in;
    for (int k = 1; k <= 12; ++k) EXPECT_EQ(camelot_outer_colour(k).size(), 7);
    EXPECT_EQ(camelot_outer_colour(8), "#4488CC");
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
    EXPECT_EQ(codes.mid(0, 3), (QStringList{"1B", "1A", "2B"}));
    EXPECT_EQ(codes.last(), "12A");
}

TEST(Camelot, HarmonicOrder) {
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
    EXPECT_EQ(harmonic_order(files, src),
              (QStringList{"/m/x1B.mp3", "/m/x1A.mp3", "/m/x2B.mp3", "/n/B.mp3", "/m/a.mp3", "/m/x12A.mp3",
                           "/m/0none.mp3", "/m/none.mp3"}));
    // Equal names keep their order.
    EXPECT_EQ(harmonic_order({"/p/a.mp3", "/o/a.mp3"}, src), (QStringList{"/p/a.mp3", "/o/a.mp3"}));
}
