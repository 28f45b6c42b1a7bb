/*
 * Turns a list of audio files into playlist and library files for DJ software, or into a CSV of
 * tags. write_export refuses a target that is one of the sources, calls the format's build
 * function from the table in export_formats, then writes the finished bytes. The build functions
 * gather ExportTrack records through export_tracks, from the library index or straight from disk,
 * and pass them to a generator. The three DJ generators first drop tracks whose path their format
 * cannot express and report them in left_out. Small converters between these steps translate tag
 * text, such as keys, ratings and dates, into each program's notation.
 */
#include "core/library/exports.h"

#include "core/i18n.h"
#include "core/library/csv.h"
#include "core/library/entry.h"
#include "core/library/export_xml.h"
#include "core/library/index.h"
#include "core/tools/keys.h"
#include "core/tools/numbers.h"
#include "platform/atomic_file.h"
#include "platform/handles.h"

#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QUrl>
#include <algorithm>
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
    // A dot at position 0 does not start an extension: ".mp3" stays ".mp3" here, and extension()
    // gives an empty string for it.
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.left(dot) : name;
}

QString extension(const QString& path) {
    const QString name = file_name(path);
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > 0 ? name.mid(dot + 1) : QString();
}

// Keeps a track without a title recognisable by falling back to its file name. The Rekordbox and
// Serato outputs use this; the Traktor one writes the title tag as it is, even when empty.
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

// Expects a path that slashed() has already treated; it looks at the first two characters, so "C:"
// alone counts as having a drive.
bool has_drive(const QString& p) {
    return p.size() >= 2 && p[1] == u':' && p[0].isLetter();
}

// What XML 1.0 cannot carry, not even as a character reference.
bool xml_cannot_hold(const QString& s) {
    // These are the characters xml_attribute_escape drops. Dropping them from a comment or title
    // does little harm, but a path that loses a character names another file, so unrepresentable()
    // uses this test to refuse the track instead.
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (u < 0x20 && u != u'\t' && u != u'\n' && u != u'\r') return true;
        if (u == 0xFFFE || u == 0xFFFF) return true;
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 >= s.size() || !QChar::isLowSurrogate(s[i + 1].unicode())) return true;
            ++i;
        } else if (QChar::isLowSurrogate(u)) {
            return true;
        }
    }
    return false;
}

// Narrower than xml_cannot_hold: control characters pass, since percent-encoding can still carry
// them. A high half followed by a low half is skipped as a pair; a surrogate met in another
// position is a lone one.
bool has_lone_surrogate(const QString& s) {
    for (qsizetype i = 0; i < s.size(); ++i) {
        const char16_t u = s[i].unicode();
        if (QChar::isHighSurrogate(u) && i + 1 < s.size() && QChar::isLowSurrogate(s[i + 1].unicode()))
            ++i;
        else if (QChar::isSurrogate(u))
            return true;
    }
    return false;
}

// Copies a fact when its source is valid and otherwise leaves the ExportTrack default in place.
// The generators read a negative size, frame count or duration as unknown, so an unreadable file
// still gives a track with at least its path.
ExportTrack track_of(const LibraryEntry& e) {
    ExportTrack t;
    t.path = e.path;
    if (e.readable) t.tags = e.tags;
    if (e.stamp.exists) t.size = e.stamp.size;
    const AudioFacts& a = e.audio;
    if (a.sndfile_ok) t.frames = a.frames;
    t.samplerate = a.samplerate;
    if (a.has_duration) t.seconds = a.seconds;
    t.kbps = a.kbps;
    return t;
}

// A whole number of at most nine digits, or nothing.
std::optional<int> whole_number(const QString& text) {
    // Nine digits at most keep the value within int: 999999999 fits, while some ten-digit numbers
    // would not. Signs, decimals and inner spaces give nothing; blanks around the number are
    // allowed.
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,9}$"));
    const QString t = text.trimmed();
    if (!digits.match(t).hasMatch()) return std::nullopt;
    return t.toInt();
}

} // namespace

// Fixed when the program is compiled. The generators take the style as a parameter instead of
// asking here, so each of them can produce output for another platform's paths.
PathStyle native_path_style() {
#if defined(_WIN32)
    return PathStyle::Windows;
#elif defined(__APPLE__)
    return PathStyle::MacOS;
#else
    return PathStyle::Linux;
#endif
}

QByteArray line_break(PathStyle style) {
    return style == PathStyle::Windows ? QByteArray("\r\n") : QByteArray("\n");
}

// Reads one file without the index. With `audio` false it fetches tags and size and leaves the
// audio fields at their defaults, which spares reading the audio facts when the output has no use
// for them.
ExportTrack read_export_track(const QString& path, bool audio) {
    if (audio) return track_of(read_entry(path)); // File info's own reader
    ExportTrack t;
    t.path = path;
    t.tags = read_tags(path);
    const FileStamp st = stat_file(path);
    if (st.exists) t.size = st.size;
    return t;
}

// The result has one track per listed file, in the same order and with duplicates kept. Callers
// depend on this for playlist order.
std::vector<ExportTrack> export_tracks(const QStringList& files, LibraryIndex* index, bool audio) {
    std::vector<ExportTrack> out;
    out.reserve(size_t(files.size()));
    if (!index) {
        for (const QString& p : files) out.push_back(read_export_track(p, audio));
        return out;
    }
    // one pass of stat calls for all files; stale entries and those not read yet are read now
    const Entries entries = index->read_all(files);
    // entries is read by the same position as files, so read_all must return one slot per path in
    // the order given.
    for (qsizetype i = 0; i < files.size(); ++i) {
        const QString& p = files[i];
        EntryPtr e = entries[size_t(i)];
        // A slot that is empty or still pending has no usable tags yet, so this one file is asked
        // for again. If that also yields nothing, the track carries its path and default values.
        if (!e || e->pending) e = index->entry(p);
        ExportTrack t;
        if (e) t = track_of(*e);
        // The caller's spelling of the path wins over the one in the index. build_tags_csv looks
        // tracks up by exactly this string.
        t.path = p;
        // Index entries may carry audio facts even when the caller did not ask for them. They are
        // reset to the unknown values so that the fields do not depend on what the index happened
        // to hold.
        if (!audio) {
            t.frames = -1;
            t.samplerate = 0;
            t.seconds = -1;
            t.kbps = 0;
        }
        out.push_back(std::move(t));
    }
    return out;
}

// Gives the reason why a format cannot name this file, or nothing when it can. The first matching
// reason is returned. The U+FFFD test also needs a negative size, because a file that was found
// under such a name really has that character in it.
std::optional<QString> unrepresentable(ExportKind kind, const ExportTrack& t, PathStyle style) {
    // A name that is not UTF-8 reaches us with U+FFFD in place of its bytes, so no file of
    // that name exists; no text format can name the real file.
    if (t.size < 0 && t.path.contains(QChar(0xFFFD)))
        return QStringLiteral("Dateiname ist kein gültiges UTF-8");
    // a Windows name may hold half a surrogate pair, which no UTF-8 file can carry
    if (has_lone_surrogate(t.path)) return QStringLiteral("Dateiname ist kein gültiges Unicode");
    // The playlist holds one path per line, so a break inside a path would turn it into two wrong
    // entries.
    if (kind == ExportKind::Serato && (t.path.contains(u'\n') || t.path.contains(u'\r')))
        return QStringLiteral("Pfad enthält einen Zeilenumbruch");
    if (kind == ExportKind::Traktor) {
        // Rekordbox percent-encodes its locations; Traktor's are plain attribute text
        if (xml_cannot_hold(t.path)) return QStringLiteral("Pfad enthält ein Steuerzeichen");
        // Mixxx takes DIR without its colons: a colon in a folder's name would be lost
        if (style == PathStyle::Linux && t.path.left(t.path.lastIndexOf(u'/')).contains(u':'))
            return QStringLiteral("Ordnerpfad enthält einen Doppelpunkt");
    }
    return std::nullopt;
}

// One finished report line with its own line feed, so lines can be joined without a separator.
QString left_out_line(const LeftOut& l) {
    return QStringLiteral("  ✗ ") + l.path + QStringLiteral(": ") + l.why + QStringLiteral("\n");
}

QString rekordbox_location(const QString& path, PathStyle style) {
    const QString p = slashed(path);
    // Encodes the UTF-8 bytes and leaves "/" and "~" as they are, so folder borders survive:
    // "/Music/A B.mp3" becomes "/Music/A%20B.mp3". The result is pure ASCII, which makes
    // fromLatin1 lossless.
    auto enc = [](const QString& s) { return QString::fromLatin1(QUrl::toPercentEncoding(s, "/~")); };
    if (style == PathStyle::Windows) {
        // Rekordbox's own form: file://localhost/C:/Music/…
        if (has_drive(p)) return QStringLiteral("file://localhost/") + p.left(2) + enc(p.mid(2));
        return QStringLiteral("file:") + enc(p);
    }
    return QStringLiteral("file://localhost") + enc(p);
}

// A missing, unparsable or infinite tempo is written as "0.00", so the attribute stays a number
// whatever the tag holds.
QString rekordbox_bpm(const QString& bpm) {
    const std::optional<double> v = parse_decimal(bpm);
    if (!v || !std::isfinite(*v)) return QStringLiteral("0.00");
    return fixed2(*v);
}

// Takes the part before the slash: "7/12" gives "7" and "007" gives "7". Text such as "A1" gives
// "0".
QString rekordbox_track_number(const QString& tracknumber) {
    const std::optional<int> n = whole_number(tracknumber.section(QLatin1Char('/'), 0, 0));
    return QString::number(n.value_or(0));
}

QString rekordbox_year(const QString& date) {
    // The lookarounds demand a run of exactly four digits. "2004-05-01" and "May 2004" both give
    // 2004, but "20040501" gives "0", because its first four digits are followed by another digit.
    static const QRegularExpression year(QStringLiteral("(?<![0-9])[0-9]{4}(?![0-9])"));
    const QRegularExpressionMatch m = year.match(date);
    return m.hasMatch() ? QString::number(m.captured(0).toInt()) : QStringLiteral("0");
}

// Spreads one to five stars evenly over 0 to 255, 51 a star: "3" gives 153 and "5" gives 255. The
// text must be a single digit, so "03" counts as unrated, just like "0", "6" or an empty tag.
int rating_255(const QString& rating) {
    const std::optional<int> stars = whole_number(rating);
    return stars && *stars >= 1 && *stars <= 5 && rating.trimmed().size() == 1 ? *stars * 51 : 0;
}

// Brings a key tag to a plain key name. Text that camelot_code already understands is returned
// trimmed, a Camelot or Open Key code is translated, and anything else comes back unchanged, so
// unusual notes in the tag are not lost.
QString classic_key(const QString& key) {
    const QString k = key.trimmed();
    if (!camelot_code(k).isEmpty()) return k;
    // Camelot "8A"/"8B" and Open Key "1m"/"1d" (Open Key's 1 is Camelot's 8)
    static const QRegularExpression code(QStringLiteral("^0?([1-9]|1[0-2])([AaBbMmDd])$"));
    const QRegularExpressionMatch m = code.match(k);
    if (!m.hasMatch()) return key;
    int n = m.captured(1).toInt();
    const QChar letter = m.captured(2).at(0).toLower();
    const bool open_key = letter == u'm' || letter == u'd';
    // Open Key numbers run seven steps behind Camelot on a wheel of twelve. 1 gives (1+6)%12+1 =
    // 8, 6 gives 12%12+1 = 1 and 12 gives 18%12+1 = 7, so the result stays within 1 to 12.
    if (open_key) n = (n + 6) % 12 + 1;
    const bool minor = letter == u'a' || letter == u'm';
    return camelot_key_name(QString::number(n) + (minor ? QLatin1Char('A') : QLatin1Char('B')));
}

// Returns the position of the root note in _KEY_NAMES, plus 12 for a minor key, or -1 when the tag
// is no known key. 0 is a valid result, so callers must test for >= 0.
int traktor_key_index(const QString& key) {
    // The detour through the code and back merges different spellings of one key. Without it a
    // flat name could miss the table, which is compared by exact text.
    const QString code = camelot_code(classic_key(key));
    if (code.isEmpty()) return -1;
    QString name = camelot_key_name(code); // the sharp spelling
    const bool minor = name.endsWith(QLatin1Char('m'));
    if (minor) name.chop(1);
    for (int i = 0; i < int(_KEY_NAMES.size()); ++i)
        if (name == QLatin1String(_KEY_NAMES[size_t(i)])) return i + (minor ? 12 : 0);
    return -1;
}

QString traktor_release_date(const QString& date) {
    // Month and day are optional, but a day needs a month. A time after "T" or a blank is accepted
    // and ignored.
    static const QRegularExpression iso(
        QStringLiteral("^([0-9]{4})(?:-([0-9]{2})(?:-([0-9]{2})(?:[T ].*)?)?)?$"));
    const QRegularExpressionMatch m = iso.match(date.trimmed());
    if (!m.hasMatch()) return {};
    const int y = m.captured(1).toInt();
    // Missing parts become 1: "2004" gives "2004/1/1" and "2004-05" gives "2004/5/1". Going
    // through int also removes leading zeros.
    const int mo = m.captured(2).isEmpty() ? 1 : m.captured(2).toInt();
    const int d = m.captured(3).isEmpty() ? 1 : m.captured(3).toInt();
    // The pattern checks digits, not the calendar, so "2004-02-30" gets this far and is turned
    // away here. An empty result makes the caller leave the attribute out.
    if (!QDate(y, mo, d).isValid()) return {};
    return QStringLiteral("%1/%2/%3").arg(y).arg(mo).arg(d);
}

// Splits a path into volume, folder and file, with "/:" before and after each folder.
// "C:\Music\a.mp3" gives volume "C:", folder "/:Music/:" and file "a.mp3"; the key is their
// concatenation, "C:/:Music/:a.mp3".
TraktorLocation traktor_location(const QString& path, PathStyle style) {
    const QString p = slashed(path);
    TraktorLocation l;
    QStringList parts = p.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    // The file name is taken off first, so the size tests below count folders alone. The path has
    // to name a file, not just a drive.
    l.file = parts.isEmpty() ? QString() : parts.takeLast();
    if (style == PathStyle::Windows) {
        if (has_drive(p)) {
            l.volume = p.left(2);
            parts.removeFirst(); // the drive
        } else if (parts.size() >= 2) {
            // a network path: its server and share stand for the volume
            l.volume = QStringLiteral("//") + parts[0] + QLatin1Char('/') + parts[1];
            // Server and share have moved into the volume and must not appear again in the folder:
            // "//srv/share/a.mp3" ends with folder "/:".
            parts.remove(0, 2);
        }
    } else if (style == PathStyle::Linux) {
        // no volume: VOLUME + DIR without its colons + FILE is the path
    } else if (parts.size() >= 2 && parts[0] == QLatin1String("Volumes") &&
               p.startsWith(QLatin1String("/Volumes/"))) {
        // For "/Volumes/USB/Sets/a.mp3" the volume is "USB" and the folder "/:Sets/:". A file
        // lying directly in /Volumes has no disk part and falls through to the startup disk below.
        l.volume = parts[1];
        parts.remove(0, 2);
    } else {
        // Stands for the startup disk by its usual name; the disk's real name is not looked up.
        l.volume = QStringLiteral("Macintosh HD");
    }
    // The leading "/:" is written even when no folder is left, so a file at the top of its volume
    // has folder "/:" rather than an empty one.
    l.dir = QStringLiteral("/:");
    for (const QString& c : parts) l.dir += c + QStringLiteral("/:");
    l.volume_id = l.volume;
    l.key = l.volume + l.dir + l.file;
    return l;
}

// Gives "artist - title", or the title alone when the artist is empty.
QString serato_display(const ExportTrack& t) {
    const QString artist = t.tag(QStringLiteral("artist"));
    QString text = artist.isEmpty() ? title_or_stem(t) : artist + QStringLiteral(" - ") + title_or_stem(t);
    // a line break would split the #EXTINF line and break the playlist
    text.replace(QLatin1String("\r\n"), QLatin1String(" "));
    // The pair was replaced first, so a CR LF break becomes one blank and not two.
    text.replace(QLatin1Char('\r'), QLatin1Char(' '));
    text.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return text;
}

// Whole seconds, rounded down: 8290000 frames at 44100 Hz give 187. An unknown frame count or rate
// gives -1, the usual M3U mark for an unknown length, and the test also keeps a rate of zero out
// of the division.
qint64 serato_duration(const ExportTrack& t) {
    if (t.frames < 0 || t.samplerate <= 0) return -1;
    return t.frames / t.samplerate;
}

namespace {

// The tracks `kind` can hold; the others go to `left_out`.
std::vector<const ExportTrack*> representable(ExportKind kind, const std::vector<ExportTrack>& tracks,
                                              PathStyle style, std::vector<LeftOut>* left_out) {
    // Holds pointers into `tracks`, in the same order. The caller's vector must outlive the result
    // and must not change size meanwhile.
    std::vector<const ExportTrack*> kept;
    kept.reserve(tracks.size());
    for (const ExportTrack& t : tracks) {
        if (std::optional<QString> why = unrepresentable(kind, t, style)) {
            if (left_out) left_out->push_back({t.path, *why});
        } else {
            kept.push_back(&t);
        }
    }
    return kept;
}

} // namespace

// Builds the collection and one playlist naming the same tracks. Both are made from the filtered
// list, so the counts and the ids agree even when files were left out.
QByteArray rekordbox_xml(const std::vector<ExportTrack>& all, PathStyle style,
                         std::vector<LeftOut>* left_out) {
    const std::vector<const ExportTrack*> tracks = representable(ExportKind::Rekordbox, all, style, left_out);
    const QString n = QString::number(tracks.size());
    XmlElement root = xml_element(QStringLiteral("DJ_PLAYLISTS"));
    root.attr(QStringLiteral("Version"), QStringLiteral("1.0.0"));
    root.add(xml_element(QStringLiteral("PRODUCT")))
        .attr(QStringLiteral("Name"), QStringLiteral("rekordbox"))
        .attr(QStringLiteral("Version"), QStringLiteral("6.0.0"))
        .attr(QStringLiteral("Company"), QStringLiteral("Pioneer DJ"));
    // coll points into root's child vector, so the next root.add may move the element and leave
    // the reference dangling. The collection has to be complete before PLAYLISTS is added. The
    // same rule holds for the references in traktor_nml.
    XmlElement& coll = root.add(xml_element(QStringLiteral("COLLECTION")));
    coll.attr(QStringLiteral("Entries"), n);
    coll.children.reserve(tracks.size());
    // Ids start at 1 and follow the list order; the playlist at the end refers to tracks by these
    // numbers.
    int id = 0;
    for (const ExportTrack* tp : tracks) {
        const ExportTrack& t = *tp;
        ++id;
        // Rekordbox's attribute order; its typed readers want whole numbers here
        XmlElement& e = coll.add(xml_element(QStringLiteral("TRACK")));
        e.attr(QStringLiteral("TrackID"), QString::number(id))
            .attr(QStringLiteral("Name"), title_or_stem(t))
            .attr(QStringLiteral("Artist"), t.tag(QStringLiteral("artist")))
            .attr(QStringLiteral("Composer"), t.tag(QStringLiteral("composer")))
            .attr(QStringLiteral("Album"), t.tag(QStringLiteral("album")))
            .attr(QStringLiteral("Genre"), t.tag(QStringLiteral("genre")))
            .attr(QStringLiteral("Kind"), extension(t.path).toUpper() + QStringLiteral(" File"));
        // Size, duration, bit rate and sample rate are left out when unknown, while track number,
        // year, tempo and rating fall back to zero.
        if (t.size >= 0) e.attr(QStringLiteral("Size"), QString::number(t.size));
        if (t.seconds > 0) e.attr(QStringLiteral("TotalTime"), QString::number(t.seconds));
        e.attr(QStringLiteral("TrackNumber"), rekordbox_track_number(t.tag(QStringLiteral("tracknumber"))))
            .attr(QStringLiteral("Year"), rekordbox_year(t.tag(QStringLiteral("date"))))
            .attr(QStringLiteral("AverageBpm"), rekordbox_bpm(t.tag(QStringLiteral("bpm"))));
        if (t.kbps > 0) e.attr(QStringLiteral("BitRate"), QString::number(t.kbps));
        if (t.samplerate > 0) e.attr(QStringLiteral("SampleRate"), QString::number(t.samplerate));
        e.attr(QStringLiteral("Comments"), t.tag(QStringLiteral("comment")))
            .attr(QStringLiteral("PlayCount"), QStringLiteral("0"))
            .attr(QStringLiteral("Rating"), QString::number(rating_255(t.tag(QStringLiteral("rating")))))
            .attr(QStringLiteral("Location"), rekordbox_location(t.path, style))
            .attr(QStringLiteral("Tonality"), classic_key(t.tag(QStringLiteral("key"))))
            .attr(QStringLiteral("Label"), t.tag(QStringLiteral("publisher")))
            .attr(QStringLiteral("Mix"), QString());
    }
    XmlElement& lists = root.add(xml_element(QStringLiteral("PLAYLISTS")));
    XmlElement& top = lists.add(xml_element(QStringLiteral("NODE")));
    top.attr(QStringLiteral("Type"), QStringLiteral("0"))
        .attr(QStringLiteral("Name"), QStringLiteral("ROOT"))
        .attr(QStringLiteral("Count"), QStringLiteral("1"));
    XmlElement& all_node = top.add(xml_element(QStringLiteral("NODE")));
    all_node.attr(QStringLiteral("Name"), QStringLiteral("All Tracks"))
        .attr(QStringLiteral("Type"), QStringLiteral("1"))
        .attr(QStringLiteral("KeyType"), QStringLiteral("0"))
        .attr(QStringLiteral("Entries"), n);
    all_node.children.reserve(tracks.size());
    // Repeats the numbers 1 to n given out above as TrackID. A change to the numbering there has
    // to be made here too.
    for (int i = 1; i <= int(tracks.size()); ++i)
        all_node.add(xml_element(QStringLiteral("TRACK"))).attr(QStringLiteral("Key"), QString::number(i));
    return xml_document(root, line_break(style));
}

// Builds the collection and a playlist that refers to its entries by path key instead of by
// number. An empty list still gives a complete document with counts of 0.
QByteArray traktor_nml(const std::vector<ExportTrack>& all, PathStyle style, std::vector<LeftOut>* left_out) {
    const std::vector<const ExportTrack*> tracks = representable(ExportKind::Traktor, all, style, left_out);
    const QString n = QString::number(tracks.size());
    XmlElement root = xml_element(QStringLiteral("NML"));
    root.attr(QStringLiteral("VERSION"), QStringLiteral("19"));
    root.add(xml_element(QStringLiteral("HEAD")))
        .attr(QStringLiteral("COMPANY"), QStringLiteral("www.native-instruments.com"))
        .attr(QStringLiteral("PROGRAM"), QStringLiteral("Traktor Pro"));
    XmlElement& coll = root.add(xml_element(QStringLiteral("COLLECTION")));
    coll.attr(QStringLiteral("ENTRIES"), n);
    coll.children.reserve(tracks.size());
    // Collects the key of each entry as it is written, so that the playlist repeats exactly the
    // volume, folder and file of its LOCATION.
    std::vector<QString> keys;
    keys.reserve(tracks.size());
    for (const ExportTrack* tp : tracks) {
        const ExportTrack& t = *tp;
        // A missing file aborts the whole export here, whereas the other two DJ formats carry on
        // without its size. write_export has not touched the target at this point, so an older
        // export stays intact.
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
        // Traktor's order of elements and attributes; what a tag lacks is left out
        const std::optional<int> track =
            whole_number(t.tag(QStringLiteral("tracknumber")).section(u'/', 0, 0));
        const QString album = t.tag(QStringLiteral("album"));
        // An ALBUM element appears when at least one of its two attributes has a value. Track
        // number 0 counts as none, and "3/12" gives 3.
        if ((track && *track > 0) || !album.isEmpty()) {
            XmlElement& a = e.add(xml_element(QStringLiteral("ALBUM")));
            if (track && *track > 0) a.attr(QStringLiteral("TRACK"), QString::number(*track));
            if (!album.isEmpty()) a.attr(QStringLiteral("TITLE"), album);
        }
        // `info` and the lambda that captures it are valid until e gets another child. The
        // attributes of INFO must therefore be finished before TEMPO or MUSICAL_KEY is added.
        XmlElement& info = e.add(xml_element(QStringLiteral("INFO")));
        auto optional = [&info](const char* name, const QString& value) {
            if (!value.isEmpty()) info.attr(QLatin1String(name), value);
        };
        // Converts kilobits to bits per second, 320 to 320000, in 64 bits so that a large value
        // from a damaged file cannot overflow int.
        if (t.kbps > 0) info.attr(QStringLiteral("BITRATE"), QString::number(qint64(t.kbps) * 1000));
        info.attr(QStringLiteral("GENRE"), t.tag(QStringLiteral("genre")));
        optional("LABEL", t.tag(QStringLiteral("publisher")));
        optional("COMMENT", t.tag(QStringLiteral("comment")));
        optional("KEY", t.tag(QStringLiteral("key")).trimmed());
        if (t.seconds > 0) info.attr(QStringLiteral("PLAYTIME"), QString::number(t.seconds));
        // An unrated track yields 0 and gets no RANKING attribute, unlike the Rekordbox output,
        // which writes the zero.
        if (const int r = rating_255(t.tag(QStringLiteral("rating"))))
            info.attr(QStringLiteral("RANKING"), QString::number(r));
        optional("RELEASE_DATE", traktor_release_date(t.tag(QStringLiteral("date"))));
        // In whole kibibytes, rounded down: 5000000 bytes give 4882. The size is known to be
        // non-negative because of the check at the top of the loop.
        info.attr(QStringLiteral("FILESIZE"), QString::number(t.size / 1024));
        const QString bpm = t.tag(QStringLiteral("bpm"));
        const std::optional<double> tempo = parse_decimal(bpm);
        // The parsed number decides whether there is a tempo at all; what gets written is the
        // tag's own text, so its precision is kept.
        if (tempo && std::isfinite(*tempo) && *tempo > 0)
            e.add(xml_element(QStringLiteral("TEMPO")))
                .attr(QStringLiteral("BPM"), bpm.trimmed())
                .attr(QStringLiteral("BPM_QUALITY"), QStringLiteral("100"));
        // INFO carries the key as the tag spells it, and this element adds the number. A key that
        // is not recognised still appears as text there.
        if (const int k = traktor_key_index(t.tag(QStringLiteral("key"))); k >= 0)
            e.add(xml_element(QStringLiteral("MUSICAL_KEY")))
                .attr(QStringLiteral("VALUE"), QString::number(k));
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
    // Keys follow the collection order, so the playlist plays in the order of the file list.
    for (const QString& key : keys)
        pl.add(xml_element(QStringLiteral("ENTRY")))
            .add(xml_element(QStringLiteral("PRIMARYKEY")))
            .attr(QStringLiteral("TYPE"), QStringLiteral("TRACK"))
            .attr(QStringLiteral("KEY"), key);
    return xml_document(root, line_break(style));
}

// Writes two lines per track, the length with the display text and then the path. An unknown
// length appears as "#EXTINF:-1,".
QByteArray serato_m3u(const std::vector<ExportTrack>& all, PathStyle style, std::vector<LeftOut>* left_out) {
    const std::vector<const ExportTrack*> tracks = representable(ExportKind::Serato, all, style, left_out);
    const QByteArray nl = line_break(style);
    QByteArray out = "#EXTM3U";
    for (const ExportTrack* t : tracks) {
        // Each line brings its own break in front, so the file ends without one after the last
        // path.
        out += nl;
        out += "#EXTINF:" + QByteArray::number(serato_duration(*t)) + ',' + serato_display(*t).toUtf8();
        out += nl;
        QString p = t->path;
        if (style == PathStyle::Windows) p.replace(QLatin1Char('/'), QLatin1Char('\\'));
        out += p.toUtf8();
    }
    return out;
}

// Throws when writing to `out` would overwrite one of the listed audio files. It has to run before
// anything is written.
void refuse_loaded_target(const QString& out, const QStringList& files) {
    const QFileInfo target(out);
    // Cleaned absolute paths catch a different spelling such as "a/../b.mp3", and work without the
    // file existing. The canonical paths below also resolve symbolic links, but Qt returns an
    // empty string for a missing file, hence the tests for existence.
    const QString abs = QDir::cleanPath(target.absoluteFilePath());
    const QString canon = target.exists() ? target.canonicalFilePath() : QString();
    for (const QString& f : files) {
        const QFileInfo fi(f);
        if (QDir::cleanPath(fi.absoluteFilePath()) == abs ||
            (!canon.isEmpty() && fi.exists() && fi.canonicalFilePath() == canon))
            throw std::runtime_error("Zieldatei ist eine der geladenen Audiodateien");
    }
}

namespace {

// Without an index tags_csv is given just the paths. With one, it gets a function that serves the
// tags already gathered. The left_out parameter is there to fit the table's signature; nothing is
// reported through it.
QByteArray build_tags_csv(const QStringList& files, LibraryIndex* index, std::vector<LeftOut>*) {
    if (!index) return tags_csv(files);
    const std::vector<ExportTrack> tracks = export_tracks(files, index, false);
    QHash<QString, const TagMap*> by_path;
    // The map points at the tags inside `tracks`, which stays alive and unchanged until tags_csv
    // returns. A file listed twice simply replaces its own row.
    for (const ExportTrack& t : tracks) by_path.insert(t.path, &t.tags);
    // value() gives a null pointer for an unknown path, so the function may be asked for paths
    // from `files` and for no others. It returns a copy of the tags.
    return tags_csv(files, [&by_path](const QString& p) { return *by_path.value(p); });
}

// This and the next two functions share one signature so the table can hold them. They ask for
// audio facts, since their formats carry durations, and use the path style of the running
// platform.
QByteArray build_rekordbox(const QStringList& files, LibraryIndex* index, std::vector<LeftOut>* left_out) {
    return rekordbox_xml(export_tracks(files, index, true), native_path_style(), left_out);
}

QByteArray build_traktor(const QStringList& files, LibraryIndex* index, std::vector<LeftOut>* left_out) {
    return traktor_nml(export_tracks(files, index, true), native_path_style(), left_out);
}

QByteArray build_serato(const QStringList& files, LibraryIndex* index, std::vector<LeftOut>* left_out) {
    return serato_m3u(export_tracks(files, index, true), native_path_style(), left_out);
}

} // namespace

const std::vector<ExportFormat>& export_formats() {
    using N = ExportNotice;
    // Built once, on first use, and not changed afterwards, so references and pointers to its rows
    // stay valid for the rest of the run. The row order sets the order in export_cli_names and
    // export_names; the number in each row sets the order on the board, where CSV comes first.
    static const std::vector<ExportFormat> formats = {
        {ExportKind::Rekordbox, "Rekordbox XML", "rekordbox", 1, "btn_rekordbox", "rekordbox_export_title",
         "rekordbox_export_done", "export_failed", ".xml", "xml_filetype", nullptr, "*.xml", "*.*", "",
         N::MessageBox, N::StatusLine, build_rekordbox},
        {ExportKind::Traktor, "Traktor NML", "traktor", 2, "btn_traktor", "traktor_export_title",
         "traktor_export_done", "export_failed", ".nml", nullptr, "NML", "*.nml", "*", "collection.nml",
         N::MessageBox, N::MessageBox, build_traktor},
        {ExportKind::Serato, "Serato M3U", "serato", 3, "btn_serato", "serato_export_title",
         "serato_export_done", "export_failed", ".m3u", nullptr, "M3U", "*.m3u *.m3u8", "*",
         "serato_crate.m3u", N::MessageBox, N::MessageBox, build_serato},
        {ExportKind::Csv, "tags CSV", "csv", 0, "btn_csv_export", "csv_export_dialog_title",
         "csv_export_done", "csv_export_failed", ".csv", "csv_filetype", nullptr, "*.csv", "*.*", "",
         N::StatusLine, N::StatusLine, build_tags_csv},
    };
    return formats;
}

// A kind without a row is a programming error, hence logic_error; a new ExportKind needs a row in
// the table.
const ExportFormat& export_format(ExportKind kind) {
    for (const ExportFormat& f : export_formats())
        if (f.kind == kind) return f;
    throw std::logic_error("export format without a row");
}

// Unlike export_format, an unknown name is an ordinary result here, because it may come from the
// user: it gives nullptr. The comparison is case-sensitive, so "CSV" does not match "csv".
const ExportFormat* export_format_named(const QString& cli_name) {
    for (const ExportFormat& f : export_formats())
        if (cli_name == QLatin1String(f.cli_name)) return &f;
    return nullptr;
}

QString export_cli_names() {
    QStringList names;
    for (const ExportFormat& f : export_formats()) names << QLatin1String(f.cli_name);
    return names.join(QLatin1Char('|'));
}

// Gives "Rekordbox XML, Traktor NML, Serato M3U or tags CSV" for the present table. takeLast needs
// at least one row; with exactly one, its name stands alone.
QString export_names() {
    QStringList names;
    for (const ExportFormat& f : export_formats()) names << QString::fromUtf8(f.name);
    const QString last = names.takeLast();
    return names.isEmpty() ? last : names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}

std::vector<const ExportFormat*> export_formats_on_board() {
    std::vector<const ExportFormat*> out;
    for (const ExportFormat& f : export_formats()) out.push_back(&f);
    // Rows with the same place would keep their table order, as the sort is stable.
    std::stable_sort(out.begin(), out.end(), [](const ExportFormat* a, const ExportFormat* b) {
        return a->board_place < b->board_place;
    });
    return out;
}

// Builds a filter string for Qt's file dialogs, where ";;" separates the choices: the format's own
// type first, then the entry for all files. A row with a type_key gets a translated label, one
// without it uses its fixed text.
QString export_filter(const ExportFormat& f) {
    const QString type = f.type_key ? _(QLatin1String(f.type_key)) : QString::fromUtf8(f.type);
    return type + QStringLiteral(" (") + QLatin1String(f.globs) + QStringLiteral(");;") +
           _(QStringLiteral("id3_pick_all_type")) + QStringLiteral(" (") + QLatin1String(f.all_globs) +
           QStringLiteral(")");
}

// The whole output is built in memory before the target is touched, so an exception during the
// build leaves an existing file as it was.
ExportOutcome write_export(const ExportFormat& f, const QString& out, const QStringList& files,
                           LibraryIndex* index) {
    refuse_loaded_target(out, files);
    ExportOutcome outcome;
    const QByteArray bytes = f.build(files, index, &outcome.left_out);
    write_file_atomic(out, bytes);
    // Must follow the build, which fills left_out: ten files with two left out give 8.
    outcome.written = int(files.size() - qsizetype(outcome.left_out.size()));
    return outcome;
}

ExportOutcome write_export(ExportKind kind, const QString& out, const QStringList& files,
                           LibraryIndex* index) {
    return write_export(export_format(kind), out, files, index);
}

} // namespace sorvane
