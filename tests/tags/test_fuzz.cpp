// Seeded mutation fuzzing of every reader: corrupted tags and WAV headers must never
// crash, hang or read out of bounds (the sanitizer build runs this too), and a write
// that succeeds must read back as written.
#include "core/tags/tags.h"
#include "test_files.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <random>

using namespace sorvane;
using namespace tagtest;

namespace {

const QString DATA = QStringLiteral(SORVANE_TESTDATA "/id3-public/");

class Mutator {
public:
    explicit Mutator(uint32_t seed) : rng_(seed) {}
    int below(int n) { return n <= 0 ? 0 : int(rng_() % uint32_t(n)); }

    QByteArray mutate(QByteArray b) {
        const int steps = 1 + below(4);
        for (int s = 0; s < steps; ++s) {
            const int n = int(b.size());
            switch (below(7)) {
            case 0: // flip a bit
                if (n) b[below(n)] = char(b[below(n)] ^ (1 << below(8)));
                break;
            case 1: { // an interesting byte, often in the headers
                static const char vals[] = {0, char(0xFF), 0x7F, char(0x80), 1, 3, 4, 0x40, 0x10, char(0xE0)};
                if (n) b[below(std::min(n, below(2) ? 40 : n))] = vals[below(10)];
                break;
            }
            case 2: // cut the end off
                if (n) b.truncate(below(n));
                break;
            case 3: // insert random bytes
                b.insert(below(n + 1), QByteArray(1 + below(8), char(rng_())));
                break;
            case 4: // remove a run
                if (n) b.remove(below(n), 1 + below(16));
                break;
            case 5: { // overwrite a size field with a random 32-bit number
                if (n >= 4) {
                    const int at = below(n - 3);
                    const uint32_t v = rng_();
                    for (int i = 0; i < 4; ++i) b[at + i] = char(v >> (8 * i));
                }
                break;
            }
            case 6: // duplicate a region
                if (n) {
                    const int at = below(n), len = 1 + below(std::min(64, n - at));
                    b.insert(below(n), b.mid(at, len));
                }
                break;
            }
        }
        return b;
    }

private:
    std::mt19937 rng_;
};

QList<QByteArray> tag_seeds() {
    const TagMap full = {{"title", "T"},   {"artist", QString::fromUtf8("Ä")},
                         {"comment", "c"}, {"energy", "3"},
                         {"rating", "4"},  {"rg_gain", "-1.00 dB"},
                         {"date", "2020"}, {"key", "Am"}};
    QList<QByteArray> seeds = {
        _build_id3v2(full, QByteArray("\x89PNG....", 8)),
        tag(4,
            frame4("TIT2", hex("00 00 00 03 00 ff 00 41"), hex("00 03")) + frame4("PRIV", "x" + hex("00 01")),
            0x40),
        tag(3, frame("COMM", comm("iTunNORM", " 1")) + frame("TXXX", hex("01 ff fe 65 00 00 00 ff fe 31 00")),
            0x80),
        tag(2, frame2("TT2", text0("t")) + frame2("PIC", hex("00") + "JPG" + hex("03 00 ff d8")) +
                   frame2("ULT", "x")),
        tag(3, frame("TIT2", be32(5) + qCompress(text3("abcd")).mid(4), hex("00 80"))),
    };
    for (const char* f : {"mutagen__id3v23_unsynch.id3", "mutagen__id3v24_extended_header.id3",
                          "taglib__broken-tenc.id3", "taglib__unsynch24.id3"})
        if (QFile::exists(DATA + f)) seeds << read_file(DATA + f); // public seeds when the clone has them
    return seeds;
}

} // namespace

TEST(Fuzz, CodecSurvivesCorruptTags) {
    const QList<QByteArray> seeds = tag_seeds();
    Mutator m(20240611);
    const TagMap edit = {{"title", "new"}, {"comment", "x"}};
    for (int i = 0; i < 6000; ++i) {
        const QByteArray t = m.mutate(seeds[i % seeds.size()]);
        const TagMap read = _read_id3v2(t);
        (void)_extract_cover_from_id3v2(t);
        (void)_strip_id3v2(t);
        if (t.size() > 10) (void)_parse_id3v2_frames(t.mid(10), uint8_t(t[3]));
        // whatever the old tag held, a new tag built with its carried frames reads as the map
        const QByteArray carried = _id3_carried_frames(t, edit, std::nullopt);
        const QByteArray built = _build_id3v2(edit, std::nullopt);
        const QByteArray whole = built.left(6) + _syncsafe_enc(uint32_t(built.size() - 10 + carried.size())) +
                                 built.mid(10) + carried;
        TagMap back = _read_id3v2(whole);
        EXPECT_EQ(back.at("title"), "new") << i;
        EXPECT_EQ(back.at("comment"), "x") << i;
        EXPECT_EQ(_extract_cover_from_id3v2(whole), std::nullopt) << i;
        if (HasFailure()) break;
        for (const auto& [k, v] : read) EXPECT_FALSE(k.isEmpty());
    }
}

TEST(Fuzz, FileReadersAndWritersSurviveCorruptFiles) {
    QTemporaryDir dir;
    const QByteArray mp3 = _build_id3v2({{"title", "t"}, {"artist", "a"}}, QByteArray("\xff\xd8pic", 5)) +
                           tag(3, frame("PRIV", "p" + hex("00 01"))).mid(10) + mpeg_audio(2);
    const QByteArray wav =
        wav_file(chunk("LIST", "INFOabcd") + chunk("id3 ", _build_id3v2({{"title", "w"}}, std::nullopt)), 33);
    // a real WAV file when the public test files are there, else one of ours with a LIST chunk first
    const QString real_wav = DATA + "mutagen__silence-2s-PCM-16000-08-ID3v23.wav";
    const QByteArray wav_seed2 =
        QFile::exists(real_wav) ? read_file(real_wav).left(4000)
                                : riff(chunk("LIST", "INFOISFT" + le32(3) + "ab" + hex("00 00")) +
                                       fmt_chunk() + chunk("data", QByteArray(3000, 'x')) +
                                       chunk("id3 ", _build_id3v2({{"artist", "w"}}, QByteArray("pic"))));
    Mutator m(7);
    const TagMap edit = {{"title", "edited"}, {"rating", "2"}};
    int saved = 0;
    for (int i = 0; i < 1500; ++i) {
        const bool is_wav = i % 3 != 0;
        const QByteArray seed = !is_wav ? mp3 : (i % 3 == 1 ? wav : wav_seed2);
        const QByteArray data = m.mutate(seed);
        const QString p = dir.filePath(is_wav ? "f.wav" : "f.mp3");
        ASSERT_TRUE(write_file(p, data));
        (void)read_tags(p);
        (void)read_cover(p);
        if (i % 5 != 0) continue; // writing is slower (flush to disk); every fifth case
        const QString r = write_tags(p, edit, std::nullopt).text;
        if (r == "gespeichert") {
            ++saved;
            const TagMap back = read_tags(p);
            EXPECT_EQ(back.at("title"), "edited") << i;
            EXPECT_EQ(back.at("rating"), "2") << i;
            EXPECT_EQ(read_cover(p), std::nullopt) << i;
        } else {
            EXPECT_TRUE(r.startsWith("Fehler: ") || r == "Ungültige WAV-Datei") << r.toStdString();
            EXPECT_EQ(read_file(p), data) << i;
        }
        if (HasFailure()) break;
    }
    EXPECT_GT(saved, 100);
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
              (QStringList{"f.mp3", "f.wav"})); // no temporary files
}
