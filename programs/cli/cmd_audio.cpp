// normalize, analyse, convert: the Normalization and Conversion jobs without a window.
// Standard output gets exactly the text the window's log shows for the same job.
#include "core/audio/audio_jobs.h"
#include "core/audio/ffmpeg.h"
#include "core/audio/formats.h"
#include "core/i18n.h"
#include "programs/cli/args.h"
#include "programs/cli/commands.h"
#include "programs/cli/signals.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

namespace sorvane::cli {

namespace {

// An unset optional means the option was not given, which differs from an empty value: --out=
// arrives as a set but empty text, so the commands that need a folder test for both. Options a
// command did not register stay unset as well, since Args answers for registered names alone.
struct Options {
    std::optional<QString> target, peak, out, format, bitrate;
    bool overwrite = false;
    QStringList files;
};

// The options a command takes, for its reader and its usage.
void add_options(Args& a, const QStringList& names) {
    struct OptionText {
        const char* name;
        const char* value;
        const char* about;
    };
    // An empty value name makes the option a flag. The table's order, not the order of `names`, is
    // the order in the usage text.
    static const OptionText OPTIONS[] = {
        {"target", "LUFS", "target loudness (default -14.0)"},
        {"peak", "DB", "highest sample peak (default -1.0)"},
        {"format", "MP3|WAV|FLAC", "the output format"},
        {"bitrate", "KBPS", "MP3 bit rate (default 320)"},
        {"out", "DIR", "the output folder (made when missing)"},
        {"overwrite", "", "allow outputs to replace the source files"},
    };
    for (const OptionText& o : OPTIONS)
        if (names.contains(QLatin1String(o.name)))
            a.option(QLatin1String(o.name), QLatin1String(o.about), QLatin1String(o.value));
}

Options options_of(const Args& a) {
    Options o;
    o.target = a.optional_value(QStringLiteral("target"));
    o.peak = a.optional_value(QStringLiteral("peak"));
    o.out = a.optional_value(QStringLiteral("out"));
    o.format = a.optional_value(QStringLiteral("format"));
    o.bitrate = a.optional_value(QStringLiteral("bitrate"));
    o.overwrite = a.is_set(QStringLiteral("overwrite"));
    o.files = loaded_files(a.operands());
    return o;
}

// The two loudness parameters, read as the screen reads its fields.
bool read_params(const Options& o, double& target, double& peak) {
    // The defaults are texts so that they go through the same reader as given values. On a
    // refusal, target and peak keep what the caller put there.
    const std::optional<LoudnessParams> p = read_loudness_params(o.target.value_or(QStringLiteral("-14.0")),
                                                                 o.peak.value_or(QStringLiteral("-1.0")));
    if (!p) return false;
    target = p->target_lufs;
    peak = p->max_true_peak;
    return true;
}

// Prints like the log: the job's text as it comes, one line end at the very end.
// Status 1 when any file failed.
// The files run on all cores; SIGINT and SIGTERM stop the job between files.
int run(const AudioJob& job) {
    const int failed = run_audio_job(
        job, [](const QString& text) { out(text); }, stop_token(), default_job_workers());
    out(QStringLiteral("\n"));
    return failed > 0 ? 1 : 0;
}

// mkpath() makes missing parent folders too and succeeds when the folder is already there.
bool make_out_dir(const QString& dir) {
    if (QDir().mkpath(dir)) return true;
    err(QStringLiteral("cannot create the output folder: ") + dir + QStringLiteral("\n"));
    return false;
}

const QString NORMALIZE_USAGE =
    QStringLiteral("normalize [--target LUFS] [--peak DB] [--overwrite] --out DIR FILE...");
const QString ANALYSE_USAGE = QStringLiteral("analyse [--target LUFS] [--peak DB] FILE...");
const QString CONVERT_USAGE =
    QStringLiteral("convert --format MP3|WAV|FLAC [--bitrate KBPS] [--overwrite] --out DIR FILE...");
const QString LOG_ABOUT = QStringLiteral("prints the text the window's log shows for the same job; "
                                         "status 1 when a file failed");

} // namespace

int cmd_normalize(const QStringList& args) {
    Args a(NORMALIZE_USAGE, LOG_ABOUT);
    add_options(a, {"target", "peak", "out", "overwrite"});
    // At least one operand is needed. parse() has already printed when it returns a status, so the
    // command just passes it on.
    if (const auto status = a.parse(args, 1)) return *status;
    const Options o = options_of(a);
    if (!o.out || o.out->isEmpty()) return a.bad(QStringLiteral("--out DIR is needed"));
    double target = 0, peak = 0;
    if (!read_params(o, target, peak)) {
        // The message is printed here from the translations, so bad() gets no problem text and
        // adds just the usage and the 2.
        err(_("log_invalid_params"));
        return a.bad();
    }
    // The window asks before replacing the sources; here the caller says so up front.
    if (!o.overwrite && norm_overwrites_sources(o.files, *o.out)) {
        err(_("norm_dlg_overwrite_title") + QStringLiteral(" (--overwrite)\n"));
        return 2;
    }
    // Made after the checks, so a refused run leaves no new folder behind.
    if (!make_out_dir(*o.out)) return 1;
    init_ffmpeg();
    return run(norm_job(o.files, *o.out, target, peak));
}

// Takes no --out, and so has neither the overwrite check nor a folder to make; the parameters are
// read as in cmd_normalize.
int cmd_analyse(const QStringList& args) {
    Args a(ANALYSE_USAGE, LOG_ABOUT);
    add_options(a, {"target", "peak"});
    if (const auto status = a.parse(args, 1)) return *status;
    const Options o = options_of(a);
    double target = 0, peak = 0;
    if (!read_params(o, target, peak)) {
        err(_("log_invalid_params"));
        return a.bad();
    }
    init_ffmpeg();
    return run(analyse_job(o.files, target, peak));
}

int cmd_convert(const QStringList& args) {
    Args a(CONVERT_USAGE, LOG_ABOUT);
    add_options(a, {"format", "bitrate", "out", "overwrite"});
    if (const auto status = a.parse(args, 1)) return *status;
    const Options o = options_of(a);
    if (!o.out || o.out->isEmpty()) return a.bad(QStringLiteral("--out DIR is needed"));
    if (!o.format) return a.bad(QStringLiteral("--format is needed"));
    // toUpper() lets "mp3" pass as "MP3". The later calls get the upper-case form, while the error
    // quotes what the caller typed.
    const QString fmt = o.format->toUpper();
    if (!CONV_FORMATS.contains(fmt)) return a.bad(QStringLiteral("unknown format: ") + *o.format);
    int bitrate = 320;
    if (o.bitrate) {
        // toInt() clears ok for text such as "320k"; a number that is not in BITRATES is refused
        // the same way. A given bit rate is checked for WAV and FLAC too.
        bool ok = false;
        bitrate = o.bitrate->toInt(&ok);
        if (!ok || !BITRATES.contains(bitrate))
            return a.bad(QStringLiteral("unknown bit rate: ") + *o.bitrate);
    }
    init_ffmpeg();
    // Tested after init_ffmpeg() and before the output folder is made, so a run that has nothing
    // to convert with ends with 1 and creates no folder.
    if (FFMPEG.isEmpty()) {
        err(_FFMPEG_HINT + QStringLiteral("\n"));
        return 1;
    }
    if (!o.overwrite && conv_overwrites_sources(o.files, *o.out, fmt)) {
        // Ends with 2, as for bad arguments: the caller can repeat the command with --overwrite.
        err(_("conv_dlg_overwrite_title") + QStringLiteral(" (--overwrite)\n"));
        return 2;
    }
    if (!make_out_dir(*o.out)) return 1;
    return run(conv_job(o.files, *o.out, fmt, bitrate));
}

} // namespace sorvane::cli
