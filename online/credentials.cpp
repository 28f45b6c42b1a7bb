/*
 * Replaces small private files as a whole, and builds and reads back flat JSON objects of text
 * fields. A write goes to a temporary beside the target, is flushed and then renamed over it;
 * failures there throw OnlineError, with the temporary removed. The reading side reports trouble
 * as an empty optional instead.
 */
#include "online/credentials.h"
#include "online/http.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace sorvane {

QString home_file(const QString& name) {
    QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty()) home = QDir::homePath();
    return QDir(home).filePath(name);
}

namespace {

OnlineError write_error(const QString& path, int err) {
    return OnlineError(QStringLiteral("%1: %2").arg(QFileInfo(path).fileName(), QString::fromLocal8Bit(std::strerror(err))));
}

} // namespace

void write_private_file(const QString& path, const QByteArray& data) {
    // In the target's own folder, because a rename cannot cross file systems.
    const QString tmp = QStringLiteral("%1.tmp-%2-%3")
                            .arg(path)
                            .arg(::getpid())
                            .arg(QRandomGenerator::system()->generate64(), 16, 16, QLatin1Char('0'));
    const QByteArray tmp_native = QFile::encodeName(tmp);
    // O_EXCL refuses a name that already exists; 0600 holds from creation, so there is no moment
    // with wider bits.
    const int fd = ::open(tmp_native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) throw write_error(path, errno);
    // `err` is taken by value before close and unlink can overwrite errno.
    auto fail = [&](int err) {
        ::close(fd);
        ::unlink(tmp_native.constData());
        return write_error(path, err);
    };
    qsizetype done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.constData() + done, size_t(data.size() - done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throw fail(errno);
        }
        done += n;
    }
    // The data must be on disk before the rename, or a crash could leave the target's name on
    // incomplete content.
    if (::fsync(fd) != 0) throw fail(errno);
    // Not through `fail`, which would close the descriptor a second time.
    if (::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp_native.constData());
        throw write_error(path, err);
    }
    if (::rename(tmp_native.constData(), QFile::encodeName(path).constData()) != 0) {
        const int err = errno;
        ::unlink(tmp_native.constData());
        throw write_error(path, err);
    }
}

// Keeps the given field order, where QJsonObject would sort by name; no fields give "{}".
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

// A missing or null field gives empty text, another type such as the number 5 gives nullopt.
std::optional<QString> stored_text(const QJsonObject& obj, const QString& name) {
    const QJsonValue v = obj.value(name);
    if (v.isUndefined() || v.isNull()) return QString();
    if (!v.isString()) return std::nullopt;
    return v.toString();
}

} // namespace sorvane
