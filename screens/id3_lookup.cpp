#include "screens/id3_screen.h"

namespace sorvane {

void Id3Screen::_id3_online_lookup() {}
void Id3Screen::_id3_acoustid_lookup() {}
void Id3Screen::_discogs_auth_dialog() {}
void Id3Screen::_spotify_auth_dialog() {}

} // namespace sorvane
