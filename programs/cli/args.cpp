/*
 * Keeps one command's option table, reads the command's words against it and prints the usage from
 * the same table. The constructor registers help and no-cache, the command adds its own with
 * option(), and parse() must come after that, because an unregistered name is a parse error.
 * Refusals go through bad(), whose 2 becomes the exit status. The --no-cache choice lives outside
 * the object, in one flag shared by the whole process.
 */
#include "programs/cli/args.h"

#include "programs/cli/commands.h"

namespace sorvane::cli {

namespace {
bool no_cache_flag = false;
}

bool no_cache() {
    return no_cache_flag;
}

void set_no_cache(bool on) {
    no_cache_flag = on;
}

Args::Args(QString synopsis, QString about) : synopsis_(std::move(synopsis)), about_(std::move(about)) {
    // A single dash starts a long name too: -out is read as --out, not as -o -u -t.
    parser_.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser_.setOptionsAfterPositionalArgumentsMode(QCommandLineParser::ParseAsOptions);
    option(QStringLiteral("help"), QStringLiteral("print this usage and exit"));
    option(QStringLiteral("no-cache"),
           QStringLiteral("read every file, bypassing the library index's cache"));
}

Args& Args::option(const QString& name, const QString& description, const QString& value_name) {
    QStringList names{name};
    if (name == QLatin1String("help")) names.prepend(QStringLiteral("h"));
    QCommandLineOption o(names, description, value_name);
    parser_.addOption(o);
    options_ << o;
    // is_set() looks here first, because QCommandLineParser warns when asked about an option it
    // does not know.
    names_ << name;
    return *this;
}

std::optional<int> Args::parse(const QStringList& args, int min_operands, int max_operands) {
    // The parser skips its first word, the program's name.
    if (!parser_.parse(QStringList{QStringLiteral("sorvane-cli")} + args)) return bad(parser_.errorText());
    if (parser_.isSet(QStringLiteral("help"))) {
        out(usage());
        return 0;
    }
    // Sets the flag but does not clear it, so a --no-cache given before the command stays in
    // force.
    if (parser_.isSet(QStringLiteral("no-cache"))) set_no_cache(true);
    operands_ = parser_.positionalArguments();
    if (operands_.size() < min_operands) return bad(QStringLiteral("missing argument"));
    if (max_operands >= 0 && operands_.size() > max_operands)
        return bad(QStringLiteral("unexpected argument: ") + operands_.at(max_operands));
    return std::nullopt;
}

std::optional<QString> Args::optional_value(const QString& name) const {
    if (!is_set(name)) return std::nullopt;
    return parser_.value(name);
}

QString Args::usage() const {
    QString text = QStringLiteral("usage: sorvane-cli ") + synopsis_ + QLatin1Char('\n');
    if (!about_.isEmpty())
        text += QLatin1Char('\n') + about_ + (about_.endsWith(QLatin1Char('\n')) ? "" : "\n");
    QStringList heads;
    qsizetype width = 0;
    for (const QCommandLineOption& o : options_) {
        QStringList forms;
        for (const QString& n : o.names()) forms << (n.size() == 1 ? "-" : "--") + n;
        QString head = forms.join(QStringLiteral(", "));
        if (!o.valueName().isEmpty()) head += QLatin1Char(' ') + o.valueName();
        // "-h, --help" and "--no-cache" take 10 characters each; with nothing longer, the
        // descriptions start after 2 + 12 columns.
        width = std::max(width, head.size());
        heads << head;
    }
    text += QStringLiteral("\noptions:\n");
    for (qsizetype i = 0; i < options_.size(); ++i)
        text += QStringLiteral("  ") + heads[i].leftJustified(width + 2) + options_[i].description() +
                QLatin1Char('\n');
    return text;
}

int Args::bad(const QString& problem) const {
    if (!problem.isEmpty()) err(problem + QLatin1Char('\n'));
    err(usage());
    return 2;
}

} // namespace sorvane::cli
