/*
 * Each command here ignores its arguments, writes the same short notice to standard error through
 * err and returns 2, the status other commands use for a call they refuse. Nothing goes to
 * standard output, and the functions share no state and need no order of calls.
 */
#include "cli/commands.h"

namespace sorvane::cli {

int cmd_rename(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_rename_undo(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_batch_set(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_analyse_all(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_autosort(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_duplicates(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_genre_normalize(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_camelot_wheel(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

int cmd_harmonic_sort(const QStringList&) {
    err(QStringLiteral("not available yet\n"));
    return 2;
}

} // namespace sorvane::cli
