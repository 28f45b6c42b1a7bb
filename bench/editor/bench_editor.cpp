// Opening a file in the tag editor: tags, cover decoded at preview size, labels, until the
// preview is on screen. A 60-minute WAV (the audio a sparse hole, the tag behind it) and a
// 5-minute MP3 with a 2 MB cover; offscreen, median of several runs.
#include "core/tags/id3.h"
#include "core/tags/tags.h"
#include "screens/id3_screen.h"
#include "shell/app.h"

#include <QApplication>
#include <QBuffer>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace sorvane;

namespace {

QByteArray le32(uint32_t v) {
    QByteArray b(4, '\0');
    for (int i = 0; i < 4; ++i) b[i] = char(v >> (8 * i));
    return b;
}
QByteArray le16(uint16_t v) {
    return QByteArray(1, char(v)) + QByteArray(1, char(v >> 8));
}

// A JPEG of noise, grown until it is at least `bytes` large.
QByteArray big_jpeg(qsizetype bytes) {
    for (int side = 1000;; side += 250) {
        QImage img(side, side, QImage::Format_RGB32);
        QRandomGenerator rng(7);
        for (int y = 0; y < side; ++y) {
            auto* line = reinterpret_cast<QRgb*>(img.scanLine(y));
            for (int x = 0; x < side; ++x) line[x] = rng.generate() | 0xff000000u;
        }
        QBuffer buf;
        buf.open(QIODevice::WriteOnly);
        img.save(&buf, "JPG", 80);
        if (buf.data().size() >= bytes) return buf.data();
    }
}

const TagMap TAGS = {
    {"title", "Long Mix"}, {"artist", "Someone"}, {"key", "F#m"}, {"rating", "4"}, {"bpm", "124"}};

// 60 minutes of 44.1 kHz 16-bit stereo (635 MB, left as a hole) and the tag chunk after it.
bool make_wav(const QString& path, const QByteArray& cover) {
    const uint32_t rate = 44100, frames = rate * 3600;
    const uint32_t data_size = frames * 4;
    QByteArray tag = _build_id3v2(TAGS, cover);
    if (tag.size() & 1) tag.append('\0');
    const QByteArray fmt = le16(1) + le16(2) + le32(rate) + le32(rate * 4) + le16(4) + le16(16);
    const uint32_t riff_size = 4 + (8 + 16) + (8 + data_size) + (8 + uint32_t(tag.size()));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write("RIFF" + le32(riff_size) + "WAVE" + "fmt " + le32(16) + fmt + "data" + le32(data_size));
    f.seek(f.pos() + data_size);
    f.write("id3 " + le32(uint32_t(tag.size())) + tag);
    return f.error() == QFileDevice::NoError;
}

// 5 minutes of 128 kbit/s MPEG-1 layer III frames behind the tag.
bool make_mp3(const QString& path, const QByteArray& cover) {
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly)) return false;
    f.write(_build_id3v2(TAGS, cover));
    const QByteArray frame = QByteArray::fromHex("fffb9064") + QByteArray(413, '\0');
    QByteArray block;
    for (int i = 0; i < 383; ++i) block += frame; // 10 s
    for (int s = 0; s < 30; ++s) f.write(block);
    return f.error() == QFileDevice::NoError;
}

double thread_cpu_ms() {
#ifdef CLOCK_THREAD_CPUTIME_ID
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
#else
    return 0; // no per-thread clock: the CPU line reads 0
#endif
}

struct Figures {
    double median, min, max;
};
Figures figures(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return {v[v.size() / 2], v.front(), v.back()};
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication qapp(argc, argv);
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 21;
    QTemporaryDir dir;
    const QByteArray cover = big_jpeg(2 * 1024 * 1024);
    const QString wav = dir.filePath("hour.wav"), mp3 = dir.filePath("five.mp3");
    if (!make_wav(wav, cover) || !make_mp3(mp3, cover)) {
        std::fprintf(stderr, "could not write the test files\n");
        return 1;
    }
    std::printf("cover: %.2f MB JPEG\n", double(cover.size()) / (1024 * 1024));

    App app;
    auto* ed = app.screen<Id3Screen>();
    // the editor's widgets by their object names, as the window's tests find them
    auto* cover_label = app.findChild<QLabel*>(QStringLiteral("id3_cover_label"));
    auto* camelot_label = app.findChild<QLabel*>(QStringLiteral("id3_camelot_lbl"));
    if (!cover_label || !camelot_label) return 1;
    app.show_screen<Id3Screen>();
    app.show();
    QCoreApplication::processEvents();

    {
        // CPU time as well: on a loaded machine the wall time mostly measures the wait
        std::vector<double> ms, cpu_ms;
        for (int i = 0; i < runs; ++i) {
            QElapsedTimer t;
            const double c0 = thread_cpu_ms();
            t.start();
            const QImage img = _id3_cover_preview(cover);
            ms.push_back(double(t.nsecsElapsed()) / 1e6);
            cpu_ms.push_back(thread_cpu_ms() - c0);
            if (img.isNull()) return 1;
        }
        const Figures f = figures(ms), c = figures(cpu_ms);
        std::printf("%-34s median %7.2f ms  min %7.2f  max %7.2f\n", "cover preview decode (wall)", f.median,
                    f.min, f.max);
        std::printf("%-34s median %7.2f ms  min %7.2f  max %7.2f\n", "cover preview decode (CPU)", c.median,
                    c.min, c.max);
    }
    for (const QString& path : {wav, mp3}) {
        std::vector<double> sync_ms, drawn_ms;
        for (int i = 0; i < runs; ++i) {
            ed->_id3_clear_editor();
            QCoreApplication::processEvents();
            QElapsedTimer t;
            t.start();
            ed->_id3_open(path);
            sync_ms.push_back(double(t.nsecsElapsed()) / 1e6);
            while (cover_label->pixmap().isNull()) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
                if (t.elapsed() > 10000) {
                    std::fprintf(stderr, "no preview drawn\n");
                    return 1;
                }
            }
            drawn_ms.push_back(double(t.nsecsElapsed()) / 1e6);
            if (camelot_label->text() != QLatin1String("11A")) return 1;
        }
        const QString name = QFileInfo(path).fileName();
        const Figures s = figures(sync_ms), d = figures(drawn_ms);
        std::printf("%-34s median %7.2f ms  min %7.2f  max %7.2f\n",
                    qPrintable(name + QStringLiteral(": open (UI thread)")), s.median, s.min, s.max);
        std::printf("%-34s median %7.2f ms  min %7.2f  max %7.2f  (goal < 50 ms)\n",
                    qPrintable(name + QStringLiteral(": open to preview drawn")), d.median, d.min, d.max);
    }
    return 0;
}
