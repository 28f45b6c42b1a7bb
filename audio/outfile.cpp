/*
 * Picks an unused name beside the target for a writer to fill by path, and renames it into place
 * on commit(). The writer must have handed all its data to the system before commit(), which on
 * POSIX reopens the file by path to sync it. The destructor removes the temporary unless a commit
 * got as far as the rename.
 */
#include "audio/outfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#ifndef Q_OS_WIN
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sorvane {

OutFile::OutFile(const QString& target) : target_(target) {
    const QFileInfo fi(target);
    // A leading dot keeps the half-written file out of folder picks.
    do {
        // Random value 255 for song.mp3 gives .sorvane-000000ff-song.mp3; the target's name comes
        // last, so its extension survives.
        temp_ = fi.dir().filePath(QStringLiteral(".sorvane-%1-%2")
                                      .arg(QRandomGenerator::global()->generate(), 8, 16, QLatin1Char('0'))
                                      .arg(fi.fileName()));
    } while (QFileInfo::exists(temp_));
}

OutFile::~OutFile() {
    if (!committed_) QFile::remove(temp_);
}

void OutFile::commit() {
    const QByteArray tmp = QFile::encodeName(temp_);
    const QByteArray dst = QFile::encodeName(target_);
#ifndef Q_OS_WIN
    const int fd = ::open(tmp.constData(), O_RDONLY);
    if (fd < 0) throw std::runtime_error(std::string("Ausgabedatei fehlt: ") + std::strerror(errno));
    const int rc = ::fsync(fd);
    // Saved at once, since close() may overwrite errno.
    const int e = errno;
    ::close(fd);
    if (rc != 0) throw std::runtime_error(std::string("Schreibfehler: ") + std::strerror(e));
    if (std::rename(tmp.constData(), dst.constData()) != 0)
        throw std::runtime_error(std::string("Umbenennen fehlgeschlagen: ") + std::strerror(errno));
    // Set before the folder sync: the temporary name is gone by now, and a failed folder sync is
    // ignored.
    committed_ = true;
    // the new name itself is on disk once its folder is
    const int dir = ::open(QFile::encodeName(QFileInfo(target_).absolutePath()).constData(), O_RDONLY | O_DIRECTORY);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
#else
    QFile::remove(target_);
    if (!QFile::rename(temp_, target_)) throw std::runtime_error("Umbenennen fehlgeschlagen");
#endif
    committed_ = true;
}

} // namespace sorvane
