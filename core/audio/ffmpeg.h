#pragma once
// The contract with the external ffmpeg program: where it is found, the command lines
// the system runs, and child processes whose pipes are drained while they run.
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

class QProcess;

namespace sorvane {

// Path of ffmpeg found once at start-up by init_ffmpeg(); empty when none was found.
extern QString FFMPEG;

// Shown by the Normalization and Conversion screens when ffmpeg is missing.
extern const QString _FFMPEG_HINT;

// Looks for ffmpeg (the program's own folder first) and returns its path or empty text.
QString _find_ffmpeg();
// The places looked at before the search path, in order, for a program in `exe_dir`.
QStringList ffmpeg_bundle_candidates(const QString& exe_dir);
// Fixes FFMPEG for the run; called once at start-up.
void init_ffmpeg();

// ---- command lines (arguments after the executable)
// ffmpeg reads a leading "name:" as a protocol ("concat:", "pipe:", "http:") and a leading
// "-" as an option: a relative path that could be taken for either is handed over as a
// plain file ("file:" in front). Every path on an ffmpeg command line goes through this.
QString ffmpeg_file_arg(const QString& path);
QStringList ffmpeg_probe_args(const QString& file);
QStringList ffmpeg_decode_args(const QString& file, int rate, int channels);
QStringList ffmpeg_encode_args(int rate, int channels, int bitrate_kbps, const QString& output);
// fmt: "MP3", "WAV" or "FLAC"
QStringList ffmpeg_convert_args(const QString& source, const QString& fmt, int bitrate_kbps,
                                const QString& output);
QStringList ffmpeg_volume_args(const QString& file);

// What the probe's text says about a file; defaults where it says nothing. Only the
// first audio stream's line and the "Duration:" line count; `path`, the file the probe
// was run on, is cut out of the text first (a folder may be named "432 Hz").
struct ProbeInfo {
    int rate = 44100;
    int channels = 2;
    int bitrate = 192; // kbit/s
};
ProbeInfo parse_probe(const QString& stderr_text, const QString& path = {});
// Runs the probe with FFMPEG (exit status ignored).
ProbeInfo ffmpeg_probe(const QString& file);

// ---- child processes (never through a shell)
struct ProcessResult {
    bool started = false;
    bool crashed = false;
    bool timed_out = false;
    int exit_code = -1;
    QByteArray out;
    QByteArray err;
    // the only measure of success: it ran and exited with status 0
    bool ok() const { return started && !crashed && !timed_out && exit_code == 0; }
};
// Runs `program` to its end with both output pipes drained as it goes; `input` is fed
// on standard input. timeout_ms < 0: no limit (the process is killed when it is over).
ProcessResult run_process(const QString& program, const QStringList& args, const QByteArray& input = {},
                          int timeout_ms = -1);

// A child whose standard output is read as it arrives (a decoder). The child is killed
// and reaped when the reader goes away unfinished, whatever the way out.
class ProcessReader {
public:
    // `stop`, asked while waiting for output, ends a wait early (the owner gave up).
    ProcessReader(const QString& program, const QStringList& args, std::function<bool()> stop = {});
    ~ProcessReader();
    bool started() const { return started_; }
    // Reads up to `max` bytes, waiting for some; 0 at the end of the output or when
    // `stop` said so.
    qint64 read(char* buf, qint64 max);
    // Waits for the exit; true when the child exited with status 0.
    bool finish();
    void kill();

private:
    std::unique_ptr<QProcess> p_;
    std::function<bool()> stop_;
    bool started_ = false;
    bool finished_ = false;
};

// A child fed on standard input (an encoder). Writing waits while the child is behind,
// so memory stays bounded; its other pipes are drained meanwhile.
class ProcessWriter {
public:
    ProcessWriter(const QString& program, const QStringList& args);
    ~ProcessWriter();
    bool started() const { return started_; }
    // False once the child no longer takes input.
    bool write(const char* data, qint64 len);
    // Closes standard input and waits for the exit; true when the child exited with status 0.
    bool finish();
    void kill();

private:
    std::unique_ptr<QProcess> p_;
    bool started_ = false;
    bool broken_ = false;
    bool finished_ = false;
};

} // namespace sorvane
