#include "screens/batch_screen.h"

namespace sorvane {

void BatchScreen::_id3_tag_all() {}
void BatchScreen::_id3_cover_all() {}

} // namespace sorvane
