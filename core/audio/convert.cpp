#include "core/audio/convert.h"

#include "core/audio/carry_tags.h"
#include "core/audio/ffmpeg.h"
#include "core/audio/formats.h"
#include "core/audio/outfile.h"
#include "core/audio/source_file.h"

#include <QDir>
#include <QFileInfo>

namespace sorvane {

namespace {
// The name without its last extension; leading dots do not start one.
QString stem(const QString& name) {
    qsizetype first = 0;
    while (first < name.size() && name[first] == QLatin1Char('.')) ++first;
    const qsizetype dot = name.lastIndexOf(QLatin1Char('.'));
    return dot > first ? name.left(dot) : name;
}
} // namespace

QString conv_output_path(const QString& src, const QString& dst_dir, const QString& fmt) {
    return QDir(dst_dir).filePath(stem(QFileInfo(src).fileName()) + conv_extension(fmt));
}

void convert_audio(const QString& src, const QString& dst_dir, const QString& fmt, int bitrate,
                   const LogFn& log) {
    require_regular_source(src); // ffmpeg would wait on a pipe for ever
    const QString name = QFileInfo(src).fileName();
    const QString out = conv_output_path(src, dst_dir, fmt);
    // Written beside the target first: an output that is the source itself (MP3 to MP3
    // in its own folder) is read whole before it is replaced.
    OutFile of(out);
    bool ok = run_process(FFMPEG, ffmpeg_convert_args(src, fmt, bitrate, of.temp_path())).ok();
    // the picture stream is left out above ("-vn"); tags and cover come through the tag
    // writer, into the temporary, before it replaces anything
    if (ok) carry_tags(src, of.temp_path(), CarryFor::Converted);
    if (ok) {
        try {
            of.commit();
        } catch (const std::exception&) {
            ok = false;
        }
    }
    if (!ok) {
        log(QStringLiteral("  [FEHLER] ") + name + QStringLiteral(": Konvertierung fehlgeschlagen\n"));
        return;
    }
    QString info;
    if (fmt == QLatin1String("MP3"))
        info = QString::number(bitrate) + QStringLiteral(" kbps");
    else if (fmt == QLatin1String("WAV"))
        info = QStringLiteral("PCM 16-bit");
    else
        info = QStringLiteral("FLAC");
    log(QStringLiteral("  [OK] ") + name + QStringLiteral(" → ") + QFileInfo(out).fileName() +
        QStringLiteral("  (") + info + QStringLiteral(")\n"));
}

} // namespace sorvane
