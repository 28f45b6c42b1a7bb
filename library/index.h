#pragma once
// The library index: one entry per loaded path, read once per version of the file and
// shared by the file panel, its filter and sorts, the statistics and File info.
//
// Every use re-validates an entry by stat (size and modification time), so edits by other
// programs are seen at the next use; the program's own writes and moves reach the index at
// once through the tag layer's listener. Entries not read yet are filled by a small pool of
// worker threads; until then `entries` hands out placeholders (`pending`), and the
// "entries changed" callback says when filled entries are ready. Workers never touch
// widgets: the callback is called on a worker (or writing) thread, and a screen posts it on.
#include "library/entry.h"

#include <QString>
#include <QStringList>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace sorvane {

using EntryPtr = std::shared_ptr<const LibraryEntry>;
using Entries = std::vector<EntryPtr>;

class LibraryIndex {
public:
    // `workers` threads fill missing entries (at least one).
    explicit LibraryIndex(int workers = 2);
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

    // Entries in the order of `paths`, each re-validated by stat. A stale entry is re-read
    // here while `budget_ms` lasts, later ones go to the workers and keep their old data
    // until then; a path never read gives a pending placeholder.
    Entries entries(const QStringList& paths, int budget_ms = 40);
    // One entry, re-validated and re-read when stale (never pending).
    EntryPtr entry(const QString& path);

    // Number of queued or running reads.
    int pending() const;
    // Blocks until no reads are queued or running (tests, benchmarks, the CLI).
    void wait_idle();
    // Number of files read from disk since construction (tests).
    int64_t reads() const;

private:
    struct Item {
        EntryPtr entry;
        uint64_t touched = 0; // sequence of the last change made by this process
    };
    void worker_loop();
    void enqueue_locked(const QString& path);
    // Reads `path` and stores the result unless a newer change arrived meanwhile.
    bool refresh(const QString& path);
    void on_tag_event(const QString& path, const QString& target, const QString& new_path);
    void announce(const QStringList& paths);

    mutable std::mutex mutex_;
    std::condition_variable wake_, idle_;
    std::unordered_map<QString, Item> items_;
    std::unordered_set<QString> wanted_;
    std::deque<QString> queue_;
    std::unordered_set<QString> queued_;
    std::unordered_set<QString> reading_; // being read by a worker or by `fill`
    int running_ = 0;
    uint64_t seq_ = 0;
    int64_t reads_ = 0;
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
