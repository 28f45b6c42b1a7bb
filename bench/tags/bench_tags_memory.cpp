// Memory of tag writes and reads on large files: the peak resident size of a child process
// that saves a tag into a large sparse MP3 and WAV file, and reads a tag whose compressed
// frames would inflate to gigabytes. The write copies the audio in blocks, so its peak
// should stay far below the file size (goal: under 64 MB whatever the size).
//
//   bench_tags_memory [SIZE_MB] [DIR]      defaults: 4096 MB, the system's temporary folder
#include "core/tags/tags.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <functional>

using namespace sorvane;

namespace {

// Runs `work` in a child; returns its peak resident size in MB and its wall time in s.
std::pair<double, double> in_child(const std::function<bool()>& work, bool* ok) {
    QElapsedTimer t;
    t.start();
    const pid_t pid = ::fork();
    if (pid == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    struct rusage ru {};
    ::wait4(pid, &status, 0, &ru);
    *ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return {ru.ru_maxrss / 1024.0, t.elapsed() / 1000.0};
}

// `head`, then zeros up to `size` bytes that take no room on disk.
bool sparse_file(const QString& path, const QByteArray& head, int64_t size) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(head) == head.size() &&
           f.resize(size);
}

QByteArray le32(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}

QByteArray be32(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (24 - 8 * i));
    return b;
}

// A tag of compressed frames, each claiming just under the budget: gigabytes once inflated.
QByteArray bomb_tag(int frames) {
    const uint32_t claim = ID3_INFLATE_BUDGET - 1024;
    const QByteArray zeros(int(claim), '\0');
    const QByteArray z = qCompress(zeros, 9).mid(4);
    QByteArray body;
    for (int i = 0; i < frames; ++i) {
        const QByteArray id = i % 2 ? "PRIV" : "TIT2";
        const QByteArray payload = be32(claim) + z;
        body += id + be32(uint32_t(payload.size())) + QByteArray("\x00\x80", 2) + payload;
    }
    QByteArray head("ID3\x03\x00\x00", 6);
    head += _syncsafe_enc(uint32_t(body.size()));
    return head + body;
}

} // namespace

int main(int argc, char** argv) {
    const int64_t mb = argc > 1 ? std::atoll(argv[1]) : 4096;
    const QString base = argc > 2 ? QString::fromLocal8Bit(argv[2]) : QDir::tempPath();
    QTemporaryDir dir(base + QStringLiteral("/bench_tags_memory-XXXXXX"));
    const int64_t size = mb << 20;
    const QString mp3 = dir.filePath(QStringLiteral("big.mp3"));
    const QString wav = dir.filePath(QStringLiteral("big.wav"));
    const QString bomb = dir.filePath(QStringLiteral("bomb.mp3"));
    const int64_t wav_data = std::min<int64_t>(size, int64_t(2) << 30) - 44; // a RIFF size holds 4 GB at most
    QByteArray wav_head = "RIFF" + le32(uint32_t(wav_data + 36)) + "WAVE" + "fmt " + le32(16) +
                          QByteArray::fromHex("0100020044ac000010b102000400100064617461") +
                          le32(uint32_t(wav_data));
    const int bomb_frames = 128;
    const QByteArray bomb_bytes =
        bomb_tag(bomb_frames) + QByteArray::fromHex("fffb9064") + QByteArray(413, '\0');
    if (!sparse_file(mp3, QByteArray::fromHex("fffb9064"), size) ||
        !sparse_file(wav, wav_head, wav_data + 44) || !sparse_file(bomb, bomb_bytes, bomb_bytes.size())) {
        std::fprintf(stderr, "cannot create the files in %s\n", qPrintable(dir.path()));
        return 1;
    }
    std::printf("file size %lld MB (sparse); inflate budget per tag %u MB\n", (long long)mb,
                ID3_INFLATE_BUDGET >> 20);
    const TagMap tags = {{"title", "Big"}, {"artist", "Bench"}, {"bpm", "128"}};
    const QByteArray cover(200 * 1024, 'c');
    struct Run {
        const char* what;
        std::function<bool()> work;
    } runs[] = {
        {"tags read, sparse MP3", [&] { return read_tags(mp3).empty(); }},
        {"tags write, sparse MP3", [&] { return write_tags(mp3, tags, cover).ok(); }},
        {"tags write again, MP3", [&] { return write_tags(mp3, tags, cover).ok(); }},
        {"tags write, sparse WAV", [&] { return write_tags(wav, tags, cover).ok(); }},
        {"tags read, compressed bomb", [&] { return read_tags(bomb).count(QStringLiteral("title")) == 1; }},
        {"tags write, compressed bomb",
         [&] { return write_tags(bomb, tags, std::nullopt).text.startsWith("Fehler: "); }},
    };
    for (const Run& r : runs) {
        bool ok = false;
        const auto [peak, secs] = in_child(r.work, &ok);
        std::printf("%-30s peak %7.1f MB  %7.2f s  %s\n", r.what, peak, secs, ok ? "ok" : "FAILED");
    }
    std::printf("(the compressed bomb holds %d frames claiming %u MB each: %.1f GB inflated)\n", bomb_frames,
                (ID3_INFLATE_BUDGET - 1024) >> 20,
                bomb_frames * double(ID3_INFLATE_BUDGET - 1024) / (1u << 30));
    return 0;
}
