#pragma once
// The one rule for reading a text as a decimal number, wherever a tag or a cell is read as a
// number: optional blanks, an optional sign, digits with an optional fraction, optional
// blanks. "nan", "inf", "1e3", "0x10" and "128,5" are not numbers (QString::toDouble
// accepts some of them, and a NaN key would break every sort).
#include <QString>
#include <optional>

namespace sorvane {

std::optional<double> parse_decimal(const QString& text);
// The number, or 0 when the text is not one.
inline double decimal_or_zero(const QString& text) {
    return parse_decimal(text).value_or(0.0);
}

} // namespace sorvane
