/*
 * Serialises a tree of XmlElement into UTF-8 bytes. xml_document puts the declaration first and
 * hands the root to write_element, which walks the tree depth first and appends to one shared
 * buffer. Attribute values pass through xml_attribute_escape on the way; element and attribute
 * names are written as they stand, so callers must pass valid XML names.
 */
#include "core/library/export_xml.h"

namespace sorvane {

QString xml_attribute_escape(const QString& value) {
    QString out;
    out.reserve(value.size());
    const qsizetype n = value.size();
    for (qsizetype i = 0; i < n; ++i) {
        const QChar c = value[i];
        const char16_t u = c.unicode();
        // Surrogates are settled before the switch, so a valid pair is copied as one unit and the
        // loop steps over its second half.
        if (QChar::isHighSurrogate(u)) {
            if (i + 1 < n && QChar::isLowSurrogate(value[i + 1].unicode())) {
                out += c;
                out += value[++i];
            }
            continue; // a lone half cannot be written as UTF-8
        }
        if (QChar::isLowSurrogate(u)) continue;
        switch (u) {
        case u'&':
            out += QLatin1String("&amp;");
            break;
        case u'<':
            out += QLatin1String("&lt;");
            break;
        case u'>':
            out += QLatin1String("&gt;");
            break;
        case u'"':
            out += QLatin1String("&quot;");
            break;
        case u'\t':
            out += QLatin1String("&#9;");
            break;
        case u'\n':
            out += QLatin1String("&#10;");
            break;
        case u'\r':
            out += QLatin1String("&#13;");
            break;
        default:
            if (u < 0x20 || u == 0xFFFE || u == 0xFFFF) break; // not allowed in XML 1.0
            out += c;
        }
    }
    return out;
}

namespace {

void write_element(QByteArray& out, const XmlElement& e, int depth, const QByteArray& newline) {
    // The break comes before the element, not after it, which is why the output ends right behind
    // the root.
    out += newline;
    out += QByteArray(depth * 2, ' ');
    out += '<';
    out += e.name.toUtf8();
    for (const auto& [k, v] : e.attributes) {
        out += ' ';
        out += k.toUtf8();
        out += "=\"";
        out += xml_attribute_escape(v).toUtf8();
        out += '"';
    }
    // An element without children ends here, so it gets no closing tag.
    if (e.children.empty()) {
        out += " />";
        return;
    }
    out += '>';
    for (const XmlElement& c : e.children) write_element(out, c, depth + 1, newline);
    out += newline;
    out += QByteArray(depth * 2, ' ');
    out += "</";
    out += e.name.toUtf8();
    out += '>';
}

} // namespace

QByteArray xml_document(const XmlElement& root, const QByteArray& newline) {
    QByteArray out = "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    write_element(out, root, 0, newline);
    return out;
}

} // namespace sorvane
