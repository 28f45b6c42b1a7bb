#include "core/audio/carry_tags.h"

#include "core/audio/ffmpeg.h"
#include "core/audio/outfile.h"
#include "core/tags/tags.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <stdexcept>

namespace sorvane {

namespace {

QString lower_suffix(const QString& path) {
    return QStringLiteral(".") + QFileInfo(path).suffix().toLower();
}

bool all_empty(const TagMap& m) {
    for (const auto& [k, v] : m)
        if (!v.isEmpty()) return false;
    return true;
}

// The cover of any source: MP3 and WAV through the tag layer; other formats through
// ffmpeg when they hold a picture stream marked as the attached cover.
Cover source_cover(const QString& src) {
    if (_is_mp3(src) || _is_wav(src)) return read_cover(src);
    if (FFMPEG.isEmpty()) return std::nullopt;
    const QString probe = QString::fromUtf8(run_process(FFMPEG, ffmpeg_probe_args(src)).err);
    static const QRegularExpression attached(
        QStringLiteral("^ *Stream #0:(\\d+)\\S*: Video: (mjpeg|png)\\b[^\\n]*\\(attached pic\\)"),
        QRegularExpression::MultilineOption);
    // a stream line of its own (not a tag's text); the path is in the text too, so only a
    // match after the path counts
    const QString named = ffmpeg_file_arg(src);
    const qsizetype from = probe.indexOf(QStringLiteral("from '") + named + QStringLiteral("'"));
    const auto m = attached.match(probe, from < 0 ? 0 : from + named.size());
    if (!m.hasMatch()) return std::nullopt;
    const ProcessResult r = run_process(
        FFMPEG, {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-i"), named,
                 QStringLiteral("-map"), QStringLiteral("0:") + m.captured(1), QStringLiteral("-c"),
                 QStringLiteral("copy"), QStringLiteral("-frames:v"), QStringLiteral("1"),
                 QStringLiteral("-f"), QStringLiteral("image2pipe"), QStringLiteral("pipe:1")});
    if (!r.ok() || r.out.isEmpty()) return std::nullopt;
    return r.out;
}

// Vorbis-comment names of the editor's fields, as the tag layer reads them back.
const std::pair<const char*, const char*> XIPH_KEYS[] = {
    {"title", "TITLE"},
    {"artist", "ARTIST"},
    {"album", "ALBUM"},
    {"albumartist", "ALBUMARTIST"},
    {"date", "DATE"},
    {"tracknumber", "TRACKNUMBER"},
    {"genre", "GENRE"},
    {"bpm", "BPM"},
    {"key", "INITIALKEY"},
    {"publisher", "PUBLISHER"},
    {"composer", "COMPOSER"},
    {"comment", "COMMENT"},
    {"rg_gain", "REPLAYGAIN_TRACK_GAIN"},
    {"rg_peak", "REPLAYGAIN_TRACK_PEAK"},
};
const char* const REPLAYGAIN_KEYS[] = {"REPLAYGAIN_TRACK_GAIN", "REPLAYGAIN_TRACK_PEAK",
                                       "REPLAYGAIN_ALBUM_GAIN", "REPLAYGAIN_ALBUM_PEAK"};

// Copies the audio of `out_temp` untouched into a new temporary beside it, with the source's
// metadata (and its picture, where the container takes one), then puts it in its place.
void remux_with_tags(const QString& src, const QString& out_temp, CarryFor why) {
    const QString ext = lower_suffix(out_temp);
    const bool xiph =
        ext == QLatin1String(".flac") || ext == QLatin1String(".ogg") || ext == QLatin1String(".opus");
    QStringList meta = {QStringLiteral("-map_metadata"), QStringLiteral("1")};
    if (xiph) {
        TagMap map = read_tags(src);
        for (const auto& [field, name] : XIPH_KEYS) {
            const auto it = map.find(QString::fromLatin1(field));
            if (it != map.end() && !it->second.isEmpty())
                meta << QStringLiteral("-metadata")
                     << QString::fromLatin1(name) + QLatin1Char('=') + it->second;
        }
    }
    if (why == CarryFor::Normalized)
        for (const char* k : REPLAYGAIN_KEYS)
            meta << QStringLiteral("-metadata") << QString::fromLatin1(k) + QLatin1Char('=');
    if (ext == QLatin1String(".aif") || ext == QLatin1String(".aiff"))
        meta << QStringLiteral("-write_id3v2") << QStringLiteral("1");

    const auto attempt = [&](bool with_picture) {
        OutFile tagged(out_temp);
        QStringList args = {QStringLiteral("-y"), QStringLiteral("-v"),      QStringLiteral("error"),
                            QStringLiteral("-i"), ffmpeg_file_arg(out_temp), QStringLiteral("-i"),
                            ffmpeg_file_arg(src), QStringLiteral("-map"),    QStringLiteral("0:a")};
        if (with_picture)
            args << QStringLiteral("-map") << QStringLiteral("1:v?") << QStringLiteral("-disposition:v")
                 << QStringLiteral("attached_pic");
        args << meta << QStringLiteral("-c") << QStringLiteral("copy") << ffmpeg_file_arg(tagged.temp_path());
        if (!run_process(FFMPEG, args).ok()) return false;
        tagged.commit();
        return true;
    };
    // Not every container takes a picture (Ogg does not): then the tags alone.
    const bool picture_fits = ext == QLatin1String(".flac") || ext == QLatin1String(".m4a") ||
                              ext == QLatin1String(".aif") || ext == QLatin1String(".aiff");
    if (picture_fits && attempt(true)) return;
    if (!attempt(false)) throw std::runtime_error("Tags nicht übernommen: ffmpeg fehlgeschlagen");
}

} // namespace

void carry_tags(const QString& src, const QString& out_temp, CarryFor why) {
    const QString ext = lower_suffix(out_temp);
    if (ext == QLatin1String(".mp3") || ext == QLatin1String(".wav")) {
        TagMap map = read_tags(src);
        if (why == CarryFor::Normalized) {
            map.erase(QStringLiteral("rg_gain"));
            map.erase(QStringLiteral("rg_peak"));
        }
        const Cover cover = source_cover(src);
        if (all_empty(map) && !cover) return;
        const TagWriteResult result = write_tags(out_temp, map, cover);
        if (!result.ok()) throw std::runtime_error(("Tags nicht übernommen: " + result.text).toStdString());
        return;
    }
    if (ext == QLatin1String(".aac")) return; // a raw AAC stream has no place for tags
    if (FFMPEG.isEmpty()) return;
    remux_with_tags(src, out_temp, why);
}

} // namespace sorvane
