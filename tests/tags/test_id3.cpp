// The ID3v2 codec on byte literals.
#include "core/tags/id3.h"
#include "tag_bytes.h"

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;

namespace {
// Checks the ID3v2 codec in memory, from bytes to tag maps and back, without touching files.
// Single numbers and frames come first, then building, reading, covers, stripping and the frames
// carried over from an old tag. Building writes version 2.3 only, while reading also takes 2.2 and
// 2.4. A saved tag is the frames built from the map followed by the carried ones, so the carry
// tests also join the two and read them back: a carried frame must not change what the map says.
// Lookups go through get(), which tells a missing key from an empty value.
QString get(const TagMap& m, const char* key) {
    const auto it = m.find(QLatin1String(key));
    return it == m.end() ? QStringLiteral("<absent>") : it->second;
}

// The single zero byte ends the description in UTF-8 only, so this helper does not serve UTF-16
// texts.
QByteArray comm_in(const QByteArray& lang, const QByteArray& desc, const QByteArray& text) {
    return hex("03") + lang + desc + hex("00") + text;
}
// The rating is the raw byte from 0 to 255, not the number of stars: 153 stands for 3 stars. After
// it comes the play counter in four bytes.
QByteArray popm(const QByteArray& email, int rating, uint32_t count = 0) {
    return email + hex("00") + QByteArray(1, char(rating)) + be32(count);
}
// The description is empty, so its zero byte directly follows the picture type. Type 3 is the
// front cover and 4 the back cover.
QByteArray apic(int type, const QByteArray& data) {
    return hex("03") + "image/jpeg" + hex("00") + QByteArray(1, char(type)) + hex("00") + data;
}

} // namespace

TEST(Syncsafe, EncodesAndDecodes) {
    // Each byte carries seven bits: 200 is 1 * 128 + 72, hence 01 48.
    EXPECT_EQ(_syncsafe_enc(200), hex("00 00 01 48"));
    EXPECT_EQ(_syncsafe_enc(ID3_MAX_TAG_SIZE), hex("7f 7f 7f 7f"));
    EXPECT_EQ(_syncsafe_enc(ID3_MAX_TAG_SIZE + 1), hex("00 00 00 00")); // bits above the 28th are lost
    EXPECT_EQ(_syncsafe_dec(hex("00 00 01 48")), 200u);
    // The decoder takes fewer than four bytes as well; the missing leading ones count as zero.
    EXPECT_EQ(_syncsafe_dec(hex("01 48")), 200u);
    EXPECT_EQ(_syncsafe_dec(hex("ff ff ff ff")), ID3_MAX_TAG_SIZE); // top bits ignored
}

TEST(TextFrames, DecodeTable) {
    // The first byte chooses the encoding: 0 is Latin-1, 1 UTF-16 with a mark, 2 UTF-16 big-endian
    // and 3 UTF-8. Damaged text never fails; the broken part becomes U+FFFD and the rest is kept.
    // One literal is split before "b" because the compiler would otherwise take that letter as
    // part of the hex escape.
    const struct {
        const char* payload;
        QString text;
        const char* what;
    } cases[] = {
        {"", "", "empty payload"},
        {"00 41 e4 00 00", QString::fromUtf8("A\xc3\xa4"), "latin-1, trailing zeros removed"},
        {"01 ff fe 41 00 42 00 00 00", "AB", "utf-16 little-endian mark and terminator"},
        {"01 fe ff 00 41 00 42", "AB", "utf-16 big-endian mark"},
        {"01 41 00 42 00", "AB", "utf-16 without mark reads little-endian"},
        {"02 00 41 00 42 00 00", "AB", "utf-16 big-endian, no mark"},
        {"03 c3 a4 62 00",
         QString::fromUtf8("\xc3\xa4"
                           "b"),
         "utf-8"},
        {"07 41 42", "AB", "unknown encoding reads as utf-8"},
        {"03 41 00 42", QString("A") + QChar(0) + "B", "a zero inside stays (2.4 list)"},
        {"03 41 ff", QString("A") + QChar(0xFFFD), "bad utf-8 becomes U+FFFD"},
        {"01 ff fe 41 00 42", QString("A") + QChar(0xFFFD), "odd utf-16 byte becomes U+FFFD"},
        {"02 d8 00 00 41", QString(QChar(0xFFFD)) + "A", "lone surrogate becomes U+FFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(_decode_text_frame(hex(c.payload)), c.text) << c.what;
}

TEST(CommentFrames, DecodeTable) {
    // After the encoding byte come three bytes of language, the description, its terminator and
    // the text. In UTF-16 the terminator must be searched in steps of two: in ff fe 64 00 00 00 a
    // bytewise search would find two zeros at offset 3 instead of 4 and shift the whole text by
    // one byte.
    const struct {
        QByteArray payload;
        QString text;
        const char* what;
    } cases[] = {
        {hex("03 65 6e"), "", "shorter than 5 bytes"},
        {comm("", "hello"), "hello", "empty description"},
        {comm("desc", "hello"), "hello", "description skipped"},
        {hex("03 65 6e 67 41 42"), "AB", "no terminator: nothing skipped"},
        {hex("01 65 6e 67 ff fe 64 00 00 00 ff fe 68 00 69 00"), "hi", "utf-16 description and text"},
        {hex("02 65 6e 67 00 00 00 68 00 69"), "hi", "utf-16be, pairs aligned"},
    };
    for (const auto& c : cases) EXPECT_EQ(_decode_comm_frame(c.payload), c.text) << c.what;
}

// The frame has a header of 10 bytes and a body of 4, the encoding byte and "abc". That makes the
// tag size 0E, which does not count the tag's own 10-byte header: 24 bytes in all.
TEST(Build, TwentyFourByteExample) {
    // text that fits ISO-8859-1 is written in it (encoding 0): version 2.3 has no UTF-8
    EXPECT_EQ(_build_id3v2({{"title", "abc"}}, std::nullopt),
              hex("49 44 33 03 00 00 00 00 00 0E 54 49 54 32 00 00 00 04 00 00 00 61 62 63"));
}

TEST(Build, EmptyValuesAndBadRatingsWriteNothing) {
    // A tag without frames is still a header of ten bytes with size 0, not an empty array.
    const QByteArray empty = hex("49 44 33 03 00 00 00 00 00 00");
    EXPECT_EQ(
        _build_id3v2({{"title", "  "}, {"artist", ""}, {"rating", "6"}, {"unknown", "x"}}, std::nullopt),
        empty);
    // A rating must be a whole number; 3.5 is dropped, not rounded.
    EXPECT_EQ(_build_id3v2({{"rating", "3.5"}}, std::nullopt), empty);
    EXPECT_EQ(_build_id3v2({}, QByteArray()), empty); // an empty cover is no cover
}

TEST(Build, FixedLayoutOfEveryFrame) {
    // The keys are listed out of order on purpose: the order of the frames is fixed by the builder
    // and not by the map.
    const TagMap m = {{"comment", "c"},        {"title", " t "}, {"energy", "4"}, {"rg_peak", "0.5"},
                      {"rg_gain", "-1.00 dB"}, {"rating", "2"},  {"date", "2024"}};
    // The popularimeter comes last, under the address that marks it as ours. Its byte is 51 per
    // star, so rating 2 gives 102, or 66 in hex, and the play counter is 0.
    const QByteArray frames = frame("TIT2", text0("t")) + frame("TDRC", text0("2024")) +
                              frame("TYER", text0("2024")) + frame("COMM", comm("", "c", 0)) +
                              frame("TXXX", txxx("Energy", "4", 0)) +
                              frame("TXXX", txxx("replaygain_track_gain", "-1.00 dB", 0)) +
                              frame("TXXX", txxx("replaygain_track_peak", "0.5", 0)) +
                              frame("POPM", QByteArray("no@email") + hex("00 66 00 00 00 00"));
    EXPECT_EQ(_build_id3v2(m, std::nullopt), tag(3, frames));
}

// Version 2.3 defines ISO-8859-1 and UTF-16 with a byte-order mark; one encoding byte serves
// all strings of a frame.
TEST(Build, TextInTheEncodingsOfVersion23) {
    const QString latin = QString::fromUtf8("Björk Guðmundsdóttir");
    const QString cyrillic = QString::fromUtf8("Кино");
    const QString beyond = QString::fromUtf8("a😀"); // outside the BMP: a surrogate pair
    // In the last row the minus sign is U+2212, which Latin-1 lacks, so the plain ASCII
    // description must become UTF-16 too. Its 21 characters take 42 bytes, and the length is given
    // because the literal contains zeros.
    const struct {
        TagMap map;
        QByteArray frames;
        const char* what;
    } cases[] = {
        {{{"artist", latin}}, frame("TPE1", text0(latin.toLatin1())), "latin-1 when it fits"},
        {{{"title", cyrillic}}, frame("TIT2", hex("01 ff fe 1a 04 38 04 3d 04 3e 04")), "utf-16 with mark"},
        {{{"album", beyond}}, frame("TALB", hex("01 ff fe 61 00 3d d8 00 de")), "surrogate pair"},
        {{{"comment", cyrillic}},
         frame("COMM", hex("01") + "eng" + hex("ff fe 00 00 ff fe 1a 04 38 04 3d 04 3e 04")),
         "comment: empty utf-16 description with its mark"},
        {{{"comment", latin}}, frame("COMM", comm("", latin.toLatin1(), 0)), "comment in latin-1"},
        {{{"energy", QString::fromUtf8("ü")}},
         frame("TXXX", hex("00") + "Energy" + hex("00 fc")),
         "user text in latin-1"},
        {{{"rg_gain", QString::fromUtf8("−1 dB")}},
         frame("TXXX", hex("01 ff fe") +
                           QByteArray("r\0e\0p\0l\0a\0y\0g\0a\0i\0n\0_\0t\0r\0a\0c\0k\0_\0g\0a\0i\0n\0", 42) +
                           hex("00 00 ff fe 12 22 31 00 20 00 64 00 42 00")),
         "description and value share utf-16"},
    };
    for (const auto& c : cases) {
        const QByteArray built = _build_id3v2(c.map, std::nullopt);
        EXPECT_EQ(built, tag(3, c.frames)) << c.what;
        // The same bytes must also read back as the map, which shows that the reader finds the
        // replay gain by its description in UTF-16 as well.
        EXPECT_EQ(_read_id3v2(built), c.map) << c.what;
    }
}

// Beside TDRC the date goes into TYER, TDAT ("DDMM") and TIME ("HHMM"), as far as the date
// has them, so readers of version 2.3 alone see it; reading still takes TDRC first.
TEST(Build, DateAlsoInTheFramesOfVersion23) {
    // A null pointer means that the frame must not be written at all. An invalid part also drops
    // what depends on it, but the year stays: "2021-13-03" gives TYER 2021 and no TDAT.
    const struct {
        const char* date;
        const char* year;
        const char* ddmm;
        const char* hhmm;
    } cases[] = {
        {"2021", "2021", nullptr, nullptr},
        {"2021-05", "2021", nullptr, nullptr},
        {"2021-05-03", "2021", "0305", nullptr},
        {"2021-05-03T10:30", "2021", "0305", "1030"},
        {"2021-05-03T10:30:59", "2021", "0305", "1030"},
        {"2021-05-03 23:59", "2021", "0305", "2359"},
        {"2021-13-03", "2021", nullptr, nullptr},      // no 13th month
        {"2021-05-03T24:00", "2021", "0305", nullptr}, // no 24th hour
        {"1980s", "1980", nullptr, nullptr},           // a year with a word after it
        {"2021/05/03", "2021", nullptr, nullptr},      // not TDRC's form: the year alone
        {"99", nullptr, nullptr, nullptr},             // not four digits
        {"20210", nullptr, nullptr, nullptr},          // five digits are no year
        {"circa 1980", nullptr, nullptr, nullptr},
    };
    for (const auto& c : cases) {
        const QString date = QString::fromLatin1(c.date);
        // TDRC takes the date as it is, even "99" or "circa 1980". That is why the full text comes
        // back below although the older frames hold only parts of it, or nothing.
        QByteArray frames = frame("TDRC", text0(c.date));
        if (c.year) frames += frame("TYER", text0(c.year));
        if (c.ddmm) frames += frame("TDAT", text0(c.ddmm));
        if (c.hhmm) frames += frame("TIME", text0(c.hhmm));
        const QByteArray built = _build_id3v2({{"date", date}}, std::nullopt);
        EXPECT_EQ(built, tag(3, frames)) << c.date;
        EXPECT_EQ(get(_read_id3v2(built), "date"), date) << c.date;
    }
}

TEST(Build, PictureFrames) {
    // These six bytes are enough to be recognised as PNG. Other data, even a GIF, is labelled
    // image/jpeg.
    const QByteArray png = hex("89 50 4e 47 0d 0a");
    const QByteArray gif = QByteArray("GIF89a");
    // The explicit lengths are needed because the literals begin with a zero byte, the encoding.
    // After the mime type, 00 03 00 is its terminator, the type for a front cover and an empty
    // description.
    EXPECT_EQ(_encode_apic_frame(png), QByteArray("\x00image/png", 10) + hex("00 03 00") + png);
    EXPECT_EQ(_encode_apic_frame(gif), QByteArray("\x00image/jpeg", 11) + hex("00 03 00") + gif);
    EXPECT_EQ(_build_id3v2({}, gif), tag(3, frame("APIC", _encode_apic_frame(gif))));
}

// A save that passes the file's own cover back keeps what the picture is; a new picture is
// the front cover.
TEST(Build, UnchangedCoverKeepsItsPictureType) {
    const QByteArray pic = hex("ff d8 ff e0 01 02");
    const QByteArray back = hex("00") + "image/jpeg" + hex("00 04") + "Back" + hex("00") + pic;
    // The literal is split because "c" is a hex digit and would otherwise be taken into the escape
    // before it.
    const QByteArray utf8_desc = hex("03") + "image/gif" + hex("00 04") +
                                 "R\xc3\xbc"
                                 "ck" +
                                 hex("00") + pic;
    // Encoding 2 does not exist in version 2.3, so this frame cannot be copied as it stands. Its
    // description 00 41 is the letter A and is expected as the single Latin-1 byte 41.
    const QByteArray utf16be_desc = hex("02") + "image/jpeg" + hex("00 06 00 41 00 00") + pic;
    // The second zero ends an empty mime type. The builder must then take the type from the
    // picture's own bytes, here image/jpeg.
    const QByteArray no_mime = hex("00 00 04 00") + pic;
    // Whether the cover is unchanged is decided by the picture bytes. In the version-2.2 row the
    // three letters PNG give image/png although the bytes look like JPEG: a type that the old
    // frame names is kept.
    const struct {
        QByteArray old_tag;
        QByteArray cover;
        QByteArray apic;
        const char* what;
    } cases[] = {
        {tag(3, frame("APIC", back)), pic, back, "the back cover stays byte for byte"},
        {tag(3, frame("APIC", back)), "other", _encode_apic_frame("other"),
         "a new picture is the front cover"},
        {tag(4, frame4("APIC", utf8_desc)), pic,
         hex("00") + "image/gif" + hex("00 04") +
             "R\xfc"
             "ck" +
             hex("00") + pic,
         "a utf-8 description is written in latin-1"},
        {tag(3, frame("APIC", utf16be_desc)), pic, hex("00") + "image/jpeg" + hex("00 06 41 00") + pic,
         "a utf-16be description is written anew"},
        {tag(3, frame("APIC", no_mime)), pic, hex("00") + "image/jpeg" + hex("00 04 00") + pic,
         "a missing mime type is filled in"},
        {tag(2, frame2("PIC", hex("00") + "PNG" + hex("08 00") + pic)), pic,
         hex("00") + "image/png" + hex("00 08 00") + pic, "a version-2.2 picture keeps its type"},
        {QByteArray(), pic, _encode_apic_frame(pic), "no old tag"},
    };
    const TagMap m = {{"title", "t"}};
    for (const auto& c : cases) {
        const QByteArray built = _id3_build_replacing(c.old_tag, m, c.cover);
        EXPECT_EQ(built, tag(3, frame("TIT2", text0("t")) + frame("APIC", c.apic))) << c.what;
        EXPECT_EQ(_extract_cover_from_id3v2(built), c.cover) << c.what;
    }
    // Without a cover the old picture does not come back; the result is the same as building with
    // no old tag.
    EXPECT_EQ(_id3_build_replacing(tag(3, frame("APIC", back)), m, std::nullopt),
              _build_id3v2(m, std::nullopt));
}

TEST(Read, HeaderAndExtendedHeader) {
    const QByteArray f = frame("TIT2", text3("x"));
    // Five bytes cannot hold the ten-byte header, so nothing is read from them.
    EXPECT_TRUE(_read_id3v2(hex("49 44 33 03 00")).empty());
    EXPECT_TRUE(_read_id3v2(QByteArray("ID4") + QByteArray(7, '\0') + f).empty());
    // version 3: size 6 does not count its four bytes -> frames at 20
    EXPECT_EQ(get(_read_id3v2(tag(3, hex("00 00 00 06") + QByteArray(6, '\0') + f, 0x40)), "title"), "x");
    // version 4: syncsafe size 6 counts the whole header -> frames at 16
    EXPECT_EQ(get(_read_id3v2(tag(4, hex("00 00 00 06 01 00") + frame4("TIT2", text3("x")), 0x40)), "title"),
              "x");
    // the flag set, but a frame begins right at offset 10: the flag is wrong, the frames are not
    EXPECT_EQ(get(_read_id3v2(tag(3, f, 0x40)), "title"), "x");
}

TEST(Read, StoppingRules) {
    const QByteArray a = frame("TIT2", text3("a"));
    // This frame follows the trouble spot in two of the cases. Whether the artist shows up tells
    // if the parser went on, as after an empty frame, or stopped, as after a bad frame name.
    const QByteArray b = frame("TPE1", text3("b"));
    // padding ends the parse without loss
    EXPECT_EQ(_read_id3v2(tag(3, a + QByteArray(20, '\0'))), (TagMap{{"title", "a"}}));
    // a frame running past the tag ends the parse, earlier frames stay
    EXPECT_EQ(_read_id3v2(tag(3, a + QByteArray("TPE1") + be32(50) + hex("00 00 03 62"))),
              (TagMap{{"title", "a"}}));
    // a size-0 frame is skipped and the frames after it are still read
    EXPECT_EQ(_read_id3v2(tag(3, a + QByteArray("PRIV") + be32(0) + hex("00 00") + b)),
              (TagMap{{"title", "a"}, {"artist", "b"}}));
    // a non-letter where a frame should be
    EXPECT_EQ(_read_id3v2(tag(3, a + QByteArray("1XYZ") + be32(1) + hex("00 00 00") + b)),
              (TagMap{{"title", "a"}}));
    // declared size larger than the data: cut at the end of the block
    EXPECT_EQ(_read_id3v2(tag(3, a + QByteArray(100, '\0')).left(10 + int(a.size()))),
              (TagMap{{"title", "a"}}));
}

TEST(Read, LaterFramesWinAndUserTexts) {
    // Descriptions of user texts are compared without regard to case, so ENERGY counts as energy;
    // unknown ones such as Mood are left out. The long hex row is replaygain_track_peak in UTF-16
    // with value 1, whose trailing terminator is removed.
    const QByteArray frames =
        frame("TIT2", text3("one")) + frame("TIT2", text3("two")) + frame("TXXX", txxx("ENERGY", "5")) +
        frame("TXXX", txxx("Mood", "x")) + frame("TXXX", txxx("REPLAYGAIN_TRACK_GAIN", "-3.00 dB", 0)) +
        frame("TXXX", hex("01 ff fe 72 00 65 00 70 00 6c 00 61 00 79 00 67 00 61 00 69 00 6e 00 5f 00 74 00 "
                          "72 00 61 00 63 00 6b 00 5f 00 70 00 65 00 61 00 6b 00 00 00 ff fe 31 00 00 00")) +
        frame("TXXX", txxx("nothing", ""));
    EXPECT_EQ(_read_id3v2(tag(3, frames)),
              (TagMap{{"title", "two"}, {"energy", "5"}, {"rg_gain", "-3.00 dB"}, {"rg_peak", "1"}}));
    // TCON is taken unchanged
    EXPECT_EQ(get(_read_id3v2(tag(3, frame("TCON", text0("(17)")))), "genre"), "(17)");
}

TEST(Read, PopularimeterTable) {
    // The stars are the byte divided by 51 and rounded up: 51 gives 1, 52 gives 2, 205 gives 5.
    // Byte 0 means no rating and reads as an empty text.
    const std::pair<int, const char*> cases[] = {{0, ""},    {1, "1"},   {51, "1"}, {52, "2"},
                                                 {204, "4"}, {205, "5"}, {255, "5"}};
    for (const auto& [byte, rating] : cases) {
        const QByteArray p = QByteArray("x@y") + hex("00") + QByteArray(1, char(byte)) + hex("00 00 00 01");
        EXPECT_EQ(get(_read_id3v2(tag(3, frame("POPM", p))), "rating"), rating) << byte;
    }
    // With the address closed but no rating byte the result is empty, as for byte 0. With the
    // address not even closed the frame is ignored and the key stays absent.
    EXPECT_EQ(get(_read_id3v2(tag(3, frame("POPM", QByteArray("a@b") + hex("00")))), "rating"), "");
    EXPECT_EQ(get(_read_id3v2(tag(3, frame("POPM", QByteArray("a@b")))), "rating"), "<absent>");
}

TEST(Read, CommentChoice) {
    // The description ranks above the position: an empty one beats a named one that comes later,
    // and position decides only between equals. The last row expects an empty value, not a missing
    // key.
    const struct {
        QByteArray frames;
        const char* comment;
        const char* what;
    } cases[] = {
        {frame("COMM", comm("", "a")) + frame("COMM", comm("x", "b")), "a",
         "empty description wins over later ones"},
        {frame("COMM", comm("", "a")) + frame("COMM", comm("", "b")), "b", "the last empty-description one"},
        {frame("COMM", comm("iTunNORM", " 0000")) + frame("COMM", comm("Songs-DB", "c")) +
             frame("COMM", comm("iTunSMPB", " 1")),
         "c", "iTunes' technical frames are not comments"},
        {frame("COMM", comm("iTunNORM", " 0000")), "", "only technical frames: empty"},
    };
    for (const auto& c : cases) EXPECT_EQ(get(_read_id3v2(tag(3, c.frames)), "comment"), c.comment) << c.what;
}

TEST(Read, YearFallback) {
    EXPECT_EQ(get(_read_id3v2(tag(3, frame("TYER", text0("1999")))), "date"), "1999");
    // An empty TDRC counts as missing, so the year from TYER is used. A filled one wins even when
    // TYER comes first.
    EXPECT_EQ(get(_read_id3v2(tag(3, frame("TDRC", text3("")) + frame("TYER", text0("1999")))), "date"),
              "1999");
    EXPECT_EQ(get(_read_id3v2(tag(3, frame("TYER", text0("1999")) + frame("TDRC", text3("2001")))), "date"),
              "2001");
}

TEST(Read, VersionThreeDateFramesComposeOneDate) {
    // TDAT holds the day before the month, so 0105 becomes 05-01. The second row puts TYER last,
    // so the date can only be put together once the whole tag has been read. Without a year there
    // is no date, and a two-digit year is passed on without the day.
    const struct {
        QByteArray frames;
        const char* date;
    } cases[] = {
        {frame("TYER", text0("1999")) + frame("TDAT", text0("3112")), "1999-12-31"},
        {frame("TDAT", text0("3112")) + frame("TIME", text0("2359")) + frame("TYER", text0("1999")),
         "1999-12-31T23:59"},
        {frame("TYER", text0("1999")) + frame("TIME", text0("2359")), "1999"}, // a time needs a day
        {frame("TYER", text0("1999")) + frame("TDAT", text0("3113")), "1999"}, // no 13th month
        {frame("TYER", text0("99")) + frame("TDAT", text0("3112")), "99"},
        {frame("TDRC", text3("")) + frame("TYER", text0("2004")) + frame("TDAT", text0("0105")),
         "2004-05-01"},
        {frame("TDRC", text3("2001")) + frame("TYER", text0("1999")) + frame("TDAT", text0("3112")), "2001"},
        {frame("TDAT", text0("3112")), "<absent>"},
    };
    for (const auto& c : cases) EXPECT_EQ(get(_read_id3v2(tag(3, c.frames)), "date"), c.date) << c.date;
}

TEST(Read, OwnPopularimeterAndCommentArePreferred) {
    // Ours is the popularimeter with the address no@email. In the first row its byte 153 gives 3
    // stars, although the other program's later frame says 255, which would be 5.
    const struct {
        QByteArray frames;
        const char* rating;
        const char* comment;
        const char* what;
    } cases[] = {
        {frame("POPM", popm("no@email", 153)) + frame("POPM", popm("Windows Media Player 9 Series", 255, 41)),
         "3", "<absent>", "our popularimeter wins over a later one"},
        {frame("POPM", popm("a@b", 51)) + frame("POPM", popm("c@d", 204)), "4", "<absent>",
         "without ours: the last one"},
        {frame("POPM", popm("a@b", 0, 17)), "", "<absent>", "a play counter alone is no rating"},
        {frame("COMM", comm_in("eng", "", "mine")) + frame("COMM", comm_in("deu", "", "meins")), "<absent>",
         "mine", "an English comment wins over a later German one"},
        {frame("COMM", comm_in("deu", "", "meins")) + frame("COMM", comm_in("fra", "", "le mien")),
         "<absent>", "le mien", "without an English one: the last one"},
        {frame("COMM", comm_in("ENG", "", "caps")) + frame("COMM", comm_in("deu", "", "x")), "<absent>",
         "caps", "the language is compared without regard to case"},
    };
    for (const auto& c : cases) {
        // Both keys are checked in each row, so a rating that wrongly produced a comment, or the
        // reverse, would be seen.
        const TagMap m = _read_id3v2(tag(3, c.frames));
        EXPECT_EQ(get(m, "rating"), c.rating) << c.what;
        EXPECT_EQ(get(m, "comment"), c.comment) << c.what;
    }
}

TEST(Read, CompressedFramesStayWithinTheBudget) {
    const QByteArray title = text3("small");
    // This title of six plain bytes stands last in the tags below. It shows that a refused frame
    // ends neither the parse nor the use of the remaining budget.
    const QByteArray small = packed_frame("TIT2", uint32_t(title.size()), qCompress(title).mid(4));
    // a claim above the budget is not even tried
    const uint32_t big = ID3_INFLATE_BUDGET + 1;
    const QByteArray over = packed_frame("TALB", big, zeros_deflated(big));
    EXPECT_EQ(_read_id3v2(tag(3, over + small)), (TagMap{{"title", "small"}}));
    // frames within their claims but together over the budget: the later ones are unread
    const uint32_t part = (ID3_INFLATE_BUDGET - 64) / 2;
    // One encoding byte and part - 1 letters unpack to exactly part bytes. Two such frames leave
    // at least 64 bytes of the budget: too little for the third, but enough for the small title
    // after it.
    const QByteArray pe1 =
        packed_frame("TPE1", part, qCompress(hex("03") + QByteArray(int(part - 1), 'a')).mid(4));
    const QByteArray pe2 =
        packed_frame("TPE2", part, qCompress(hex("03") + QByteArray(int(part - 1), 'b')).mid(4));
    const QByteArray com =
        packed_frame("TCOM", part, qCompress(hex("03") + QByteArray(int(part - 1), 'c')).mid(4));
    const TagMap m = _read_id3v2(tag(3, pe1 + pe2 + com + small));
    EXPECT_EQ(get(m, "artist").size(), qsizetype(part - 1));
    EXPECT_EQ(get(m, "albumartist").size(), qsizetype(part - 1));
    // The third frame is refused as a whole; its text is not cut to what the budget still allows.
    EXPECT_EQ(get(m, "composer"), "<absent>");
    EXPECT_EQ(get(m, "title"), "small");
    // frames nobody reads are never inflated, so they cost no budget
    const QByteArray priv = packed_frame("PRIV", big, zeros_deflated(big));
    EXPECT_EQ(_read_id3v2(tag(3, priv + small)), (TagMap{{"title", "small"}}));
    // a stream that yields more or less than it claims is unreadable
    EXPECT_EQ(get(_read_id3v2(tag(3, packed_frame("TIT2", 3, qCompress(title).mid(4)))), "title"),
              "<absent>");
    // The claim is 7 bytes for a stream of 6. The sizes must be equal, since a shorter result
    // could be a damaged stream.
    EXPECT_EQ(
        get(_read_id3v2(tag(3, packed_frame("TIT2", uint32_t(title.size()) + 1, qCompress(title).mid(4)))),
            "title"),
        "<absent>");
}

TEST(Read, Unsynchronisation) {
    // version 3: tag flag 0x80, the whole frame area carries FF 00 pairs
    const QByteArray v3 = tag(3, QByteArray("TIT2") + be32(4) + hex("00 00 00 ff 00 e0 41"), 0x80);
    // The frame size 4 counts 00 ff e0 41, while five bytes are stored. The inserted zeros must
    // therefore be removed from the whole area before any frame size is used.
    EXPECT_EQ(get(_read_id3v2(v3), "title"), QString::fromLatin1("\xff\xe0"
                                                                 "A"));
    // an unsynchronised 2.3 frame whose size counts the plain bytes
    const QByteArray raw = QByteArray("TIT2") + be32(3) + hex("00 00 00 ff 00 41");
    EXPECT_EQ(get(_read_id3v2(tag(3, raw, 0x80)), "title"), QString::fromLatin1("\xff"
                                                                                "A"));
    // version 4: frame flag 0x02 and a data-length indicator (0x01)
    const QByteArray v4 = tag(4, frame4("TIT2", hex("00 00 00 03 00 ff 00 41"), hex("00 03")));
    // In version 4 the zeros are removed frame by frame. The first four bytes give the plain
    // length 3, for 00 ff 41, and are not part of the text.
    EXPECT_EQ(get(_read_id3v2(v4), "title"), QString::fromLatin1("\xff"
                                                                 "A"));
    // The picture itself contains ff 00, which is stored as ff 00 00. Only one zero after each ff
    // may go; removing both would damage the picture.
    const QByteArray pic = hex("ff d8 ff 00 e0");
    const QByteArray apic = hex("00") + "image/jpeg" + hex("00 03 00") + pic;
    QByteArray unsynced = apic;
    unsynced.replace(hex("ff d8 ff 00 e0"), hex("ff 00 d8 ff 00 00 e0"));
    EXPECT_EQ(_extract_cover_from_id3v2(tag(4, frame4("APIC", unsynced, hex("00 02")))), pic);
}

TEST(Read, Version4WithPlainSizes) {
    // 200-byte title: plain size 00 00 00 c8 is not a valid syncsafe number
    const QByteArray title(199, 'x');
    // frame() writes ordinary 32-bit sizes, here under a version-4 header. The size is 200 because
    // the encoding byte is added to the 199 letters, and its last byte c8 has the top bit set,
    // which a syncsafe number never has.
    const QByteArray plain = frame("TIT2", text0(title)) + frame("TPE1", text0("b"));
    EXPECT_EQ(_read_id3v2(tag(4, plain)), (TagMap{{"title", QString(title)}, {"artist", "b"}}));
    // 256-byte title: 00 00 01 00 is valid syncsafe (128) but lands inside the text
    const QByteArray t2(255, 'y');
    // Here the size bytes alone do not settle the question, as both readings are valid numbers.
    // What stands at the place each size leads to has to decide: another frame after 256 bytes,
    // only letters of the title after 128.
    const QByteArray plain2 = frame("TIT2", text0(t2)) + frame("TPE1", text0("b"));
    EXPECT_EQ(_read_id3v2(tag(4, plain2)), (TagMap{{"title", QString(t2)}, {"artist", "b"}}));
    // a proper syncsafe tag of the same content is read with syncsafe sizes
    EXPECT_EQ(_read_id3v2(tag(4, frame4("TIT2", text0(t2)) + frame4("TPE1", text0("b")))),
              (TagMap{{"title", QString(t2)}, {"artist", "b"}}));
}

TEST(Read, Version22) {
    const QByteArray pic = hex("ff d8 ff e0 01");
    // Version 2.2 has names of three letters and frame headers without flags. The popularimeter
    // here ends after its rating byte cc, which is 204 and gives 4 stars, so the play counter is
    // optional. The picture names its format in three letters instead of a mime type.
    const QByteArray frames =
        frame2("TT2", text0("t")) + frame2("TP1", text0("a")) + frame2("TAL", text0("al")) +
        frame2("TP2", text0("aa")) + frame2("TYE", text0("1998")) + frame2("TRK", text0("3/9")) +
        frame2("TCO", text0("House")) + frame2("TBP", text0("124")) + frame2("TKE", text0("Am")) +
        frame2("TPB", text0("lbl")) + frame2("TCM", text0("cmp")) + frame2("COM", comm("", "hi", 0)) +
        frame2("POP", QByteArray("a") + hex("00 cc")) + frame2("PIC", hex("00") + "JPG" + hex("03 00") + pic);
    const QByteArray t = tag(2, frames);
    EXPECT_EQ(_read_id3v2(t), (TagMap{{"title", "t"},
                                      {"artist", "a"},
                                      {"album", "al"},
                                      {"albumartist", "aa"},
                                      {"date", "1998"},
                                      {"tracknumber", "3/9"},
                                      {"genre", "House"},
                                      {"bpm", "124"},
                                      {"key", "Am"},
                                      {"publisher", "lbl"},
                                      {"composer", "cmp"},
                                      {"comment", "hi"},
                                      {"rating", "4"}}));
    EXPECT_EQ(_extract_cover_from_id3v2(t), pic);
}

TEST(Read, CompressedFrame) {
    const QByteArray text = text3("compressed title");
    const QByteArray z = qCompress(text).mid(4); // zlib stream without Qt's size prefix
    // In version 3 flag 80 announces the compression, and the plain size stands before the stream
    // as an ordinary number. Version 4 uses flag 08 together with 01 for the length, which is
    // syncsafe there.
    EXPECT_EQ(get(_read_id3v2(tag(3, frame("TIT2", be32(uint32_t(text.size())) + z, hex("00 80")))), "title"),
              "compressed title");
    EXPECT_EQ(get(_read_id3v2(tag(4, frame4("TIT2", _syncsafe_enc(uint32_t(text.size())) + z, hex("00 09")))),
                  "title"),
              "compressed title");
    // a lying plain size is refused instead of allocated
    EXPECT_EQ(get(_read_id3v2(tag(3, frame("TIT2", hex("7f ff ff ff") + z, hex("00 80")))), "title"),
              "<absent>");
}

TEST(Cover, ApicTable) {
    const QByteArray pic = hex("01 02 03");
    // The picture begins after two terminators, that of the mime type and that of the description,
    // with the type byte between them. When either is missing there is no way to tell where the
    // picture starts, so the result is none rather than a guess. With encoding 1 the second
    // terminator is two bytes wide.
    const struct {
        QByteArray payload;
        std::optional<QByteArray> cover;
        const char* what;
    } cases[] = {
        {hex("03 00 03"), std::nullopt, "shorter than 4 bytes"},
        {hex("03") + "image/png", std::nullopt, "no end of mime type"},
        {hex("03") + "image/png" + hex("00 03") + "desc", std::nullopt, "no end of description"},
        {hex("03") + "image/png" + hex("00 03") + "d" + hex("00") + pic, pic, "latin/utf-8 description"},
        {hex("01") + "image/png" + hex("00 03 ff fe 64 00 00 00") + pic, pic, "utf-16 description"},
        {hex("01") + "image/png" + hex("00 03 ff fe 64 00"), std::nullopt, "utf-16 without terminator"},
    };
    for (const auto& c : cases) EXPECT_EQ(_decode_apic_frame(c.payload), c.cover) << c.what;
}

TEST(Cover, FirstFrontCoverElseFirstPicture) {
    const QByteArray good = _encode_apic_frame("PIC1");
    // The mime type has no end, so neither the picture type nor the data can be read.
    const QByteArray bad = hex("03") + "image/png";
    // The fallback is the first picture in the tag, not the first readable one: with a broken
    // picture before a back cover the result is none. A front cover is still found after a broken
    // picture.
    const struct {
        QByteArray frames;
        std::optional<QByteArray> cover;
        const char* what;
    } cases[] = {
        {frame("APIC", good) + frame("APIC", _encode_apic_frame("PIC2")), QByteArray("PIC1"),
         "first of two front covers"},
        {frame("APIC", apic(4, "BACK")) + frame("APIC", good), QByteArray("PIC1"),
         "a front cover after a back cover"},
        {frame("APIC", apic(4, "BACK")) + frame("APIC", apic(0, "OTHER")), QByteArray("BACK"),
         "no front cover: the first picture"},
        {frame("APIC", bad) + frame("APIC", good), QByteArray("PIC1"), "a broken picture has no type"},
        {frame("APIC", bad) + frame("APIC", apic(4, "BACK")), std::nullopt,
         "the first picture broken, no front cover"},
        {frame("TIT2", text3("x")), std::nullopt, "no picture"},
    };
    for (const auto& c : cases) EXPECT_EQ(_extract_cover_from_id3v2(tag(3, c.frames)), c.cover) << c.what;
    EXPECT_EQ(_extract_cover_from_id3v2(hex("49 44 33")), std::nullopt);
}

TEST(RoundTrip, BuildThenRead) {
    // The spaces around the title are there to be lost, since values are trimmed when written. The
    // date is also split into the older frames, but comes back whole from TDRC.
    const TagMap m = {{"title", QString::fromUtf8(" Ünïcødé — 日本 ")},
                      {"artist", "A"},
                      {"album", "B"},
                      {"albumartist", "C"},
                      {"date", "2020-01-02"},
                      {"tracknumber", "1/2"},
                      {"genre", "Techno"},
                      {"bpm", "128"},
                      {"key", "F#m"},
                      {"publisher", "L"},
                      {"composer", "K"},
                      {"comment", "hi"},
                      {"energy", "5"},
                      {"rating", "4"},
                      {"rg_gain", "-6.50 dB"},
                      {"rg_peak", "0.988000"}};
    // The zero bytes and the ff check that the picture is taken by length up to the end of the
    // frame.
    const QByteArray cover = hex("89 50 4e 47 00 00 ff");
    const QByteArray t = _build_id3v2(m, cover);
    TagMap want = m;
    want["title"] = want["title"].trimmed();
    EXPECT_EQ(_read_id3v2(t), want);
    EXPECT_EQ(_extract_cover_from_id3v2(t), cover);
    // The expected map is worked out without building a tag, so it must follow the same rules as
    // writing and reading do.
    EXPECT_EQ(_id3_expected_map(m), want);
}

TEST(Strip, Table) {
    const QByteArray body = hex("aa bb cc dd ee ff 11 22 33 44 55 66");
    QByteArray v3 = tag(3, hex("00 00")) + body;
    // Flag 10 announces a footer, ten more bytes after the tag that its size does not count. The
    // first ten bytes of the body stand in for it here, so only 55 66 remain.
    QByteArray v4 = tag(4, hex("00 00"), 0x10) + body;
    EXPECT_EQ(_strip_id3v2(v3), body);
    EXPECT_EQ(_strip_id3v2(v4), body.mid(10));
    EXPECT_EQ(_strip_id3v2(body), body);
    // The header claims 40 bytes but only 10 follow, so the whole input counts as tag and nothing
    // is left.
    EXPECT_EQ(_strip_id3v2(tag(3, QByteArray(40, '\0')).left(20)), QByteArray());
    EXPECT_EQ(_strip_id3v2(QByteArray("ID3")), QByteArray("ID3"));
}

TEST(Carry, OwnedAndCarriedFrames) {
    const QByteArray geob = frame("GEOB", hex("00") + "application/octet-stream" + hex("00 00") +
                                              "Serato Markers2" + hex("00 01 01 ff 00"));
    const QByteArray priv = frame("PRIV", QByteArray("TRAKTOR4") + hex("00 de ad be ef"), hex("00 00"));
    const QByteArray uslt = frame("USLT", hex("03") + "eng" + hex("00") + "la la la");
    // A technical comment is never read as the comment, so it can be carried without an empty
    // comment of ours in front, even though the new map has none.
    const QByteArray itun = frame("COMM", comm("iTunNORM", " 00000A2B 00000B3C"));
    const QByteArray other = frame("TXXX", txxx("SERATO_PLAYCOUNT", "7"));
    // These frames hold what the map describes. They are dropped although the new map sets only
    // the title: a key that is missing from the map means that the value was removed, not that the
    // old frame stays.
    const QByteArray owned = frame("TIT2", text3("old")) + frame("TYER", text0("1999")) +
                             frame("TDAT", text0("0101")) + frame("COMM", comm("", "old comment")) +
                             frame("POPM", QByteArray("x") + hex("00 ff")) +
                             frame("TXXX", txxx("energy", "1")) + frame("APIC", _encode_apic_frame("old"));
    const QByteArray second_pic = frame("APIC", hex("03") + "image/png" + hex("00 08 00") + "back");
    // The replaced frames stand between the others, which checks that the carried ones keep their
    // order and close up without a gap.
    const QByteArray old = tag(3, geob + owned + priv + second_pic + uslt + itun + other);
    // the cover is replaced or dropped; the other picture stays either way
    EXPECT_EQ(_id3_carried_frames(old, {{"title", "new"}}, std::nullopt),
              geob + priv + second_pic + uslt + itun + other);
    EXPECT_EQ(_id3_carried_frames(old, {{"title", "new"}}, QByteArray("cov")),
              geob + priv + second_pic + uslt + itun + other);
}

TEST(Carry, OtherProgramsFramesStay) {
    const QByteArray wmp = frame("POPM", popm("Windows Media Player 9 Series", 196, 12));
    const QByteArray counter = frame("POPM", popm("rhythmbox", 0, 99));
    const QByteArray mine = frame("POPM", popm("no@email", 102));
    const QByteArray deu = frame("COMM", comm_in("deu", "", "Kommentar"));
    const QByteArray eng = frame("COMM", comm_in("eng", "", "comment"));
    const QByteArray back = frame("APIC", apic(4, "BACK"));
    const QByteArray front = frame("APIC", apic(3, "FRONT"));
    const QByteArray old = tag(3, back + wmp + mine + counter + deu + eng + front);
    // The reader picks our popularimeter, the English comment and the front cover. Exactly these
    // three are replaced below; frames of the same kinds that it passed over belong to others and
    // stay.
    ASSERT_EQ(_read_id3v2(old), (TagMap{{"rating", "2"}, {"comment", "comment"}}));
    ASSERT_EQ(_extract_cover_from_id3v2(old), QByteArray("FRONT"));
    const TagMap edit = {{"rating", "5"}, {"comment", "new"}};
    EXPECT_EQ(_id3_carried_frames(old, edit, QByteArray("NEW")), back + wmp + counter + deu);
    // a save reads back what it wrote, with the carried frames after it
    const QByteArray built = _build_id3v2(edit, QByteArray("NEW"));
    // mid(10) drops the header of the built tag, because a new one has to count the carried frames
    // as well. The built frames come first, so the new comment and the new front cover are found
    // before the carried ones.
    const QByteArray whole = tag(3, built.mid(10) + _id3_carried_frames(old, edit, QByteArray("NEW")));
    EXPECT_EQ(_read_id3v2(whole), (TagMap{{"rating", "5"}, {"comment", "new"}}));
    EXPECT_EQ(_extract_cover_from_id3v2(whole), QByteArray("NEW"));
    // with the rating and comment cleared, our own empty ones keep the carried ones from being read
    const QByteArray cleared = _id3_carried_frames(old, {}, std::nullopt);
    // Only an empty comment is added. An empty rating is not needed, because the last
    // popularimeter is the play counter, whose byte 0 already reads as no rating.
    EXPECT_EQ(cleared, frame("COMM", comm("", "", 0)) + back + wmp + counter + deu);
    EXPECT_EQ(_read_id3v2(tag(3, cleared)),
              (TagMap{{"rating", ""}, {"comment", ""}})); // the counter is read last
    const QByteArray rated_last = _id3_carried_frames(tag(3, mine + counter + wmp), {}, std::nullopt);
    // With the counter first, the other program's byte 196 would be read last and show 4 stars
    // after the rating was cleared. An empty popularimeter of ours in front prevents that.
    EXPECT_EQ(rated_last, frame("POPM", popm("no@email", 0)) + counter + wmp);
    EXPECT_EQ(_read_id3v2(tag(3, rated_last)), (TagMap{{"rating", ""}}));
    EXPECT_EQ(_extract_cover_from_id3v2(tag(3, cleared)), QByteArray("BACK")); // the front cover was removed
    // the popularimeter read without one of ours belongs to the map
    EXPECT_EQ(_id3_carried_frames(tag(3, wmp + counter), {{"rating", "1"}}, std::nullopt), wmp);
    // Without one of ours the last popularimeter is the one that is read, and so the one replaced.
    // With the order turned round, the other of the two frames is carried.
    EXPECT_EQ(_id3_carried_frames(tag(3, counter + wmp), {{"rating", "1"}}, std::nullopt), counter);
}

TEST(Carry, CompressedFramesPastTheBudgetAreReported) {
    const uint32_t big = ID3_INFLATE_BUDGET + 1;
    // Reading a tag skips this frame and spends nothing on it. Carrying has to unpack it, because
    // carried frames are written uncompressed.
    const QByteArray priv = packed_frame("PRIV", big, zeros_deflated(big));
    QByteArray too_large;
    // The frame is left out of the result, and its name goes into the last argument, so a caller
    // can tell this loss from a tag that had nothing to carry.
    EXPECT_EQ(_id3_carried_frames(tag(3, priv), {}, std::nullopt, &too_large), QByteArray());
    EXPECT_EQ(too_large, "PRIV");
    // frames the map replaces are not inflated, so they cost nothing and are not reported
    too_large.clear();
    EXPECT_EQ(_id3_carried_frames(tag(3, packed_frame("TIT2", big, zeros_deflated(big))), {}, std::nullopt,
                                  &too_large),
              QByteArray());
    EXPECT_TRUE(too_large.isEmpty());
}

TEST(Expected, WhatTheCodecReadsBack) {
    const QChar bom(0xFEFF), nul(0);
    // A leading byte-order mark and a trailing zero are lost, a zero inside the text stays. Blank
    // values and a rating that is no whole number vanish with their keys, so the result has fewer
    // keys than the input.
    const TagMap m = {{"title", QString(bom) + "Title"},
                      {"artist", QString("abc") + nul},
                      {"album", QString("a") + nul + "b"},
                      {"genre", "  "},
                      {"rating", "3.5"},
                      {"bpm", " 128 "}};
    const TagMap want = {
        {"title", "Title"}, {"artist", "abc"}, {"album", QString("a") + nul + "b"}, {"bpm", "128"}};
    EXPECT_EQ(_id3_expected_map(m), want);
    // The prediction and the real way through builder and reader are held against the same map, so
    // a change to only one of them fails here.
    EXPECT_EQ(_read_id3v2(_build_id3v2(m, std::nullopt)), want);
}

TEST(Carry, CommentsThatWouldBecomeTheComment) {
    const QByteArray named = frame("COMM", comm("Songs-DB_Custom1", "x"));
    const QByteArray old = tag(3, frame("COMM", comm("", "c")) + named);
    // The new comment will have an empty description and therefore wins over the named one, so
    // nothing needs to be added in front.
    EXPECT_EQ(_id3_carried_frames(old, {{"comment", "new"}}, std::nullopt), named);
    // without a comment of our own the named one would be read back as the comment: an
    // empty comment of ours comes first and keeps it
    const QByteArray kept = _id3_carried_frames(old, {}, std::nullopt);
    EXPECT_EQ(kept, frame("COMM", comm("", "", 0)) + named);
    EXPECT_EQ(get(_read_id3v2(tag(3, kept)), "comment"), "");
}

TEST(Carry, Version4FramesBecomePlain) {
    // unsynchronised private frame with a data-length indicator, read-only status flag
    const QByteArray plain = hex("ff 00 01 ff e0");
    // The seven stored bytes after the length unpack to the five plain ones. The read-only flag
    // sits at 10 in version 4 and at 20 in version 3, so it must be moved; the flags for length
    // and inserted zeros go, since the payload no longer has either.
    const QByteArray old = tag(4, frame4("PRIV", hex("00 00 00 05 ff 00 00 01 ff 00 e0"), hex("10 03")));
    EXPECT_EQ(_id3_carried_frames(old, {}, std::nullopt), frame("PRIV", plain, hex("20 00")));
    // a compressed frame is carried as its plain payload
    const QByteArray lyrics = hex("03") + "eng" + hex("00") + QByteArray(200, 'l');
    // In the flags 40 80 the first byte is a status that must survive. The second marks
    // compression and has to be cleared once the payload is plain, or readers would try to unpack
    // it.
    const QByteArray packed =
        frame("USLT", be32(uint32_t(lyrics.size())) + qCompress(lyrics).mid(4), hex("40 80"));
    EXPECT_EQ(_id3_carried_frames(tag(3, packed), {}, std::nullopt), frame("USLT", lyrics, hex("40 00")));
    // encrypted frames cannot be carried exactly and are dropped
    EXPECT_EQ(_id3_carried_frames(tag(4, frame4("PRIV", hex("80 01 02"), hex("00 04"))), {}, std::nullopt),
              QByteArray());
    // version 2.2 frames are converted where the layout is the same
    const QByteArray ult = hex("00") + "eng" + hex("00") + "words";
    // ULT has a counterpart with the same layout and only gets its longer name, USLT. XYZ has
    // none, so it is dropped.
    EXPECT_EQ(_id3_carried_frames(tag(2, frame2("ULT", ult) + frame2("XYZ", "q")), {}, std::nullopt),
              frame("USLT", ult));
}
