#include "screens/batch_screen.h"

namespace sorvane {

void BatchScreen::build(QWidget*) {}

} // namespace sorvane
