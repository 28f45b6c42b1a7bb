#pragma once
// The library index's memory between runs: one SQLite file in the user's cache folder that
// holds every entry the index has read, keyed by the file's path with its size,
// modification time and inode. A stored entry is served only while all three still match;
// otherwise the file is read again and the row replaced.
//
// It is a cache and nothing more: a missing, damaged or foreign-schema file is built anew, a
// folder that cannot be written or a driver that is missing leaves the program running
// without it (one line on stderr), and a database busy in another process is waited for
// briefly, then skipped for that one operation. SQLite's own locking keeps two processes from
// damaging it.
//
// One thread of its own owns the connection; lookups wait for it, writes are queued and
// written in batches, one transaction each.
#include "core/library/entry.h"

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace sorvane {

class IndexCache {
public:
    // Bumped whenever the table or the stored entry changes shape; another number is rebuilt.
    static constexpr int SCHEMA_VERSION = 1;

    // The database in the user's cache folder ($XDG_CACHE_HOME/sorvane on Linux).
    static QString default_file();
    // `busy_ms`: how long a database locked by another process is waited for.
    explicit IndexCache(QString file, int busy_ms = 300);
    ~IndexCache(); // writes what is queued, then closes
    IndexCache(const IndexCache&) = delete;
    IndexCache& operator=(const IndexCache&) = delete;

    // The stored entries of `paths` whose key still matches `stamps` (as `stat_files` gives
    // them); null where nothing matches, the file is missing, or the database could not be
    // asked in time.
    std::vector<std::shared_ptr<const LibraryEntry>> lookup(const QStringList& paths,
                                                            const std::vector<FileStamp>& stamps);
    // Queue a freshly read entry, or the removal of a path's row; written in batches.
    void store(const std::shared_ptr<const LibraryEntry>& entry);
    void forget(const QString& path);
    // Blocks until everything queued so far is written or skipped.
    void flush();

    // False once the cache was given up for this run (no folder, no driver, read-only).
    bool usable() const;
    const QString& file() const;

    // An entry's stored form (exposed for the tests of damaged rows).
    static QByteArray encode(const LibraryEntry& e);
    static bool decode(const QByteArray& data, LibraryEntry& e);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace sorvane
