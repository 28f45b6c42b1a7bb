#include "core/audio/outfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <stdexcept>

namespace sorvane {

OutFile::OutFile(const QString& target) : target_(target) {
    try {
        file_.emplace(target);
        file_->close_temp();
        temp_ = file_->temp_path();
    } catch (const std::exception& e) {
        error_ = QString::fromUtf8(e.what());
        // A name of the temporary form in the target's folder, so the writer meets the
        // folder's own refusal; never created by us.
        const QFileInfo fi(target);
        temp_ = fi.dir().filePath(QStringLiteral(".%1.sorvane-%2-failed.%3")
                                      .arg(fi.completeBaseName())
                                      .arg(QCoreApplication::applicationPid())
                                      .arg(fi.suffix()));
    }
}

OutFile::~OutFile() {
    if (!file_) QFile::remove(temp_);
}

void OutFile::commit() {
    if (!file_) throw std::runtime_error(error_.toStdString());
    file_->commit();
}

} // namespace sorvane
