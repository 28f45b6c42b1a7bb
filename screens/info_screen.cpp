#include "screens/info_screen.h"

namespace sorvane {

void InfoScreen::build(QWidget*) {}

} // namespace sorvane
