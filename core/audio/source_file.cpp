#include "core/audio/source_file.h"

#include "platform/user_file.h"

#include <QFileInfo>
#include <stdexcept>

namespace sorvane {

bool is_regular_file(const QString& path) {
    return user_file_problem(path).isEmpty();
}

void require_regular_source(const QString& path) {
    // A missing file is left to the reader, which says so in its own words.
    const QFileInfo fi(path);
    if (!fi.exists()) return;
    const QString why = user_file_problem(path);
    if (!why.isEmpty()) throw std::runtime_error(why.toStdString());
}

} // namespace sorvane
