/*
 * The commands take no notice of their arguments: each writes one line to standard error and
 * returns 2, leaving standard output empty for a calling script.
 */
#include "cli/commands.h"

namespace sorvane::cli {

int cmd_tag_all(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_cover_all(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_update_check(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_version_compare(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

} // namespace sorvane::cli
