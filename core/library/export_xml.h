#pragma once
// A small XML writer for the DJ-software exports. The files need a layout Qt's stream
// writer cannot give: two spaces per level, one element a line, the "<E />" empty form,
// attributes in a fixed order, the platform's line break and none after the root.
#include <QByteArray>
#include <QString>
#include <utility>
#include <vector>

namespace sorvane {

struct XmlElement {
    QString name;
    std::vector<std::pair<QString, QString>> attributes; // written in this order
    std::vector<XmlElement> children;

    XmlElement& attr(const QString& key, const QString& value) {
        attributes.emplace_back(key, value);
        return *this;
    }
    XmlElement& add(XmlElement child) {
        children.push_back(std::move(child));
        return children.back();
    }
};

inline XmlElement xml_element(const QString& name) {
    XmlElement e;
    e.name = name;
    return e;
}

// An attribute value escaped for XML: & < > " as entity references, tab, line feed and
// carriage return as character references. Characters XML 1.0 cannot carry (other C0
// controls, U+FFFE, U+FFFF, lone surrogates) are left out, so the file always parses.
QString xml_attribute_escape(const QString& value);

// The declaration, then the tree, in UTF-8 without a byte-order mark; `newline` between
// lines, nothing after the root's end tag.
QByteArray xml_document(const XmlElement& root, const QByteArray& newline);

} // namespace sorvane
