#pragma once
// The contract with the external ffmpeg program.
#include <QString>

namespace sorvane {

// Path of ffmpeg found once at start-up by init_ffmpeg(); empty when none was found.
extern QString FFMPEG;

// Looks for ffmpeg (the program's own folder first) and returns its path or empty text.
QString _find_ffmpeg();
// Fixes FFMPEG for the run; called once at start-up.
void init_ffmpeg();

} // namespace sorvane
