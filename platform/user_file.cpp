/*
 * Opens and reads files named by the user, accepting regular files only and, where the caller sets
 * one, a size limit. Each opening goes through the same path: the name is checked, the path is
 * examined before anything is opened, then the open descriptor is examined again, since the path
 * may lead to another file by then. Failures come back as an empty result with the reason as text
 * for display; nothing is thrown here. The platform branches supply the same three helpers, so the
 * functions below them are shared.
 */
#include "platform/user_file.h"

#include <QFileInfo>
#include <cerrno>

#ifdef Q_OS_WIN
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#include <sys/types.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvane {

namespace {

QString not_regular() {
    return QString::fromUtf8(NOT_REGULAR_FILE);
}

// A name with NUL in it would be cut there by the system: another file.
bool bad_name(const QString& path) {
    return path.isEmpty() || path.contains(QChar(u'\0'));
}

#ifdef Q_OS_WIN
bool stat_regular(const QString& path, QString* why) {
    const QFileInfo fi(path);
    if (!fi.exists()) {
        *why = qt_error_string(ENOENT);
        return false;
    }
    if (!fi.isFile()) {
        *why = not_regular();
        return false;
    }
    return true;
}

FileDescriptor open_checked(const QString& path, qint64 max_bytes, QString* why) {
    if (!stat_regular(path, why)) return {};
    FileDescriptor fd(
        ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()), _O_RDONLY | _O_BINARY | _O_NOINHERIT));
    if (!fd) {
        *why = qt_error_string(errno);
        return {};
    }
    struct _stat64 st;
    if (::_fstat64(fd.get(), &st) != 0) {
        *why = qt_error_string(errno);
        return {};
    }
    if ((st.st_mode & _S_IFMT) != _S_IFREG) {
        *why = not_regular();
        return {};
    }
    if (max_bytes >= 0 && qint64(st.st_size) > max_bytes) {
        *why = too_large_text(max_bytes);
        return {};
    }
    return fd;
}

qint64 read_some(int fd, char* buf, qint64 n) {
    return ::_read(fd, buf, unsigned(n));
}
#else
bool stat_regular(const QString& path, QString* why) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0) {
        *why = qt_error_string(errno);
        return false;
    }
    if (!S_ISREG(st.st_mode)) {
        *why = not_regular();
        return false;
    }
    return true;
}

FileDescriptor open_checked(const QString& path, qint64 max_bytes, QString* why) {
    // Checking by path first means a device or pipe already standing there is refused without
    // being opened at all.
    if (!stat_regular(path, why)) return {};
    // Without waiting: a pipe put in the file's place since the check opens at once here.
    FileDescriptor fd(
        ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
    if (!fd) {
        *why = qt_error_string(errno);
        return {};
    }
    // Asks about the open descriptor, not the path, so a swap after the first check is caught and
    // the size belongs to the file that will be read.
    struct stat st;
    if (::fstat(fd.get(), &st) != 0) {
        *why = qt_error_string(errno);
        return {};
    }
    if (!S_ISREG(st.st_mode)) {
        *why = not_regular();
        return {};
    }
    // A negative bound means no limit; a file of exactly `max_bytes` passes.
    if (max_bytes >= 0 && qint64(st.st_size) > max_bytes) {
        *why = too_large_text(max_bytes);
        return {};
    }
    // O_NONBLOCK was only needed for the open, so the caller gets a descriptor with ordinary
    // blocking reads.
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) (void)::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    return fd;
}

qint64 read_some(int fd, char* buf, qint64 n) {
    for (;;) {
        const ssize_t got = ::read(fd, buf, size_t(n));
        // A read interrupted by a signal before any data arrived is repeated, not reported as an
        // error.
        if (got >= 0 || errno != EINTR) return qint64(got);
    }
}
#endif

} // namespace

QString too_large_text(qint64 max_bytes) {
    // Whole mebibytes, rounded down: a bound of 1.5 MiB reads as 1 MB, and one below 1 MiB is
    // given in bytes.
    const qint64 mb = max_bytes / (1024 * 1024);
    if (mb > 0) return QStringLiteral("zu groß (über %1 MB)").arg(mb);
    return QStringLiteral("zu groß (über %1 Bytes)").arg(max_bytes);
}

QString user_file_problem(const QString& path) {
    if (bad_name(path)) return qt_error_string(EINVAL);
    QString why;
    return stat_regular(path, &why) ? QString() : why;
}

FileDescriptor open_user_file(const QString& path, qint64 max_bytes, QString* why) {
    QString reason;
    FileDescriptor fd;
    if (bad_name(path))
        reason = qt_error_string(EINVAL);
    else
        fd = open_checked(path, max_bytes, &reason);
    // Also written on success, where it is empty, so a reason left from an earlier call is
    // cleared.
    if (why) *why = reason;
    return fd;
}

bool open_user_file(QFile& file, const QString& path, qint64 max_bytes, QString* why) {
    FileDescriptor fd = open_user_file(path, max_bytes, why);
    if (!fd) return false;
    file.setFileName(path);
    // Until this succeeds `fd` still owns the descriptor and closes it on the failure return.
    if (!file.open(fd.get(), QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        if (why) *why = file.errorString();
        return false;
    }
    (void)fd.release(); // the QFile closes it now
    return true;
}

std::optional<QByteArray> read_user_file(const QString& path, qint64 max_bytes, QString* why) {
    const FileDescriptor fd = open_user_file(path, max_bytes, why);
    if (!fd) return std::nullopt;
    QByteArray bytes;
    constexpr qint64 BLOCK = 64 * 1024;
    for (;;) {
        // One byte past the bound tells a file that grew since it was measured.
        qint64 want = BLOCK;
        // With a bound of 100000 the first read asks for 65536 bytes and the next for 34465. A
        // file of exactly 100000 bytes then gets a last request for 1 byte, which returns 0 and
        // ends the loop; if that byte arrives, the file is refused. The request never drops to 0,
        // so a result of 0 means end of file.
        if (max_bytes >= 0) want = std::min(want, max_bytes + 1 - bytes.size());
        const qsizetype at = bytes.size();
        bytes.resize(at + want);
        const qint64 got = read_some(fd.get(), bytes.data() + at, want);
        if (got < 0) {
            if (why) *why = qt_error_string(errno);
            return std::nullopt;
        }
        // Cuts the buffer back to what was really read, as a read may return less than asked.
        bytes.resize(at + got);
        if (got == 0) break;
        if (max_bytes >= 0 && bytes.size() > max_bytes) {
            if (why) *why = too_large_text(max_bytes);
            return std::nullopt;
        }
    }
    if (why) why->clear();
    return bytes;
}

} // namespace sorvane
