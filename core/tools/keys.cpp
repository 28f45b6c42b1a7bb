/*
 * Translates key names to Camelot codes and back by scanning one shared table in order.
 */
#include "core/tools/keys.h"

namespace sorvane {

QString camelot_code(const QString& key_text) {
    const QString k = key_text.trimmed();
    for (const auto& [name, code] : _CAMELOT_MAP)
        if (k == QLatin1String(name)) return QString::fromLatin1(code);
    return {};
}

// Unlike camelot_code, this does not trim its input, so " 8B" yields the empty text.
QString camelot_key_name(const QString& code) {
    for (const auto& [name, c] : _CAMELOT_MAP)
        if (code == QLatin1String(c)) return QString::fromLatin1(name);
    return {};
}

} // namespace sorvane
