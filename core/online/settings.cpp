#include "core/online/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <map>
#include <mutex>
#include <optional>

namespace sorvane {

namespace {

// The real services; every one can be pointed elsewhere (mock servers in tests).
const std::map<QString, QString>& defaults() {
    static const std::map<QString, QString> table = {
        {"SORVANE_MUSICBRAINZ_URL", "https://musicbrainz.org"},
        {"SORVANE_COVERART_URL", "https://coverartarchive.org"},
        {"SORVANE_DISCOGS_API_URL", "https://api.discogs.com"},
        {"SORVANE_DISCOGS_WEB_URL", "https://www.discogs.com"},
        {"SORVANE_SPOTIFY_ACCOUNTS_URL", "https://accounts.spotify.com"},
        {"SORVANE_SPOTIFY_API_URL", "https://api.spotify.com"},
        {"SORVANE_ACOUSTID_URL", "https://api.acoustid.org"},
        // The maker's address inside the User-Agent texts; the installation sets the real one.
        {"SORVANE_CONTACT_EMAIL", "contact@sorvane.example"},
        // The maker's website, manuals and update endpoint: reserved names until an
        // installation sets them, so a build never reaches a real host by itself.
        {"SORVANE_WEBSITE_URL", "https://www.sorvane.example"},
        {"SORVANE_MANUAL_URL_DE", "https://www.sorvane.example/handbuch"},
        {"SORVANE_MANUAL_URL_EN", "https://www.sorvane.example/manual"},
        {"SORVANE_UPDATE_VERSION_URL", "https://updates.sorvane.example/version.json"},
        {"SORVANE_UPDATE_DOWNLOAD_WIN", "https://updates.sorvane.example/Sorvane-win.zip"},
        {"SORVANE_UPDATE_DOWNLOAD_MAC", "https://updates.sorvane.example/Sorvane-mac.dmg"},
        // Pages the connection dialogs open on a click.
        {"SORVANE_SPOTIFY_DASHBOARD_URL", "https://developer.spotify.com/dashboard"},
        {"SORVANE_ACOUSTID_SITE_URL", "https://acoustid.org"},
    };
    return table;
}

std::mutex g_mutex;
QString g_path_override;
std::optional<QJsonObject> g_file_cache;

QString program_dir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // Without an application object (plain library use) ask the kernel for our executable.
    return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

QString path_locked() {
    if (!g_path_override.isEmpty()) return g_path_override;
    return program_dir() + u'/' + QString::fromLatin1(SETTINGS_FILE_NAME);
}

// Reads the settings file once; a missing or unreadable file counts as empty.
const QJsonObject& file_values_locked() {
    if (!g_file_cache) {
        QJsonObject obj;
        QFile f(path_locked());
        if (f.open(QIODevice::ReadOnly)) {
            const QJsonDocument doc = QJsonDocument::fromJson(f.readAll());
            if (doc.isObject()) obj = doc.object();
        }
        g_file_cache = obj;
    }
    return *g_file_cache;
}

std::optional<QString> configured(const QString& name) {
    const QByteArray env = qgetenv(name.toLatin1().constData());
    if (!env.isEmpty()) return QString::fromUtf8(env);
    std::lock_guard lock(g_mutex);
    const QJsonValue v = file_values_locked().value(name);
    if (v.isString() && !v.toString().isEmpty()) return v.toString();
    return std::nullopt;
}

} // namespace

QString setting(const QString& name, const QString& fallback) {
    if (auto v = configured(name)) return *v;
    return fallback;
}

QString setting(const QString& name) {
    const auto& table = defaults();
    const auto it = table.find(name);
    return setting(name, it == table.end() ? QString() : it->second);
}

QString service_url(const QString& name) {
    QString url = setting(name).trimmed();
    while (url.endsWith(u'/')) url.chop(1);
    return url;
}

QString settings_file_path() {
    std::lock_guard lock(g_mutex);
    return path_locked();
}

void set_settings_file_path(const QString& path) {
    std::lock_guard lock(g_mutex);
    g_path_override = path;
    g_file_cache.reset();
}

} // namespace sorvane
