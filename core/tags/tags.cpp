#include "core/tags/tags.h"

#include "core/tools/numbers.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>

#include <taglib/fileref.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/mpegfile.h>
#include <taglib/tag.h>
#include <taglib/tfilestream.h>
#include <taglib/tpropertymap.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <mutex>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace sorvane {

TagWriteResult TagWriteResult::saved() {
    return {Outcome::Saved, QStringLiteral("gespeichert")};
}
TagWriteResult TagWriteResult::unsupported() {
    return {Outcome::Unsupported, QStringLiteral("Format nicht unterstützt")};
}
TagWriteResult TagWriteResult::failed(QString text) {
    return {Outcome::Failed, std::move(text)};
}

const std::vector<std::pair<QString, QString>> ID3_FIELDS = {
    {"title", "Titel"},     {"artist", "Künstler"},
    {"album", "Album"},     {"albumartist", "Album-Künstler"},
    {"date", "Jahr"},       {"tracknumber", "Track-Nr."},
    {"genre", "Genre"},     {"bpm", "BPM"},
    {"key", "Tonart"},      {"energy", "Energie"},
    {"publisher", "Label"}, {"composer", "Komponist"},
    {"rating", "Rating"},   {"comment", "Kommentar"},
};

namespace {

const QString ERROR_PREFIX = QStringLiteral("Fehler: ");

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
    Reader(const Reader&) = delete;
    Reader& operator=(const Reader&) = delete;

#ifdef Q_OS_UNIX
    bool ok() const {
        return fd_ >= 0;
    }
    // Whether it is an ordinary file (asked only before handing the path to TagLib).
    bool regular() const {
        struct stat st;
        return fd_ >= 0 && ::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode);
    }
    int64_t size() const {
        struct stat st;
        return fd_ >= 0 && ::fstat(fd_, &st) == 0 ? int64_t(st.st_size) : -1;
    }
#else
    bool ok() const {
        return file_.isOpen();
    }
    bool regular() const {
        return file_.isOpen() && !file_.isSequential();
    }
    int64_t size() const {
        return file_.isOpen() ? int64_t(file_.size()) : -1;
    }
#endif

    // Up to `n` bytes at `off`, fewer at the end of the file. The buffer grows with what is
    // really there, so a header that claims a huge tag costs no huge allocation.
    QByteArray read_at(int64_t off, int64_t n) {
        QByteArray out;
        if (!ok() || off < 0 || n <= 0) return out;
        int64_t got = 0;
        while (got < n) {
            const int64_t want = std::min<int64_t>(n - got, got == 0 ? int64_t(1) << 20 : got);
            out.resize(qsizetype(got + want));
#ifdef Q_OS_UNIX
            const ssize_t r = ::pread(fd_, out.data() + got, size_t(want), off_t(off + got));
            if (r < 0 && errno == EINTR) continue;
#else
            const int64_t r = file_.seek(off + got) ? file_.read(out.data() + got, want) : -1;
#endif
            if (r <= 0) break;
            got += r;
            if (r < want) break; // end of file
        }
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
    return uint32_t(uint8_t(p[0])) | (uint32_t(uint8_t(p[1])) << 8) | (uint32_t(uint8_t(p[2])) << 16) |
           (uint32_t(uint8_t(p[3])) << 24);
}

void put_le32(QByteArray& out, uint32_t v) {
    out.append(char(v)).append(char(v >> 8)).append(char(v >> 16)).append(char(v >> 24));
}

bool is_id3_chunk(const char* id) {
    return std::memcmp(id, "id3 ", 4) == 0 || std::memcmp(id, "ID3 ", 4) == 0;
}

// The leading tag of an MP3 file (header included), or empty data.
QByteArray mp3_tag_block(Reader& r) {
    const QByteArray head = r.read_at(0, 10);
    const uint64_t total = _id3v2_total_size(head);
    if (total == 0) return {};
    return r.read_at(0, int64_t(total));
}

// The RIFF INFO items that hold fields of the map. ffmpeg and many editors write them, and
// ffprobe and mediainfo prefer them to the id3 chunk, so a save keeps them in step.
const std::pair<const char*, const char*> INFO_FIELDS[] = {
    {"INAM", "title"},   {"IART", "artist"}, {"IPRD", "album"},       {"IGNR", "genre"},
    {"ICMT", "comment"}, {"ICRD", "date"},   {"ITRK", "tracknumber"},
};

// A LIST chunk larger than this is not looked into (INFO lists hold a few short texts).
constexpr int64_t INFO_LIMIT = int64_t(1) << 20;

// An INFO text: zero-terminated, UTF-8 as ffmpeg writes it, else a single-byte text.
QString info_text(const QByteArray& data) {
    qsizetype n = data.size();
    while (n > 0 && data.at(n - 1) == 0) --n;
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString s = utf8.decode(QByteArrayView(data.constData(), n));
    if (utf8.hasError()) s = QString::fromLatin1(data.constData(), n);
    return s;
}

struct InfoItem {
    QByteArray id;
    qsizetype at = 0, size = 0; // the item's data in the list
    qsizetype whole = 0;        // header, data and pad byte
};

// The items of a LIST chunk's data that begins with "INFO"; std::nullopt when an item runs
// past the list. `tail` receives where the last whole item ends.
std::optional<std::vector<InfoItem>> info_items(const QByteArray& list, qsizetype* tail = nullptr) {
    std::vector<InfoItem> items;
    qsizetype pos = 4;
    const qsizetype n = list.size();
    while (n - pos >= 8) {
        const qsizetype size = qsizetype(le32(list.constData() + pos + 4));
        if (size > n - pos - 8) return std::nullopt;
        InfoItem it{list.mid(pos, 4), pos + 8, size, 8 + size};
        if ((size & 1) && pos + 8 + size < n) ++it.whole; // the pad byte, when the list holds it
        items.push_back(it);
        pos += it.whole;
    }
    if (tail) *tail = pos;
    return items;
}

// Adds the fields of an INFO list to `info`, where it does not hold them yet.
void read_info(const QByteArray& list, TagMap& info) {
    const auto items = info_items(list);
    if (!items) return;
    for (const InfoItem& it : *items)
        for (const auto& [id, key] : INFO_FIELDS)
            if (it.id == id && !info.count(QLatin1String(key))) {
                const QString v = info_text(list.mid(it.at, it.size));
                if (!v.isEmpty()) info[QLatin1String(key)] = v;
            }
}

// The data of the first "id3 "/"ID3 " chunk of a WAV file, or empty data. With `info`, the
// walk goes on through all chunks and gathers the fields of LIST/INFO chunks there.
QByteArray wav_tag_block(Reader& r, TagMap* info = nullptr) {
    const QByteArray head = r.read_at(0, 12);
    if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE") return {};
    QByteArray block;
    bool found = false;
    int64_t pos = 12;
    for (int chunks = 0; !found || chunks < 4096; ++chunks) {
        const QByteArray ch = r.read_at(pos, 8);
        if (ch.size() < 8) break; // fewer than 8 bytes remain
        const int64_t size = le32(ch.constData() + 4);
        if (is_id3_chunk(ch.constData())) {
            if (!found) block = r.read_at(pos + 8, size);
            found = true;
            if (!info) break;
        } else if (info && ch.startsWith("LIST") && size >= 4 && size <= INFO_LIMIT &&
                   r.read_at(pos + 8, 4) == "INFO") {
            read_info(r.read_at(pos + 8, size), *info);
        }
        pos += 8 + size + (size & 1);
    }
    return block;
}

// Fields the id3 chunk lacks, taken from the INFO list.
void fill_from_info(TagMap& m, const TagMap& info) {
    for (const auto& [key, value] : info) {
        auto it = m.find(key);
        if (it == m.end())
            m.emplace(key, value);
        else if (it->second.isEmpty())
            it->second = value;
    }
}

// The INFO list with the items of the map's fields set to the map's values: an item whose
// field is empty goes, an item of the same text stays byte for byte, a field the list lacks
// is added at its end; every other item stays as it is. std::nullopt when the list cannot
// be walked safely (it is then kept unchanged).
std::optional<QByteArray> updated_info(const QByteArray& list, const TagMap& tags) {
    qsizetype tail = 0;
    const auto items = info_items(list, &tail);
    if (!items) return std::nullopt;
    auto wanted = [&](const char* key) {
        const auto it = tags.find(QLatin1String(key));
        return it == tags.end() ? QString() : it->second.trimmed();
    };
    auto item = [](const QByteArray& id, const QString& v) {
        const QByteArray text = v.toUtf8() + '\0';
        QByteArray out = id;
        put_le32(out, uint32_t(text.size()));
        out.append(text);
        if (text.size() & 1) out.append('\0');
        return out;
    };
    // an item as it is, with the pad byte a list may lack after its last item
    auto raw = [&](const InfoItem& it) {
        QByteArray b = list.mid(it.at - 8, it.whole);
        if (b.size() & 1) b.append('\0');
        return b;
    };
    QByteArray out = list.left(4);
    QSet<QByteArray> done;
    for (const InfoItem& it : *items) {
        const char* key = nullptr;
        for (const auto& [id, k] : INFO_FIELDS)
            if (it.id == id) key = k;
        if (!key) {
            out.append(raw(it));
            continue;
        }
        if (done.contains(it.id)) continue; // a second item of a field would show the old text
        done.insert(it.id);
        const QString v = wanted(key);
        if (v.isEmpty()) continue;
        if (info_text(list.mid(it.at, it.size)) == v) {
            out.append(raw(it));
        } else {
            out.append(item(it.id, v));
        }
    }
    for (const auto& [id, key] : INFO_FIELDS) {
        const QString v = wanted(key);
        if (!done.contains(id) && !v.isEmpty()) out.append(item(id, v));
    }
    out.append(list.mid(tail)); // a few stray bytes after the last item stay where they were
    return out;
}

// ---- the metadata reader ----

struct Meta {
    bool ok = false;
    QString title, artist, album, albumartist, genre, comment, tempo, initial_key, key, publisher, label,
        composer;
    unsigned year = 0, track = 0;
    double seconds = 0;
    AudioSummary audio; // with audio
};

AudioSummary summary_of(const TagLib::AudioProperties* p) {
    AudioSummary a;
    if (!p) return a;
    a.known = true;
    a.length_ms = p->lengthInMilliseconds();
    a.bitrate = p->bitrate();
    a.samplerate = p->sampleRate();
    a.channels = p->channels();
    return a;
}

QString qs(const TagLib::String& s) {
    return QString::fromUtf8(s.toCString(true));
}

// Whether the path names an ordinary file; asked before TagLib opens it, which would wait
// forever on a pipe named like a song.
bool is_regular_file(const QString& path) {
#ifdef Q_OS_UNIX
    struct stat st;
    return ::stat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
#else
    return QFileInfo(path).isFile();
#endif
}

// The real file behind a few bytes that are not in it. TagLib looks for an ID3v2 tag
// through the whole of an MP3 file that does not begin with one, which takes minutes for a
// large file of zeros; an empty tag header in front ends that search at once and changes
// nothing else it reads (the APE and ID3v1 tags are found from the end).
class PrefixedStream : public TagLib::IOStream {
public:
    // Shows `prefix`, then the file from `skip` on.
    PrefixedStream(TagLib::IOStream* file, TagLib::ByteVector prefix, long skip = 0)
        : file_(file), prefix_(std::move(prefix)), skip_(skip) {}
    TagLib::FileName name() const override { return file_->name(); }
    TagLib::ByteVector readBlock(unsigned long length) override {
        TagLib::ByteVector out;
        const long p = long(prefix_.size());
        if (pos_ < p) {
            const unsigned long take = std::min<unsigned long>(length, (unsigned long)(p - pos_));
            out.append(prefix_.mid((unsigned int)pos_, (unsigned int)take));
            pos_ += long(take);
            length -= take;
        }
        if (length > 0) {
            file_->seek(pos_ - p + skip_);
            const TagLib::ByteVector rest = file_->readBlock(length);
            out.append(rest);
            pos_ += long(rest.size());
        }
        return out;
    }
    void writeBlock(const TagLib::ByteVector&) override {}
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override {}
    void removeBlock(unsigned long, unsigned long) override {}
    bool readOnly() const override { return true; }
    bool isOpen() const override { return file_->isOpen(); }
    void seek(long offset, Position from) override {
        const long base = from == Beginning ? 0 : from == Current ? pos_ : length();
        pos_ = std::max(0L, base + offset);
    }
    long tell() const override { return pos_; }
    long length() override { return std::max(0L, file_->length() - skip_) + long(prefix_.size()); }
    void truncate(long) override {}

private:
    TagLib::IOStream* file_;
    TagLib::ByteVector prefix_;
    long skip_ = 0;
    long pos_ = 0;
};

void fill_meta(TagLib::File* file, TagLib::Tag* t, bool with_audio, Meta& m) {
    if (t) {
        m.title = qs(t->title());
        m.artist = qs(t->artist());
        m.album = qs(t->album());
        m.genre = qs(t->genre());
        m.comment = qs(t->comment());
        m.year = t->year();
        m.track = t->track();
    }
    const TagLib::PropertyMap props = file->properties();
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
    if (with_audio && file->audioProperties())
        m.seconds = file->audioProperties()->lengthInMilliseconds() / 1000.0;
    if (with_audio) m.audio = summary_of(file->audioProperties());
    m.ok = true;
}

// `with_audio` false on an MP3 file: tags only, read from the file past its first `skip`
// bytes (the leading ID3v2 tag, which the codec has read already).
Meta meta_read(const QString& path, bool with_audio, int64_t skip = 0) {
    Meta m;
    if (!is_regular_file(path)) return m;
    try {
        const QByteArray name = QFile::encodeName(path);
        if (!with_audio && _is_mp3(path)) {
            // tags only: no audio properties, no search through the stream
            TagLib::FileStream stream(name.constData(), true);
            if (!stream.isOpen()) return m;
            PrefixedStream view(&stream, TagLib::ByteVector("ID3\x03\0\0\0\0\0\0", 10), long(skip));
            TagLib::MPEG::File f(&view, TagLib::ID3v2::FrameFactory::instance(), false);
            if (!f.isValid()) return m;
            fill_meta(&f, f.tag(), false, m);
            return m;
        }
        TagLib::FileRef f(name.constData(), with_audio, TagLib::AudioProperties::Average);
        if (f.isNull() || !f.file() || !f.file()->isValid()) return m;
        fill_meta(f.file(), f.tag(), with_audio, m);
    } catch (...) {
        m.ok = false;
    }
    return m;
}

// A tempo the reader gives as a plain decimal number, as written ("127.5" stays "127.5":
// cutting off the fraction would move a beat grid); empty when it is not a number.
QString tempo_text(const QString& tempo) {
    if (!parse_decimal(tempo)) return {};
    return tempo.trimmed();
}

void fill_bpm_key(const QString& path, TagMap& m, int64_t skip) {
    const auto bpm = m.find(QStringLiteral("bpm"));
    const auto key = m.find(QStringLiteral("key"));
    const bool need_bpm = bpm == m.end() || bpm->second.isEmpty();
    const bool need_key = key == m.end() || key->second.isEmpty();
    if (!need_bpm && !need_key) return;
    const Meta meta = meta_read(path, false, skip);
    if (!meta.ok) return;
    if (need_bpm && !meta.tempo.isEmpty()) {
        const QString t = tempo_text(meta.tempo);
        if (!t.isEmpty()) m[QStringLiteral("bpm")] = t;
    }
    if (need_key) {
        const QString k = !meta.initial_key.isEmpty() ? meta.initial_key : meta.key;
        if (!k.isEmpty()) m[QStringLiteral("key")] = k;
    }
}

// ---- writing ----

std::mutex& path_mutex(const QString& path) {
    static std::mutex stripes[64];
    return stripes[qHash(path) % 64];
}

struct Fail {
    QString text;
};

QString system_message(int err) {
#ifdef Q_OS_UNIX
    return QString::fromLocal8Bit(std::strerror(err));
#else
    Q_UNUSED(err);
    return QStringLiteral("I/O error");
#endif
}

// An advisory lock on the file itself, held across the read-modify-write, so that two
// processes (two CLI runs, the window and a script) cannot both read the old tag and lose
// one edit. The new file is renamed over the locked one: a writer that was waiting on the
// old file finds, once it has the lock, that the path names another file and starts over.
class FileLock {
public:
    FileLock() = default;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock() { release(); }

    // Empty text when locked; otherwise the reason ("keine reguläre Datei" or the system's).
    QString acquire(const QString& path) {
        for (int attempt = 0; attempt < 1000; ++attempt) {
            const QString why = lock_once(path);
            if (!why.isEmpty() || locked_) return why;
        }
        return QStringLiteral("Datei wird ständig ersetzt");
    }

private:
#ifdef Q_OS_WIN
    HANDLE h_ = INVALID_HANDLE_VALUE;
    bool locked_ = false;

    static HANDLE open_shared(const QString& path) {
        return CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                           GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    }
    static bool same_file(HANDLE a, HANDLE b) {
        BY_HANDLE_FILE_INFORMATION x, y;
        return GetFileInformationByHandle(a, &x) && GetFileInformationByHandle(b, &y) &&
               x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
               x.nFileIndexLow == y.nFileIndexLow;
    }
    QString lock_once(const QString& path) {
        h_ = open_shared(path);
        if (h_ == INVALID_HANDLE_VALUE) return qt_error_string(int(GetLastError()));
        if (GetFileType(h_) != FILE_TYPE_DISK) return QStringLiteral("keine reguläre Datei");
        OVERLAPPED ov{};
        if (!LockFileEx(h_, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &ov))
            return qt_error_string(int(GetLastError()));
        const HANDLE now = open_shared(path);
        locked_ = now != INVALID_HANDLE_VALUE && same_file(h_, now);
        if (now != INVALID_HANDLE_VALUE) CloseHandle(now);
        if (!locked_) release();
        return {};
    }
    void release() {
        if (h_ == INVALID_HANDLE_VALUE) return;
        if (locked_) {
            OVERLAPPED ov{};
            UnlockFileEx(h_, 0, MAXDWORD, MAXDWORD, &ov);
        }
        CloseHandle(h_);
        h_ = INVALID_HANDLE_VALUE;
        locked_ = false;
    }
#else
    int fd_ = -1;
    bool locked_ = false;

    QString lock_once(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        // non-blocking open: a pipe named like a song must not hang the save
        fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
        if (fd_ < 0) return system_message(errno);
        struct stat held, now;
        if (::fstat(fd_, &held) != 0) return system_message(errno);
        if (!S_ISREG(held.st_mode)) return QStringLiteral("keine reguläre Datei");
        while (::flock(fd_, LOCK_EX) != 0)
            if (errno != EINTR) return system_message(errno);
        locked_ =
            ::stat(name.constData(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino;
        if (!locked_) release();
        return {};
    }
    void release() {
        if (fd_ < 0) return;
        ::close(fd_); // drops the lock
        fd_ = -1;
        locked_ = false;
    }
#endif
};

// The new tag: frames from the map, then the frames of the old tag the map does not express.
QByteArray compose_tag(const QByteArray& old_tag, const TagMap& tags, const Cover& cover) {
    const QString too_large = ERROR_PREFIX + QStringLiteral("Tag zu groß (mehr als 256 MB)");
    // A picture frame alone past the limit: refuse before copying a quarter gigabyte around.
    if (cover && uint64_t(cover->size()) + 24 > ID3_MAX_TAG_SIZE) throw Fail{too_large};
    const QByteArray built = _id3_build_replacing(old_tag, tags, cover);
    QByteArray packed;
    const QByteArray carried = _id3_carried_frames(old_tag, tags, cover, &packed);
    if (!packed.isEmpty())
        throw Fail{ERROR_PREFIX +
                   QStringLiteral("komprimierter Frame „%1“ ist zu groß zum Übernehmen, Datei unverändert")
                       .arg(QString::fromLatin1(packed))};
    const uint64_t size = uint64_t(built.size() - 10) + uint64_t(carried.size());
    if (size > ID3_MAX_TAG_SIZE) throw Fail{too_large};
    return built.left(6) + _syncsafe_enc(uint32_t(size)) + built.mid(10) + carried;
}

// The new file as a list of pieces: literal bytes, or a range of the original file. Only
// the tags are held in memory; the audio is copied from the original in blocks.
struct Piece {
    QByteArray bytes;
    int64_t from = -1, size = 0; // a range of the original when `from` >= 0
};

struct Plan {
    std::vector<Piece> pieces;
    QByteArray found; // what a reader of the new file must find as the tag block
    void add(QByteArray b) { pieces.push_back({std::move(b), -1, 0}); }
    void copy(int64_t from, int64_t size) {
        if (size > 0) pieces.push_back({{}, from, size});
    }
    int64_t total() const {
        int64_t n = 0;
        for (const Piece& p : pieces) n += p.from >= 0 ? p.size : p.bytes.size();
        return n;
    }
};

Plan plan_mp3(Reader& r, int64_t n, const TagMap& tags, const Cover& cover) {
    const uint64_t end = _id3v2_total_size(r.read_at(0, 10));
    if (end > uint64_t(n))
        throw Fail{ERROR_PREFIX +
                   QStringLiteral("ID3-Tag ist länger als die Datei (beschädigt), nicht gespeichert")};
    Plan plan;
    plan.found = compose_tag(end ? r.read_at(0, int64_t(end)) : QByteArray(), tags, cover);
    plan.add(plan.found);
    plan.copy(int64_t(end), n - int64_t(end));
    return plan;
}

bool printable_id(const QByteArray& h) {
    for (int i = 0; i < 4; ++i)
        if (h.size() < 4 || uint8_t(h[i]) < 0x20 || uint8_t(h[i]) > 0x7E) return false;
    return true;
}

// Where the chunks after an `id3 ` chunk whose size overruns the file go on: the tag's own
// header knows its length. -1 when the chunks after it cannot be found.
int64_t resume_after_overrun(Reader& r, int64_t body, int64_t n) {
    const uint64_t tag = _id3v2_total_size(r.read_at(body, 10));
    if (tag == 0) return -1;
    if (uint64_t(body) + tag >= uint64_t(n)) return n; // the tag itself is cut: nothing follows
    for (const int64_t at : {body + int64_t(tag), body + int64_t(tag) + 1}) {
        if (n - at < 8) return n; // only a few stray bytes follow
        const QByteArray h = r.read_at(at, 8);
        if (h.size() == 8 && printable_id(h) && !is_id3_chunk(h.constData())) return at;
    }
    return -1;
}

Plan plan_wav(Reader& r, int64_t n, const TagMap& tags, const Cover& cover) {
    Plan plan;
    plan.add(QByteArray("RIFF\0\0\0\0WAVE", 12)); // size filled in at the end
    QByteArray old_tag;
    bool have_old = false;
    int64_t pos = 12;
    while (n - pos >= 8) {
        const QByteArray h = r.read_at(pos, 8);
        if (h.size() < 8) throw Fail{ERROR_PREFIX + QStringLiteral("Lesefehler")};
        const int64_t size = le32(h.constData() + 4);
        const int64_t body = pos + 8;
        const int64_t avail = n - body;
        if (is_id3_chunk(h.constData())) {
            if (size <= avail) {
                if (!have_old) old_tag = r.read_at(body, size);
                have_old = true;
                pos = body + size + (size & 1);
                continue;
            }
            // Claims more than the file holds: never take the chunks after it along.
            const int64_t next = resume_after_overrun(r, body, n);
            if (next < 0)
                throw Fail{
                    ERROR_PREFIX +
                    QStringLiteral("WAV-Chunk „id3 “ ist länger als die Datei, die Chunks danach sind nicht "
                                   "sicher zu finden; Datei unverändert")};
            if (!have_old) old_tag = r.read_at(body, std::min(avail, next - body));
            have_old = true;
            pos = next;
            continue;
        }
        if (size > avail || (size & 1 && size == avail)) {
            // A last chunk cut short (or missing its pad byte): keep what the file holds and
            // make the header say so, or the tag appended after it could not be found.
            const int64_t keep = std::min(size, avail);
            QByteArray head = h.left(4);
            put_le32(head, uint32_t(keep));
            plan.add(head);
            plan.copy(body, keep);
            if (keep & 1) plan.add(QByteArray(1, '\0'));
            break;
        }
        const int64_t whole = 8 + size + (size & 1);
        if (h.startsWith("LIST") && size >= 4 && size <= INFO_LIMIT && r.read_at(body, 4) == "INFO") {
            const QByteArray list = r.read_at(body, size);
            if (list.size() != size) throw Fail{ERROR_PREFIX + QStringLiteral("Lesefehler")};
            if (const auto updated = updated_info(list, tags); updated && *updated != list) {
                QByteArray c("LIST");
                put_le32(c, uint32_t(updated->size()));
                c.append(*updated);
                if (c.size() & 1) c.append('\0');
                plan.add(c);
                pos += whole;
                continue;
            }
        }
        plan.copy(pos, whole);
        pos += whole;
    }
    const QByteArray tag = compose_tag(old_tag, tags, cover);
    const uint32_t padded = uint32_t(tag.size() + (tag.size() & 1));
    QByteArray chunk("id3 ");
    put_le32(chunk, padded);
    plan.add(chunk);
    plan.found = tag;
    if (tag.size() & 1) plan.found.append('\0');
    plan.add(plan.found);
    const int64_t riff = plan.total() - 8;
    if (riff > int64_t(0xFFFFFFFFll))
        throw Fail{ERROR_PREFIX + QStringLiteral("WAV-Datei zu groß für einen RIFF-Container")};
    for (int i = 0; i < 4; ++i) plan.pieces.front().bytes[4 + i] = char(uint32_t(riff) >> (8 * i));
    return plan;
}

constexpr int64_t BLOCK = int64_t(1) << 20;

// Streams the plan into `out`, the ranges from the original in blocks.
void write_plan(const Plan& plan, Reader& original, QFile& out) {
    auto put = [&](const QByteArray& b) {
        if (out.write(b) != b.size()) throw Fail{ERROR_PREFIX + out.errorString()};
    };
    for (const Piece& p : plan.pieces) {
        if (p.from < 0) {
            put(p.bytes);
            continue;
        }
        for (int64_t at = 0; at < p.size;) {
            const QByteArray b = original.read_at(p.from + at, std::min(BLOCK, p.size - at));
            if (b.isEmpty()) throw Fail{ERROR_PREFIX + QStringLiteral("Datei wurde beim Lesen kürzer")};
            put(b);
            at += b.size();
        }
    }
    if (!out.flush()) throw Fail{ERROR_PREFIX + out.errorString()};
}

// Reads the written copy back in blocks and compares it with the plan.
bool verify_plan(const Plan& plan, Reader& original, Reader& copy) {
    int64_t at = 0;
    auto same = [&](const QByteArray& want) {
        const QByteArray got = copy.read_at(at, want.size());
        at += want.size();
        return got == want;
    };
    for (const Piece& p : plan.pieces) {
        if (p.from < 0) {
            if (!same(p.bytes)) return false;
            continue;
        }
        for (int64_t done = 0; done < p.size;) {
            const QByteArray b = original.read_at(p.from + done, std::min(BLOCK, p.size - done));
            if (b.isEmpty() || !same(b)) return false;
            done += b.size();
        }
    }
    return copy.read_at(at, 1).isEmpty(); // nothing more
}

TagMap non_empty(TagMap m) {
    for (auto it = m.begin(); it != m.end();) it = it->second.isEmpty() ? m.erase(it) : std::next(it);
    return m;
}

QString field_label(const QString& key) {
    for (const auto& [k, label] : ID3_FIELDS)
        if (k == key) return label;
    return key;
}

} // namespace

QString _tag_readback_mismatch(const QByteArray& tag, const TagMap& tags, const Cover& cover) {
    const TagMap want = _id3_expected_map(tags);
    const TagMap got = non_empty(_read_id3v2(tag));
    if (got != want) {
        // the first field in editor order (then the ReplayGain keys) that differs
        QStringList keys;
        for (const auto& [k, label] : ID3_FIELDS) keys << k;
        keys << QStringLiteral("rg_gain") << QStringLiteral("rg_peak");
        for (const auto& [k, v] : got) keys << k;
        for (const QString& k : keys) {
            const auto a = want.find(k), b = got.find(k);
            if ((a == want.end()) != (b == got.end()) || (a != want.end() && a->second != b->second))
                return field_label(k);
        }
    }
    if (cover && !cover->isEmpty() && _extract_cover_from_id3v2(tag) != cover) return QStringLiteral("Cover");
    return {};
}

void _set_write_hook(WriteHook hook) {
    g_write_hook.store(hook);
}

bool _is_wav(const QString& path) {
    return path.endsWith(QLatin1String(".wav"), Qt::CaseInsensitive);
}
bool _is_mp3(const QString& path) {
    return path.endsWith(QLatin1String(".mp3"), Qt::CaseInsensitive);
}

namespace {
std::optional<TagMap> tinytag_checked(const QString& path, std::optional<AudioSummary>* audio = nullptr);
}

TagMap _tinytag_read(const QString& path) {
    return tinytag_checked(path).value_or(TagMap{});
}

namespace {
// With `audio`, the reader's audio properties come along from the same open.
std::optional<TagMap> tinytag_checked(const QString& path, std::optional<AudioSummary>* audio) {
    const Meta m = meta_read(path, audio != nullptr);
    if (!m.ok) return std::nullopt;
    if (audio) *audio = m.audio;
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

// TagLib's audio properties of an MP3 file that begins with the tag `block`, read past the
// tag: they depend on the frames alone, and TagLib's parse of the tag (cover and all) is
// spared. Nothing where TagLib would measure the tag otherwise (no size with a byte above
// 127, a footer flag in any version, a tag cut short) or finds no valid file.
std::optional<AudioSummary> mp3_audio_after_tag(const QString& path, const QByteArray& block) {
    if (block.size() < 10) return std::nullopt;
    const auto at = [&](int i) { return int(uchar(block[i])); };
    const int version = at(3), flags = at(5);
    if (version < 2 || version > 4 || ((flags & 0x10) && version != 4)) return std::nullopt;
    for (int i = 6; i < 10; ++i)
        if (at(i) & 0x80) return std::nullopt;
    if (_id3v2_total_size(block) != uint64_t(block.size())) return std::nullopt;
    try {
        TagLib::FileStream stream(QFile::encodeName(path).constData(), true);
        if (!stream.isOpen()) return std::nullopt;
        PrefixedStream view(&stream, TagLib::ByteVector("ID3\x03\0\0\0\0\0\0", 10), long(block.size()));
        TagLib::MPEG::File f(&view, TagLib::ID3v2::FrameFactory::instance(), true,
                             TagLib::AudioProperties::Average);
        if (!f.isValid()) return std::nullopt;
        return summary_of(f.audioProperties());
    } catch (...) {
        return std::nullopt; // the caller asks the reader on its own
    }
}

} // namespace

std::optional<AudioSummary> read_audio_summary(const QString& path) {
    try {
        TagLib::FileRef f(QFile::encodeName(path).constData(), true, TagLib::AudioProperties::Average);
        return summary_of(f.isNull() ? nullptr : f.audioProperties());
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// Map and cover from one reading of the tag block; std::nullopt when the file cannot be read.
// With `audio`, the reader's audio properties where the same look gives them.
std::optional<TagData> read_data(const QString& path, std::optional<AudioSummary>* audio = nullptr) {
    const bool wav = _is_wav(path);
    if (!wav && !_is_mp3(path)) {
        std::optional<TagMap> m = tinytag_checked(path, audio);
        if (!m) return std::nullopt;
        return TagData{std::move(*m), std::nullopt};
    }
    TagData d;
    QByteArray block;
    {
        Reader r(path);
        if (!r.ok() || !r.regular()) return std::nullopt;
        TagMap info;
        block = wav ? wav_tag_block(r, &info) : mp3_tag_block(r);
        d.tags = _read_id3v2(block);
        d.cover = _extract_cover_from_id3v2(block);
        fill_from_info(d.tags, info);
    }
    if (!_id3_has_frames(block)) fill_bpm_key(path, d.tags, wav ? 0 : int64_t(block.size()));
    if (audio && !wav) *audio = mp3_audio_after_tag(path, block);
    return d;
}
} // namespace

std::optional<TagData> read_tag_data(const QString& path) {
    try {
        return read_data(path);
    } catch (...) {
        return std::nullopt;
    }
}

std::optional<TagData> read_tag_data(const QString& path, std::optional<AudioSummary>& audio) {
    audio.reset();
    try {
        return read_data(path, &audio);
    } catch (...) {
        audio.reset(); // asked again on its own
        return std::nullopt;
    }
}

TagMap read_tags(const QString& path) {
    try {
        const bool wav = _is_wav(path);
        if (!wav && !_is_mp3(path)) return _tinytag_read(path);
        TagMap m;
        QByteArray block;
        {
            Reader r(path);
            // missing, unreadable, or a pipe, device or folder named like a song
            if (!r.ok() || !r.regular()) return {};
            TagMap info;
            block = wav ? wav_tag_block(r, &info) : mp3_tag_block(r);
            m = _read_id3v2(block);
            fill_from_info(m, info);
        }
        // TagLib answers from the ID3v2 tag whenever it holds frames, and those the codec
        // has read already (TagLib would also inflate every compressed frame in it, without
        // limit): it is asked only about files whose tag holds no frames.
        if (!_id3_has_frames(block)) fill_bpm_key(path, m, wav ? 0 : int64_t(block.size()));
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
        if (!r.ok() || !r.regular()) return std::nullopt;
        return _extract_cover_from_id3v2(wav ? wav_tag_block(r) : mp3_tag_block(r));
    } catch (...) {
        return std::nullopt;
    }
}

namespace {

// The tag writer proper; the caller holds both locks on `target`.
TagWriteResult write_locked(const QString& target, bool wav, const TagMap& tags, const Cover& cover) {
    {
        // Opened for writing so that a read-only file is refused with the system's message.
        QFile f(target);
        if (!f.open(QIODevice::ReadWrite | QIODevice::ExistingOnly))
            return TagWriteResult::failed(ERROR_PREFIX + f.errorString());
    }
    Reader original(target);
    if (!original.ok() || !original.regular())
        return TagWriteResult::failed(ERROR_PREFIX + QStringLiteral("keine reguläre Datei"));
    const int64_t n = original.size();
    if (n < 0) return TagWriteResult::failed(ERROR_PREFIX + QStringLiteral("Lesefehler"));
    if (wav) {
        const QByteArray head = original.read_at(0, 12);
        if (head.size() < 12 || !head.startsWith("RIFF") || head.mid(8, 4) != "WAVE")
            return TagWriteResult::failed(QStringLiteral("Ungültige WAV-Datei"));
    }
    const Plan plan = wav ? plan_wav(original, n, tags, cover) : plan_mp3(original, n, tags, cover);
    // What a reader will find must be what was meant, before the original is touched.
    if (const QString field = _tag_readback_mismatch(plan.found, tags, cover); !field.isEmpty())
        return TagWriteResult::failed(
            ERROR_PREFIX +
            QStringLiteral("Prüfung des neuen Tags fehlgeschlagen (Feld „%1“), Datei unverändert")
                .arg(field));
    AtomicFile out(target);
    write_plan(plan, original, out.file());
    {
        Reader copy(out.temp_path());
        const QByteArray found = wav ? wav_tag_block(copy) : mp3_tag_block(copy);
        if (found != plan.found || !verify_plan(plan, original, copy))
            throw Fail{ERROR_PREFIX +
                       QStringLiteral("Prüfung nach dem Schreiben fehlgeschlagen, Datei unverändert")};
    }
    if (const WriteHook hook = g_write_hook.load(); hook && !hook(out.temp_path()))
        throw Fail{ERROR_PREFIX + QStringLiteral("Schreiben abgebrochen")};
    out.commit();
    return TagWriteResult::saved();
}

struct Listeners {
    std::mutex mutex;
    int next = 1;
    std::vector<std::pair<int, TagListener>> list;
};
Listeners& listeners() {
    static Listeners l;
    return l;
}

void notify(const TagEvent& e) {
    std::vector<std::pair<int, TagListener>> copy;
    {
        std::lock_guard<std::mutex> lock(listeners().mutex);
        copy = listeners().list;
    }
    for (const auto& [id, fn] : copy) fn(e);
}

// The file's real path: a symbolic link is written through to its target instead of being
// replaced, and two spellings of one file share one lock.
QString real_path(const QString& path) {
    const QFileInfo info(path);
    const QString canonical = info.canonicalFilePath();
    return canonical.isEmpty() ? info.absoluteFilePath() : canonical;
}

// Renames without ever replacing an existing target; 0 or the system's error number.
int rename_no_replace(const QString& from, const QString& to) {
#ifdef Q_OS_WIN
    const std::wstring f = QDir::toNativeSeparators(from).toStdWString();
    const std::wstring t = QDir::toNativeSeparators(to).toStdWString();
    if (MoveFileExW(f.c_str(), t.c_str(), MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) return 0;
    return GetLastError() == ERROR_ALREADY_EXISTS || GetLastError() == ERROR_FILE_EXISTS ? EEXIST : EIO;
#else
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
    // A hard link fails when the target exists; then the old name goes.
    if (::link(f.constData(), t.constData()) == 0) return ::unlink(f.constData()) == 0 ? 0 : errno;
    const int err = errno;
    if (err == EEXIST) return EEXIST;
    if (err != EXDEV && err != EPERM && err != ENOTSUP) return err;
    // Another file system, or one without hard links: copy (QFile::copy refuses an existing
    // target), then remove the original.
    struct stat st;
    if (::stat(t.constData(), &st) == 0) return EEXIST;
    if (err == EXDEV) {
        QFile src(from);
        if (!src.copy(to)) return QFileInfo::exists(to) ? EEXIST : EIO;
        return ::unlink(f.constData()) == 0 ? 0 : errno;
    }
    return ::rename(f.constData(), t.constData()) == 0 ? 0 : errno;
#endif
}

// Takes the per-path lock of this process and the advisory lock on the file, then runs
// `body` with the canonical path.
TagWriteResult with_file_locked(const QString& path,
                                const std::function<TagWriteResult(const QString&, bool)>& body) {
    const bool wav = _is_wav(path);
    if (!wav && !_is_mp3(path)) return TagWriteResult::unsupported();
    const QString target = real_path(path);
    std::lock_guard<std::mutex> lock(path_mutex(target));
    if (QFileInfo(target).exists() && !QFileInfo(target).isFile())
        return TagWriteResult::failed(ERROR_PREFIX + QStringLiteral("keine reguläre Datei"));
    try {
        FileLock file_lock;
        if (const QString why = file_lock.acquire(target); !why.isEmpty())
            return TagWriteResult::failed(ERROR_PREFIX + why);
        return body(target, wav);
    } catch (const Fail& f) {
        return TagWriteResult::failed(f.text);
    } catch (const std::exception& e) {
        return TagWriteResult::failed(ERROR_PREFIX + QString::fromUtf8(e.what()));
    }
}

} // namespace

TagWriteResult write_tags(const QString& path, const TagMap& tags, const Cover& cover) {
    QString written;
    TagWriteResult r = with_file_locked(path, [&](const QString& target, bool wav) {
        written = target;
        return write_locked(target, wav, tags, cover);
    });
    if (r.ok()) notify({path, written, {}});
    return r;
}

TagWriteResult update_tags(const QString& path, const std::function<void(TagMap&, Cover&)>& edit) {
    QString written;
    TagWriteResult r = with_file_locked(path, [&](const QString& target, bool wav) {
        written = target;
        std::optional<TagData> d = read_data(target);
        if (!d) return TagWriteResult::failed(ERROR_PREFIX + QStringLiteral("Lesefehler"));
        edit(d->tags, d->cover);
        return write_locked(target, wav, d->tags, d->cover);
    });
    if (r.ok()) notify({path, written, {}});
    return r;
}

QString move_file(const QString& from, const QString& to) {
    const QFileInfo src(from);
    if (!src.exists() && !src.isSymLink()) return ERROR_PREFIX + system_message(ENOENT);
    // The name itself moves, also when it is a link; the lock is on the file it names.
    const QString held = real_path(from);
    const QString source = src.absoluteFilePath();
    const QString dest = QFileInfo(to).absoluteFilePath();
    const QString r = [&]() -> QString {
        std::mutex* a = &path_mutex(held);
        std::mutex* b = &path_mutex(dest);
        if (std::less<std::mutex*>()(b, a)) std::swap(a, b);
        std::lock_guard<std::mutex> first(*a);
        std::unique_lock<std::mutex> second(*b, std::defer_lock);
        if (a != b) second.lock();
        FileLock file_lock;
        if (QFileInfo(held).isFile())
            if (const QString why = file_lock.acquire(held); !why.isEmpty()) return ERROR_PREFIX + why;
        if (QFileInfo::exists(dest) || QFileInfo(dest).isSymLink())
            return QStringLiteral("Ziel existiert bereits");
        const int err = rename_no_replace(source, dest);
        if (err == EEXIST) return QStringLiteral("Ziel existiert bereits");
        if (err != 0) return ERROR_PREFIX + system_message(err);
        return {};
    }();
    if (r.isEmpty()) notify({from, held, dest});
    return r;
}

void announce_move(const QString& from, const QString& to) {
    const QString source = QFileInfo(from).absoluteFilePath();
    notify({from, source, QFileInfo(to).absoluteFilePath()});
}

int add_tag_listener(TagListener listener) {
    std::lock_guard<std::mutex> lock(listeners().mutex);
    const int id = listeners().next++;
    listeners().list.emplace_back(id, std::move(listener));
    return id;
}

void remove_tag_listener(int id) {
    std::lock_guard<std::mutex> lock(listeners().mutex);
    auto& l = listeners().list;
    l.erase(std::remove_if(l.begin(), l.end(), [id](const auto& p) { return p.first == id; }), l.end());
}

std::pair<QString, QString> _parse_filename(const QString& stem) {
    static const QRegularExpression lead(QStringLiteral("^\\d+[\\s\\-_.]+"));
    QString s = stem;
    s.remove(lead);
    s.replace(QLatin1Char('_'), QLatin1Char(' '));
    for (const QString& sep :
         {QStringLiteral(" - "), QStringLiteral(" \u2013 "), QStringLiteral(" \u2014 ")}) {
        const qsizetype i = s.indexOf(sep);
        if (i >= 0) return {s.left(i).trimmed(), s.mid(i + sep.size()).trimmed()};
    }
    return {QString(), s.trimmed()};
}

QString _get_duration(const QString& path) {
    const Meta m = meta_read(path, true);
    if (!m.ok || !(m.seconds > 0)) return {};
    const long long total = static_cast<long long>(m.seconds);
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

} // namespace sorvane
