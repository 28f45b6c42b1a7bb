#pragma once
// Synthetic audio files for the access-layer tests.
#include "tag_bytes.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <functional>
#include <ostream>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

// Readable failure messages for texts.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace tagtest {

inline QByteArray le32(uint32_t v) {
    QByteArray b(4, '\0');
    b[0] = char(v);
    b[1] = char(v >> 8);
    b[2] = char(v >> 16);
    b[3] = char(v >> 24);
    return b;
}
inline QByteArray le16(uint16_t v) {
    return QByteArray(1, char(v)) + QByteArray(1, char(v >> 8));
}

// A few silent MPEG-1 layer III frames (128 kbit/s, 44.1 kHz).
inline QByteArray mpeg_audio(int frames = 8) {
    QByteArray f = hex("ff fb 90 64") + QByteArray(413, '\0');
    QByteArray out;
    for (int i = 0; i < frames; ++i) out += f;
    return out;
}

inline QByteArray id3v1(const QByteArray& title) {
    QByteArray t = "TAG" + title.leftJustified(30, '\0', true);
    return t.leftJustified(128, '\0');
}

inline QByteArray chunk(const QByteArray& id, const QByteArray& data) {
    QByteArray c = id + le32(uint32_t(data.size())) + data;
    if (data.size() & 1) c.append('\0');
    return c;
}

// fmt chunk for 8-bit mono PCM at `rate`.
inline QByteArray fmt_chunk(uint32_t rate = 8000) {
    return chunk("fmt ", le16(1) + le16(1) + le32(rate) + le32(rate) + le16(1) + le16(8));
}

inline QByteArray riff(const QByteArray& chunks) {
    return "RIFF" + le32(uint32_t(chunks.size() + 4)) + "WAVE" + chunks;
}

inline QByteArray wav_file(const QByteArray& extra_chunks = {}, int samples = 800, uint32_t rate = 8000) {
    return riff(fmt_chunk(rate) + chunk("data", QByteArray(samples, char(0x80))) + extra_chunks);
}

// A FLAC file of metadata only: STREAMINFO and a Vorbis comment.
inline QByteArray flac_file(const QStringList& comments, uint64_t samples = 441000) {
    QByteArray si;
    si += QByteArray::fromHex("1000 1000 000000 000000");
    // 20 bits rate 44100, 3 bits channels-1 (1), 5 bits bps-1 (15), 36 bits samples
    const uint64_t packed = (uint64_t(44100) << 44) | (uint64_t(1) << 41) | (uint64_t(15) << 36) | samples;
    for (int i = 7; i >= 0; --i) si.append(char(packed >> (8 * i)));
    si += QByteArray(16, '\0');
    QByteArray vc = le32(6) + "sorvan" + le32(uint32_t(comments.size()));
    for (const QString& c : comments) {
        const QByteArray u = c.toUtf8();
        vc += le32(uint32_t(u.size())) + u;
    }
    auto block = [](int type, bool last, const QByteArray& d) {
        const uint32_t n = uint32_t(d.size());
        return QByteArray(1, char((last ? 0x80 : 0) | type)) + QByteArray(1, char(n >> 16)) +
               QByteArray(1, char(n >> 8)) + QByteArray(1, char(n)) + d;
    };
    return "fLaC" + block(0, false, si) + block(4, true, vc);
}

inline bool write_file(const QString& path, const QByteArray& data) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

inline QByteArray read_file(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// The public test files live beside the repository, not in it; tests that need them skip
// with this message when a clone comes without them.
#define SKIP_WITHOUT_TESTDATA(dir)                                                                           \
    do {                                                                                                     \
        if (!QDir(dir).exists())                                                                             \
            GTEST_SKIP() << "public test files not found at " << QString(dir).toStdString()                  \
                         << " (they live in ../shared/testdata beside the repository)";                      \
    } while (0)

#ifdef Q_OS_UNIX
// Runs `work` in a child process. Returns its exit status, or -1 when it died (the alarm
// turns a call that never returns into such a death), and its growth of peak resident
// memory in kilobytes.
struct ChildRun {
    int status = -1;
    long peak_growth_kb = 0;
};
inline ChildRun run_in_child(const std::function<int()>& work, unsigned alarm_seconds = 60) {
    int pipefd[2];
    ChildRun run;
    if (::pipe(pipefd) != 0) return run;
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(pipefd[0]);
        ::alarm(alarm_seconds);
        struct rusage before, after;
        ::getrusage(RUSAGE_SELF, &before);
        const int status = work();
        ::getrusage(RUSAGE_SELF, &after);
        const long growth = after.ru_maxrss - before.ru_maxrss;
        (void)!::write(pipefd[1], &growth, sizeof growth);
        ::_exit(status);
    }
    ::close(pipefd[1]);
    int status = 0;
    if (pid > 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
        run.status = WEXITSTATUS(status);
        if (::read(pipefd[0], &run.peak_growth_kb, sizeof run.peak_growth_kb) != sizeof run.peak_growth_kb)
            run.status = -1;
    }
    ::close(pipefd[0]);
    return run;
}
#endif

} // namespace tagtest
