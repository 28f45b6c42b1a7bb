#pragma once
// Small helpers to write tag bytes literally in tests.
#include "core/tags/id3.h"

#include <QByteArray>
#include <algorithm>
#include <initializer_list>

#include <zlib.h>

namespace tagtest {

// "49 44 33" -> bytes; spaces are ignored.
inline QByteArray hex(const char* text) {
    return QByteArray::fromHex(QByteArray(text).replace(' ', ""));
}

inline QByteArray be32(uint32_t v) {
    QByteArray b(4, '\0');
    b[0] = char(v >> 24);
    b[1] = char(v >> 16);
    b[2] = char(v >> 8);
    b[3] = char(v);
    return b;
}

// A frame with a plain 32-bit size (versions 2.3 and the codec's own output).
inline QByteArray frame(const QByteArray& id, const QByteArray& payload,
                        const QByteArray& flags = QByteArray(2, '\0')) {
    return id + be32(uint32_t(payload.size())) + flags + payload;
}
// A frame with a syncsafe size (version 2.4).
inline QByteArray frame4(const QByteArray& id, const QByteArray& payload,
                         const QByteArray& flags = QByteArray(2, '\0')) {
    return id + sorvane::_syncsafe_enc(uint32_t(payload.size())) + flags + payload;
}
// A version-2.2 frame: three-letter identifier, three-byte size, no flags.
inline QByteArray frame2(const QByteArray& id, const QByteArray& payload) {
    const uint32_t n = uint32_t(payload.size());
    return id + QByteArray(1, char(n >> 16)) + QByteArray(1, char(n >> 8)) + QByteArray(1, char(n)) + payload;
}

// A whole tag: header with the given version and flags, then the frame bytes.
inline QByteArray tag(int major, const QByteArray& frames, uint8_t flags = 0) {
    QByteArray h("ID3");
    h.append(char(major)).append('\0').append(char(flags));
    return h + sorvane::_syncsafe_enc(uint32_t(frames.size())) + frames;
}

// Latin-1 / UTF-8 text payloads.
inline QByteArray text0(const QByteArray& s) {
    return QByteArray(1, '\0') + s;
}
inline QByteArray text3(const QByteArray& s) {
    return QByteArray(1, '\3') + s;
}
inline QByteArray comm(const QByteArray& desc, const QByteArray& text, char enc = 3) {
    return QByteArray(1, enc) + "eng" + desc + QByteArray(1, '\0') + text;
}
inline QByteArray txxx(const QByteArray& desc, const QByteArray& value, char enc = 3) {
    return QByteArray(1, enc) + desc + QByteArray(1, '\0') + value;
}

// A raw zlib stream of `n` zero bytes, made without holding them all.
inline QByteArray zeros_deflated(uint64_t n) {
    z_stream z{};
    deflateInit(&z, 9);
    QByteArray out;
    const QByteArray chunk(1 << 20, '\0');
    char buf[1 << 16];
    for (uint64_t done = 0;;) {
        const uint64_t take = std::min<uint64_t>(n - done, uint64_t(chunk.size()));
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(chunk.constData()));
        z.avail_in = uInt(take);
        done += take;
        const int flush = done == n ? Z_FINISH : Z_NO_FLUSH;
        int r;
        do {
            z.next_out = reinterpret_cast<Bytef*>(buf);
            z.avail_out = sizeof buf;
            r = deflate(&z, flush);
            out.append(buf, qsizetype(sizeof buf - z.avail_out));
        } while (z.avail_out == 0);
        if (flush == Z_FINISH && r == Z_STREAM_END) break;
    }
    deflateEnd(&z);
    return out;
}

// A version-2.3 frame compressed with zlib, claiming `plain` bytes.
inline QByteArray packed_frame(const QByteArray& id, uint32_t plain, const QByteArray& z) {
    return frame(id, be32(plain) + z, QByteArray("\x00\x80", 2));
}

} // namespace tagtest
