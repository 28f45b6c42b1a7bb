/*
 * Each command ignores its arguments, writes one notice to standard error and returns 2, so a
 * script sees a failure and standard output stays empty.
 */
#include "cli/commands.h"

namespace sorvane::cli {

int cmd_replaygain(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_platform_compare(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_export(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_csv_import(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

} // namespace sorvane::cli
