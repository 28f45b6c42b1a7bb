#pragma once
// Qt's own texts (standard buttons, file dialogs) in the interface language.
#include <QString>

namespace sorvane {

// Loads Qt's translation for `lang` into the running application; false when the
// installation has none (the texts then stay English). English needs none.
bool install_qt_translations(const QString& lang);

} // namespace sorvane
