#include "cli/commands.h"

namespace sorvane::cli {

int cmd_lookup(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_fingerprint(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

} // namespace sorvane::cli
