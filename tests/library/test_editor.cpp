// The tag editor's rules without widgets: undo history, change list, what a save writes,
// the rating check, labels, cover files and the analysis status.
#include "core/i18n.h"
#include "core/library/editor.h"
#include "tests/tags/test_files.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace sorvane;

namespace {

// The title is the only thing that differs between two snapshots, so it tells which push a pop has
// given back.
EditorSnapshot snap(int n) {
    return {{{"title", QString::number(n)}}, std::nullopt};
}

} // namespace

TEST(EditorUndo, KeepsTheNewestTwentyAndGivesThemBackNewestFirst) {
    UndoHistory h;
    // Popping an empty history gives nothing and is no error.
    EXPECT_FALSE(h.pop().has_value());
    // Twenty-one pushes are one more than the history holds, so exactly one must go. That is
    // snap(1), the oldest, and the pops below give 21 down to 2.
    for (int i = 1; i <= 21; ++i) h.push(snap(i));
    EXPECT_EQ(h.size(), 20);
    for (int i = 21; i >= 2; --i) {
        const auto s = h.pop();
        // This must stop the test, because the next line reads through the optional.
        ASSERT_TRUE(s.has_value());
        EXPECT_EQ(s->fields.at("title"), QString::number(i));
    }
    EXPECT_TRUE(h.empty()); // the first snapshot was dropped
    // The loop above emptied the history, so it needs a new entry for clear() to have something to
    // remove.
    h.push(snap(1));
    h.clear();
    EXPECT_TRUE(h.empty());
}

TEST(EditorChanges, ListsDifferingFieldsInEditorOrderWithTheirGermanLabels) {
    // rg_gain is no field of the editor. It is missing from typed and still must not show up as a
    // change.
    const TagMap present = {{"title", "Song"}, {"artist", "A"}, {"rating", "3"}, {"rg_gain", "-6.0 dB"}};
    TagMap typed;
    // A field without a stored tag is typed as empty text. The two count as equal, so an untouched
    // form gives an empty list.
    for (const auto& f : ID3_FIELDS)
        typed[f.first] = present.count(f.first) ? present.at(f.first) : QString();
    EXPECT_TRUE(field_changes(typed, present).empty());
    // The edits are made as comment, title, artist, but the list below runs title, artist,
    // comment: neither the order of editing nor the alphabet decides.
    typed["comment"] = "c";
    typed["title"] = "Song "; // white space alone is a change
    typed["artist"] = "";
    // Each row holds the key, the label, the stored text and the typed text. A field that was
    // emptied is listed with "" as its new value.
    const std::vector<FieldChange> want = {
        {"title", "Titel", "Song", "Song "},
        {"artist", "Künstler", "A", ""},
        {"comment", "Kommentar", "", "c"},
    };
    EXPECT_EQ(field_changes(typed, present), want);
}

TEST(EditorChanges, CoverComparisonIsByteForByte) {
    const struct {
        Cover editor, stored;
        bool changed;
    } cases[] = {
        {std::nullopt, std::nullopt, false},
        {QByteArray("a"), QByteArray("a"), false},
        {QByteArray("a"), QByteArray("b"), true},
        {QByteArray("a"), std::nullopt, true},
        {std::nullopt, QByteArray("a"), true},
        {QByteArray(), std::nullopt, true}, // nothing differs from any bytes, also empty ones
    };
    for (const auto& c : cases) EXPECT_EQ(cover_changed(c.editor, c.stored), c.changed);
}

TEST(EditorChanges, ASaveWritesTheTypedFieldsAndKeepsTheOtherKeys) {
    // The two rg_ keys lie outside the editor's fields, so a save has to carry them over from the
    // stored tags.
    const TagMap present = {{"title", "Old"}, {"rg_gain", "-6.00 dB"}, {"rg_peak", "0.9"}, {"genre", "X"}};
    const TagMap typed = {{"title", "New "}, {"genre", ""}};
    const TagMap out = tags_to_save(typed, present);
    EXPECT_EQ(out.at("title"), "New ");
    // An emptied field stays in the map with empty text; at() would throw if the key had been
    // dropped.
    EXPECT_EQ(out.at("genre"), "");
    EXPECT_EQ(out.at("rg_gain"), "-6.00 dB");
    EXPECT_EQ(out.at("rg_peak"), "0.9");
    // typed names two fields only, yet the result has an entry for each editor field, plus the two
    // rg_ keys.
    EXPECT_EQ(out.size(), ID3_FIELDS.size() + 2);
    EXPECT_EQ(review_cell(""), "—");
    // A blank is shown as it is, since white space counts as a value; only truly empty text gets
    // the dash.
    EXPECT_EQ(review_cell(" "), " ");
}

TEST(EditorLabels, RatingStarsAndCamelotCodes) {
    // No stars does not mean refused: empty or blank text has no stars but is acceptable, while
    // "0" has none and is not. Outer blanks are ignored, a leading zero is not.
    const struct {
        const char* rating;
        const char* stars;
        bool acceptable;
    } ratings[] = {
        {"1", "★☆☆☆☆", true}, {"2", "★★☆☆☆", true},   {"3", "★★★☆☆", true}, {"4", "★★★★☆", true},
        {"5", "★★★★★", true}, {" 4 ", "★★★★☆", true}, {"", "", true},       {"  ", "", true},
        {"0", "", false},     {"6", "", false},       {"4.5", "", false},   {"04", "", false},
        {"x", "", false},     {"٣", "", false},       {"10", "", false},
    };
    // The Arabic-Indic three in the table is a digit in Unicode but must be refused, so a test for
    // any Unicode digit would be too wide.
    for (const auto& r : ratings) {
        EXPECT_EQ(star_label(QString::fromUtf8(r.rating)), QString::fromUtf8(r.stars)) << r.rating;
        EXPECT_EQ(rating_acceptable(QString::fromUtf8(r.rating)), r.acceptable) << r.rating;
    }
    // F#m and Gbm are the same pitch and share 11A. Case matters, and a text that is already a
    // code, such as 8A, gives no label.
    const struct {
        const char* key;
        const char* code;
    } keys[] = {{"F#m", "11A"},   {" Am ", "8A"}, {"Gbm", "11A"}, {"f#m", ""},
                {"F# minor", ""}, {"8A", ""},     {"", ""}};
    for (const auto& k : keys)
        EXPECT_EQ(camelot_label(QString::fromUtf8(k.key)), QString::fromUtf8(k.code)) << k.key;
}

TEST(EditorCoverFiles, SniffsJpegAndPngByTheirFirstBytes) {
    // The content decides, not a file name. Two bytes of a JPEG start are too few to be
    // recognised.
    const struct {
        QByteArray bytes;
        ImageKind kind;
    } cases[] = {
        {QByteArray::fromHex("ffd8ffe000104a464946"), ImageKind::Jpeg},
        {QByteArray::fromHex("89504e470d0a1a0a0000"), ImageKind::Png},
        {"<!DOCTYPE html><html>", ImageKind::Unknown},
        {"GIF89a", ImageKind::Unknown},
        {QByteArray::fromHex("ffd8"), ImageKind::Unknown},
        {QByteArray(), ImageKind::Unknown},
    };
    for (const auto& c : cases) EXPECT_EQ(sniff_image(c.bytes), c.kind) << c.bytes.toHex().toStdString();
}

TEST(EditorCoverFiles, RefusesMissingEmptyOversizedAndNonImageFiles) {
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QByteArray jpeg_head = QByteArray::fromHex("ffd8ffe000104a464946");
    // Writes head and then grows the file to size. A size not above the length of head changes
    // nothing, so the 0 passed for page.jpg keeps its whole text.
    const auto make = [&](const QString& name, const QByteArray& head, qint64 size) {
        QFile f(dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(head);
        if (size > head.size()) EXPECT_TRUE(f.resize(size)); // sparse: no 20 MB written
        return f.fileName();
    };
    const QString ok = make("ok.jpg", jpeg_head, 100);
    // The limit itself is still allowed: COVER_MAX_BYTES passes and one byte more is refused.
    const QString at_cap = make("cap.jpg", jpeg_head, COVER_MAX_BYTES);
    const QString over = make("over.jpg", jpeg_head, COVER_MAX_BYTES + 1);
    const QString empty = make("empty.jpg", {}, 0);
    const QString html = make("page.jpg", "<html><body>not found</body></html>", 0);

    CoverFile r = read_cover_file(ok);
    EXPECT_TRUE(r.error.isEmpty());
    ASSERT_TRUE(r.bytes.has_value());
    EXPECT_EQ(r.bytes->size(), 100);
    r = read_cover_file(at_cap);
    EXPECT_TRUE(r.error.isEmpty());
    EXPECT_EQ(r.bytes->size(), COVER_MAX_BYTES);

    // Each reason has its own message. A folder is reported like a missing file, as unreadable.
    const struct {
        QString path;
        const char* key;
    } refused[] = {
        {over, "id3_cover_too_large"},        {empty, "id3_cover_empty"},
        {html, "id3_cover_not_image"},        {dir.filePath("missing.png"), "id3_cover_unreadable"},
        {dir.path(), "id3_cover_unreadable"},
    };
    for (const auto& c : refused) {
        r = read_cover_file(c.path);
        EXPECT_FALSE(r.bytes.has_value()) << c.key;
        const QString name = QFileInfo(c.path).fileName();
        // The expected text goes through the same lookup, with the file name without its folder,
        // so rewording a message does not break the test.
        EXPECT_EQ(r.error, _(QLatin1String(c.key), {{"name", name}, {"mb", 20}})) << c.key;
    }
}

TEST(EditorAnalysis, StatusNamesTheFoundValuesOrTheFailure) {
    // The ending comes from the translations, while the labels before it are fixed German text. A
    // missing value drops its label too, and with both missing only the failure message remains,
    // without this ending.
    const QString tail = QStringLiteral(" — ") + _("id3_analyse_check_save");
    EXPECT_EQ(analyse_status("128", "Am"), "BPM: 128  Tonart: Am" + tail);
    EXPECT_EQ(analyse_status("128", ""), "BPM: 128" + tail);
    EXPECT_EQ(analyse_status("", "F#"), "Tonart: F#" + tail);
    EXPECT_EQ(analyse_status("", ""), _("id3_analyse_failed"));
}
