#include "screens/id3_screen.h"

namespace sorvane {

void Id3Screen::build(QWidget*) {}

} // namespace sorvane
