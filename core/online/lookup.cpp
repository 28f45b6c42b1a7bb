/*
 * Reaches the fields of a lookup record by name and writes the record as JSON. One table pairs
 * each name with a pointer to its data member; value() and set() both search it, while
 * to_json_line() walks FIELDS and reads each entry through value(). A new field needs an entry in
 * both lists.
 */
#include "core/online/lookup.h"
#include "core/online/http.h"

#include <utility>

namespace sorvane {

const QStringList LookupResult::FIELDS = {
    "title", "artist", "album",  "albumartist", "date",     "tracknumber", "genre",
    "bpm",   "key",    "energy", "comment",     "_display", "_release_id", "_cover_url",
};

namespace {

QString LookupResult::*member(const QString& field) {
    // A name listed in FIELDS but absent here would still be written by to_json_line(), as an
    // empty text.
    static const std::pair<const char*, QString LookupResult::*> table[] = {
        {"title", &LookupResult::title},
        {"artist", &LookupResult::artist},
        {"album", &LookupResult::album},
        {"albumartist", &LookupResult::albumartist},
        {"date", &LookupResult::date},
        {"tracknumber", &LookupResult::tracknumber},
        {"genre", &LookupResult::genre},
        {"bpm", &LookupResult::bpm},
        {"key", &LookupResult::key},
        {"energy", &LookupResult::energy},
        {"comment", &LookupResult::comment},
        {"_display", &LookupResult::_display},
        {"_release_id", &LookupResult::_release_id},
        {"_cover_url", &LookupResult::_cover_url},
    };
    for (const auto& [name, ptr] : table)
        if (field == QLatin1String(name)) return ptr;
    return nullptr;
}

} // namespace

QString LookupResult::value(const QString& field) const {
    auto m = member(field);
    return m ? this->*m : QString();
}

void LookupResult::set(const QString& field, const QString& v) {
    // An unknown name changes nothing and raises no error.
    if (auto m = member(field)) this->*m = v;
}

QByteArray LookupResult::to_json_line() const {
    QByteArray out = "{";
    bool first = true;
    // Empty fields are written too, so every line carries the same names in the same order.
    for (const QString& f : FIELDS) {
        if (!first) out += ", ";
        first = false;
        out += json_quote(f);
        out += ": ";
        out += json_quote(value(f));
    }
    out += '}';
    return out;
}

} // namespace sorvane
