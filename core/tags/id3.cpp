#include "core/tags/id3.h"

#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <cstring>

#include <zlib.h>

namespace sorvane {

const std::vector<std::pair<QString, QByteArray>> _EASY_TO_FID = {
    {"title", "TIT2"}, {"artist", "TPE1"},      {"album", "TALB"},    {"albumartist", "TPE2"},
    {"date", "TDRC"},  {"tracknumber", "TRCK"}, {"genre", "TCON"},    {"bpm", "TBPM"},
    {"key", "TKEY"},   {"publisher", "TPUB"},   {"composer", "TCOM"}, {"comment", "COMM"},
};

const std::map<QByteArray, QString> _FID_TO_EASY = [] {
    std::map<QByteArray, QString> m;
    for (const auto& [key, fid] : _EASY_TO_FID)
        if (fid != "COMM") m[fid] = key;
    return m;
}();

namespace {

// Version-2.2 identifiers whose payload layout is the same as that of the version-2.3
// frame, so a save can convert them instead of losing them.
const std::map<QByteArray, QByteArray> V22_TO_V23 = {
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"}, {"TP3", "TPE3"},
    {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TYE", "TYER"}, {"TDA", "TDAT"}, {"TIM", "TIME"}, {"TRD", "TRDA"},
    {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TCO", "TCON"}, {"TBP", "TBPM"}, {"TKE", "TKEY"}, {"TPB", "TPUB"},
    {"TCM", "TCOM"}, {"TXT", "TEXT"}, {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TCR", "TCOP"}, {"TEN", "TENC"},
    {"TSS", "TSSE"}, {"TOA", "TOPE"}, {"TOT", "TOAL"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TRC", "TSRC"},
    {"TMT", "TMED"}, {"TFT", "TFLT"}, {"TOF", "TOFN"}, {"TSI", "TSIZ"}, {"TDY", "TDLY"}, {"TXX", "TXXX"},
    {"COM", "COMM"}, {"POP", "POPM"}, {"ULT", "USLT"}, {"UFI", "UFID"}, {"GEO", "GEOB"}, {"CNT", "PCNT"},
    {"WXX", "WXXX"}, {"WAR", "WOAR"}, {"WAF", "WOAF"}, {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"},
    {"WPB", "WPUB"}, {"TCP", "TCMP"}, {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSP", "TSOP"},
    {"TST", "TSOT"}, {"RVA", "RVAD"}, {"EQU", "EQUA"}, {"ETC", "ETCO"}, {"IPL", "IPLS"}, {"MCI", "MCDI"},
    {"MLL", "MLLT"}, {"REV", "RVRB"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"CRA", "AENC"}, {"BUF", "RBUF"},
    {"PCS", "PCST"}, {"TGD", "TGID"}, {"TDS", "TDES"}, {"TCT", "TCAT"}, {"TKW", "TKWD"}, {"WFD", "WFED"},
};

const QByteArray OLD_DATE_FRAMES[] = {"TYER", "TDAT", "TIME", "TRDA"};

inline uint8_t byte_at(const QByteArray& b, qsizetype i) {
    return uint8_t(b.at(i));
}

uint32_t be32(const char* p) {
    return (uint32_t(uint8_t(p[0])) << 24) | (uint32_t(uint8_t(p[1])) << 16) |
           (uint32_t(uint8_t(p[2])) << 8) | uint32_t(uint8_t(p[3]));
}

uint32_t syncsafe(const char* p, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v = (v << 7) | (uint8_t(p[i]) & 0x7F);
    return v;
}

void put_be32(QByteArray& out, uint32_t v) {
    out.append(char(v >> 24)).append(char(v >> 16)).append(char(v >> 8)).append(char(v));
}

// UTF-16 with replacement characters for a lone surrogate or an odd last byte.
QString utf16(const char* p, qsizetype n, bool le) {
    QString s;
    s.reserve(n / 2 + 1);
    qsizetype i = 0;
    auto unit = [&](qsizetype k) -> char16_t {
        const uint8_t a = uint8_t(p[k]), b = uint8_t(p[k + 1]);
        return le ? char16_t(a | (b << 8)) : char16_t((a << 8) | b);
    };
    while (i + 1 < n) {
        const char16_t u = unit(i);
        i += 2;
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < n && QChar::isLowSurrogate(unit(i))) {
                s.append(QChar(u)).append(QChar(unit(i)));
                i += 2;
            } else {
                s.append(QChar::ReplacementCharacter);
            }
        } else if (QChar::isLowSurrogate(u)) {
            s.append(QChar::ReplacementCharacter);
        } else {
            s.append(QChar(u));
        }
    }
    if (i < n) s.append(QChar::ReplacementCharacter);
    return s;
}

// UTF-16 starting with an optional byte-order mark; little-endian without one.
QString utf16_bom(const char* p, qsizetype n) {
    if (n >= 2 && uint8_t(p[0]) == 0xFF && uint8_t(p[1]) == 0xFE) return utf16(p + 2, n - 2, true);
    if (n >= 2 && uint8_t(p[0]) == 0xFE && uint8_t(p[1]) == 0xFF) return utf16(p + 2, n - 2, false);
    return utf16(p, n, true);
}

void chop_nul_chars(QString& s) {
    qsizetype n = s.size();
    while (n > 0 && s.at(n - 1).unicode() == 0) --n;
    s.truncate(n);
}

qsizetype without_trailing_zeros(const char* p, qsizetype n) {
    while (n > 0 && p[n - 1] == 0) --n;
    return n;
}

// Text after an encoding byte. `utf8_default`: unknown encodings read as UTF-8 (text
// frames, comments) rather than ISO-8859-1 (user-defined texts).
QString decode_as(uint8_t enc, const char* p, qsizetype n, bool utf8_default = true) {
    if (enc == 1 || enc == 2) {
        QString s = enc == 1 ? utf16_bom(p, n) : utf16(p, n, false);
        chop_nul_chars(s);
        return s;
    }
    n = without_trailing_zeros(p, n);
    if (enc == 0 || (enc != 3 && !utf8_default)) return QString::fromLatin1(p, n);
    return QString::fromUtf8(p, n);
}

// Offset of the first 00 00 pair aligned to `from`, or -1.
qsizetype find_pair(const QByteArray& b, qsizetype from) {
    for (qsizetype i = from; i + 1 < b.size(); i += 2)
        if (b.at(i) == 0 && b.at(i + 1) == 0) return i;
    return -1;
}

// Offset just after the terminator of a text in encoding `enc` that starts at `from`, or -1.
qsizetype after_terminator(const QByteArray& b, qsizetype from, uint8_t enc) {
    if (enc == 1 || enc == 2) {
        const qsizetype i = find_pair(b, from);
        return i < 0 ? -1 : i + 2;
    }
    if (from > b.size()) return -1;
    const qsizetype i = b.indexOf('\0', from);
    return i < 0 ? -1 : i + 1;
}

QByteArray unsynchronise_undo(const QByteArray& in) {
    QByteArray out;
    out.reserve(in.size());
    const char* p = in.constData();
    const qsizetype n = in.size();
    for (qsizetype i = 0; i < n; ++i) {
        out.append(p[i]);
        if (uint8_t(p[i]) == 0xFF && i + 1 < n && p[i + 1] == 0) ++i;
    }
    return out;
}

bool is_frame_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

bool looks_like_frame_id(const char* p) {
    return p[0] >= 'A' && p[0] <= 'Z' && is_frame_id_char(p[1]) && is_frame_id_char(p[2]) &&
           is_frame_id_char(p[3]);
}

// Deflate cannot expand more than about 1032:1; a larger claim is garbage.
bool plausible_plain_size(uint32_t plain_size, qsizetype packed) {
    return plain_size > 0 && uint64_t(plain_size) <= uint64_t(packed) * 1032 + 64;
}

// Inflates one zlib stream into exactly `plain_size` bytes and never more (one spare byte
// tells "more than claimed"), so a stream that would inflate to gigabytes costs no more
// than its claim, which the caller has checked against the budget. The buffer is taken
// once: pages the stream never fills are never touched.
bool inflate_bounded(const char* in, qsizetype n, uint32_t plain_size, QByteArray& out) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK) return false;
    out.resize(qsizetype(plain_size) + 1);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in));
    z.avail_in = uInt(n);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = uInt(out.size());
    int r = Z_OK;
    while (r == Z_OK && z.avail_out > 0 && z.avail_in > 0) r = inflate(&z, Z_NO_FLUSH);
    const qsizetype produced = out.size() - qsizetype(z.avail_out);
    inflateEnd(&z);
    if (r != Z_STREAM_END || produced != qsizetype(plain_size)) {
        out.clear();
        out.squeeze();
        return false;
    }
    out.truncate(produced);
    return true;
}

// A version 2.2 frame (no flags) under its version 2.3 name, where it has one.
Id3Frame make_v22_frame(QByteArray id, QByteArray data) {
    Id3Frame f;
    f.id = std::move(id);
    if (f.id == "PIC") {
        // the picture frame names its format with three letters instead of a MIME type
        f.id = "APIC";
        if (data.size() < 4) {
            f.readable = f.carriable = false;
            return f;
        }
        const QByteArray fmt = data.mid(1, 3).toUpper();
        const QByteArray mime = fmt == "PNG"   ? "image/png"
                                : fmt == "JPG" ? "image/jpeg"
                                               : "image/" + fmt.toLower();
        f.payload = data.left(1) + mime + '\0' + data.mid(4);
        return f;
    }
    const auto it = V22_TO_V23.find(f.id);
    if (it != V22_TO_V23.end())
        f.id = it->second;
    else
        f.carriable = false;
    f.payload = std::move(data);
    return f;
}

// Turns the data after a frame header into a plain frame.
Id3Frame make_frame(QByteArray id, QByteArray data, int major, uint8_t f8, uint8_t f9) {
    if (major == 2) return make_v22_frame(std::move(id), std::move(data));
    Id3Frame f;
    f.id = std::move(id);
    qsizetype off = 0;
    bool compressed = false, encrypted = false, has_len = false;
    uint32_t plain_len = 0;
    char group_byte = 0;
    auto need = [&](qsizetype n) { return off + n <= data.size(); };
    if (major == 4) {
        if (f9 & 0x02) data = unsynchronise_undo(data);
        f.flags[0] = uint8_t(((f8 & 0x40) | (f8 & 0x20) | (f8 & 0x10)) << 1);
        if (f9 & 0x40) {
            if (!need(1)) {
                f.readable = f.carriable = false;
                return f;
            }
            f.group = true;
            group_byte = data.at(off++);
        }
        if (f9 & 0x04) {
            encrypted = true;
            off += 1;
        }
        if (f9 & 0x01) {
            if (!need(4)) {
                f.readable = f.carriable = false;
                return f;
            }
            has_len = true;
            plain_len = syncsafe(data.constData() + off, 4);
            off += 4;
        }
        compressed = (f9 & 0x08) != 0;
    } else {
        f.flags[0] = f8 & 0xE0;
        if (f9 & 0x80) {
            if (!need(4)) {
                f.readable = f.carriable = false;
                return f;
            }
            compressed = has_len = true;
            plain_len = be32(data.constData() + off);
            off += 4;
        }
        if (f9 & 0x40) {
            encrypted = true;
            off += 1;
        }
        if (f9 & 0x20) {
            if (!need(1)) {
                f.readable = f.carriable = false;
                return f;
            }
            f.group = true;
            group_byte = data.at(off++);
        }
    }
    if (encrypted || off > data.size()) {
        f.readable = f.carriable = false;
        return f;
    }
    QByteArray body = off == 0 ? data : data.mid(off);
    if (compressed) {
        // inflated later, and only when someone reads or carries the frame
        if (!has_len || !plausible_plain_size(plain_len, body.size())) {
            f.readable = f.carriable = false;
            return f;
        }
        f.compressed = true;
        f.plain_size = plain_len;
    }
    if (f.group) {
        f.flags[1] = 0x20;
        f.payload = QByteArray(1, group_byte) + body;
    } else {
        f.payload = std::move(body);
    }
    return f;
}

struct Walk {
    std::vector<Id3Frame> frames;
    bool clean = true;         // ended at the end of the area or in zero padding
    bool bad_syncsafe = false; // a size had a top bit set
};

// Walks the frame area. `borrow`: payloads point into `area` (which outlives them).
Walk walk_frames(const QByteArray& area, int major, bool syncsafe_sizes, bool borrow) {
    Walk w;
    w.frames.reserve(24);
    const int hdr = major == 2 ? 6 : 10;
    const int idlen = major == 2 ? 3 : 4;
    const char* p = area.constData();
    const qsizetype n = area.size();
    qsizetype pos = 0;
    auto rest_is_zero = [&](qsizetype from) {
        for (qsizetype i = from; i < n; ++i)
            if (p[i] != 0) return false;
        return true;
    };
    while (n - pos >= hdr) {
        const char c = p[pos];
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) {
            w.clean = rest_is_zero(pos);
            return w;
        }
        for (int i = 0; i < idlen; ++i)
            if (uint8_t(p[pos + i]) >= 0x80) {
                w.clean = false;
                return w;
            }
        uint64_t size;
        uint8_t f8 = 0, f9 = 0;
        if (major == 2) {
            size = (uint32_t(uint8_t(p[pos + 3])) << 16) | (uint32_t(uint8_t(p[pos + 4])) << 8) |
                   uint8_t(p[pos + 5]);
        } else {
            const char* s = p + pos + 4;
            if (syncsafe_sizes) {
                if ((s[0] | s[1] | s[2] | s[3]) & 0x80) w.bad_syncsafe = true;
                size = syncsafe(s, 4);
            } else {
                size = be32(s);
            }
            f8 = uint8_t(p[pos + 8]);
            f9 = uint8_t(p[pos + 9]);
        }
        QByteArray id = borrow ? QByteArray::fromRawData(p + pos, idlen) : QByteArray(p + pos, idlen);
        pos += hdr;
        if (size == 0) continue; // an empty frame is invalid; the frames after it are not
        if (size > uint64_t(n - pos)) {
            w.clean = false;
            return w;
        }
        QByteArray data =
            borrow ? QByteArray::fromRawData(p + pos, qsizetype(size)) : QByteArray(p + pos, qsizetype(size));
        pos += qsizetype(size);
        w.frames.push_back(make_frame(std::move(id), std::move(data), major, f8, f9));
    }
    w.clean = rest_is_zero(pos);
    return w;
}

// Version 4 asks for syncsafe sizes, but some writers put plain ones there.
Walk walk_area(const QByteArray& area, int major, bool borrow) {
    if (major != 4) return walk_frames(area, major, false, borrow);
    Walk safe = walk_frames(area, 4, true, borrow);
    if (safe.clean && !safe.bad_syncsafe) return safe;
    Walk plain = walk_frames(area, 4, false, borrow);
    if (safe.bad_syncsafe || plain.clean) return plain;
    return safe;
}

struct TagLayout {
    int major = 0;
    uint8_t flags = 0;
    qsizetype start = 0, end = 0; // frame area in the data
    bool present = false;
};

TagLayout layout_of(const QByteArray& data) {
    TagLayout t;
    if (data.size() < 10 || !data.startsWith("ID3")) return t;
    const char* p = data.constData();
    t.present = true;
    t.major = uint8_t(p[3]);
    t.flags = uint8_t(p[5]);
    const uint64_t size = syncsafe(p + 6, 4);
    t.start = 10;
    if ((t.flags & 0x40) && data.size() >= 14 && !looks_like_frame_id(p + 10)) {
        if (t.major == 4)
            t.start = 10 + qsizetype(syncsafe(p + 10, 4));
        else
            t.start = 14 + qsizetype(be32(p + 10));
    }
    t.end = qsizetype(std::min<uint64_t>(10 + size, uint64_t(data.size())));
    return t;
}

std::vector<Id3Frame> frames_of(const QByteArray& data, bool borrow) {
    const TagLayout t = layout_of(data);
    if (!t.present || t.start >= t.end) return {};
    if (t.major <= 3 && (t.flags & 0x80)) {
        const QByteArray area = unsynchronise_undo(data.mid(t.start, t.end - t.start));
        return walk_area(area, t.major, false).frames;
    }
    const QByteArray area = QByteArray::fromRawData(data.constData() + t.start, t.end - t.start);
    return walk_area(area, t.major, borrow).frames;
}

struct Txxx {
    QString desc, value;
};

Txxx split_txxx(const QByteArray& b) {
    Txxx t;
    if (b.isEmpty()) return t;
    const uint8_t enc = byte_at(b, 0);
    const char* p = b.constData();
    if (enc == 1 || enc == 2) {
        const qsizetype i = find_pair(b, 1);
        if (i < 0) return t;
        t.desc = enc == 1 ? utf16_bom(p + 1, i - 1) : utf16(p + 1, i - 1, false);
        t.value =
            enc == 1 ? utf16_bom(p + i + 2, b.size() - i - 2) : utf16(p + i + 2, b.size() - i - 2, false);
        chop_nul_chars(t.desc);
        chop_nul_chars(t.value);
        return t;
    }
    const qsizetype i = b.indexOf('\0', 1);
    if (i < 0) return t;
    t.desc = enc == 3 ? QString::fromUtf8(p + 1, i - 1) : QString::fromLatin1(p + 1, i - 1);
    const qsizetype vn = without_trailing_zeros(p + i + 1, b.size() - i - 1);
    t.value = enc == 3 ? QString::fromUtf8(p + i + 1, vn) : QString::fromLatin1(p + i + 1, vn);
    return t;
}

bool txxx_is_ours(const QString& desc) {
    for (const char* d : {"energy", "replaygain_track_gain", "replaygain_track_peak"})
        if (desc.compare(QLatin1String(d), Qt::CaseInsensitive) == 0) return true;
    return false;
}

// The description of a comment frame (empty when it has no terminator).
QString comm_desc(const QByteArray& b) {
    if (b.size() < 5) return {};
    const uint8_t enc = byte_at(b, 0);
    const qsizetype after = after_terminator(b, 4, enc);
    if (after < 0) return {};
    const qsizetype n = after - 4 - ((enc == 1 || enc == 2) ? 2 : 1);
    return decode_as(enc, b.constData() + 4, n);
}

// A frame whose contents are known now (plain, or already inflated).
bool usable(const Id3Frame& f) {
    return f.readable && !f.compressed;
}

const QByteArray OWN_EMAIL = QByteArrayLiteral("no@email");
const QByteArray OWN_LANGUAGE = QByteArrayLiteral("eng");

bool is_own_language(const QByteArray& b) {
    return b.size() >= 4 && b.mid(1, 3).compare(OWN_LANGUAGE, Qt::CaseInsensitive) == 0;
}

// Which comment frame is the comment: the last one without a description in our own
// language, else the last one without a description, else the last one whose description
// is not one of iTunes' technical ones; -1 for none.
int comment_index(const std::vector<Id3Frame>& frames) {
    int own = -1, empty_desc = -1, other = -1;
    for (int i = 0; i < int(frames.size()); ++i) {
        const Id3Frame& f = frames[size_t(i)];
        if (f.id != "COMM" || !usable(f)) continue;
        const QByteArray b = f.body();
        const QString d = comm_desc(b);
        if (d.isEmpty()) {
            empty_desc = i;
            if (is_own_language(b)) own = i;
        } else if (!d.startsWith(QLatin1String("iTun"))) {
            other = i;
        }
    }
    return own >= 0 ? own : empty_desc >= 0 ? empty_desc : other;
}

// A comment this system writes itself: no description, our language.
bool is_own_comment(const Id3Frame& f) {
    if (f.id != "COMM" || !usable(f)) return false;
    const QByteArray b = f.body();
    return comm_desc(b).isEmpty() && is_own_language(b);
}

// The e-mail of a popularimeter, or nothing when it has no terminator (then it is no rating).
std::optional<QByteArray> popm_email(const Id3Frame& f) {
    if (f.id != "POPM" || !usable(f)) return std::nullopt;
    const QByteArray b = f.body();
    const qsizetype z = b.indexOf('\0');
    if (b.isEmpty() || z < 0) return std::nullopt;
    return b.left(z);
}

// Which popularimeter holds the rating: the last one with our own e-mail, else the last one.
int popm_index(const std::vector<Id3Frame>& frames) {
    int own = -1, any = -1;
    for (int i = 0; i < int(frames.size()); ++i) {
        const auto email = popm_email(frames[size_t(i)]);
        if (!email) continue;
        any = i;
        if (*email == OWN_EMAIL) own = i;
    }
    return own >= 0 ? own : any;
}

// The picture type of an APIC payload, or -1 when it cannot be found.
int picture_type(const QByteArray& b) {
    if (b.size() < 4) return -1;
    const qsizetype mime_end = b.indexOf('\0', 1);
    if (mime_end < 0 || mime_end + 1 >= b.size()) return -1;
    return byte_at(b, mime_end + 1);
}

// Which picture is the cover: the first front cover (type 3), else the first picture.
int cover_index(const std::vector<Id3Frame>& frames) {
    int first = -1;
    for (int i = 0; i < int(frames.size()); ++i) {
        const Id3Frame& f = frames[size_t(i)];
        if (f.id != "APIC") continue;
        if (first < 0) first = i;
        if (usable(f) && picture_type(f.body()) == 3) return i;
    }
    return first;
}

QString rating_text(uint8_t b) {
    if (b == 0) return {};
    if (b <= 51) return QStringLiteral("1");
    if (b <= 102) return QStringLiteral("2");
    if (b <= 153) return QStringLiteral("3");
    if (b <= 204) return QStringLiteral("4");
    return QStringLiteral("5");
}

// The sixteen keys in their sorted order, so a map can be filled from the end.
enum Slot {
    ALBUM,
    ALBUMARTIST,
    ARTIST,
    BPM,
    COMMENT,
    COMPOSER,
    DATE,
    ENERGY,
    GENRE,
    KEY,
    PUBLISHER,
    RATING,
    RG_GAIN,
    RG_PEAK,
    TITLE,
    TRACKNUMBER,
    SLOTS
};
const QString SLOT_KEYS[SLOTS] = {
    QStringLiteral("album"),      QStringLiteral("albumartist"), QStringLiteral("artist"),
    QStringLiteral("bpm"),        QStringLiteral("comment"),     QStringLiteral("composer"),
    QStringLiteral("date"),       QStringLiteral("energy"),      QStringLiteral("genre"),
    QStringLiteral("key"),        QStringLiteral("publisher"),   QStringLiteral("rating"),
    QStringLiteral("rg_gain"),    QStringLiteral("rg_peak"),     QStringLiteral("title"),
    QStringLiteral("tracknumber")};

constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 |
           uint8_t(s[3]);
}

uint32_t fourcc_of(const QByteArray& id) {
    return id.size() == 4 ? be32(id.constData()) : 0;
}

int text_slot(uint32_t id) {
    switch (id) {
    case fourcc("TIT2"):
        return TITLE;
    case fourcc("TPE1"):
        return ARTIST;
    case fourcc("TALB"):
        return ALBUM;
    case fourcc("TPE2"):
        return ALBUMARTIST;
    case fourcc("TDRC"):
        return DATE;
    case fourcc("TRCK"):
        return TRACKNUMBER;
    case fourcc("TCON"):
        return GENRE;
    case fourcc("TBPM"):
        return BPM;
    case fourcc("TKEY"):
        return KEY;
    case fourcc("TPUB"):
        return PUBLISHER;
    case fourcc("TCOM"):
        return COMPOSER;
    default:
        return -1;
    }
}

int txxx_slot(const QString& desc) {
    if (desc.compare(QLatin1String("energy"), Qt::CaseInsensitive) == 0) return ENERGY;
    if (desc.compare(QLatin1String("replaygain_track_gain"), Qt::CaseInsensitive) == 0) return RG_GAIN;
    if (desc.compare(QLatin1String("replaygain_track_peak"), Qt::CaseInsensitive) == 0) return RG_PEAK;
    return -1;
}

bool is_read_frame(uint32_t id) {
    switch (id) {
    case fourcc("TYER"):
    case fourcc("TDAT"):
    case fourcc("TIME"):
    case fourcc("COMM"):
    case fourcc("TXXX"):
    case fourcc("POPM"):
        return true;
    default:
        return text_slot(id) >= 0;
    }
}

bool all_digits(const QString& s, qsizetype n) {
    if (s.size() != n) return false;
    for (const QChar c : s)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

// The version-2.3 date frames in the form of TDRC: "1999", "1999-12-31", "1999-12-31T23:59".
QString compose_date(const QString& year, const QString& ddmm, const QString& hhmm) {
    const QString y = year.trimmed(), d = ddmm.trimmed(), t = hhmm.trimmed();
    if (!all_digits(y, 4) || !all_digits(d, 4)) return year;
    const int day = d.left(2).toInt(), month = d.mid(2).toInt();
    if (day < 1 || day > 31 || month < 1 || month > 12) return year;
    QString out = y + QLatin1Char('-') + d.mid(2) + QLatin1Char('-') + d.left(2);
    if (all_digits(t, 4) && t.left(2).toInt() < 24 && t.mid(2).toInt() < 60)
        out += QLatin1Char('T') + t.left(2) + QLatin1Char(':') + t.mid(2);
    return out;
}

TagMap frames_to_map(std::vector<Id3Frame>& frames) {
    InflateBudget budget;
    for (Id3Frame& f : frames)
        if (f.compressed && is_read_frame(fourcc_of(f.id))) _id3_inflate(f, budget);
    QString value[SLOTS];
    bool found[SLOTS] = {};
    bool have_year = false, have_comm = false;
    QString year, ddmm, hhmm;
    auto set = [&](int slot, QString v) {
        value[slot] = std::move(v);
        found[slot] = true;
    };
    for (const Id3Frame& f : frames) {
        if (!usable(f)) continue;
        const uint32_t id = fourcc_of(f.id);
        if (!is_read_frame(id)) continue;
        const QByteArray b = f.body();
        if (const int slot = text_slot(id); slot >= 0) {
            set(slot, _decode_text_frame(b));
        } else if (id == fourcc("TYER")) {
            year = _decode_text_frame(b);
            have_year = true;
        } else if (id == fourcc("TDAT")) {
            ddmm = _decode_text_frame(b);
        } else if (id == fourcc("TIME")) {
            hhmm = _decode_text_frame(b);
        } else if (id == fourcc("COMM")) {
            have_comm = true;
        } else if (id == fourcc("TXXX")) {
            if (b.isEmpty()) continue;
            Txxx t = split_txxx(b);
            if (const int slot = txxx_slot(t.desc); slot >= 0) set(slot, std::move(t.value));
        }
    }
    if (have_year && value[DATE].isEmpty()) set(DATE, compose_date(year, ddmm, hhmm));
    if (have_comm) {
        const int ci = comment_index(frames);
        set(COMMENT, ci < 0 ? QString() : _decode_comm_frame(frames[size_t(ci)].body()));
    }
    if (const int pi = popm_index(frames); pi >= 0) {
        const QByteArray b = frames[size_t(pi)].body();
        const qsizetype z = b.indexOf('\0');
        set(RATING, rating_text(z + 1 < b.size() ? byte_at(b, z + 1) : 0));
    }
    TagMap m;
    for (int i = 0; i < SLOTS; ++i)
        if (found[i]) m.emplace_hint(m.end(), SLOT_KEYS[i], std::move(value[i]));
    return m;
}

QByteArray frame_bytes(const QByteArray& id, const QByteArray& payload, uint8_t f8 = 0, uint8_t f9 = 0) {
    QByteArray out;
    out.reserve(10 + payload.size());
    out.append(id);
    put_be32(out, uint32_t(payload.size()));
    out.append(char(f8)).append(char(f9));
    out.append(payload);
    return out;
}

// Version 2.3 knows two text encodings: ISO-8859-1, and UTF-16 with a byte-order mark.
// Writing UTF-8 there (encoding 3) leaves id3lib and eyeD3 with nothing.
bool fits_latin1(const QString& s) {
    for (const QChar c : s)
        if (c.unicode() > 0xFF) return false;
    return true;
}

// One encoding byte serves every string of a frame: Latin-1 only when all of them fit.
uint8_t v23_encoding(std::initializer_list<QString> texts) {
    for (const QString& t : texts)
        if (!fits_latin1(t)) return 1;
    return 0;
}

// A leading byte-order mark character is not part of a text (UTF-8 readers drop it, and the
// tags written in UTF-8 before read back without it).
QString without_mark(const QString& s) {
    return s.startsWith(QChar(0xFEFF)) ? s.mid(1) : s;
}

QByteArray encode_v23(uint8_t enc, const QString& s) {
    if (enc == 0) return s.toLatin1();
    QByteArray out;
    out.reserve(2 + 2 * s.size());
    out.append(char(0xFF)).append(char(0xFE));
    for (const QChar c : s) out.append(char(c.unicode() & 0xFF)).append(char(c.unicode() >> 8));
    return out;
}

QByteArray terminator(uint8_t enc) {
    return QByteArray(enc == 1 || enc == 2 ? 2 : 1, '\0');
}

QByteArray text_payload(const QString& value) {
    const QString v = without_mark(value);
    const uint8_t enc = v23_encoding({v});
    return char(enc) + encode_v23(enc, v);
}

// An empty description of a comment in its encoding (UTF-16 strings carry their mark).
QByteArray comm_payload(const QString& value) {
    const QString text = without_mark(value);
    const uint8_t enc = v23_encoding({text});
    return char(enc) + OWN_LANGUAGE + encode_v23(enc, QString()) + terminator(enc) + encode_v23(enc, text);
}

QByteArray txxx_payload(const QString& desc, const QString& text) {
    const QString value = without_mark(text);
    const uint8_t enc = v23_encoding({desc, value});
    return char(enc) + encode_v23(enc, desc) + terminator(enc) + encode_v23(enc, value);
}

// The year, day and time frames of version 2.3 for a date in the form of TDRC, so readers
// that know only those still see it: TYER from a leading four-digit year, TDAT ("DDMM")
// when the date has a day, TIME ("HHMM") when it also has a time.
QByteArray v23_date_frames(const QString& date) {
    static const QRegularExpression iso(QStringLiteral(
        "^([0-9]{4})(?:-([0-9]{2})(?:-([0-9]{2})(?:[T ]([0-9]{2}):([0-9]{2})(?::[0-9]{2}(?:\\.[0-9]+)?)?"
        "(?:Z|[+-][0-9]{2}:?[0-9]{2})?)?)?)?$"));
    QByteArray out;
    if (date.size() < 4 || !all_digits(date.left(4), 4) ||
        (date.size() > 4 && date.at(4) >= QLatin1Char('0') && date.at(4) <= QLatin1Char('9')))
        return out;
    out.append(frame_bytes("TYER", text_payload(date.left(4))));
    const QRegularExpressionMatch m = iso.match(date);
    if (!m.hasMatch() || m.captured(3).isEmpty()) return out;
    const int month = m.captured(2).toInt(), day = m.captured(3).toInt();
    if (month < 1 || month > 12 || day < 1 || day > 31) return out;
    out.append(frame_bytes("TDAT", text_payload(m.captured(3) + m.captured(2))));
    if (m.captured(4).isEmpty() || m.captured(4).toInt() > 23 || m.captured(5).toInt() > 59) return out;
    out.append(frame_bytes("TIME", text_payload(m.captured(4) + m.captured(5))));
    return out;
}

QByteArray build_frames(const TagMap& tags, const Cover& cover, const QByteArray* apic = nullptr) {
    auto value = [&](const char* key) {
        const auto it = tags.find(QLatin1String(key));
        return it == tags.end() ? QString() : it->second.trimmed();
    };
    QByteArray out;
    for (const auto& [key, fid] : _EASY_TO_FID) {
        const auto it = tags.find(key);
        if (it == tags.end()) continue;
        const QString v = it->second.trimmed();
        if (v.isEmpty()) continue;
        if (fid == "COMM") {
            out.append(frame_bytes(fid, comm_payload(v)));
        } else {
            out.append(frame_bytes(fid, text_payload(v)));
            if (fid == "TDRC") out.append(v23_date_frames(without_mark(v)));
        }
    }
    const std::pair<const char*, const char*> user[] = {
        {"energy", "Energy"}, {"rg_gain", "replaygain_track_gain"}, {"rg_peak", "replaygain_track_peak"}};
    for (const auto& [key, desc] : user) {
        const QString v = value(key);
        if (!v.isEmpty()) out.append(frame_bytes("TXXX", txxx_payload(QLatin1String(desc), v)));
    }
    const QString r = value("rating");
    if (r.size() == 1 && r[0] >= QLatin1Char('1') && r[0] <= QLatin1Char('5')) {
        QByteArray p("no@email");
        p.append('\0').append(char(uint8_t((r[0].unicode() - '0') * 51))).append(4, '\0');
        out.append(frame_bytes("POPM", p));
    }
    if (cover && !cover->isEmpty())
        out.append(frame_bytes("APIC", apic ? *apic : _encode_apic_frame(*cover)));
    return out;
}

// The payload for `picture` in a tag that replaces `old_tag`. When the old tag's cover is the
// same picture, it keeps its picture type, MIME type and description (a back cover stays a
// back cover through a save that did not touch it); a new picture is the front cover.
QByteArray cover_payload(const QByteArray& old_tag, const QByteArray& picture) {
    std::vector<Id3Frame> frames = frames_of(old_tag, true);
    InflateBudget budget;
    for (Id3Frame& f : frames)
        if (f.id == "APIC") _id3_inflate(f, budget);
    const int i = cover_index(frames);
    if (i < 0 || !usable(frames[size_t(i)])) return _encode_apic_frame(picture);
    const QByteArray b = frames[size_t(i)].body();
    if (_decode_apic_frame(b) != picture) return _encode_apic_frame(picture);
    const uint8_t enc = byte_at(b, 0);
    const qsizetype mime_end = b.indexOf('\0', 1);
    const qsizetype desc_start = mime_end + 2;
    const qsizetype data_start = after_terminator(b, desc_start, enc);
    QByteArray mime = b.mid(1, mime_end - 1);
    for (const char c : mime)
        if (uint8_t(c) < 0x20 || uint8_t(c) > 0x7E) mime.clear();
    if (mime.isEmpty()) mime = picture.startsWith("\x89PNG") ? "image/png" : "image/jpeg";
    QByteArray head;
    if (enc == 0 || enc == 1) {
        head = b.left(1) + mime + '\0' + b.mid(mime_end + 1, data_start - mime_end - 1);
    } else {
        // UTF-16 without mark and UTF-8 are not version 2.3's: the description is written anew
        const qsizetype term = enc == 2 ? 2 : 1;
        const QString desc = decode_as(enc, b.constData() + desc_start, data_start - term - desc_start);
        const uint8_t e = v23_encoding({desc});
        head = char(e) + mime + '\0' + char(byte_at(b, mime_end + 1)) + encode_v23(e, desc) + terminator(e);
    }
    return head + picture;
}

} // namespace

QByteArray _syncsafe_enc(uint32_t value) {
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i) {
        b[i] = char(value & 0x7F);
        value >>= 7;
    }
    return b;
}

uint32_t _syncsafe_dec(const QByteArray& bytes) {
    return syncsafe(bytes.constData(), int(bytes.size()));
}

QString _decode_text_frame(const QByteArray& payload) {
    if (payload.isEmpty()) return {};
    return decode_as(byte_at(payload, 0), payload.constData() + 1, payload.size() - 1);
}

QString _decode_comm_frame(const QByteArray& payload) {
    if (payload.size() < 5) return {};
    const uint8_t enc = byte_at(payload, 0);
    qsizetype after = after_terminator(payload, 4, enc);
    if (after < 0) after = 4;
    return decode_as(enc, payload.constData() + after, payload.size() - after);
}

TagMap _parse_id3v2_frames(const QByteArray& area, int major) {
    std::vector<Id3Frame> frames = walk_area(area, major, true).frames;
    return frames_to_map(frames);
}

TagMap _read_id3v2(const QByteArray& data) {
    std::vector<Id3Frame> frames = frames_of(data, true);
    return frames_to_map(frames);
}

bool _id3_has_frames(const QByteArray& data) {
    return !frames_of(data, true).empty();
}

bool _id3_inflate(Id3Frame& f, InflateBudget& budget) {
    if (!f.compressed) return f.readable;
    f.compressed = false;
    if (f.plain_size > budget.left) {
        f.readable = f.carriable = false;
        f.over_budget = true;
        return false;
    }
    // charged whether or not the data inflates, so broken frames cannot add up either
    budget.left -= f.plain_size;
    const qsizetype skip = f.group ? 1 : 0;
    QByteArray plain;
    if (!inflate_bounded(f.payload.constData() + skip, f.payload.size() - skip, f.plain_size, plain)) {
        f.readable = f.carriable = false;
        f.payload.clear();
        return false;
    }
    f.payload = f.group ? f.payload.left(1) + plain : plain;
    return true;
}

std::vector<Id3Frame> _id3_frames(const QByteArray& data) {
    std::vector<Id3Frame> frames = frames_of(data, false);
    InflateBudget budget;
    for (Id3Frame& f : frames) _id3_inflate(f, budget);
    return frames;
}

QByteArray _build_id3v2(const TagMap& tags, const Cover& cover) {
    const QByteArray frames = build_frames(tags, cover);
    return QByteArray("ID3\x03\x00\x00", 6) + _syncsafe_enc(uint32_t(frames.size())) + frames;
}

QByteArray _id3_build_replacing(const QByteArray& old_tag, const TagMap& tags, const Cover& cover) {
    if (!cover || cover->isEmpty()) return _build_id3v2(tags, cover);
    const QByteArray apic = cover_payload(old_tag, *cover);
    const QByteArray frames = build_frames(tags, cover, &apic);
    return QByteArray("ID3\x03\x00\x00", 6) + _syncsafe_enc(uint32_t(frames.size())) + frames;
}

uint64_t _id3v2_total_size(const QByteArray& head) {
    if (head.size() < 10 || !head.startsWith("ID3")) return 0;
    uint64_t end = 10 + uint64_t(syncsafe(head.constData() + 6, 4));
    if (byte_at(head, 3) == 4 && (byte_at(head, 5) & 0x10)) end += 10;
    return end;
}

QByteArray _strip_id3v2(const QByteArray& data) {
    const uint64_t end = _id3v2_total_size(data);
    if (end == 0) return data;
    if (end >= uint64_t(data.size())) return {};
    return data.mid(qsizetype(end));
}

Cover _decode_apic_frame(const QByteArray& payload) {
    if (payload.size() < 4) return std::nullopt;
    const qsizetype mime_end = payload.indexOf('\0', 1);
    if (mime_end < 0) return std::nullopt;
    const qsizetype after = after_terminator(payload, mime_end + 2, byte_at(payload, 0));
    if (after < 0) return std::nullopt;
    return payload.mid(after);
}

QByteArray _encode_apic_frame(const QByteArray& picture) {
    const bool png = picture.startsWith("\x89PNG");
    // encoding 0: the empty description is the same in every encoding, and 0 is version 2.3's
    QByteArray p(1, '\0');
    p.append(png ? "image/png" : "image/jpeg").append('\0').append('\x03').append('\0');
    p.append(picture);
    return p;
}

Cover _extract_cover_from_id3v2(const QByteArray& data) {
    std::vector<Id3Frame> frames = frames_of(data, true);
    InflateBudget budget;
    for (Id3Frame& f : frames)
        if (f.id == "APIC") _id3_inflate(f, budget);
    const int i = cover_index(frames);
    if (i < 0 || !usable(frames[size_t(i)])) return std::nullopt;
    return _decode_apic_frame(frames[size_t(i)].body());
}

QByteArray _id3_carried_frames(const QByteArray& old_tag, const TagMap& tags, const Cover& cover,
                               QByteArray* too_large) {
    Q_UNUSED(cover); // the cover slot is replaced by the new picture or dropped with it
    std::vector<Id3Frame> frames = frames_of(old_tag, true);
    auto owned_by_id = [](const QByteArray& id) {
        return _FID_TO_EASY.count(id) || std::find(std::begin(OLD_DATE_FRAMES), std::end(OLD_DATE_FRAMES),
                                                   id) != std::end(OLD_DATE_FRAMES);
    };
    // Only what may be carried or decides which frame is the comment, rating or cover is inflated.
    InflateBudget budget;
    for (Id3Frame& f : frames)
        if (!owned_by_id(f.id)) _id3_inflate(f, budget);
    const int ci = comment_index(frames);
    const int pi = popm_index(frames);
    const int cv = cover_index(frames);
    std::vector<Id3Frame> kept;
    for (int i = 0; i < int(frames.size()); ++i) {
        const Id3Frame& f = frames[size_t(i)];
        if (owned_by_id(f.id) || i == cv) continue;
        if (f.over_budget) {
            if (too_large && too_large->isEmpty()) *too_large = QByteArray(f.id.constData(), f.id.size());
            continue;
        }
        if (!f.carriable) continue;
        if (f.id == "COMM" && (i == ci || is_own_comment(f))) continue;
        if (f.id == "POPM" && (i == pi || popm_email(f) == OWN_EMAIL)) continue;
        if (f.id == "TXXX" && txxx_is_ours(split_txxx(f.body()).desc)) continue;
        kept.push_back(f);
    }
    if (too_large && !too_large->isEmpty()) return {}; // the write is refused: build nothing
    QByteArray out;
    // Fields the new tag leaves empty must not be read from what is carried.
    const auto comment = tags.find(QStringLiteral("comment"));
    if ((comment == tags.end() || comment->second.trimmed().isEmpty()) && comment_index(kept) >= 0)
        out.append(frame_bytes("COMM", comm_payload(QString())));
    if (!_id3_expected_map(tags).count(QStringLiteral("rating"))) {
        if (const int k = popm_index(kept); k >= 0) {
            const QByteArray b = kept[size_t(k)].body();
            const qsizetype z = b.indexOf('\0');
            if (z + 1 < b.size() && b.at(z + 1) != 0)
                out.append(frame_bytes("POPM", OWN_EMAIL + QByteArray(6, '\0')));
        }
    }
    for (const Id3Frame& f : kept) out.append(frame_bytes(f.id, f.payload, f.flags[0], f.flags[1]));
    return out;
}

TagMap _id3_expected_map(const TagMap& tags) {
    TagMap m = _read_id3v2(_build_id3v2(tags, std::nullopt));
    for (auto it = m.begin(); it != m.end();) it = it->second.isEmpty() ? m.erase(it) : std::next(it);
    return m;
}

} // namespace sorvane
