/*
 * Builds a library entry from a file: its stamp, tags, audio facts and the texts and flags the
 * list filters and colours by. read_entry runs the steps in order, taking audio facts from
 * libsndfile first and from the metadata reader where that fails, and ends with
 * derive_entry_fields. That last step works only on the path and tags already in the entry, so it
 * can be repeated without reading the file. stat_files takes stamps for many paths at once.
 */
#include "core/library/entry.h"

#include "platform/handles.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <memory>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvane {

namespace {

const QString NO_VALUE = QStringLiteral("\u2014");

// A tag of nothing but white space counts as missing.
bool present(const TagMap& t, const char* key) {
    const auto it = t.find(QString::fromLatin1(key));
    return it != t.end() && !it->second.trimmed().isEmpty();
}

// libsndfile's major formats by the short names its users know them by.
QString major_name(int format) {
    // The mask strips the sample format and byte order: 16-bit WAV is 0x010002, which leaves
    // 0x010000, SF_FORMAT_WAV.
    switch (format & SF_FORMAT_TYPEMASK) {
    case SF_FORMAT_WAV:
        return QStringLiteral("WAV");
    case SF_FORMAT_AIFF:
        return QStringLiteral("AIFF");
    case SF_FORMAT_AU:
        return QStringLiteral("AU");
    case SF_FORMAT_RAW:
        return QStringLiteral("RAW");
    case SF_FORMAT_PAF:
        return QStringLiteral("PAF");
    case SF_FORMAT_SVX:
        return QStringLiteral("SVX");
    case SF_FORMAT_NIST:
        return QStringLiteral("NIST");
    case SF_FORMAT_VOC:
        return QStringLiteral("VOC");
    case SF_FORMAT_IRCAM:
        return QStringLiteral("IRCAM");
    case SF_FORMAT_W64:
        return QStringLiteral("W64");
    case SF_FORMAT_MAT4:
        return QStringLiteral("MAT4");
    case SF_FORMAT_MAT5:
        return QStringLiteral("MAT5");
    case SF_FORMAT_PVF:
        return QStringLiteral("PVF");
    case SF_FORMAT_XI:
        return QStringLiteral("XI");
    case SF_FORMAT_HTK:
        return QStringLiteral("HTK");
    case SF_FORMAT_SDS:
        return QStringLiteral("SDS");
    case SF_FORMAT_AVR:
        return QStringLiteral("AVR");
    case SF_FORMAT_WAVEX:
        return QStringLiteral("WAVEX");
    case SF_FORMAT_SD2:
        return QStringLiteral("SD2");
    case SF_FORMAT_FLAC:
        return QStringLiteral("FLAC");
    case SF_FORMAT_CAF:
        return QStringLiteral("CAF");
    case SF_FORMAT_WVE:
        return QStringLiteral("WVE");
    case SF_FORMAT_OGG:
        return QStringLiteral("OGG");
    case SF_FORMAT_MPC2K:
        return QStringLiteral("MPC2K");
    case SF_FORMAT_RF64:
        return QStringLiteral("RF64");
#ifdef SF_FORMAT_MPEG
    case SF_FORMAT_MPEG:
        return QStringLiteral("MP3");
#endif
    default:
        // Empty tells sndfile_facts to use the file's suffix as the name.
        return {};
    }
}

// The bit-depth cell from libsndfile's description of the sample format ("Signed 16 bit
// PCM" gives 16, "32 bit float" 32, "Vorbis" the word itself).
QString depth_from_description(const QString& d) {
    const QStringList words = d.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (words.isEmpty()) return NO_VALUE;
    for (const QString& w : words) {
        QString digits;
        // Takes the first run of digits in the word, so "24bit" gives 24. If no word has a digit,
        // the first word is returned: "IMA ADPCM" gives "IMA".
        for (QChar c : w) {
            if (c >= u'0' && c <= u'9')
                digits += c;
            else if (!digits.isEmpty())
                break;
        }
        if (!digits.isEmpty()) return digits;
    }
    return words.first();
}

void sndfile_facts(const QString& path, AudioFacts& a) {
    SF_INFO info{};
    const SndFile file = open_sndfile(path, info);
    // Leaves sndfile_ok false, which read_entry takes as the sign to fill the facts from the
    // metadata.
    if (!file) return;
    a.sndfile_ok = true;
    a.format = major_name(info.format);
    if (a.format.isEmpty()) a.format = QFileInfo(path).suffix().toUpper();
    a.samplerate = info.samplerate;
    a.channels = info.channels;
    a.frames = info.frames;
    SF_FORMAT_INFO sub{};
    sub.format = info.format & SF_FORMAT_SUBMASK;
    a.bit_depth = sf_command(nullptr, SFC_GET_FORMAT_INFO, &sub, sizeof sub) == 0 && sub.name
                      ? depth_from_description(QString::fromUtf8(sub.name))
                      : NO_VALUE;
    a.has_duration = info.samplerate > 0;
    // Integer division drops the fraction: 100000 frames at 44100 Hz give 2 seconds. The test also
    // keeps a zero sample rate from dividing.
    a.seconds = info.samplerate > 0 ? info.frames / info.samplerate : 0;
}

} // namespace

#ifdef Q_OS_UNIX
namespace {
FileStamp stamp_of(const struct stat& st) {
    FileStamp s;
    // Directories, devices and the like get the same stamp as a missing file.
    if (!S_ISREG(st.st_mode)) return s;
    s.exists = true;
    s.size = int64_t(st.st_size);
    s.inode = int64_t(st.st_ino);
#if defined(Q_OS_MACOS)
    s.mtime_ns = int64_t(st.st_mtimespec.tv_sec) * 1000000000 + st.st_mtimespec.tv_nsec;
#else
    s.mtime_ns = int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
#endif
    return s;
}
} // namespace
#endif

// Gives one stamp per path, in the order of `paths`. The parent directory stays open while
// consecutive paths share it, so a list grouped by directory opens each one once, and only the
// bare name is looked up for each file.
std::vector<FileStamp> stat_files(const QStringList& paths) {
    std::vector<FileStamp> out;
    out.reserve(size_t(paths.size()));
#ifdef Q_OS_UNIX
    int dir_fd = -1;
    // Points into a string of `paths`, which stays unchanged for the whole loop.
    QStringView dir_name;
    for (const QString& p : paths) {
        const qsizetype slash = p.lastIndexOf(QLatin1Char('/'));
        // Covers a bare name and a file directly under the root, where the parent would be empty.
        if (slash <= 0) {
            out.push_back(stat_file(p));
            continue;
        }
        const QStringView parent = QStringView(p).left(slash);
        if (dir_fd < 0 || parent != dir_name) {
            if (dir_fd >= 0) ::close(dir_fd);
            dir_fd =
                ::open(QFile::encodeName(parent.toString()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            dir_name = parent;
        }
        struct stat st;
        const QByteArray name = QFile::encodeName(p.mid(slash + 1));
        // A directory may refuse to be opened for reading and still let its files be examined by
        // full path, so a failed open falls back to stat_file.
        if (dir_fd >= 0)
            out.push_back(::fstatat(dir_fd, name.constData(), &st, 0) == 0 ? stamp_of(st) : FileStamp{});
        else
            out.push_back(stat_file(p));
    }
    if (dir_fd >= 0) ::close(dir_fd);
#else
    for (const QString& p : paths) out.push_back(stat_file(p));
#endif
    return out;
}

FileStamp stat_file(const QString& path) {
    FileStamp s;
#ifdef Q_OS_UNIX
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) return s;
    return stamp_of(st);
#else
    const QFileInfo info(path);
    if (!info.isFile()) return s;
    s.exists = true;
    s.size = info.size();
    // Milliseconds scaled to the unit of mtime_ns, so the last six digits are zero here; the inode
    // keeps its default.
    s.mtime_ns = info.lastModified().toMSecsSinceEpoch() * 1000000;
#endif
    return s;
}

void derive_entry_fields(LibraryEntry& e) {
    // the part after the last separator (QFileInfo would ask the file system)
    qsizetype cut = e.path.lastIndexOf(QLatin1Char('/'));
#ifdef Q_OS_WIN
    cut = std::max(cut, e.path.lastIndexOf(QLatin1Char('\\')));
#endif
    // Without a separator cut is -1, and the whole path is the name.
    e.name = e.path.mid(cut + 1);
    e.filter_texts.clear();
    e.filter_texts << e.name.toLower();
    for (const auto& [key, value] : e.tags) e.filter_texts << value.toLower();
    // The line break keeps the end of one value and the start of the next from reading as one
    // word.
    e.filter_text = e.filter_texts.join(QLatin1Char('\n'));
    const bool title = present(e.tags, "title"), artist = present(e.tags, "artist");
    e.colour = title && artist ? RowColour::Ok : (title || artist) ? RowColour::Partial : RowColour::Missing;
    e.no_bpm = !present(e.tags, "bpm");
    e.no_key = !present(e.tags, "key");
    e.no_genre = !present(e.tags, "genre");
}

LibraryEntry read_entry(const QString& path) {
    LibraryEntry e;
    e.path = path;
    e.stamp = stat_file(path); // before reading: a change during the read is seen next time
    if (e.stamp.exists) {
        std::optional<AudioSummary> props;
        if (std::optional<TagData> d = read_tag_data(path, props)) {
            e.readable = true;
            e.tags = std::move(d->tags);
            e.has_cover = d->cover.has_value();
        }
        AudioFacts& a = e.audio;
        sndfile_facts(path, a);
        // the metadata reader gives the list's duration, and File info's fall-back values and
        // bit rate
        if (!props) props = read_audio_summary(path);
        if (props && props->known) {
            const double seconds = props->length_ms / 1000.0;
            if (seconds > 0) {
                // Cut to whole seconds, with minutes running past 59: 245900 ms gives 245 and
                // "4:05", and 75 minutes give "75:00".
                const long long total = static_cast<long long>(seconds);
                e.duration = QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
            }
            if (props->bitrate > 0) a.kbps = props->bitrate;
            // libsndfile's values win when it could open the file; only the duration text and bit
            // rate above come from the metadata either way.
            if (!a.sndfile_ok) {
                a.format = QFileInfo(path).suffix().toUpper();
                a.samplerate = props->samplerate;
                a.bit_depth = NO_VALUE;
                a.channels = props->channels;
                a.has_duration = true;
                a.seconds = static_cast<int64_t>(seconds > 0 ? seconds : 0);
            }
        }
    }
    // Neither reader knew the file, or it does not exist, so the suffix is all there is to show.
    if (!e.audio.sndfile_ok && e.audio.format.isEmpty()) {
        e.audio.format = QFileInfo(path).suffix().toUpper();
        e.audio.bit_depth = NO_VALUE;
    }
    // Has to follow the tag reading, since the filter texts, colour and missing-tag flags come
    // from e.tags.
    derive_entry_fields(e);
    return e;
}

} // namespace sorvane
