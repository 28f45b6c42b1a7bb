#pragma once
// Genre spellings: which texts name the same genre, and the well-known spelling of a genre.
#include <QString>

namespace sorvane {

// The form under which genre texts are grouped: case-folded, without white space and
// hyphens (any dash), "&" read as "and". "Hip Hop", "hip-hop" and "HipHop" give "hiphop";
// "Drum & Bass" and "Drum and Bass" give "drumandbass".
QString genre_group_key(const QString& genre);

// The well-known spelling (the ID3v1 genre list and the common DJ genres) of the genre whose
// group key matches `genre`'s, or the empty text: "hip hop" gives "Hip-Hop", "edm" "EDM".
QString known_genre_name(const QString& genre);

} // namespace sorvane
