/*
 * Holds the list of loaded files and turns reports from the index and the tag layer into Qt
 * signals. Both report from other threads through a shared guard and are posted to the object's
 * own thread, where the members are read and changed without a lock. A new list goes through
 * take(), which also hands it to the index, before its signal is emitted.
 */
#include "core/library/loaded_files.h"

#include "core/tags/tags.h"

#include <QMetaObject>
#include <mutex>

namespace sorvane {

// Reports come from workers and writing threads; the destructor cuts them off under the lock.
struct LoadedFiles::Guard {
    std::mutex mutex;
    LoadedFiles* self = nullptr;
};

LoadedFiles::LoadedFiles(std::unique_ptr<LibraryIndex> index, QObject* parent)
    : QObject(parent), index_(index ? std::move(index) : std::make_unique<LibraryIndex>()),
      guard_(std::make_shared<Guard>()) {
    guard_->self = this;
    const std::shared_ptr<Guard> guard = guard_;
    index_->set_changed_callback([guard](const QStringList& paths) {
        const std::lock_guard lock(guard->mutex);
        if (LoadedFiles* self = guard->self)
            QMetaObject::invokeMethod(
                self,
                [self, paths] {
                    // Filtered when the posted call runs, not when the report came in, so paths of
                    // a list replaced meanwhile drop out.
                    QStringList mine;
                    for (const QString& p : paths)
                        if (self->loaded_.contains(p)) mine << p;
                    if (!mine.isEmpty()) emit self->entries_changed(mine);
                },
                Qt::QueuedConnection);
    });
    listener_ = add_tag_listener([guard](const TagEvent& e) {
        if (!e.new_path.isEmpty()) return; // moves are handed over by whoever moved
        const std::lock_guard lock(guard->mutex);
        if (LoadedFiles* self = guard->self)
            QMetaObject::invokeMethod(
                self, [self, path = e.path] { self->on_written(path); }, Qt::QueuedConnection);
    });
}

// A report holding the guard's lock finishes posting before self is cleared; later ones find null
// and do nothing.
LoadedFiles::~LoadedFiles() {
    remove_tag_listener(listener_);
    {
        const std::lock_guard lock(guard_->mutex);
        guard_->self = nullptr;
    }
    index_.reset(); // its workers end before the members they report to
}

void LoadedFiles::load(const QStringList& files) {
    ever_loaded_ = true;
    current_.clear();
    emit loading();
    replace(files);
}

void LoadedFiles::settle() {
    emit settled();
}

void LoadedFiles::take(const QStringList& files, const QString& current) {
    files_ = files;
    loaded_ = QSet<QString>(files.cbegin(), files.cend());
    current_ = loaded_.contains(current) ? current : QString();
    in_place_.clear();
    index_->load(files);
}

// 300 files are filled before the signal, within the budget; with 301 the workers fill them while
// the list is shown.
void LoadedFiles::replace(const QStringList& files, const QString& current) {
    take(files, current);
    if (files.size() <= FILL_BEFORE_PAINT) index_->fill(files, FILL_BUDGET_MS);
    emit replaced();
}

void LoadedFiles::reorder(const QStringList& files) {
    files_ = files;
    emit reordered();
}

void LoadedFiles::moved(const QStringList& files, const QString& current) {
    take(files, current);
    emit files_moved();
}

void LoadedFiles::choose(const QString& path) {
    current_ = path;
    emit current_changed(path);
    emit chosen(path);
}

void LoadedFiles::set_current(const QString& path) {
    if (path == current_) return;
    current_ = path;
    emit current_changed(path);
}

bool LoadedFiles::own_write(const QString& path, const std::function<bool()>& write) {
    // Counted before the write, so its posted report finds the count. Two quick saves make 2 and
    // each report takes one off; a third report is then announced as rewritten. A failed write
    // takes its own count back.
    ++own_writes_[path];
    const bool ok = write();
    if (!ok) {
        if (--own_writes_[path] <= 0) own_writes_.remove(path);
        return false;
    }
    in_place_.insert(path);
    emit saved(path);
    return true;
}

void LoadedFiles::on_written(const QString& path) {
    if (auto it = own_writes_.find(path); it != own_writes_.end()) {
        if (--it.value() <= 0) own_writes_.erase(it);
        return;
    }
    if (loaded_.contains(path)) emit rewritten(path);
}

// Without a full watch, calls at 0, 400 and 1100 ms stat the files at the first and third and use
// the index as it stands at the second.
Entries LoadedFiles::current_entries() {
    if (unwatched_ && (!last_stat_.isValid() || last_stat_.elapsed() >= RECHECK_MS)) {
        last_stat_.start();
        return index_->entries(files_);
    }
    return index_->cached_entries(files_);
}

} // namespace sorvane
