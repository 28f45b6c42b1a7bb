#pragma once
// Runs sorvane-cli as a separate process for the CLI tests.
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace sorvane::testing {

struct CliRun {
    int status = -1; // -1 when the program crashed or did not finish
    QString out, err;
};

// With HOME set to `home` (its stored language) and `cwd` as the working folder.
inline CliRun run_cli(const QStringList& args, const QString& home, const QString& cwd,
                      int timeout_ms = 120000) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("HOME"), home);
    p.setProcessEnvironment(env);
    p.setWorkingDirectory(cwd);
    p.start(QStringLiteral(SORVANE_CLI), args);
    p.waitForFinished(timeout_ms);
    CliRun r;
    r.status = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

} // namespace sorvane::testing
