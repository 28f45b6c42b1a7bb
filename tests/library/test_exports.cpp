// The DJ-software exports: exact documents, locations, escapes that always parse, atomic
// writing.
#include "core/library/entry.h"
#include "core/library/export_xml.h"
#include "core/library/exports.h"
#include "core/library/index.h"

#include "../tags/test_files.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

using namespace sorvane;
using namespace tagtest;

namespace {

// The defaults describe a file that exists but has an unknown length: frames -1 and rate 0. A size
// of -1 stands for a file whose size could not be read.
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

// A track with File info's technical data.
ExportTrack rich(const QString& path, const TagMap& tags, qint64 size, qint64 seconds, int kbps, int rate) {
    // The frame count stays unknown here, as the length is given directly in whole seconds.
    ExportTrack t = track(path, tags, size, -1, rate);
    t.seconds = seconds;
    t.kbps = kbps;
    return t;
}

// Whether xmllint accepts the document; nothing when xmllint is not installed.
std::optional<bool> xmllint_accepts(const QByteArray& doc, QString* why = nullptr) {
    // The result has three states, so callers can tell a refused document from a machine without
    // xmllint.
    const QString lint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (lint.isEmpty()) return std::nullopt;
    QProcess p;
    // The "-" makes xmllint read the document from standard input, and --noout limits its output
    // to the errors.
    p.start(lint, {QStringLiteral("--noout"), QStringLiteral("-")});
    p.write(doc);
    // This is the end of input for xmllint. Without it the process would wait for more data until
    // the timeout below.
    p.closeWriteChannel();
    // Running out of time counts as a refusal, not as a missing tool.
    if (!p.waitForFinished(30000)) return false;
    if (why) *why = QString::fromUtf8(p.readAllStandardError());
    // Both tests are needed, because the exit code means something only after a normal exit.
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

TEST(XmlWriter, LayoutAndEscapes) {
    XmlElement root = xml_element("R");
    // attr() can be chained, and attributes are written in the order they were added: b stays
    // before a.
    root.attr("b", "2").attr("a", "1");
    // add() hands back the child that sits inside root, so what is added to c afterwards appears
    // in the document.
    XmlElement& c = root.add(xml_element("C"));
    // XML 1.0 cannot hold U+0001, U+FFFE and U+FFFF even as references, so they are dropped. Tab,
    // line feed and carriage return become numeric references, because a parser turns literal ones
    // in an attribute into blanks.
    c.add(xml_element("E")).attr("v", QString::fromUtf8("&<>\"\t\n\r\x01x\xef\xbf\xbe\xef\xbf\xbfü"));
    root.add(xml_element("D"));
    // An element without children closes itself, each level is indented by two blanks, and no line
    // break follows the root.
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
    // 0xD800 is the first half of a surrogate pair. Without its second half it is removed and the
    // text around it closes up; the complete pair checked below passes unchanged.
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
    // Slashes stay and other special characters are encoded as their UTF-8 bytes, so Ä becomes
    // %C3%84. An open # would start a fragment and an open % would read as an escape. On Windows
    // backslashes turn into slashes, the colon of the drive stays, and the server of a network
    // path takes the place of localhost.
    for (const Loc& l :
         {Loc{"/Users/dj/Music/My Song.mp3", PathStyle::MacOS,
              "file://localhost/Users/dj/Music/My%20Song.mp3"},
          Loc{"/m/Ä b&c#%~_-.mp3", PathStyle::MacOS, "file://localhost/m/%C3%84%20b%26c%23%25~_-.mp3"},
          Loc{"/home/dj/a\nb\x01.mp3", PathStyle::Linux, "file://localhost/home/dj/a%0Ab%01.mp3"},
          // Rekordbox's own form on Windows
          Loc{"C:\\Music\\My Song.mp3", PathStyle::Windows, "file://localhost/C:/Music/My%20Song.mp3"},
          Loc{"C:/Music/x.mp3", PathStyle::Windows, "file://localhost/C:/Music/x.mp3"},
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

TEST(RekordboxExport, WholeNumbersRatingsAndClassicKeys) {
    // The same input goes to both functions, which shows where they part: "2021" is valid as
    // either, while "2021-05-03" is a year and no track number.
    struct Case {
        const char* in;
        const char* track;
        const char* year;
    };
    for (const Case& c :
         {Case{"3/12", "3", "0"}, Case{"03", "3", "0"}, Case{" 7 ", "7", "0"}, Case{"", "0", "0"},
          Case{"A1", "0", "0"}, Case{"-2", "0", "0"}, Case{"2021-05-03", "0", "2021"},
          Case{"2021", "2021", "2021"}, Case{"03.05.1999", "0", "1999"}, Case{"20210503", "20210503", "0"},
          Case{"99999999999", "0", "0"}}) {
        // The number before a slash counts, without leading zeros: "3/12" and "03" both give 3.
        // Signs, letters and values too large for a 32-bit integer give 0.
        EXPECT_EQ(rekordbox_track_number(QString::fromUtf8(c.in)), QLatin1String(c.track)) << c.in;
        // The year is a group of exactly four digits at either end, as in "03.05.1999". Eight
        // digits in a row hold no such group, so "20210503" gives 0.
        EXPECT_EQ(rekordbox_year(QString::fromUtf8(c.in)), QLatin1String(c.year)) << c.in;
    }
    struct Rating {
        const char* in;
        int out;
    };
    // One star is worth 51, so 3 stars give 153 and 5 give 255. Text that is no whole rating from
    // 1 to 5 gives 0, "05" included.
    for (const Rating& r : {Rating{"1", 51}, Rating{"3", 153}, Rating{" 5 ", 255}, Rating{"0", 0},
                            Rating{"6", 0}, Rating{"4.5", 0}, Rating{"05", 0}, Rating{"", 0}})
        EXPECT_EQ(rating_255(QString::fromLatin1(r.in)), r.out) << r.in;
    struct Key {
        const char* in;
        const char* classic;
        // The value is -1 when the text is no known key; 0 cannot serve for that, as it means C
        // major.
        int traktor;
    };
    // Open Key 1m is Camelot 8A (A minor); Traktor counts C..B major 0-11, Cm..Bm 12-23
    for (const Key& k :
         {Key{"Am", "Am", 21}, Key{" Am ", "Am", 21}, Key{"8A", "Am", 21}, Key{"08a", "Am", 21},
          Key{"1m", "Am", 21}, Key{"1d", "C", 0}, Key{"8B", "C", 0}, Key{"11A", "F#m", 18},
          Key{"Gbm", "Gbm", 18}, Key{"Db", "Db", 1}, Key{"12B", "E", 4}, Key{"10m", "Cm", 12},
          Key{"7d", "F#", 6}, Key{"6d", "B", 11}, Key{"B", "B", 11}, Key{"13A", "13A", -1},
          Key{"am", "am", -1}, Key{"A minor", "A minor", -1}, Key{"", "", -1}}) {
        // Camelot and Open Key codes become key names, while a name keeps its own spelling, so Gbm
        // does not turn into F#m. Unknown text such as "13A" or "am" comes back unchanged.
        EXPECT_EQ(classic_key(QString::fromLatin1(k.in)), QLatin1String(k.classic)) << k.in;
        // Minor keys start at 12 and add the semitones above C: A is 9, so Am is 21, and F# is 6,
        // so F#m and Gbm are both 18.
        EXPECT_EQ(traktor_key_index(QString::fromLatin1(k.in)), k.traktor) << k.in;
    }
}

TEST(RekordboxExport, WholeDocument) {
    // The first track fills the fields, the second has little more than a path and so shows what
    // stands in for missing values.
    const std::vector<ExportTrack> tracks = {
        rich("/m/a.mp3",
             {{"title", "A"},
              {"artist", "X"},
              {"composer", "Co"},
              {"album", "Al"},
              {"genre", "House"},
              {"tracknumber", "3/12"},
              {"date", "2021-05-03"},
              {"bpm", "127.5"},
              {"comment", "c"},
              {"key", "8A"},
              {"rating", "4"},
              {"publisher", "Lab"}},
             4096, 187, 320, 44100),
        track("/m/no title.wav", {{"bpm", "abc"}}),
    };
    const QByteArray doc = rekordbox_xml(tracks, PathStyle::MacOS);
    // Unknown TotalTime, BitRate and SampleRate are left out, but a missing track number, year or
    // tempo is written as zero. A missing title becomes the file name without its extension.
    // TrackIDs count from 1 in list order, and the playlist refers to them. Rating 4 becomes 4 *
    // 51 = 204.
    EXPECT_EQ(doc, QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>
<DJ_PLAYLISTS Version="1.0.0">
  <PRODUCT Name="rekordbox" Version="6.0.0" Company="Pioneer DJ" />
  <COLLECTION Entries="2">
    <TRACK TrackID="1" Name="A" Artist="X" Composer="Co" Album="Al" Genre="House" Kind="MP3 File" Size="4096" TotalTime="187" TrackNumber="3" Year="2021" AverageBpm="127.50" BitRate="320" SampleRate="44100" Comments="c" PlayCount="0" Rating="204" Location="file://localhost/m/a.mp3" Tonality="Am" Label="Lab" Mix="" />
    <TRACK TrackID="2" Name="no title" Artist="" Composer="" Album="" Genre="" Kind="WAV File" Size="4096" TrackNumber="0" Year="0" AverageBpm="0.00" Comments="" PlayCount="0" Rating="0" Location="file://localhost/m/no%20title.wav" Tonality="" Label="" Mix="" />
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
    // The path style also picks the line ending: CRLF for Windows, a plain line feed for the other
    // two.
    EXPECT_TRUE(rekordbox_xml(tracks, PathStyle::Windows).contains("\r\n  <COLLECTION"));
    EXPECT_EQ(rekordbox_xml(tracks, PathStyle::Linux), doc);
}

TEST(TraktorExport, LocationsInTraktorsOwnForm) {
    struct Case {
        QString path;
        PathStyle style;
        QString dir, file, volume, key;
    };
    // Each folder name follows a "/:" and one more "/:" closes DIR. On macOS a path below /Volumes
    // takes the next folder as its volume and drops both from DIR; other paths belong to
    // "Macintosh HD". On Windows the drive is the volume. On Linux /Volumes is a folder like
    // others.
    for (const Case& c : {
             Case{"/Users/dj/Music/track.mp3", PathStyle::MacOS, "/:Users/:dj/:Music/:", "track.mp3",
                  "Macintosh HD", "Macintosh HD/:Users/:dj/:Music/:track.mp3"},
             Case{"/Volumes/USB Stick/Sets/a b.mp3", PathStyle::MacOS, "/:Sets/:", "a b.mp3", "USB Stick",
                  "USB Stick/:Sets/:a b.mp3"},
             Case{"/x.mp3", PathStyle::MacOS, "/:", "x.mp3", "Macintosh HD", "Macintosh HD/:x.mp3"},
             Case{"C:\\Music\\House\\track.mp3", PathStyle::Windows, "/:Music/:House/:", "track.mp3",
                  "C:", "C:/:Music/:House/:track.mp3"},
             // Linux: no volume; DIR without its colons + FILE is the path (Mixxx's reading)
             Case{"/home/dj/Music/a b.mp3", PathStyle::Linux, "/:home/:dj/:Music/:", "a b.mp3", "",
                  "/:home/:dj/:Music/:a b.mp3"},
             Case{"/Volumes/USB/x.mp3", PathStyle::Linux, "/:Volumes/:USB/:", "x.mp3", "",
                  "/:Volumes/:USB/:x.mp3"},
         }) {
        const TraktorLocation l = traktor_location(c.path, c.style);
        EXPECT_EQ(l.dir, c.dir) << c.path.toStdString();
        EXPECT_EQ(l.file, c.file);
        EXPECT_EQ(l.volume, c.volume);
        EXPECT_EQ(l.volume_id, c.volume);
        // The key is volume, DIR and file name joined. Playlist entries name their track by it, so
        // it must match the LOCATION of the collection.
        EXPECT_EQ(l.key, c.key);
    }
}

TEST(TraktorExport, WholeDocument) {
    // a has an unusable tempo and no title. b has a size just below 1024, a key in wrong case and
    // a rating out of range. c is complete. d has a track number, date and tempo that are all
    // unusable.
    const std::vector<ExportTrack> tracks = {
        track("/Users/dj/a.mp3", {{"artist", "X"}, {"genre", "G"}, {"bpm", "abc"}}, 5000),
        track("/Users/dj/b.mp3", {{"title", "B"}, {"bpm", "127.5"}, {"key", "am"}, {"rating", "6"}}, 1023),
        rich("/Users/dj/c.mp3",
             {{"title", "C"},
              {"artist", "Y"},
              {"album", "Al"},
              {"tracknumber", "07/12"},
              {"date", "2019-03-08"},
              {"comment", "cm"},
              {"key", "1m"},
              {"rating", "5"},
              {"publisher", "Lab"},
              {"genre", "Techno"},
              {"bpm", " 128 "}},
             10240, 301, 320, 44100),
        track("/Users/dj/d.mp3", {{"tracknumber", "x"}, {"date", "2019-13-01"}, {"bpm", "0"}}, 1),
    };
    // FILESIZE is in whole units of 1024 bytes, cut off: 5000 gives 4 and 1023 gives 0. BITRATE is
    // in bits per second, so 320 becomes 320000. A value that cannot be used leaves out its
    // attribute or element, as with TEMPO for "abc" and "0". The unknown key "am" is still written
    // as KEY text but gets no MUSICAL_KEY. Unlike in the Rekordbox document, a missing title stays
    // empty.
    EXPECT_EQ(traktor_nml(tracks, PathStyle::MacOS), QByteArray(R"(<?xml version="1.0" encoding="utf-8"?>
<NML VERSION="19">
  <HEAD COMPANY="www.native-instruments.com" PROGRAM="Traktor Pro" />
  <COLLECTION ENTRIES="4">
    <ENTRY TITLE="" ARTIST="X">
      <LOCATION DIR="/:Users/:dj/:" FILE="a.mp3" VOLUME="Macintosh HD" VOLUMEID="Macintosh HD" />
      <INFO GENRE="G" FILESIZE="4" />
    </ENTRY>
    <ENTRY TITLE="B" ARTIST="">
      <LOCATION DIR="/:Users/:dj/:" FILE="b.mp3" VOLUME="Macintosh HD" VOLUMEID="Macintosh HD" />
      <INFO GENRE="" KEY="am" FILESIZE="0" />
      <TEMPO BPM="127.5" BPM_QUALITY="100" />
    </ENTRY>
    <ENTRY TITLE="C" ARTIST="Y">
      <LOCATION DIR="/:Users/:dj/:" FILE="c.mp3" VOLUME="Macintosh HD" VOLUMEID="Macintosh HD" />
      <ALBUM TRACK="7" TITLE="Al" />
      <INFO BITRATE="320000" GENRE="Techno" LABEL="Lab" COMMENT="cm" KEY="1m" PLAYTIME="301" RANKING="255" RELEASE_DATE="2019/3/8" FILESIZE="10" />
      <TEMPO BPM="128" BPM_QUALITY="100" />
      <MUSICAL_KEY VALUE="21" />
    </ENTRY>
    <ENTRY TITLE="" ARTIST="">
      <LOCATION DIR="/:Users/:dj/:" FILE="d.mp3" VOLUME="Macintosh HD" VOLUMEID="Macintosh HD" />
      <INFO GENRE="" FILESIZE="0" />
    </ENTRY>
  </COLLECTION>
  <SETS />
  <PLAYLISTS>
    <NODE TYPE="FOLDER" NAME="$ROOT">
      <SUBNODES COUNT="1">
        <NODE TYPE="PLAYLIST" NAME="Alle Tracks">
          <PLAYLIST ENTRIES="4" TYPE="LIST" UUID="">
            <ENTRY>
              <PRIMARYKEY TYPE="TRACK" KEY="Macintosh HD/:Users/:dj/:a.mp3" />
            </ENTRY>
            <ENTRY>
              <PRIMARYKEY TYPE="TRACK" KEY="Macintosh HD/:Users/:dj/:b.mp3" />
            </ENTRY>
            <ENTRY>
              <PRIMARYKEY TYPE="TRACK" KEY="Macintosh HD/:Users/:dj/:c.mp3" />
            </ENTRY>
            <ENTRY>
              <PRIMARYKEY TYPE="TRACK" KEY="Macintosh HD/:Users/:dj/:d.mp3" />
            </ENTRY>
          </PLAYLIST>
        </NODE>
      </SUBNODES>
    </NODE>
  </PLAYLISTS>
</NML>)"));
    // a file that vanished ends the export
    EXPECT_THROW(traktor_nml({track("/gone.mp3", {}, -1)}, PathStyle::MacOS), std::runtime_error);
    struct Date {
        const char* in;
        const char* out;
    };
    // A missing month or day becomes 1, a time of day is cut off and leading zeros go. A day that
    // the calendar does not have, such as 2021-02-30, gives nothing instead of a neighbouring
    // date.
    for (const Date& d : {Date{"2021", "2021/1/1"}, Date{"2021-05", "2021/5/1"},
                          Date{"2021-05-03", "2021/5/3"}, Date{"2021-05-03T12:00", "2021/5/3"},
                          Date{"2021-02-30", ""}, Date{"21", ""}, Date{"May 2021", ""}, Date{"", ""}})
        EXPECT_EQ(traktor_release_date(QString::fromLatin1(d.in)), QLatin1String(d.out)) << d.in;
}

// What a format cannot hold is left out, never written wrongly: a name that was not UTF-8
// (it arrives with U+FFFD and names no file), a line break in an M3U path, a control
// character XML cannot carry in a Traktor path, a colon in a folder for Mixxx on Linux.
TEST(Exports, PathsAFormatCannotHoldAreLeftOut) {
    struct Case {
        QString path;
        qint64 size;
        // Each flag says whether that format keeps the path; false means it must turn up in the
        // list of left-out files.
        bool rekordbox, traktor, serato; // kept
    };
    const QString lossy = QStringLiteral("/m/a") + QChar(0xFFFD) + QStringLiteral(".mp3");
    // The size separates the two lossy cases: with -1 no file answers to the name and it is left
    // out, with 10 the replacement character is really part of the name and the file is kept.
    for (const Case& c : {
             Case{lossy, -1, false, false, false},
             Case{lossy, 10, true, true, true}, // a real file of that name
             Case{"/m/line\nbreak.mp3", 10, true, true, false},
             Case{"/m/cr\r.mp3", 10, true, true, false},
             Case{"/m/ctl\x01.mp3", 10, true, false, true},
             Case{"/m/tab\t.mp3", 10, true, true, true},
             Case{"/m/a:b/x.mp3", 10, true, false, true},
             Case{"/m/a:b.mp3", 10, true, true, true},
             Case{QStringLiteral("/m/half") + QChar(0xD800) + QStringLiteral(".mp3"), 10, false, false,
                  false},
         }) {
        // The ordinary track next to the odd one gives a count of 2 or 1, and shows that leaving
        // out a path removes only that path.
        const std::vector<ExportTrack> tracks = {track("/m/ok.mp3", {}, 10), track(c.path, {}, c.size)};
        const std::string what = c.path.toStdString();
        // There is one list per format, because the same path can be kept by one and left out by
        // another.
        std::vector<LeftOut> r, t, s;
        const QByteArray rb = rekordbox_xml(tracks, PathStyle::Linux, &r);
        const QByteArray nml = traktor_nml(tracks, PathStyle::Linux, &t);
        const QByteArray m3u = serato_m3u(tracks, PathStyle::Linux, &s);
        EXPECT_EQ(r.size(), c.rekordbox ? 0u : 1u) << what;
        EXPECT_EQ(t.size(), c.traktor ? 0u : 1u) << what;
        EXPECT_EQ(s.size(), c.serato ? 0u : 1u) << what;
        // The counts in the documents must match the tracks written, not the tracks handed in, or
        // a reader would expect one too many.
        EXPECT_TRUE(rb.contains(c.rekordbox ? "Entries=\"2\"" : "Entries=\"1\"")) << what;
        EXPECT_TRUE(nml.contains(c.traktor ? "ENTRIES=\"2\"" : "ENTRIES=\"1\"")) << what;
        // An M3U has no count of its own, so its #EXTINF lines are counted.
        EXPECT_EQ(m3u.count("#EXTINF"), c.serato ? 2 : 1) << what;
        for (const auto* l : {&r, &t, &s})
            if (!l->empty()) {
                EXPECT_EQ(l->front().path, c.path);
                EXPECT_FALSE(l->front().why.isEmpty());
            }
        // what is written stays well-formed and the ordinary file is always there
        EXPECT_TRUE(m3u.endsWith("/m/ok.mp3") || m3u.contains("/m/ok.mp3\n")) << what;
        for (const QByteArray& doc : {rb, nml}) {
            QString why;
            // The condition only asks whether there is an answer. Without xmllint the check is
            // passed over, while a refusal still enters the branch and fails on *ok.
            if (const std::optional<bool> ok = xmllint_accepts(doc, &why))
                EXPECT_TRUE(*ok) << why.toStdString();
        }
    }
    // on macOS a colon in a folder is a plain character of Traktor's DIR
    std::vector<LeftOut> mac;
    // On Linux the colons of DIR are stripped to get the path back, so one inside a folder name
    // would be lost. The file name is not stripped, which is why /m/a:b.mp3 is kept there.
    traktor_nml({track("/m/a:b/x.mp3", {}, 10)}, PathStyle::MacOS, &mac);
    EXPECT_TRUE(mac.empty());
    // a lossy name never ends the Traktor export, as a vanished file does
    EXPECT_NO_THROW(traktor_nml({track(lossy, {}, -1)}, PathStyle::Linux));
}

TEST(SeratoExport, LinesDurationsAndDisplayTexts) {
    // The length is frames divided by rate, cut to whole seconds: 441000 / 44100 is 10, and 44099
    // / 44100 is 0. Without a known frame count it is -1.
    const std::vector<ExportTrack> tracks = {
        track("/m/a.mp3", {{"artist", "X"}, {"title", "T"}}, 1, 441000, 44100),
        track("/m/no title.v1.wav", {}, 1, 44099, 44100),
        track("/m/c.flac", {{"artist", "Li\r\nne"}, {"title", "Br\neak\r"}}, 1, -1, 0),
    };
    // The text is artist and title, or the title alone when there is no artist. A missing title
    // becomes the file name without its last extension, so "no title.v1" keeps its dot. Line
    // breaks in tags would split the entry, so each turns into a blank, with CR LF counting as
    // one.
    EXPECT_EQ(serato_m3u(tracks, PathStyle::MacOS), QByteArray("#EXTM3U\n"
                                                               "#EXTINF:10,X - T\n/m/a.mp3\n"
                                                               "#EXTINF:0,no title.v1\n/m/no title.v1.wav\n"
                                                               "#EXTINF:-1,Li ne - Br eak \n/m/c.flac"));
    // Windows style turns the slashes of the path into backslashes and ends lines with CRLF.
    EXPECT_EQ(serato_m3u({track("C:/M/a.mp3", {{"title", "T"}}, 1, 1, 1)}, PathStyle::Windows),
              QByteArray("#EXTM3U\r\n#EXTINF:1,T\r\nC:\\M\\a.mp3"));
}

TEST(Exports, HostileTagsStillParse) {
    // The values hold markup, control characters and characters outside XML, so a tag that reached
    // a document unescaped would break its syntax.
    const TagMap hostile = {{"title", QString::fromUtf8("ctl\x01\x1f&<>\"\ttab\nlf\r")},
                            {"artist", QString::fromUtf8("\xef\xbf\xbe\xef\xbf\xbf")},
                            {"genre", "&amp;"},
                            {"comment", "]]><!--"},
                            {"key", "<x/>"}};
    const std::vector<ExportTrack> tracks = {track("/m/&<>\"'.mp3", hostile)};
    for (const QByteArray& doc :
         {rekordbox_xml(tracks, PathStyle::MacOS), traktor_nml(tracks, PathStyle::MacOS)}) {
        EXPECT_FALSE(doc.contains('\x01'));
        // This is the title after its leading "ctl": both control characters are gone, and the
        // rest appears as entities or numeric references.
        EXPECT_TRUE(doc.contains("&amp;&lt;&gt;&quot;&#9;tab&#10;lf&#13;"));
        QString why;
        const std::optional<bool> ok = xmllint_accepts(doc, &why);
        // The plain text checks stand before this line, so they have already run for this document
        // when a missing xmllint ends the test.
        if (!ok) GTEST_SKIP() << "xmllint not installed (package libxml2-utils)";
        EXPECT_TRUE(*ok) << why.toStdString() << doc.toStdString();
    }
}

// Gives each test its own temporary folder with real WAV files in it, so that exports read tags
// and sizes from disk. The folder goes away together with the fixture.
class ExportFiles : public ::testing::Test {
protected:
    QTemporaryDir dir;
    // Joins the name to the folder without tidying it, so "./a.wav" remains a different spelling
    // of the path.
    QString path(const QString& rel) const { return QDir(dir.path()).filePath(rel); }
    // Returns the full path, which is the form the exports take. Empty tags skip the tag writer
    // altogether and leave a file without any.
    QString wav(const QString& rel, const TagMap& tags) {
        const QString p = path(rel);
        EXPECT_TRUE(write_file(p, wav_file({}, 16000)));
        if (!tags.empty()) {
            // The status text is the sign of success here; a failed write would otherwise show up
            // only later, as a wrong export.
            EXPECT_EQ(write_tags(p, tags, std::nullopt).text, "gespeichert");
        }
        return p;
    }
};

TEST_F(ExportFiles, FromDiskAndFromTheIndexAlike) {
    const QString a = wav("Ä b.wav", {{"title", "T"}, {"artist", "X"}, {"bpm", "128"}});
    const QString b = wav("c.wav", {{"bpm", "abc"}});
    // The first file is listed twice, so a repeated path must be handled alike with and without
    // the index.
    const QStringList files{a, b, a};
    LibraryIndex index(1);
    index.fill(files);
    for (ExportKind kind :
         {ExportKind::Rekordbox, ExportKind::Traktor, ExportKind::Serato, ExportKind::Csv}) {
        const QString from_disk = path("disk.out"), from_index = path("index.out");
        // Without an index the tags come from the files themselves; the next call takes them from
        // the filled index, and both must give the same bytes.
        write_export(kind, from_disk, files);
        write_export(kind, from_index, files, &index);
        EXPECT_EQ(read_file(from_disk), read_file(from_index)) << int(kind);
        // Two empty files would also be equal, so the comparison alone proves too little.
        EXPECT_FALSE(read_file(from_disk).isEmpty());
    }
    const QByteArray m3u = read_file(path("disk.out")); // the CSV was written last
    write_export(ExportKind::Serato, path("s.m3u"), files);
    // 16000 frames at 8 kHz: two seconds
    EXPECT_TRUE(read_file(path("s.m3u")).contains("#EXTINF:2,X - T\n" + a.toUtf8()))
        << read_file(path("s.m3u")).toStdString();
    EXPECT_FALSE(m3u.isEmpty());
}

// The exports read back by the rules public readers follow (no code of theirs is used):
//
// Traktor NML, as Mixxx's Traktor library reads it: each ENTRY of COLLECTION is a track
// with TITLE and ARTIST; its location is VOLUME + DIR + FILE, where Mixxx 2.4 turns every
// "/:" of DIR into "/" and Mixxx 2.3 drops every ":" of DIR; ALBUM gives TITLE (album) and
// TRACK; INFO gives KEY, BITRATE (bits per second, divided by 1000), PLAYTIME (whole
// seconds), GENRE, RELEASE_DATE, COMMENT and RANKING (divided by 51 for stars); TEMPO's BPM
// is read as a number. Playlists sit under the NODE of TYPE FOLDER named $ROOT; a
// PRIMARYKEY of TYPE TRACK names its track by KEY with "/:" turned into "/" (the location).
// Traktor's own MUSICAL_KEY VALUE is 0-11 for C..B major, 12-23 for Cm..Bm.
//
// Rekordbox XML, as its format description and typed readers read it: TrackID, Size,
// TotalTime, TrackNumber, Year, BitRate, SampleRate, PlayCount and Rating are whole
// numbers, AverageBpm a decimal; Rating is 0, 51, 102, 153, 204 or 255; Location is
// "file://localhost" and the percent-encoded absolute path; Tonality a key name;
// COLLECTION's Entries counts its TRACKs; a playlist NODE of Type 1 counts its TRACKs in
// Entries and names each by a TrackID in Key (KeyType 0).
TEST_F(ExportFiles, ReadByTheRulesOfPublicReaders) {
    // The checks below compare VOLUME, DIR and FILE with the plain path, which works only where
    // the volume is empty.
    if (native_path_style() != PathStyle::Linux) GTEST_SKIP() << "Linux locations";
    // The name has a blank, an umlaut and an ampersand, so both the XML escapes and the
    // percent-encoding must be undone correctly to find the file again.
    const QString a = wav("Ä b & c.wav", {{"title", "T"},
                                          {"artist", "X"},
                                          {"album", "Al"},
                                          {"tracknumber", "3/12"},
                                          {"date", "2021-05-03"},
                                          {"bpm", "127.5"},
                                          {"key", "8A"},
                                          {"rating", "4"},
                                          {"comment", "c"},
                                          {"genre", "House"},
                                          {"publisher", "Lab"},
                                          {"composer", "Co"}});
    const QString b = wav("plain.wav", {});
    const QStringList files{a, b};
    const LibraryEntry info = read_entry(a); // File info's figures
    // An absent BITRATE would be read as 0, so the later comparison has a meaning only if the true
    // figure is above 0.
    ASSERT_GT(info.audio.kbps, 0);

    write_export(ExportKind::Traktor, path("c.nml"), files);
    QXmlStreamReader nml(read_file(path("c.nml")));
    struct Entry {
        QString title, artist, location23, location24, album, track, key, genre, date, comment;
        // These values remain when an attribute is absent. The key starts at -1, since 0 would
        // read as C major.
        int kbps = 0, seconds = 0, stars = 0, musical_key = -1;
        double bpm = 0;
    };
    std::vector<Entry> entries;
    QStringList playlist;
    bool in_root = false;
    while (!nml.atEnd()) {
        if (nml.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes at = nml.attributes();
        const QStringView n = nml.name();
        // ENTRY also occurs inside the playlist, but without TITLE. Without this test the
        // playlist's entries would be added as further tracks.
        if (n == u"ENTRY" && at.hasAttribute(QLatin1String("TITLE"))) {
            entries.push_back({});
            entries.back().title = at.value(QLatin1String("TITLE")).toString();
            entries.back().artist = at.value(QLatin1String("ARTIST")).toString();
        } else if (n == u"LOCATION") {
            const QString dir = at.value(QLatin1String("DIR")).toString(),
                          vol = at.value(QLatin1String("VOLUME")).toString();
            // Both readings must give the true path: "/:home/:dj/:" becomes "/home/dj/" either by
            // removing the colons or by turning "/:" into "/". They would differ only for a colon
            // inside a folder name.
            QString dir23 = dir, dir24 = dir;
            dir23.remove(u':');
            dir24.replace(QStringLiteral("/:"), QStringLiteral("/"));
            entries.back().location23 = vol + dir23 + at.value(QLatin1String("FILE")).toString();
            entries.back().location24 = vol + dir24 + at.value(QLatin1String("FILE")).toString();
        } else if (n == u"ALBUM") {
            entries.back().album = at.value(QLatin1String("TITLE")).toString();
            entries.back().track = at.value(QLatin1String("TRACK")).toString();
        } else if (n == u"INFO") {
            Entry& e = entries.back();
            e.key = at.value(QLatin1String("KEY")).toString();
            e.kbps = at.value(QLatin1String("BITRATE")).toInt() / 1000;
            e.seconds = at.value(QLatin1String("PLAYTIME")).toInt();
            e.genre = at.value(QLatin1String("GENRE")).toString();
            e.date = at.value(QLatin1String("RELEASE_DATE")).toString();
            e.comment = at.value(QLatin1String("COMMENT")).toString();
            // This undoes the scale of the ranking: 204 / 51 gives the 4 stars of the tag.
            e.stars = at.value(QLatin1String("RANKING")).toInt() / 51;
        } else if (n == u"TEMPO") {
            entries.back().bpm = at.value(QLatin1String("BPM")).toDouble();
        } else if (n == u"MUSICAL_KEY") {
            entries.back().musical_key = at.value(QLatin1String("VALUE")).toInt();
        } else if (n == u"NODE" && at.value(QLatin1String("TYPE")) == u"FOLDER" &&
                   at.value(QLatin1String("NAME")) == u"$ROOT") {
            // The flag is never reset, as the root folder encloses the whole rest of the playlist
            // section.
            in_root = true;
        } else if (n == u"PRIMARYKEY" && in_root && at.value(QLatin1String("TYPE")) == u"TRACK") {
            // With an empty volume the key is DIR and file name alone, so replacing "/:" gives the
            // complete path.
            playlist << at.value(QLatin1String("KEY"))
                            .toString()
                            .replace(QStringLiteral("/:"), QStringLiteral("/"));
        }
    }
    // The loop also ends at a syntax error, so what was collected counts only once this has
    // passed.
    ASSERT_FALSE(nml.hasError()) << nml.errorString().toStdString();
    ASSERT_EQ(entries.size(), 2u);
    const Entry& e = entries[0];
    EXPECT_EQ(e.location23, a);
    EXPECT_EQ(e.location24, a);
    EXPECT_EQ(entries[1].location24, b);
    // Comparing whole lists checks the order of the playlist as well as its paths.
    EXPECT_EQ(playlist, files);
    EXPECT_EQ(e.title, QStringLiteral("T"));
    EXPECT_EQ(e.artist, QStringLiteral("X"));
    EXPECT_EQ(e.album, QStringLiteral("Al"));
    EXPECT_EQ(e.track, QStringLiteral("3"));
    // KEY carries the tag as it was typed; only MUSICAL_KEY below holds the converted form.
    EXPECT_EQ(e.key, QStringLiteral("8A"));
    EXPECT_EQ(e.musical_key, 21); // A minor
    EXPECT_EQ(e.kbps, info.audio.kbps);
    EXPECT_EQ(e.seconds, 2); // 16000 frames at 8 kHz
    EXPECT_EQ(e.stars, 4);
    EXPECT_EQ(e.date, QStringLiteral("2021/5/3"));
    EXPECT_EQ(e.comment, QStringLiteral("c"));
    EXPECT_EQ(e.genre, QStringLiteral("House"));
    EXPECT_DOUBLE_EQ(e.bpm, 127.5);
    // The second file has no tempo tag, so no TEMPO element set the value and it still has its
    // initial 0.
    EXPECT_EQ(entries[1].bpm, 0.0);

    write_export(ExportKind::Rekordbox, path("r.xml"), files);
    QXmlStreamReader rb(read_file(path("r.xml")));
    std::vector<QXmlStreamAttributes> tracks;
    QStringList ids, keys;
    // Starting at -1 keeps a missing count apart from a written 0.
    int entries_attr = -1, playlist_entries = -1;
    bool in_playlists = false;
    while (!rb.atEnd()) {
        if (rb.readNext() != QXmlStreamReader::StartElement) continue;
        const QXmlStreamAttributes at = rb.attributes();
        if (rb.name() == u"COLLECTION") entries_attr = at.value(QLatin1String("Entries")).toInt();
        // A TRACK in the collection describes a file, while one in the playlists only refers to
        // it. The collection comes first, so this flag is enough to tell them apart.
        if (rb.name() == u"PLAYLISTS") in_playlists = true;
        // Type 1 is the playlist itself. The ROOT node around it has Type 0 and a Count, but
        // neither KeyType nor Entries.
        if (rb.name() == u"NODE" && at.value(QLatin1String("Type")) == u"1") {
            EXPECT_EQ(at.value(QLatin1String("KeyType")), u"0");
            playlist_entries = at.value(QLatin1String("Entries")).toInt();
        }
        if (rb.name() != u"TRACK") continue;
        if (in_playlists) {
            keys << at.value(QLatin1String("Key")).toString();
            continue;
        }
        tracks.push_back(at);
        ids << at.value(QLatin1String("TrackID")).toString();
        for (const char* whole : {"TrackID", "Size", "TotalTime", "TrackNumber", "Year", "BitRate",
                                  "SampleRate", "PlayCount", "Rating"}) {
            // Figures that are unknown may be left out, but one that is present must be a whole
            // number; empty text or "187.5" would fail the conversion.
            if (!at.hasAttribute(QLatin1String(whole))) continue;
            bool ok = false;
            at.value(QLatin1String(whole)).toLongLong(&ok);
            EXPECT_TRUE(ok) << whole << "=" << at.value(QLatin1String(whole)).toString().toStdString();
        }
        // The tempo has no such exception: an absent attribute reads as empty text and fails here.
        bool ok = false;
        at.value(QLatin1String("AverageBpm")).toDouble(&ok);
        EXPECT_TRUE(ok);
        EXPECT_TRUE(
            QList<int>({0, 51, 102, 153, 204, 255}).contains(at.value(QLatin1String("Rating")).toInt()));
        const QString loc = at.value(QLatin1String("Location")).toString();
        ASSERT_TRUE(loc.startsWith(QStringLiteral("file://localhost/")));
        EXPECT_TRUE(QFileInfo::exists(QUrl::fromPercentEncoding(loc.mid(16).toUtf8()))) << loc.toStdString();
    }
    ASSERT_FALSE(rb.hasError()) << rb.errorString().toStdString();
    ASSERT_EQ(tracks.size(), 2u);
    EXPECT_EQ(entries_attr, 2);
    EXPECT_EQ(playlist_entries, 2);
    // Equal lists mean that the playlist names the tracks of the collection completely and in the
    // same order.
    EXPECT_EQ(keys, ids);
    const QXmlStreamAttributes& t = tracks[0];
    EXPECT_EQ(QUrl::fromPercentEncoding(t.value(QLatin1String("Location")).mid(16).toUtf8()), a);
    EXPECT_EQ(t.value(QLatin1String("TrackNumber")), u"3");
    EXPECT_EQ(t.value(QLatin1String("Year")), u"2021");
    EXPECT_EQ(t.value(QLatin1String("Rating")), u"204");
    EXPECT_EQ(t.value(QLatin1String("Tonality")), u"Am");
    EXPECT_EQ(t.value(QLatin1String("Composer")), u"Co");
    EXPECT_EQ(t.value(QLatin1String("Label")), u"Lab");
    // The size is in bytes here, unlike the units of 1024 in the Traktor file.
    EXPECT_EQ(t.value(QLatin1String("Size")).toLongLong(), QFileInfo(a).size());
    // The WAV has 16000 frames at 8000 per second, which makes 2 seconds.
    EXPECT_EQ(t.value(QLatin1String("TotalTime")), u"2");
    EXPECT_EQ(t.value(QLatin1String("SampleRate")), u"8000");
    EXPECT_EQ(t.value(QLatin1String("BitRate")).toInt(), info.audio.kbps);
    // The file without tags still has these two attributes, written as 0.
    EXPECT_EQ(tracks[1].value(QLatin1String("TrackNumber")), u"0");
    EXPECT_EQ(tracks[1].value(QLatin1String("Year")), u"0");
    for (const QString& p : {path("c.nml"), path("r.xml")}) {
        QString why;
        if (const std::optional<bool> ok = xmllint_accepts(read_file(p), &why))
            EXPECT_TRUE(*ok) << why.toStdString();
    }
}

TEST_F(ExportFiles, AFailedExportLeavesTheOlderFileAndALoadedFileIsRefused) {
    const QString a = wav("a.wav", {{"title", "T"}});
    const QString out = path("collection.nml");
    // An older export has to exist already, so that a failed one has something it could destroy.
    ASSERT_TRUE(write_file(out, "older collection"));
    // the file vanished: its size cannot be read
    EXPECT_THROW(write_export(ExportKind::Traktor, out, {a, path("gone.wav")}), std::runtime_error);
    // The old content must be untouched, so the target may be replaced only after the whole
    // document has been built.
    EXPECT_EQ(read_file(out), QByteArray("older collection"));
    // These bytes are compared after the loop, because throwing alone would not prove that the
    // audio file was left as it was.
    const QByteArray audio = read_file(a);
    for (ExportKind kind :
         {ExportKind::Rekordbox, ExportKind::Traktor, ExportKind::Serato, ExportKind::Csv}) {
        // Writing to a path that is also a source would replace the music with the list, so each
        // kind of export must refuse it.
        EXPECT_THROW(write_export(kind, a, {a}), std::runtime_error);
        // another spelling of the same file
        EXPECT_THROW(write_export(kind, path("./a.wav"), {a}), std::runtime_error);
    }
    EXPECT_EQ(read_file(a), audio);
    // The link has a different name but leads to a.wav, so comparing the path texts is not enough
    // to notice the clash.
    QFile::link(a, path("link.wav"));
    EXPECT_THROW(write_export(ExportKind::Serato, path("link.wav"), {a}), std::runtime_error);
    // no temporaries left behind
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".sorvane-").size(), 0);
}

} // namespace
