#pragma once
// The loaded files: the one collection the file panel, the tag editor, the Batch & Export
// board and File info work on. It owns the files in their order, the current file and the
// library index, and announces each change once; whoever changes the collection hands the
// change to it, and whoever shows it redraws from it. Lives on the interface thread; the
// index and the tag layer report from any thread and are posted over to it.
#include "core/library/index.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace sorvane {

class LoadedFiles : public QObject {
    Q_OBJECT
public:
    // `index` serves the entries; without one an index without a persistent cache is made.
    explicit LoadedFiles(std::unique_ptr<LibraryIndex> index = nullptr, QObject* parent = nullptr);
    ~LoadedFiles() override;

    const QStringList& files() const { return files_; }
    bool isEmpty() const { return files_.isEmpty(); }
    // The file the list selects; empty for none. The editor may be cleared while a file is
    // current (after a rename the renamed file stays current, the editor empty).
    const QString& current() const { return current_; }
    bool ever_loaded() const { return ever_loaded_; }
    LibraryIndex& index() { return *index_; }

    // The user loaded files (a folder, the file dialog, the program's arguments): the list
    // is replaced, nothing is current. Small lists are read before the first paint.
    void load(const QStringList& files);
    // An operation replaced the list (a rename or its undo): `current` stays current when
    // it is still loaded.
    void replace(const QStringList& files, const QString& current = QString());
    // The same files in another order (the harmonic sort).
    void reorder(const QStringList& files);
    // Files moved on disk (auto-sort): the list after the move; the current file follows its
    // move to `current`.
    void moved(const QStringList& files, const QString& current);
    // An operation ended: changes reported so far are drawn now, not on a later turn.
    void settle();
    // The user chose `path` (a click, the keys): it becomes current and is opened, also when
    // it already was current.
    void choose(const QString& path);
    // The current file without opening anything (empty: none).
    void set_current(const QString& path);
    // The editor saves `path` through `write` (true on success): the write is not announced
    // as someone else's, and the file's row keeps its place until the list is next filtered
    // or sorted. Returns what `write` returned.
    bool own_write(const QString& path, const std::function<bool()>& write);
    // Whether `path` was saved by the editor and has kept its row since.
    bool held_in_place(const QString& path) const { return in_place_.contains(path); }
    // The list was drawn anew under its filter and sort: no row is held in place any more.
    void release_in_place() { in_place_.clear(); }

    // The loaded files' entries as they stand now. While every loaded folder is watched the
    // index already knows each change, so nothing is looked at on disk; otherwise each file's
    // size and time are checked, at most once per RECHECK_MS.
    Entries current_entries();
    // The loaded folders were (re)watched just after every file was looked at; `every_folder`
    // is false when some could not be (a network share, the watch limit).
    void watched(bool every_folder) {
        unwatched_ = !every_folder;
        last_stat_.start();
    }
    // A watched folder went away (removed or renamed): its files are checked on use from now.
    void lost_watch() { unwatched_ = true; }
    static constexpr int RECHECK_MS = 1000;

    // Lists above this size fill in while the list is already shown...
    static constexpr int FILL_BEFORE_PAINT = 300;
    // ...and on a slow drive the first paint waits no longer than this for them.
    static constexpr int FILL_BUDGET_MS = 80;

signals:
    // The user is loading a new list (before `replaced`).
    void loading();
    void settled();
    // A whole new list (a load, a rename, its undo): everything that shows it starts over.
    void replaced();
    // The same files in a new order.
    void reordered();
    // Files moved on disk; the current file may have a new path.
    void files_moved();
    void current_changed(const QString& path);
    // The user chose a file to open.
    void chosen(const QString& path);
    // Entries of loaded files changed (read for the first time, re-read, moved): rows to redraw.
    void entries_changed(const QStringList& paths);
    // A loaded file's tags were written by someone other than the editor (a batch run, an
    // import, tagging); `path` is as loaded.
    void rewritten(const QString& path);
    // The editor saved `path`.
    void saved(const QString& path);

private:
    // A new list and current file, given to the index; no row is held in place any more.
    void take(const QStringList& files, const QString& current);
    void on_written(const QString& path);
    std::unique_ptr<LibraryIndex> index_;
    QStringList files_;
    QSet<QString> loaded_; // files_ as a set, for the reports from workers
    QString current_;
    bool ever_loaded_ = false;
    QSet<QString> in_place_;
    QHash<QString, int> own_writes_; // editor saves whose report has not arrived yet
    struct Guard;
    std::shared_ptr<Guard> guard_; // cut off in the destructor: reports may arrive until then
    int listener_ = 0;
    bool unwatched_ = false;
    QElapsedTimer last_stat_;
};

} // namespace sorvane
