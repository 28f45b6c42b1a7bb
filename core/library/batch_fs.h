#pragma once
// File moves and copies for the batch tools: never replace an existing file, never leave a
// half-written file at a destination. POSIX and Windows calls stay in batch_fs.cpp.
#include <QString>

namespace sorvane {

// Renames in one step and fails with EEXIST when anything stands at `to` (the platform
// layer's exclusive rename). 0 on success, otherwise an errno value (EXDEV across file
// systems).
int rename_no_replace(const QString& from, const QString& to);

// True when both paths name the same file (same device and inode / file index).
bool same_file(const QString& a, const QString& b);

// How the platform compares paths: letter case is ignored on Windows only.
bool same_path(const QString& a, const QString& b);

// Outcome of a move or copy: empty `error` on success; `exists` when the destination was
// taken (the move or copy then did nothing).
struct FsResult {
    QString error;
    bool exists = false;
    bool ok() const { return error.isEmpty(); }
};

// Renames or moves a file under the advisory lock the tag writer takes, so a tag write in
// progress finishes first and a waiting one finds the file gone. A name that differs only in
// letter case on a file system that ignores case is renamed through a temporary name. With
// `across_filesystems`, a move to another file system copies (see `copy_file_keep`),
// compares the copy with the source and then removes the source; without it, it fails.
FsResult move_file_safely(const QString& from, const QString& to, bool across_filesystems);

// Copies through the atomic writer's temporary beside `to` (swept after a killed run),
// keeping the modification and access times and the permission bits where the file system
// takes them (FAT and exFAT refuse the bits: the copy never gets wider ones); the finished
// copy is compared with the source and then renamed into place without replacing anything.
// The source must be a regular file. Any failure leaves nothing at `to` and no temporary
// behind.
FsResult copy_file_keep(const QString& from, const QString& to);

} // namespace sorvane
