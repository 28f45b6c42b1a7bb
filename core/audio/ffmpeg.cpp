#include "core/audio/ffmpeg.h"

#include "platform/children.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>

namespace sorvane {

QString FFMPEG;

#ifdef Q_OS_WIN
const QString _FFMPEG_HINT = QStringLiteral(
    "ffmpeg nicht gefunden.\nffmpeg.exe in den App-Ordner legen oder installieren:\n  winget install ffmpeg");
static const QString FFMPEG_EXE = QStringLiteral("ffmpeg.exe");
static const QStringList FFMPEG_WELL_KNOWN = {
    QStringLiteral("C:\\ffmpeg\\bin\\ffmpeg.exe"),
    QStringLiteral("C:\\Program Files\\ffmpeg\\bin\\ffmpeg.exe"),
    QStringLiteral("C:\\Program Files (x86)\\ffmpeg\\bin\\ffmpeg.exe")};
#else
const QString _FFMPEG_HINT = QStringLiteral("ffmpeg nicht gefunden — brew install ffmpeg");
static const QString FFMPEG_EXE = QStringLiteral("ffmpeg");
static const QStringList FFMPEG_WELL_KNOWN = {QStringLiteral("/opt/homebrew/bin/ffmpeg"),
                                              QStringLiteral("/usr/local/bin/ffmpeg")};
#endif

namespace {

bool usable(const QString& path) {
    const QFileInfo fi(path);
    return fi.isFile() && fi.isExecutable();
}

QString executable_dir() {
    if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
    // No application object (a library user): ask the system for our own executable.
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    if (self.exists()) return QFileInfo(self.symLinkTarget()).absolutePath();
    return {};
}

} // namespace

QStringList ffmpeg_bundle_candidates(const QString& exe_dir) {
    if (exe_dir.isEmpty()) return {};
    const QDir exe(exe_dir);
    // Inside an application bundle the executable sits in Contents/MacOS.
    const bool packaged = exe_dir.endsWith(QStringLiteral(".app/Contents/MacOS"));
    if (packaged)
        return {QDir::cleanPath(exe.filePath(QStringLiteral("../Frameworks/")) + "/" + FFMPEG_EXE),
                QDir::cleanPath(exe.filePath(QStringLiteral("../Resources/")) + "/" + FFMPEG_EXE),
                exe.filePath(FFMPEG_EXE)};
    return {exe.filePath(FFMPEG_EXE)};
}

QString _find_ffmpeg() {
    for (const QString& c : ffmpeg_bundle_candidates(executable_dir()))
        if (usable(c)) return c;
    const QString on_path = QStandardPaths::findExecutable(FFMPEG_EXE);
    if (!on_path.isEmpty()) return on_path;
    for (const QString& c : FFMPEG_WELL_KNOWN)
        if (usable(c)) return c;
    return {};
}

void init_ffmpeg() {
    FFMPEG = _find_ffmpeg();
}

// ---------------------------------------------------------------- command lines

QString ffmpeg_file_arg(const QString& path) {
    if (QDir::isAbsolutePath(path)) return path;
    if (path.startsWith(QLatin1Char('-')) || path.contains(QLatin1Char(':')))
        return QStringLiteral("file:") + path;
    return path;
}

QStringList ffmpeg_probe_args(const QString& file) {
    return {QStringLiteral("-i"), ffmpeg_file_arg(file)};
}

QStringList ffmpeg_decode_args(const QString& file, int rate, int channels) {
    return {QStringLiteral("-i"),      ffmpeg_file_arg(file),     QStringLiteral("-f"),
            QStringLiteral("f32le"),   QStringLiteral("-acodec"), QStringLiteral("pcm_f32le"),
            QStringLiteral("-ar"),     QString::number(rate),     QStringLiteral("-ac"),
            QString::number(channels), QStringLiteral("pipe:1")};
}

QStringList ffmpeg_encode_args(int rate, int channels, int bitrate_kbps, const QString& output) {
    return {QStringLiteral("-y"),
            QStringLiteral("-f"),
            QStringLiteral("f32le"),
            QStringLiteral("-ar"),
            QString::number(rate),
            QStringLiteral("-ac"),
            QString::number(channels),
            QStringLiteral("-i"),
            QStringLiteral("pipe:0"),
            QStringLiteral("-b:a"),
            QString::number(bitrate_kbps) + "k",
            ffmpeg_file_arg(output)};
}

QStringList ffmpeg_convert_args(const QString& source, const QString& fmt, int bitrate_kbps,
                                const QString& output) {
    QStringList a = {QStringLiteral("-y"), QStringLiteral("-i"), ffmpeg_file_arg(source),
                     QStringLiteral("-vn")};
    if (fmt == QLatin1String("MP3"))
        a << QStringLiteral("-acodec") << QStringLiteral("libmp3lame") << QStringLiteral("-b:a")
          << QString::number(bitrate_kbps) + "k";
    else if (fmt == QLatin1String("WAV"))
        a << QStringLiteral("-acodec") << QStringLiteral("pcm_s16le");
    else if (fmt == QLatin1String("FLAC"))
        a << QStringLiteral("-acodec") << QStringLiteral("flac");
    a << ffmpeg_file_arg(output);
    return a;
}

QStringList ffmpeg_volume_args(const QString& file) {
    return {
        QStringLiteral("-i"), ffmpeg_file_arg(file),  QStringLiteral("-af"), QStringLiteral("volumedetect"),
        QStringLiteral("-f"), QStringLiteral("null"), QStringLiteral("-")};
}

// ---------------------------------------------------------------- probe

ProbeInfo parse_probe(const QString& stderr_text, const QString& path) {
    // The text names the file ("from '<path>':") and prints the file's own tags under
    // "Metadata:" headings; a folder or title such as "432 Hz" or "mono mix" must not be
    // taken for the stream's format. So the path is cut out first (it may hold line
    // breaks), tag blocks are skipped, and the values come only from the first audio
    // stream's line and, for the bitrate, the "Duration:" line.
    QString text = stderr_text;
    if (!path.isEmpty())
        text.replace(QStringLiteral("from '") + path + QStringLiteral("'"), QStringLiteral("from ''"));
    QString stream_line, duration_line;
    bool have_stream = false, have_duration = false;
    int meta_indent = -1;
    static const QRegularExpression re_stream(QStringLiteral("^Stream #\\d+:\\d+\\S*: Audio: "));
    for (const QString& line : text.split(QLatin1Char('\n'))) {
        int indent = 0;
        while (indent < line.size() && line[indent] == QLatin1Char(' ')) ++indent;
        if (meta_indent >= 0) {
            if (indent > meta_indent && indent < line.size()) continue;
            meta_indent = -1;
        }
        const QString body = line.mid(indent).trimmed();
        if (body == QLatin1String("Metadata:")) {
            meta_indent = indent;
            continue;
        }
        if (indent == 0) continue; // "Input #0, ..." and anything not inside the input's block
        if (!have_duration && body.startsWith(QLatin1String("Duration:"))) {
            duration_line = body;
            have_duration = true;
        } else if (!have_stream && re_stream.match(body).hasMatch()) {
            stream_line = body;
            have_stream = true;
        }
    }
    ProbeInfo info;
    static const QRegularExpression re_hz(QStringLiteral("(\\d+) Hz"));
    static const QRegularExpression re_mono(QStringLiteral("\\bmono\\b"));
    static const QRegularExpression re_kbs(QStringLiteral("(\\d+) kb/s"));
    if (const auto m = re_hz.match(stream_line); m.hasMatch()) info.rate = m.captured(1).toInt();
    info.channels = re_mono.match(stream_line).hasMatch() ? 1 : 2;
    // the first bitrate in the text's order: the whole file's, else the stream's
    if (const auto m = re_kbs.match(duration_line); m.hasMatch())
        info.bitrate = m.captured(1).toInt();
    else if (const auto m2 = re_kbs.match(stream_line); m2.hasMatch())
        info.bitrate = m2.captured(1).toInt();
    if (info.rate <= 0) info.rate = 44100;
    if (info.bitrate <= 0) info.bitrate = 192;
    return info;
}

ProbeInfo ffmpeg_probe(const QString& file) {
    const ProcessResult r = run_process(FFMPEG, ffmpeg_probe_args(file));
    return parse_probe(QString::fromUtf8(r.err), ffmpeg_file_arg(file));
}

// ---------------------------------------------------------------- child processes

namespace {

constexpr qint64 ERR_KEEP = 64 * 1024;      // tail of standard error kept while streaming
constexpr qint64 WRITE_AHEAD = 1024 * 1024; // bytes queued for a child before we wait
constexpr int STOP_POLL_MS = 100;           // how often a waiting reader asks whether to stop

// Standard error of a streaming child is only a progress display: keep its tail.
void trim_stderr(QProcess& p) {
    const QProcess::ProcessChannel ch = p.readChannel();
    p.setReadChannel(QProcess::StandardError);
    const qint64 n = p.bytesAvailable();
    if (n > ERR_KEEP) p.skip(n - ERR_KEEP);
    p.setReadChannel(ch);
}

std::unique_ptr<QProcess> start_child(const QString& program, const QStringList& args, bool& started) {
    auto p = std::make_unique<QProcess>();
    p->setProgram(program);
    p->setArguments(args);
    p->setInputChannelMode(QProcess::ManagedInputChannel);
    lower_child_priority(*p);
    p->start(QIODevice::ReadWrite);
    started = !program.isEmpty() && p->waitForStarted(-1);
    // registered until reaped, so a stop or shutdown can kill it; the kill paths below
    // reap it through waitForFinished, which unregisters it
    if (started) track_child(*p);
    return p;
}

// Waits for the child to end, reading away whatever it still writes so it never blocks
// on a full pipe.
void wait_draining(QProcess& p) {
    while (p.state() != QProcess::NotRunning) {
        p.waitForFinished(100);
        p.readAllStandardOutput();
        trim_stderr(p);
    }
}

bool exited_ok(QProcess& p) {
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

} // namespace

ProcessResult run_process(const QString& program, const QStringList& args, const QByteArray& input,
                          int timeout_ms) {
    ProcessResult r;
    bool started = false;
    auto p = start_child(program, args, started);
    r.started = started;
    if (!started) return r;
    if (!input.isEmpty()) p->write(input);
    p->closeWriteChannel(); // flushed by the waits below, which also drain both outputs
    if (!p->waitForFinished(timeout_ms < 0 ? -1 : timeout_ms)) {
        if (p->state() != QProcess::NotRunning) {
            r.timed_out = true;
            p->kill();
            p->waitForFinished(-1);
        }
    }
    r.crashed = p->exitStatus() != QProcess::NormalExit;
    r.exit_code = p->exitCode();
    r.out = p->readAllStandardOutput();
    r.err = p->readAllStandardError();
    return r;
}

ProcessReader::ProcessReader(const QString& program, const QStringList& args, std::function<bool()> stop)
    : stop_(std::move(stop)) {
    p_ = start_child(program, args, started_);
    if (started_) p_->closeWriteChannel();
}

ProcessReader::~ProcessReader() {
    if (started_ && !finished_) kill();
}

qint64 ProcessReader::read(char* buf, qint64 max) {
    if (!started_) return 0;
    while (p_->bytesAvailable() == 0) {
        if (stop_ && stop_()) return 0;
        // waits on both pipes: standard error is drained too, so the child never stalls on
        // it; in slices, so that an owner who gives up is heard
        if (!p_->waitForReadyRead(STOP_POLL_MS)) {
            if (p_->bytesAvailable() > 0) break;
            if (p_->state() == QProcess::NotRunning) return 0;
        }
        trim_stderr(*p_);
    }
    return p_->read(buf, max);
}

bool ProcessReader::finish() {
    if (!started_) return false;
    if (!finished_) {
        // Whatever the child still writes is not wanted: read it away while waiting.
        wait_draining(*p_);
        finished_ = true;
    }
    return exited_ok(*p_);
}

void ProcessReader::kill() {
    if (!started_ || finished_) return;
    p_->kill();
    p_->waitForFinished(-1);
    finished_ = true;
}

ProcessWriter::ProcessWriter(const QString& program, const QStringList& args) {
    p_ = start_child(program, args, started_);
    broken_ = !started_;
}

ProcessWriter::~ProcessWriter() {
    if (started_ && !finished_) kill();
}

bool ProcessWriter::write(const char* data, qint64 len) {
    if (broken_) return false;
    if (p_->state() != QProcess::Running || p_->write(data, len) != len) {
        broken_ = true;
        return false;
    }
    while (p_->bytesToWrite() > WRITE_AHEAD) {
        if (!p_->waitForBytesWritten(-1)) {
            broken_ = true;
            return false;
        }
        p_->readAllStandardOutput();
        trim_stderr(*p_);
    }
    return true;
}

bool ProcessWriter::finish() {
    if (!started_) return false;
    if (!finished_) {
        while (!broken_ && p_->bytesToWrite() > 0 && p_->state() == QProcess::Running)
            if (!p_->waitForBytesWritten(-1)) break;
        p_->closeWriteChannel();
        wait_draining(*p_);
        finished_ = true;
    }
    return exited_ok(*p_);
}

void ProcessWriter::kill() {
    if (!started_ || finished_) return;
    p_->kill();
    p_->waitForFinished(-1);
    finished_ = true;
}

} // namespace sorvane
