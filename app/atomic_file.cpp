#include "app/atomic_file.h"
#include "app/handles.h"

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
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace sorvane {

namespace {

std::atomic<bool> g_fail_permission_copy{false};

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

bool sync_and_copy_permissions(QFile& f, const QString& temp, const QString& target, bool copy,
                               QString* why) {
    if (f.isOpen() && !f.flush()) {
        *why = f.errorString();
        return false;
    }
    if (f.isOpen()) FlushFileBuffers(HANDLE(_get_osfhandle(f.handle())));
    if (copy && !g_fail_permission_copy && QFileInfo::exists(target))
        QFile::setPermissions(temp, QFile::permissions(target)); // best effort
    return true;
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
    if (!f.open(fd.get(), QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)) {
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

// Flushes the temporary to disk and gives it the target's permission bits and owner.
// The copy is best effort: FAT and exFAT refuse both, and the data is what counts.
bool sync_and_copy_permissions(QFile& f, const QString& temp, const QString& target, bool copy,
                               QString* why) {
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
    if (copy && ::stat(QFile::encodeName(target).constData(), &st) == 0) {
        if (!g_fail_permission_copy) {
            // owner first: changing it may clear mode bits again
            if (::fchown(fd, st.st_uid, st.st_gid) != 0) (void)::fchown(fd, uid_t(-1), st.st_gid);
            (void)::fchmod(fd, st.st_mode & 0777);
        }
    }
    if (full_sync(fd) != 0) {
        *why = qt_error_string(errno);
        return false;
    }
    return true;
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

// What the registry of live temporaries sees of an owner.
struct LiveTemp {
    QString temp;
    bool discarded = false; // guarded by the registry lock
};

} // namespace

struct AtomicFile::Impl : LiveTemp {
    QString target; // as given
    QString real;   // what is replaced: the file a symbolic link names, else the target
    QFile file;
    std::optional<unsigned> mode;
    bool committed = false;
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
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QString temp = QDir(folder).filePath(temp_name_for(fi));
        // Created and registered under the lock, so a sweep never sees it unowned.
        std::lock_guard<std::mutex> g(r.lock);
        if (create_exclusive(d_->file, temp, mode, &err)) {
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
    if (d_->committed) return;
    Registry& r = registry();
    {
        std::lock_guard<std::mutex> g(r.lock);
        if (d_->discarded) {
            d_->file.close();
            throw std::runtime_error("Schreiben abgebrochen");
        }
    }
    QString why;
    const bool synced = sync_and_copy_permissions(d_->file, d_->temp, d_->real, !d_->mode.has_value(), &why);
    const bool closed_ok =
        synced && (!d_->file.isOpen() || (d_->file.close(), d_->file.error() == QFileDevice::NoError));
    if (!synced || !closed_ok) {
        if (why.isEmpty()) why = d_->file.errorString();
        discard();
        throw failure("Schreibfehler: ", why);
    }
    {
        // Under the lock: a concurrent discard either happened before (no rename) or
        // finds nothing left to remove.
        std::lock_guard<std::mutex> g(r.lock);
        if (d_->discarded) {
            remove_file(d_->temp);
            throw std::runtime_error("Schreiben abgebrochen");
        }
        if (!rename_over(d_->temp, d_->real, &why)) {
            remove_file(d_->temp);
            r.live.erase(d_.get());
            d_->discarded = true;
            throw failure("Umbenennen fehlgeschlagen: ", why);
        }
        d_->committed = true;
        r.live.erase(d_.get());
    }
    sync_folder(QFileInfo(d_->real).absolutePath());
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

void _set_fail_permission_copy(bool fail) {
    g_fail_permission_copy = fail;
}

} // namespace sorvane
