#include "cli/commands.h"

namespace sorvane::cli {

int cmd_normalize(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_analyse(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_convert(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

} // namespace sorvane::cli
