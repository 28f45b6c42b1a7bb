#include "platform/atomic_file.h"
#include "platform/handles.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <map>
#include <mutex>
#include <stdexcept>
#include <unordered_set>

#ifdef Q_OS_WIN
#include <io.h>
#include <windows.h>
#else
#include <cstdio> // renameat2
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvane {

namespace {

std::atomic<bool> g_fail_permission_copy{false};
std::atomic<qint64> g_fail_write_after{-1};
std::atomic<int> g_fail_write_errno{0};

// What a committed file takes over from another file besides its bytes.
struct Model {
    QString path;       // empty: nothing
    bool owner = false; // the owner too (a replaced file keeps its owner)
    bool times = false; // modification and access times (a copy keeps them)
};

// ---- the platform layer: everything below this block is portable

#ifdef Q_OS_WIN
qint64 own_pid() {
    return qint64(GetCurrentProcessId());
}

bool process_is_gone(qint64 pid) {
    HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!h) return GetLastError() == ERROR_INVALID_PARAMETER;
    DWORD code = 0;
    const bool gone = GetExitCodeProcess(h, &code) && code != STILL_ACTIVE;
    CloseHandle(h);
    return gone;
}

// Exclusive create; the permission bits do not apply on Windows.
bool create_exclusive(QFile& f, const QString& path, std::optional<unsigned>, int* err) {
    f.setFileName(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::NewOnly)) return true;
    *err = f.error() == QFileDevice::OpenError && QFileInfo::exists(path) ? EEXIST : EACCES;
    return false;
}

bool sync_and_copy_attributes(QFile& f, const QString& temp, const Model& model, QString* why) {
    if (f.isOpen() && !f.flush()) {
        *why = f.errorString();
        return false;
    }
    // best effort, as on every platform
    if (!model.path.isEmpty() && QFileInfo::exists(model.path)) {
        if (!g_fail_permission_copy) QFile::setPermissions(temp, QFile::permissions(model.path));
        if (model.times && f.isOpen()) {
            const QFileInfo src(model.path);
            f.setFileTime(src.lastModified(), QFileDevice::FileModificationTime);
            f.setFileTime(src.lastRead(), QFileDevice::FileAccessTime);
        }
    }
    if (f.isOpen()) FlushFileBuffers(HANDLE(_get_osfhandle(f.handle())));
    return true;
}

std::optional<unsigned> existing_bits(const QString&) {
    return std::nullopt;
}

std::wstring native(const QString& path) {
    return QDir::toNativeSeparators(path).toStdWString();
}

int errno_of(DWORD e) {
    switch (e) {
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS:
        return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
        return EXDEV;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
        return ENOSPC;
    default:
        return EIO;
    }
}

int rename_exclusive(const QString& from, const QString& to) {
    // Without MOVEFILE_REPLACE_EXISTING the move refuses an existing target, and without
    // MOVEFILE_COPY_ALLOWED it stays on its volume.
    if (MoveFileExW(native(from).c_str(), native(to).c_str(), MOVEFILE_WRITE_THROUGH)) return 0;
    return errno_of(GetLastError());
}

bool rename_over(const QString& from, const QString& to, QString* why) {
    if (MoveFileExW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(from).utf16()),
                    reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(to).utf16()),
                    MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    *why = qt_error_string(int(GetLastError()));
    return false;
}

void sync_folder(const QString&) {} // MOVEFILE_WRITE_THROUGH covers it

bool remove_file(const QString& path) {
    return QFile::remove(path);
}

bool is_plain_file(const QString& path) {
    const QFileInfo fi(path);
    return fi.isFile() && !fi.isSymLink();
}
#else
qint64 own_pid() {
    return qint64(::getpid());
}

// EPERM means the process exists under another user: alive.
bool process_is_gone(qint64 pid) {
    return pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH;
}

bool create_exclusive(QFile& f, const QString& path, std::optional<unsigned> mode, int* err) {
    FileDescriptor fd(::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                             mode_t(mode.value_or(0666))));
    if (!fd) {
        *err = errno;
        return false;
    }
    f.setFileName(path);
    // Unbuffered: every write reaches TempFile::writeData, which keeps the system's reason.
    if (!f.open(fd.get(), QIODevice::WriteOnly | QIODevice::Unbuffered, QFileDevice::AutoCloseHandle)) {
        *err = EIO;
        fd.reset();
        ::unlink(QFile::encodeName(path).constData());
        return false;
    }
    (void)fd.release(); // the QFile closes it now
    return true;
}

int full_sync(int fd) {
#ifdef F_FULLFSYNC
    if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
    return ::fsync(fd);
}

// Flushes the temporary to disk and gives it the model's permission bits (and owner, and
// times). Taking those over is best effort: FAT and exFAT refuse bits and owner, and the data
// is what counts. The temporary was made with bits no wider than the model's.
bool sync_and_copy_attributes(QFile& f, const QString& temp, const Model& model, QString* why) {
    FileDescriptor reopened;
    int fd = -1;
    if (f.isOpen()) {
        if (!f.flush()) {
            *why = f.errorString();
            return false;
        }
        fd = f.handle();
    } else {
        // closed for another writer (ffmpeg, libsndfile) that wrote by path
        reopened.reset(::open(QFile::encodeName(temp).constData(), O_RDONLY | O_CLOEXEC));
        if (!reopened) {
            *why = qt_error_string(errno);
            return false;
        }
        fd = reopened.get();
    }
    struct stat st;
    if (!model.path.isEmpty() && ::stat(QFile::encodeName(model.path).constData(), &st) == 0) {
        if (!g_fail_permission_copy) {
            // owner first: changing it may clear mode bits again
            if (model.owner && ::fchown(fd, st.st_uid, st.st_gid) != 0)
                (void)::fchown(fd, uid_t(-1), st.st_gid);
            (void)::fchmod(fd, st.st_mode & 0777);
        }
        if (model.times) {
#ifdef Q_OS_MACOS
            const struct timespec times[2] = {st.st_atimespec, st.st_mtimespec};
#else
            const struct timespec times[2] = {st.st_atim, st.st_mtim};
#endif
            (void)::futimens(fd, times);
        }
    }
    if (full_sync(fd) != 0) {
        *why = qt_error_string(errno);
        return false;
    }
    return true;
}

// The bits of an existing file, to make its replacement with: never wider than it had.
// The owner keeps reading and writing while the temporary is written (by path too).
std::optional<unsigned> existing_bits(const QString& path) {
    struct stat st;
    if (::stat(QFile::encodeName(path).constData(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return unsigned(st.st_mode & 0777) | 0600u;
}

int rename_exclusive(const QString& from, const QString& to) {
    const QByteArray f = QFile::encodeName(from), t = QFile::encodeName(to);
#ifdef Q_OS_MACOS
    if (::renamex_np(f.constData(), t.constData(), RENAME_EXCL) == 0) return 0;
    const int err = errno;
    if (err != ENOTSUP) return err;
#else
    if (::renameat2(AT_FDCWD, f.constData(), AT_FDCWD, t.constData(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (err != EINVAL && err != ENOSYS) return err;
#endif
    // A file system without an exclusive rename: a hard link refuses an existing name too.
    if (::link(f.constData(), t.constData()) != 0) return errno;
    if (::unlink(f.constData()) != 0) {
        const int e = errno;
        ::unlink(t.constData());
        return e;
    }
    return 0;
}

bool rename_over(const QString& from, const QString& to, QString* why) {
    if (::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) == 0) return true;
    *why = qt_error_string(errno);
    return false;
}

// The new name itself is on disk once its folder is. Some file systems refuse: ignored.
void sync_folder(const QString& folder) {
    const FileDescriptor fd(
        ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd) (void)::fsync(fd.get());
}

bool remove_file(const QString& path) {
    return ::unlink(QFile::encodeName(path).constData()) == 0;
}

bool is_plain_file(const QString& path) {
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISREG(st.st_mode);
}
#endif

// ---- names

const QString MARK = QStringLiteral(".sorvane-");

// "." base ".sorvane-" pid "-" six letters/digits ["." suffix]; group 1 is the pid.
const QRegularExpression& temp_pattern() {
    static const QRegularExpression re(
        QStringLiteral("^\\..+\\.sorvane-([1-9][0-9]{0,9})-[A-Za-z0-9]{6}(\\.[^.]*)?$"));
    return re;
}

QString random_tag() {
    static const char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    QString s;
    for (int i = 0; i < 6; ++i) s += QLatin1Char(letters[QRandomGenerator::global()->bounded(62)]);
    return s;
}

// Longest file name most file systems take (bytes on POSIX, UTF-16 units on Windows).
constexpr qsizetype NAME_MAX_LEN = 255;

qsizetype name_length(const QString& name) {
#ifdef Q_OS_WIN
    return name.size();
#else
    return QFile::encodeName(name).size();
#endif
}

QString temp_name_for(const QFileInfo& target) {
    QString base = target.completeBaseName();
    const QString suffix = target.suffix();
    const QString tail = MARK + QString::number(own_pid()) + QLatin1Char('-') + random_tag() +
                         (suffix.isEmpty() ? QString() : QLatin1Char('.') + suffix);
    // A target whose name is near the limit still gets a temporary: its base is shortened.
    while (base.size() > 1 && name_length(QLatin1Char('.') + base + tail) > NAME_MAX_LEN)
        base.chop(base.size() >= 2 && base.at(base.size() - 1).isLowSurrogate() ? 2 : 1);
    return QLatin1Char('.') + base + tail;
}

std::runtime_error failure(const char* what, const QString& why) {
    return std::runtime_error((QString::fromUtf8(what) + why).toStdString());
}

// The temporary's file, opened unbuffered. Qt words a write cut short by a full disk as
// "Unknown error"; here the write goes on until all is written or the system refuses, and
// its reason ("No space left on device", translated where Qt's translations are loaded)
// becomes the error text.
class TempFile : public QFile {
protected:
    qint64 writeData(const char* data, qint64 len) override {
#ifdef Q_OS_WIN
        return QFile::writeData(data, len);
#else
        qint64 done = 0;
        while (done < len) {
            qint64 want = len - done;
            int injected = 0;
            if (const qint64 after = g_fail_write_after.load(); after >= 0) {
                if (written_ >= after)
                    injected = g_fail_write_errno.load();
                else
                    want = std::min(want, after - written_);
            }
            const ssize_t n = injected ? -1 : ::write(handle(), data + done, size_t(want));
            if (n < 0) {
                const int e = injected ? injected : errno;
                if (e == EINTR) continue;
                setErrorString(qt_error_string(e));
                return -1;
            }
            done += n;
            written_ += n;
        }
        return done;
#endif
    }

private:
    qint64 written_ = 0;
};

// What the registry of live temporaries sees of an owner.
struct LiveTemp {
    QString temp;
    bool discarded = false; // guarded by the registry lock
};

} // namespace

struct AtomicFile::Impl : LiveTemp {
    QString target; // as given
    QString real;   // what is replaced: the file a symbolic link names, else the target
    TempFile file;
    std::optional<unsigned> mode;
    QString attributes_from; // a copy's source: bits and times taken from it
    bool committed = false;

    // Syncs the temporary and renames it into place; false (temporary removed) when
    // `replace` is off and something stands at the target. Throws on any other failure.
    bool finish(bool replace);
};

// ---- the process-wide registry of live temporaries

namespace {

struct Registry {
    std::mutex lock;
    std::unordered_set<LiveTemp*> live;
    std::map<QString, std::chrono::steady_clock::time_point> last_sweep;
};

Registry& registry() {
    static Registry* r = new Registry; // outlives static destruction: owners may still exist
    return *r;
}

// A folder is swept at most this often per process: a batch writing thousands of files
// into one folder must not list it thousands of times.
constexpr std::chrono::seconds SWEEP_INTERVAL{30};

void sweep_if_due(const QString& folder) {
    const auto now = std::chrono::steady_clock::now();
    {
        Registry& r = registry();
        std::lock_guard<std::mutex> g(r.lock);
        auto it = r.last_sweep.find(folder);
        if (it != r.last_sweep.end() && now - it->second < SWEEP_INTERVAL) return;
        r.last_sweep[folder] = now;
    }
    sweep_stale_temporaries(folder);
}

} // namespace

void sweep_stale_temporaries(const QString& folder) {
    const qint64 me = own_pid();
    QDirIterator it(folder, {QStringLiteral("*") + MARK + QStringLiteral("*")},
                    QDir::Files | QDir::Hidden | QDir::System | QDir::NoSymLinks);
    while (it.hasNext()) {
        const QString path = it.next();
        const QRegularExpressionMatch m = temp_pattern().match(it.fileName());
        if (!m.hasMatch() || !is_plain_file(path)) continue;
        const qint64 pid = m.captured(1).toLongLong();
        if (pid == me) {
            // ours but not held by any owner: left by an earlier process with the same id
            Registry& r = registry();
            std::lock_guard<std::mutex> g(r.lock);
            bool held = false;
            for (const LiveTemp* d : r.live)
                if (d->temp == path) held = true;
            if (!held) remove_file(path);
        } else if (process_is_gone(pid)) {
            remove_file(path);
        }
    }
}

AtomicFile::AtomicFile(const QString& target, std::optional<unsigned> mode) : d_(std::make_unique<Impl>()) {
    d_->target = target;
    d_->mode = mode;
    QFileInfo fi(target);
    // A link stays a link: the file it names is replaced.
    if (fi.isSymLink() && fi.exists()) fi = QFileInfo(fi.canonicalFilePath());
    d_->real = fi.absoluteFilePath();
    const QString folder = fi.absolutePath();
    sweep_if_due(folder);

    Registry& r = registry();
    int err = 0;
    // Made with bits no wider than the file it replaces, so a refused copy of the bits at
    // commit never leaves the new file more open than the old.
    const std::optional<unsigned> bits = mode ? mode : existing_bits(d_->real);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temp = QDir(folder).filePath(temp_name_for(fi));
        // Created and registered under the lock, so a sweep never sees it unowned.
        std::lock_guard<std::mutex> g(r.lock);
        if (create_exclusive(d_->file, temp, bits, &err)) {
            d_->temp = temp;
            r.live.insert(d_.get());
            return;
        }
        if (err != EEXIST) break;
    }
    throw failure("Datei nicht schreibbar: ", qt_error_string(err));
}

AtomicFile::~AtomicFile() {
    if (d_) discard();
}

AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;

AtomicFile& AtomicFile::operator=(AtomicFile&& other) noexcept {
    if (this != &other) {
        if (d_) discard();
        d_ = std::move(other.d_);
    }
    return *this;
}

const QString& AtomicFile::target() const {
    return d_->target;
}
const QString& AtomicFile::temp_path() const {
    return d_->temp;
}
QFile& AtomicFile::file() {
    return d_->file;
}

void AtomicFile::close_temp() {
    if (d_->file.isOpen()) d_->file.close();
}

void AtomicFile::commit() {
    if (!d_->committed) d_->finish(true);
}

bool AtomicFile::commit_new() {
    return d_->committed || d_->finish(false);
}

void AtomicFile::take_attributes_of(const QString& source) {
    d_->attributes_from = source;
}

bool AtomicFile::Impl::finish(bool replace) {
    Registry& r = registry();
    auto discard_now = [this, &r] {
        if (file.isOpen()) file.close();
        std::lock_guard<std::mutex> g(r.lock);
        r.live.erase(this);
        discarded = true;
        remove_file(temp);
    };
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (discarded) {
            file.close();
            throw std::runtime_error("Schreiben abgebrochen");
        }
    }
    Model model;
    if (!attributes_from.isEmpty())
        model = {attributes_from, false, true};
    else if (!mode)
        model = {real, true, false};
    QString why;
    const bool synced = sync_and_copy_attributes(file, temp, model, &why);
    const bool closed_ok = synced && (!file.isOpen() || (file.close(), file.error() == QFileDevice::NoError));
    if (!synced || !closed_ok) {
        if (why.isEmpty()) why = file.errorString();
        discard_now();
        throw failure("Schreibfehler: ", why);
    }
    {
        // Under the lock: a concurrent discard either happened before (no rename) or
        // finds nothing left to remove.
        std::lock_guard<std::mutex> g(r.lock);
        if (discarded) {
            remove_file(temp);
            throw std::runtime_error("Schreiben abgebrochen");
        }
        const int err = replace ? (rename_over(temp, real, &why) ? 0 : -1) : rename_exclusive(temp, real);
        if (err != 0) {
            remove_file(temp);
            r.live.erase(this);
            discarded = true;
            if (err == EEXIST) return false;
            if (err > 0) why = qt_error_string(err);
            throw failure("Umbenennen fehlgeschlagen: ", why);
        }
        committed = true;
        r.live.erase(this);
    }
    sync_folder(QFileInfo(real).absolutePath());
    return true;
}

void AtomicFile::discard() {
    if (d_->committed) return;
    if (d_->file.isOpen()) d_->file.close();
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    r.live.erase(d_.get());
    d_->discarded = true;
    // Also after discard_all_temporaries: a writer working by path may have made it again.
    if (!d_->temp.isEmpty()) remove_file(d_->temp);
}

void write_file_atomic(const QString& target, const QByteArray& bytes, std::optional<unsigned> mode) {
    AtomicFile f(target, mode);
    if (f.file().write(bytes) != bytes.size()) throw failure("Schreibfehler: ", f.file().errorString());
    f.commit();
}

void discard_all_temporaries() {
    Registry& r = registry();
    std::lock_guard<std::mutex> g(r.lock);
    // Removing the name is enough: an owner still writing writes into a nameless file,
    // and its commit sees `discarded`.
    for (LiveTemp* d : r.live) {
        d->discarded = true;
        remove_file(d->temp);
    }
    r.live.clear();
}

int rename_without_replacing(const QString& from, const QString& to) {
    return rename_exclusive(from, to);
}

void _set_fail_permission_copy(bool fail) {
    g_fail_permission_copy = fail;
}

void _set_fail_write(qint64 after_bytes, int err) {
    g_fail_write_errno = err;
    g_fail_write_after = after_bytes;
}

} // namespace sorvane
