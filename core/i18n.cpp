/*
 * Supplies interface texts in the current language and keeps the JSON settings file. A call to _
 * goes through lookup, which takes a copy of the language code and searches the catalogue, and
 * then through format_named if values were given. The language sits behind an atomic pointer, so
 * workers can read it while another thread changes it. Settings are not cached: a read opens the
 * file again, and a save reads the whole object, changes one key and writes everything back as one
 * line through json_one_line.
 */
#include "core/i18n.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <atomic>
#include <charconv>
#include <cmath>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <vector>

// Kept outside the namespace because Q_INIT_RESOURCE declares a global function; used inside
// sorvane it would refer to a name that does not exist there and fail to link.
static void init_catalogue_resources() {
    Q_INIT_RESOURCE(catalogue);
}

namespace sorvane {

namespace {

using Table = QHash<QString, QString>;

struct Catalogue {
    QHash<QString, Table> tables;
    Catalogue() {
        // Must come before the first ":/i18n/" path is opened, since the files are found only once
        // the resource is registered.
        init_catalogue_resources();
        for (const QString& code : LANG_CODES) {
            QFile f(QStringLiteral(":/i18n/%1.json").arg(code));
            Table t;
            if (f.open(QIODevice::ReadOnly)) {
                const QJsonObject obj = QJsonDocument::fromJson(f.readAll()).object();
                // A value that is not a string turns into empty text, which lookup treats like a
                // missing entry.
                for (auto it = obj.begin(); it != obj.end(); ++it) t.insert(it.key(), it.value().toString());
            }
            // Inserted even when the file could not be opened or parsed. The language then counts
            // as known with an empty table, and each key falls back to German.
            tables.insert(code, t);
        }
    }
};

// Built once on first use; read-only afterwards, so lookups need no lock.
const Catalogue& catalogue() {
    // Initialisation of a local static is thread-safe, so workers that arrive together wait for
    // one finished table.
    static const Catalogue c;
    return c;
}

// The current code is replaced whole; readers on workers take a consistent copy.
std::atomic<const QString*> g_lang{new QString(QStringLiteral("de"))};

QString lookup(const QString& key) {
    const Catalogue& c = catalogue();
    // Copied once, so a language change during the lookup cannot mix two languages in the choice
    // of table.
    const QString lang = current_lang();
    const Table& table = c.tables.contains(lang) ? c.tables[lang] : c.tables[QStringLiteral("de")];
    QString text = table.value(key);
    // Empty counts as missing, so an untranslated entry shows the German text and not a blank
    // label.
    if (text.isEmpty()) text = c.tables[QStringLiteral("de")].value(key);
    if (text.isEmpty()) return key;
    return text;
}

// Calls itself for array elements and json_one_line for objects, which calls back here, so nesting
// of any depth keeps the same one-line form.
void append_json(QByteArray& out, const QJsonValue& v) {
    switch (v.type()) {
    case QJsonValue::Null:
    case QJsonValue::Undefined:
        out += "null";
        break;
    case QJsonValue::Bool:
        out += v.toBool() ? "true" : "false";
        break;
    case QJsonValue::Double: {
        const QVariant var = v.toVariant();
        // Numbers held as integers are written as plain digits. Sent through float_text, 7 would
        // become "7.0" and values beyond 2^53 could lose digits.
        if (var.typeId() == QMetaType::LongLong || var.typeId() == QMetaType::Int)
            out += QByteArray::number(var.toLongLong());
        else
            out += float_text(v.toDouble()).toLatin1();
        break;
    }
    case QJsonValue::String:
        out += json_string(v.toString(), true);
        break;
    case QJsonValue::Array: {
        out += '[';
        const QJsonArray a = v.toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            if (i) out += ", ";
            append_json(out, a.at(i));
        }
        out += ']';
        break;
    }
    case QJsonValue::Object:
        out += json_one_line(v.toObject());
        break;
    }
}

} // namespace

Arg::Arg(QString n, double v) : name(std::move(n)), value(float_text(v)) {}

// Takes the shortest digits that read back as the same double, then places the point by hand. The
// non-finite values leave first because their text has no exponent to split off.
QString float_text(double v) {
    if (std::isnan(v)) return QStringLiteral("nan");
    if (std::isinf(v)) return v < 0 ? QStringLiteral("-inf") : QStringLiteral("inf");
    char buf[64];
    auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
    std::string sci(buf, res.ptr);
    // sci: [-]d[.ddd]e(+|-)XX
    const bool neg = sci[0] == '-';
    if (neg) sci.erase(0, 1);
    const auto epos = sci.find('e');
    std::string mant = sci.substr(0, epos);
    const int exp = std::stoi(sci.substr(epos + 1));
    std::string digits;
    for (char c : mant)
        if (c != '.') digits += c;
    std::string out;
    // Plain notation covers exponents -4 to 15. 30 arrives as "3e+01" and is padded to "30.0";
    // 12.5 has digits 125 and exponent 1, so it splits into "12" and "5"; 0.0001 gets three zeros
    // after the point. 1e16 and 0.00001 take the other branch as "1e+16" and "1e-05".
    if (exp >= -4 && exp < 16) {
        if (exp >= 0) {
            if ((int)digits.size() <= exp + 1) {
                out = digits + std::string(exp + 1 - digits.size(), '0') + ".0";
            } else {
                out = digits.substr(0, exp + 1) + "." + digits.substr(exp + 1);
            }
        } else {
            out = "0." + std::string(-exp - 1, '0') + digits;
        }
    } else {
        out = digits.substr(0, 1);
        if (digits.size() > 1) out += "." + digits.substr(1);
        char eb[16];
        std::snprintf(eb, sizeof eb, "e%c%02d", exp < 0 ? '-' : '+', std::abs(exp));
        out += eb;
    }
    if (neg) out.insert(0, "-");
    return QString::fromLatin1(out.c_str());
}

// Works on UTF-16 units. The continue statements in the switch belong to the for loop, so a
// character with a short escape skips the range checks below.
QByteArray json_string(const QString& s, bool ascii_only) {
    QByteArray out = "\"";
    auto escape = [&out](ushort u) {
        char buf[8];
        std::snprintf(buf, sizeof buf, "\\u%04x", u);
        out += buf;
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const ushort u = s.at(i).unicode();
        switch (u) {
        case '"':
            out += "\\\"";
            continue;
        case '\\':
            out += "\\\\";
            continue;
        case '\n':
            out += "\\n";
            continue;
        case '\r':
            out += "\\r";
            continue;
        case '\t':
            out += "\\t";
            continue;
        case '\b':
            out += "\\b";
            continue;
        case '\f':
            out += "\\f";
            continue;
        default:
            break;
        }
        if (u >= 0x20 && u < 0x7f) {
            out += char(u);
        } else if (ascii_only || u < 0x20) {
            escape(u);
        } else if (QChar::isHighSurrogate(u) && i + 1 < s.size() && s.at(i + 1).isLowSurrogate()) {
            // Both halves are converted together, as a single surrogate has no UTF-8 form; the
            // extra ++i skips the second half.
            out += s.mid(i, 2).toUtf8();
            ++i;
        } else if (QChar::isSurrogate(u)) {
            escape(u);
        } else {
            out += QString(QChar(u)).toUtf8();
        }
    }
    out += '"';
    return out;
}

QString current_lang() {
    // The acquire load pairs with the exchange in set_current_lang, so a reader that sees the new
    // pointer also sees the finished string behind it.
    return *g_lang.load(std::memory_order_acquire);
}

void set_current_lang(const QString& code) {
    // A worker may still be reading the old value, so it is kept (reachable) for the
    // rest of the run; the language changes at most a few times per run.
    // (Never destroyed either: a detached worker may still run while the process exits.)
    static std::mutex retired_mutex;
    static auto* retired = new std::vector<const QString*>;
    // The exchange gives each old pointer to exactly one caller, so simultaneous changes retire
    // every string once; the lock guards only the list.
    const QString* old = g_lang.exchange(new QString(code), std::memory_order_acq_rel);
    std::lock_guard<std::mutex> lock(retired_mutex);
    retired->push_back(old);
}

QString config_path() {
    return QDir(qEnvironmentVariable("HOME", QDir::homePath()))
        .filePath(QStringLiteral(".sorvane_config.json"));
}

// A missing, unreadable or malformed file, or one whose top level is no object, yields an empty
// object, so callers need no error path.
static QJsonObject read_config_object() {
    QFile f(config_path());
    if (!f.open(QIODevice::ReadOnly)) return {};
    QJsonParseError err;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &err);
    if (err.error != QJsonParseError::NoError || !doc.isObject()) return {};
    return doc.object();
}

void load_lang() {
    const QJsonObject obj = read_config_object();
    const QJsonValue v = obj.value(QStringLiteral("lang"));
    // Any string is accepted, even a code without a table; lookup then uses the German one. A
    // missing or non-string value leaves the current language as it is.
    if (v.isString()) set_current_lang(v.toString());
}

void save_lang(const QString& code) {
    set_current_lang(code);
    QJsonObject obj = read_config_object();
    obj.insert(QStringLiteral("lang"), code);
    try {
        write_file_atomic(config_path(), json_one_line(obj));
    } catch (const std::exception&) {
        // not saved: the choice holds for this session only
    }
}

QJsonValue read_setting(const QString& key) {
    return read_config_object().value(key);
}

bool save_setting(const QString& key, const QJsonValue& value) {
    QJsonObject obj = read_config_object();
    obj.insert(key, value);
    try {
        write_file_atomic(config_path(), json_one_line(obj));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

// QJsonObject iterates in key order, so the same content gives the same text whatever order the
// keys were inserted in: {"a": 1, "b": true}.
QByteArray json_one_line(const QJsonObject& obj) {
    QByteArray out = "{";
    bool first = true;
    for (auto it = obj.begin(); it != obj.end(); ++it) {
        if (!first) out += ", ";
        first = false;
        out += json_string(it.key(), true);
        out += ": ";
        append_json(out, it.value());
    }
    out += '}';
    return out;
}

QString _(const QString& key) {
    return lookup(key);
}

QString _(const QString& key, std::initializer_list<Arg> values) {
    const QString text = lookup(key);
    // An empty list behaves like no values at all: the text is not parsed and "{{" stays doubled.
    if (values.size() == 0) return text;
    return format_named(text, values);
}

// One pass from left to right: with n = 3, "{n} of {{x}}" becomes "3 of {x}".
QString format_named(const QString& text, std::initializer_list<Arg> values) {
    QString out;
    out.reserve(text.size() + 16);
    const qsizetype n = text.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = text[i];
        if (c == u'{') {
            // The doubled brace has to be tested first, otherwise "{{" would be read as the start
            // of a placeholder.
            if (i + 1 < n && text[i + 1] == u'{') {
                out += u'{';
                ++i;
                continue;
            }
            const qsizetype close = text.indexOf(u'}', i + 1);
            if (close < 0) throw std::invalid_argument("single '{' in format text");
            const QString name = text.mid(i + 1, close - i - 1);
            const Arg* found = nullptr;
            // The loop does not stop at a match, so the last value wins if a name is given twice.
            for (const Arg& a : values)
                if (a.name == name) found = &a;
            if (!found) throw std::out_of_range(("no value for placeholder " + name).toStdString());
            out += found->value;
            // Scanning goes on after the closing brace of the text, never inside the inserted
            // value, so a file name containing braces comes out unchanged.
            i = close;
        } else if (c == u'}') {
            // A doubled closing brace gives one; a single one is also kept and raises no error,
            // unlike a lone opening brace.
            if (i + 1 < n && text[i + 1] == u'}') ++i;
            out += u'}';
        } else {
            out += c;
        }
    }
    return out;
}

QString catalogue_text(const QString& lang, const QString& key) {
    const Catalogue& c = catalogue();
    // Tests for presence, not for content: an entry stored as empty text counts as present here,
    // while lookup would pass over it.
    if (!c.tables.contains(lang) || !c.tables[lang].contains(key)) return {};
    return c.tables[lang].value(key);
}

QStringList catalogue_keys(const QString& lang) {
    // The keys come from a hash and have no fixed order; an unknown language gives an empty list.
    return catalogue().tables.value(lang).keys();
}

} // namespace sorvane
