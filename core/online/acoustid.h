#pragma once
// AcoustID: identify a file by its sound (fpcalc), then complete it from MusicBrainz.
#include "core/online/lookup.h"

#include <QString>
#include <optional>

namespace sorvane {

// The user's AcoustID application key; empty when none is stored.
QString _acoustid_api_key();

// Reads ~/.sorvane_acoustid.json and holds its key (empty on any failure); returns it.
QString _acoustid_load_key();
// Holds the key, then writes the key file. Throws OnlineError when it cannot be written.
void _acoustid_save_key(const QString& key);

// The fpcalc program: the SORVANE_FPCALC setting, beside ffmpeg, on the search path,
// then the usual install folders. Nothing when none is found.
std::optional<QString> _find_fpcalc();

// Fingerprints `path` and looks it up. Nothing when AcoustID knows no match; throws
// OnlineError for a missing or failing fpcalc and for failures of the AcoustID request.
std::optional<LookupResult> acoustid_lookup(const QString& path, const QString& api_key);

} // namespace sorvane
