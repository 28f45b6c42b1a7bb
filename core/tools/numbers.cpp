#include "core/tools/numbers.h"

#include <QLocale>

#include <cmath>
#include <string>

namespace sorvane {

std::optional<double> parse_decimal(const QString& text) {
    qsizetype i = 0, n = text.size();
    while (i < n && text[i].isSpace()) ++i;
    while (n > i && text[n - 1].isSpace()) --n;
    std::string plain; // ASCII only: other digits (Arabic-Indic and the like) are not numbers
    if (i < n && (text[i] == u'+' || text[i] == u'-')) plain += char(text[i++].unicode());
    int digits = 0;
    bool point = false;
    for (; i < n; ++i) {
        const char16_t c = text[i].unicode();
        if (c >= u'0' && c <= u'9') {
            plain += char(c);
            ++digits;
        } else if (c == u'.' && !point) {
            plain += '.';
            point = true;
        } else {
            return std::nullopt;
        }
    }
    if (digits == 0) return std::nullopt;
    // the C locale: the process locale (which QCoreApplication sets) may use a comma
    bool ok = false;
    const double v = QLocale::c().toDouble(QString::fromLatin1(plain.c_str()), &ok);
    if (!ok || !std::isfinite(v)) return std::nullopt;
    return v;
}

} // namespace sorvane
