#pragma once
// The one way this program replaces a file: a hidden temporary is written beside the
// target, flushed to disk, then renamed over it. Until `commit` succeeds the target is
// untouched, and every failure path (exceptions, destruction, a stopped job) removes the
// temporary. Temporaries carry their writer's process id, so a writer that finds ones left
// by a process that no longer runs (power loss, SIGKILL) removes them.
//
// Temporary names: "." + complete base name + ".sorvane-" + pid + "-" + six random
// letters/digits + "." + suffix (the suffix is kept so ffmpeg and libsndfile pick the
// target's format), e.g. ".Track.sorvane-4711-a8Kq2z.mp3".
#include <QByteArray>
#include <QFile>
#include <QString>
#include <memory>
#include <optional>

namespace sorvane {

class AtomicFile {
public:
    // Reserves the temporary (created empty and exclusively, opened for writing) after
    // sweeping stale temporaries of dead processes from the target's folder.
    // `mode`: the result's permission bits, whatever the target had (0600 for private
    // files; the umask still applies). Without it a new target gets 0666 less the umask and
    // an existing target's bits and owner are copied at commit, best effort (FAT/exFAT
    // refuse them); the temporary is made with the existing target's bits (and the owner's
    // read and write) from the start, so the result is never more open than the target. A symbolic link stays
    // a link: the file it names is replaced. Throws std::runtime_error with the system's reason when the
    // temporary cannot be made.
    explicit AtomicFile(const QString& target, std::optional<unsigned> mode = std::nullopt);
    ~AtomicFile(); // removes the temporary unless committed
    AtomicFile(AtomicFile&&) noexcept;
    AtomicFile& operator=(AtomicFile&&) noexcept;
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    const QString& target() const;
    const QString& temp_path() const;
    // The open temporary, for writers that stream into it. Writers that hand the path to
    // another program or library (ffmpeg, libsndfile) call `close_temp()` first.
    QFile& file();
    void close_temp();

    // Flushes and syncs the temporary, copies permissions (best effort), renames it over the
    // target and syncs the folder. Throws std::runtime_error (reason in German as the log
    // shows it) and removes the temporary on failure; the target is then unchanged.
    void commit();
    // The same, for a file that must not replace anything (copies, moves): false, and the
    // temporary removed, when something already stands at the target.
    bool commit_new();
    // At commit the file gets `source`'s permission bits and its modification and access
    // times instead of the target's bits, best effort (a copy). Make the temporary with
    // `mode` = the source's bits, so a refused copy of them leaves nothing more open.
    void take_attributes_of(const QString& source);
    // Removes the temporary now (idempotent).
    void discard();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Writes `bytes` whole through an AtomicFile. Throws std::runtime_error on failure.
void write_file_atomic(const QString& target, const QByteArray& bytes,
                       std::optional<unsigned> mode = std::nullopt);

// Removes every temporary this process holds open right now (window closing, SIGINT):
// the owners' later commit fails and their destructors do nothing more.
void discard_all_temporaries();

// Removes temporaries of processes that no longer run from `folder` (also done by every
// AtomicFile constructor for its own folder).
void sweep_stale_temporaries(const QString& folder);

// Renames in one step and fails with EEXIST when anything stands at `to` (no window between
// a check and the rename). 0 on success, otherwise an errno value (EXDEV across file systems).
int rename_without_replacing(const QString& from, const QString& to);

// Test hook: when set, the permission copy at commit behaves as if the file system refused
// it (as FAT and exFAT do).
void _set_fail_permission_copy(bool fail);
// Test hook: a write into a temporary fails with `err` once `after_bytes` bytes went into
// that temporary (as on a full disk); a negative count turns it off.
void _set_fail_write(qint64 after_bytes, int err);

} // namespace sorvane
