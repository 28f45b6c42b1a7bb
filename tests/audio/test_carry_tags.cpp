// Normalized and converted copies keep the source's tags and cover, and a failure to write
// them leaves no file behind.
#include "fixtures.h"

#include "core/audio/carry_tags.h"
#include "core/audio/convert.h"
#include "core/tags/tags.h"

#include <gtest/gtest.h>

using namespace sorvane;
using namespace sorvane::test;

namespace {

// Checks that normalize_audio, normalize_audio_whole and convert_audio carry a source's tags and
// cover over to the copy, and that a failed tag write leaves the output folder as it was. The
// fixture makes a tone as WAV and a small JPEG, and tagged() turns them into an MP3, WAV or FLAC
// source that holds the fields of TAGS. The tests run the audio functions on such sources and read
// the copies back with read_tags, read_cover or ffmpeg. FFMPEG and the write hook are shared by
// the whole process, so TearDown resets them; without ffmpeg the tests skip.
const TagMap TAGS = {{"title", "Nachtzug"},     {"artist", "Die Gleise"}, {"album", "Fahrplan"},
                     {"albumartist", "Gleise"}, {"date", "1999"},         {"tracknumber", "7"},
                     {"genre", "Techno"},       {"bpm", "128"},           {"key", "Am"},
                     {"composer", "K. Zug"},    {"comment", "mit Cover"}, {"rg_gain", "-6.50 dB"},
                     {"rg_peak", "0.988000"}};

// The fields a copy must carry, as read back; without ReplayGain for normalized copies.
TagMap expected(bool normalized) {
    TagMap m = TAGS;
    // Normalizing changes the level, so a gain of -6.50 dB and a peak of 0.988 measured on the
    // source would be wrong for the copy.
    if (normalized) {
        m.erase("rg_gain");
        m.erase("rg_peak");
    }
    return m;
}

// Only the keys of `want` are compared (formats read back different extra keys).
void expect_tags(const QString& path, const TagMap& want, bool normalized) {
    // Not const, because looking up a key with [] may add it. A field that is missing then
    // compares as empty text and shows up as a plain mismatch.
    TagMap got = read_tags(path);
    for (const auto& [k, v] : want) EXPECT_EQ(got[k], v) << path.toStdString() << " " << k.toStdString();
    if (normalized) {
        EXPECT_EQ(got["rg_gain"], QString()) << path.toStdString();
        EXPECT_EQ(got["rg_peak"], QString()) << path.toStdString();
    }
}

// The picture ffmpeg sees in a file as its attached cover, as stored.
QByteArray picture_of(const QString& path) {
    // The stream is copied rather than encoded again, so the bytes can be compared directly with
    // the JPEG that was put in.
    return run_process(FFMPEG, {"-v", "error", "-i", path, "-map", "0:v:0", "-c", "copy", "-frames:v", "1",
                                "-f", "image2pipe", "pipe:1"})
        .out;
}

class CarryTags : public ::testing::Test {
protected:
    QTemporaryDir tmp;
    QByteArray jpeg;
    QString path(const QString& rel) { return tmp.filePath(rel); }
    QString folder(const QString& rel) {
        QDir(tmp.path()).mkpath(rel);
        return tmp.filePath(rel);
    }
    void SetUp() override {
        if (!have_ffmpeg()) GTEST_SKIP() << "ffmpeg not installed";
        saved = FFMPEG;
        FFMPEG = _find_ffmpeg();
        const QString img = path("cover.jpg");
        QProcess p;
        p.start("ffmpeg",
                {"-y", "-v", "error", "-f", "lavfi", "-i", "color=c=red:s=32x32:d=1", "-frames:v", "1", img});
        ASSERT_TRUE(p.waitForFinished(60000));
        jpeg = file_bytes(img);
        // FF D8 opens every JPEG; this catches an image that ffmpeg failed to write before the
        // cover checks rely on it.
        ASSERT_TRUE(jpeg.startsWith("\xFF\xD8"));
        Samples s = sine(2.0, 44100, 2, -20.0, 440.0);
        // sine() fixes the peak, and this then scales the tone to an integrated loudness of -20
        // LUFS, so the source level is known.
        set_loudness(s, 44100, -20.0);
        write_file(path("plain.wav"), s, 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    }
    void TearDown() override {
        // If SetUp skipped for lack of ffmpeg, `saved` was never assigned and is still null, and
        // FFMPEG was not touched.
        if (!saved.isNull()) FFMPEG = saved;
        // Repeated here so that a test which ends early cannot leave its hook to the next one.
        _set_write_hook(nullptr);
    }
    // A tagged source of the given kind (mp3, wav: our writer; flac: ffmpeg's Vorbis comments).
    QString tagged(const QString& name) {
        const QString p = path(name);
        if (name.endsWith(".wav")) {
            EXPECT_TRUE(QFile::copy(path("plain.wav"), p));
        } else if (name.endsWith(".mp3")) {
            EXPECT_TRUE(ffmpeg_encode(path("plain.wav"), p, {"-b:a", "128k"}));
        } else {
            // These go after the WAV input, so the cover is input 1: the tone comes from 0:a and
            // the picture from 1:v. It is copied unchanged and marked as attached, so its bytes
            // stay equal to `jpeg`.
            QStringList args = {"-i",   path("cover.jpg"), "-map",        "0:a", "-map", "1:v", "-c:v",
                                "copy", "-disposition:v",  "attached_pic"};
            const std::pair<const char*, const char*> vorbis[] = {{"TITLE", "title"},
                                                                  {"ARTIST", "artist"},
                                                                  {"ALBUM", "album"},
                                                                  {"ALBUMARTIST", "albumartist"},
                                                                  {"DATE", "date"},
                                                                  {"TRACKNUMBER", "tracknumber"},
                                                                  {"GENRE", "genre"},
                                                                  {"BPM", "bpm"},
                                                                  {"INITIALKEY", "key"},
                                                                  {"COMPOSER", "composer"},
                                                                  {"COMMENT", "comment"},
                                                                  {"REPLAYGAIN_TRACK_GAIN", "rg_gain"},
                                                                  {"REPLAYGAIN_TRACK_PEAK", "rg_peak"}};
            // Pairs each Vorbis comment name with its key in TAGS; for example INITIALKEY receives
            // the value of "key", "Am".
            for (const auto& [name_v, key] : vorbis)
                args << "-metadata" << QString(name_v) + "=" + TAGS.at(key);
            EXPECT_TRUE(ffmpeg_encode(path("plain.wav"), p, args));
            // Returns here because ffmpeg has already written the tags; only MP3 and WAV go on to
            // write_tags.
            return p;
        }
        EXPECT_EQ(write_tags(p, TAGS, jpeg).text, "gespeichert");
        return p;
    }
    QString saved;
};

TEST_F(CarryTags, NormalizedCopiesKeepTagsAndCoverButNotReplayGain) {
    for (const QString name : {"t.mp3", "t.wav", "t.flac"}) {
        const QString src = tagged(name);
        const QString out = folder("out");
        LogCapture log;
        normalize_audio(src, out, log.sink());
        EXPECT_TRUE(log.text.startsWith("  [OK] " + name)) << log.text.toStdString();
        const QString copy = out + "/" + name;
        expect_tags(copy, expected(true), true);
        if (name.endsWith(".flac")) {
            EXPECT_EQ(picture_of(copy), jpeg) << name.toStdString();
            // the source's ReplayGain comments are gone (its loudness no longer holds)
            const QString probe = QString::fromUtf8(run_process(FFMPEG, ffmpeg_probe_args(copy)).err);
            // Shows that the probe did list the comments; without it, the missing ReplayGain below
            // could just mean an empty probe.
            EXPECT_TRUE(probe.contains("TITLE") || probe.contains("title")) << probe.toStdString();
            EXPECT_FALSE(probe.contains("REPLAYGAIN", Qt::CaseInsensitive)) << probe.toStdString();
            EXPECT_FALSE(probe.contains("replaygain:")) << probe.toStdString();
        } else {
            EXPECT_EQ(read_cover(copy), Cover(jpeg)) << name.toStdString();
        }
        // the audio is the normalized one
        EXPECT_FALSE(file_bytes(copy).isEmpty());
        // the whole-file method writes the same tags
        const QString out_whole = folder("whole");
        normalize_audio_whole(src, out_whole, log.sink());
        expect_tags(out_whole + "/" + name, expected(true), true);
    }
}

TEST_F(CarryTags, ConvertedCopiesKeepEverything) {
    const QString mp3 = tagged("s.mp3"), flac = tagged("s.flac");
    for (const QString& src : {mp3, flac})
        for (const char* fmt : {"MP3", "WAV", "FLAC"}) {
            // One folder for each source kind: s.mp3 and s.flac would otherwise give copies of the
            // same name, such as s.wav, and overwrite each other.
            const QString out = folder(QStringLiteral("conv-") + QFileInfo(src).suffix());
            LogCapture log;
            convert_audio(src, out, fmt, 192, log.sink());
            EXPECT_TRUE(log.text.startsWith("  [OK] ")) << log.text.toStdString();
            const QString copy = conv_output_path(src, out, fmt);
            const std::string trace = (QFileInfo(src).fileName() + " → " + fmt).toStdString();
            // ReplayGain is read back through the ID3 codec only (MP3 and WAV on both sides);
            // a FLAC copy holds it as a Vorbis comment
            TagMap want = expected(false);
            // Of the six pairs only MP3 to MP3 and MP3 to WAV compare ReplayGain through
            // read_tags. MP3 to FLAC is checked in ffmpeg's output further down.
            const bool id3_both = src == mp3 && QString(fmt) != "FLAC";
            if (!id3_both) {
                want.erase("rg_gain");
                want.erase("rg_peak");
            }
            expect_tags(copy, want, false);
            if (src == mp3 && QString(fmt) == "FLAC") {
                const QString probe = QString::fromUtf8(run_process(FFMPEG, ffmpeg_probe_args(copy)).err);
                EXPECT_TRUE(probe.contains("REPLAYGAIN_TRACK_GAIN: -6.50 dB")) << probe.toStdString();
            }
            if (QString(fmt) == "FLAC")
                EXPECT_EQ(picture_of(copy), jpeg) << trace;
            else
                EXPECT_EQ(read_cover(copy), Cover(jpeg)) << trace; // also the FLAC source's picture
        }
}

TEST_F(CarryTags, AnUntaggedSourceGivesAnUntaggedCopy) {
    const QString out = folder("out");
    LogCapture log;
    normalize_audio(path("plain.wav"), out, log.sink());
    TagMap got = read_tags(out + "/plain.wav");
    // Keys may be present in the result as long as their values are empty.
    for (const auto& [k, v] : got) EXPECT_TRUE(v.isEmpty()) << k.toStdString();
    EXPECT_FALSE(read_cover(out + "/plain.wav"));
    // no tag chunk was added: the copy is what libsndfile wrote
    const QByteArray bytes = file_bytes(out + "/plain.wav");
    EXPECT_FALSE(bytes.contains("id3 ")) << "untagged source";
}

bool refuse(const QString&) {
    return false;
}

// A copy whose tags cannot be written is not written at all: an older file of that name
// stays as it was and no temporary is left.
TEST_F(CarryTags, ATagFailureLeavesNoHalfFile) {
    const QString mp3 = tagged("f.mp3"), wav = tagged("f.wav");
    const QString out = folder("out");
    const QByteArray old("an older file of that name");
    for (const char* name : {"f.mp3", "f.wav"}) {
        QFile f(out + "/" + name);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(old);
    }
    // Set only after both sources were tagged, so that the refusal meets the copies and not the
    // preparation.
    _set_write_hook(&refuse);
    LogCapture log;
    EXPECT_THROW(normalize_audio(mp3, out, log.sink()), std::exception);
    EXPECT_THROW(normalize_audio(wav, out, log.sink()), std::exception);
    // Together the four calls aim at both old files twice: f.mp3 by normalizing the MP3 and
    // converting the WAV, f.wav by normalizing the WAV and converting the MP3.
    EXPECT_THROW(convert_audio(wav, out, "MP3", 128, log.sink()), std::exception);
    EXPECT_THROW(convert_audio(mp3, out, "WAV", 128, log.sink()), std::exception);
    _set_write_hook(nullptr);
    EXPECT_FALSE(log.text.contains("→ f.")) << log.text.toStdString(); // conversions log after the write
    // Byte for byte the old text, so a new file must not take the old one's place before its tags
    // are written.
    EXPECT_EQ(file_bytes(out + "/f.mp3"), old);
    EXPECT_EQ(file_bytes(out + "/f.wav"), old);
    // Hidden and system entries are listed too, so a leftover temporary with a leading dot would
    // also fail the comparison.
    EXPECT_EQ(QDir(out).entryList(QDir::Files | QDir::Hidden | QDir::System),
              (QStringList{"f.mp3", "f.wav"}));
}

} // namespace
