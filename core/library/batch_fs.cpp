/*
 * Moves and copies files so that a taken target name is reported instead of overwritten.
 * move_file_safely locks the source and then takes one of three ways: a plain rename, a rename in
 * two steps when only letter case changes, or, if the caller allows it, copy and delete across
 * file systems. The copy is compared with its source before it gets the target name. FsResult
 * carries the reason of a failure and whether the name was taken.
 */
#include "core/library/batch_fs.h"

#include "core/tags/tags.h"
#include "platform/atomic_file.h"
#include "platform/user_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cstdio>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvane {

namespace {

// The system's reason as Qt words it (translated where Qt's translations are loaded).
QString errno_text(int err) {
    return qt_error_string(err);
}

#ifdef Q_OS_WIN
std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

// Windows keeps a file that is open for writing from being renamed; the tag writer's lock
// needs no counterpart here.
class SourceLock {
public:
    QString acquire(const QString& path) { return QFileInfo::exists(path) ? QString() : errno_text(ENOENT); }
};
#else
// The advisory lock the tag writer takes on a file, held on the file the name still names.
class SourceLock {
public:
    SourceLock() = default;
    // A copy would hold the same descriptor and close it a second time.
    SourceLock(const SourceLock&) = delete;
    SourceLock& operator=(const SourceLock&) = delete;
    ~SourceLock() { release(); }

    QString acquire(const QString& path) {
        const QByteArray name = QFile::encodeName(path);
        for (int attempt = 0; attempt < 1000; ++attempt) {
            // O_NONBLOCK keeps the open from hanging on a named pipe, which the S_ISREG test then
            // turns away. O_CLOEXEC keeps a child program from inheriting the descriptor and with
            // it the lock. On an early return the destructor closes it.
            fd_ = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
            if (fd_ < 0) return errno_text(errno);
            struct stat held, now;
            if (::fstat(fd_, &held) != 0) return errno_text(errno);
            if (!S_ISREG(held.st_mode)) return QString::fromUtf8(NOT_REGULAR_FILE);
            while (::flock(fd_, LOCK_EX) != 0)
                if (errno != EINTR) return errno_text(errno);
            // A writer may have replaced the file while we waited: lock the new one then.
            if (::stat(name.constData(), &now) == 0 && now.st_dev == held.st_dev && now.st_ino == held.st_ino)
                return {};
            // The lock sits on a file the name no longer points to, so it is dropped before the
            // next try. If the name is gone, that try ends with the open's error.
            release();
        }
        return errno_text(EBUSY);
    }

private:
    void release() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd_ = -1;
};
#endif

// A name that differs from `from` only in letter case and names the same file: a file
// system that ignores case.
bool case_only_rename(const QString& from, const QString& to) {
    // Where case matters and `to` does not exist, same_file is false and the plain rename does the
    // work.
    return from != to && QString::compare(from, to, Qt::CaseInsensitive) == 0 && same_file(from, to);
}

QString temp_name_beside(const QString& path) {
    // Beside the file, so that both renames stay within one folder.
    const QFileInfo info(path);
    return info.absolutePath() + QStringLiteral("/.sorvane-rename-") +
           QString::number(QRandomGenerator::global()->generate64(), 36);
}

FsResult rename_case_only(const QString& from, const QString& to) {
    const QString temp = temp_name_beside(from);
    // A direct rename that refuses to replace would find `to` taken by the file itself, so it goes
    // through a name of its own. If the second step fails, the old name is tried again before the
    // error is returned.
    if (const int err = rename_no_replace(from, temp)) return {errno_text(err)};
    if (const int err = rename_no_replace(temp, to)) {
        rename_no_replace(temp, from);
        return {errno_text(err), err == EEXIST};
    }
    return {};
}

bool same_contents(QFile& fa, const QString& b) {
    QFile fb(b);
    // `fa` was read to its end by the copying, hence the seek.
    if (!fa.seek(0) || !fb.open(QIODevice::ReadOnly)) return false;
    if (fa.size() != fb.size()) return false;
    constexpr qint64 BLOCK = 1 << 20;
    for (;;) {
        const QByteArray x = fa.read(BLOCK), y = fb.read(BLOCK);
        if (x != y) return false;
        // An empty read can mean the end or a failed read; atEnd() on both files tells them apart.
        if (x.isEmpty()) return fa.atEnd() && fb.atEnd();
    }
}

// The permission bits to make a copy of `src` with.
std::optional<unsigned> bits_of(QFile& src) {
#ifdef Q_OS_WIN
    Q_UNUSED(src);
    return std::nullopt;
#else
    struct stat st;
    if (::fstat(src.handle(), &st) != 0) return std::nullopt;
    // Keeps the read, write and execute bits alone: 0100644 becomes 0644.
    return unsigned(st.st_mode & 0777);
#endif
}

} // namespace

int rename_no_replace(const QString& from, const QString& to) {
    return rename_without_replacing(from, to);
}

bool same_file(const QString& a, const QString& b) {
#ifdef Q_OS_WIN
    auto open = [](const QString& p) {
        return CreateFileW(native(p).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    };
    const HANDLE x = open(a), y = open(b);
    BY_HANDLE_FILE_INFORMATION ix, iy;
    const bool same = x != INVALID_HANDLE_VALUE && y != INVALID_HANDLE_VALUE &&
                      GetFileInformationByHandle(x, &ix) && GetFileInformationByHandle(y, &iy) &&
                      ix.dwVolumeSerialNumber == iy.dwVolumeSerialNumber &&
                      ix.nFileIndexHigh == iy.nFileIndexHigh && ix.nFileIndexLow == iy.nFileIndexLow;
    if (x != INVALID_HANDLE_VALUE) CloseHandle(x);
    if (y != INVALID_HANDLE_VALUE) CloseHandle(y);
    return same;
#else
    struct stat x, y;
    // Inode numbers repeat between file systems, so the device has to match too. Links are
    // followed, and a missing file equals nothing.
    return ::stat(QFile::encodeName(a).constData(), &x) == 0 &&
           ::stat(QFile::encodeName(b).constData(), &y) == 0 && x.st_dev == y.st_dev && x.st_ino == y.st_ino;
#endif
}

bool same_path(const QString& a, const QString& b) {
#ifdef Q_OS_WIN
    return QString::compare(QDir::cleanPath(a), QDir::cleanPath(b), Qt::CaseInsensitive) == 0;
#else
    // Compares text without looking at the disk: "/a/./b" equals "/a/b", but a link and its target
    // differ.
    return QDir::cleanPath(a) == QDir::cleanPath(b);
#endif
}

FsResult copy_file_keep(const QString& from, const QString& to) {
    const QFileInfo dest(to);
    if (dest.exists() || dest.isSymLink()) return {errno_text(EEXIST), true};
    QFile src;
    QString why;
    if (!open_user_file(src, from, ANY_SIZE, &why)) return {why};
    try {
        AtomicFile tmp(to, bits_of(src));
        tmp.take_attributes_of(from);
        constexpr qint64 BLOCK = 1 << 20;
        for (;;) {
            const QByteArray block = src.read(BLOCK);
            // Ends the loop at the end of the file and on a read error alike; src.error() below
            // separates them.
            if (block.isEmpty()) break;
            if (tmp.file().write(block) != block.size()) return {tmp.file().errorString()};
        }
        if (src.error() != QFileDevice::NoError) return {src.errorString()};
        // same_contents opens the temporary file by its path and would miss bytes still in this
        // buffer.
        if (!tmp.file().flush()) return {tmp.file().errorString()};
        if (!same_contents(src, tmp.temp_path())) return {QStringLiteral("Kopie weicht vom Original ab")};
        // The name was free at the start but may have been taken during the copying.
        if (!tmp.commit_new()) return {errno_text(EEXIST), true};
    } catch (const std::exception& e) {
        return {QString::fromUtf8(e.what())};
    }
    return {};
}

namespace {

FsResult move_locked(const QString& from, const QString& to, bool across_filesystems) {
    SourceLock lock;
    if (const QString why = lock.acquire(from); !why.isEmpty()) return {why};
    if (case_only_rename(from, to)) return rename_case_only(from, to);
    const int err = rename_no_replace(from, to);
    if (err == 0) return {};
    if (err != EXDEV || !across_filesystems) return {errno_text(err), err == EEXIST};
    const FsResult copy = copy_file_keep(from, to);
    if (!copy.ok()) return copy;
    // The source goes only after the checked copy stands under its new name.
    if (!QFile::remove(from)) {
        // Two files would stand where one was meant: take the copy back.
        QFile::remove(to);
        return {QStringLiteral("Quelle kann nicht entfernt werden")};
    }
    return {};
}

} // namespace

FsResult move_file_safely(const QString& from, const QString& to, bool across_filesystems) {
    const FsResult r = move_locked(from, to, across_filesystems);
    if (r.ok()) announce_move(from, to); // after the lock is released, as the tag writer does
    return r;
}

} // namespace sorvane
