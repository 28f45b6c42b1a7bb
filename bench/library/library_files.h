/*
 * Builds each file whole in memory, an ID3v2 tag from _build_id3v2 joined to plain audio bytes,
 * and writes it in one call. The running number alone decides a file's name, type, fields and
 * cover, through remainders with different divisors, so gaps in the fields fall in many
 * combinations and two runs with the same count ask for the same library. In an MP3 the tag stands
 * before the audio; in a WAV it is a chunk after the sound.
 */
#pragma once
// Generated library for the benchmarks: N tagged files (MP3 and WAV, some with covers, fields
// missing here and there), written straight into a folder without fsync.
#include "core/tags/id3.h"
#include "core/tags/tags.h"

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstdio>
#include <cstdlib>

namespace sorvane::bench {

// Shifts rather than copying memory, so the lowest byte comes first on any host: 8000 (0x1F40)
// gives 40 1F 00 00.
inline QByteArray le32(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}

// Each frame is 4 header bytes and 413 zeros, 417 bytes, so 40 frames make 16,680 bytes.
inline QByteArray mpeg_audio(int frames) {
    QByteArray f = QByteArray::fromHex("fffb9064") + QByteArray(413, '\0');
    QByteArray out;
    for (int i = 0; i < frames; ++i) out += f;
    return out;
}

inline QByteArray wav_with_tag(const QByteArray& tag, int samples) {
    auto chunk = [](const QByteArray& id, QByteArray data) {
        QByteArray c = id + le32(uint32_t(data.size())) + data;
        // RIFF chunks start at even offsets. The pad byte is not counted in the chunk's own size,
        // but it does count in the RIFF size.
        if (data.size() & 1) c.append('\0');
        return c;
    };
    const QByteArray fmt = QByteArray::fromHex("01000100401f0000401f000001000800"); // 8 kHz mono 8-bit
    QByteArray body = "WAVE" + chunk("fmt ", fmt) + chunk("data", QByteArray(samples, char(0x80)));
    if (!tag.isEmpty()) body += chunk("id3 ", tag);
    // The RIFF size leaves out its own 8 leading bytes: with 8000 samples and no tag it is 4 + 24
    // + 8008 = 8036.
    return "RIFF" + le32(uint32_t(body.size())) + body;
}

inline const char* GENRES[] = {"House", "Deep House", "Techno", "Disco", "Drum & Bass", "Ambient", "Trance"};
inline const char* KEYS[] = {"Am", "C", "F#m", "8A", "Gm", "Eb", "11B"};

inline void make_files(const QString& folder, int n) {
    const QByteArray cover =
        QByteArray::fromHex("ffd8ffe000104a46494600") + QByteArray(20000, 'c') + QByteArray::fromHex("ffd9");
    const QByteArray mp3_audio = mpeg_audio(40);
    for (int i = 0; i < n; ++i) {
        TagMap t;
        if (i % 11 != 0) t["title"] = QStringLiteral("Track %1 Night Drive").arg(i);
        if (i % 7 != 0) t["artist"] = QStringLiteral("Artist %1").arg(i % 313);
        t["album"] = QStringLiteral("Album %1").arg(i % 97);
        if (i % 5 != 0) t["genre"] = QString::fromUtf8(GENRES[i % 7]);
        if (i % 4 != 0) t["bpm"] = QString::number(90 + i % 60);
        // Must follow the line above, since it replaces a number or fills a gap: 9 would get 99
        // and 36 nothing, yet both end up with "nan".
        if (i % 9 == 0) t["bpm"] = QStringLiteral("nan");
        if (i % 3 != 0) t["key"] = QString::fromUtf8(KEYS[i % 7]);
        t["tracknumber"] = QStringLiteral("%1/20").arg(i % 20 + 1);
        t["date"] = QString::number(1990 + i % 35);
        if (i % 6 == 0) t["comment"] = QStringLiteral("warm-up, house set");
        if (i % 2 == 0) t["energy"] = QString::number(1 + i % 5);
        // Multiples of 10 are even and WAV numbers are odd, so covers occur in MP3 files only.
        const Cover c = i % 10 == 0 ? Cover(cover) : std::nullopt;
        const QByteArray tag = _build_id3v2(t, c);
        const bool wav = i % 4 == 3;
        const QString name = QStringLiteral("%1/%2 - Artist %3 - Track %4.%5")
                                 .arg(folder)
                                 .arg(i, 5, 10, QLatin1Char('0'))
                                 .arg(i % 313)
                                 .arg(i)
                                 .arg(wav ? "wav" : "mp3");
        QFile f(name);
        if (!f.open(QIODevice::WriteOnly)) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(name));
            std::exit(1);
        }
        f.write(wav ? wav_with_tag(tag, 8000) : tag + mp3_audio);
    }
}

} // namespace sorvane::bench
