#pragma once
// Message catalogue and the process-wide interface language.
#include <QJsonObject>
#include <QJsonValue>
#include <QString>
#include <QStringList>
#include <initializer_list>

namespace sorvane {

// The six interface languages, in the order of the language drop-down.
inline const QStringList LANG_CODES = {"de", "en", "es", "it", "pl", "ru"};

// One named value for a placeholder; numbers take their ordinary text form
// (whole numbers plainly, floating point as the shortest round-trip text, "2.0" not "2").
struct Arg {
    QString name;
    QString value;
    Arg(QString n, QString v) : name(std::move(n)), value(std::move(v)) {}
    Arg(QString n, const char* v) : name(std::move(n)), value(QString::fromUtf8(v)) {}
    Arg(QString n, int v) : name(std::move(n)), value(QString::number(v)) {}
    Arg(QString n, long v) : name(std::move(n)), value(QString::number(v)) {}
    Arg(QString n, long long v) : name(std::move(n)), value(QString::number(v)) {}
    Arg(QString n, unsigned v) : name(std::move(n)), value(QString::number(v)) {}
    Arg(QString n, unsigned long v) : name(std::move(n)), value(QString::number(v)) {}
    Arg(QString n, double v);
};

// Text form of a double as Python's str() gives it ("30.0", "0.0001", "1e-05", "inf").
QString float_text(double v);

// Current language code; "de" until load_lang() reads the settings file.
QString current_lang();
void set_current_lang(const QString& code);

// Reads ~/.sorvane_config.json (HOME from the environment) and takes its "lang".
void load_lang();
// Makes `code` current at once, then stores it, keeping every other key of the file.
void save_lang(const QString& code);
// Path of the settings file.
QString config_path();
// One value of the settings file (undefined when absent or the file is unreadable).
QJsonValue read_setting(const QString& key);
// Stores one value, keeping every other key of the file; false when it could not be written.
bool save_setting(const QString& key, const QJsonValue& value);

// Writes a JSON object the way the settings files are kept: one line, ", " and ": "
// separators, everything outside ASCII escaped as \uXXXX.
QByteArray json_one_line(const QJsonObject& obj);

// A JSON string literal as UTF-8. Quotes, backslashes, control characters and lone
// surrogates are escaped; with ascii_only, so is everything outside printable ASCII.
QByteArray json_string(const QString& s, bool ascii_only);

// Looks `key` up in the current language, German as fallback, the key itself last.
// Without values the stored text comes back unchanged (braces included); with values,
// {name} is replaced and doubled braces stand for single ones. A placeholder without a
// value throws std::out_of_range.
QString _(const QString& key);
QString _(const QString& key, std::initializer_list<Arg> values);

// The stored text of `key` in one language (no fallback); null when absent.
QString catalogue_text(const QString& lang, const QString& key);
// All keys of one language's table.
QStringList catalogue_keys(const QString& lang);

// Fills placeholders of `text` (the rule of `_` with values).
QString format_named(const QString& text, std::initializer_list<Arg> values);

} // namespace sorvane
