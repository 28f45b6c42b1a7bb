/*
 * Finds, writes and reads small JSON files in the home folder. Text built by json_text_object goes
 * to disk through write_private_file; on the way back read_json_file yields the object and
 * stored_text checks one member at a time. Reading reports a damaged file as an empty optional,
 * while a failed write throws.
 */
#include "core/online/credentials.h"
#include "core/online/http.h"
#include "platform/atomic_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

namespace sorvane {

QString home_file(const QString& name) {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QDir::homePath();
    return QDir(home).filePath(name);
}

void write_private_file(const QString& path, const QByteArray& data) {
    try {
        write_file_atomic(path, data, 0600);
    } catch (const std::exception& e) {
        // the reason names the file, never the contents
        throw OnlineError(
            QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), QString::fromUtf8(e.what())));
    }
}

QByteArray json_text_object(const std::vector<std::pair<QString, QString>>& fields) {
    QByteArray out = "{";
    bool first = true;
    for (const auto& [name, value] : fields) {
        if (!first) out += ", ";
        first = false;
        out += json_quote(name) + ": " + json_quote(value);
    }
    out += '}';
    return out;
}

std::optional<QJsonObject> read_json_file(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return std::nullopt;
    QJsonParseError perr;
    const QJsonDocument doc = QJsonDocument::fromJson(f.readAll(), &perr);
    if (perr.error != QJsonParseError::NoError || !doc.isObject()) return std::nullopt;
    return doc.object();
}

std::optional<QString> stored_text(const QJsonObject& obj, const QString& name) {
    const QJsonValue v = obj.value(name);
    // A JSON null counts as absent and gives an empty text; a number such as 5 gives nothing, so a
    // caller can tell a missing member from a malformed one.
    if (v.isUndefined() || v.isNull()) return QString();
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

} // namespace sorvane
