// The file panel's and File info's rules on records built in memory, and the folder pick.
#include "core/i18n.h"
#include "core/library/panel.h"
#include "core/tools/numbers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <set>

using namespace sorvane;

namespace {

// SetUp runs before each test built on this fixture. Those tests compare translated texts with
// English literals, so under another language they would fail on wording, not on logic.
struct English : ::testing::Test {
    void SetUp() override { set_current_lang(QStringLiteral("en")); }
};

// Builds an entry in memory; nothing is written to disk. derive_entry_fields must come last
// because it works from the path, tags and duration set above it. The name and colour that the
// tests read are never assigned here, so they come from that call.
EntryPtr record(const QString& name, const TagMap& tags, const QString& duration = {}) {
    auto e = std::make_shared<LibraryEntry>();
    e->path = QStringLiteral("/music/") + name;
    e->tags = tags;
    e->duration = duration;
    derive_entry_fields(*e);
    return e;
}

// Keeps the order of the entries, so one comparison with an expected list checks both which
// entries are present and how they are ordered.
QStringList names(const Entries& es) {
    QStringList out;
    for (const EntryPtr& e : es) out << e->name;
    return out;
}

} // namespace

// Surrounding blanks, a sign and a missing digit group on one side of the point are accepted, so "
// 128.5 ", "+7", ".5" and "5." are numbers. Exponents, hex, decimal commas, units, inner spaces
// and digits outside ASCII are refused whole; no leading part is taken, so "128 BPM" gives nothing
// instead of 128.
TEST(Numbers, OnePlainDecimalRule) {
    struct {
        const char* text;
        std::optional<double> value;
    } cases[] = {
        {"128", 128},
        {" 128.5 ", 128.5},
        {"-3", -3},
        {"+7", 7},
        {"0.25", 0.25},
        {".5", 0.5},
        {"5.", 5},
        {"", std::nullopt},
        {"  ", std::nullopt},
        {"nan", std::nullopt},
        {"NaN", std::nullopt},
        {"inf", std::nullopt},
        {"-infinity", std::nullopt},
        {"1e3", std::nullopt},
        {"128,5", std::nullopt},
        {"0x10", std::nullopt},
        {"3/12", std::nullopt},
        {"128 BPM", std::nullopt},
        {"1.2.3", std::nullopt},
        {"-", std::nullopt},
        {".", std::nullopt},
        {"\u0661\u0662", std::nullopt},
        {"1 2", std::nullopt},
    };
    for (const auto& c : cases) {
        const std::optional<double> v = parse_decimal(QString::fromUtf8(c.text));
        // Presence is compared first, which reports a text wrongly accepted or refused. The values
        // are dereferenced below only when both optionals hold one, since reading an empty
        // optional is undefined.
        EXPECT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (v && c.value) {
            EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
        }
    }
    // a number too large for a double is not a number either, never infinity
    EXPECT_FALSE(parse_decimal(QString(400, QLatin1Char('9'))).has_value());
    // Refused text becomes a plain 0 here. The sorts below show the same rule, with "nan" and
    // "inf" ranking as 0.
    EXPECT_EQ(decimal_or_zero(QStringLiteral("nan")), 0.0);
}

// UTF-16 stores U+1F600 as the pair D83D DE00. Comparing code units would put D83D before FF5E and
// so the emoji first; comparing code points gives 0x1F600 > 0xFF5E and puts it last. Only a
// character above U+FFFF set against one between U+E000 and U+FFFF shows the difference.
TEST(CodePoints, OrderIsByCodePointNotUtf16) {
    const QString bmp_high = QString(QChar(0xFF5E));         // U+FF5E
    const QString astral = QString::fromUcs4(U"\U0001F600"); // U+1F600, a surrogate pair in UTF-16
    EXPECT_LT(compare_code_points(bmp_high, astral), 0);
    // The swapped arguments must give the opposite sign, or a sort using this comparison would
    // have no consistent order.
    EXPECT_GT(compare_code_points(astral, bmp_high), 0);
    EXPECT_LT(compare_code_points("a", "b"), 0);
    // A string that is a prefix of another comes first.
    EXPECT_LT(compare_code_points("ab", "abc"), 0);
    EXPECT_EQ(compare_code_points("abc", "abc"), 0);
    EXPECT_LT(compare_code_points("Z", "a"), 0); // no locale: upper case before lower case
}

// The files are created empty, so the pick can go only by name and kind. Left out are "d.aif", the
// two names starting with a dot, "noext", and "i.mp3.txt", whose last extension is not an audio
// one. The mixed-case "c.Mp3" is expected on Windows alone.
TEST(FolderPick, LowerOrUpperExtensionsDirectlyInTheFolder) {
    QTemporaryDir dir;
    const QDir d(dir.path());
    // Opening for writing creates the file, and the temporary QFile closes it at the end of the
    // statement. The names are deliberately out of alphabetical order, so the expected list also
    // checks sorting.
    for (const char* name : {"b.MP3", "a.mp3", "c.Mp3", "d.aif", "e.flac", "f.OPUS", "._g.mp3", ".h.wav",
                             "noext", "i.mp3.txt", "j.AIFF"})
        QFile(d.filePath(name)).open(QIODevice::WriteOnly);
    // This must succeed before "sub/k.mp3" is created. Without the folder that file could not
    // exist, and the check that subfolders are not searched would prove nothing.
    ASSERT_TRUE(d.mkdir("sub"));
    ASSERT_TRUE(d.mkdir("folder.mp3")); // a folder named like a song is no file
    QFile(d.filePath("sub/k.mp3")).open(QIODevice::WriteOnly);
    QStringList expected;
    // Expected values are full paths in name order, joined by the same QDir that created the
    // files.
    for (const char* name : {"a.mp3", "b.MP3",
#ifdef Q_OS_WIN
                             "c.Mp3",
#endif
                             "e.flac", "f.OPUS", "j.AIFF"})
        expected << d.filePath(name);
    EXPECT_EQ(folder_audio_files(dir.path()), expected);
    // A folder that does not exist gives an empty list, not an error.
    EXPECT_TRUE(folder_audio_files(d.filePath("sub/none")).isEmpty());
}

// The word "house" sits in a different place in each record: the file name, the genre, the comment
// and a gain tag. Only d.mp3 lacks it. This shows that the search is not limited to a few chosen
// tags.
TEST_F(English, FilterSearchesNameAndEveryValueInLowerCase) {
    const Entries all = {record("Deep House Mix.mp3", {}), record("b.mp3", {{"genre", "HOUSE"}}),
                         record("c.mp3", {{"comment", "in the house"}}),
                         record("d.mp3", {{"title", "Techno"}}),
                         record("e.mp3", {{"rg_gain", "house -1 dB"}})};
    // Matches come back in load order, and an empty query keeps every entry. The query " house"
    // with its leading blank drops b.mp3 and e.mp3, because their values begin with the word and
    // have no blank before it.
    struct {
        const char* query;
        QStringList expected;
    } cases[] = {
        {"", {"Deep House Mix.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}},
        {"house", {"Deep House Mix.mp3", "b.mp3", "c.mp3", "e.mp3"}},
        {"HoUsE", {"Deep House Mix.mp3", "b.mp3", "c.mp3", "e.mp3"}},
        {" house", {"Deep House Mix.mp3", "c.mp3"}}, // not trimmed
        {"techno", {"d.mp3"}},
        {".mp3", {"Deep House Mix.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}},
        {"house\nb", {}}, // never matches across two values
        {"zzz", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(names(filter_entries(all, c.query)), c.expected) << c.query;
}

// Missing values take part in the order: an absent number ranks as 0 and an absent text as empty,
// so both come first when ascending. No record has an artist, so that sort must leave the load
// order alone.
TEST_F(English, TwentySortsAreStableWithCodePointOrder) {
    // load order: a b c d e
    const Entries all = {
        record(
            "b.mp3",
            {{"title", "beta"}, {"bpm", "128"}, {"tracknumber", "3/12"}, {"date", "2020"}, {"rating", "5"}}),
        record("A.mp3", {{"title", "Alpha"}, {"bpm", "nan"}, {"tracknumber", "2"}, {"energy", "4"}}),
        record("c.mp3", {{"title", "alpha"}, {"bpm", "90.5"}, {"tracknumber", "10"}, {"date", "1999"}}),
        record("d.mp3", {{"title", "\u00e9t\u00e9"}, {"bpm", "inf"}, {"energy", "1e3"}, {"rating", "2"}}),
        record("e.mp3", {{"title", "Zulu"}, {"bpm", "128"}, {"tracknumber", " 1 "}, {"key", "Am"}}),
    };
    // Descending is not the ascending list reversed. Both b.mp3 and e.mp3 have BPM 128, and b.mp3
    // stays ahead of e.mp3 in both directions because ties keep load order. Reversing BpmAsc would
    // swap them.
    struct {
        SortOption option;
        QStringList expected;
    } cases[] = {
        {SortOption::NameAsc, {"A.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}},
        {SortOption::NameDesc, {"e.mp3", "d.mp3", "c.mp3", "b.mp3", "A.mp3"}},
        // "alpha" twice: load order kept; "été" after "zulu" by code point
        {SortOption::Title, {"A.mp3", "c.mp3", "b.mp3", "e.mp3", "d.mp3"}},
        {SortOption::Artist, {"b.mp3", "A.mp3", "c.mp3", "d.mp3", "e.mp3"}},
        {SortOption::YearAsc, {"A.mp3", "d.mp3", "e.mp3", "c.mp3", "b.mp3"}},
        {SortOption::YearDesc, {"b.mp3", "c.mp3", "A.mp3", "d.mp3", "e.mp3"}},
        // "3/12" is no number: 0
        {SortOption::TrackAsc, {"b.mp3", "d.mp3", "e.mp3", "A.mp3", "c.mp3"}},
        {SortOption::TrackDesc, {"c.mp3", "A.mp3", "e.mp3", "b.mp3", "d.mp3"}},
        // "nan" and "inf" count as 0, in load order, first ascending and last descending
        {SortOption::BpmAsc, {"A.mp3", "d.mp3", "c.mp3", "b.mp3", "e.mp3"}},
        {SortOption::BpmDesc, {"b.mp3", "e.mp3", "c.mp3", "A.mp3", "d.mp3"}},
        {SortOption::Key, {"b.mp3", "A.mp3", "c.mp3", "d.mp3", "e.mp3"}},
        {SortOption::EnergyAsc, {"b.mp3", "c.mp3", "d.mp3", "e.mp3", "A.mp3"}},
        {SortOption::EnergyDesc, {"A.mp3", "b.mp3", "c.mp3", "d.mp3", "e.mp3"}},
        {SortOption::RatingAsc, {"A.mp3", "c.mp3", "e.mp3", "d.mp3", "b.mp3"}},
        {SortOption::RatingDesc, {"b.mp3", "d.mp3", "A.mp3", "c.mp3", "e.mp3"}},
        {SortOption::Camelot, {"b.mp3", "A.mp3", "c.mp3", "d.mp3", "e.mp3"}},
    };
    for (const auto& c : cases) {
        // sort_entries works in place, so each case needs a new copy in load order. Reusing one
        // list would let ties inherit the order left by the case before.
        Entries es = all;
        sort_entries(es, c.option);
        EXPECT_EQ(names(es), c.expected) << int(c.option);
    }
    // every option is reachable by its text and its key
    EXPECT_EQ(sort_option_for_text(QString::fromUtf8("BPM \u2191")), SortOption::BpmAsc);
    EXPECT_EQ(sort_option_for_text("Camelot"), SortOption::Camelot);
    // Unknown text gives no option instead of falling back to a default.
    EXPECT_EQ(sort_option_for_text("nonsense"), std::nullopt);
    for (const SortChoice& c : SORT_CHOICES) EXPECT_EQ(sort_option_for_key(c.key), c.option) << c.key;
}

// Each of the drop-down's twenty rows orders by its own field, with ties in load order.
TEST_F(English, EveryDropDownRowSortsByItsField) {
    // load order: p Q r s
    const Entries all = {
        record("p.mp3", {{"title", "b"},
                         {"artist", "B"},
                         {"album", "Beta"},
                         {"albumartist", "x"},
                         {"date", "2001"},
                         {"tracknumber", "2"},
                         {"genre", "house"},
                         {"bpm", "120"},
                         {"key", "5A"},
                         {"rating", "3"}}),
        record("Q.mp3", {{"title", "A"},
                         {"artist", "a"},
                         {"album", "alpha"},
                         {"albumartist", "X"},
                         {"tracknumber", "1"},
                         {"genre", "Techno"},
                         {"bpm", "120"},
                         {"key", "11B"},
                         {"energy", "7"},
                         {"comment", "zz"}}),
        record("r.mp3", {{"title", "c"},
                         {"album", "Beta"},
                         {"albumartist", "w"},
                         {"date", "1999-01"},
                         {"tracknumber", "x"},
                         {"bpm", "-5"},
                         {"key", "5a"},
                         {"energy", "2.5"},
                         {"rating", "5"},
                         {"comment", "\u00c4rger"}}),
        record("s.mp3", {{"artist", "b"},
                         {"date", "2001"},
                         {"tracknumber", "10"},
                         {"genre", "house"},
                         {"energy", "7"},
                         {"rating", "1"},
                         {"comment", "abc"}}),
    };
    // Each string spells the sorted order by the first letter of the file names. For sort_bpm_asc,
    // r has -5, s has no BPM and counts as 0, and p and Q tie at 120, giving "rspQ". Texts ignore
    // case: raw code points would put "Q" before "p" in sort_name_asc. sort_key compares text, so
    // "11B" precedes "5A", while sort_camelot expects 5A first. sort_year_desc puts r before Q, so
    // "1999-01" still ranks above a missing date.
    const std::map<QString, QString> expected = {
        {"sort_name_asc", "pQrs"},    {"sort_name_desc", "srQp"},  {"sort_title", "sQpr"},
        {"sort_artist", "rQps"},      {"sort_album", "sQpr"},      {"sort_albumartist", "srpQ"},
        {"sort_year_asc", "Qrps"},    {"sort_year_desc", "psrQ"},  {"sort_track_asc", "rQps"},
        {"sort_track_desc", "spQr"},  {"sort_genre", "rpsQ"},      {"sort_bpm_asc", "rspQ"},
        {"sort_bpm_desc", "pQsr"},    {"sort_key", "sQpr"},        {"sort_energy_asc", "prQs"},
        {"sort_energy_desc", "Qsrp"}, {"sort_rating_asc", "Qspr"}, {"sort_rating_desc", "rpsQ"},
        {"sort_comment", "psQr"},     {"sort_camelot", "pQrs"},
    };
    // Equal sizes here, the lookup of each key below and the final count of distinct keys together
    // prove a one-to-one match. A key listed twice in SORT_CHOICES would pass the lookup but leave
    // 19 keys in seen instead of 20.
    ASSERT_EQ(SORT_CHOICES.size(), expected.size());
    std::set<QString> seen;
    for (const SortChoice& c : SORT_CHOICES) {
        const auto it = expected.find(QLatin1String(c.key));
        // This has to be an ASSERT: it ends the test before a missing key leads to dereferencing
        // the end iterator.
        ASSERT_NE(it, expected.end()) << c.key;
        seen.insert(it->first);
        Entries es = all;
        sort_entries(es, c.option);
        // The first letters differ between the four records, so the joined letters identify the
        // order completely. A new record needs an unused first letter.
        QString order;
        for (const EntryPtr& e : es) order += e->name.left(1);
        EXPECT_EQ(order, it->second) << c.key;
        // Key, option and translated text must agree in both directions, since the text shown in
        // the drop-down is turned back into an option.
        EXPECT_EQ(sort_option_text(c.option), _(QLatin1String(c.key)));
        EXPECT_EQ(sort_option_for_text(_(QLatin1String(c.key))), c.option) << c.key;
    }
    EXPECT_EQ(seen.size(), expected.size());
}

// A NaN compares false with everything, which breaks the strict ordering that standard sorts
// require and makes their behaviour undefined. Reading such text as 0 before comparing avoids
// that. The large list, with bad values mixed among good ones, gives a broken comparison many
// chances to show.
TEST_F(English, NanBpmOnManyFilesSortsWithoutACrash) {
    Entries es;
    const char* values[] = {"nan", "128", "-nan", "inf", "", "1e3", "90", "NaN"};
    for (int i = 0; i < 2000; ++i)
        es.push_back(record(QStringLiteral("%1.mp3").arg(i), {{"bpm", values[i % 8]}}));
    for (SortOption o : {SortOption::BpmAsc, SortOption::BpmDesc}) {
        Entries s = es;
        sort_entries(s, o);
        // The sort may only reorder entries; none may be lost or added.
        ASSERT_EQ(s.size(), es.size());
    }
    // The values repeat every eight records, so "128" is the largest number and leads. Record 1999
    // has index 1999 % 8 = 7, which is "NaN" and counts as 0. As the last loaded of the tied zeros
    // it must end the list.
    Entries s = es;
    sort_entries(s, SortOption::BpmDesc);
    EXPECT_EQ(s.front()->tag("bpm"), "128");
    EXPECT_EQ(s.back()->name, "1999.mp3"); // the zeros keep load order, last
}

// The duration part of a row, brackets included, disappears when there is no duration.
TEST_F(English, RowsColoursStatisticsAndSummary) {
    EXPECT_EQ(row_text(*record("Song.mp3", {}, "3:07")), "  Song.mp3  [3:07]");
    EXPECT_EQ(row_text(*record("Song.mp3", {})), "  Song.mp3");
    // The colour depends on title and artist: both filled is Ok, one is Partial, none is Missing.
    // A value of blanks counts as not filled, so the artist "  " gives Partial.
    struct {
        TagMap tags;
        RowColour colour;
    } colours[] = {
        {{{"title", "t"}, {"artist", "a"}}, RowColour::Ok},
        {{{"title", "t"}}, RowColour::Partial},
        {{{"title", "t"}, {"artist", "  "}}, RowColour::Partial},
        {{{"artist", "a"}}, RowColour::Partial},
        {{}, RowColour::Missing},
    };
    for (const auto& c : colours) EXPECT_EQ(record("x.mp3", c.tags)->colour, c.colour);
    // The accent passed in is used for Partial alone; the other two colours are fixed and ignore
    // it.
    EXPECT_EQ(row_colour_name(RowColour::Ok, "#acc"), "#000000");
    EXPECT_EQ(row_colour_name(RowColour::Partial, "#acc"), "#acc");
    EXPECT_EQ(row_colour_name(RowColour::Missing, "#acc"), "#CC2200");

    EXPECT_EQ(stats_text(count_stats({})), "");
    // The genre " " counts as missing, hence 2 without Genre for two tracks. BPM and Key are
    // filled in both, and a field with nothing missing is left out of the text.
    const Entries some = {record("a.mp3", {{"bpm", "1"}, {"key", "Am"}, {"genre", " "}}),
                          record("b.mp3", {{"bpm", "1"}, {"key", "Am"}})};
    EXPECT_EQ(stats_text(count_stats(some)), QString::fromUtf8("2 track(s)  \u2014  2 without Genre"));
    const Entries none = {record("a.mp3", {})};
    EXPECT_EQ(stats_text(count_stats(none)),
              QString::fromUtf8(
                  "1 track(s)  \u2014  1 without BPM  \u00b7  1 without Key  \u00b7  1 without Genre"));
    const Entries full = {record("a.mp3", {{"bpm", "1"}, {"key", "Am"}, {"genre", "g"}})};
    EXPECT_EQ(stats_text(count_stats(full)),
              QString::fromUtf8("1 track(s)  \u2014  All required fields filled \u2713"));

    // For an empty list the second argument decides both the text and the colour.
    EXPECT_EQ(source_summary({}, false).text, "No files selected yet");
    EXPECT_EQ(source_summary({}, false).colour, SummaryColour::Muted);
    EXPECT_EQ(source_summary({}, true).text, "No audio files found.");
    EXPECT_EQ(source_summary({}, true).colour, SummaryColour::Accent);
    // When the files share one folder the summary shows its path; otherwise it shows the number of
    // distinct folders. The paths /m, /n and /m give 2, not 3. The expected path goes through
    // toNativeSeparators because the separator differs on Windows.
    EXPECT_EQ(source_summary({"/m/a.mp3", "/m/b.mp3"}, true).text,
              QDir::toNativeSeparators(QString::fromUtf8("2 file(s)  \u2014  /m")));
    EXPECT_EQ(source_summary({"/m/a.mp3", "/n/b.mp3", "/m/c.mp3"}, true).text,
              QString::fromUtf8("3 file(s)  \u2014  2 different folders"));
}

// Sizes below 1 MB are cut down to whole KB, not rounded: 1048575 / 1024 is just under 1024 and
// shows as 1023 KB. From 1048576 bytes on, MB with one decimal is used, so 3565158 / 1048576 shows
// as 3.4 MB.
TEST_F(English, InfoCellsSizesAndStatus) {
    struct {
        int64_t bytes;
        const char* text;
    } sizes[] = {{0, "0 KB"}, {1048575, "1023 KB"}, {1048576, "1.0 MB"}, {3565158, "3.4 MB"}};
    for (const auto& s : sizes) EXPECT_EQ(size_text(s.bytes), s.text);
    EXPECT_EQ(minutes_text(187), "3:07");
    // Minutes do not roll over into hours: 3661 = 61 * 60 + 1.
    EXPECT_EQ(minutes_text(3661), "61:01");

    // The entry is filled by hand because record() sets neither stamp nor audio. The cells show
    // where the values end up: 44100 becomes "44 kHz", 187 seconds "3:07", and the absent key a
    // dash.
    LibraryEntry e;
    e.path = "/m/song.wav";
    e.stamp = {true, 1048576, 0};
    e.tags = {{"bpm", "128"}};
    e.audio = {true, "WAV", 44100, "16", 2, 44100 * 187, true, 187, 1411};
    derive_entry_fields(e);
    EXPECT_EQ(info_cells(e), (QStringList{"song.wav", "WAV", "44 kHz", "16", "2", "3:07", "1.0 MB", "128",
                                          QString::fromUtf8("\u2014"), "1411 kbps"}));
    EXPECT_EQ(info_status(0),
              QString::fromUtf8("No files loaded \u2014 please use \u00bbChoose Folder\u00ab or "
                                "\u00bbChoose Files\u00ab on the right."));
    EXPECT_EQ(info_status(3), "3 file(s) loaded");
}

// The position in INFO_COLUMN_DEFS must equal the column's enum value, because cells and titles
// are indexed by that value. Moving a definition without changing the enum would put headings over
// the wrong cells.
TEST_F(English, InfoColumnsInTableOrderWithWidthsAndNumericSorting) {
    struct {
        InfoColumn column;
        const char* title;
        int width;
        bool numeric;
    } expected[] = {
        {INFO_COL_NAME, "Filename", 280, false},   {INFO_COL_FORMAT, "Format", 70, false},
        {INFO_COL_RATE, "Sample Rate", 100, true}, {INFO_COL_DEPTH, "Bit Depth", 90, true},
        {INFO_COL_CHANNELS, "Channels", 80, true}, {INFO_COL_DURATION, "Duration", 80, true},
        {INFO_COL_SIZE, "Size", 90, true},         {INFO_COL_BPM, "BPM", 60, true},
        {INFO_COL_KEY, "Key", 70, false},          {INFO_COL_KBPS, "kbps", 70, true},
    };
    // Checked with ASSERT because the loop below indexes both tables with one counter.
    ASSERT_EQ(INFO_COLUMN_DEFS.size(), std::size(expected));
    const QStringList titles = info_titles();
    for (size_t c = 0; c < std::size(expected); ++c) {
        const InfoColumnDef& def = INFO_COLUMN_DEFS[c];
        EXPECT_EQ(def.column, expected[c].column) << c;
        EXPECT_EQ(titles.at(qsizetype(c)), QLatin1String(expected[c].title)) << c;
        EXPECT_EQ(def.width, expected[c].width) << c;
        EXPECT_EQ(def.numeric(), expected[c].numeric) << c;
        // no value: after everything, counted as a number in numeric columns
        const InfoSortKey none = info_sort_key(int(c), QString::fromUtf8("\u2014"));
        EXPECT_EQ(none.rank, 1) << c;
        EXPECT_EQ(none.is_text, !expected[c].numeric) << c;
    }
}

TEST(InfoSort, KeysToggleAndHeadings) {
    const QString dash = QString::fromUtf8("\u2014");
    // A key holds rank, is_text, number and text. Rank 1 marks a cell without a value. Durations
    // become seconds, so "3:07" is 3 * 60 + 7 = 187, and sizes become KB, so "1.0 MB" is 1024 and
    // compares correctly with "1023 KB". BPM text that is not a plain number is kept as lower-case
    // text, whereas the depth "float" counts as the number 0.
    struct {
        int column;
        QString cell;
        InfoSortKey key;
    } keys[] = {
        {INFO_COL_RATE, "44 kHz", {0, false, 44, {}}},    {INFO_COL_DEPTH, "16", {0, false, 16, {}}},
        {INFO_COL_DEPTH, "float", {0, false, 0, {}}},     {INFO_COL_CHANNELS, "2", {0, false, 2, {}}},
        {INFO_COL_DURATION, "3:07", {0, false, 187, {}}}, {INFO_COL_SIZE, "1.0 MB", {0, false, 1024, {}}},
        {INFO_COL_SIZE, "1023 KB", {0, false, 1023, {}}}, {INFO_COL_BPM, "128 BPM", {0, true, 0, "128 bpm"}},
        {INFO_COL_BPM, "nan", {0, true, 0, "nan"}},       {INFO_COL_BPM, dash, {1, false, 0, {}}},
        {INFO_COL_KBPS, "320 kbps", {0, false, 320, {}}}, {INFO_COL_KEY, "Am", {0, true, 0, "am"}},
        {INFO_COL_KEY, dash, {1, true, 0, {}}},           {INFO_COL_NAME, "", {1, true, 0, {}}},
    };
    for (const auto& k : keys) {
        const InfoSortKey got = info_sort_key(k.column, k.cell);
        EXPECT_EQ(got.rank, k.key.rank) << k.cell.toStdString();
        EXPECT_EQ(got.is_text, k.key.is_text) << k.cell.toStdString();
        EXPECT_EQ(got.number, k.key.number) << k.cell.toStdString();
        EXPECT_EQ(got.text, k.key.text) << k.cell.toStdString();
    }
    // Starts with a dash in each of the INFO_COLUMNS cells, so the row has full length and any
    // column can be sorted.
    auto row = [](const QString& name, const QString& bpm, const QString& size) {
        QStringList r(INFO_COLUMNS, QString::fromUtf8("\u2014"));
        r[INFO_COL_NAME] = name;
        r[INFO_COL_BPM] = bpm;
        r[INFO_COL_SIZE] = size;
        return r;
    };
    const std::vector<QStringList> rows = {row("a", dash, "1.0 MB"), row("b", "128", "1023 KB"),
                                           row("c", "nan", "2 KB"), row("d", "90", "1.0 MB"),
                                           row("e", dash, "3.4 MB")};
    auto order = [&](int column, bool desc) {
        std::vector<QStringList> r = rows;
        info_sort_rows(r, column, desc);
        QString s;
        for (const QStringList& x : r) s += x[INFO_COL_NAME];
        return s;
    };
    // Ascending puts 90 and 128 first, then "nan" as text, then the two dashes. Descending moves
    // the dashes to the front, yet a still precedes e because ties keep their order; a plain
    // reversal would give "eacbd".
    EXPECT_EQ(order(INFO_COL_BPM, false), "dbcae"); // numbers, then the odd text, then no value
    EXPECT_EQ(order(INFO_COL_BPM, true), "aecbd");
    EXPECT_EQ(order(INFO_COL_SIZE, false), "cbade"); // 1023 KB before 1.0 MB, ties in order

    // The last argument tells a request to sort from a mere rebuild. Asking for the current column
    // again flips the direction, as the second call shows.
    InfoSortState s;
    s = info_sort_state(s, INFO_COL_BPM, true);
    EXPECT_EQ(s.column, int(INFO_COL_BPM));
    EXPECT_FALSE(s.descending);
    s = info_sort_state(s, INFO_COL_BPM, true);
    EXPECT_TRUE(s.descending);
    // Only the heading of the sorted column gets an arrow, pointing down for descending and up for
    // ascending.
    EXPECT_EQ(info_heading("BPM", INFO_COL_BPM, s), QString::fromUtf8("BPM \u25bc"));
    EXPECT_EQ(info_heading("Key", INFO_COL_KEY, s), "Key");
    s = info_sort_state(s, INFO_COL_BPM, false); // a rebuild keeps the direction
    EXPECT_TRUE(s.descending);
    s = info_sort_state(s, INFO_COL_KEY, true); // a new column starts ascending
    EXPECT_FALSE(s.descending);
    EXPECT_EQ(info_heading("Key", INFO_COL_KEY, s), QString::fromUtf8("Key \u25b2"));
}

// The table sorts the files themselves; the order is the one their cell rows sort in, for
// every column both ways, ties keeping the order they came in.
TEST_F(English, InfoEntriesSortAsTheirCellRows) {
    Entries files;
    // The values provoke ties and edge cases: two files of 2048 bytes, two with BPM 128, sizes on
    // both sides of the 1 MB limit, a BPM that is no number, and gaps. An empty bpm leaves the tag
    // out, and a rate of 0 leaves the audio data at its defaults.
    const struct {
        const char* name;
        int64_t bytes;
        const char* bpm;
        int rate;
    } made[] = {{"d.wav", 2048, "128", 44100},
                {"b.mp3", 1048576, "", 48000},
                {"a.wav", 2048, "90.5", 0},
                {"c.flac", 0, "x", 44100},
                {"e.mp3", 1048575, "128", 96000}};
    for (const auto& m : made) {
        auto e = std::make_shared<LibraryEntry>();
        e->path = QStringLiteral("/m/") + QLatin1String(m.name);
        e->stamp = {true, m.bytes, 0};
        if (*m.bpm) e->tags = {{"bpm", QLatin1String(m.bpm)}};
        if (m.rate) e->audio = {true, "WAV", m.rate, "16", 2, int64_t(m.rate) * 60, true, 60, 1411};
        derive_entry_fields(*e);
        files.push_back(e);
    }
    for (int column = 0; column < INFO_COLUMNS; ++column)
        for (const bool desc : {false, true}) {
            // Rows and entries both start from the unsorted files for each column and direction.
            // Ties keep their incoming order, so different starting orders would make the two
            // results differ even when both sorts are right.
            std::vector<QStringList> rows;
            for (const EntryPtr& e : files) rows.push_back(info_cells(*e));
            info_sort_rows(rows, column, desc);
            Entries sorted = files;
            info_sort_entries(sorted, column, desc);
            QStringList by_rows, by_entries;
            for (const QStringList& r : rows) by_rows << r[INFO_COL_NAME];
            for (const EntryPtr& e : sorted) by_entries << e->name;
            EXPECT_EQ(by_entries, by_rows) << "column " << column << (desc ? " descending" : "");
        }
    // INFO_COLUMNS is one past the last valid column.
    Entries none = files;
    info_sort_entries(none, INFO_COLUMNS, false); // no such column: unchanged
    EXPECT_EQ(none, files);
}
