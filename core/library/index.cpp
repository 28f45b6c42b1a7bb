/*
 * Keeps one entry per path in memory and fills it in the background from two queues under
 * `mutex_`: `checks_` for stat and cache lookup in batches, `queue_` for full reads. A new path
 * starts as a pending placeholder; with a cache it is checked first and read only when the cache
 * has no match. `fill` and `read_all` take work from the same queues on the calling thread, beside
 * the workers. `seq_` and each item's `touched` order tag events against slower reads, so that an
 * older result cannot replace a newer one. File reads, stats and the changed callback run without
 * `mutex_`.
 */
#include "core/library/index.h"

#include "platform/children.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <chrono>

namespace sorvane {

namespace {

// `pending` marks the entry as not yet read, even when `stamp` is a real one; the derived fields
// are filled from the path so that the entry can be handed out meanwhile.
EntryPtr placeholder(const QString& path, const FileStamp& stamp) {
    auto e = std::make_shared<LibraryEntry>();
    e->path = path;
    e->stamp = stamp;
    e->pending = true;
    derive_entry_fields(*e);
    return e;
}

constexpr int ANNOUNCE_BATCH = 256;
constexpr size_t CHECK_BATCH = 512; // paths one worker stats and looks up at a time

} // namespace

// The listener holds the shared guard and not `this` directly, so an event that arrives during or
// after destruction finds either a living index or a null pointer.
LibraryIndex::LibraryIndex(int workers, std::shared_ptr<IndexCache> cache) : cache_(std::move(cache)) {
    guard_ = std::make_shared<ListenerGuard>();
    guard_->index = this;
    listener_id_ = add_tag_listener([guard = guard_](const TagEvent& e) {
        std::lock_guard<std::recursive_mutex> lock(guard->mutex);
        if (guard->index) guard->index->on_tag_event(e.path, e.target, e.new_path);
    });
    // A count of 0 or less still gives one thread; without it, paths queued by `load` would wait
    // for some caller to help.
    for (int i = 0; i < std::max(1, workers); ++i) threads_.emplace_back([this] { worker_loop(); });
}

// The listener goes first, so that no event touches the members while they are torn down. Queued
// work is dropped, but a read in hand is finished before `join` returns.
LibraryIndex::~LibraryIndex() {
    remove_tag_listener(listener_id_);
    {
        std::lock_guard<std::recursive_mutex> lock(guard_->mutex); // waits for an event in hand
        guard_->index = nullptr;
    }
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
        queue_.clear();
        queued_.clear();
        checks_.clear();
        checks_queued_.clear();
        known_.clear();
    }
    wake_.notify_all();
    for (std::thread& t : threads_) t.join();
}

// Waits for a callback running on another thread to return. The mutex is recursive, so a callback
// may itself replace the callback or cause another announcement.
void LibraryIndex::set_changed_callback(ChangedCallback cb) {
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    callback_ = std::move(cb);
}

// The callback runs on whichever thread finished the work, often a worker. Call this without
// `mutex_`, since the callback may ask the index for entries.
void LibraryIndex::announce(const QStringList& paths) {
    if (paths.isEmpty()) return;
    std::lock_guard<std::recursive_mutex> lock(callback_mutex_);
    if (callback_) callback_(paths);
}

// The caller holds `mutex_` and wakes the workers afterwards. A pending entry whose cache lookup
// is still to come goes to `checks_`; one already looked up, or one whose file changed, goes
// straight to `queue_`.
void LibraryIndex::enqueue_locked(const QString& path) {
    if (reading_.count(path)) return; // its result is on the way
    const auto it = items_.find(path);
    if (cache_ && it != items_.end() && it->second.entry && it->second.entry->pending &&
        !it->second.looked_up) {
        enqueue_check_locked(path); // the cache may have it
        return;
    }
    // The set keeps a path from standing in the queue twice, so set and queue must change
    // together.
    if (queued_.insert(path).second) queue_.push_back(path);
}

void LibraryIndex::enqueue_check_locked(const QString& path) {
    if (reading_.count(path)) return;
    if (checks_queued_.insert(path).second) checks_.push_back(path);
}

// Takes one unit of work: up to CHECK_BATCH checks or, when there are none, a single read. False
// can also mean that the queues held only unwanted paths. After true the caller must run the work,
// call `finish_locked` and lower `running_`, or `wait_idle` never returns.
bool LibraryIndex::take_locked(Work& w) {
    while (!checks_.empty() && w.check.size() < CHECK_BATCH) {
        QString p = std::move(checks_.front());
        checks_.pop_front();
        checks_queued_.erase(p);
        const auto known = known_.find(p);
        std::optional<FileStamp> stamp;
        if (known != known_.end()) {
            stamp = known->second;
            known_.erase(known);
        }
        // `load` does not prune `checks_`, so dropped paths are weeded out here, after their known
        // stamp has been removed too.
        if (!wanted_.count(p) || reading_.count(p)) continue;
        reading_.insert(p);
        w.check.push_back(std::move(p));
        w.stamps.push_back(stamp);
    }
    if (w.check.empty()) {
        while (!queue_.empty()) {
            QString p = std::move(queue_.front());
            queue_.pop_front();
            queued_.erase(p);
            if (!wanted_.count(p) || reading_.count(p)) continue;
            reading_.insert(p);
            w.read = std::move(p);
            break;
        }
    }
    if (w.check.empty() && w.read.isEmpty()) return false;
    ++running_;
    return true;
}

void LibraryIndex::run_work(const Work& w, QStringList& done) {
    if (!w.read.isEmpty()) {
        if (refresh(w.read)) done << w.read;
    } else {
        check_batch(w.check, w.stamps, done);
    }
}

void LibraryIndex::finish_locked(const Work& w) {
    if (!w.read.isEmpty()) reading_.erase(w.read);
    for (const QString& p : w.check) reading_.erase(p);
}

// Stats a batch; entries never read come from the cache where its key matches, the rest
// (and entries whose file changed) are queued for reading.
void LibraryIndex::check_batch(const std::vector<QString>& paths,
                               const std::vector<std::optional<FileStamp>>& known, QStringList& done) {
    QStringList list;
    // Only paths without a stamp from `read_all` are statted. With three paths and the second one
    // known, `list` holds paths 0 and 2, and `taken[1]` goes back to `stamps[2]`.
    std::vector<size_t> unknown;
    for (size_t i = 0; i < paths.size(); ++i)
        if (!known[i]) {
            list << paths[i];
            unknown.push_back(i);
        }
    std::vector<FileStamp> stamps(paths.size());
    const std::vector<FileStamp> taken = stat_files(list);
    for (size_t k = 0; k < unknown.size(); ++k) stamps[unknown[k]] = taken[k];
    for (size_t i = 0; i < paths.size(); ++i)
        if (known[i]) stamps[i] = *known[i];
    uint64_t start;
    std::vector<bool> ask(paths.size(), false);
    bool any = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Taken before the lookup, so that a tag event during it shows as a larger `touched`.
        start = seq_;
        for (size_t i = 0; i < paths.size(); ++i) {
            const auto it = items_.find(paths[i]);
            if (it == items_.end() || !it->second.entry) continue;
            // A missing file is not looked up, and an entry already read needs only the stamp
            // comparison below.
            ask[i] = cache_ && it->second.entry->pending && !it->second.looked_up && stamps[i].exists;
            any = any || ask[i];
        }
    }
    std::vector<EntryPtr> hits(paths.size());
    if (any) {
        QStringList asked;
        std::vector<FileStamp> asked_stamps;
        std::vector<size_t> at;
        for (size_t i = 0; i < paths.size(); ++i)
            if (ask[i]) {
                asked << paths[i];
                asked_stamps.push_back(stamps[i]);
                at.push_back(i);
            }
        std::vector<EntryPtr> found = cache_->lookup(asked, asked_stamps);
        for (size_t k = 0; k < at.size(); ++k) hits[at[k]] = std::move(found[k]);
    }
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (size_t i = 0; i < paths.size(); ++i) {
            const QString& p = paths[i];
            reading_.erase(p); // so that it can be queued below
            const auto it = items_.find(p);
            if (it == items_.end() || !it->second.entry || !wanted_.count(p)) continue;
            Item& item = it->second;
            // Set on a miss too; otherwise `enqueue_locked` would send the path to the cache again
            // instead of to reading.
            if (ask[i]) item.looked_up = true;
            // With `start` 7, an event during the lookup sets `touched` to 8: the hit is refused
            // and the entry, if still pending, is queued for a real read.
            if (hits[i] && item.entry->pending && item.touched <= start) {
                item.entry = std::move(hits[i]);
                ++hits_;
                done << p;
            } else if (item.entry->pending || !(item.entry->stamp == stamps[i])) {
                if (queued_.insert(p).second) queue_.push_back(p);
                queued = true;
            }
        }
    }
    if (queued) wake_.notify_all();
}

// Makes `paths` the whole wanted set: other items are dropped, entries already held stay without a
// new stat, and new paths get a placeholder. A duplicate finds the entry its first occurrence made
// and is not queued again.
void LibraryIndex::load(const QStringList& paths) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        wanted_ = std::unordered_set<QString>(paths.begin(), paths.end());
        for (auto it = items_.begin(); it != items_.end();)
            it = wanted_.count(it->first) ? std::next(it) : items_.erase(it);
        std::deque<QString> kept;
        for (const QString& p : queue_)
            if (wanted_.count(p))
                kept.push_back(p);
            else
                queued_.erase(p);
        queue_.swap(kept);
        for (const QString& p : paths) {
            Item& item = items_[p];
            if (!item.entry) {
                item.entry = placeholder(p, FileStamp{});
                // The placeholder must be in place first, because `enqueue_locked` chooses the
                // queue by the item's entry.
                enqueue_locked(p);
            }
        }
    }
    wake_.notify_all();
}

// Reads the file on the calling thread, whatever the queues hold. False means that the result was
// discarded and the path should not be announced for it.
bool LibraryIndex::refresh(const QString& path) {
    uint64_t start;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Must be taken before the read: a write that lands while the file is being read then gets
        // a higher number.
        start = seq_;
        ++reads_;
    }
    auto e = std::make_shared<const LibraryEntry>(read_entry(path));
    keep(e);
    std::lock_guard<std::mutex> lock(mutex_);
    Item& item = items_[path];
    if (item.touched > start) return false; // a write of this process came later
    item.entry = std::move(e);
    return true;
}

void LibraryIndex::keep(const EntryPtr& e) {
    if (!cache_) return;
    if (e->stamp.exists)
        cache_->store(e);
    else
        cache_->forget(e->path); // seen missing: it leaves the cache
}

void LibraryIndex::worker_loop() {
    lower_thread_priority(); // the interface thread filters and sorts while the list fills
    QStringList done;
    for (;;) {
        Work w;
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty() || !checks_.empty(); });
            if (stop_) return;
            // Another thread may have emptied the queues, or only dropped paths were left; then
            // wait again.
            if (!take_locked(w)) continue;
        }
        run_work(w, done);
        bool last;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            finish_locked(w);
            // Looked at before announcing, so that the final results go out without waiting for a
            // full batch.
            last = queue_.empty() && checks_.empty();
        }
        // announced before this work counts as finished, so `wait_idle` sees the callbacks done
        if (last || done.size() >= ANNOUNCE_BATCH || !w.check.empty()) {
            announce(done);
            done.clear();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (--running_ == 0 && queue_.empty() && checks_.empty()) idle_.notify_all();
    }
}

// A negative budget means no limit and a wait for all work, that of other callers included. The
// budget is checked between units, so the call may overrun it by one read or one check batch.
void LibraryIndex::fill(const QStringList& paths, int budget_ms) {
    const auto start = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const QString& p : paths) wanted_.insert(p);
    }
    // Queue what is missing or stale, then help the workers until the queue is empty.
    const Entries now = entries(paths, 0);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const EntryPtr& e : now) {
            // the snapshot may be out of date already: a worker may have filled it meanwhile
            const auto it = items_.find(e->path);
            if (e->pending && it != items_.end() && it->second.entry && it->second.entry->pending)
                enqueue_locked(e->path);
        }
    }
    wake_.notify_all();
    QStringList done;
    for (;;) {
        if (budget_ms >= 0 &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(budget_ms))
            break;
        if (!help_once(done)) break;
    }
    announce(done);
    if (budget_ms < 0) wait_idle(); // with a budget, reads still running finish on the workers
}

// Runs one unit on the calling thread and returns false when there is nothing to take. The caller
// must announce `done` itself, and `running_` has already fallen by then.
bool LibraryIndex::help_once(QStringList& done) {
    Work w;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!take_locked(w)) return false;
    }
    run_work(w, done);
    std::lock_guard<std::mutex> lock(mutex_);
    finish_locked(w);
    if (--running_ == 0 && queue_.empty() && checks_.empty()) idle_.notify_all();
    return true;
}

// Returns entries that match the stat taken at the start or were read since. It blocks until the
// whole index is idle, not only until `paths` are done.
Entries LibraryIndex::read_all(const QStringList& paths) {
    const std::vector<FileStamp> stamps = stat_files(paths); // the one stat of this call
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString& p = paths[i];
            const FileStamp& stamp = stamps[size_t(i)];
            Item& item = want_locked(p, stamp);
            if (!item.entry->pending && item.entry->stamp == stamp) continue;
            if (reading_.count(p)) continue; // on its way
            if (item.entry->pending && cache_ && !item.looked_up && stamp.exists) {
                // Hands the stamp to `check_batch`, which then does not stat the file again.
                known_[p] = stamp;
                enqueue_check_locked(p);
            } else if (queued_.insert(p).second) {
                queue_.push_back(p);
            }
            queued = true;
        }
    }
    if (queued) wake_.notify_all();
    QStringList done;
    while (help_once(done)) {
    }
    announce(done);
    // Some of the paths may be in a worker's hands even though the queues are empty.
    wait_idle();
    Entries out(size_t(paths.size()));
    std::lock_guard<std::mutex> lock(mutex_);
    for (qsizetype i = 0; i < paths.size(); ++i) out[size_t(i)] = items_[paths[i]].entry;
    return out;
}

// Adds a new path to `wanted_` as well, since `take_locked` skips whatever is not in it. The
// reference is to be used only while `mutex_` is held.
LibraryIndex::Item& LibraryIndex::want_locked(const QString& path, const FileStamp& stamp) {
    Item& item = items_[path];
    if (!item.entry) {
        wanted_.insert(path);
        item.entry = placeholder(path, stamp);
    }
    return item;
}

// Does not wait for pending entries: they are queued and returned as placeholders. Changed files
// are read here while the budget lasts.
Entries LibraryIndex::entries(const QStringList& paths, int budget_ms) {
    const std::vector<FileStamp> stamps = stat_files(paths); // outside the lock: disk
    Entries out(size_t(paths.size()));
    std::vector<qsizetype> stale;
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString& p = paths[i];
            Item& item = want_locked(p, stamps[size_t(i)]);
            out[size_t(i)] = item.entry;
            if (item.entry->pending) {
                enqueue_locked(p);
                queued = true;
            } else if (!(item.entry->stamp == stamps[size_t(i)])) {
                stale.push_back(i);
            }
        }
    }
    QElapsedTimer clock;
    clock.start();
    QStringList changed;
    // With a budget of 20 ms and three changed files of 15 ms each, the first two start at 0 and
    // 15 ms and are read; the third, at 30 ms, is queued and its old entry returned.
    for (const qsizetype i : stale) {
        const QString& p = paths[i];
        if (clock.elapsed() < budget_ms) {
            if (refresh(p)) changed << p;
            std::lock_guard<std::mutex> lock(mutex_);
            out[size_t(i)] = items_[p].entry;
        } else {
            std::lock_guard<std::mutex> lock(mutex_);
            enqueue_locked(p);
            queued = true;
        }
    }
    if (queued) wake_.notify_all();
    return out;
}

EntryPtr LibraryIndex::entry(const QString& path) {
    // About twelve days in milliseconds, in effect no limit, so a changed file is read again
    // before this returns.
    EntryPtr e = entries({path}, 1 << 30).front();
    if (e->pending) {
        refresh(path);
        std::lock_guard<std::mutex> lock(mutex_);
        e = items_[path].entry;
    }
    return e;
}

// Takes no stat, so it does not wait for the disk, but an entry whose file has changed comes back
// as it was.
Entries LibraryIndex::cached_entries(const QStringList& paths) {
    Entries out(size_t(paths.size()));
    bool queued = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (qsizetype i = 0; i < paths.size(); ++i) {
            const QString& p = paths[i];
            Item& item = want_locked(p, FileStamp{});
            if (item.entry->pending) {
                enqueue_locked(p);
                queued = true;
            }
            out[size_t(i)] = item.entry;
        }
    }
    if (queued) wake_.notify_all();
    return out;
}

// Works without a cache too: `check_batch` then only compares stamps and queues the files that
// changed. Paths not wanted are ignored.
void LibraryIndex::recheck(const QStringList& paths) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const QString& p : paths)
            if (wanted_.count(p)) enqueue_check_locked(p);
    }
    wake_.notify_all();
}

void LibraryIndex::on_tag_event(const QString& path, const QString& target, const QString& new_path) {
    QString key;
    uint64_t mine;
    const FileStamp new_stamp = new_path.isEmpty() ? FileStamp{} : stat_file(new_path);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (items_.count(path))
            key = path;
        else if (items_.count(target))
            key = target;
        else
            return;
        // Every `refresh` that began before this point now loses against the event.
        mine = ++seq_;
        if (new_path.isEmpty()) {
            items_[key].touched = mine;
        } else {
            // the file keeps its contents under its new name: carry the entry over
            Item moved = items_[key];
            items_.erase(key);
            wanted_.erase(key);
            // Callers may still hold the old entry, so the rename is made on a copy.
            auto e = std::make_shared<LibraryEntry>(*moved.entry);
            e->path = new_path;
            e->stamp = new_stamp;
            derive_entry_fields(*e);
            moved.entry = std::move(e);
            moved.touched = mine;
            items_[new_path] = std::move(moved);
            wanted_.insert(new_path);
        }
    }
    if (!new_path.isEmpty()) {
        if (cache_) {
            cache_->forget(key);
            std::lock_guard<std::mutex> lock(mutex_);
            // Looked up again because the lock was released in between, and `load` may have
            // dropped the item.
            const auto it = items_.find(new_path);
            if (it != items_.end() && it->second.entry) cache_->store(it->second.entry);
        }
        // Both names, so that a listener can let go of the old one and show the new.
        announce({key, new_path});
        return;
    }
    // The program's own write: the entry is read again at once, on the writing thread.
    auto e = std::make_shared<const LibraryEntry>(read_entry(key));
    keep(e);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++reads_;
        const auto it = items_.find(key);
        if (it == items_.end() || it->second.touched != mine) return; // dropped, or a later write re-reads it
        it->second.entry = std::move(e);
    }
    announce({key});
}

// Counts queued paths plus units in hand, where a batch is one unit: 3 reads queued and 600 checks
// of which a worker holds 512 give 3 + 88 + 1 = 92.
int LibraryIndex::pending() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return int(queue_.size() + checks_.size()) + running_;
}

// Not to be called from a changed callback on a worker: that worker's unit still counts in
// `running_`, so the wait would not end before the index stops.
void LibraryIndex::wait_idle() {
    std::unique_lock<std::mutex> lock(mutex_);
    idle_.wait(lock, [this] { return stop_ || (queue_.empty() && checks_.empty() && running_ == 0); });
}

// Counts reads begun by `refresh`, discarded results included, and the re-reads after the
// program's own writes.
int64_t LibraryIndex::reads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return reads_;
}

int64_t LibraryIndex::cache_hits() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return hits_;
}

} // namespace sorvane
