#pragma once
// The record in which every online lookup hands over a found track.
#include <QByteArray>
#include <QString>
#include <QStringList>

namespace sorvane {

struct LookupResult {
    // Fields named like the tag map's; only these are ever copied into tags.
    QString title, artist, album, albumartist, date, tracknumber, genre, bpm, key, energy, comment;
    // Steering only: the results list line, the Cover Art Archive release, a direct cover.
    QString _display, _release_id, _cover_url;

    // Every field name in record order.
    static const QStringList FIELDS;
    // The value of a field by name; unknown names read as empty.
    QString value(const QString& field) const;
    void set(const QString& field, const QString& value);

    // One line of JSON with every field, in record order (UTF-8, not escaped beyond JSON).
    QByteArray to_json_line() const;

    bool operator==(const LookupResult&) const = default;
};

} // namespace sorvane
