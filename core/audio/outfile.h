#pragma once
// An output file that replaces its target only when complete, written by path by another
// program or library (ffmpeg, libsndfile): an AtomicFile whose temporary is handed over
// closed. Dropped again when not committed.
#include "platform/atomic_file.h"

#include <QString>
#include <optional>

namespace sorvane {

class OutFile {
public:
    explicit OutFile(const QString& target);
    ~OutFile();
    OutFile(const OutFile&) = delete;
    OutFile& operator=(const OutFile&) = delete;

    const QString& target() const { return target_; }
    const QString& temp_path() const { return temp_; }
    // Flushes the temporary file and renames it over the target; throws on failure.
    void commit();

private:
    QString target_;
    QString temp_;
    std::optional<AtomicFile> file_;
    // Why the temporary could not be made. The writer then fails on its own, with the
    // message it always gave (an unwritable folder), and commit throws this.
    QString error_;
};

} // namespace sorvane
