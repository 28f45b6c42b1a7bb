#pragma once
// Loudness tools over the loaded files: ReplayGain track values written as tags, and the
// comparison with the loudness targets of streaming and download platforms.
#include "core/jobs.h"

#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

namespace sorvane {

constexpr double RG_REFERENCE_LUFS = -18.0;

// "+4.23 dB", "-2.10 dB", "+0.00 dB" (a value that rounds to zero is never "-0.00").
QString fmt_rg_gain(double gain_db);
// The gain without " dB", as the log line shows it.
QString fmt_rg_gain_number(double gain_db);
// Linear peak with six decimals ("0.891251"; above 1 where the audio passes full scale).
QString fmt_rg_peak(double peak);

// Measures one file in one streaming pass (loudness and the largest absolute sample of
// the decoded audio, as floating point), writes its ReplayGain tags through the tag layer
// and logs its line ("  ✓ …" or "  ✗ …"). True when the tags were written. Never throws.
bool replaygain_file(const QString& path, const LogFn& log);

struct ReplayGainResult {
    int ok = 0;
    int errors = 0;
};
// Runs `replaygain_file` over `files` on `workers` threads; the log keeps list order and
// carries no file-number prefixes; `progress(i)` after file i, in order.
ReplayGainResult run_replaygain(const QStringList& files, const LogFn& log,
                                const std::function<void(int)>& progress, int workers = default_job_workers(),
                                const StopToken* stop = nullptr);
QString replaygain_header(int n);
// The summary the run ends with, line break included.
QString replaygain_summary(const ReplayGainResult& r);

// ---- platform comparison

struct PlatformTarget {
    QString name;
    double lufs;
};
// Spotify, Apple Music, YouTube, Tidal, Beatport, SoundCloud with their targets.
const std::vector<PlatformTarget>& PLATFORM_TARGETS();
// "Spotify (-14)".
QString platform_heading(const PlatformTarget& t);

enum class PlatformVerdict { Ok, TooQuiet, TooLoud };
// d = lufs − target: below −2 too quiet, above +1 too loud, else ok (both ends ok).
PlatformVerdict platform_verdict(double lufs, double target);
// "✓", "↑ 6.0 dB" or "↓ 2.0 dB"; "—" when the loudness is not a number.
QString platform_cell(double lufs, double target);

enum class PlatformRow { Ok, Warn, Bad, None };
// Bad when a platform finds it too loud, warn when one finds it too quiet only, ok when
// all are ok; none for a loudness that is not a number.
PlatformRow platform_row_state(double lufs);
// "ok", "warn", "bad", "none".
QString platform_row_name(PlatformRow r);
// "#50D080" for ok; warn and bad take the palette's ACCENT3 and ACCENT (given by the caller).
inline constexpr const char* PLATFORM_OK_COLOUR = "#50D080";

struct LoudnessRecord {
    QString name; // file name
    double lufs;  // NaN when the file failed
};
// Measures every file (log lines "  name: -14.2 LUFS" or "  ✗ name: …") on `workers`
// threads; the records and the log keep list order.
std::vector<LoudnessRecord> run_platform_compare(const QStringList& files, const LogFn& log,
                                                 const std::function<void(int)>& progress,
                                                 int workers = default_job_workers(),
                                                 const StopToken* stop = nullptr);
QString platform_compare_header();
// One loudness as the log and the table show it: one decimal, "-inf" for silence.
QString fmt_lufs1(double lufs);

} // namespace sorvane
