// Public test files of tag libraries: what our reader finds, and that a save keeps
// everything else in them.
#include "core/tags/tags.h"
#include "test_files.h"

#include <QDir>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;

namespace {

// The path ends in a slash, so a bare file name can be appended to it directly, as DATA + name
// does throughout.
const QString DATA = QStringLiteral(SORVANE_TESTDATA "/id3-public/");

// Returns bare names sorted by name, so callers put DATA in front themselves. A folder that does
// not exist yields an empty list rather than an error, which is why the saving test insists on a
// minimum count.
QStringList public_files(const QStringList& patterns) {
    return QDir(DATA).entryList(patterns, QDir::Files, QDir::Name);
}

// Trimmed values, empty ones left out: what a save of `m` reads back as.
TagMap saved(const TagMap& m) {
    TagMap out;
    // Both sides of a comparison go through this, so that a reader reporting an empty field equals
    // one leaving the key out. For example, {title: " Hi ", comment: ""} becomes {title: "Hi"}.
    for (const auto& [k, v] : m)
        if (!v.trimmed().isEmpty()) out[k] = v.trimmed();
    return out;
}

// Everything TagLib sees in a file apart from the fields of our map, as sorted
// "KEY=value" lines (a save puts the cover before other frames).
QStringList taglib_view(const QString& path) {
    QStringList out;
    // The second argument turns off the reading of audio properties; this view needs the tag
    // alone.
    TagLib::FileRef f(QFile::encodeName(path).constData(), false);
    // A file TagLib cannot open gives the same empty list as a file with nothing foreign in it.
    // Callers therefore compare views only when the one taken before the save had entries.
    if (f.isNull()) return out;
    const TagLib::PropertyMap props = f.file()->properties();
    for (const auto& [k, values] : props)
        for (const auto& v : values)
            out << QString::fromUtf8(k.toCString(true)) + "=" + QString::fromUtf8(v.toCString(true));
    // These are the frames TagLib cannot express as properties. They are listed by identifier, so
    // comparing two views shows whether such a frame is still there, not whether its content is
    // unchanged.
    for (const auto& u : props.unsupportedData())
        out << "unsupported:" + QString::fromUtf8(u.toCString(true));
    // The first group ends in "=", so it matches whole keys: TITLE= is dropped, while TITLESORT=
    // stays in the view. The second group has no end, so it matches by prefix, and UNKNOWN/TDA
    // also covers UNKNOWN/TDAT. A field added to the tag map needs its TagLib key here, or an edit
    // of it would look like a changed foreign frame.
    static const QRegularExpression ours(
        QStringLiteral("^(TITLE|ARTIST|ALBUM|ALBUMARTIST|DATE|TRACKNUMBER|GENRE|BPM|INITIALKEY|LABEL|"
                       "COMPOSER|COMMENT|ENERGY|"
                       "REPLAYGAIN_TRACK_GAIN|REPLAYGAIN_TRACK_PEAK)=|^unsupported:(POPM|TDAT|TIME|TRDA|APIC|"
                       "UNKNOWN/TDA|UNKNOWN/TIM|UNKNOWN/TRD)"));
    out.removeIf([](const QString& s) { return ours.match(s).hasMatch(); });
    // version-2.2 frames come back under their version-2.3 names
    out.replaceInStrings(QStringLiteral("unsupported:UNKNOWN/RVAD"),
                         QStringLiteral("unsupported:UNKNOWN/RVA"));
    // Sorting comes after the renaming, so both views are ordered by the final names and the order
    // of frames in the file plays no part.
    out.sort();
    return out;
}

} // namespace

// The maps are compared exactly, without trimming or dropping blanks. A key present with an empty
// value thus differs from an absent key, which is what the empty comment in one of the cases pins
// down.
TEST(PublicFiles, WhatTheReaderFinds) {
    SKIP_WITHOUT_TESTDATA(DATA);
    const struct {
        const char* file;
        TagMap tags;
        qsizetype cover_bytes; // -1: none
    } cases[] = {
        // version 2.3 with tag-wide unsynchronisation and UTF-16 texts
        {"mutagen__id3v23_unsynch.id3",
         {{"album", "100% Jazz"},
          {"artist", "Nina Simone"},
          {"title", "My babe just cares for me"},
          {"tracknumber", "03"}},
         -1},
        // version 2.4 extended header
        {"mutagen__id3v24_extended_header.id3",
         {{"album", "Mutagen Bug Reports"},
          {"artist", "Snild Dolkow"},
          {"comment", "This is a comment!"},
          {"date", "2023"},
          {"genre", "Relaxation..? :)"},
          {"title", "One Second of Silence"},
          {"tracknumber", "1"}},
         -1},
        // version 2.4 frame unsynchronisation
        {"taglib__unsynch24.id3", {{"title", "Hi"}}, -1},
        // only iTunes' technical comments: no comment text
        {"taglib__broken-tenc.id3",
         {{"album", "1985"},
          {"artist", "A Ha"},
          {"comment", ""},
          {"date", "1985"},
          {"genre", "80s"},
          {"title", "Take On Me"},
          {"tracknumber", "1"}},
         -1},
        // version 2.2 tag
        {"mutagen__id3v22-test.mp3",
         {{"album", "Hymns for the Exiled"},
          {"artist", "Anais Mitchell"},
          {"comment", "Waterbug Records, www.anaismitchell.com"},
          {"date", "2004"},
          {"title", "cosmic american"},
          {"tracknumber", "3/11"}},
         -1},
        // compressed picture frame with a data-length indicator
        {"taglib__compressed_id3_frame.mp3",
         {{"album", "<Undefined>"},
          {"artist", "Moby"},
          {"genre", "Techno-Dance"},
          {"title", "Braveheart Theme (Techno remix"}},
         86414},
        {"taglib__itunes10.mp3",
         {{"album", "Album"},
          {"albumartist", "Album Artist"},
          {"artist", "Artist"},
          {"bpm", "180"},
          {"comment", "Comments"},
          {"composer", "Composer"},
          {"date", "2011"},
          {"genre", "Heavy Metal"},
          {"title", "iTunes10MP3"},
          {"tracknumber", "1/10"}},
         2315},
        {"mutagen__silence-2s-PCM-16000-08-ID3v23.wav",
         {{"album", "Quod Libet Test Data"},
          {"artist", "piman / jzig"},
          {"date", "2004"},
          {"genre", "Silence"},
          {"title", "Silence"},
          {"tracknumber", "02/10"}},
         150},
        {"taglib__duplicate_tags.wav", {{"album", "Album1"}, {"artist", "Artist1"}, {"title", "Title1"}}, -1},
        {"mutagen__no-tags.mp3", {}, -1},
        {"mutagen__emptyfile.mp3", {}, -1},
    };
    for (const auto& c : cases) {
        const QString p = DATA + c.file;
        // Some cases expect an empty map and no cover, which a mistyped file name would also
        // produce. Checking that the file exists keeps those cases from passing for the wrong
        // reason.
        ASSERT_TRUE(QFile::exists(p)) << c.file;
        // An .id3 file is a bare tag with no audio behind it, and its extension is not one the
        // file layer takes for MP3 or WAV. Its bytes go straight to the codec functions, while the
        // other files take the path through read_tags and read_cover.
        const bool raw = p.endsWith(".id3");
        const QByteArray bytes = read_file(p);
        EXPECT_EQ(raw ? _read_id3v2(bytes) : read_tags(p), c.tags) << c.file;
        const Cover cover = raw ? _extract_cover_from_id3v2(bytes) : read_cover(p);
        // No cover maps to -1, so a cover that is present but empty would count as 0 and still be
        // told apart.
        EXPECT_EQ(cover ? cover->size() : -1, c.cover_bytes) << c.file;
    }
}

TEST(PublicFiles, SavingUnchangedKeepsEverything) {
    SKIP_WITHOUT_TESTDATA(DATA);
    QTemporaryDir dir;
    const QStringList names = public_files({"*.mp3", "*.wav"});
    // With an empty folder the loop below would run zero times and the test would pass without
    // having checked a file.
    ASSERT_GE(names.size(), 10) << "too few public MP3 and WAV files in " << DATA.toStdString();
    for (const QString& name : names) {
        SCOPED_TRACE(name.toStdString());
        const QString p = dir.filePath(name);
        ASSERT_TRUE(QFile::copy(DATA + name, p));
        // QFile::copy takes the permissions of the source along. If the test data is read-only,
        // the copy has to be made writable first, or the save would fail for that reason alone.
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner);
        // Bytes, map, cover and TagLib's view are all taken before the write, because the write
        // replaces the file they are compared with.
        const QByteArray before_bytes = read_file(p);
        const TagMap before = read_tags(p);
        const Cover cover = read_cover(p);
        const QStringList view = taglib_view(p);
        const QString r = write_tags(p, before, cover).text;
        // this one declares a tag longer than the file
        if (name == "taglib__w000.mp3") {
            // The general branch below accepts a refusal but does not demand one. This check
            // demands it for the one file where a successful save would be wrong.
            EXPECT_TRUE(r.startsWith("Fehler: ")) << r.toStdString();
        }
        if (r != "gespeichert") {
            // refused writes leave the file as it was
            EXPECT_TRUE(r.startsWith("Fehler: ") || r == "Ungültige WAV-Datei") << r.toStdString();
            EXPECT_EQ(read_file(p), before_bytes);
            continue;
        }
        EXPECT_EQ(saved(read_tags(p)), saved(before));
        EXPECT_EQ(read_cover(p), cover);
        // a second save changes nothing more
        const QByteArray once = read_file(p);
        // The second save is fed with what the first one left in the file, not with the original
        // map, so any value that shifts a little on every round trip would show up as different
        // bytes.
        ASSERT_EQ(write_tags(p, read_tags(p), read_cover(p)).text, "gespeichert");
        EXPECT_EQ(read_file(p), once);
        // what else TagLib sees is kept too (some of these files it cannot read before)
        if (!view.isEmpty()) {
            EXPECT_EQ(taglib_view(p), view);
        }
    }
}

TEST(PublicFiles, EditingKeepsForeignFrames) {
    SKIP_WITHOUT_TESTDATA(DATA);
    QTemporaryDir dir;
    for (const char* name :
         {"taglib__005411.id3", "taglib__broken-tenc.id3", "mutagen__id3v24_extended_header.id3",
          "taglib__rare_frames.mp3", "taglib__toc_many_children.mp3"}) {
        SCOPED_TRACE(name);
        // tags alone become the head of an MP3
        const QString p = dir.filePath(QString::fromLatin1(name) + ".mp3");
        ASSERT_TRUE(QFile::exists(DATA + name));
        ASSERT_TRUE(write_file(p, read_file(DATA + name) + mpeg_audio()));
        const QStringList view = taglib_view(p);
        // The save takes the map as the complete new state of its fields, so the test edits what
        // was read instead of passing the title alone, which would drop the others.
        TagMap m = read_tags(p);
        // The check mark does not exist in Latin-1, so this title has to be stored in a Unicode
        // encoding to read back equal.
        m["title"] = QString::fromUtf8("Neuer Titel ✓");
        ASSERT_EQ(write_tags(p, m, read_cover(p)).text, "gespeichert");
        EXPECT_EQ(saved(read_tags(p)), saved(m));
        if (!view.isEmpty()) {
            EXPECT_EQ(taglib_view(p), view);
        }
        EXPECT_TRUE(read_file(p).endsWith(mpeg_audio()));
    }
}

namespace {

AudioSummary taglib_summary(const QString& path) {
    AudioSummary a;
    TagLib::FileRef f(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Average);
    // The properties belong to the FileRef and end with it, so the numbers are copied out while f
    // is alive. If the file cannot be opened or has no properties, the default summary is
    // returned.
    if (const TagLib::AudioProperties* p = f.isNull() ? nullptr : f.audioProperties())
        a = {true, p->lengthInMilliseconds(), p->bitrate(), p->sampleRate(), p->channels()};
    return a;
}

// Comparing one string instead of five fields makes a failure print both complete summaries.
std::string shown(const AudioSummary& a) {
    return QStringLiteral("%1 %2 ms %3 kbps %4 Hz %5 ch")
        .arg(a.known)
        .arg(a.length_ms)
        .arg(a.bitrate)
        .arg(a.samplerate)
        .arg(a.channels)
        .toStdString();
}

} // namespace

// Where the tag read brings TagLib's audio properties along, they are the ones TagLib gives
// on its own look at the file; where it cannot be sure of that, it leaves them to the caller.
TEST(PublicFiles, AudioPropertiesAlongWithTheTagsAreTagLibsOwn) {
    QTemporaryDir dir;
    const QByteArray frames = frame("TIT2", text0("Night")) + frame("TPE1", text0("Kora"));
    // The picture frame's head is an encoding byte, the MIME type with its NUL, the picture type
    // and an empty description: 1 + 11 + 1 + 1 = 14 bytes. The explicit length is needed because
    // the text holds NUL bytes.
    const QByteArray cover = frame("APIC", QByteArray("\0image/jpeg\0\3\0", 14) + QByteArray(3000, 'c'));
    // The footer repeats the header with its mark reversed: 3 bytes of mark, 3 of version and
    // flags, 4 of size, 10 in all. The size counts the frames and not the footer, so audio starts
    // ten bytes later than the size alone suggests.
    const QByteArray footer4 = "3DI" + QByteArray("\4\0\x10", 3) + _syncsafe_enc(uint32_t(frames.size()));
    const struct {
        const char* name;
        QByteArray bytes;
        bool along;
    } made[] = {
        {"tag.mp3", tag(3, frames) + mpeg_audio(40), true},
        {"cover and padding.mp3", tag(3, frames + cover + QByteArray(500, '\0')) + mpeg_audio(40), true},
        {"id3v1 after.mp3", tag(3, frames) + mpeg_audio(40) + id3v1("Night"), true},
        {"version 2.4 footer.mp3", tag(4, frames, 0x10) + footer4 + mpeg_audio(40), true},
        {"footer flag in 2.3.mp3", tag(3, frames, 0x10) + mpeg_audio(40), false},
        {"no tag.mp3", mpeg_audio(40), false},
        {"junk before the tag.mp3", "junk" + tag(3, frames) + mpeg_audio(40), false},
        {"tag cut short.mp3", tag(3, frames + QByteArray(100, '\0')).left(40), false},
        {"song.flac", flac_file({"TITLE=Night"}), true},
        {"song.wav", wav_file(), false},
    };
    QStringList files;
    for (const auto& m : made) {
        const QString p = dir.filePath(QString::fromUtf8(m.name));
        ASSERT_TRUE(write_file(p, m.bytes));
        // A fresh optional for each file, so a value found afterwards can only come from this
        // call.
        std::optional<AudioSummary> audio;
        read_tag_data(p, audio);
        EXPECT_EQ(audio.has_value(), m.along) << m.name;
        files << p;
    }
    // The downloaded files are an extra here. Without them the test still runs on the files it
    // builds itself.
    if (QDir(DATA).exists()) {
        for (const QString& name : public_files({"*.mp3", "*.wav"})) files << DATA + name;
    }
    for (const QString& p : files) {
        std::optional<AudioSummary> audio;
        read_tag_data(p, audio);
        // An empty optional is a permitted answer, so for the public files only the values
        // actually delivered are compared; which of the built files must deliver was settled in
        // the first loop.
        if (audio) EXPECT_EQ(shown(*audio), shown(taglib_summary(p))) << p.toStdString();
    }
}
