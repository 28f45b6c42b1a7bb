#pragma once
// sorvane-cli subcommands. Each takes the arguments after its name and returns the exit status.
#include <QStringList>

namespace sorvane::cli {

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

// FILE... as the file panel holds them: absolute paths (links not resolved) in argument
// order, duplicates kept, a folder replaced in place by its audio files (the folder pick).
QStringList loaded_files(const QStringList& operands);

// Writes UTF-8 text to standard output / standard error, unbuffered by Qt.
void out(const QString& text);
void err(const QString& text);

} // namespace sorvane::cli
