#include "app/app.h"

namespace sorvane {

// The update check and help dialog arrive with their own work; the entries exist already.
void App::_check_for_updates() {}
void App::_show_help() {}

} // namespace sorvane
