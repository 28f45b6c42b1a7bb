#pragma once
// The library index: one entry per loaded path, read once per version of the file and
// shared by the file panel, its filter and sorts, the statistics and File info.
//
// `entries` re-validates every entry by stat (size, modification time, inode), so edits by
// other programs are seen at that use; `cached_entries` skips the stat for callers that learn
// of changes otherwise (a folder watcher) and ask for `recheck`. The program's own writes and
// moves reach the index at once through the tag layer's listener. Entries not read yet are
// filled by a small pool of worker threads, from the persistent cache where its key still
// matches, else from the file; until then `entries` hands out placeholders (`pending`), and
// the "entries changed" callback says when filled entries are ready. Workers never touch
// widgets: the callback is called on a worker (or writing) thread, and a screen posts it on.
#include "core/library/entry.h"
#include "core/library/index_cache.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sorvane {

using EntryPtr = std::shared_ptr<const LibraryEntry>;
using Entries = std::vector<EntryPtr>;

class LibraryIndex {
public:
    // `workers` threads fill missing entries (at least one); with a `cache`, entries come from
    // it where the file is unchanged and every fresh read is kept there.
    explicit LibraryIndex(int workers = 2, std::shared_ptr<IndexCache> cache = nullptr);
    ~LibraryIndex(); // stops the workers; a callback in flight finishes first
    LibraryIndex(const LibraryIndex&) = delete;
    LibraryIndex& operator=(const LibraryIndex&) = delete;

    // Called with the paths whose entries changed (filled, re-read, moved), from any thread.
    using ChangedCallback = std::function<void(const QStringList& paths)>;
    void set_changed_callback(ChangedCallback cb);

    // The paths the panel shows now: entries of other paths are dropped, missing ones are
    // queued for the workers. Returns at once.
    void load(const QStringList& paths);
    // Reads the missing or stale entries of `paths` now, on this thread and the workers
    // together (small lists before the first paint, tests, the CLI). With a budget this
    // thread stops helping once it is spent and the workers read the rest.
    void fill(const QStringList& paths, int budget_ms = -1);
    // Every entry of `paths` filled, in their order: one stat per file, the stored entries of
    // unchanged files taken from the cache in batches, the rest read on this thread and the
    // workers together (the CLI, the exports).
    Entries read_all(const QStringList& paths);

    // Entries in the order of `paths`, each re-validated by stat. A stale entry is re-read
    // here while `budget_ms` lasts, later ones go to the workers and keep their old data
    // until then; a path never read gives a pending placeholder.
    Entries entries(const QStringList& paths, int budget_ms = 40);
    // One entry, re-validated and re-read when stale (never pending).
    EntryPtr entry(const QString& path);
    // Entries as they stand, without a stat: for callers told of changes by other means.
    // Paths never seen give placeholders and are queued.
    Entries cached_entries(const QStringList& paths);
    // Has the workers stat `paths` and re-read the changed ones (announced as usual).
    void recheck(const QStringList& paths);

    // Number of queued or running reads.
    int pending() const;
    // Blocks until no reads are queued or running (tests, benchmarks, the CLI).
    void wait_idle();
    // Number of files read from disk since construction (tests).
    int64_t reads() const;
    // Number of entries taken from the persistent cache (tests, benchmarks).
    int64_t cache_hits() const;
    IndexCache* cache() const { return cache_.get(); }

private:
    struct Item {
        EntryPtr entry;
        uint64_t touched = 0;   // sequence of the last change made by this process
        bool looked_up = false; // the persistent cache was asked for it
    };
    // One piece of work: a batch of paths to stat (and look up in the cache), or one read.
    struct Work {
        std::vector<QString> check;
        std::vector<std::optional<FileStamp>> stamps; // of `check`, where taken already
        QString read;
    };
    void worker_loop();
    void enqueue_locked(const QString& path);
    // The item of a path the panel shows, with a placeholder entry until it is read.
    Item& want_locked(const QString& path, const FileStamp& stamp);
    void enqueue_check_locked(const QString& path);
    bool take_locked(Work& w);
    // Runs `w` outside the lock; paths whose entries changed are added to `done`.
    void run_work(const Work& w, QStringList& done);
    void finish_locked(const Work& w);
    void check_batch(const std::vector<QString>& paths, const std::vector<std::optional<FileStamp>>& known,
                     QStringList& done);
    // Runs one piece of queued work on this thread; false when there was none.
    bool help_once(QStringList& done);
    // Reads `path` and stores the result unless a newer change arrived meanwhile.
    bool refresh(const QString& path);
    // Hands a fresh read to the persistent cache (a missing file leaves it).
    void keep(const EntryPtr& e);
    void on_tag_event(const QString& path, const QString& target, const QString& new_path);
    void announce(const QStringList& paths);

    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::unordered_map<QString, Item> items_;
    std::unordered_set<QString> wanted_;
    std::deque<QString> queue_;
    std::unordered_set<QString> queued_;
    std::deque<QString> checks_; // to stat, and to look up in the cache when never read
    std::unordered_set<QString> checks_queued_;
    std::unordered_map<QString, FileStamp> known_; // checks whose stat `read_all` took already
    std::unordered_set<QString> reading_;          // being read by a worker or by `fill`
    int running_ = 0;
    uint64_t seq_ = 0;
    int64_t reads_ = 0;
    int64_t hits_ = 0;
    std::shared_ptr<IndexCache> cache_;
    bool stop_ = false;
    std::recursive_mutex callback_mutex_; // held while the callback runs; it may save again
    ChangedCallback callback_;
    // The tag layer's listener reaches the index through this, so that the destructor can
    // cut it off while an event is being handled on another thread.
    struct ListenerGuard {
        std::recursive_mutex mutex; // a callback may save, which reaches the listener again
        LibraryIndex* index = nullptr;
    };
    std::shared_ptr<ListenerGuard> guard_;
    int listener_id_ = 0;
    std::vector<std::thread> threads_;
};

} // namespace sorvane
