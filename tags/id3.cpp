/*
 * Reads and writes ID3v2 tags held in byte arrays. Reading runs from layout_of, which finds the
 * frame area, through walk_area and walk_frames, which cut it up, and make_frame, which undoes
 * per-frame encodings, to frames_to_map, which fills the key map. Writing produces version 2.3
 * headers: _build_id3v2 writes the map's own frames, _id3_carried_frames returns the old frames
 * worth keeping, and _id3_expected_map gives the values the written frames hold. These three must
 * agree on which frames belong to the map. Frames read with borrow set can point into the caller's
 * bytes and must not outlive them.
 */
#include "tags/id3.h"

#include <QSet>
#include <cstring>

namespace sorvane {

// The order here is also the order in which build_frames writes the frames.
const std::vector<std::pair<QString, QByteArray>> _EASY_TO_FID = {
    {"title", "TIT2"},       {"artist", "TPE1"}, {"album", "TALB"}, {"albumartist", "TPE2"},
    {"date", "TDRC"},        {"tracknumber", "TRCK"}, {"genre", "TCON"}, {"bpm", "TBPM"},
    {"key", "TKEY"},         {"publisher", "TPUB"}, {"composer", "TCOM"}, {"comment", "COMM"},
};

// COMM is left out because a tag may hold several comment frames, and _id3_carried_frames would
// otherwise drop them all by this lookup. Must stay below _EASY_TO_FID, which the initialiser
// reads: globals of one file are initialised in order.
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
    {"TT1", "TIT1"}, {"TT2", "TIT2"}, {"TT3", "TIT3"}, {"TP1", "TPE1"}, {"TP2", "TPE2"},
    {"TP3", "TPE3"}, {"TP4", "TPE4"}, {"TAL", "TALB"}, {"TYE", "TYER"}, {"TDA", "TDAT"},
    {"TIM", "TIME"}, {"TRD", "TRDA"}, {"TRK", "TRCK"}, {"TPA", "TPOS"}, {"TCO", "TCON"},
    {"TBP", "TBPM"}, {"TKE", "TKEY"}, {"TPB", "TPUB"}, {"TCM", "TCOM"}, {"TXT", "TEXT"},
    {"TLA", "TLAN"}, {"TLE", "TLEN"}, {"TCR", "TCOP"}, {"TEN", "TENC"}, {"TSS", "TSSE"},
    {"TOA", "TOPE"}, {"TOT", "TOAL"}, {"TOL", "TOLY"}, {"TOR", "TORY"}, {"TRC", "TSRC"},
    {"TMT", "TMED"}, {"TFT", "TFLT"}, {"TOF", "TOFN"}, {"TSI", "TSIZ"}, {"TDY", "TDLY"},
    {"TXX", "TXXX"}, {"COM", "COMM"}, {"POP", "POPM"}, {"ULT", "USLT"}, {"UFI", "UFID"},
    {"GEO", "GEOB"}, {"CNT", "PCNT"}, {"WXX", "WXXX"}, {"WAR", "WOAR"}, {"WAF", "WOAF"},
    {"WAS", "WOAS"}, {"WCM", "WCOM"}, {"WCP", "WCOP"}, {"WPB", "WPUB"}, {"TCP", "TCMP"},
    {"TS2", "TSO2"}, {"TSA", "TSOA"}, {"TSC", "TSOC"}, {"TSP", "TSOP"}, {"TST", "TSOT"},
    {"RVA", "RVAD"}, {"EQU", "EQUA"}, {"ETC", "ETCO"}, {"IPL", "IPLS"}, {"MCI", "MCDI"},
    {"MLL", "MLLT"}, {"REV", "RVRB"}, {"SLT", "SYLT"}, {"STC", "SYTC"}, {"CRA", "AENC"},
    {"BUF", "RBUF"}, {"PCS", "PCST"}, {"TGD", "TGID"}, {"TDS", "TDES"}, {"TCT", "TCAT"},
    {"TKW", "TKWD"}, {"WFD", "WFED"},
};

// Not carried over on a save: frames_to_map falls back to TYER when the date is missing, so a kept
// one could bring back a date removed from the map.
const QByteArray OLD_DATE_FRAMES[] = {"TYER", "TDAT", "TIME", "TRDA"};

inline uint8_t byte_at(const QByteArray& b, qsizetype i) { return uint8_t(b.at(i)); }

uint32_t be32(const char* p) {
    return (uint32_t(uint8_t(p[0])) << 24) | (uint32_t(uint8_t(p[1])) << 16) |
           (uint32_t(uint8_t(p[2])) << 8) | uint32_t(uint8_t(p[3]));
}

// Seven bits per byte, highest first, top bits ignored: 00 00 02 01 gives 2 * 128 + 1 = 257.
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
            // A valid pair takes four bytes. Otherwise only the high surrogate's own two are used
            // up, so the unit after it is still decoded normally.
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

// For single-byte text and UTF-8 only. In UTF-16 a zero byte can be half of a character ('A' is 41
// 00 in little-endian), so that text is trimmed after decoding by chop_nul_chars.
qsizetype without_trailing_zeros(const char* p, qsizetype n) {
    while (n > 0 && p[n - 1] == 0) --n;
    return n;
}

// Text after an encoding byte. `utf8_default`: unknown encodings read as UTF-8 (text
// frames, comments) rather than ISO-8859-1 (user-defined texts).
QString decode_as(uint8_t enc, const char* p, qsizetype n, bool utf8_default = true) {
    // Encoding 1 is UTF-16 with a byte-order mark, 2 is big-endian UTF-16 without one, 0 is
    // ISO-8859-1 and 3 is UTF-8. Only zeros at the end are cut; one between two values stays in
    // the string.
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
    // Steps by two so that a match is one whole unit: in 41 00 00 01 the two middle zeros belong
    // to different characters and end nothing.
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

// Drops the zero stored after an FF: FF 00 E0 becomes FF E0. The dropped zero is not examined
// again, so FF 00 00 becomes FF 00.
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

bool is_frame_id_char(char c) { return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool looks_like_frame_id(const char* p) {
    return p[0] >= 'A' && p[0] <= 'Z' && is_frame_id_char(p[1]) && is_frame_id_char(p[2]) &&
           is_frame_id_char(p[3]);
}

// Guarded zlib inflate with a known plain size (the layout qUncompress expects).
bool inflate_frame(const QByteArray& z, uint32_t plain_size, QByteArray& out) {
    // Deflate cannot expand more than about 1032:1; a larger claim is garbage.
    if (plain_size == 0 || plain_size > 64u * 1024 * 1024 ||
        uint64_t(plain_size) > uint64_t(z.size()) * 1032 + 64)
        return false;
    // qUncompress takes the plain size as four big-endian bytes ahead of the zlib data and
    // allocates by it, which is why the limits above come first.
    QByteArray in;
    put_be32(in, plain_size);
    in.append(z);
    out = qUncompress(in);
    return out.size() == qsizetype(plain_size);
}

// Turns the data after a frame header into a plain frame.
Id3Frame make_frame(QByteArray id, QByteArray data, int major, uint8_t f8, uint8_t f9) {
    // readable is cleared when the payload cannot be decoded, carriable when a save cannot write
    // the frame as version 2.3. An unmapped 2.2 frame stays readable without being carriable.
    Id3Frame f;
    f.id = std::move(id);
    if (major == 2) {
        if (f.id == "PIC") {
            // the picture frame names its format with three letters instead of a MIME type
            f.id = "APIC";
            if (data.size() < 4) {
                f.readable = f.carriable = false;
                return f;
            }
            // The 2.2 layout is an encoding byte, three format letters and the rest from offset 4.
            // Putting a MIME type and its zero in place of the letters gives the APIC layout;
            // "GIF" becomes image/gif.
            const QByteArray fmt = data.mid(1, 3).toUpper();
            const QByteArray mime = fmt == "PNG" ? "image/png" : fmt == "JPG" ? "image/jpeg" : "image/" + fmt.toLower();
            f.payload = data.left(1) + mime + '\0' + data.mid(4);
            return f;
        }
        // An identifier outside the table keeps its three letters, which do not fit the
        // four-letter header that frame_bytes writes.
        const auto it = V22_TO_V23.find(f.id);
        if (it != V22_TO_V23.end()) f.id = it->second;
        else f.carriable = false;
        f.payload = std::move(data);
        return f;
    }
    // off steps over the extra fields that the format flags put before the content. The two
    // versions use different bits and another field order, so the checks in each branch must stay
    // in the order of the bytes.
    qsizetype off = 0;
    bool compressed = false, encrypted = false, has_len = false;
    uint32_t plain_len = 0;
    char group_byte = 0;
    auto need = [&](qsizetype n) { return off + n <= data.size(); };
    if (major == 4) {
        // Comes before any field is read, because removing bytes shifts all that follows.
        if (f9 & 0x02) data = unsynchronise_undo(data);
        // Version 4 keeps its status flags one bit lower than 2.3, which is what a save writes:
        // 0x40 becomes 0x80, 0x20 becomes 0x40 and 0x10 becomes 0x20.
        f.flags[0] = uint8_t(((f8 & 0x40) | (f8 & 0x20) | (f8 & 0x10)) << 1);
        if (f9 & 0x40) {
            if (!need(1)) { f.readable = f.carriable = false; return f; }
            f.group = true;
            group_byte = data.at(off++);
        }
        if (f9 & 0x04) {
            encrypted = true;
            // The method byte is not used; a frame too short to hold it is caught by the size test
            // after both branches.
            off += 1;
        }
        if (f9 & 0x01) {
            if (!need(4)) { f.readable = f.carriable = false; return f; }
            has_len = true;
            plain_len = syncsafe(data.constData() + off, 4);
            off += 4;
        }
        // In version 4 the plain size has a flag of its own, so compression can arrive without it
        // and is then rejected below. In 2.3 one flag brings both.
        compressed = (f9 & 0x08) != 0;
    } else {
        f.flags[0] = f8 & 0xE0;
        if (f9 & 0x80) {
            if (!need(4)) { f.readable = f.carriable = false; return f; }
            compressed = has_len = true;
            plain_len = be32(data.constData() + off);
            off += 4;
        }
        if (f9 & 0x40) {
            encrypted = true;
            off += 1;
        }
        if (f9 & 0x20) {
            if (!need(1)) { f.readable = f.carriable = false; return f; }
            f.group = true;
            group_byte = data.at(off++);
        }
    }
    // An encrypted frame is not carried either, since its method byte and flag are not kept.
    if (encrypted || off > data.size()) {
        f.readable = f.carriable = false;
        return f;
    }
    QByteArray body = off == 0 ? data : data.mid(off);
    if (compressed) {
        QByteArray plain;
        if (!has_len || !inflate_frame(body, plain_len, plain)) {
            f.readable = f.carriable = false;
            return f;
        }
        body = plain;
    }
    // The group byte stays ahead of the content, marked with the 2.3 bit 0x20 whichever version it
    // came from. Compression and unsynchronisation are undone by now, so their flags stay unset.
    if (f.group) {
        f.flags[1] = 0x20;
        f.payload = QByteArray(1, group_byte) + body;
    } else {
        f.payload = std::move(body);
    }
    return f;
}

// An unclean walk still returns the frames found before the damage; walk_area uses the two flags
// to choose between two readings of the sizes.
struct Walk {
    std::vector<Id3Frame> frames;
    bool clean = true;         // ended at the end of the area or in zero padding
    bool bad_syncsafe = false; // a size had a top bit set
};

// Walks the frame area. `borrow`: payloads point into `area` (which outlives them).
Walk walk_frames(const QByteArray& area, int major, bool syncsafe_sizes, bool borrow) {
    Walk w;
    w.frames.reserve(24);
    // A 2.2 header is three letters and a three-byte size; later ones have four letters, a
    // four-byte size and two flag bytes.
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
        // A first byte that is no letter ends the walk, cleanly only if zeros fill the rest.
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
                // A syncsafe size has no top bit set, so this points to plain sizes. The walk
                // still finishes, but walk_area then returns the plain reading instead.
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
        if (size == 0) continue;  // an empty frame is invalid; the frames after it are not
        // pos is at most n here, because the loop condition left room for the header, so the
        // unsigned difference cannot wrap.
        if (size > uint64_t(n - pos)) {
            w.clean = false;
            return w;
        }
        QByteArray data = borrow ? QByteArray::fromRawData(p + pos, qsizetype(size))
                                 : QByteArray(p + pos, qsizetype(size));
        pos += qsizetype(size);
        w.frames.push_back(make_frame(std::move(id), std::move(data), major, f8, f9));
    }
    w.clean = rest_is_zero(pos);
    return w;
}

// Version 4 asks for syncsafe sizes, but some writers put plain ones there.
Walk walk_area(const QByteArray& area, int major, bool borrow) {
    if (major != 4) return walk_frames(area, major, false, borrow);
    // A plain size of 200 is 00 00 00 C8; its top bit gives it away and the plain walk is
    // returned. A plain 256 is 00 00 01 00, which reads as a valid syncsafe 128, so there it
    // matters which walk ends cleanly. If neither does, the syncsafe one is kept.
    Walk safe = walk_frames(area, 4, true, borrow);
    if (safe.clean && !safe.bad_syncsafe) return safe;
    Walk plain = walk_frames(area, 4, false, borrow);
    if (safe.bad_syncsafe || plain.clean) return plain;
    return safe;
}

struct TagLayout {
    int major = 0;
    uint8_t flags = 0;
    qsizetype start = 0, end = 0;  // frame area in the data
    bool present = false;
};

// start can end up past end when an extended header claims too much; frames_of tests for that
// before using the range.
TagLayout layout_of(const QByteArray& data) {
    TagLayout t;
    if (data.size() < 10 || !data.startsWith("ID3")) return t;
    const char* p = data.constData();
    t.present = true;
    t.major = uint8_t(p[3]);
    t.flags = uint8_t(p[5]);
    const uint64_t size = syncsafe(p + 6, 4);
    t.start = 10;
    // The flag announces an extended header, but a frame identifier at offset 10 overrules it. The
    // version 4 size is syncsafe and includes its own four bytes; the 2.3 size is plain and
    // excludes them, so a 2.3 size of 6 puts the first frame at 20.
    if ((t.flags & 0x40) && data.size() >= 14 && !looks_like_frame_id(p + 10)) {
        if (t.major == 4) t.start = 10 + qsizetype(syncsafe(p + 10, 4));
        else t.start = 14 + qsizetype(be32(p + 10));
    }
    // Clipped to the data, so a truncated tag still yields the frames that are there.
    t.end = qsizetype(std::min<uint64_t>(10 + size, uint64_t(data.size())));
    return t;
}

std::vector<Id3Frame> frames_of(const QByteArray& data, bool borrow) {
    const TagLayout t = layout_of(data);
    if (!t.present || t.start >= t.end) return {};
    if (t.major <= 3 && (t.flags & 0x80)) {
        // Up to version 2.3 unsynchronisation covers the whole area, headers included, so it is
        // undone before the walk; version 4 has it per frame, in make_frame. This area is a local
        // copy, so borrowing is off: borrowed frames would point into freed memory.
        const QByteArray area = unsynchronise_undo(data.mid(t.start, t.end - t.start));
        return walk_area(area, t.major, false).frames;
    }
    // Only a view, so borrowed frames point into `data` itself and stay valid after `area` is
    // gone.
    const QByteArray area = QByteArray::fromRawData(data.constData() + t.start, t.end - t.start);
    return walk_area(area, t.major, borrow).frames;
}

struct Txxx {
    QString desc, value;
};

// Without a terminator between description and value both stay empty, and the frame then matches
// none of the known descriptions.
Txxx split_txxx(const QByteArray& b) {
    Txxx t;
    if (b.isEmpty()) return t;
    const uint8_t enc = byte_at(b, 0);
    const char* p = b.constData();
    if (enc == 1 || enc == 2) {
        const qsizetype i = find_pair(b, 1);
        if (i < 0) return t;
        // i is the offset of the zero pair: the description is the i - 1 bytes after the encoding
        // byte and the value starts at i + 2, in encoding 1 with a byte-order mark of its own.
        t.desc = enc == 1 ? utf16_bom(p + 1, i - 1) : utf16(p + 1, i - 1, false);
        t.value = enc == 1 ? utf16_bom(p + i + 2, b.size() - i - 2) : utf16(p + i + 2, b.size() - i - 2, false);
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

// Has to cover the same names as txxx_slot and the user table in build_frames; one missing here
// would be carried over beside the newly written frame.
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
    // The text before offset 4 is the encoding byte and the language. after includes the
    // terminator, which is taken off again: "abc" in ISO-8859-1 gives after = 8 and n = 8 - 4 - 1
    // = 3.
    const qsizetype n = after - 4 - ((enc == 1 || enc == 2) ? 2 : 1);
    return decode_as(enc, b.constData() + 4, n);
}

// Which comment frame is the comment: the last one without a description, else the last
// one whose description is not one of iTunes' technical ones; -1 for none.
int comment_index(const std::vector<Id3Frame>& frames) {
    int empty_desc = -1, other = -1;
    for (int i = 0; i < int(frames.size()); ++i) {
        const Id3Frame& f = frames[size_t(i)];
        if (f.id != "COMM" || !f.readable) continue;
        const QString d = comm_desc(f.body());
        if (d.isEmpty()) empty_desc = i;
        else if (!d.startsWith(QLatin1String("iTun"))) other = i;
    }
    return empty_desc >= 0 ? empty_desc : other;
}

// Reverses the rating times 51 that build_frames stores: 3 is written as 153 and read back as 3.
// Values in between go to the next step up, so 154 gives 4; 0 means no rating.
QString rating_text(uint8_t b) {
    if (b == 0) return {};
    if (b <= 51) return QStringLiteral("1");
    if (b <= 102) return QStringLiteral("2");
    if (b <= 153) return QStringLiteral("3");
    if (b <= 204) return QStringLiteral("4");
    return QStringLiteral("5");
}

// The sixteen keys in their sorted order, so a map can be filled from the end.
enum Slot { ALBUM, ALBUMARTIST, ARTIST, BPM, COMMENT, COMPOSER, DATE, ENERGY, GENRE, KEY, PUBLISHER, RATING,
            RG_GAIN, RG_PEAK, TITLE, TRACKNUMBER, SLOTS };
// Must match the order of Slot, or values land under the wrong key. The sorted order is what makes
// the insertion hint in frames_to_map fit.
const QString SLOT_KEYS[SLOTS] = {
    QStringLiteral("album"),   QStringLiteral("albumartist"), QStringLiteral("artist"),    QStringLiteral("bpm"),
    QStringLiteral("comment"), QStringLiteral("composer"),    QStringLiteral("date"),      QStringLiteral("energy"),
    QStringLiteral("genre"),   QStringLiteral("key"),         QStringLiteral("publisher"), QStringLiteral("rating"),
    QStringLiteral("rg_gain"), QStringLiteral("rg_peak"),     QStringLiteral("title"),     QStringLiteral("tracknumber")};

// The fifth character is the literal's closing zero. The result equals be32 of the same letters,
// so identifiers can be used in a switch.
constexpr uint32_t fourcc(const char (&s)[5]) {
    return uint32_t(uint8_t(s[0])) << 24 | uint32_t(uint8_t(s[1])) << 16 | uint32_t(uint8_t(s[2])) << 8 | uint8_t(s[3]);
}

// An identifier of another length, such as an unmapped 2.2 one, gives 0, which matches no frame.
uint32_t fourcc_of(const QByteArray& id) { return id.size() == 4 ? be32(id.constData()) : 0; }

int text_slot(uint32_t id) {
    switch (id) {
    case fourcc("TIT2"): return TITLE;
    case fourcc("TPE1"): return ARTIST;
    case fourcc("TALB"): return ALBUM;
    case fourcc("TPE2"): return ALBUMARTIST;
    case fourcc("TDRC"): return DATE;
    case fourcc("TRCK"): return TRACKNUMBER;
    case fourcc("TCON"): return GENRE;
    case fourcc("TBPM"): return BPM;
    case fourcc("TKEY"): return KEY;
    case fourcc("TPUB"): return PUBLISHER;
    case fourcc("TCOM"): return COMPOSER;
    default: return -1;
    }
}

int txxx_slot(const QString& desc) {
    if (desc.compare(QLatin1String("energy"), Qt::CaseInsensitive) == 0) return ENERGY;
    if (desc.compare(QLatin1String("replaygain_track_gain"), Qt::CaseInsensitive) == 0) return RG_GAIN;
    if (desc.compare(QLatin1String("replaygain_track_peak"), Qt::CaseInsensitive) == 0) return RG_PEAK;
    return -1;
}

// Of several frames for one slot the last wins. Year and comment wait until after the loop,
// because their choice depends on all the frames.
TagMap frames_to_map(const std::vector<Id3Frame>& frames) {
    QString value[SLOTS];
    bool found[SLOTS] = {};
    bool have_year = false, have_comm = false;
    QString year;
    auto set = [&](int slot, QString v) {
        value[slot] = std::move(v);
        found[slot] = true;
    };
    for (const Id3Frame& f : frames) {
        if (!f.readable) continue;
        const QByteArray b = f.body();
        const uint32_t id = fourcc_of(f.id);
        if (const int slot = text_slot(id); slot >= 0) {
            set(slot, _decode_text_frame(b));
        } else if (id == fourcc("TYER")) {
            year = _decode_text_frame(b);
            have_year = true;
        } else if (id == fourcc("COMM")) {
            have_comm = true;
        } else if (id == fourcc("TXXX")) {
            if (b.isEmpty()) continue;
            Txxx t = split_txxx(b);
            if (const int slot = txxx_slot(t.desc); slot >= 0) set(slot, std::move(t.value));
        } else if (id == fourcc("POPM")) {
            if (b.isEmpty()) continue;
            // The rating is the byte after the zero that ends the e-mail text. A frame that stops
            // at that zero counts as 0 and gives an empty rating.
            const qsizetype z = b.indexOf('\0');
            if (z < 0) continue;
            set(RATING, rating_text(z + 1 < b.size() ? byte_at(b, z + 1) : 0));
        }
    }
    // A non-empty TDRC wins over TYER wherever the two stand in the tag.
    if (have_year && value[DATE].isEmpty()) set(DATE, year);
    if (have_comm) {
        // The index is -1 when the comment frames all have iTunes' technical descriptions; the key
        // is then present but empty.
        const int ci = comment_index(frames);
        set(COMMENT, ci < 0 ? QString() : _decode_comm_frame(frames[size_t(ci)].body()));
    }
    TagMap m;
    for (int i = 0; i < SLOTS; ++i)
        if (found[i]) m.emplace_hint(m.end(), SLOT_KEYS[i], std::move(value[i]));
    return m;
}

// The frame size is plain big-endian, as 2.3 wants, and leaves out the ten header bytes; only the
// tag size is syncsafe.
QByteArray frame_bytes(const QByteArray& id, const QByteArray& payload, uint8_t f8 = 0, uint8_t f9 = 0) {
    QByteArray out;
    out.reserve(10 + payload.size());
    out.append(id);
    put_be32(out, uint32_t(payload.size()));
    out.append(char(f8)).append(char(f9));
    out.append(payload);
    return out;
}

QByteArray build_frames(const TagMap& tags, const Cover& cover) {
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
        // UTF-8 marker, language, an empty description (the lone zero) and the text. The empty
        // description makes comment_index prefer this frame. The literal is split because \x03
        // followed by "e" would read as one longer hex escape.
        if (fid == "COMM") out.append(frame_bytes(fid, QByteArray("\x03" "eng", 4) + '\0' + v.toUtf8()));
        else out.append(frame_bytes(fid, '\x03' + v.toUtf8()));
    }
    const std::pair<const char*, const char*> user[] = {
        {"energy", "Energy"}, {"rg_gain", "replaygain_track_gain"}, {"rg_peak", "replaygain_track_peak"}};
    for (const auto& [key, desc] : user) {
        const QString v = value(key);
        if (!v.isEmpty()) out.append(frame_bytes("TXXX", '\x03' + QByteArray(desc) + '\0' + v.toUtf8()));
    }
    const QString r = value("rating");
    if (r.size() == 1 && r[0] >= QLatin1Char('1') && r[0] <= QLatin1Char('5')) {
        // An e-mail text and its zero, the rating times 51 (4 gives 204) and a four-byte play
        // counter of zero.
        QByteArray p("no@email");
        p.append('\0').append(char(uint8_t((r[0].unicode() - '0') * 51))).append(4, '\0');
        out.append(frame_bytes("POPM", p));
    }
    if (cover && !cover->isEmpty()) out.append(frame_bytes("APIC", _encode_apic_frame(*cover)));
    return out;
}

}  // namespace

// Fills from the last byte: 257 becomes 00 00 02 01. Bits above the lowest 28 are lost, so the
// value must stay below 256 MiB.
QByteArray _syncsafe_enc(uint32_t value) {
    QByteArray b(4, '\0');
    for (int i = 3; i >= 0; --i) {
        b[i] = char(value & 0x7F);
        value >>= 7;
    }
    return b;
}

uint32_t _syncsafe_dec(const QByteArray& bytes) { return syncsafe(bytes.constData(), int(bytes.size())); }

QString _decode_text_frame(const QByteArray& payload) {
    if (payload.isEmpty()) return {};
    return decode_as(byte_at(payload, 0), payload.constData() + 1, payload.size() - 1);
}

QString _decode_comm_frame(const QByteArray& payload) {
    if (payload.size() < 5) return {};
    const uint8_t enc = byte_at(payload, 0);
    qsizetype after = after_terminator(payload, 4, enc);
    // Without a terminator everything after the language is taken as the comment; comm_desc
    // reports an empty description for the same frame.
    if (after < 0) after = 4;
    return decode_as(enc, payload.constData() + after, payload.size() - after);
}

TagMap _parse_id3v2_frames(const QByteArray& area, int major) {
    return frames_to_map(walk_area(area, major, true).frames);
}

TagMap _read_id3v2(const QByteArray& data) { return frames_to_map(frames_of(data, true)); }

std::vector<Id3Frame> _id3_frames(const QByteArray& data) {
    // Not borrowed, because the frames are handed to the caller and may outlive `data`.
    std::vector<Id3Frame> frames = frames_of(data, false);
    return frames;
}

// The size covers just the frames built here, so frames appended afterwards need it computed anew.
QByteArray _build_id3v2(const TagMap& tags, const Cover& cover) {
    const QByteArray frames = build_frames(tags, cover);
    return QByteArray("ID3\x03\x00\x00", 6) + _syncsafe_enc(uint32_t(frames.size())) + frames;
}

// Needs only the first ten bytes. A stored size of 257 gives 267, or 277 when a version 4 tag has
// its footer flag set; 0 means there is no tag.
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
    // mime_end is the zero after the MIME type, the picture type follows it, and the description
    // starts at mime_end + 2. The picture is all that comes after the description's terminator.
    const qsizetype after = after_terminator(payload, mime_end + 2, byte_at(payload, 0));
    if (after < 0) return std::nullopt;
    return payload.mid(after);
}

QByteArray _encode_apic_frame(const QByteArray& picture) {
    // Data without the PNG signature is labelled as JPEG.
    const bool png = picture.startsWith("\x89PNG");
    QByteArray p("\x03");
    p.append(png ? "image/png" : "image/jpeg").append('\0').append('\x03').append('\0');
    p.append(picture);
    return p;
}

Cover _extract_cover_from_id3v2(const QByteArray& data) {
    for (const Id3Frame& f : frames_of(data, true)) {
        // The first picture decides, even when it cannot be read; _id3_carried_frames leaves out
        // the same one.
        if (f.id == "APIC") return f.readable ? _decode_apic_frame(f.body()) : std::nullopt;
    }
    return std::nullopt;
}

QByteArray _id3_carried_frames(const QByteArray& old_tag, const TagMap& tags, const Cover& cover) {
    const std::vector<Id3Frame> frames = frames_of(old_tag, true);
    const int ci = comment_index(frames);
    const auto it = tags.find(QStringLiteral("comment"));
    // These two conditions mirror build_frames, so they tell whether a new comment or cover frame
    // gets written.
    const bool comment_written = it != tags.end() && !it->second.trimmed().isEmpty();
    const bool cover_written = cover && !cover->isEmpty();
    bool first_picture = true;
    QByteArray out;
    for (int i = 0; i < int(frames.size()); ++i) {
        const Id3Frame& f = frames[size_t(i)];
        const bool picture = f.id == "APIC";
        // Tested before carriable, so that a damaged first picture is still the one counted as the
        // cover.
        if (picture && first_picture) {
            first_picture = false;
            continue;  // the cover belongs to the map
        }
        if (!f.carriable) continue;
        if (picture && !cover_written) continue;  // a removed cover leaves no picture
        // Dropped even when the map has no value for them: a missing key means the value was
        // removed, and the old frame would bring it back.
        if (_FID_TO_EASY.count(f.id) || f.id == "POPM") continue;
        if (std::find(std::begin(OLD_DATE_FRAMES), std::end(OLD_DATE_FRAMES), f.id) != std::end(OLD_DATE_FRAMES))
            continue;
        if (f.id == "COMM") {
            if (i == ci) continue;
            const QString d = comm_desc(f.body());
            // comment_index prefers frames with an empty description, so a kept one could displace
            // the new comment or revive a removed one.
            if (d.isEmpty()) continue;
            // Without a comment of our own, any such frame would be read as the comment.
            if (!comment_written && !d.startsWith(QLatin1String("iTun"))) continue;
        }
        if (f.id == "TXXX" && txxx_is_ours(split_txxx(f.body()).desc)) continue;
        // The payload goes out as stored, still led by the group byte that flags[1] announces.
        out.append(frame_bytes(f.id, f.payload, f.flags[0], f.flags[1]));
    }
    return out;
}

// Repeats the trimming, empty-value and rating rules of build_frames, so a change to either has to
// be made in both. A rating of " 3 " gives "3", while "6" or "4.5" gives no entry.
TagMap _id3_expected_map(const TagMap& tags) {
    TagMap m;
    for (const char* key : {"title", "artist", "album", "albumartist", "date", "tracknumber", "genre", "bpm",
                            "key", "publisher", "composer", "comment", "energy", "rg_gain", "rg_peak"}) {
        const auto it = tags.find(QLatin1String(key));
        if (it == tags.end()) continue;
        const QString v = it->second.trimmed();
        if (!v.isEmpty()) m[QLatin1String(key)] = v;
    }
    const auto r = tags.find(QStringLiteral("rating"));
    if (r != tags.end()) {
        const QString v = r->second.trimmed();
        if (v.size() == 1 && v[0] >= QLatin1Char('1') && v[0] <= QLatin1Char('5')) m[QStringLiteral("rating")] = v;
    }
    return m;
}

}  // namespace sorvane
