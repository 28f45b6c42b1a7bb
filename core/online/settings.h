#pragma once
// Settings of the installation: service addresses, application credentials, the
// contact address and tool paths. A value comes from the environment first, then from
// the settings file beside the program, then from the built-in default.
//
// The settings file is a JSON object from name to text, with the names of the
// environment variables, e.g. {"SORVANE_DISCOGS_CONSUMER_KEY": "...",
// "SORVANE_CONTACT_EMAIL": "...", "SORVANE_FPCALC": "/opt/chromaprint/fpcalc"}.
#include <QString>

namespace sorvane {

// Name of the settings file that sits beside the program.
inline constexpr const char* SETTINGS_FILE_NAME = "sorvane_settings.json";

// Value of `name` (e.g. "SORVANE_MUSICBRAINZ_URL"); the built-in default when neither
// the environment nor the settings file has it, empty when there is none. Secrets
// (the Discogs consumer key and secret) have no built-in value.
QString setting(const QString& name);
// The same with a caller-supplied default for names the built-in table does not know.
QString setting(const QString& name, const QString& fallback);

// A base address of a service (scheme, host, optional port) without a trailing slash.
QString service_url(const QString& name);

// Path of the settings file in use: beside the running program unless replaced.
QString settings_file_path();
// Points the lookup at another settings file (tests) and forgets the cached contents;
// an empty path goes back to the file beside the program.
void set_settings_file_path(const QString& path);

} // namespace sorvane
