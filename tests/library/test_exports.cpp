// The DJ-software exports: exact documents, locations, escapes that always parse, atomic
// writing.
#include "library/export_xml.h"
#include "library/exports.h"
#include "library/index.h"

#include "../tags/test_files.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;

namespace {

ExportTrack track(const QString& path, const TagMap& tags, qint64 size = 4096, qint64 frames = -1,
                  int rate = 0) {
    ExportTrack t;
    t.path = path;
    t.tags = tags;
    t.size = size;
    t.frames = frames;
    t.samplerate = rate;
    return t;
}

// Whether xmllint accepts the document; nothing when xmllint is not installed.
std::optional<bool> xmllint_accepts(const QByteArray& doc, QString* why = nullptr) {
    const QString lint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (lint.isEmpty()) return std::nullopt;
    QProcess p;
    p.start(lint, {QStringLiteral("--noout"), QStringLiteral("-")});
    p.write(doc);
    p.closeWriteChannel();
    if (!p.waitForFinished(30000)) return false;
    if (why) *why = QString::fromUtf8(p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(XmlWriter, LayoutAndEscapes) {
    XmlElement root = xml_element("R");
    root.attr("b", "2").attr("a", "1");
    XmlElement& c = root.add(xml_element("C"));
    c.add(xml_element("E")).attr("v", QString::fromUtf8("&<>\"\t\n\r\x01x\xef\xbf\xbe\xef\xbf\xbfü"));
    root.add(xml_element("D"));
    EXPECT_EQ(xml_document(root, "\n"),
              QByteArray("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                         "<R b=\"2\" a=\"1\">\n"
                         "  <C>\n"
                         "    <E v=\"&amp;&lt;&gt;&quot;&#9;&#10;&#13;x\xc3\xbc\" />\n"
                         "  </C>\n"
                         "  <D />\n"
                         "</R>"));
    EXPECT_TRUE(xml_document(root, "\r\n").contains("\r\n  <D />\r\n</R>"));
    // a lone surrogate cannot be written as UTF-8
    QString lone = QStringLiteral("a");
    lone += QChar(0xD800);
    lone += QStringLiteral("b");
    EXPECT_EQ(xml_attribute_escape(lone), QStringLiteral("ab"));
    EXPECT_EQ(xml_attribute_escape(QString::fromUtf8("\xf0\x9f\x8e\xb5")),
              QString::fromUtf8("\xf0\x9f\x8e\xb5"));
}

TEST(RekordboxExport, LocationsAndNumbers) {
    struct Loc {
        QString path;
        PathStyle style;
        QString url;
    };
    for (const Loc& l :
         {Loc{"/Users/dj/Music/My Song.mp3", PathStyle::Posix,
              "file://localhost/Users/dj/Music/My%20Song.mp3"},
          Loc{"/m/Ä b&c#%~_-.mp3", PathStyle::Posix, "file://localhost/m/%C3%84%20b%26c%23%25~_-.mp3"},
          Loc{"C:\\Music\\My Song.mp3", PathStyle::Windows, "file:///C:/Music/My%20Song.mp3"},
          Loc{"C:/Music/x.mp3", PathStyle::Windows, "file:///C:/Music/x.mp3"},
          Loc{"\\\\server\\share\\a b.mp3", PathStyle::Windows, "file://server/share/a%20b.mp3"}})
        EXPECT_EQ(rekordbox_location(l.path, l.style), l.url) << l.path.toStdString();
    struct Bpm {
        const char* tag;
        const char* out;
    };
    for (const Bpm& b : {Bpm{"128", "128.00"}, Bpm{"127.5", "127.50"}, Bpm{"abc", "0.00"}, Bpm{"nan", "0.00"},
                         Bpm{"inf", "0.00"}, Bpm{"", "0.00"}, Bpm{"1e3", "0.00"}, Bpm{" 90.126 ", "90.13"}})
        EXPECT_EQ(rekordbox_bpm(QString::fromLatin1(b.tag)), QString::fromLatin1(b.out)) << b.tag;
}

TEST(RekordboxExport, WholeDocument) {
    const std::vector<ExportTrack> tracks = {
        track("/m/a.mp3", {{"title", "A"},
                           {"artist", "X"},
                           {"album", "Al"},
                           {"genre", "House"},
                           {"tracknumber", "3/12"},
                           {"date", "2021"},
                           {"bpm", "127.5"},
                           {"comment", "c"},
                           {"key", "Am"}}),
        track("/m/no title.wav", {{"bpm", "abc"}}),
    };
    const QByteArray doc = rekordbox_xml(tracks, PathStyle::Posix);
    EXPECT_EQ(doc, QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>
<DJ_PLAYLISTS Version="1.0.0">
  <PRODUCT Name="rekordbox" Version="6.0.0" Company="Pioneer DJ" />
  <COLLECTION Entries="2">
    <TRACK TrackID="1" Name="A" Artist="X" Composer="" Album="Al" Genre="House" Kind="MP3 File" TrackNumber="3/12" Year="2021" AverageBpm="127.50" Comments="c" PlayCount="0" Rating="0" Location="file://localhost/m/a.mp3" Tonality="Am" Mix="" />
    <TRACK TrackID="2" Name="no title" Artist="" Composer="" Album="" Genre="" Kind="WAV File" TrackNumber="0" Year="0" AverageBpm="0.00" Comments="" PlayCount="0" Rating="0" Location="file://localhost/m/no%20title.wav" Tonality="" Mix="" />
  </COLLECTION>
  <PLAYLISTS>
    <NODE Type="0" Name="ROOT" Count="1">
      <NODE Name="All Tracks" Type="1" KeyType="0" Entries="2">
        <TRACK Key="1" />
        <TRACK Key="2" />
      </NODE>
    </NODE>
  </PLAYLISTS>
</DJ_PLAYLISTS>)"));
    EXPECT_TRUE(rekordbox_xml(tracks, PathStyle::Windows).contains("\r\n  <COLLECTION"));
}

TEST(TraktorExport, LocationsInTraktorsOwnForm) {
    struct Case {
        QString path;
        PathStyle style;
        QString dir, file, volume, key;
    };
    for (const Case& c : {
             Case{"/Users/dj/Music/track.mp3", PathStyle::Posix, "/:Users/:dj/:Music/:", "track.mp3",
                  "Macintosh HD", "Macintosh HD/:Users/:dj/:Music/:track.mp3"},
             Case{"/Volumes/USB Stick/Sets/a b.mp3", PathStyle::Posix, "/:Sets/:", "a b.mp3", "USB Stick",
                  "USB Stick/:Sets/:a b.mp3"},
             Case{"/x.mp3", PathStyle::Posix, "/:", "x.mp3", "Macintosh HD", "Macintosh HD/:x.mp3"},
             Case{"C:\\Music\\House\\track.mp3", PathStyle::Windows, "/:Music/:House/:", "track.mp3",
                  "C:", "C:/:Music/:House/:track.mp3"},
         }) {
        const TraktorLocation l = traktor_location(c.path, c.style);
        EXPECT_EQ(l.dir, c.dir) << c.path.toStdString();
        EXPECT_EQ(l.file, c.file);
        EXPECT_EQ(l.volume, c.volume);
        EXPECT_EQ(l.volume_id, c.volume);
        EXPECT_EQ(l.key, c.key);
    }
}

TEST(TraktorExport, WholeDocument) {
    const std::vector<ExportTrack> tracks = {
        track("/Users/dj/a.mp3", {{"artist", "X"}, {"genre", "G"}, {"bpm", "abc"}}, 5000),
        track("/Users/dj/b.mp3", {{"title", "B"}, {"bpm", "127.5"}}, 1023),
    };
    EXPECT_EQ(traktor_nml(tracks, PathStyle::Posix), QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>
<NML VERSION="19">
  <HEAD COMPANY="www.native-instruments.com" PROGRAM="Traktor Pro" />
  <COLLECTION ENTRIES="2">
    <ENTRY TITLE="" ARTIST="X">
      <LOCATION DIR="/:Users/:dj/:" FILE="a.mp3" VOLUME="Macintosh HD" VOLUMEID="Macintosh HD" />
      <INFO GENRE="G" FILESIZE="4" />
      <TEMPO BPM="abc" BPM_QUALITY="100" />
    </ENTRY>
    <ENTRY TITLE="B" ARTIST="">
      <LOCATION DIR="/:Users/:dj/:" FILE="b.mp3" VOLUME="Macintosh HD" VOLUMEID="Macintosh HD" />
      <INFO GENRE="" FILESIZE="0" />
      <TEMPO BPM="127.5" BPM_QUALITY="100" />
    </ENTRY>
  </COLLECTION>
  <SETS />
  <PLAYLISTS>
    <NODE TYPE="FOLDER" NAME="$ROOT">
      <SUBNODES COUNT="1">
        <NODE TYPE="PLAYLIST" NAME="Alle Tracks">
          <PLAYLIST ENTRIES="2" TYPE="LIST" UUID="">
            <ENTRY>
              <PRIMARYKEY TYPE="TRACK" KEY="Macintosh HD/:Users/:dj/:a.mp3" />
            </ENTRY>
            <ENTRY>
              <PRIMARYKEY TYPE="TRACK" KEY="Macintosh HD/:Users/:dj/:b.mp3" />
            </ENTRY>
          </PLAYLIST>
        </NODE>
      </SUBNODES>
    </NODE>
  </PLAYLISTS>
</NML>)"));
    // a file that vanished ends the export
    EXPECT_THROW(traktor_nml({track("/gone.mp3", {}, -1)}, PathStyle::Posix), std::runtime_error);
}

TEST(SeratoExport, LinesDurationsAndDisplayTexts) {
    const std::vector<ExportTrack> tracks = {
        track("/m/a.mp3", {{"artist", "X"}, {"title", "T"}}, 1, 441000, 44100),
        track("/m/no title.v1.wav", {}, 1, 44099, 44100),
        track("/m/c.flac", {{"artist", "Li\r\nne"}, {"title", "Br\neak\r"}}, 1, -1, 0),
    };
    EXPECT_EQ(serato_m3u(tracks, PathStyle::Posix), QByteArray("#EXTM3U\n"
                                                               "#EXTINF:10,X - T\n/m/a.mp3\n"
                                                               "#EXTINF:0,no title.v1\n/m/no title.v1.wav\n"
                                                               "#EXTINF:-1,Li ne - Br eak \n/m/c.flac"));
    EXPECT_EQ(serato_m3u({track("C:/M/a.mp3", {{"title", "T"}}, 1, 1, 1)}, PathStyle::Windows),
              QByteArray("#EXTM3U\r\n#EXTINF:1,T\r\nC:\\M\\a.mp3"));
}

TEST(Exports, HostileTagsStillParse) {
    const TagMap hostile = {{"title", QString::fromUtf8("ctl\x01\x1f&<>\"\ttab\nlf\r")},
                            {"artist", QString::fromUtf8("\xef\xbf\xbe\xef\xbf\xbf")},
                            {"genre", "&amp;"},
                            {"comment", "]]><!--"},
                            {"key", "<x/>"}};
    const std::vector<ExportTrack> tracks = {track("/m/&<>\"'.mp3", hostile)};
    for (const QByteArray& doc :
         {rekordbox_xml(tracks, PathStyle::Posix), traktor_nml(tracks, PathStyle::Posix)}) {
        EXPECT_FALSE(doc.contains('\x01'));
        EXPECT_TRUE(doc.contains("&amp;&lt;&gt;&quot;&#9;tab&#10;lf&#13;"));
        QString why;
        const std::optional<bool> ok = xmllint_accepts(doc, &why);
        if (!ok) GTEST_SKIP() << "xmllint not installed (package libxml2-utils)";
        EXPECT_TRUE(*ok) << why.toStdString() << doc.toStdString();
    }
}

class ExportFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    QString wav(const QString& rel, const TagMap& tags) {
        const QString p = path(rel);
        EXPECT_TRUE(write_file(p, wav_file({}, 16000)));
        EXPECT_EQ(write_tags(p, tags, std::nullopt), "gespeichert");
        return p;
    }
};

TEST_F(ExportFiles, FromDiskAndFromTheIndexAlike) {
    const QString a = wav("Ä b.wav", {{"title", "T"}, {"artist", "X"}, {"bpm", "128"}});
    const QString b = wav("c.wav", {{"bpm", "abc"}});
    const QStringList files{a, b, a};
    LibraryIndex index(1);
    index.fill(files);
    for (ExportKind kind :
         {ExportKind::Rekordbox, ExportKind::Traktor, ExportKind::Serato, ExportKind::Csv}) {
        const QString from_disk = path("disk.out"), from_index = path("index.out");
        write_export(kind, from_disk, files);
        write_export(kind, from_index, files, &index);
        EXPECT_EQ(read_file(from_disk), read_file(from_index)) << int(kind);
        EXPECT_FALSE(read_file(from_disk).isEmpty());
    }
    const QByteArray m3u = read_file(path("disk.out")); // the CSV was written last
    write_export(ExportKind::Serato, path("s.m3u"), files);
    // 16000 frames at 8 kHz: two seconds
    EXPECT_TRUE(read_file(path("s.m3u")).contains("#EXTINF:2,X - T\n" + a.toUtf8()))
        << read_file(path("s.m3u")).toStdString();
    EXPECT_FALSE(m3u.isEmpty());
}

TEST_F(ExportFiles, AFailedExportLeavesTheOlderFileAndALoadedFileIsRefused) {
    const QString a = wav("a.wav", {{"title", "T"}});
    const QString out = path("collection.nml");
    ASSERT_TRUE(write_file(out, "older collection"));
    // the file vanished: its size cannot be read
    EXPECT_THROW(write_export(ExportKind::Traktor, out, {a, path("gone.wav")}), std::runtime_error);
    EXPECT_EQ(read_file(out), QByteArray("older collection"));
    const QByteArray audio = read_file(a);
    for (ExportKind kind :
         {ExportKind::Rekordbox, ExportKind::Traktor, ExportKind::Serato, ExportKind::Csv}) {
        EXPECT_THROW(write_export(kind, a, {a}), std::runtime_error);
        // another spelling of the same file
        EXPECT_THROW(write_export(kind, path("./a.wav"), {a}), std::runtime_error);
    }
    EXPECT_EQ(read_file(a), audio);
    QFile::link(a, path("link.wav"));
    EXPECT_THROW(write_export(ExportKind::Serato, path("link.wav"), {a}), std::runtime_error);
    // no temporaries left behind
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".sorvane-").size(), 0);
}

} // namespace
