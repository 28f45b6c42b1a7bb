#include "screens/id3_screen.h"

namespace sorvane {

void Id3Screen::_player_toggle() {}
void Id3Screen::_player_stop() {}
void Id3Screen::_player_open(const QString&) {}
void Id3Screen::_player_shutdown() {}

} // namespace sorvane
