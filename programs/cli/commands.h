#pragma once
// sorvane-cli subcommands. Each takes the arguments after its name and returns the exit status.
#include "core/library/batch.h"
#include "core/tools/detect.h"

#include <QStringList>
#include <memory>
#include <optional>

namespace sorvane {
class LibraryIndex;
}

namespace sorvane::cli {

class Args;

int cmd_tags(const QStringList& args);        // tags read|write
int cmd_camelot(const QStringList& args);     // camelot KEYTEXT
int cmd_normalize(const QStringList& args);   // normalize
int cmd_analyse(const QStringList& args);     // analyse
int cmd_convert(const QStringList& args);     // convert
int cmd_detect(const QStringList& args);      // detect
int cmd_lookup(const QStringList& args);      // lookup
int cmd_fingerprint(const QStringList& args); // fingerprint
int cmd_scan(const QStringList& args);        // scan DIR
int cmd_list(const QStringList& args);        // list
int cmd_info(const QStringList& args);        // info

// batch tag tools and library organisation (cmd_batch.cpp)
int cmd_rename(const QStringList& args);
int cmd_rename_undo(const QStringList& args);
int cmd_batch_set(const QStringList& args);
int cmd_analyse_all(const QStringList& args);
int cmd_autosort(const QStringList& args);
int cmd_duplicates(const QStringList& args);
int cmd_genre_normalize(const QStringList& args);
int cmd_camelot_wheel(const QStringList& args);
int cmd_harmonic_sort(const QStringList& args);

// loudness tools and exports (cmd_exports.cpp)
int cmd_replaygain(const QStringList& args);
int cmd_platform_compare(const QStringList& args);
int cmd_export(const QStringList& args);
int cmd_csv_import(const QStringList& args);

// online batch and the update check (cmd_online_batch.cpp)
int cmd_tag_all(const QStringList& args);
int cmd_cover_all(const QStringList& args);
int cmd_update_check(const QStringList& args);
int cmd_version_compare(const QStringList& args);

// FILE... as the file panel holds them: absolute paths (links not resolved) in argument
// order, duplicates kept, a folder replaced in place by its audio files (the folder pick).
QStringList loaded_files(const QStringList& operands);

// The library index the window uses, with its persistent cache unless `--no-cache` was given.
std::unique_ptr<LibraryIndex> library_index();
// The tags of `files` as `index` holds them, all filled at once; other paths are asked one by
// one. `index` must outlive the source.
TagSource index_tags(LibraryIndex& index, const QStringList& files);

// The option "--bpm-range LO-HI" of detect and analyse-all (cmd_detect.cpp): declared on
// `a`, then read after parsing: off when not given, nothing when unreadable.
Args& bpm_range_option(Args& a);
std::optional<BpmRange> bpm_range_argument(const Args& a);

// Writes UTF-8 text to standard output / standard error, unbuffered by Qt.
void out(const QString& text);
void err(const QString& text);

} // namespace sorvane::cli
