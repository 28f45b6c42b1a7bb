/*
 * Finds no ffmpeg: the lookup returns empty text, so FFMPEG stays empty.
 */
#include "audio/ffmpeg.h"

namespace sorvane {
QString FFMPEG;
QString _find_ffmpeg() { return {}; }
void init_ffmpeg() { FFMPEG = _find_ffmpeg(); }
} // namespace sorvane
