#pragma once
// An output file that replaces its target only when complete: written under a temporary
// name beside the target (same extension, so ffmpeg picks the same format), flushed to
// disk, then renamed over the target. Dropped again when not committed.
#include <QString>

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
    bool committed_ = false;
};

} // namespace sorvane
