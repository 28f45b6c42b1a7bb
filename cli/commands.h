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

// Writes UTF-8 text to standard output / standard error, unbuffered by Qt.
void out(const QString& text);
void err(const QString& text);

} // namespace sorvane::cli
