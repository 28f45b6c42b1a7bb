#pragma once
// Normalized and converted copies keep the source's tags and cover wherever the output's
// format can hold them. Called on the finished output while it is still the temporary
// beside its target, so a failure here leaves no file behind and the target untouched.
#include <QString>

namespace sorvane {

enum class CarryFor {
    Normalized, // the loudness changed: the source's ReplayGain values no longer hold
    Converted,  // the same audio: everything is carried
};

// Copies the tags of `src` into `out_temp` (whose extension names the output format):
// MP3 and WAV through the tag writer (the editor's fields, ReplayGain and the cover);
// FLAC, Ogg, Opus, M4A and AIFF through an ffmpeg remux that copies the audio untouched
// (skipped when ffmpeg is missing); raw AAC holds no tags. Throws std::runtime_error
// with the reason when the tags cannot be written.
void carry_tags(const QString& src, const QString& out_temp, CarryFor why);

} // namespace sorvane
