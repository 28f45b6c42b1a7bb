// Tag-reading speed: read_tags over a few thousand generated MP3 files with full tags and
// covers, beside TagLib reading the same fields and beside the raw cost of opening each
// file and reading its tag bytes, all in one run (warm cache).
//
//   bench_tags [FILES] [COVER_BYTES]      defaults: 3000 files, 30000-byte covers
#include "core/tags/tags.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <taglib/fileref.h>
#include <taglib/tag.h>
#include <taglib/tpropertymap.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <random>

using namespace sorvane;

namespace {

// Ten identical frames of 4 + 413 = 417 bytes, 4170 bytes in all, appended after each generated
// tag so that the file has audio to follow it.
QByteArray mpeg_audio() {
    QByteArray f = QByteArray::fromHex("fffb9064") + QByteArray(413, '\0');
    QByteArray out;
    for (int i = 0; i < 10; ++i) out += f;
    return out;
}

// Opens the file, reads the 10-byte header and then the tag bytes: the floor for any reader.
size_t raw_read(const QByteArray& name) {
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return 0;
    unsigned char h[10];
    size_t got = 0;
    // pread takes an explicit offset, so the later read starts at byte 0 again and fetches the
    // header together with the tag.
    if (::pread(fd, h, 10, 0) == 10) {
        // An ID3v2 size holds 7 bits per byte and leaves out the 10-byte header: size bytes 00 00
        // 02 01 mean 2 * 128 + 1 = 257, so 267 bytes are read.
        const size_t size =
            10 + ((h[6] & 0x7f) << 21 | (h[7] & 0x7f) << 14 | (h[8] & 0x7f) << 7 | (h[9] & 0x7f));
        // Left uninitialized so that filling the buffer with zeros does not add to the measured
        // floor.
        QByteArray buf(qsizetype(size), Qt::Uninitialized);
        const ssize_t r = ::pread(fd, buf.data(), size, 0);
        // A failed read returns -1, which would become a huge count as size_t; it counts as 0
        // instead.
        got = r > 0 ? size_t(r) : 0;
    }
    ::close(fd);
    return got;
}

size_t taglib_read(const QByteArray& name) {
    // The false skips reading audio properties such as length and bitrate, so only the tag work is
    // timed.
    TagLib::FileRef f(name.constData(), false);
    if (f.isNull()) return 0;
    size_t n = 0;
    TagLib::Tag* t = f.tag();
    // Lengths and numbers are summed so that each field is really fetched; the total means nothing
    // beyond being non-zero for a file that was read.
    n += t->title().size() + t->artist().size() + t->album().size() + t->genre().size() +
         t->comment().size() + t->year() + t->track();
    // The basic Tag interface has no accessors for the fields below, so they come from the
    // property map.
    const TagLib::PropertyMap p = f.file()->properties();
    for (const char* k : {"ALBUMARTIST", "BPM", "INITIALKEY", "LABEL", "COMPOSER", "ENERGY",
                          "REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK"}) {
        const auto it = p.find(k);
        if (it != p.end() && !it->second.isEmpty()) n += it->second.front().size();
    }
    return n;
}

// Calls pass once per round and returns the rate of the fastest one: 3000 files in 0.15 s give
// 20000 files/s. `files` must match the number of files a pass reads, as nothing here checks it.
double best_rate(int files, int rounds, const std::function<size_t()>& pass) {
    double best = 0;
    // Volatile, so the result of each pass counts as used and the compiler cannot drop the work.
    volatile size_t sink = 0;
    for (int r = 0; r < rounds; ++r) {
        QElapsedTimer t;
        t.start();
        sink = sink + pass();
        const double s = t.nsecsElapsed() / 1e9;
        best = std::max(best, files / s);
    }
    return best;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(1, atoi(argv[1])) : 3000;
    // At least 4 bytes, so the writes to cover[0] and cover[1] below stay in range.
    const int cover_bytes = argc > 2 ? std::max(4, atoi(argv[2])) : 30000;
    QTemporaryDir dir;
    // The fixed seed gives the same cover bytes on every run, which keeps results comparable.
    std::mt19937 rng(1);
    QByteArray cover(cover_bytes, '\0');
    for (char& c : cover) c = char(rng());
    cover[0] = char(0xff);
    cover[1] = char(0xd8);
    const QByteArray audio = mpeg_audio();
    QList<QString> paths;
    QList<QByteArray> names;
    for (int i = 0; i < files; ++i) {
        // Sixteen entries, a number the read-back check below relies on: adding or removing one
        // means changing it there too. File 100 gets artist 3, album 7, track 5 and tempo 118.
        const TagMap m = {{"title", QStringLiteral("Track title number %1").arg(i)},
                          {"artist", QString::fromUtf8("Artíst %1").arg(i % 97)},
                          {"album", QStringLiteral("Album %1").arg(i % 31)},
                          {"albumartist", QStringLiteral("Various Artists")},
                          {"date", QStringLiteral("2019")},
                          {"tracknumber", QString::number(i % 12 + 1)},
                          {"genre", QStringLiteral("Deep House")},
                          {"bpm", QString::number(118 + i % 10)},
                          {"key", QStringLiteral("F#m")},
                          {"energy", QString::number(i % 5 + 1)},
                          {"publisher", QStringLiteral("Some Label")},
                          {"composer", QStringLiteral("Some Composer")},
                          {"rating", QString::number(i % 5 + 1)},
                          {"comment", QStringLiteral("Warm-up set, good intro")},
                          {"rg_gain", QStringLiteral("-7.25 dB")},
                          {"rg_peak", QStringLiteral("0.988312")}};
        const QString p = dir.filePath(QStringLiteral("track%1.mp3").arg(i));
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(_build_id3v2(m, cover) + audio);
        paths << p;
        // Encoded ahead of time, so the raw and TagLib passes do not pay for the path conversion.
        names << QFile::encodeName(p);
    }
    // Files without tempo and key make read_tags ask TagLib as well (the metadata fallback).
    QList<QString> bare;
    // A third as many files, 1000 for the default 3000, and still one when fewer than three were
    // asked for.
    for (int i = 0; i < std::max(1, files / 3); ++i) {
        const QString p = dir.filePath(QStringLiteral("bare%1.mp3").arg(i));
        QFile f(p);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write(_build_id3v2({{"title", QStringLiteral("Bare %1").arg(i)}, {"artist", QStringLiteral("A")}},
                             cover) +
                audio);
        bare << p;
    }
    // warm the cache and check that every reader sees the files
    size_t check = 0;
    // Each file adds 1 only if all three readers succeed, so the sum equals the file count exactly
    // when none failed.
    for (int i = 0; i < files; ++i)
        check += read_tags(paths[i]).size() == 16 && raw_read(names[i]) && taglib_read(names[i]);
    if (check != size_t(files)) {
        std::fprintf(stderr, "generated files do not read back (%zu of %d)\n", check, files);
        return 1;
    }
    const int rounds = 9;
    double raw = 0, ours = 0, taglib = 0;
    // interleaved so that all three see the same machine state
    for (int r = 0; r < rounds; ++r) {
        // One round per call; the maximum over the outer loop keeps the best pass of each reader.
        raw = std::max(raw, best_rate(files, 1, [&] {
                           size_t n = 0;
                           for (const auto& x : names) n += raw_read(x);
                           return n;
                       }));
        ours = std::max(ours, best_rate(files, 1, [&] {
                            size_t n = 0;
                            for (const auto& x : paths) n += read_tags(x).size();
                            return n;
                        }));
        taglib = std::max(taglib, best_rate(files, 1, [&] {
                              size_t n = 0;
                              for (const auto& x : names) n += taglib_read(x);
                              return n;
                          }));
    }
    double fallback = 0;
    // Timed after the interleaved rounds, and divided by the count of bare files rather than by
    // `files`.
    for (int r = 0; r < 3; ++r)
        fallback = std::max(fallback, best_rate(int(bare.size()), 1, [&] {
                                size_t n = 0;
                                for (const auto& x : bare) n += read_tags(x).size();
                                return n;
                            }));
    std::printf(
        "tag reading, %d MP3 files with 16 fields and a %d-byte cover, best of %d passes, warm cache\n",
        files, cover_bytes, rounds);
    std::printf("  raw open + read tag bytes : %9.0f files/s\n", raw);
    // Rates are inverse to time, so raw / ours is the time relative to the floor: 60000 against
    // 40000 files/s prints 1.50x.
    std::printf("  read_tags                 : %9.0f files/s  (%.2fx the raw cost; goal <= 1.5x)\n", ours,
                raw / ours);
    std::printf("  TagLib, same fields       : %9.0f files/s  (read_tags is %.1fx faster; goal >= 4x)\n",
                taglib, ours / taglib);
    std::printf("  read_tags, no TBPM/TKEY   : %9.0f files/s  (the tag lacks tempo and key, so TagLib is "
                "asked too)\n",
                fallback);
    return 0;
}
