/*
 * Ignores its arguments, writes a notice to standard error, returns 2.
 */
#include "cli/commands.h"

namespace sorvane::cli {

int cmd_detect(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

} // namespace sorvane::cli
