#include "screens/batch_screen.h"

namespace sorvane {

void BatchScreen::_id3_analyse_all() {}
void BatchScreen::_id3_batch_rename() {}
void BatchScreen::_id3_batch_rename_undo() {}
void BatchScreen::_id3_batch_set() {}
void BatchScreen::_id3_genre_normalize() {}
void BatchScreen::_id3_auto_sort() {}
void BatchScreen::_id3_camelot_wheel() {}
void BatchScreen::_id3_harmonic_sort() {}
void BatchScreen::_id3_find_dupes() {}

} // namespace sorvane
