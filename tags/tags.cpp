/*
 * Reads and writes song tags and embedded covers. For names ending in .mp3 or .wav, a small reader
 * fetches the ID3v2 block and the codec in tags/id3.h decodes it; TagLib serves other formats,
 * song lengths, and a tempo or key the ID3 tag lacks. Writing runs under a lock chosen by path:
 * the file is loaded whole, its successor is composed in memory, the new tag is decoded again and
 * compared, and a temporary copy is renamed over the original. Reading reports failure as an empty
 * result, writing as a text.
 */
#include "tags/tags.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryFile>

#include <taglib/fileref.h>
#include <taglib/tpropertymap.h>
#include <taglib/tag.h>

#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvane {

// Field key and German label, in a fixed order. The keys are the same fourteen that _tinytag_read
// fills.
const std::vector<std::pair<QString, QString>> ID3_FIELDS = {
    {"title", "Titel"},       {"artist", "Künstler"},       {"album", "Album"},
    {"albumartist", "Album-Künstler"}, {"date", "Jahr"},    {"tracknumber", "Track-Nr."},
    {"genre", "Genre"},       {"bpm", "BPM"},               {"key", "Tonart"},
    {"energy", "Energie"},    {"publisher", "Label"},       {"composer", "Komponist"},
    {"rating", "Rating"},     {"comment", "Kommentar"},
};

namespace {

// The only text write_tags returns on success. Failures cannot be recognised by ERROR_PREFIX
// alone, since a wrong format and an invalid WAV file are reported without it.
const QString SAVED = QStringLiteral("gespeichert");
const QString ERROR_PREFIX = QStringLiteral("Fehler: ");

// Atomic, so it can be set while another thread is writing; null means no hook.
std::atomic<WriteHook> g_write_hook{nullptr};

// ---- reading only the bytes that are needed ----

class Reader {
public:
    explicit Reader(const QString& path) {
#ifdef Q_OS_UNIX
        // Non-blocking, so that a pipe or device named like a song cannot hang a file list.
        // No stat call on this hot path: reads simply come back short at the end of the file.
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
#else
        file_.setFileName(path);
        if (!file_.open(QIODevice::ReadOnly)) file_.setFileName(QString());
#endif
    }
    ~Reader() {
#ifdef Q_OS_UNIX
        if (fd_ >= 0) ::close(fd_);
#endif
    }
    // A copy would hold the same descriptor, and both destructors would close it.
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

#ifdef Q_OS_UNIX
    bool ok() const { return fd_ >= 0; }
    // Whether it is an ordinary file (asked only before handing the path to TagLib).
    bool regular() const {
        // Asks about the open descriptor rather than the path, so the answer concerns the very
        // file being read.
        struct stat st;
        return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    }
#else
    bool ok() const { return file_.isOpen(); }
    bool regular() const { return file_.isOpen() && !file_.isSequential(); }
#endif

    // Up to `n` bytes at `off`, fewer at the end of the file. The buffer grows with what is
    // really there, so a header that claims a huge tag costs no huge allocation.
    QByteArray read_at(int64_t off, int64_t n) {
        QByteArray out;
        if (!ok() || off < 0 || n <= 0) return out;
        int64_t got = 0;
        while (got < n) {
            // The first request is at most 1 MiB, each later one at most what has already arrived.
            // Asking for 5 MiB reads 1, 1, 2 and 1 MiB.
            const int64_t want = std::min<int64_t>(n - got, got == 0 ? int64_t(1) << 20 : got);
            out.resize(qsizetype(got + want));
#ifdef Q_OS_UNIX
            const ssize_t r = ::pread(fd_, out.data() + got, size_t(want), off_t(off + got));
            if (r < 0 && errno == EINTR) continue;
#else
            const int64_t r = file_.seek(off + got) ? file_.read(out.data() + got, want) : -1;
#endif
            // An error ends the loop just like the end of the file: the caller gets the bytes read
            // so far and must check the length itself.
            if (r <= 0) break;
            got += r;
            if (r < want) break;  // end of file
        }
        // Cuts off the part of the buffer that was enlarged but not filled.
        out.truncate(qsizetype(got));
        return out;
    }

private:
#ifdef Q_OS_UNIX
    int fd_ = -1;
#else
    QFile file_;
#endif
};

uint32_t le32(const char* p) {
    // Each byte goes through uint8_t first, because a signed char above 0x7F would spread one-bits
    // over the higher bytes. The bytes 10 02 00 00 (hex) give 528.
    return uint32_t(uint8_t(p[0])) | (uint32_t(uint8_t(p[1])) << 8) | (uint32_t(uint8_t(p[2])) << 16) |
           (uint32_t(uint8_t(p[3])) << 24);
}

void put_le32(QByteArray& out, uint32_t v) {
    out.append(char(v)).append(char(v >> 8)).append(char(v >> 16)).append(char(v >> 24));
}

bool is_id3_chunk(const char* id) { return std::memcmp(id, "id3 ", 4) == 0 || std::memcmp(id, "ID3 ", 4) == 0; }

// The leading tag of an MP3 file (header included), or empty data.
QByteArray mp3_tag_block(Reader& r) {
    const QByteArray head = r.read_at(0, 10);
    const uint64_t total = _id3v2_total_size(head);
    if (total == 0) return {};
    // If the header claims more than the file holds, the block simply comes back short.
    return r.read_at(0, int64_t(total));
}

// The data of the first "id3 "/"ID3 " chunk of a WAV file, or empty data.
QByteArray wav_tag_block(Reader& r) {
    const QByteArray head = r.read_at(0, 12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return {};
    // The first chunk follows "RIFF", the size field and "WAVE". The size in that field is not
    // consulted; the walk ends where the bytes do.
    int64_t pos = 12;
    for (;;) {
        const QByteArray ch = r.read_at(pos, 8);
        if (ch.size() < 8) return {};  // fewer than 8 bytes remain
        // Held in 64 bits, so adding a chunk size near 4 GiB to the position cannot wrap around.
        // The position grows by at least 8 each round, so the walk ends.
        const int64_t size = le32(ch.constData() + 4);
        if (is_id3_chunk(ch.constData())) return r.read_at(pos + 8, size);
        // Chunks start at even offsets, and the pad byte is not part of the size: a 5-byte chunk
        // at 12 puts the next one at 12 + 8 + 5 + 1 = 26.
        pos += 8 + size + (size & 1);
    }
}

// The same walk over bytes in memory.
QByteArray wav_tag_in(const QByteArray& data) {
    if (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE") return {};
    const int64_t n = data.size();
    int64_t pos = 12;
    while (n - pos >= 8) {
        const int64_t size = le32(data.constData() + pos + 4);
        // The loop condition guarantees the 8 header bytes, so the remaining length used as the
        // limit is never negative.
        if (is_id3_chunk(data.constData() + pos)) return data.mid(qsizetype(pos + 8), qsizetype(std::min(size, n - pos - 8)));
        pos += 8 + size + (size & 1);
    }
    return {};
}

// ---- the metadata reader ----

struct Meta {
    // Set last, after everything has been read. While it is false the other fields may be half
    // filled and must not be used.
    bool ok = false;
    QString title, artist, album, albumartist, genre, comment, tempo, initial_key, key, publisher, label,
        composer;
    // Zero stands for "not given"; _tinytag_read turns it into empty text.
    unsigned year = 0, track = 0;
    // Stays 0 unless meta_read was called with `with_audio`.
    double seconds = 0;
};

QString qs(const TagLib::String& s) { return QString::fromUtf8(s.toCString(true)); }

// Reads through TagLib and lets no exception out; failure shows only in `ok`. Without
// `with_audio`, TagLib skips the audio properties, which only _get_duration needs.
Meta meta_read(const QString& path, bool with_audio) {
    Meta m;
    try {
        const QByteArray name = QFile::encodeName(path);
        TagLib::FileRef f(name.constData(), with_audio, TagLib::AudioProperties::Average);
        if (f.isNull() || !f.file() || !f.file()->isValid()) return m;
        if (TagLib::Tag* t = f.tag()) {
            m.title = qs(t->title());
            m.artist = qs(t->artist());
            m.album = qs(t->album());
            m.genre = qs(t->genre());
            m.comment = qs(t->comment());
            m.year = t->year();
            m.track = t->track();
        }
        const TagLib::PropertyMap props = f.file()->properties();
        // Gives the first value of a property, so further values of a multi-valued field are
        // ignored; a missing property gives empty text.
        auto prop = [&](const char* key) {
            const auto it = props.find(key);
            return it == props.end() || it->second.isEmpty() ? QString() : qs(it->second.front());
        };
        m.albumartist = prop("ALBUMARTIST");
        m.tempo = prop("BPM");
        m.initial_key = prop("INITIALKEY");
        m.key = prop("KEY");
        m.publisher = prop("PUBLISHER");
        m.label = prop("LABEL");
        if (m.label.isEmpty()) m.label = prop("ORGANIZATION");
        m.composer = prop("COMPOSER");
        if (with_audio && f.audioProperties()) m.seconds = f.audioProperties()->lengthInMilliseconds() / 1000.0;
        m.ok = true;
    } catch (...) {
        m.ok = false;
    }
    return m;
}

// Tempo text as a whole number ("128.7" -> "128"); empty when it is not a number.
QString tempo_text(const QString& tempo) {
    bool ok = false;
    const double v = tempo.trimmed().toDouble(&ok);
    if (!ok || !std::isfinite(v) || std::fabs(v) >= 1e18) return {};
    return QString::number(static_cast<long long>(std::trunc(v)));
}

// Lets read_tags decide whether TagLib is needed at all. A missing key and an empty text count the
// same.
bool needs_bpm_key(const TagMap& m) {
    const auto bpm = m.find(QStringLiteral("bpm"));
    const auto key = m.find(QStringLiteral("key"));
    return bpm == m.end() || bpm->second.isEmpty() || key == m.end() || key->second.isEmpty();
}

// Fills gaps only: a tempo or key already in the map is never overwritten. When both are present
// the file is not opened a second time.
void fill_bpm_key(const QString& path, TagMap& m) {
    const auto bpm = m.find(QStringLiteral("bpm"));
    const auto key = m.find(QStringLiteral("key"));
    const bool need_bpm = bpm == m.end() || bpm->second.isEmpty();
    const bool need_key = key == m.end() || key->second.isEmpty();
    if (!need_bpm && !need_key) return;
    const Meta meta = meta_read(path, false);
    if (!meta.ok) return;
    if (need_bpm && !meta.tempo.isEmpty()) {
        const QString t = tempo_text(meta.tempo);
        // A tempo that is not a number leaves the map as it was.
        if (!t.isEmpty()) m[QStringLiteral("bpm")] = t;
    }
    if (need_key) {
        const QString k = !meta.initial_key.isEmpty() ? meta.initial_key : meta.key;
        if (!k.isEmpty()) m[QStringLiteral("key")] = k;
    }
}

// ---- writing ----

std::mutex& path_mutex(const QString& path) {
    // A fixed table instead of one mutex per path, so it never grows. Equal paths get the same
    // mutex; different paths may share one and then merely wait for each other. A thread must not
    // hold two of these at once, as they could be the same non-recursive mutex.
    static std::mutex stripes[64];
    return stripes[qHash(path) % 64];
}

// Thrown by the helpers below and caught in write_tags, which returns the text unchanged, so the
// text must already carry its prefix. It is not a std::exception and needs its own catch.
struct Fail {
    QString text;
};

// The new tag: frames from the map, then the frames of the old tag the map does not express.
QByteArray compose_tag(const QByteArray& old_tag, const TagMap& tags, const Cover& cover) {
    const QString too_large = ERROR_PREFIX + QStringLiteral("Tag zu groß (mehr als 256 MB)");
    // A picture frame alone past the limit: refuse before copying a quarter gigabyte around.
    if (cover && uint64_t(cover->size()) + 24 > ID3_MAX_TAG_SIZE) throw Fail{too_large};
    const QByteArray built = _build_id3v2(tags, cover);
    const QByteArray carried = _id3_carried_frames(old_tag, tags, cover);
    // The size field does not count the 10-byte header.
    const uint64_t size = uint64_t(built.size() - 10) + uint64_t(carried.size());
    if (size > ID3_MAX_TAG_SIZE) throw Fail{too_large};
    // Replaces header bytes 6 to 9, the size, so that it covers the carried frames too. They can
    // follow directly because the built tag has no padding. With 1010 bytes built and 300 carried,
    // the field says 1300, stored as 00 00 0A 14 (hex), and the tag is 1310 bytes long.
    return built.left(6) + _syncsafe_enc(uint32_t(size)) + built.mid(10) + carried;
}

QByteArray new_mp3(const QByteArray& data, const TagMap& tags, const Cover& cover, QByteArray& tag) {
    // Zero without a leading tag; then the old tag is empty and the whole file is kept behind the
    // new one.
    const uint64_t end = _id3v2_total_size(data);
    // Otherwise a tag claiming 5000 bytes in a 4000-byte file would take all the audio for old tag
    // data and drop it.
    if (end > uint64_t(data.size()))
        throw Fail{ERROR_PREFIX + QStringLiteral("ID3-Tag ist länger als die Datei (beschädigt), nicht gespeichert")};
    tag = compose_tag(data.left(qsizetype(end)), tags, cover);
    return tag + data.mid(qsizetype(end));
}

// Copies the chunks in their order, leaves out every ID3 chunk and appends one new chunk at the
// end. `tag` hands the bare tag back for the check in write_tags. The caller must have checked the
// 12-byte header.
QByteArray new_wav(const QByteArray& data, const TagMap& tags, const Cover& cover, QByteArray& tag) {
    const int64_t n = data.size();
    const char* p = data.constData();
    // Built in place: "RIFF", its size (filled in at the end), "WAVE", the chunks.
    QByteArray out("RIFF\0\0\0\0WAVE", 12);
    out.reserve(qsizetype(n) + 64 * 1024);
    QByteArray old_tag;
    bool have_old = false;
    int64_t pos = 12;
    while (n - pos >= 8) {
        const int64_t size = le32(p + pos + 4);
        const int64_t body = pos + 8;
        const int64_t avail = n - body;
        if (is_id3_chunk(p + pos)) {
            // Only the first ID3 chunk supplies frames to carry over, matching what wav_tag_block
            // reads.
            if (!have_old) old_tag = data.mid(qsizetype(body), qsizetype(std::min(size, avail)));
            have_old = true;
            // For a chunk cut short this lands beyond the end; `n - pos` is signed, so the loop
            // then stops.
            pos = body + size + (size & 1);
            continue;
        }
        // The second case is an odd-sized chunk that ends the file without its pad byte. If a
        // chunk claims 1000 bytes and 301 remain, it is written with size 301, those bytes and one
        // zero.
        if (size > avail || (size & 1 && size == avail)) {
            // A last chunk cut short (or missing its pad byte): keep what the file holds and
            // make the header say so, or the tag appended after it could not be found.
            const int64_t keep = std::min(size, avail);
            out.append(p + pos, 4);
            put_le32(out, uint32_t(keep));
            out.append(p + body, qsizetype(keep));
            if (keep & 1) out.append('\0');
            break;
        }
        const int64_t whole = 8 + size + (size & 1);
        out.append(p + pos, qsizetype(whole));
        pos += whole;
    }
    tag = compose_tag(old_tag, tags, cover);
    // The chunk size includes the pad byte here: a 1311-byte tag is declared as 1312. A reader
    // therefore gets one zero after the tag, which write_tags allows for.
    const uint32_t padded = uint32_t(tag.size() + (tag.size() & 1));
    out.append("id3 ");
    put_le32(out, padded);
    out.append(tag);
    if (tag.size() & 1) out.append('\0');
    if (uint64_t(out.size()) - 8 > 0xFFFFFFFFull)
        throw Fail{ERROR_PREFIX + QStringLiteral("WAV-Datei zu groß für einen RIFF-Container")};
    // The RIFF size leaves out the first 8 bytes, the "RIFF" mark and the field itself. It is
    // stored lowest byte first over the zeros placed at the start.
    const uint32_t riff = uint32_t(out.size() - 8);
    for (int i = 0; i < 4; ++i) out[4 + i] = char(riff >> (8 * i));
    return out;
}

TagMap non_empty(TagMap m) {
    for (auto it = m.begin(); it != m.end();) it = it->second.isEmpty() ? m.erase(it) : std::next(it);
    return m;
}

QString system_message(int err) {
#ifdef Q_OS_UNIX
    return QString::fromLocal8Bit(std::strerror(err));
#else
    Q_UNUSED(err);
    return QStringLiteral("I/O error");
#endif
}

// Writes `bytes` beside `target`, checks them, and renames the copy over the original.
void replace_file(const QString& target, const QByteArray& bytes) {
    // The copy lies in the target's own folder, so the rename stays within one file system. Until
    // setAutoRemove(false), each throw below also deletes the copy, and the original is untouched.
    const QFileInfo info(target);
    QTemporaryFile tmp(info.absolutePath() + QStringLiteral("/.sorvane-XXXXXX.tmp"));
    if (!tmp.open()) throw Fail{ERROR_PREFIX + tmp.errorString()};
    if (tmp.write(bytes) != bytes.size() || !tmp.flush()) throw Fail{ERROR_PREFIX + tmp.errorString()};
#ifdef Q_OS_UNIX
    // flush only hands the data to the system; this forces it to disk before the rename, so that a
    // crash cannot leave the name pointing at missing contents.
    if (::fsync(tmp.handle()) != 0) throw Fail{ERROR_PREFIX + system_message(errno)};
    struct stat st;
    if (::stat(QFile::encodeName(target).constData(), &st) == 0) {
        // Temporary files are created for the owner only; without this the song would lose its
        // access rights for others.
        if (::fchmod(tmp.handle(), st.st_mode & 07777) != 0) throw Fail{ERROR_PREFIX + system_message(errno)};
        if (::fchown(tmp.handle(), st.st_uid, st.st_gid) != 0) { /* keep going: ours now */ }
    }
#else
    tmp.setPermissions(QFile::permissions(target));
#endif
    tmp.close();
    {
        // read back in pieces: a long WAV file need not be held twice more
        QFile back(tmp.fileName());
        bool same = back.open(QIODevice::ReadOnly) && back.size() == bytes.size();
        for (qsizetype at = 0; same && at < bytes.size();) {
            const QByteArray piece = back.read(4 << 20);
            // An empty piece means a read error or an early end. It counts as a mismatch, which
            // also keeps the loop from running forever.
            same = !piece.isEmpty() && QByteArrayView(bytes).sliced(at).startsWith(piece);
            at += piece.size();
        }
        if (!same)
            throw Fail{ERROR_PREFIX + QStringLiteral("Prüfung nach dem Schreiben fehlgeschlagen, Datei unverändert")};
    }
    // The hook sees the finished, checked copy; returning false abandons the write before the
    // original is replaced.
    if (const WriteHook hook = g_write_hook.load(); hook && !hook(tmp.fileName()))
        throw Fail{ERROR_PREFIX + QStringLiteral("Schreiben abgebrochen")};
#ifdef Q_OS_UNIX
    if (::rename(QFile::encodeName(tmp.fileName()).constData(), QFile::encodeName(target).constData()) != 0)
        throw Fail{ERROR_PREFIX + system_message(errno)};
    // Only after the rename has succeeded: from here on no file under the temporary name belongs
    // to us.
    tmp.setAutoRemove(false);
    // Syncing the folder makes the rename itself durable. Failure is ignored, because the new file
    // is already in place.
    const int dir = ::open(QFile::encodeName(info.absolutePath()).constData(), O_RDONLY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#else
    std::error_code ec;
    std::filesystem::rename(std::filesystem::path(tmp.fileName().toStdWString()),
                            std::filesystem::path(target.toStdWString()), ec);
    if (ec) throw Fail{ERROR_PREFIX + QString::fromStdString(ec.message())};
    tmp.setAutoRemove(false);
#endif
}

}  // namespace

void _set_write_hook(WriteHook hook) { g_write_hook.store(hook); }

// Judges by the name alone; the contents are checked where they are parsed.
bool _is_wav(const QString& path) { return path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive); }
bool _is_mp3(const QString& path) { return path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive); }

// Returns all fourteen keys, with empty text for what is absent, or an empty map if TagLib cannot
// read the file. Energy and rating are always empty on this path.
TagMap _tinytag_read(const QString& path) {
    const Meta m = meta_read(path, false);
    if (!m.ok) return {};
    TagMap t;
    t["title"] = m.title;
    t["artist"] = m.artist;
    t["album"] = m.album;
    t["albumartist"] = m.albumartist;
    t["date"] = m.year ? QString::number(m.year) : QString();
    t["tracknumber"] = m.track ? QString::number(m.track) : QString();
    t["genre"] = m.genre;
    t["bpm"] = m.tempo.isEmpty() ? QString() : tempo_text(m.tempo);
    t["key"] = !m.initial_key.isEmpty() ? m.initial_key : m.key;
    t["energy"] = QString();
    t["publisher"] = (!m.publisher.isEmpty() ? m.publisher : m.label).trimmed();
    t["composer"] = m.composer.trimmed();
    t["rating"] = QString();
    t["comment"] = m.comment;
    return t;
}

TagMap read_tags(const QString& path) {
    try {
        const bool wav = _is_wav(path);
        if (!wav && !_is_mp3(path)) return _tinytag_read(path);
        TagMap m;
        {
            // The enclosing block closes this reader before fill_bpm_key opens the file again
            // through TagLib.
            Reader r(path);
            if (!r.ok()) return {};  // missing or unreadable
            m = _read_id3v2(wav ? wav_tag_block(r) : mp3_tag_block(r));
            // a pipe or folder reads as nothing; TagLib must not be sent to block on a pipe
            if (needs_bpm_key(m) && !r.regular()) return {};
        }
        fill_bpm_key(path, m);
        return m;
    } catch (...) {
        return {};
    }
}

Cover read_cover(const QString& path) {
    try {
        const bool wav = _is_wav(path);
        if (!wav && !_is_mp3(path)) return std::nullopt;
        Reader r(path);
        if (!r.ok()) return std::nullopt;
        return _extract_cover_from_id3v2(wav ? wav_tag_block(r) : mp3_tag_block(r));
    } catch (...) {
        return std::nullopt;
    }
}

QString write_tags(const QString& path, const TagMap& tags, const Cover& cover) {
    const bool wav = _is_wav(path);
    if (!wav && !_is_mp3(path)) return QStringLiteral("Format nicht unterstützt");
    // The canonical path: a symbolic link is written through to its target instead of being
    // replaced, and two spellings of one file share one lock.
    const QFileInfo info(path);
    // Empty when the file does not exist. The absolute path then serves for the lock, and opening
    // with ExistingOnly yields the error message.
    const QString canonical = info.canonicalFilePath();
    const QString target = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    // Held until the function returns, so reading, composing and replacing form one step for
    // threads of this process. It does not hold off other programs.
    std::lock_guard<std::mutex> lock(path_mutex(target));
    // Tested before opening, so that a folder or pipe is never opened for writing.
    if (QFileInfo(target).exists() && !QFileInfo(target).isFile())
        return ERROR_PREFIX + QStringLiteral("keine reguläre Datei");
    try {
        QByteArray data;
        {
            QFile f(target);
            // Opened for writing so that a read-only file is refused with the system's message.
            if (!f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)) return ERROR_PREFIX + f.errorString();
            data = f.readAll();
            // After an error readAll may return only part of the file; writing that back would cut
            // the song short.
            if (f.error() != QFileDevice::NoError) return ERROR_PREFIX + f.errorString();
        }
        if (wav && (data.size() < 12 || !data.startsWith("RIFF") || data.mid(8, 4) != "WAVE"))
            return QStringLiteral("Ungültige WAV-Datei");
        QByteArray tag;
        const QByteArray out = wav ? new_wav(data, tags, cover, tag) : new_mp3(data, tags, cover, tag);
        // What a reader will find must be what was meant, before the original is touched.
        const QByteArray found = wav ? wav_tag_in(out) : out.left(qsizetype(_id3v2_total_size(out)));
        // An empty picture is compared as "no cover".
        const Cover want_cover = cover && !cover->isEmpty() ? cover : std::nullopt;
        // The tag found must begin with the exact bytes composed, with at most the WAV pad byte
        // behind it, and must decode to the expected texts and cover.
        if (found.left(tag.size()) != tag || found.size() - tag.size() > (wav ? 1 : 0) || non_empty(_read_id3v2(found)) != _id3_expected_map(tags) ||
            _extract_cover_from_id3v2(found) != want_cover)
            return ERROR_PREFIX + QStringLiteral("Prüfung des neuen Tags fehlgeschlagen, Datei unverändert");
        replace_file(target, out);
        return SAVED;
    } catch (const Fail& f) {
        return f.text;
    } catch (const std::exception& e) {
        return ERROR_PREFIX + QString::fromLocal8Bit(e.what());
    }
}

std::pair<QString, QString> _parse_filename(const QString& stem) {
    // Removes a leading number only if a space, hyphen, underscore or dot follows, so the stem
    // "1999" stays whole.
    static const QRegularExpression lead(QStringLiteral("^\\d+[\\s\\-_.]+"));
    QString s = stem;
    s.remove(lead);
    // Done before the split, so that "A_-_B" also contains " - ".
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    // The separators are tried in this order, not by position, and the first occurrence splits.
    // "03 - Some_Band - Song" gives "Some Band" and "Song"; "A - B - C" gives "A" and "B - C".
    // Without a separator the first part is empty.
    for (const QString& sep : {QStringLiteral(" - "), QStringLiteral(" \u2013 "), QStringLiteral(" \u2014 ")}) {
        const qsizetype i = s.indexOf(sep);
        if (i >= 0) return {s.left(i).trimmed(), s.mid(i + sep.size()).trimmed()};
    }
    return {QString(), s.trimmed()};
}

QString _get_duration(const QString& path) {
    const Meta m = meta_read(path, true);
    // Written as a negated comparison so that NaN is rejected as well as zero and negative
    // lengths.
    if (!m.ok || !(m.seconds > 0)) return {};
    // Drops the fraction: 125.9 seconds become 125 and give "2:05". Minutes are not split into
    // hours, so 3725 seconds give "62:05".
    const long long total = static_cast<long long>(m.seconds);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

}  // namespace sorvane
