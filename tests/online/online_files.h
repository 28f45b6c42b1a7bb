/*
 * Builds throwaway audio files for the tests: FileDir writes frames into a temporary folder and,
 * on request, puts tags and a cover in through write_tags, so read_tags and read_cover later work
 * on real files.
 */
#pragma once
// Small MP3 files and cover bytes for the online batch tests.
#include "core/tags/tags.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <gtest/gtest.h>

namespace sorvane::test {

// A few silent MPEG-1 layer III frames.
inline QByteArray silent_mpeg(int frames = 4) {
    // Four header bytes and 413 zero bytes make 417 bytes a frame; the default four frames give
    // 1668.
    QByteArray f = QByteArray::fromHex("fffb9064") + QByteArray(413, '\0');
    QByteArray out;
    for (int i = 0; i < frames; ++i) out += f;
    return out;
}

inline const QByteArray JPEG_A = QByteArray::fromHex("ffd8ffe000104a46494600") + QByteArray("first picture");
inline const QByteArray JPEG_B = QByteArray::fromHex("ffd8ffe000104a46494600") + QByteArray("second picture");
inline const QByteArray PNG_A = QByteArray::fromHex("89504e470d0a1a0a") + QByteArray("png picture");
inline const QByteArray HTML_PAGE = "<!DOCTYPE html><html><body>Not found</body></html>";

class FileDir {
public:
    QString make(const QString& name, const TagMap& tags = {}, const Cover& cover = std::nullopt,
                 const QByteArray& audio = silent_mpeg()) {
        const QString p = dir_.filePath(name);
        QFile f(p);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(audio);
        f.close();
        // Audio that write_tags cannot handle must come without tags and cover, or this check
        // fails.
        if (!tags.empty() || cover) {
            EXPECT_EQ(write_tags(p, tags, cover).text, "gespeichert");
        }
        return p;
    }
    QString path(const QString& name) const { return dir_.filePath(name); }

private:
    // QTemporaryDir deletes the folder on destruction, so returned paths are valid only while the
    // FileDir lives.
    QTemporaryDir dir_;
};

} // namespace sorvane::test
