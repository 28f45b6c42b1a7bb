#pragma once
// The small credential files in the user's home folder: owner-only from the first
// byte, replaced atomically.
#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <utility>
#include <vector>

namespace sorvane {

inline constexpr const char* DISCOGS_TOKEN_FILE = ".sorvane_discogs_token.json";
inline constexpr const char* SPOTIFY_CREDS_FILE = ".sorvane_spotify.json";
inline constexpr const char* ACOUSTID_KEY_FILE = ".sorvane_acoustid.json";

// `name` inside the home folder named by HOME.
QString home_file(const QString& name);

// Writes `data` to `path` atomically, owner-only (0600) from the temporary's first byte.
// Throws OnlineError; the old file stays as it was on failure. The message names the
// file, never the contents.
void write_private_file(const QString& path, const QByteArray& data);

// A JSON object with text fields in the given order, one line, ", " and ": " separators.
QByteArray json_text_object(const std::vector<std::pair<QString, QString>>& fields);

// The JSON object in `path`; nothing when the file is missing, unreadable or not an object.
std::optional<QJsonObject> read_json_file(const QString& path);

// A text member of a stored object: empty when absent; nothing when present but not text.
std::optional<QString> stored_text(const QJsonObject& obj, const QString& name);

} // namespace sorvane
