#include "screens/batch_screen.h"

namespace sorvane {

void BatchScreen::_id3_calc_replaygain() {}
void BatchScreen::_id3_lufs_compare() {}
void BatchScreen::_id3_csv_export() {}
void BatchScreen::_id3_csv_import() {}
void BatchScreen::_id3_rekordbox_export() {}
void BatchScreen::_id3_traktor_export() {}
void BatchScreen::_id3_serato_export() {}

} // namespace sorvane
