// The tag access layer on files: MP3 and WAV through the codec, other formats through
// TagLib, and the guarantees of writing (carry-over, checks, atomic replacement).
#include "core/tags/tags.h"
#include "test_files.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <thread>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

using namespace sorvane;
using namespace tagtest;

namespace {

// GoogleTest builds a new fixture for each test, so each one works in its own empty folder, which
// QTemporaryDir deletes at the end. That is what lets tests reuse file names and compare the whole
// folder listing.
class TagFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& name) const { return dir.filePath(name); }
    // The path is returned even when writing fails; the failed expectation is recorded, but the
    // calling test goes on.
    QString make(const QString& name, const QByteArray& data) const {
        const QString p = path(name);
        EXPECT_TRUE(write_file(p, data));
        return p;
    }
    // Hidden and system entries are included, so that a leftover temporary file shows up even if
    // its name begins with a dot.
    QStringList entries() const {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    }
};

// The fourteen fields of the editor plus the two ReplayGain values, each already in the form the
// reader returns. A round trip can therefore be compared with this map directly, without trimming
// or normalising.
const TagMap FULL = {{"title", "Night Drive"},
                     {"artist", "Lanterns"},
                     {"album", "Glow"},
                     {"albumartist", "Lanterns"},
                     {"date", "2021"},
                     {"tracknumber", "4/12"},
                     {"genre", "Deep House"},
                     {"bpm", "122"},
                     {"key", "Am"},
                     {"publisher", "Label"},
                     {"composer", "K. Doe"},
                     {"comment", "warm-up"},
                     {"energy", "3"},
                     {"rating", "5"},
                     {"rg_gain", "-7.12 dB"},
                     {"rg_peak", "0.977000"}};

// Fourteen bytes with the start and end markers of a JPEG. The tests compare them as bytes and do
// not decode them. They include zero bytes, so a cover cut at the first NUL would be noticed.
const QByteArray JPEG = hex("ff d8 ff e0 00 10 4a 46 49 46 00 01 ff d9");

// The chunk identifiers of a RIFF file, in order.
QList<QByteArray> chunk_ids(const QByteArray& wav) {
    QList<QByteArray> ids;
    // The first chunk starts after "RIFF", the four size bytes and "WAVE", which makes 12 bytes.
    qsizetype pos = 12;
    // The subtraction is signed, so a chunk claiming more than the file holds moves pos past the
    // end, makes the difference negative and ends the loop.
    while (wav.size() - pos >= 8) {
        ids << wav.mid(pos, 4);
        // Sizes are little-endian. The top byte is widened to unsigned before the shift, since a
        // value of 0x80 or more shifted by 24 does not fit a signed int.
        const uint32_t n = uint8_t(wav[pos + 4]) | (uint8_t(wav[pos + 5]) << 8) |
                           (uint8_t(wav[pos + 6]) << 16) | (uint32_t(uint8_t(wav[pos + 7])) << 24);
        // Chunks start at even offsets, and the pad byte is not part of the declared size. A data
        // chunk of 801 bytes advances by 8 + 801 + 1 = 810.
        pos += 8 + qsizetype(n) + (n & 1);
    }
    return ids;
}

// Reads a little-endian 32-bit number. The caller has to make sure that four bytes exist at pos.
uint32_t le_at(const QByteArray& b, qsizetype pos) {
    return uint8_t(b[pos]) | (uint8_t(b[pos + 1]) << 8) | (uint8_t(b[pos + 2]) << 16) |
           (uint32_t(uint8_t(b[pos + 3])) << 24);
}

} // namespace

// The number is the expected kind: 1 for WAV, 2 for MP3, 0 for neither. Case does not matter, the
// last extension decides, so "a.mp3.flac" is no MP3, and a bare "wav" without a dot has no
// extension at all.
TEST(FileKinds, ExtensionDecides) {
    const std::pair<const char*, int> cases[] = {{"a.wav", 1}, {"a.WAV", 1},     {"a.Mp3", 2},
                                                 {"a.mp3", 2}, {"a.wave", 0},    {"a.aif", 0},
                                                 {"wav", 0},   {"a.mp3.flac", 0}};
    for (const auto& [name, kind] : cases) {
        EXPECT_EQ(_is_wav(name), kind == 1) << name;
        EXPECT_EQ(_is_mp3(name), kind == 2) << name;
    }
}

// The content of x.wave is a proper WAV file, yet it is refused: the name decides about writing,
// and the bytes are not consulted.
TEST_F(TagFiles, OtherFormatsAreNotWritten) {
    const QString p = make("x.wave", wav_file());
    EXPECT_EQ(write_tags(p, FULL, std::nullopt).text, "Format nicht unterstützt");
    EXPECT_EQ(read_cover(p), std::nullopt);
    EXPECT_EQ(write_tags(make("x.aif", "FORM"), FULL, std::nullopt).text, "Format nicht unterstützt");
}

// Callers decide by the outcome; the text is what the user is shown.
TEST_F(TagFiles, AWriteSaysWhatItEndedInAndCarriesItsText) {
    using O = TagWriteResult::Outcome;
    // RIFX is the big-endian sibling of RIFF. The file carries a .wav name, so it gets past the
    // format check and fails on its content, which makes it Failed and not Unsupported.
    const QString bad_wav = make("bad.wav", "RIFX0000WAVEfmt ");
    const QString missing = dir.filePath("missing.mp3");
    struct Case {
        QString path;
        O outcome;
        QString text; // exact, or the beginning for "Fehler: "
    };
    const std::vector<Case> cases = {
        {make("ok.mp3", mpeg_audio()), O::Saved, "gespeichert"},
        {make("ok.wav", wav_file()), O::Saved, "gespeichert"},
        {make("x.flac", "fLaC"), O::Unsupported, "Format nicht unterstützt"},
        {bad_wav, O::Failed, "Ungültige WAV-Datei"},
        {missing, O::Failed, "Fehler: "},
    };
    for (const Case& c : cases) {
        // Both entry points must agree on outcome and text. The plain write comes first, so the
        // update then meets a file that already carries the tag written a moment before.
        for (const bool update : {false, true}) {
            const TagWriteResult r = update ? update_tags(c.path, [](TagMap& t, Cover&) { t["title"] = "x"; })
                                            : write_tags(c.path, {{"title", "x"}}, std::nullopt);
            EXPECT_EQ(r.outcome, c.outcome) << c.path.toStdString() << " " << r.text.toStdString();
            EXPECT_EQ(r.ok(), c.outcome == O::Saved);
            EXPECT_TRUE(r.text.startsWith(c.text)) << r.text.toStdString();
            // A failure may end in a reason from the system, so for Failed only the beginning was
            // compared above. For the other outcomes the whole text is fixed.
            if (c.outcome != O::Failed) EXPECT_EQ(r.text, c.text);
        }
    }
}

TEST_F(TagFiles, Mp3RoundTripKeepsAudioAndId3v1) {
    // An ID3v1 tag sits in the last bytes of the file. The save treats it as part of what follows
    // the ID3v2 tag, so it keeps its old title even though the new tag has another.
    const QByteArray tail = mpeg_audio() + id3v1("v1 title");
    // The old tag ends in 64 zero bytes of padding, and the extension is in capitals: the write
    // has to drop the one and accept the other.
    const QString p = make("song.MP3", tag(3, frame("TIT2", text0("old")) + QByteArray(64, '\0')) + tail);
    ASSERT_EQ(write_tags(p, FULL, JPEG).text, "gespeichert");
    EXPECT_EQ(read_tags(p), FULL);
    EXPECT_EQ(read_cover(p), JPEG);
    const QByteArray data = read_file(p);
    // The total size of the tag is also the offset where the rest of the file begins. If the two
    // disagreed by a byte, this comparison of the tail would fail.
    EXPECT_EQ(data.mid(qsizetype(_id3v2_total_size(data))), tail);
    // the new tag is exactly the codec's layout: no padding
    EXPECT_EQ(data.left(qsizetype(_id3v2_total_size(data))), _build_id3v2(FULL, JPEG));
}

TEST_F(TagFiles, Mp3WithoutTagGetsOne) {
    const QString p = make("plain.mp3", mpeg_audio());
    EXPECT_TRUE(read_tags(p).empty());
    EXPECT_EQ(read_cover(p), std::nullopt);
    ASSERT_EQ(write_tags(p, {{"title", "t"}}, std::nullopt).text, "gespeichert");
    // Without an old tag the new one is simply put in front, and the former file follows unchanged
    // from its first byte.
    EXPECT_EQ(read_file(p), _build_id3v2({{"title", "t"}}, std::nullopt) + mpeg_audio());
}

TEST_F(TagFiles, WritingWithoutCoverRemovesOnlyTheCover) {
    // Laid out by hand as encoding byte, MIME type, NUL, picture type 4 for a back cover, empty
    // description and then the picture data, here the word "back".
    const QByteArray back = frame("APIC", hex("00") + "image/png" + hex("00 04 00") + "back");
    // Two pictures, the front cover first. Passing no cover to the save removes the one read_cover
    // would show and leaves the other.
    const QByteArray pics = frame("APIC", _encode_apic_frame(JPEG)) + back;
    const QString p = make("p.mp3", tag(3, frame("TIT2", text0("t")) + pics) + mpeg_audio());
    ASSERT_EQ(read_cover(p), JPEG);
    ASSERT_EQ(write_tags(p, read_tags(p), std::nullopt).text, "gespeichert");
    // the back cover stays, with its type; being the only picture now, it is what a reader shows
    EXPECT_EQ(read_file(p),
              tag(3, _build_id3v2({{"title", "t"}}, std::nullopt).mid(10) + back) + mpeg_audio());
    EXPECT_EQ(read_cover(p), QByteArray("back"));
    // without any other picture nothing is left
    const QString q = make(
        "q.mp3", tag(3, frame("TIT2", text0("t")) + frame("APIC", _encode_apic_frame(JPEG))) + mpeg_audio());
    ASSERT_EQ(write_tags(q, read_tags(q), std::nullopt).text, "gespeichert");
    EXPECT_EQ(read_cover(q), std::nullopt);
    EXPECT_EQ(read_file(q), _build_id3v2({{"title", "t"}}, std::nullopt) + mpeg_audio());
}

TEST_F(TagFiles, BackCoverStoredFirstStaysABackCover) {
    const QByteArray back = frame("APIC", hex("00") + "image/jpeg" + hex("00 04 00") + "back");
    const QByteArray front = frame("APIC", hex("00") + "image/jpeg" + hex("00 03 00") + "front");
    const QString p = make("b.mp3", tag(3, back + front) + mpeg_audio());
    // The back cover is stored first, so taking the first picture would be wrong: type 3, the
    // front cover, has precedence over the order in the file.
    EXPECT_EQ(read_cover(p), QByteArray("front"));
    ASSERT_EQ(write_tags(p, {{"title", "t"}}, JPEG).text, "gespeichert");
    // mid(10) cuts the ten-byte header off the built tag, leaving its bare frames. The carried
    // frame is put behind them and tag() writes a new header, whose size then covers both. Other
    // tests here build their expected files the same way.
    EXPECT_EQ(read_file(p), tag(3, _build_id3v2({{"title", "t"}}, JPEG).mid(10) + back) + mpeg_audio());
    EXPECT_EQ(read_cover(p), JPEG);
}

TEST_F(TagFiles, OtherProgramsRatingsCommentsAndDatesSurviveASave) {
    // After the name and its NUL come the rating byte 0xc4, which is 196 of 255, and a four-byte
    // play counter of 12. The reader turns 196 into 4 stars.
    const QByteArray wmp =
        frame("POPM", QByteArray("Windows Media Player 9 Series") + hex("00 c4 00 00 00 0c"));
    // The German comment comes before the English one in the tag. The reader still picks the
    // English one for the map, so this one counts as foreign and has to be carried along.
    const QByteArray deu = frame("COMM", hex("03") + "deu" + hex("00") + "Kommentar");
    const QString p = make("d.mp3", tag(3, frame("TYER", text0("1999")) + frame("TDAT", text0("3112")) +
                                               frame("TIME", text0("2359")) + wmp + deu +
                                               frame("COMM", hex("03") + "eng" + hex("00") + "comment")) +
                                        mpeg_audio());
    TagMap m = read_tags(p);
    // The date is put together from three frames: TYER gives 1999, TDAT 3112 is day then month, so
    // 12-31, and TIME 2359 becomes T23:59.
    EXPECT_EQ(m, (TagMap{{"date", "1999-12-31T23:59"}, {"rating", "4"}, {"comment", "comment"}}));
    m["rating"] = "2";
    ASSERT_EQ(write_tags(p, m, std::nullopt).text, "gespeichert");
    EXPECT_EQ(read_tags(p), (TagMap{{"date", "1999-12-31T23:59"}, {"rating", "2"}, {"comment", "comment"}}));
    const QByteArray data = read_file(p);
    EXPECT_TRUE(data.contains(deu));
    EXPECT_EQ(data.count("POPM"), 1); // the one read was the map's; ours replaced it
    // with a rating of ours in the file, another program's one is carried
    const QString q =
        make("e.mp3",
             tag(3, frame("POPM", QByteArray("no@email") + hex("00 33 00 00 00 00")) + wmp) + mpeg_audio());
    // Two ratings are present now, 0x33 (51) under our name and 196 under the other program's.
    // Ours is the one read, giving 1, so ours is also the one the save replaces.
    EXPECT_EQ(read_tags(q).at("rating"), "1");
    ASSERT_EQ(write_tags(q, {{"rating", "5"}}, std::nullopt).text, "gespeichert");
    EXPECT_EQ(read_tags(q).at("rating"), "5");
    EXPECT_TRUE(read_file(q).contains(wmp));
}

TEST_F(TagFiles, ForeignFramesSurviveAnEditByteForByte) {
    // The payloads of this frame and the next hold NUL and 0xff bytes. A carry-over that treated
    // them as text, or rewrote 0xff sequences, would change them.
    const QByteArray geob = frame("GEOB", hex("00") + "application/octet-stream" + hex("00 00") +
                                              "Serato Overview" + hex("00 01 05 ff 00 ff e0"));
    const QByteArray priv = frame("PRIV", QByteArray("www.native-instruments.com") + hex("00 01 02 03"));
    const QByteArray uslt =
        frame("USLT", hex("03") + "eng" + hex("00") + QByteArray("first line\nsecond line"));
    // A comment frame whose description marks it as iTunes' technical data. It makes the map
    // report an empty comment and is still carried like a foreign frame when that map is saved.
    const QByteArray itun = frame("COMM", comm("iTunNORM", " 000002D8 000002C7 00001C36", 0));
    const QByteArray other = frame("TXXX", txxx("SERATO_PLAYCOUNT", "12"));
    // Frames of our fields and foreign ones alternate, and padding follows. This shows that the
    // foreign ones are picked out one by one and not copied as a block.
    const QByteArray old = tag(3, frame("TIT2", text0("Old")) + geob + frame("TBPM", text0("120")) + priv +
                                      frame("APIC", _encode_apic_frame(JPEG)) + uslt + itun + other +
                                      frame("TKEY", text0("Am")) + QByteArray(300, '\0'));
    const QString p = make("dj.mp3", old + mpeg_audio());
    TagMap m = read_tags(p);
    EXPECT_EQ(m, (TagMap{{"title", "Old"}, {"bpm", "120"}, {"key", "Am"}, {"comment", ""}}));
    m["title"] = "New";
    m["energy"] = "4";
    ASSERT_EQ(write_tags(p, m, read_cover(p)).text, "gespeichert");
    const QByteArray built = _build_id3v2(m, JPEG);
    // The order a save produces: first the built frames of the map and the cover, then the foreign
    // frames in their old order. The 300 bytes of padding and the old TIT2, TBPM, TKEY and APIC
    // frames are gone.
    const QByteArray frames = built.mid(10) + geob + priv + uslt + itun + other;
    EXPECT_EQ(read_file(p), tag(3, frames) + mpeg_audio());
    EXPECT_EQ(read_tags(p),
              (TagMap{{"title", "New"}, {"bpm", "120"}, {"key", "Am"}, {"comment", ""}, {"energy", "4"}}));
}

TEST_F(TagFiles, Mp3TagRunningPastTheEndIsRefused) {
    // The header declares more than a thousand bytes, but the file is cut to 200. Where the audio
    // would begin is therefore unknown, and a write could not tell what to keep, while the title
    // near the start can still be read.
    const QByteArray data = tag(3, frame("TIT2", text0("t")) + QByteArray(1000, '\0')).left(200);
    const QString p = make("cut.mp3", data);
    const QString r = write_tags(p, {{"title", "x"}}, std::nullopt).text;
    EXPECT_TRUE(r.startsWith("Fehler: ")) << r.toStdString();
    EXPECT_EQ(read_file(p), data);
    EXPECT_EQ(read_tags(p), (TagMap{{"title", "t"}})); // reading still works
}

TEST_F(TagFiles, WavWithTwoTagChunksEndsWithOne) {
    // Both chunks use the capital "ID3 " identifier. Reading takes the first of the two; a save
    // removes both and appends a single "id3 " chunk at the end.
    const QByteArray t1 = tag(3, frame("TIT2", text0("first")));
    const QByteArray t2 = tag(3, frame("TIT2", text0("second")));
    // The INFO title has an odd size of 3, so a pad byte follows. It already equals the title
    // saved below, so the list has nothing to change.
    const QByteArray list = chunk("LIST", QByteArray("INFOINAM") + le32(3) + "abc" + QByteArray(1, '\0'));
    const QString p = make("two.WAV", riff(fmt_chunk() + chunk("ID3 ", t1) +
                                           chunk("data", QByteArray(801, 'a')) + list + chunk("ID3 ", t2)));
    EXPECT_EQ(read_tags(p), (TagMap{{"title", "first"}}));
    ASSERT_EQ(write_tags(p, {{"title", "abc"}}, std::nullopt).text, "gespeichert");
    const QByteArray out = read_file(p);
    EXPECT_EQ(chunk_ids(out), (QList<QByteArray>{"fmt ", "data", "LIST", "id3 "}));
    // The size in the RIFF header counts everything after itself, that is the file without its
    // first 8 bytes. It has to be recomputed when a tag chunk goes or comes.
    EXPECT_EQ(le_at(out, 4), uint32_t(out.size() - 8));
    // 24-byte tag: even, no pad byte
    EXPECT_EQ(out.right(32), "id3 " + le32(24) + _build_id3v2({{"title", "abc"}}, std::nullopt));
    EXPECT_EQ(read_tags(p), (TagMap{{"title", "abc"}}));
}

TEST_F(TagFiles, WavOddTagGetsPadByte) {
    const QString p = make("odd.wav", wav_file());
    // The tag for "ab" takes 10 bytes of header, 10 of frame header, 1 of encoding and 2 of text:
    // 23, an odd number. The zero byte that evens it out is counted in the chunk size, which is
    // why 24 is expected, and 8 + 23 + 1 gives the 32 bytes compared.
    ASSERT_EQ(write_tags(p, {{"title", "ab"}}, std::nullopt).text, "gespeichert");
    const QByteArray out = read_file(p);
    EXPECT_EQ(out.right(32),
              "id3 " + le32(24) + _build_id3v2({{"title", "ab"}}, std::nullopt) + QByteArray(1, '\0'));
    EXPECT_EQ(read_tags(p), (TagMap{{"title", "ab"}}));
}

TEST_F(TagFiles, WavDamagedLastChunkIsMadeReadable) {
    const struct {
        // The data chunk is appended after riff() has set the outer size, so in each case the RIFF
        // size also ends before the data chunk. The walk has to go by the bytes of the file and
        // not by that number.
        QByteArray file;
        QByteArray fixed_chunks;
        const char* what;
    } cases[] = {
        {riff(fmt_chunk()) + "data" + le32(5000) + QByteArray(100, 'a'),
         fmt_chunk() + chunk("data", QByteArray(100, 'a')), "data chunk declares more than the file holds"},
        {riff(fmt_chunk()) + "data" + le32(0xFFFFFFFF) + QByteArray(7, 'a'),
         fmt_chunk() + chunk("data", QByteArray(7, 'a')), "streaming size, odd length: pad byte added"},
        {riff(fmt_chunk()) + "data" + le32(7) + QByteArray(7, 'a'),
         fmt_chunk() + chunk("data", QByteArray(7, 'a')), "odd chunk without its pad byte"},
        {riff(fmt_chunk()) + "data" + le32(4) + "abcd" + "xyz", fmt_chunk() + chunk("data", "abcd"),
         "fewer than 8 bytes after the last chunk are dropped"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const QString p = make(QString("damaged%1.wav").arg(i++), c.file);
        ASSERT_EQ(write_tags(p, {{"title", "fixed"}}, std::nullopt).text, "gespeichert") << c.what;
        const QByteArray tagbytes = _build_id3v2({{"title", "fixed"}}, std::nullopt);
        // The declared size is replaced by what is really there: 5000 becomes 100, and 0xFFFFFFFF
        // becomes 7 plus a pad byte. Only then does the appended tag chunk start where a reader
        // following the sizes looks for it.
        EXPECT_EQ(read_file(p), riff(c.fixed_chunks + chunk("id3 ", tagbytes))) << c.what;
        EXPECT_EQ(read_tags(p), (TagMap{{"title", "fixed"}})) << c.what;
    }
}

TEST_F(TagFiles, ValuesAreCheckedAsTheCodecReadsThemBack) {
    // a leading byte-order mark and a trailing NUL do not survive a text frame; the save is
    // still right, and the values read back as the codec reads them
    const QChar bom(0xFEFF), nul(0);
    // The third case shows the limit of the rule: a NUL inside the text stays, so "x", NUL, "y"
    // comes back whole, while a NUL at the end is dropped.
    const struct {
        const char* key;
        QString value;
        QString back;
    } cases[] = {
        {"title", QString("abc") + nul, "abc"},
        {"artist", QString(bom) + "Artist", "Artist"},
        {"comment", QString("x") + nul + "y", QString("x") + nul + "y"},
        {"energy", QString("4") + nul, "4"},
    };
    for (const auto& c : cases) {
        const QString p = make("nul.mp3", tag(3, frame("TIT2", text0("keep"))) + mpeg_audio());
        // The check after writing compares with the values as the codec reads them. A comparison
        // with the raw input would refuse these saves, since "abc" plus NUL reads back as "abc".
        ASSERT_EQ(write_tags(p, {{c.key, c.value}}, std::nullopt).text, "gespeichert") << c.key;
        EXPECT_EQ(read_tags(p).at(c.key), c.back) << c.key;
        EXPECT_EQ(entries(), QStringList{"nul.mp3"});
    }
}

// An empty result means that tag, map and cover agree; otherwise the result names the field that
// differs. Fields of the editor appear under their label, such as "Titel" for title, other keys as
// they are, such as rg_gain, and the picture as "Cover".
TEST(Readback, MismatchNamesTheField) {
    const TagMap m = {{"title", "T"}, {"rg_gain", "-1.00 dB"}, {"rating", "3"}};
    const QByteArray good = _build_id3v2(m, JPEG);
    EXPECT_EQ(_tag_readback_mismatch(good, m, JPEG), "");
    // The tags differ from m in one thing each: a changed value, a value lost, a value too many, a
    // lost rating and another picture. The surplus genre shows that the comparison runs both ways
    // and not just over the keys of the map.
    const struct {
        QByteArray tag;
        const char* field;
    } cases[] = {
        {_build_id3v2({{"title", "X"}, {"rg_gain", "-1.00 dB"}, {"rating", "3"}}, JPEG), "Titel"},
        {_build_id3v2({{"title", "T"}, {"rating", "3"}}, JPEG), "rg_gain"},
        {_build_id3v2({{"title", "T"}, {"rg_gain", "-1.00 dB"}, {"rating", "3"}, {"genre", "G"}}, JPEG),
         "Genre"},
        {_build_id3v2({{"title", "T"}, {"rg_gain", "-1.00 dB"}}, JPEG), "Rating"},
        {_build_id3v2(m, QByteArray("other")), "Cover"},
    };
    for (const auto& c : cases) EXPECT_EQ(_tag_readback_mismatch(c.tag, m, JPEG), c.field) << c.field;
}

TEST_F(TagFiles, WavTagChunkClaimingTooMuchLosesNoChunk) {
    const QByteArray t = _build_id3v2({{"title", "old"}}, std::nullopt); // 26 bytes, even
    const QByteArray t_odd = _build_id3v2({{"title", "odd"}, {"genre", "xy"}}, std::nullopt); // 37 bytes
    // The case with the pad byte means something only if this tag has an odd length. Should the
    // codec's layout change, the test stops here instead of quietly checking the wrong thing.
    ASSERT_EQ(t_odd.size() % 2, 1);
    const QByteArray data = chunk("data", QByteArray(800, char(0x80)));
    const QByteArray list = chunk("LIST", QByteArray("INFOISFT") + le32(4) + "abc" + QByteArray(1, '\0'));
    // the INFO list takes the new title too
    const QByteArray list_after =
        chunk("LIST", QByteArray("INFOISFT") + le32(4) + "abc" + QByteArray(1, '\0') + "INAM" + le32(4) +
                          "new" + QByteArray(1, '\0'));
    const struct {
        // The tag chunk claims far more than it holds, so its size would swallow the audio behind
        // it. The true end is found from the size in the tag's own header, rounded up to an even
        // offset, and is accepted if another chunk or the end of the file lies there.
        QByteArray chunks;
        QByteArray kept; // chunks expected before the new tag; empty: refused
        const char* what;
    } cases[] = {
        {fmt_chunk() + "id3 " + le32(0x7FFFFFF0) + t + data + list, fmt_chunk() + data + list_after,
         "chunks after the tag are found"},
        {fmt_chunk() + "id3 " + le32(0x7FFFFFF0) + t_odd + QByteArray(1, '\0') + data, fmt_chunk() + data,
         "after the pad byte"},
        {fmt_chunk() + data + "id3 " + le32(5000) + t.left(20), fmt_chunk() + data, "a cut tag at the end"},
        {fmt_chunk() + "id3 " + le32(5000) + "garbage!" + data, {}, "no tag header: its end is unknown"},
        {fmt_chunk() + "id3 " + le32(5000) + t + QByteArray(2, '\x01') + data,
         {},
         "no chunk where the tag ends"},
    };
    int i = 0;
    for (const auto& c : cases) {
        const QByteArray file = riff(c.chunks);
        const QString p = make(QString("overrun%1.wav").arg(i++), file);
        const QString r = write_tags(p, {{"title", "new"}}, std::nullopt).text;
        // In the two refused cases the end of the tag cannot be established: once there is no tag
        // header to ask, once two stray bytes follow where a chunk should start. Guessing could
        // drop the audio, so the file must stay byte for byte.
        if (c.kept.isEmpty()) {
            EXPECT_TRUE(r.startsWith("Fehler: ")) << c.what << ": " << r.toStdString();
            EXPECT_EQ(read_file(p), file) << c.what;
            continue;
        }
        ASSERT_EQ(r, "gespeichert") << c.what;
        EXPECT_EQ(read_file(p), riff(c.kept + chunk("id3 ", _build_id3v2({{"title", "new"}}, std::nullopt))))
            << c.what;
    }
}

TEST_F(TagFiles, InvalidWav) {
    // Three ways to be no WAV: too short for the header, a RIFF file of another form type, and the
    // big-endian RIFX. Each gives the fixed text without "Fehler: ", and reading gives an empty
    // map.
    const QByteArray cases[] = {"RIFF", riff("").replace("WAVE", "AVI "),
                                QByteArray("RIFX") + le32(4) + "WAVE"};
    for (const QByteArray& c : cases) {
        const QString p = make("bad.wav", c);
        EXPECT_EQ(write_tags(p, {{"title", "x"}}, std::nullopt).text, "Ungültige WAV-Datei");
        EXPECT_EQ(read_file(p), c);
        EXPECT_TRUE(read_tags(p).empty());
    }
}

TEST_F(TagFiles, MissingFileIsAnError) {
    const QString r = write_tags(path("none.mp3"), {{"title", "x"}}, std::nullopt).text;
    EXPECT_TRUE(r.startsWith("Fehler: ")) << r.toStdString();
    EXPECT_TRUE(read_tags(path("none.mp3")).empty());
    // A failed save must not create the file it was asked to change, nor leave a temporary one
    // behind.
    EXPECT_TRUE(entries().isEmpty());
}

namespace {
// The hooks are plain functions without captures, so they report through these two variables. A
// test that counts calls sets the counter to zero first.
std::atomic<int> hook_calls{0};
QString hook_seen;
// Returning false makes the write fail at the point where the temporary file exists but has not
// yet replaced the original.
bool failing_hook(const QString& temp) {
    ++hook_calls;
    hook_seen = temp;
    return false;
}
bool passing_hook(const QString& temp) {
    ++hook_calls;
    hook_seen = temp;
    return true;
}
// The hook is global state that outlives a test. Clearing it in a destructor works even when a
// failed ASSERT leaves the test early; otherwise later tests would write through this hook.
struct HookGuard {
    ~HookGuard() { _set_write_hook(nullptr); }
};
} // namespace

TEST_F(TagFiles, FailureBeforeRenameLeavesOriginal) {
    HookGuard g;
    const QByteArray mp3 = tag(3, frame("TIT2", text0("keep"))) + mpeg_audio();
    const QByteArray wav = wav_file();
    const QString a = make("a.mp3", mp3), b = make("b.wav", wav);
    _set_write_hook(failing_hook);
    hook_calls = 0;
    for (const QString& p : {a, b}) {
        const QString r = write_tags(p, FULL, JPEG).text;
        EXPECT_TRUE(r.startsWith("Fehler: ")) << r.toStdString();
    }
    // One call for each of the two writes, which shows that both got as far as the temporary file
    // and did not fail earlier for another reason.
    EXPECT_EQ(hook_calls, 2);
    // hook_seen holds the path of the last write, the one to b. The temporary file has to lie in
    // the same folder, because a rename replaces a file in one step only within one file system.
    EXPECT_EQ(QFileInfo(hook_seen).absolutePath(),
              QFileInfo(b).absolutePath()); // written beside the original
    EXPECT_EQ(read_file(a), mp3);
    EXPECT_EQ(read_file(b), wav);
    EXPECT_EQ(entries(), (QStringList{"a.mp3", "b.wav"})); // no temporary file left behind
    // The same write now goes through, so the refusals above came from the hook and not from the
    // map or the cover.
    _set_write_hook(passing_hook);
    EXPECT_EQ(write_tags(a, FULL, JPEG).text, "gespeichert");
    EXPECT_EQ(entries(), (QStringList{"a.mp3", "b.wav"}));
}

#ifdef Q_OS_UNIX
TEST_F(TagFiles, PermissionsAreKept) {
    const QString p = make("perm.mp3", mpeg_audio());
    // The save puts a new file in the old one's place, and a new file has a mode of its own. 0640
    // differs from the usual defaults, so a mode that was not copied over would be seen.
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0640), 0);
    ASSERT_EQ(write_tags(p, FULL, std::nullopt).text, "gespeichert");
    struct stat st;
    ASSERT_EQ(::stat(QFile::encodeName(p).constData(), &st), 0);
    // The mask keeps the permission bits and removes the file type, which st_mode holds as well.
    EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST_F(TagFiles, ReadOnlyFileGivesSystemMessage) {
    const QByteArray data = tag(3, frame("TIT2", text0("ro"))) + mpeg_audio();
    const QString p = make("ro.mp3", data);
    ASSERT_EQ(::chmod(QFile::encodeName(p).constData(), 0444), 0);
    // The folder is opened to everyone, so that after the change of user the read-only mode of the
    // file is the one obstacle left.
    ASSERT_EQ(::chmod(QFile::encodeName(dir.path()).constData(), 0777), 0);
    // The superuser may write anything: check as an ordinary user in a child process.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        // Exit code 3 means that root rights could not be given up, 1 a wrong message and 0
        // success. The child leaves through _exit, so it does not run the destructor of the
        // fixture's folder, which would delete the files under the parent.
        if (::geteuid() == 0 && ::setuid(65534) != 0) ::_exit(3);
        const QString r = write_tags(p, {{"title", "x"}}, std::nullopt).text;
        ::_exit(r == "Fehler: Permission denied" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(read_file(p), data);
    EXPECT_EQ(entries(), QStringList{"ro.mp3"});
}

TEST_F(TagFiles, PipesNamedLikeEveryFormatDoNotBlock) {
    const char* names[] = {"x.mp3", "x.wav",  "x.flac", "x.ogg", "x.opus",
                           "x.m4a", "x.aiff", "x.wma",  "x.MP3"};
    for (const char* name : names) {
        // Opening a pipe for reading waits until someone opens it for writing, and here nobody
        // does. Each function that takes a path therefore has to notice the kind of file before it
        // opens it, on the TagLib route as well as on the codec's.
        const QString fifo = path(name);
        ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0) << name;
        // a call that waits on the pipe is killed by the alarm and fails the run
        const ChildRun run = run_in_child(
            [&] {
                bool ok = read_tags(fifo).empty() && read_cover(fifo) == std::nullopt &&
                          _get_duration(fifo).isEmpty() && _tinytag_read(fifo).empty();
                const QString r = write_tags(fifo, {{"title", "x"}}, std::nullopt).text;
                // Which of the two refusals comes depends on the extension; what counts here is
                // that the call returns and does not report a save.
                ok = ok && (r.startsWith("Fehler: ") || r == "Format nicht unterstützt");
                return ok ? 0 : 1;
            },
            20);
        EXPECT_EQ(run.status, 0) << name;
    }
}

TEST_F(TagFiles, TwoProcessesLoseNoEdit) {
    // each process adds one to a counter in the tag, over and over: a lost edit shows as a
    // smaller sum
    const QString p = make("shared.mp3", tag(3, frame("TRCK", text0("0"))) + mpeg_audio(64));
    const int rounds = 25;
    auto worker = [&] {
        for (int i = 0; i < rounds; ++i) {
            // The addition happens inside the callback, on the map edit_tags has just read.
            // Reading first and writing later in two calls would let the other process save in
            // between and lose its step.
            const QString r = edit_tags(p, [](TagMap& m, Cover&) {
                                  m["tracknumber"] = QString::number(m["tracknumber"].toInt() + 1);
                              }).text;
            if (r != "gespeichert") return 1;
        }
        return 0;
    };
    const pid_t other = ::fork();
    ASSERT_GE(other, 0);
    // The child runs the same loop and hands its result over as exit code. With a normal exit it
    // would also run test cleanup that belongs to the parent.
    if (other == 0) ::_exit(worker());
    const int mine = worker();
    int status = 0;
    // Waiting comes before the checks, since the sum is complete only once both loops are done: 2
    // * 25 = 50.
    ASSERT_EQ(::waitpid(other, &status, 0), other);
    EXPECT_EQ(mine, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    EXPECT_EQ(read_tags(p).at("tracknumber"), QString::number(2 * rounds));
    EXPECT_EQ(entries(), QStringList{"shared.mp3"});
}

TEST_F(TagFiles, CompressedFramesThatWouldInflateToGigabytesStaySmall) {
    // every frame claims a little under the budget; together they would be 4 GB
    const uint32_t claim = ID3_INFLATE_BUDGET - 1024;
    const QByteArray z = zeros_deflated(claim - 1);
    // The title comes first and is not compressed, so it must still be readable whatever happens
    // to the frames after it.
    QByteArray frames = frame("TIT2", text3("bomb"));
    for (const char* id : {"TPE1", "TALB", "TCOM", "TPUB", "TCON", "TKEY", "TBPM", "COMM", "TXXX"})
        frames += packed_frame(id, claim, z);
    QByteArray carried;
    // With the nine packed frames of the map's kind above, this makes 129 compressed ones. These
    // 120 are foreign to the map, so they burden the carry-over of a save and not just the reader.
    for (int i = 0; i < 120; ++i) carried += packed_frame("PRIV", claim, z);
    const QString read_only = make("bomb.mp3", tag(3, frames + carried) + mpeg_audio());
    const QByteArray before = read_file(read_only);
    // The calls run in a child process, so its peak memory can be measured without what earlier
    // tests used, and running out of memory would not end the whole test run.
    const ChildRun run = run_in_child([&] {
        const TagMap m = read_tags(read_only);
        (void)read_cover(read_only);
        // The save is expected to be refused, and the comparison at the end of the test shows that
        // the file was left alone.
        const QString r = write_tags(read_only, {{"title", "new"}}, std::nullopt).text;
        return m.count("title") && m.at("title") == "bomb" && r.startsWith("Fehler: ") ? 0 : 1;
    });
    EXPECT_EQ(run.status, 0);
    // the file itself is about 4 MB; one frame's claim fits in the budget (under the
    // sanitizer, shadow memory and the free-list quarantine make the resident size no measure)
#if !defined(__SANITIZE_ADDRESS__)
    EXPECT_LT(run.peak_growth_kb, 96 * 1024) << "peak grew by " << run.peak_growth_kb << " kB";
#endif
    EXPECT_EQ(read_file(read_only), before);
}

TEST_F(TagFiles, PipesAndFoldersAreNotSongs) {
    const QString fifo = path("pipe.mp3");
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    // A folder may bear the name of a song. Like the pipe, it must read as empty, and a write to
    // it must end in an error.
    ASSERT_TRUE(QDir(dir.path()).mkdir("folder.wav"));
    for (const QString& p : {fifo, path("folder.wav")}) {
        EXPECT_TRUE(read_tags(p).empty());
        EXPECT_EQ(read_cover(p), std::nullopt);
        EXPECT_TRUE(write_tags(p, {{"title", "x"}}, std::nullopt).text.startsWith("Fehler: "));
    }
}

TEST_F(TagFiles, WritesThroughSymbolicLinks) {
    const QString real = make("real.mp3", mpeg_audio());
    const QString link = path("link.mp3");
    ASSERT_TRUE(QFile::link(real, link));
    // The replacement must be put in the place of the target. Renaming the temporary file onto the
    // link's own path would turn the link into a regular file and leave real.mp3 without the new
    // title.
    ASSERT_EQ(write_tags(link, {{"title", "via link"}}, std::nullopt).text, "gespeichert");
    EXPECT_TRUE(QFileInfo(link).isSymLink());
    EXPECT_EQ(read_tags(real), (TagMap{{"title", "via link"}}));
}
#endif

TEST_F(TagFiles, TagTooLargeWritesNothing) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a quarter gigabyte picture is too much under the sanitizer";
#endif
    const QByteArray data = mpeg_audio();
    const QString p = make("big.mp3", data);
    // The picture alone is as large as a whole tag may be, so together with the frame headers and
    // the title it is over the limit.
    const QByteArray huge(int(ID3_MAX_TAG_SIZE), 'x');
    const QString r = write_tags(p, {{"title", "t"}}, huge).text;
    EXPECT_TRUE(r.startsWith("Fehler: ")) << r.toStdString();
    EXPECT_EQ(read_file(p), data);
    EXPECT_EQ(entries(), QStringList{"big.mp3"});
}

TEST_F(TagFiles, NonAsciiFileNames) {
    // The name mixes accented Latin letters, a dash and Japanese characters, so it fits no single
    // 8-bit code page. The temporary file and the rename have to go through the same name encoding
    // as the original.
    const QString name = QString::fromUtf8("01 - Ünïcødé – Ñoño 日本語.mp3");
    const QString p = make(name, mpeg_audio());
    ASSERT_EQ(write_tags(p, FULL, JPEG).text, "gespeichert");
    EXPECT_EQ(read_tags(p), FULL);
    EXPECT_EQ(read_cover(p), JPEG);
    EXPECT_EQ(entries(), QStringList{name});
}

TEST_F(TagFiles, ConcurrentWritesToOneFileAreSerialised) {
    const QString p =
        make("busy.mp3", tag(3, frame("PRIV", QByteArray("keep") + hex("00 01"))) + mpeg_audio());
    std::atomic<int> failures{0};
    // Each call replaces the complete map, so there is no edit to lose here. What is tested is
    // that two writers do not mix their files or disturb each other's temporary ones.
    auto writer = [&](const QString& title) {
        for (int i = 0; i < 15; ++i)
            if (write_tags(p, {{"title", title + QString::number(i)}}, JPEG).text != "gespeichert")
                ++failures;
    };
    std::thread t1(writer, QStringLiteral("a")), t2(writer, QStringLiteral("b"));
    t1.join();
    t2.join();
    EXPECT_EQ(failures, 0);
    const QString title = read_tags(p).at("title");
    // Both threads count from 0 to 14, and whichever writes last leaves its final title. Any other
    // number would mean that an older write had replaced a newer one.
    EXPECT_TRUE(title == "a14" || title == "b14") << title.toStdString();
    // exactly one carried PRIV frame, the audio untouched
    const QByteArray data = read_file(p);
    // Every save carries the foreign frame over from the file it finds. After thirty saves there
    // must still be one, neither lost nor doubled.
    EXPECT_EQ(data.count("PRIV"), 1);
    EXPECT_TRUE(data.endsWith(mpeg_audio()));
    EXPECT_EQ(entries(), QStringList{"busy.mp3"});
}

TEST_F(TagFiles, Mp3FallsBackToTagLibForBpmAndKey) {
    // no ID3v2 tag; an APE tag at the end holds tempo and key
    QByteArray items;
    // An APE item is the length of its value, a flags word, the key with a NUL and then the value,
    // which has no terminator of its own.
    auto item = [&](const QByteArray& k, const QByteArray& v) {
        items += le32(uint32_t(v.size())) + le32(0) + k + QByteArray(1, '\0') + v;
    };
    item("BPM", "128.7");
    item("INITIALKEY", "F#m");
    item("Title", "ape title");
    const QByteArray footer =
        "APETAGEX" + le32(2000) + le32(uint32_t(items.size() + 32)) + le32(3) + le32(0) + QByteArray(8, '\0');
    const QString p = make("ape.mp3", mpeg_audio() + items + footer);
    // The APE title is not taken over: without an ID3v2 tag only tempo and key are asked of
    // TagLib, and the map holds those two alone.
    EXPECT_EQ(read_tags(p), (TagMap{{"bpm", "128.7"}, {"key", "F#m"}}));
    // the tag's own tempo is kept; TagLib answers from the ID3v2 tag when there is one,
    // so the key of the APE tag stays unseen
    const QString q = make("ape2.mp3", tag(3, frame("TBPM", text0("99"))) + mpeg_audio() + items + footer);
    EXPECT_EQ(read_tags(q), (TagMap{{"bpm", "99"}}));
}

TEST_F(TagFiles, FlacThroughTagLib) {
    const QString p = make(
        "a.flac", flac_file({"TITLE=Flac Title", "ARTIST=Flac Artist", "ALBUM=Al", "ALBUMARTIST=AA",
                             "DATE=2004-05-06", "TRACKNUMBER=7", "GENRE=Techno", "BPM=126.9", "INITIALKEY=Dm",
                             "ORGANIZATION=Imprint", "COMPOSER= Comp ", "COMMENT=note"}));
    // Through TagLib the map has all fourteen editor fields, with an empty text for what the file
    // lacks, whereas the codec leaves such keys out. The date is cut to its year, 2004-05-06 to
    // 2004, and the spaces around the composer are trimmed.
    EXPECT_EQ(read_tags(p), (TagMap{{"title", "Flac Title"},
                                    {"artist", "Flac Artist"},
                                    {"album", "Al"},
                                    {"albumartist", "AA"},
                                    {"date", "2004"},
                                    {"tracknumber", "7"},
                                    {"genre", "Techno"},
                                    {"bpm", "126.9"},
                                    {"key", "Dm"},
                                    {"energy", ""},
                                    {"publisher", "Imprint"},
                                    {"composer", "Comp"},
                                    {"rating", ""},
                                    {"comment", "note"}}));
    const QString q = make("b.flac", flac_file({"TITLE=T", "ARTIST=A", "BPM=fast"}));
    const TagMap m = read_tags(q);
    EXPECT_EQ(m.size(), 14u);
    EXPECT_EQ(m.at("title"), "T");
    EXPECT_EQ(m.at("artist"), "A");
    EXPECT_EQ(m.at("bpm"), "");
    EXPECT_EQ(read_cover(q), std::nullopt);
    // Formats read through TagLib are for reading only. Even the unchanged map is refused.
    EXPECT_EQ(write_tags(q, m, std::nullopt).text, "Format nicht unterstützt");
    EXPECT_TRUE(read_tags(make("broken.flac", "fLaC")).empty());
    EXPECT_EQ(_get_duration(p), "0:10");
}

// A tempo from the metadata reader keeps its fraction when it is a plain decimal number.
TEST_F(TagFiles, TempoFromTheMetadataReaderKeepsItsFraction) {
    // "1e3" and "nan" would pass a general number parser, and "128,5" could pass one that follows
    // the locale. None of them is a plain decimal, so they give an empty tempo. Spaces around a
    // good number are merely trimmed.
    const struct {
        const char* bpm;
        const char* want;
    } cases[] = {
        {"127.5", "127.5"}, {"128", "128"}, {" 124.25 ", "124.25"}, {"0.5", "0.5"}, {"fast", ""},
        {"1e3", ""},        {"nan", ""},    {"128,5", ""},
    };
    int i = 0;
    for (const auto& c : cases) {
        const QString p = make(QStringLiteral("t%1.flac").arg(i++),
                               flac_file({"TITLE=T", QStringLiteral("BPM=%1").arg(QLatin1String(c.bpm))}));
        EXPECT_EQ(read_tags(p).at("bpm"), QLatin1String(c.want)) << c.bpm;
    }
}

// The year, day and time frames of version 2.3 follow the date: written beside TDRC,
// replaced when it changes, gone when it is emptied; a year only TYER held survives a save.
TEST_F(TagFiles, YearFramesFollowTheDate) {
    const QByteArray old = tag(3, frame("TIT2", text0("t")) + frame("TYER", text0("1980")) +
                                      frame("TDAT", text0("0101")) + frame("TIME", text0("1200")));
    const QString p = make("y.mp3", old + mpeg_audio());
    // the texts (after the encoding byte) of the frames `id` in the file's tag
    auto frames_of_tag = [&](const QByteArray& id) {
        const QByteArray data = read_file(p);
        const qsizetype end = qsizetype(_id3v2_total_size(data));
        QByteArrayList found;
        // Walks the tag from behind its ten-byte header. Frame sizes are read as plain big-endian
        // numbers, as version 2.3 stores them, so this does not suit a 2.4 tag with larger frames.
        // For TYER with "1980" n is 5: the text is the 4 bytes from pos + 11, and the next frame
        // starts at pos + 15.
        for (qsizetype pos = 10; pos + 10 <= end;) {
            const qsizetype n =
                qsizetype(uint32_t(uint8_t(data[pos + 4])) << 24 | uint8_t(data[pos + 5]) << 16 |
                          uint8_t(data[pos + 6]) << 8 | uint8_t(data[pos + 7]));
            if (data.mid(pos, 4) == id) found << data.mid(pos + 11, n - 1);
            pos += 10 + n;
        }
        return found;
    };
    TagMap m = read_tags(p);
    ASSERT_EQ(m.at("date"), "1980-01-01T12:00");
    // Changing another field first shows that the date survives a save in both forms: TDRC appears
    // with the joined date, and the three older frames come out with the values they had.
    m["title"] = "unrelated";
    ASSERT_EQ(write_tags(p, m, std::nullopt).text, "gespeichert");
    EXPECT_EQ(frames_of_tag("TDRC"), QByteArrayList{"1980-01-01T12:00"});
    EXPECT_EQ(frames_of_tag("TYER"), QByteArrayList{"1980"});
    EXPECT_EQ(frames_of_tag("TDAT"), QByteArrayList{"0101"});
    EXPECT_EQ(frames_of_tag("TIME"), QByteArrayList{"1200"});
    // The new date has a year and nothing more, so there is nothing to put into TDAT and TIME.
    // Carrying the old ones over would make a reader that joins them see 2001-01-01T12:00.
    m["date"] = "2001";
    ASSERT_EQ(write_tags(p, m, std::nullopt).text, "gespeichert");
    EXPECT_EQ(frames_of_tag("TYER"), QByteArrayList{"2001"});
    EXPECT_TRUE(frames_of_tag("TDAT").isEmpty()); // no stale day of the old date
    EXPECT_TRUE(frames_of_tag("TIME").isEmpty());
    EXPECT_EQ(read_tags(p).at("date"), "2001");
    // Emptying the date removes all four frames. If one stayed behind, the reader would build a
    // date from it again.
    m["date"] = "";
    ASSERT_EQ(write_tags(p, m, std::nullopt).text, "gespeichert");
    for (const char* id : {"TDRC", "TYER", "TDAT", "TIME"}) EXPECT_TRUE(frames_of_tag(id).isEmpty()) << id;
    EXPECT_EQ(read_tags(p), (TagMap{{"title", "unrelated"}}));
}

// A picture the save passes back unchanged keeps its type; a picture the user picks is the
// front cover.
TEST_F(TagFiles, BackCoverAloneStaysABackCover) {
    const QByteArray back = frame("APIC", hex("00") + "image/jpeg" + hex("00 04 00") + JPEG);
    const QString p = make("back.mp3", tag(3, frame("TIT2", text0("t")) + back) + mpeg_audio());
    ASSERT_EQ(read_cover(p), JPEG);
    TagMap m = read_tags(p);
    m["artist"] = "a";
    // read_cover hands out the bytes of the back cover, being the only picture. The save
    // recognises them as unchanged and carries the frame with its type 4, instead of writing it
    // anew as type 3; the expected tag is therefore built without a cover.
    ASSERT_EQ(write_tags(p, m, read_cover(p)).text, "gespeichert");
    EXPECT_EQ(read_file(p), tag(3, _build_id3v2(m, std::nullopt).mid(10) + back) + mpeg_audio());
    const QByteArray png = hex("89 50 4e 47 0d 0a 1a 0a");
    // Other bytes mean a new choice. The new picture takes the place of the one that was shown, so
    // the back cover is gone, unlike in a file where a front cover was shown and the back one
    // stood beside it.
    ASSERT_EQ(write_tags(p, m, png).text, "gespeichert");
    EXPECT_EQ(read_file(p), _build_id3v2(m, png) + mpeg_audio());
    EXPECT_TRUE(read_file(p).contains(QByteArray("image/png") + hex("00 03")));
}

namespace {
// The terminating NUL belongs to the text and counts in the item's size: "Old" gives 4. A pad byte
// after an odd size does not count.
QByteArray info_item(const QByteArray& id, const QByteArray& text) {
    return chunk(id, text + QByteArray(1, '\0'));
}
QByteArray info_list(const QByteArray& items) {
    return chunk("LIST", "INFO" + items);
}
} // namespace

// A save keeps the RIFF INFO items of the map's fields in step with the id3 chunk, so
// programs that prefer INFO (ffprobe, mediainfo) show the new values.
TEST_F(TagFiles, WavInfoItemsFollowASave) {
    const QByteArray isft = info_item("ISFT", "Lavf59.27.100"); // 14 bytes: even
    const QByteArray inam = info_item("INAM", "Old");           // 4 bytes
    const QByteArray iart = info_item("IART", "Old Artist");    // 11 bytes: odd, padded
    const QByteArray icmt = info_item("ICMT", "same");          // kept as it is
    // The byte 0xe9 on its own is not valid UTF-8. It is read as the Latin-1 letter é, so the
    // genre comes out right even though the file does not say which encoding it uses.
    const QByteArray ignr = chunk("IGNR", "Latin\xe9");         // a single-byte text, no terminator
    const QByteArray adtl = chunk("LIST", "adtl" + chunk("labl", le32(1) + "cue\0"));
    const QByteArray bext = chunk("bext", QByteArray(7, 'b'));
    // Chunks of odd size, a second LIST of another type and a chunk behind the audio surround the
    // INFO list. A mistake in stepping over pad bytes or in telling the lists apart would damage
    // one of them.
    const QByteArray before = fmt_chunk() + info_list(isft + inam + iart + icmt + ignr) + adtl +
                              chunk("data", QByteArray(801, char(0x80))) + bext;
    const QString p = make("info.wav", riff(before));
    // without an id3 chunk every field comes from INFO
    EXPECT_EQ(read_tags(p), (TagMap{{"title", "Old"},
                                    {"artist", "Old Artist"},
                                    {"comment", "same"},
                                    {"genre", QString::fromUtf8("Latin\xc3\xa9")}}));
    // Artist and genre are absent from this map, so their INFO items have to go. The comment
    // differs from the stored one by spaces only; it is compared trimmed, and its item stays as it
    // was.
    const TagMap m = {{"title", QString::fromUtf8("Новое")}, {"album", "Album"}, {"comment", " same "}};
    ASSERT_EQ(write_tags(p, m, std::nullopt).text, "gespeichert");
    const QByteArray after = read_file(p);
    // emptied fields go, changed ones are rewritten in place, missing ones added at the end,
    // every other item and chunk stays byte for byte
    const QByteArray want_info = info_list(isft + info_item("INAM", QString::fromUtf8("Новое").toUtf8()) +
                                           icmt + info_item("IPRD", "Album"));
    // Compares what lies between the 12-byte file header and the new tag chunk, that is, all the
    // other chunks in their order. The new title is stored as UTF-8 in the place of the old one,
    // and the album is added at the end of the list.
    EXPECT_EQ(after.mid(12, after.indexOf("id3 ") - 12),
              fmt_chunk() + want_info + adtl + chunk("data", QByteArray(801, char(0x80))) + bext);
    EXPECT_EQ(le_at(after, 4), uint32_t(after.size() - 8));
    EXPECT_EQ(read_tags(p),
              (TagMap{{"title", QString::fromUtf8("Новое")}, {"album", "Album"}, {"comment", "same"}}));
    // a second save with the same map changes nothing
    ASSERT_EQ(write_tags(p, m, std::nullopt).text, "gespeichert");
    EXPECT_EQ(read_file(p), after);
}

TEST_F(TagFiles, WavInfoFillsOnlyWhatTheId3ChunkLacks) {
    const QByteArray id3 = chunk("id3 ", _build_id3v2({{"title", "id3 title"}, {"genre", ""}}, std::nullopt));
    const QByteArray info = info_list(info_item("INAM", "info title") + info_item("IART", "info artist") +
                                      info_item("ITRK", "7") + info_item("ICRD", "1999"));
    // the INFO list after the id3 chunk is found too
    for (const QByteArray& chunks : {id3 + info, info + id3}) {
        const QString p = make("f.wav", wav_file(chunks));
        EXPECT_EQ(
            read_tags(p),
            (TagMap{
                {"title", "id3 title"}, {"artist", "info artist"}, {"tracknumber", "7"}, {"date", "1999"}}));
    }
}

TEST_F(TagFiles, WavInfoThatCannotBeWalkedStaysAsItIs) {
    // an item claiming more than the list holds
    const QByteArray broken = chunk("LIST", "INFO" + QByteArray("INAM") + le32(50) + "Old");
    // a last item of odd size whose pad byte the list lacks: rewritten with it
    const QByteArray unpadded = "LIST" + le32(4 + 8 + 3) + "INFO" + "ISFT" + le32(3) + "ab" +
                                QByteArray(1, '\0') + QByteArray(1, '\0');
    const QString p = make("b.wav", wav_file(broken));
    ASSERT_EQ(write_tags(p, {{"title", "New"}}, std::nullopt).text, "gespeichert");
    EXPECT_TRUE(read_file(p).contains(broken));
    // The list's size is 4 + 8 + 3 = 15: its type, an item header and "ab" with its NUL. The last
    // zero byte is the pad of the list itself and not of the item. Before another item can follow,
    // the first needs a pad byte of its own inside the list, or INAM would start at an odd offset.
    const QString q = make("u.wav", wav_file(unpadded));
    ASSERT_EQ(write_tags(q, {{"title", "New"}}, std::nullopt).text, "gespeichert");
    EXPECT_TRUE(
        read_file(q).contains(info_list(chunk("ISFT", QByteArray("ab\0", 3)) + info_item("INAM", "New"))));
    EXPECT_EQ(read_tags(q), (TagMap{{"title", "New"}}));
}

TEST_F(TagFiles, Durations) {
    // 47920 bytes at 800 per second; the fraction is cut off, not rounded to 1:00.
    EXPECT_EQ(_get_duration(make("a.wav", wav_file({}, 47920, 800))), "0:59"); // 59.9 s
    // 3661 seconds are 61 minutes and 1 second. Minutes run on past 59, and no hours are split
    // off.
    EXPECT_EQ(_get_duration(make("b.flac", flac_file({}, 3661ull * 44100))), "61:01");
    // No audio gives an empty text and not "0:00", the same answer as for a file that does not
    // exist.
    EXPECT_EQ(_get_duration(make("c.wav", wav_file({}, 0))), "");
    EXPECT_EQ(_get_duration(path("missing.mp3")), "");
}

TEST(FileNames, ParseTable) {
    // A leading track number is dropped, but "123" alone stays as the title. The first " - "
    // splits the name, so a later one belongs to the title. A long dash splits too, but a hyphen
    // goes first: "A – B - C" gives the artist "A – B". Underscores count as spaces, and without a
    // separator everything is title.
    const struct {
        const char* stem;
        const char* artist;
        const char* title;
    } cases[] = {
        {"01 - Artist - Title", "Artist", "Title"},
        {"07_Artist_-_Title", "Artist", "Title"},
        {"Artist \u2013 Title", "Artist", "Title"},
        {"Artist \u2014 Title", "Artist", "Title"},
        {"Title Only", "", "Title Only"},
        {"A \u2013 B - C", "A \u2013 B", "C"},
        {"123", "", "123"},
        {"24 Lanterns - Glow", "Lanterns", "Glow"},
        {"12. Song", "", "Song"},
        {"Artist - Title - Remix", "Artist", "Title - Remix"},
        {"", "", ""},
    };
    for (const auto& c : cases) {
        const auto [artist, title] = _parse_filename(QString::fromUtf8(c.stem));
        EXPECT_EQ(artist, QString::fromUtf8(c.artist)) << c.stem;
        EXPECT_EQ(title, QString::fromUtf8(c.title)) << c.stem;
    }
}

TEST(Fields, EditorOrder) {
    QStringList keys;
    for (const auto& [k, label] : ID3_FIELDS) keys << k;
    // The order is what the editor shows, so the list is compared in sequence and not as a set.
    // The two ReplayGain keys are not among these fields.
    EXPECT_EQ(keys, (QStringList{"title", "artist", "album", "albumartist", "date", "tracknumber", "genre",
                                 "bpm", "key", "energy", "publisher", "composer", "rating", "comment"}));
    EXPECT_EQ(ID3_FIELDS[1].second, QString::fromUtf8("Künstler"));
}

// ---- read-modify-write, moves and the write listener ----

namespace {
// Records every event of the tag layer while it lives.
struct Recorder {
    // Members are initialised in the order they are declared. The mutex and the list have to stand
    // before id, because the listener can be called as soon as it is registered, and from any
    // thread that writes.
    std::mutex mutex;
    std::vector<TagEvent> events;
    int id = add_tag_listener([this](const TagEvent& e) {
        std::lock_guard<std::mutex> lock(mutex);
        events.push_back(e);
    });
    // The listener holds a pointer to this object, so it must be removed before the members go
    // away; the body of a destructor runs before that happens.
    ~Recorder() { remove_tag_listener(id); }
};

std::atomic<bool> g_move_started{false};
// The hook below is a plain function, so a test puts its own step here. Left empty, it makes the
// hook do nothing and let the write proceed.
std::function<void()> g_during_write;
bool run_during_write(const QString&) {
    if (g_during_write) g_during_write();
    return true;
}
} // namespace

TEST_F(TagFiles, ConcurrentUpdatesLoseNothing) {
    // every thread adds one to the counter and sets its own field: a lost update shows as a
    // smaller count or a missing field
    const QString p = make("shared.mp3", tag(3, frame("TRCK", text0("0"))) + mpeg_audio(16));
    const int rounds = 20;
    std::atomic<int> failures{0};
    auto worker = [&](const QString& key) {
        for (int i = 0; i < rounds; ++i) {
            const QString r = update_tags(p, [&](TagMap& m, Cover& c) {
                                  // The counter is read and raised within the callback, on the
                                  // state update_tags has just read. If reading lay outside, both
                                  // threads could start from the same number and one step would
                                  // vanish.
                                  m["tracknumber"] = QString::number(m["tracknumber"].toInt() + 1);
                                  m[key] = QString::number(i);
                                  // Only one thread sets the cover. The other passes on what it
                                  // was given, so the picture at the end shows that its updates do
                                  // not drop it.
                                  if (key == "genre") c = JPEG;
                              }).text;
            if (r != "gespeichert") ++failures;
        }
    };
    std::thread a(worker, QStringLiteral("genre")), b(worker, QStringLiteral("composer"));
    a.join();
    b.join();
    EXPECT_EQ(failures.load(), 0);
    const std::optional<TagData> d = read_tag_data(p);
    ASSERT_TRUE(d);
    // Both threads add 20, so 40 is expected. Genre and composer hold 19, the last value of each
    // loop.
    EXPECT_EQ(d->tags.at("tracknumber"), QString::number(2 * rounds));
    EXPECT_EQ(d->tags.at("genre"), QString::number(rounds - 1));
    EXPECT_EQ(d->tags.at("composer"), QString::number(rounds - 1));
    EXPECT_EQ(d->cover, JPEG);
    EXPECT_EQ(entries(), QStringList{"shared.mp3"});
}

TEST_F(TagFiles, MoveDuringAWriteLeavesExactlyOneFile) {
    HookGuard g;
    const QString p = make("old.mp3", tag(3, frame("TIT2", text0("before"))) + mpeg_audio());
    const QString moved = path("new.mp3");
    QString move_result = "not run";
    std::thread mover;
    g_move_started = false;
    // The move is asked for while the writer holds the file, between its read and its replace.
    g_during_write = [&] {
        // The move needs a thread of its own: called from the hook directly, it would wait for the
        // very write that is waiting for the hook.
        mover = std::thread([&] {
            g_move_started = true;
            move_result = move_file(p, moved);
        });
        while (!g_move_started) std::this_thread::yield();
        // The flag shows only that the thread is running. The short pause gives it time to reach
        // the move and wait there for the writer.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    };
    _set_write_hook(run_during_write);
    const QString r = update_tags(p, [](TagMap& m, Cover&) { m["title"] = "after"; }).text;
    // The step refers to local variables of this test, so it is taken out before they go. Joining
    // comes next, because move_result may be read only after the thread has ended.
    g_during_write = nullptr;
    mover.join();
    EXPECT_EQ(r, "gespeichert");
    EXPECT_EQ(move_result, "");
    // The write finishes first and the move then takes the updated file along. Without that order
    // the rename of the temporary file could bring old.mp3 back beside new.mp3.
    EXPECT_EQ(entries(), QStringList{"new.mp3"});
    EXPECT_EQ(read_tags(moved).at("title"), "after");
}

TEST_F(TagFiles, WriteWaitingOnAMovedFileFailsWithoutRecreatingIt) {
    const QString p = make("old.mp3", tag(3, frame("TIT2", text0("x"))) + mpeg_audio());
    // The move is complete before the write begins. The write must then fail on the old path and
    // not put a new file there holding a tag without audio.
    ASSERT_EQ(move_file(p, path("new.mp3")), "");
    const QString r = write_tags(p, {{"title", "y"}}, std::nullopt).text;
    EXPECT_TRUE(r.startsWith("Fehler: ")) << r.toStdString();
    EXPECT_EQ(entries(), QStringList{"new.mp3"});
}

TEST_F(TagFiles, MoveNeverReplacesAFile) {
    // The contents are no MP3 data: moving does not look at the tag. An empty text means success,
    // an existing target has a fixed message, and other failures begin with "Fehler: ".
    const QString a = make("a.mp3", "AAAA"), b = make("b.mp3", "BBBB");
    EXPECT_EQ(move_file(a, b), "Ziel existiert bereits");
    EXPECT_EQ(read_file(a), "AAAA");
    EXPECT_EQ(read_file(b), "BBBB");
    EXPECT_TRUE(move_file(path("gone.mp3"), path("c.mp3")).startsWith("Fehler: "));
    ASSERT_TRUE(QDir(dir.path()).mkdir("sub"));
    EXPECT_EQ(move_file(a, path("sub/a.mp3")), "");
    EXPECT_EQ(read_file(path("sub/a.mp3")), "AAAA");
    EXPECT_FALSE(QFileInfo::exists(a));
}

TEST_F(TagFiles, ListenersHearSuccessfulWritesAndMovesOnly) {
    Recorder rec;
    const QString p = make("a.mp3", mpeg_audio());
    const QString bad = make("bad.wav", "nope");
    ASSERT_EQ(write_tags(p, {{"title", "t"}}, std::nullopt).text, "gespeichert");
    ASSERT_EQ(update_tags(p, [](TagMap& m, Cover&) { m["artist"] = "a"; }).text, "gespeichert");
    // A refused write and a refused move are mixed in with the good calls. They must leave no
    // event, since a listener would otherwise update what it knows about a file that did not
    // change.
    ASSERT_NE(write_tags(bad, {{"title", "t"}}, std::nullopt).text, "gespeichert");
    ASSERT_EQ(move_file(p, path("b.mp3")), "");
    ASSERT_NE(move_file(bad, path("b.mp3")), "");
    // Three events for the write, the update and the move, in the order of the calls. For a write
    // new_path is empty, which is how a listener tells it from a move.
    ASSERT_EQ(rec.events.size(), 3u);
    EXPECT_EQ(rec.events[0].path, p);
    EXPECT_TRUE(rec.events[0].new_path.isEmpty());
    EXPECT_EQ(rec.events[1].path, p);
    EXPECT_EQ(rec.events[2].path, p);
    EXPECT_EQ(rec.events[2].new_path, path("b.mp3"));
}

TEST_F(TagFiles, CheckedReadTellsFailureFromAnEmptyTag) {
    const QString untagged = make("plain.mp3", mpeg_audio());
    const QString tagged = make("t.wav", wav_file());
    ASSERT_EQ(write_tags(tagged, {{"title", "w"}}, JPEG).text, "gespeichert");
    // An MP3 without a tag is readable and gives an empty map, while a missing file or a folder
    // gives no value at all. read_tags cannot make this distinction, since it answers both with an
    // empty map.
    struct {
        QString path;
        bool readable;
    } cases[] = {{untagged, true},
                 {tagged, true},
                 {path("missing.mp3"), false},
                 {path("missing.flac"), false},
                 {dir.path() + "/", false}};
    for (const auto& c : cases)
        EXPECT_EQ(read_tag_data(c.path).has_value(), c.readable) << c.path.toStdString();
    EXPECT_TRUE(read_tag_data(untagged)->tags.empty());
    EXPECT_EQ(read_tag_data(tagged)->tags.at("title"), "w");
    EXPECT_EQ(read_tag_data(tagged)->cover, JPEG);
}
