#pragma once
// One command's arguments, read with QCommandLineParser: options anywhere among the
// operands, "--name VALUE" and "--name=VALUE" (a value may start with "-", so "--target -16"
// works), "--" ends the options, and -h/--help prints the command's usage.
#include <QCommandLineParser>
#include <QString>
#include <QStringList>
#include <optional>

namespace sorvane::cli {

// `--no-cache`, before the command or among its options: the library index reads every file
// itself instead of taking unchanged entries from the cache (and keeps nothing there).
bool no_cache();
void set_no_cache(bool on);

class Args {
public:
    // `synopsis` is the usage line after "sorvane-cli "; `about` follows it (may be empty).
    explicit Args(QString synopsis, QString about = {});

    // A flag (no `value_name`) or an option taking a value.
    Args& option(const QString& name, const QString& description, const QString& value_name = {});

    // Reads `args` (the words after the command's name). Returns nothing when the command
    // should run; otherwise the exit status after printing: 0 for --help (usage on standard
    // output), 2 for bad arguments (problem and usage on standard error). The number of
    // operands must lie in [min_operands, max_operands] (max < 0: no limit).
    std::optional<int> parse(const QStringList& args, int min_operands = 0, int max_operands = -1);

    // An option the command does not take counts as not given.
    bool is_set(const QString& name) const { return names_.contains(name) && parser_.isSet(name); }
    QString value(const QString& name) const { return is_set(name) ? parser_.value(name) : QString(); }
    std::optional<QString> optional_value(const QString& name) const;
    QStringList values(const QString& name) const {
        return is_set(name) ? parser_.values(name) : QStringList();
    }
    const QStringList& operands() const { return operands_; }

    // The usage text: synopsis, about, options.
    QString usage() const;
    // Prints `problem` (when given) and the usage on standard error; returns 2.
    int bad(const QString& problem = {}) const;

private:
    QString synopsis_, about_;
    QCommandLineParser parser_;
    QList<QCommandLineOption> options_;
    QStringList names_;
    QStringList operands_;
};

} // namespace sorvane::cli
