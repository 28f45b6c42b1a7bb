// The tags CSV: its exact bytes, reading it back, matching records to loaded files, the
// import's writes.
#include "core/i18n.h"
#include "core/library/csv.h"
#include "core/library/exports.h"

#include "../tags/test_files.h"

#include <QDir>
#include <QTemporaryDir>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#endif

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;

namespace {

// Exercises the tags CSV in both directions: tags_csv writes the loaded songs as records,
// decode_tags_csv or read_csv_import reads them back, match_csv pairs records with loaded files by
// name, and import_csv_matches writes the tags. Most tests check the end of that path by reading
// the songs again with read_tags. The language is shared by the whole process, so it is set for
// each test and put back afterwards.
class Csv : public ::testing::Test {
protected:
    QTemporaryDir dir;
    void SetUp() override { set_current_lang("en"); }
    // Leaves German behind for whichever tests run next in the same process.
    void TearDown() override { set_current_lang("de"); }
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    // Without tags the file keeps the plain bytes of wav_file(), since write_tags is not called at
    // all.
    QString wav(const QString& rel, const TagMap& tags = {}) {
        const QString p = path(rel);
        QDir().mkpath(QFileInfo(p).path());
        EXPECT_TRUE(write_file(p, wav_file()));
        if (!tags.empty()) {
            EXPECT_EQ(write_tags(p, tags, std::nullopt).text, "gespeichert");
        }
        return p;
    }
    std::vector<CsvMatch> matches(const QByteArray& csv, const QStringList& loaded) {
        return match_csv(decode_tags_csv(csv), loaded);
    }
};

// Fifteen columns, the file name and fourteen tags, so a song without tags gives its name and 14
// semicolons. The first heading is German under the English setting too; the import looks for
// exactly this word.
const QByteArray HEADER = "Dateiname;title;artist;album;albumartist;date;tracknumber;genre;bpm;key;energy;"
                          "publisher;composer;rating;comment\r\n";

TEST_F(Csv, ExportBytesQuotingAndRecordEnds) {
    // The comment holds the three characters that force quoting: a line break, a semicolon and a
    // quote. rg_gain has no column and must not show up in the row.
    const QString a =
        wav("a.wav", {{"title", "T"}, {"comment", "line1\nline2; \"q\""}, {"rg_gain", "+1.00 dB"}});
    const QString b = wav("b b.wav");
    const QByteArray bytes = tags_csv({a, b});
    // The bytes open with a UTF-8 byte order mark. Records end in CR LF, while the lone LF inside
    // the quoted comment is kept as it is.
    EXPECT_EQ(bytes, "\xEF\xBB\xBF" + HEADER + "a.wav;T;;;;;;;;;;;;;\"line1\nline2; \"\"q\"\"\"\r\n" +
                         "b b.wav;;;;;;;;;;;;;;\r\n");
    // fields that need no quotes stay bare
    for (const auto& [in, out] : std::vector<std::pair<QString, QString>>{{"plain", "plain"},
                                                                          {"a;b", "\"a;b\""},
                                                                          {"cr\r", "\"cr\r\""},
                                                                          {"x\"y", "\"x\"\"y\""},
                                                                          {"", ""},
                                                                          {" sp ", " sp "}})
        EXPECT_EQ(csv_field(in), out);
}

TEST_F(Csv, RecordsAreReadByTheSameRules) {
    const std::vector<QStringList> r =
        parse_csv_records(QStringLiteral("h1;h2\r\n\r\n\"a\nb\";\"x\"\"y\"\nlast;\r\nshort\rq\"q;\"\"\n"));
    // Uses CR LF, LF and a lone CR as record ends, so all three have to work. The blank line after
    // the heading gives no record, which leaves five.
    ASSERT_EQ(r.size(), 5u);
    EXPECT_EQ(r[0], (QStringList{"h1", "h2"}));
    EXPECT_EQ(r[1], (QStringList{"a\nb", "x\"y"}));
    EXPECT_EQ(r[2], (QStringList{"last", ""}));
    // A short record stays short. Import relies on that to tell a missing column from an empty
    // one.
    EXPECT_EQ(r[3], (QStringList{"short"}));
    // A quote in the middle of an unquoted field is an ordinary character; only one at the start
    // opens a quoted field.
    EXPECT_EQ(r[4], (QStringList{"q\"q", ""}));
}

TEST_F(Csv, ExportThenImportWithoutEditsKeepsEveryField) {
    const TagMap tags = {{"title", "Tïtle"},     {"artist", "A;B"},
                         {"album", "Al\"bum"},   {"albumartist", "AA"},
                         {"date", "2020"},       {"tracknumber", "3/12"},
                         {"genre", "House"},     {"bpm", "127.5"},
                         {"key", "Am"},          {"energy", "7"},
                         {"publisher", "P"},     {"composer", "C"},
                         {"rating", "4"},        {"comment", "two\r\nlines"},
                         {"rg_gain", "-3.00 dB"}};
    const QString a = wav("a.wav", tags);
    const QString b = wav("b.wav", {{"title", "Only"}});
    const QStringList files{a, b};
    const CsvTable t = decode_tags_csv(tags_csv(files));
    ASSERT_TRUE(csv_table_valid(t));
    const auto m = match_csv(t, files);
    ASSERT_EQ(m.size(), 2u);
    QString log;
    const CsvImportResult r = import_csv_matches(m, [&log](const QString& s) { log += s; });
    EXPECT_EQ(r.ok, 2);
    EXPECT_EQ(r.errors, 0);
    EXPECT_EQ(log, QStringLiteral("  ✓ a.wav\n  ✓ b.wav\n"));
    // Equal to the full map, so the line break in the comment survives and so does rg_gain, which
    // the CSV never carried.
    EXPECT_EQ(read_tags(a), tags);
    // The thirteen empty fields of this record must not create empty tags.
    EXPECT_EQ(read_tags(b), (TagMap{{"title", "Only"}}));
    // The error part is added only when there are errors, as the next line shows.
    EXPECT_EQ(csv_import_summary(r), QStringLiteral("\nDone — 2 imported"));
    EXPECT_EQ(csv_import_summary({1, 2}), QStringLiteral("\nDone — 1 imported, 2 error(s)"));
    EXPECT_EQ(csv_import_header(2), QStringLiteral("CSV Import — 2 file(s)\n\n"));
}

TEST_F(Csv, OnlyTheColumnsARecordHasChangeFields) {
    const QString a = wav("a.wav", {{"title", "T"}, {"bpm", "120"}, {"genre", "Pop"}, {"rg_peak", "0.5"}});
    // only Dateiname and genre: the genre changes, nothing else
    auto m = matches("Dateiname;genre;other\r\na.wav;Techno;ignored\r\n", {a});
    ASSERT_EQ(m.size(), 1u);
    import_csv_matches(m, [](const QString&) {});
    // The column "other" matches no tag and is ignored; title, bpm and rg_peak have no column here
    // and stay.
    EXPECT_EQ(read_tags(a),
              (TagMap{{"title", "T"}, {"bpm", "120"}, {"genre", "Techno"}, {"rg_peak", "0.5"}}));
    // an empty bpm removes the tag; a short record leaves the missing columns alone
    m = matches("Dateiname;bpm;title;genre\r\na.wav;;New\r\n", {a});
    import_csv_matches(m, [](const QString&) {});
    // The record has three fields for four columns. The empty second one removes bpm, the third
    // sets the title, and the missing fourth leaves "Techno" from the import before.
    EXPECT_EQ(read_tags(a), (TagMap{{"title", "New"}, {"genre", "Techno"}, {"rg_peak", "0.5"}}));
}

TEST_F(Csv, BomIsOptionalAndOtherEncodingsAreRefused) {
    const QByteArray body = "Dateiname;title\r\nä.wav;Grüße\r\n";
    for (const QByteArray& bytes : {body, "\xEF\xBB\xBF" + body}) {
        const CsvTable t = decode_tags_csv(bytes);
        ASSERT_EQ(t.records.size(), 1u);
        EXPECT_EQ(t.header, (QStringList{"Dateiname", "title"}));
        EXPECT_EQ(t.records[0].name, QStringLiteral("ä.wav"));
    }
    // the same text saved as Windows-1252
    const QByteArray cp1252 = "Dateiname;title\r\n\xE4.wav;Gr\xFC\xDF"
                              "e\r\n";
    // In UTF-8 the byte E4 opens a three-byte sequence, and the full stop after it cannot continue
    // one. Refusing the table is better than writing damaged names into tags.
    EXPECT_THROW(decode_tags_csv(cp1252), std::runtime_error);
}

TEST_F(Csv, InvalidTablesAndUnmatchedRecords) {
    struct Case {
        QByteArray csv;
        bool valid;
    };
    // A table is valid with a column spelled exactly "Dateiname", at whatever position, and at
    // least one record below the heading.
    for (const Case& c :
         {Case{"Filename;title\r\na.wav;x\r\n", false}, Case{"Dateiname;title\r\n", false}, Case{"", false},
          Case{"\r\n\r\n", false}, Case{"dateiname;title\r\na.wav;x\r\n", false},
          Case{"title;Dateiname\r\nx;a.wav\r\n", true}})
        EXPECT_EQ(csv_table_valid(decode_tags_csv(c.csv)), c.valid) << c.csv.toStdString();
    const QString a = wav("a.wav");
    // Names are compared with their case, so A.wav does not find a.wav; a record without a loaded
    // file is dropped without an error.
    EXPECT_TRUE(matches("Dateiname;title\r\nA.wav;x\r\nnot-loaded.wav;y\r\n", {a}).empty());
}

TEST_F(Csv, SameNamedFilesInTwoFoldersGetTheirOwnRecords) {
    const QString one = wav("one/t.wav", {{"title", "First"}});
    const QString two = wav("two/t.wav", {{"title", "Second"}});
    const QString other = wav("o.wav");
    // Another song sits between the two t.wav files, so the pairing has to count per name and not
    // rely on neighbouring rows.
    const QStringList files{one, other, two};
    const QByteArray csv = tags_csv(files);
    // edit both records of the same name
    QByteArray edited = csv;
    edited.replace(";First;", ";First edited;");
    edited.replace(";Second;", ";Second edited;");
    const auto m = matches(edited, files);
    ASSERT_EQ(m.size(), 3u);
    // The first t.wav record belongs to the first loaded t.wav and the second to the second, which
    // is why the records need no folder.
    EXPECT_EQ(m[0].path, one);
    EXPECT_EQ(m[1].path, other);
    EXPECT_EQ(m[2].path, two);
    import_csv_matches(m, [](const QString&) {});
    EXPECT_EQ(read_tags(one).at("title"), QStringLiteral("First edited"));
    EXPECT_EQ(read_tags(two).at("title"), QStringLiteral("Second edited"));
    // more records than files of that name: the extra ones go to the last file
    const auto extra = matches("Dateiname;title\r\nt.wav;1\r\nt.wav;2\r\nt.wav;3\r\n", files);
    ASSERT_EQ(extra.size(), 3u);
    // Records 1 and 2 use up the two files, so record 3 falls to the second one again.
    EXPECT_EQ(extra[2].path, two);
}

TEST_F(Csv, UnwritableFilesAreErrorsAndTheRunGoesOn) {
    const QString flac = path("x.flac");
    ASSERT_TRUE(write_file(flac, flac_file({"TITLE=F"})));
    const QByteArray before = read_file(flac);
    const QString a = wav("a.wav");
    // The FLAC comes first on purpose: its failure has to be logged and counted without keeping
    // a.wav from being written.
    const auto m = matches("Dateiname;title\r\nx.flac;New\r\na.wav;A\r\n", {flac, a});
    QString log;
    std::vector<int> progress;
    const CsvImportResult r = import_csv_matches(
        m, [&log](const QString& s) { log += s; }, [&](int i) { progress.push_back(i); });
    EXPECT_EQ(r.ok, 1);
    EXPECT_EQ(r.errors, 1);
    EXPECT_EQ(log, QStringLiteral("  ✗ x.flac: Format nicht unterstützt\n  ✓ a.wav\n"));
    // Progress counts finished files from 1 and includes the failed one, so it still reaches the
    // total.
    EXPECT_EQ(progress, (std::vector<int>{1, 2}));
    EXPECT_EQ(read_file(flac), before);
}

TEST_F(Csv, ExportIsAtomicAndRefusesALoadedFile) {
    const QString a = wav("a.wav", {{"title", "T"}});
    const QString out = path("tags.csv");
    write_export(ExportKind::Csv, out, {a});
    EXPECT_EQ(read_file(out), tags_csv({a}));
    const QByteArray before = read_file(a);
    // The target is one of the loaded songs; exporting there would replace the music with text.
    // The check below shows that it is refused before the song is touched.
    EXPECT_THROW(write_export(ExportKind::Csv, a, {a}), std::runtime_error);
    EXPECT_EQ(read_file(a), before);
}

} // namespace

namespace {

// The import reads its file in pieces: a record, a doubled quote, a CR LF or a UTF-8
// sequence cut by a piece's end must come out as from the whole text.
TEST_F(Csv, RecordsCutAnywhereReadAsWhole) {
    // The final "end" has no line end, so it comes out only through finish().
    const QString text =
        QString::fromUtf8("h1;h2\r\n\r\n\"a\r\nb\";\"x\"\"y\"\r\nlast;\r\nshort\rq\"q;\"\"\n\"end\"");
    const std::vector<QStringList> whole = parse_csv_records(text);
    // Runs from 0 up to and including the size, so an empty first piece and an empty second piece
    // are covered as well.
    for (qsizetype cut = 0; cut <= text.size(); ++cut) {
        std::vector<QStringList> pieces;
        CsvRecordReader reader([&pieces](QStringList&& r) { pieces.push_back(std::move(r)); });
        reader.feed(QStringView(text).left(cut));
        reader.feed(QStringView(text).mid(cut));
        reader.finish();
        EXPECT_EQ(pieces, whole) << "cut at " << cut;
    }
    // a record that never ends is refused, not held in memory without bound
    CsvRecordReader small([](QStringList&&) {}, 8);
    // The opening quote is never closed, so the field keeps growing; nine digits are more than the
    // limit of 8 set above.
    EXPECT_THROW(small.feed(u"\"123456789"), std::runtime_error);
}

TEST_F(Csv, ImportFromAFileKeepsOnlyMatchesAndReadsPiecesAcrossSequences) {
    const QString a = wav("a.wav"), b = wav("sub/b.wav");
    // "ü" (two bytes) placed across the first piece boundary of one MiB
    QByteArray csv = "\xEF\xBB\xBF" + HEADER + "b.wav;T;;;;;;;;;;;;;";
    // The filler brings the text to 2^20 - 1 bytes. C3 is then the last byte of the first MiB and
    // BC the first of the next, so the decoder has to carry half a character over.
    csv += QByteArray((1 << 20) - 1 - csv.size(), 'x') + "\xC3\xBC\r\n";
    // Two thousand records for songs that are not loaded; the plan must come back with two matches
    // all the same.
    for (int i = 0; i < 2000; ++i) csv += "other" + QByteArray::number(i) + ".wav;x\r\n";
    csv += "a.wav;\xE2\x82\xAC\r\n"; // a three-byte sequence at the very end
    ASSERT_TRUE(write_file(path("t.csv"), csv));
    const CsvImportPlan plan = read_csv_import(path("t.csv"), {a, b});
    EXPECT_TRUE(plan.valid);
    // the same as reading the whole file at once
    const std::vector<CsvMatch> whole = match_csv(decode_tags_csv(csv), {a, b});
    ASSERT_EQ(plan.matches.size(), 2u);
    ASSERT_EQ(whole.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(plan.matches[i].path, whole[i].path);
        EXPECT_EQ(plan.matches[i].record.values, whole[i].record.values);
    }
    // Matches follow the order of the records, not of the loaded files, so b.wav is first. Its
    // last value is the comment, where the split character landed.
    EXPECT_TRUE(plan.matches[0].record.values.back().second.endsWith(QStringLiteral("xü")));
    // Index 0 is the file name column, so 1 is the title.
    EXPECT_EQ(plan.matches[1].record.values[1].second, QStringLiteral("€"));

    // Two kinds of refusal: broken UTF-8 throws, while readable text that is no tags table comes
    // back with valid set to false.
    struct Bad {
        QByteArray bytes;
        bool throws, valid;
    };
    // Half a byte order mark counts as a cut sequence and throws, whereas an empty file is merely
    // not valid.
    for (const Bad& c :
         {Bad{HEADER + "a.wav;\xE2\x82", true, false}, // cut sequence at the end
          Bad{HEADER + "a.wav;\xFF\r\n", true, false}, Bad{"Filename;title\r\na.wav;x\r\n", false, false},
          Bad{HEADER, false, false}, Bad{"\xEF\xBB", true, false}, Bad{"", false, false}}) {
        ASSERT_TRUE(write_file(path("bad.csv"), c.bytes));
        if (c.throws) {
            EXPECT_THROW(read_csv_import(path("bad.csv"), {a}), std::runtime_error)
                << c.bytes.toHex().toStdString();
        } else {
            EXPECT_EQ(read_csv_import(path("bad.csv"), {a}).valid, c.valid) << c.bytes.toHex().toStdString();
        }
    }
}

// A pipe or a device named as the CSV is refused at once instead of blocking or filling
// memory.
TEST_F(Csv, ImportRefusesWhatIsNoRegularFile) {
    const QString a = wav("a.wav");
    EXPECT_THROW(read_csv_import(path("missing.csv"), {a}), std::runtime_error);
    EXPECT_THROW(read_csv_import(dir.path(), {a}), std::runtime_error);
    // Checked first, because not every platform has this device.
    if (QFileInfo::exists(QStringLiteral("/dev/zero")))
        EXPECT_THROW(read_csv_import(QStringLiteral("/dev/zero"), {a}), std::runtime_error);
#ifndef Q_OS_WIN
    const QString fifo = path("fifo.csv");
    // Where the file system cannot hold a pipe, mkfifo fails and the case is passed over.
    if (::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0)
        EXPECT_THROW(read_csv_import(fifo, {a}), std::runtime_error);
#endif
}

} // namespace
