#pragma once
// Spotify: client-credentials token, track search with audio features, stored credentials.
#include "core/online/lookup.h"

#include <QString>
#include <optional>

namespace sorvane {

// The credentials the user entered; Spotify counts as connected when both are non-empty.
QString _spotify_client_id();
QString _spotify_client_secret();

// Reads ~/.sorvane_spotify.json; true when both texts are non-empty. Any failure leaves
// the held texts as they are.
bool _spotify_load_creds();
// Holds the texts at once, then writes the file (also with two empty texts). Throws
// OnlineError when it cannot be written.
void _spotify_save_creds(const QString& client_id, const QString& client_secret);

// True when a usable access token is held, fetching one when needed. A token is used
// for a fixed hour less one minute from the moment it was fetched.
bool _spotify_ensure_token();
// Forgets the access token in memory (tests, and a fresh start after a clock change).
void _spotify_forget_token();

// The first track found for artist and title, or nothing; search failures (time-out
// or HTTP) reach the caller unchanged.
std::optional<LookupResult> spotify_search(const QString& artist, const QString& title);

// Key name from Spotify's pitch class and mode ("C#m" for 1 and 0); empty for -1 or out of range.
QString spotify_key_name(int key, int mode);
// Tempo rounded to a whole number, a half going to the even neighbour.
long long round_half_even(double x);

} // namespace sorvane
