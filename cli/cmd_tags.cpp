/*
 * Both commands ignore their arguments, write a notice to standard error and return 2.
 */
#include "cli/commands.h"

namespace sorvane::cli {

int cmd_tags(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_camelot(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

} // namespace sorvane::cli
