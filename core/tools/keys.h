#pragma once
// Musical key names and the Camelot wheel codes DJs use for harmonic mixing.
#include <QString>
#include <array>
#include <utility>

namespace sorvane {

// The twelve pitch classes from C upwards; only sharps. A minor key appends "m".
inline constexpr std::array<const char*, 12> _KEY_NAMES = {"C",  "C#", "D",  "D#", "E",  "F",
                                                           "F#", "G",  "G#", "A",  "A#", "B"};

// Key name to Camelot code, in table order: majors, minors, flat majors, flat minors.
inline constexpr std::array<std::pair<const char*, const char*>, 34> _CAMELOT_MAP = {{
    {"C", "8B"},    {"C#", "3B"},   {"D", "10B"},  {"D#", "5B"},  {"E", "12B"},  {"F", "7B"},
    {"F#", "2B"},   {"G", "9B"},    {"G#", "4B"},  {"A", "11B"},  {"A#", "6B"},  {"B", "1B"},
    {"Cm", "5A"},   {"C#m", "12A"}, {"Dm", "7A"},  {"D#m", "2A"}, {"Em", "9A"},  {"Fm", "4A"},
    {"F#m", "11A"}, {"Gm", "6A"},   {"G#m", "1A"}, {"Am", "8A"},  {"A#m", "3A"}, {"Bm", "10A"},
    {"Db", "3B"},   {"Eb", "5B"},   {"Gb", "2B"},  {"Ab", "4B"},  {"Bb", "6B"},  {"Dbm", "12A"},
    {"Ebm", "2A"},  {"Gbm", "11A"}, {"Abm", "1A"}, {"Bbm", "3A"},
}};

// Camelot code of a key text (trimmed, exact case), or the empty text.
QString camelot_code(const QString& key_text);
// First key name in table order with this code (so the sharp spelling), or the empty text.
QString camelot_key_name(const QString& code);

} // namespace sorvane
