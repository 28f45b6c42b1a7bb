/*
 * Keeps library entries in an SQLite table and hands them back for paths whose size, modification
 * time and inode still match. Callers on other threads only touch two queues under one mutex; a
 * single thread drains them in run(), since a Qt SQL connection may be used only on the thread
 * that made it. A lookup blocks its caller until its rows are in, then decodes them on the
 * caller's thread, while writes return at once and are gathered into transactions. SQL errors in
 * lookups and writes go through failed(), which decides between skipping, rebuilding, stopping
 * writes and giving up. Once usable is false it stays false, and later calls do nothing.
 */
#include "core/library/index_cache.h"

#include <QDataStream>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <thread>

namespace sorvane {

namespace {

// SQLite's primary result codes as Qt's driver reports them (QSqlError::nativeErrorCode).
enum SqliteCode { BUSY = 5, LOCKED = 6, READONLY = 8, IOERR = 10, CORRUPT = 11, CANTOPEN = 14, NOTADB = 26 };

// SQLite's extended codes keep the primary code in their low byte, so 517 (a busy snapshot) gives
// 517 & 0xff = 5, BUSY. An error without a number gives -1, which matches none of the codes above.
int code_of(const QSqlError& e) {
    bool ok = false;
    const int c = e.nativeErrorCode().toInt(&ok);
    return ok ? (c & 0xff) : -1;
}

bool busy(int code) {
    return code == BUSY || code == LOCKED;
}
bool damaged(int code) {
    return code == CORRUPT || code == NOTADB;
}

// A file changed within this window of its read may change again with the same size and time
// (FAT keeps times to 2 s): such an entry is not kept for the next run.
constexpr int64_t RACY_NS = 2'000'000'000;

bool racy(const FileStamp& s) {
    const int64_t now = QDateTime::currentMSecsSinceEpoch() * 1'000'000;
    return std::llabs(now - s.mtime_ns) < RACY_NS;
}

// 950 paths are asked as 400, 400 and 150, so the statement for a full chunk is prepared once and
// reused.
constexpr int LOOKUP_CHUNK = 400; // bound values per SELECT
// Both the largest transaction and the queue length that ends the gathering wait early.
constexpr size_t WRITE_BATCH = 2000;

// Qt's connection names are shared by the whole process, and adding a name again replaces the
// connection, so each cache takes a fresh number.
std::atomic<int> connection_counter{0};

} // namespace

// Path and stamp are left out, as they are columns of the row. decode reads the fields back in
// exactly this order and with these widths, so a change here needs the same change there and a new
// SCHEMA_VERSION.
QByteArray IndexCache::encode(const LibraryEntry& e) {
    QByteArray b;
    QDataStream s(&b, QIODevice::WriteOnly);
    s.setVersion(QDataStream::Qt_6_0);
    const AudioFacts& a = e.audio;
    // One bit per flag: a readable file with a cover and a duration but without sndfile_ok gives 1
    // + 2 + 8 = 11.
    s << quint8((e.readable ? 1 : 0) | (e.has_cover ? 2 : 0) | (a.sndfile_ok ? 4 : 0) |
                (a.has_duration ? 8 : 0));
    s << quint32(e.tags.size());
    for (const auto& [k, v] : e.tags) s << k << v;
    s << e.duration << a.format << qint32(a.samplerate) << a.bit_depth << qint32(a.channels)
      << qint64(a.frames) << qint64(a.seconds) << qint32(a.kbps);
    return b;
}

// Everything is read into locals first, so a false return leaves the entry as it was.
bool IndexCache::decode(const QByteArray& data, LibraryEntry& e) {
    QDataStream s(data);
    s.setVersion(QDataStream::Qt_6_0);
    quint8 flags = 0;
    quint32 n = 0;
    s >> flags >> n;
    // The bound on the tag count keeps a damaged row from driving the loop below through up to
    // four billion rounds.
    if (s.status() != QDataStream::Ok || n > 10000) return false;
    TagMap tags;
    for (quint32 i = 0; i < n; ++i) {
        QString k, v;
        s >> k >> v;
        tags.emplace_hint(tags.end(), std::move(k), std::move(v));
    }
    AudioFacts a;
    qint32 rate = 0, channels = 0, kbps = 0;
    qint64 frames = 0, seconds = 0;
    QString duration;
    s >> duration >> a.format >> rate >> a.bit_depth >> channels >> frames >> seconds >> kbps;
    // Bytes left over are refused as well as missing ones: either means the row does not have the
    // layout encode writes.
    if (s.status() != QDataStream::Ok || !s.atEnd()) return false;
    a.sndfile_ok = flags & 4;
    a.has_duration = flags & 8;
    a.samplerate = rate;
    a.channels = channels;
    a.frames = frames;
    a.seconds = seconds;
    a.kbps = kbps;
    e.readable = flags & 1;
    e.has_cover = flags & 2;
    e.tags = std::move(tags);
    e.duration = std::move(duration);
    e.audio = std::move(a);
    return true;
}

// Only builds the path; the folder is created when the connection is opened.
QString IndexCache::default_file() {
    QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (dir.isEmpty()) dir = QDir::homePath() + QStringLiteral("/.cache");
    return dir + QStringLiteral("/sorvane/library-index.sqlite");
}

struct IndexCache::Impl {
    QString file;
    int busy_ms;

    // Guards the two queues, the counters, stop and each Lookup's finished flag. wake rouses the
    // cache thread; done rouses callers blocked in lookup or flush.
    std::mutex m;
    std::condition_variable wake, done;
    // Points into the stack frame of the caller of lookup(), which stays valid because that caller
    // waits until finished is set.
    struct Lookup {
        const QStringList* paths;
        const std::vector<FileStamp>* stamps;
        std::vector<QByteArray>* rows;
        bool finished = false;
    };
    std::deque<Lookup*> lookups;
    struct Write {
        QString path;
        std::shared_ptr<const LibraryEntry> entry; // null: forget the path
    };
    std::deque<Write> writes;
    // Running totals of writes accepted and writes dealt with, whether stored or skipped; flush
    // compares them.
    uint64_t queued = 0, written = 0;
    // Number of callers inside flush; while it is above zero the gathering wait is left out.
    int flushes = 0;
    bool stop = false;
    // Atomic because callers test it without taking the mutex.
    std::atomic<bool> usable{true};
    std::thread thread;

    // ---- the cache thread's own
    QString conn;
    // ready falls back to false when the files are dropped, so the next operation builds the
    // schema again. writable stops writes only; lookups go on.
    bool ready = false, writable = true, reported_busy = false;

    void run();
    void say(const QString& what) {
        std::fprintf(stderr, "sorvane: library cache %s: %s\n", qPrintable(QDir::toNativeSeparators(file)),
                     qPrintable(what));
        std::fflush(stderr);
    }
    // The exchange lets only the first call print, however many operations fail afterwards.
    void give_up(const QString& why) {
        if (usable.exchange(false)) say(why + QStringLiteral("; files are read without it"));
        ready = false;
    }
    QSqlDatabase db() const { return QSqlDatabase::database(conn, false); }
    bool open_connection();
    void drop_files();
    // Ready for an operation: schema in place. False: skip this operation.
    bool ensure_ready();
    bool prepare(); // the schema, made or checked
    // A failed statement: busy skips, damage rebuilds, read-only stops writing, else give up.
    void failed(const QSqlError& e, const char* what);
    void serve(Lookup& l);
    void write_batch(std::vector<Write>& batch);
};

// SQLite does not read the file's content on opening, so a damaged file usually gets through here
// and is noticed by the first statement in prepare.
bool IndexCache::Impl::open_connection() {
    const QFileInfo info(file);
    if (!QDir().mkpath(info.absolutePath())) {
        give_up(QStringLiteral("cannot create its folder"));
        return false;
    }
    QSqlDatabase d = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), conn);
    if (!d.isValid()) {
        give_up(QStringLiteral("Qt's SQLite driver is missing"));
        return false;
    }
    d.setDatabaseName(file);
    d.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=%1").arg(busy_ms));
    if (!d.open()) {
        give_up(d.lastError().text());
        return false;
    }
    return true;
}

// The side files go with the database, since a log left behind belongs to the old content. The
// connection stays registered but closed, and prepare opens it again.
void IndexCache::Impl::drop_files() {
    db().close();
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) QFile::remove(file + QLatin1String(suffix));
}

bool IndexCache::Impl::ensure_ready() {
    if (ready) return true;
    if (!prepare()) return false;
    // a cache: a power cut may lose the last writes, never the database, and no write waits
    // for the disk
    QSqlQuery(db()).exec(QStringLiteral("PRAGMA synchronous=NORMAL"));
    return true;
}

// The second pass exists for damage: the first drops the files and the next starts on an empty
// one. Busy returns false without giving up, so the next operation tries again.
bool IndexCache::Impl::prepare() {
    if (!usable) return false;
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlDatabase d = db();
        if (!d.isOpen() && !d.open()) {
            give_up(d.lastError().text());
            return false;
        }
        QSqlQuery q(d);
        int version = -1;
        if (q.exec(QStringLiteral("PRAGMA user_version")) && q.next()) version = q.value(0).toInt();
        const int code = code_of(q.lastError());
        q.finish();
        if (version == SCHEMA_VERSION) {
            ready = true;
            return true;
        }
        if (version < 0 && busy(code)) return false; // another process holds it: later
        if (version < 0 && damaged(code)) {
            if (attempt == 0) say(QStringLiteral("damaged; built anew"));
            drop_files();
            continue;
        }
        if (version < 0) {
            give_up(q.lastError().text());
            return false;
        }
        // a new file, or another version's layout: made anew under a write lock, so two
        // processes starting together do it once
        q.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
        q.finish();
        if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) {
            const int c = code_of(q.lastError());
            if (busy(c)) return false;
            if (damaged(c) && attempt == 0) {
                say(QStringLiteral("damaged; built anew"));
                drop_files();
                continue;
            }
            give_up(q.lastError().text());
            return false;
        }
        // The version is read again now that the write lock is held. If two processes both saw 0,
        // the first builds the table and commits 1; the second then finds 1 here and commits
        // without dropping anything.
        bool ok = q.exec(QStringLiteral("PRAGMA user_version")) && q.next();
        const bool current = ok && q.value(0).toInt() == SCHEMA_VERSION;
        q.finish();
        if (ok && !current) {
            ok = q.exec(QStringLiteral("DROP TABLE IF EXISTS entries")) &&
                 q.exec(
                     QStringLiteral("CREATE TABLE entries (path TEXT PRIMARY KEY NOT NULL, size INTEGER NOT "
                                    "NULL, mtime_ns INTEGER NOT NULL, inode INTEGER NOT NULL, data BLOB NOT "
                                    "NULL)")) &&
                 q.exec(QStringLiteral("PRAGMA user_version = %1").arg(SCHEMA_VERSION));
        }
        if (ok) ok = q.exec(QStringLiteral("COMMIT"));
        if (!ok) {
            // The error is copied before the rollback, which runs on a query of its own, so the
            // cause reported is that of the statement that failed.
            const QSqlError e = q.lastError();
            QSqlQuery(d).exec(QStringLiteral("ROLLBACK"));
            if (busy(code_of(e))) return false;
            give_up(e.text());
            return false;
        }
        ready = true;
        return true;
    }
    give_up(QStringLiteral("cannot be built anew"));
    return false;
}

// Callers return right after this, so the operation at hand is lost in every case; what differs is
// whether later ones are tried. Codes not handled by a branch, such as IOERR or -1, end the cache
// for this run.
void IndexCache::Impl::failed(const QSqlError& e, const char* what) {
    const int code = code_of(e);
    if (busy(code)) {
        // another process holds the database: this operation is skipped, the next one tries again
        if (!reported_busy)
            say(QStringLiteral("busy in another process; %1 skipped").arg(QLatin1String(what)));
        reported_busy = true;
        return;
    }
    if (damaged(code)) {
        say(QStringLiteral("damaged; built anew"));
        drop_files();
        ready = false;
        return;
    }
    if (code == READONLY) {
        if (writable) say(QStringLiteral("read-only; new entries are not kept"));
        writable = false;
        return;
    }
    give_up(e.text());
}

// Leaves one row per path, in the order of paths; an empty row means a miss. After a failure the
// rows already copied stay and the rest count as misses.
void IndexCache::Impl::serve(Lookup& l) {
    const QStringList& paths = *l.paths;
    l.rows->assign(size_t(paths.size()), QByteArray());
    if (!ensure_ready()) return;
    QSqlDatabase d = db();
    // Maps a path to all its positions, so a repeated path is asked once: for a, b, a the query
    // asks a and b, and the row of a fills positions 0 and 2.
    QHash<QString, std::vector<qsizetype>> where;
    QStringList ask;
    for (qsizetype i = 0; i < paths.size(); ++i) {
        if (!(*l.stamps)[size_t(i)].exists) continue;
        auto& at = where[paths[i]];
        if (at.empty()) ask << paths[i];
        at.push_back(i);
    }
    QSqlQuery full(d), part(d);
    full.setForwardOnly(true);
    part.setForwardOnly(true);
    auto select = [](qsizetype n) {
        QString sql = QStringLiteral("SELECT path, size, mtime_ns, inode, data FROM entries WHERE path IN (");
        for (qsizetype i = 0; i < n; ++i) sql += i ? QStringLiteral(",?") : QStringLiteral("?");
        return sql + QLatin1Char(')');
    };
    if (ask.size() >= LOOKUP_CHUNK && !full.prepare(select(LOOKUP_CHUNK)))
        return failed(full.lastError(), "a lookup");
    for (qsizetype start = 0; start < ask.size(); start += LOOKUP_CHUNK) {
        const qsizetype n = std::min<qsizetype>(LOOKUP_CHUNK, ask.size() - start);
        QSqlQuery& q = n == LOOKUP_CHUNK ? full : part;
        if (n != LOOKUP_CHUNK && !q.prepare(select(n))) return failed(q.lastError(), "a lookup");
        for (qsizetype i = 0; i < n; ++i) q.bindValue(int(i), ask[start + i]);
        if (!q.exec()) return failed(q.lastError(), "a lookup");
        while (q.next()) {
            const auto it = where.constFind(q.value(0).toString());
            if (it == where.constEnd()) continue;
            for (const qsizetype i : *it) {
                const FileStamp& s = (*l.stamps)[size_t(i)];
                if (q.value(1).toLongLong() == s.size && q.value(2).toLongLong() == s.mtime_ns &&
                    q.value(3).toLongLong() == s.inode)
                    (*l.rows)[size_t(i)] = q.value(4).toByteArray();
            }
        }
        // next() returns false at the end of the rows and on an error alike, so the error has to
        // be asked for separately.
        if (q.lastError().isValid()) return failed(q.lastError(), "a lookup");
        q.finish();
    }
}

// A batch that cannot be written is dropped, not queued again; its files are simply read anew when
// a later lookup misses them.
void IndexCache::Impl::write_batch(std::vector<Write>& batch) {
    if (!writable || !ensure_ready()) return;
    QSqlDatabase d = db();
    QSqlQuery q(d);
    if (!q.exec(QStringLiteral("BEGIN IMMEDIATE"))) return failed(q.lastError(), "a write");
    QSqlQuery put(d), del(d);
    bool ok =
        put.prepare(QStringLiteral(
            "INSERT OR REPLACE INTO entries (path, size, mtime_ns, inode, data) VALUES (?, ?, ?, ?, ?)")) &&
        del.prepare(QStringLiteral("DELETE FROM entries WHERE path = ?"));
    QSqlError error = ok ? QSqlError() : (put.lastError().isValid() ? put.lastError() : del.lastError());
    // Applied in queue order, which matters when a path occurs twice: a store followed by a forget
    // leaves no row, the reverse leaves the new one.
    for (size_t i = 0; ok && i < batch.size(); ++i) {
        const Write& w = batch[i];
        if (w.entry) {
            const FileStamp& s = w.entry->stamp;
            put.bindValue(0, w.path);
            put.bindValue(1, qint64(s.size));
            put.bindValue(2, qint64(s.mtime_ns));
            put.bindValue(3, qint64(s.inode));
            put.bindValue(4, encode(*w.entry));
            ok = put.exec();
            if (!ok) error = put.lastError();
        } else {
            del.bindValue(0, w.path);
            ok = del.exec();
            if (!ok) error = del.lastError();
        }
    }
    put.finish();
    del.finish();
    if (ok) {
        ok = q.exec(QStringLiteral("COMMIT"));
        if (!ok) error = q.lastError();
    }
    if (!ok) {
        QSqlQuery(d).exec(QStringLiteral("ROLLBACK"));
        failed(error, "a write");
    }
}

// The connection is made, used and removed within this function's thread. Lookups go before writes
// because a caller is blocked on each of them.
void IndexCache::Impl::run() {
    conn = QStringLiteral("sorvane_index_cache_%1").arg(++connection_counter);
    if (open_connection()) ensure_ready();
    std::unique_lock<std::mutex> lock(m);
    for (;;) {
        wake.wait(lock, [this] { return stop || !lookups.empty() || !writes.empty(); });
        if (!lookups.empty()) {
            Lookup* l = lookups.front();
            lookups.pop_front();
            lock.unlock();
            if (usable) serve(*l);
            lock.lock();
            // Set even when serve was skipped, or the caller would wait for good. The Lookup must
            // not be touched after the mutex is next released, as its owner may already have
            // returned.
            l->finished = true;
            done.notify_all();
            continue;
        }
        if (!writes.empty()) {
            // a short wait gathers the workers' entries into one transaction
            if (writes.size() < WRITE_BATCH && flushes == 0 && !stop) {
                wake.wait_for(lock, std::chrono::milliseconds(100), [this] {
                    return stop || flushes > 0 || !lookups.empty() || writes.size() >= WRITE_BATCH;
                });
                // Nothing has been taken from writes yet, so going round to serve the lookup first
                // loses none.
                if (!lookups.empty()) continue;
            }
            std::vector<Write> batch;
            while (!writes.empty() && batch.size() < WRITE_BATCH) {
                batch.push_back(std::move(writes.front()));
                writes.pop_front();
            }
            // Only this thread changes written, so the sum holds while the lock is released. With
            // 5000 written and 2600 queued, the batches of 2000 and 600 bring it to 7000 and then
            // 7600.
            const uint64_t upto = written + batch.size();
            lock.unlock();
            if (usable) write_batch(batch);
            batch.clear(); // the entries are let go outside the lock
            lock.lock();
            written = upto;
            done.notify_all();
            continue;
        }
        // Reached only with both queues empty, so what was queued before the destructor ran is
        // still worked through.
        if (stop) break;
    }
    lock.unlock();
    {
        // The handle lives in its own scope because Qt wants no copy of a connection left when it
        // is removed.
        QSqlDatabase d = db();
        if (d.isValid()) d.close();
    }
    QSqlDatabase::removeDatabase(conn);
}

// The file and the timeout are set before the thread starts, as run() reads them without the lock.
IndexCache::IndexCache(QString file, int busy_ms) : d(std::make_unique<Impl>()) {
    d->file = std::move(file);
    d->busy_ms = busy_ms;
    d->thread = std::thread([this] { d->run(); });
}

IndexCache::~IndexCache() {
    {
        // Set under the mutex, so the thread cannot check stop, miss the change and then sleep
        // through the notification.
        std::lock_guard<std::mutex> lock(d->m);
        d->stop = true;
    }
    d->wake.notify_all();
    d->thread.join();
}

// stamps runs parallel to paths and must be at least as long. A slot of the result stays null on a
// miss, an undecodable row or a cache given up.
std::vector<std::shared_ptr<const LibraryEntry>> IndexCache::lookup(const QStringList& paths,
                                                                    const std::vector<FileStamp>& stamps) {
    std::vector<std::shared_ptr<const LibraryEntry>> out(size_t(paths.size()));
    if (!d->usable || paths.isEmpty()) return out;
    std::vector<QByteArray> rows;
    Impl::Lookup l{&paths, &stamps, &rows};
    {
        std::unique_lock<std::mutex> lock(d->m);
        d->lookups.push_back(&l);
        d->wake.notify_all();
        d->done.wait(lock, [&] { return l.finished; });
    }
    // decoded here, so that several callers decode at once
    for (size_t i = 0; i < rows.size(); ++i) {
        if (rows[i].isEmpty()) continue;
        auto e = std::make_shared<LibraryEntry>();
        e->path = paths[qsizetype(i)];
        e->stamp = stamps[i];
        if (!decode(rows[i], *e)) continue; // an unreadable row counts as missing; it is replaced
        derive_entry_fields(*e);
        out[i] = std::move(e);
    }
    return out;
}

// Only the shared pointer is queued; encoding is left to the cache thread, so the caller pays for
// little more than the lock.
void IndexCache::store(const std::shared_ptr<const LibraryEntry>& entry) {
    if (!d->usable || !entry || !entry->stamp.exists || racy(entry->stamp)) return;
    {
        std::lock_guard<std::mutex> lock(d->m);
        d->writes.push_back({entry->path, entry});
        ++d->queued;
    }
    d->wake.notify_all();
}

void IndexCache::forget(const QString& path) {
    if (!d->usable) return;
    {
        std::lock_guard<std::mutex> lock(d->m);
        // A null entry marks a removal; it counts in queued like a store, so flush waits for it
        // too.
        d->writes.push_back({path, nullptr});
        ++d->queued;
    }
    d->wake.notify_all();
}

// The target is fixed on entry, so writes queued by others during the wait do not prolong it.
// Skipped batches count as written, so a busy or abandoned database does not block it for ever.
void IndexCache::flush() {
    std::unique_lock<std::mutex> lock(d->m);
    const uint64_t target = d->queued;
    ++d->flushes;
    d->wake.notify_all();
    d->done.wait(lock, [&] { return d->written >= target; });
    --d->flushes;
}

bool IndexCache::usable() const {
    return d->usable;
}

const QString& IndexCache::file() const {
    return d->file;
}

} // namespace sorvane
