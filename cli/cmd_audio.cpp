// normalize, analyse, convert: the Normalization and Conversion jobs without a window.
// Standard output gets exactly the text the window's log shows for the same job.
#include "app/i18n.h"
#include "audio/audio_jobs.h"
#include "audio/ffmpeg.h"
#include "audio/formats.h"
#include "cli/commands.h"

#include <QDir>
#include <QFileInfo>
#include <optional>

namespace sorvane::cli {

namespace {

// An option left out stays nullopt, which differs from one given as an empty text, so each command
// can refuse it or use its own default. files keeps the argument order and any repeats.
struct Options {
    std::optional<QString> target, peak, out, format, bitrate;
    bool overwrite = false;
    QStringList files;
};

// Options take their value from the next argument (or "--name=value"), so negative
// numbers ("--target -16") work; "--" ends the options.
std::optional<Options> parse(const QStringList& args, const QStringList& allowed) {
    Options o;
    bool files_only = false;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        // Only a double dash starts an option, so "-x.wav" is a file; after "--" even "--x.wav" is
        // one.
        if (files_only || !a.startsWith(QLatin1String("--"))) {
            o.files << a;
            continue;
        }
        if (a == QLatin1String("--")) {
            files_only = true;
            continue;
        }
        QString name = a.mid(2), value;
        bool has_value = false;
        // Splits at the first "=": "--out=a=b" gives the name "out" and the value "a=b", and
        // "--out=" gives an empty value that still counts as given.
        if (const qsizetype eq = name.indexOf(QLatin1Char('=')); eq >= 0) {
            value = name.mid(eq + 1);
            name = name.left(eq);
            has_value = true;
        }
        // Each command passes its own list, so "--bitrate" fails the parse for analyse instead of
        // being silently ignored.
        if (!allowed.contains(name)) return std::nullopt;
        if (name == QLatin1String("overwrite")) {
            // A pure flag: "--overwrite=1" is refused, and in "--overwrite x.wav" the name stays a
            // file.
            if (has_value) return std::nullopt;
            o.overwrite = true;
            continue;
        }
        if (!has_value) {
            if (i + 1 >= args.size()) return std::nullopt;
            // Moving i on keeps the value from being read again as a file. The text is taken as it
            // is, whether or not it starts with dashes.
            value = args[++i];
        }
        // A repeated option replaces the earlier value, so the last one counts.
        if (name == QLatin1String("target")) o.target = value;
        else if (name == QLatin1String("peak")) o.peak = value;
        else if (name == QLatin1String("out")) o.out = value;
        else if (name == QLatin1String("format")) o.format = value;
        else if (name == QLatin1String("bitrate")) o.bitrate = value;
    }
    return o;
}

// Returns the status 2 so that a caller can report and leave in one statement.
int usage(const char* text) {
    err(QStringLiteral("usage: sorvane-cli ") + QString::fromUtf8(text) + QStringLiteral("\n"));
    return 2;
}

// The two loudness parameters, read as the screen reads its fields.
bool read_params(const Options& o, double& target, double& peak) {
    // The defaults are texts so that they go through the same reader as typed values. On failure
    // target and peak keep what the caller put in them.
    const std::optional<LoudnessParams> p =
        read_loudness_params(o.target.value_or(QStringLiteral("-14.0")), o.peak.value_or(QStringLiteral("-1.0")));
    if (!p) return false;
    target = p->target_lufs;
    peak = p->max_true_peak;
    return true;
}

// Prints like the log: the job's text as it comes, one line end at the very end.
// Status 1 when any file failed.
int run(const AudioJob& job) {
    // Leaves out the stop token and the worker count, so the job runs with one worker and no way
    // to stop it through a token. The number of failures is cut down to 0 or 1 because an exit
    // status can wrap: 256 failures would look like success on Unix.
    const int failed = run_audio_job(job, [](const QString& text) { out(text); });
    out(QStringLiteral("\n"));
    return failed > 0 ? 1 : 0;
}

// mkpath creates missing parent folders too and also succeeds when the folder is already there.
bool make_out_dir(const QString& dir) {
    if (QDir().mkpath(dir)) return true;
    err(QStringLiteral("cannot create the output folder: ") + dir + QStringLiteral("\n"));
    return false;
}

// These lines appear again in the general usage text in main.cpp; change both together, along with
// the lists given to parse.
const char* NORMALIZE_USAGE = "normalize [--target LUFS] [--peak DB] [--overwrite] --out DIR FILE...";
const char* ANALYSE_USAGE = "analyse [--target LUFS] [--peak DB] FILE...";
const char* CONVERT_USAGE = "convert --format MP3|WAV|FLAC [--bitrate KBPS] [--overwrite] --out DIR FILE...";

} // namespace

int cmd_normalize(const QStringList& args) {
    const auto o = parse(args, {"target", "peak", "out", "overwrite"});
    // !o has to come first, since the later tests read through the optional. An empty --out is
    // refused like an absent one.
    if (!o || !o->out || o->out->isEmpty() || o->files.isEmpty()) return usage(NORMALIZE_USAGE);
    double target = 0, peak = 0;
    if (!read_params(*o, target, peak)) {
        err(_("log_invalid_params"));
        return usage(NORMALIZE_USAGE);
    }
    // The window asks before replacing the sources; here the caller says so up front.
    if (!o->overwrite && norm_overwrites_sources(o->files, *o->out)) {
        err(_("norm_dlg_overwrite_title") + QStringLiteral(" (--overwrite)\n"));
        return 2;
    }
    // Created only after every check has passed, so a refused call leaves no new folder behind.
    if (!make_out_dir(*o->out)) return 1;
    init_ffmpeg();
    return run(norm_job(o->files, *o->out, target, peak));
}

int cmd_analyse(const QStringList& args) {
    // Takes no output folder, so there is nothing to create and no overwrite check.
    const auto o = parse(args, {"target", "peak"});
    if (!o || o->files.isEmpty()) return usage(ANALYSE_USAGE);
    double target = 0, peak = 0;
    if (!read_params(*o, target, peak)) {
        err(_("log_invalid_params"));
        return usage(ANALYSE_USAGE);
    }
    init_ffmpeg();
    return run(analyse_job(o->files, target, peak));
}

int cmd_convert(const QStringList& args) {
    const auto o = parse(args, {"format", "bitrate", "out", "overwrite"});
    if (!o || !o->out || o->out->isEmpty() || !o->format || o->files.isEmpty()) return usage(CONVERT_USAGE);
    // Upper case lets "--format mp3" match the list; conv_job compares this same text with "MP3".
    const QString fmt = o->format->toUpper();
    if (!CONV_FORMATS.contains(fmt)) return usage(CONVERT_USAGE);
    int bitrate = 320;
    // A given bitrate must be in BITRATES whatever the format is, so a bad number is refused for
    // WAV and FLAC as well.
    if (o->bitrate) {
        bool ok = false;
        bitrate = o->bitrate->toInt(&ok);
        if (!ok || !BITRATES.contains(bitrate)) return usage(CONVERT_USAGE);
    }
    init_ffmpeg();
    // Read only after init_ffmpeg. Without the program the command ends here with 1, before any
    // folder is made.
    if (FFMPEG.isEmpty()) {
        err(_FFMPEG_HINT + QStringLiteral("\n"));
        return 1;
    }
    // Compares each output path with its own source, not the folders as normalize does, so
    // converting into the source folder is allowed while the paths differ.
    if (!o->overwrite && conv_overwrites_sources(o->files, *o->out, fmt)) {
        err(_("conv_dlg_overwrite_title") + QStringLiteral(" (--overwrite)\n"));
        return 2;
    }
    if (!make_out_dir(*o->out)) return 1;
    return run(conv_job(o->files, *o->out, fmt, bitrate));
}

} // namespace sorvane::cli
