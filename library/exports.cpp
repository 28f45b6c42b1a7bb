/*
 * Writes a list of audio files as a tags CSV, a Rekordbox XML, a Traktor NML or a Serato playlist.
 * write_export drives it: it first refuses a target that is itself a loaded file, then gathers
 * ExportTrack values through export_tracks, from the library index if there is one and otherwise
 * from the files, and hands them to the builder of the chosen kind. The builders do no file
 * access; they return bytes, and these are written in one step at the end. Path spelling and line
 * breaks follow a PathStyle, not the system directly.
 */
#include "library/exports.h"

#include "app/atomic_file.h"
#include "app/handles.h"
#include "library/csv.h"
#include "library/export_xml.h"
#include "library/index.h"
#include "tools/numbers.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QUrl>
#include <cmath>
#include <cstdio>
#include <stdexcept>

namespace sorvane {

namespace {

QString fixed2(double v) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.2f", v);
    return QString::fromLatin1(buf);
}

QString file_name(const QString& path) {
    return QFileInfo(path).fileName();
}

// The name without its last extension ("a.b.mp3" gives "a.b").
QString stem(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    // A dot in first place belongs to the name: ".mp3" has the stem ".mp3" and, in extension(), no
    // extension.
    return dot > 0 ? name.left(dot) : name;
}

QString extension(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// Used for Rekordbox and Serato; traktor_nml writes the title tag as it is, even when empty.
QString title_or_stem(const ExportTrack& t) {
    const QString title = t.tag(QStringLiteral("title"));
    return title.isEmpty() ? stem(t.path) : title;
}

// The path with "/" separators whatever the style.
QString slashed(const QString& path) {
    QString p = path;
    p.replace(QLatin1Char('\\'), QLatin1Char('/'));
    return p;
}

bool has_drive(const QString& p) {
    return p.size() >= 2 && p[1] == u':' && p[0].isLetter();
}

} // namespace

PathStyle native_path_style() {
#ifdef _WIN32
    return PathStyle::Windows;
#else
    return PathStyle::Posix;
#endif
}

QByteArray line_break(PathStyle style) {
    return style == PathStyle::Windows ? QByteArray("\r\n") : QByteArray("\n");
}

// Reads the file itself, without the index. What can't be read keeps the defaults of ExportTrack;
// traktor_nml tests for a negative size and serato_duration for an unusable length or rate.
ExportTrack read_export_track(const QString& path, bool durations) {
    ExportTrack t;
    t.path = path;
    t.tags = read_tags(path);
    const QFileInfo fi(path);
    if (fi.exists() && fi.isFile()) t.size = fi.size();
    SF_INFO info{};
    if (durations && open_sndfile(path, info)) {
        t.frames = info.frames;
        t.samplerate = info.samplerate;
    }
    return t;
}

// Gives one track per path in the order of files, duplicates included. With an index, durations is
// not looked at: lengths come from the entries that have them.
std::vector<ExportTrack> export_tracks(const QStringList& files, LibraryIndex* index, bool durations) {
    std::vector<ExportTrack> out;
    out.reserve(size_t(files.size()));
    if (!index) {
        for (const QString& p : files) out.push_back(read_export_track(p, durations));
        return out;
    }
    // one pass of stat calls for all files; stale entries are read again here, and an
    // entry not read yet is read now
    const Entries entries = index->entries(files, 1 << 30);
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& p = files[i];
        EntryPtr e = entries[size_t(i)];
        if (!e || e->pending) e = index->entry(p);
        ExportTrack t;
        t.path = p;
        // Each part depends on its own flag, so a file with unreadable tags can still bring its
        // size and length.
        if (e && e->readable) t.tags = e->tags;
        if (e && e->stamp.exists) t.size = e->stamp.size;
        if (e && e->audio.sndfile_ok) {
            t.frames = e->audio.frames;
            t.samplerate = e->audio.samplerate;
        }
        out.push_back(std::move(t));
    }
    return out;
}

QString rekordbox_location(const QString& path, PathStyle style) {
    const QString p = slashed(path);
    auto enc = [](const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s, "/~")); };
    if (style == PathStyle::Windows) {
        // The drive stays out of the encoding, which would turn its colon into %3A.
        if (has_drive(p)) return QStringLiteral("file:///") + p.left(2) + enc(p.mid(2));
        return QStringLiteral("file:") + enc(p);
    }
    return QStringLiteral("file://localhost") + enc(p);
}

QString rekordbox_bpm(const QString& bpm) {
    const std::optional<double> v = parse_decimal(bpm);
    // An empty tag or a text such as "128,5" is written as 0.00 instead of stopping the export.
    if (!v || !std::isfinite(*v)) return QStringLiteral("0.00");
    return fixed2(*v);
}

TraktorLocation traktor_location(const QString& path, PathStyle style) {
    const QString p = slashed(path);
    TraktorLocation l;
    QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The file name is taken off first, so the size tests below count directories alone:
    // /Volumes/a.mp3 has one and stays on Macintosh HD.
    l.file = parts.isEmpty() ? QString() : parts.takeLast();
    if (style == PathStyle::Windows) {
        if (has_drive(p)) {
            l.volume = p.left(2);
            parts.removeFirst(); // the drive
        } else if (parts.size() >= 2) {
            // a network path: its server and share stand for the volume
            l.volume = QStringLiteral("//") + parts[0] + QLatin1Char('/') + parts[1];
            parts.remove(0, 2);
        }
    } else if (parts.size() >= 2 && parts[0] == QLatin1String("Volumes") &&
               p.startsWith(QLatin1String("/Volumes/"))) {
        // SkipEmptyParts hides a leading slash, so the test on p is what keeps a relative
        // Volumes/USB/a.mp3 out of this branch.
        l.volume = parts[1];
        parts.remove(0, 2);
    } else {
        l.volume = QStringLiteral("Macintosh HD");
    }
    l.dir = QStringLiteral("/:");
    for (const QString& c : parts) l.dir += c + QStringLiteral("/:");
    l.volume_id = l.volume;
    // traktor_nml repeats this key in the playlist, where it has to equal the entry's VOLUME, DIR
    // and FILE joined together.
    l.key = l.volume + l.dir + l.file;
    return l;
}

QString serato_display(const ExportTrack& t) {
    const QString artist = t.tag(QStringLiteral("artist"));
    QString text = artist.isEmpty() ? title_or_stem(t) : artist + QStringLiteral(" - ") + title_or_stem(t);
    // a line break would split the #EXTINF line and break the playlist
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    // CR LF was replaced first so that it leaves one space instead of two.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Whole seconds, rounded down: 10000000 frames at 44100 Hz give 226. An unknown length or rate
// gives -1, and the test also keeps a zero rate out of the division.
qint64 serato_duration(const ExportTrack& t) {
    if (t.frames < 0 || t.samplerate <= 0) return -1;
    return t.frames / t.samplerate;
}

QByteArray rekordbox_xml(const std::vector<ExportTrack>& tracks, PathStyle style) {
    const QString n = QString::number(tracks.size());
    XmlElement root = xml_element(QStringLiteral("DJ_PLAYLISTS"));
    root.attr(QStringLiteral("Version"), QStringLiteral("1.0.0"));
    root.add(xml_element(QStringLiteral("PRODUCT")))
        .attr(QStringLiteral("Name"), QStringLiteral("rekordbox"))
        .attr(QStringLiteral("Version"), QStringLiteral("6.0.0"))
        .attr(QStringLiteral("Company"), QStringLiteral("Pioneer DJ"));
    // coll is filled before root gets its next child, since a growing list of children may move
    // its elements and leave this reference dangling.
    XmlElement& coll = root.add(xml_element(QStringLiteral("COLLECTION")));
    coll.attr(QStringLiteral("Entries"), n);
    coll.children.reserve(tracks.size());
    // IDs count from 1 in track order. The playlist loop at the end counts the same way, and its
    // keys refer to the tracks by these numbers alone.
    int id = 0;
    for (const ExportTrack& t : tracks) {
        ++id;
        auto or0 = [](const QString& s) { return s.isEmpty() ? QStringLiteral("0") : s; };
        XmlElement& e = coll.add(xml_element(QStringLiteral("TRACK")));
        e.attr(QStringLiteral("TrackID"), QString::number(id))
            .attr(QStringLiteral("Name"), title_or_stem(t))
            .attr(QStringLiteral("Artist"), t.tag(QStringLiteral("artist")))
            .attr(QStringLiteral("Composer"), QString())
            .attr(QStringLiteral("Album"), t.tag(QStringLiteral("album")))
            .attr(QStringLiteral("Genre"), t.tag(QStringLiteral("genre")))
            .attr(QStringLiteral("Kind"), extension(t.path).toUpper() + QStringLiteral(" File"))
            .attr(QStringLiteral("TrackNumber"), or0(t.tag(QStringLiteral("tracknumber"))))
            .attr(QStringLiteral("Year"), or0(t.tag(QStringLiteral("date"))))
            .attr(QStringLiteral("AverageBpm"), rekordbox_bpm(t.tag(QStringLiteral("bpm"))))
            .attr(QStringLiteral("Comments"), t.tag(QStringLiteral("comment")))
            .attr(QStringLiteral("PlayCount"), QStringLiteral("0"))
            .attr(QStringLiteral("Rating"), QStringLiteral("0"))
            .attr(QStringLiteral("Location"), rekordbox_location(t.path, style))
            .attr(QStringLiteral("Tonality"), t.tag(QStringLiteral("key")))
            .attr(QStringLiteral("Mix"), QString());
    }
    XmlElement& lists = root.add(xml_element(QStringLiteral("PLAYLISTS")));
    XmlElement& top = lists.add(xml_element(QStringLiteral("NODE")));
    top.attr(QStringLiteral("Type"), QStringLiteral("0"))
        .attr(QStringLiteral("Name"), QStringLiteral("ROOT"))
        .attr(QStringLiteral("Count"), QStringLiteral("1"));
    XmlElement& all = top.add(xml_element(QStringLiteral("NODE")));
    all.attr(QStringLiteral("Name"), QStringLiteral("All Tracks"))
        .attr(QStringLiteral("Type"), QStringLiteral("1"))
        .attr(QStringLiteral("KeyType"), QStringLiteral("0"))
        .attr(QStringLiteral("Entries"), n);
    all.children.reserve(tracks.size());
    for (int i = 1; i <= int(tracks.size()); ++i)
        all.add(xml_element(QStringLiteral("TRACK"))).attr(QStringLiteral("Key"), QString::number(i));
    return xml_document(root, line_break(style));
}

QByteArray traktor_nml(const std::vector<ExportTrack>& tracks, PathStyle style) {
    const QString n = QString::number(tracks.size());
    XmlElement root = xml_element(QStringLiteral("NML"));
    root.attr(QStringLiteral("VERSION"), QStringLiteral("19"));
    root.add(xml_element(QStringLiteral("HEAD")))
        .attr(QStringLiteral("COMPANY"), QStringLiteral("www.native-instruments.com"))
        .attr(QStringLiteral("PROGRAM"), QStringLiteral("Traktor Pro"));
    XmlElement& coll = root.add(xml_element(QStringLiteral("COLLECTION")));
    coll.attr(QStringLiteral("ENTRIES"), n);
    coll.children.reserve(tracks.size());
    std::vector<QString> keys;
    keys.reserve(tracks.size());
    for (const ExportTrack& t : tracks) {
        // A negative size means no file was found; one such track ends the whole export.
        if (t.size < 0) throw std::runtime_error(("Datei nicht gefunden: " + t.path).toStdString());
        const TraktorLocation loc = traktor_location(t.path, style);
        keys.push_back(loc.key);
        XmlElement& e = coll.add(xml_element(QStringLiteral("ENTRY")));
        e.attr(QStringLiteral("TITLE"), t.tag(QStringLiteral("title")))
            .attr(QStringLiteral("ARTIST"), t.tag(QStringLiteral("artist")));
        e.add(xml_element(QStringLiteral("LOCATION")))
            .attr(QStringLiteral("DIR"), loc.dir)
            .attr(QStringLiteral("FILE"), loc.file)
            .attr(QStringLiteral("VOLUME"), loc.volume)
            .attr(QStringLiteral("VOLUMEID"), loc.volume_id);
        // The size goes out in units of 1024 bytes, rounded down: 10000 bytes give 9.
        e.add(xml_element(QStringLiteral("INFO")))
            .attr(QStringLiteral("GENRE"), t.tag(QStringLiteral("genre")))
            .attr(QStringLiteral("FILESIZE"), QString::number(t.size / 1024));
        // Unlike in rekordbox_bpm, the tag's text is not parsed; just an empty one becomes 0.
        const QString bpm = t.tag(QStringLiteral("bpm"));
        e.add(xml_element(QStringLiteral("TEMPO")))
            .attr(QStringLiteral("BPM"), bpm.isEmpty() ? QStringLiteral("0") : bpm)
            .attr(QStringLiteral("BPM_QUALITY"), QStringLiteral("100"));
    }
    root.add(xml_element(QStringLiteral("SETS")));
    XmlElement& lists = root.add(xml_element(QStringLiteral("PLAYLISTS")));
    XmlElement& top = lists.add(xml_element(QStringLiteral("NODE")));
    top.attr(QStringLiteral("TYPE"), QStringLiteral("FOLDER"))
        .attr(QStringLiteral("NAME"), QStringLiteral("$ROOT"));
    XmlElement& sub = top.add(xml_element(QStringLiteral("SUBNODES")));
    sub.attr(QStringLiteral("COUNT"), QStringLiteral("1"));
    XmlElement& node = sub.add(xml_element(QStringLiteral("NODE")));
    node.attr(QStringLiteral("TYPE"), QStringLiteral("PLAYLIST"))
        .attr(QStringLiteral("NAME"), QStringLiteral("Alle Tracks"));
    XmlElement& pl = node.add(xml_element(QStringLiteral("PLAYLIST")));
    pl.attr(QStringLiteral("ENTRIES"), n)
        .attr(QStringLiteral("TYPE"), QStringLiteral("LIST"))
        .attr(QStringLiteral("UUID"), QString());
    pl.children.reserve(tracks.size());
    for (const QString& key : keys)
        pl.add(xml_element(QStringLiteral("ENTRY")))
            .add(xml_element(QStringLiteral("PRIMARYKEY")))
            .attr(QStringLiteral("TYPE"), QStringLiteral("TRACK"))
            .attr(QStringLiteral("KEY"), key);
    return xml_document(root, line_break(style));
}

// Puts a line break before each line after the first, so the text ends without one and an empty
// list gives just #EXTM3U.
QByteArray serato_m3u(const std::vector<ExportTrack>& tracks, PathStyle style) {
    const QByteArray nl = line_break(style);
    QByteArray out = "#EXTM3U";
    for (const ExportTrack& t : tracks) {
        out += nl;
        out += "#EXTINF:" + QByteArray::number(serato_duration(t)) + ',' + serato_display(t).toUtf8();
        out += nl;
        QString p = t.path;
        if (style == PathStyle::Windows) p.replace(QLatin1Char('/'), QLatin1Char('\\'));
        out += p.toUtf8();
    }
    return out;
}

// Throws when the export would replace one of the loaded files. Cleaned absolute paths catch a
// target spelled differently, such as Set/../a.mp3 for a.mp3; canonical paths also catch one
// reached through a symbolic link.
void refuse_loaded_target(const QString& out, const QStringList& files) {
    const QFileInfo target(out);
    const QString abs = QDir::cleanPath(target.absoluteFilePath());
    // canonicalFilePath() is empty for a missing file, so a new target is compared by its absolute
    // path alone.
    const QString canon = target.exists() ? target.canonicalFilePath() : QString();
    for (const QString& f : files) {
        const QFileInfo fi(f);
        if (QDir::cleanPath(fi.absoluteFilePath()) == abs ||
            (!canon.isEmpty() && fi.exists() && fi.canonicalFilePath() == canon))
            throw std::runtime_error("Zieldatei ist eine der geladenen Audiodateien");
    }
}

// All bytes are built in memory before the target is touched, so an exception while reading or
// building leaves an existing file as it was.
void write_export(ExportKind kind, const QString& out, const QStringList& files, LibraryIndex* index) {
    refuse_loaded_target(out, files);
    QByteArray bytes;
    if (kind == ExportKind::Csv) {
        if (!index) {
            bytes = tags_csv(files);
        } else {
            const std::vector<ExportTrack> tracks = export_tracks(files, index, false);
            // Points into tracks, which must stay alive and unchanged until tags_csv returns.
            QHash<QString, const TagMap*> by_path;
            for (const ExportTrack& t : tracks) by_path.insert(t.path, &t.tags);
            // value(p) is never null here: tags_csv asks for the paths in files, and export_tracks
            // made a track for each of them.
            bytes = tags_csv(files, [&by_path](const QString& p) { return *by_path.value(p); });
        }
    } else {
        // Just the Serato playlist holds durations, so without an index the other kinds are spared
        // opening the audio.
        const std::vector<ExportTrack> tracks = export_tracks(files, index, kind == ExportKind::Serato);
        if (kind == ExportKind::Rekordbox)
            bytes = rekordbox_xml(tracks);
        else if (kind == ExportKind::Traktor)
            bytes = traktor_nml(tracks);
        else
            bytes = serato_m3u(tracks);
    }
    write_file_atomic(out, bytes);
}

} // namespace sorvane
