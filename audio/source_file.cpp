#include "audio/source_file.h"

#include <QFileInfo>
#include <stdexcept>

namespace sorvane {

bool is_regular_file(const QString& path) {
    // QFileInfo stats without opening, so a pipe is never waited on; FIFOs, sockets and
    // devices are not "files" to it.
    const QFileInfo fi(path);
    return fi.isFile();
}

void require_regular_source(const QString& path) {
    const QFileInfo fi(path);
    if (fi.exists() && !fi.isFile()) throw std::runtime_error("keine reguläre Datei");
}

} // namespace sorvane
