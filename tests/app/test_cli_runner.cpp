// sorvane-cli's argument layer and its stop on SIGINT / SIGTERM.
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <csignal>
#endif

namespace {

// One finished run of the program, with the two output channels kept apart. `run_cli` fills it for
// the argument tests, which judge a call by its status and by which channel the usage went to. The
// signal test needs the program while it is still running, so it drives its own QProcess and
// watches the output folder and the process list instead.
struct Result {
    int code = -1;
    QString out, err;
};

Result run_cli(const QStringList& args, const QString& home) {
    QProcess p;
    // The environment is copied and only HOME replaced, so the program still finds its tools
    // through PATH but does not use the home folder of whoever runs the tests.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("HOME", home);
    p.setProcessEnvironment(env);
    p.start(SORVANE_CLI, args);
    p.waitForFinished(120000);
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

class CliArgs : public ::testing::Test {
protected:
    // A new folder for each test, so nothing stored under HOME carries over from one to the next.
    QTemporaryDir home;
};

} // namespace

// Every command answers --help (and -h) with its own usage on standard output and status 0.
TEST_F(CliArgs, HelpOnEveryCommand) {
    // Each pair holds the arguments and the start of the expected usage. Help also wins when other
    // arguments follow it, as in "normalize -h --out x a.wav", where a.wav does not exist.
    const std::vector<std::pair<QStringList, QString>> cases = {
        {{"--help"}, "usage: sorvane-cli COMMAND"},
        {{"-h"}, "usage: sorvane-cli COMMAND"},
        {{"tags", "--help"}, "usage: sorvane-cli tags"},
        {{"tags", "read", "--help"}, "usage: sorvane-cli tags"},
        {{"tags", "write", "--help"}, "usage: sorvane-cli tags"},
        {{"camelot", "--help"}, "usage: sorvane-cli camelot"},
        {{"normalize", "--help"}, "usage: sorvane-cli normalize"},
        {{"normalize", "-h", "--out", "x", "a.wav"}, "usage: sorvane-cli normalize"},
        {{"analyse", "--help"}, "usage: sorvane-cli analyse"},
        {{"convert", "--help"}, "usage: sorvane-cli convert"},
        {{"detect", "--help"}, "usage: sorvane-cli detect"},
        {{"lookup", "--help"}, "usage: sorvane-cli lookup"},
        {{"fingerprint", "--help"}, "usage: sorvane-cli fingerprint"},
    };
    for (const auto& [args, head] : cases) {
        const Result r = run_cli(args, home.path());
        EXPECT_EQ(r.code, 0) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.startsWith(head)) << args.join(' ').toStdString() << "\n" << r.out.toStdString();
        EXPECT_TRUE(r.err.isEmpty()) << args.join(' ').toStdString();
    }
}

// Bad arguments: the usage on standard error, nothing on standard output, status 2.
TEST_F(CliArgs, BadArgumentsGiveUsageOnStderrAndStatus2) {
    // This file is never created. Status 2 must therefore come from the argument check, before any
    // input is opened; a missing file gives a different status, as `OptionValuesAndOperandsMix`
    // shows.
    const QString f = home.filePath("a.wav");
    // The list covers missing commands and operands, unknown names, options lacking their value, a
    // value given to a plain switch ("--overwrite=yes"), options that exclude each other, and
    // values out of range or not finite ("--peak inf").
    const std::vector<QStringList> cases = {
        {},
        {"bogus"},
        {"tags"},
        {"tags", "read"},
        {"tags", "frob", f},
        {"tags", "write"},
        {"tags", "write", f, "--set"},
        {"tags", "write", f, "--set", "nokey=1"},
        {"tags", "write", f, "--cover", "x.jpg", "--no-cover"},
        {"camelot"},
        {"camelot", "Am", "Em"},
        {"normalize", f},
        {"normalize", "--out", home.filePath("o")},
        {"normalize", "--out", home.filePath("o"), "--frob", f},
        {"normalize", "--out", home.filePath("o"), "--overwrite=yes", f},
        {"normalize", "--out", home.filePath("o"), "--target", "laut", f},
        {"normalize", "--out", home.filePath("o"), f, "--target"},
        {"analyse"},
        {"analyse", "--peak", "inf", f},
        {"convert", "--out", home.filePath("o"), f},
        {"convert", "--format", "OGG", "--out", home.filePath("o"), f},
        {"convert", "--format", "MP3", "--bitrate", "100", "--out", home.filePath("o"), f},
        {"detect"},
        {"lookup", "--source", "nowhere"},
        {"lookup", "--source", "musicbrainz", "stray"},
        {"lookup", "--source"},
        {"fingerprint"},
        {"fingerprint", f, f},
    };
    for (const QStringList& args : cases) {
        const Result r = run_cli(args, home.path());
        EXPECT_EQ(r.code, 2) << args.join(' ').toStdString() << "\n" << r.err.toStdString();
        EXPECT_TRUE(r.err.contains("usage: sorvane-cli")) << args.join(' ').toStdString();
        EXPECT_TRUE(r.out.isEmpty()) << args.join(' ').toStdString() << "\n" << r.out.toStdString();
    }
}

// Options take values that look like options ("--target -16"), "--name=value" and come
// anywhere among the files; "--" ends them.
TEST_F(CliArgs, OptionValuesAndOperandsMix) {
    // The file does not exist, so the run need not succeed. What counts is that the status is not
    // 2, meaning the arguments themselves were accepted.
    const QString missing = home.filePath("nichts.wav");
    const Result a = run_cli({"analyse", missing, "--target", "-16", "--peak=-2"}, home.path());
    EXPECT_NE(a.code, 2) << a.err.toStdString();
    EXPECT_TRUE(a.out.contains("-16")) << a.out.toStdString();
    // Without the "--" this would be an option lacking its value and end with status 2.
    const Result b = run_cli({"analyse", "--", "--target"}, home.path());
    EXPECT_NE(b.code, 2) << b.err.toStdString(); // a file named "--target"
}

#ifdef Q_OS_LINUX

namespace {

// Processes whose command line mentions `text` (our children, whoever their parent is now).
QStringList processes_mentioning(const QString& text) {
    QStringList found;
    const QByteArray needle = text.toUtf8();
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        // /proc also holds folders that are not processes; only names that parse as a number are
        // pids.
        pid.toInt(&numeric);
        if (!numeric) continue;
        QFile f("/proc/" + pid + "/cmdline");
        // A process may end between the listing and the opening, so a failure here is normal and
        // is skipped.
        if (!f.open(QIODevice::ReadOnly)) continue;
        const QByteArray cmd = f.readAll();
        // The program's own command line contains the temporary folder too, since its files are
        // passed as arguments. Leaving it out means a match stands for a child such as ffmpeg.
        if (cmd.contains(needle) && !cmd.startsWith(SORVANE_CLI))
            found << QString::fromUtf8(cmd).replace('\0', ' ');
    }
    return found;
}

// A folder that does not exist yet gives an empty list, so this can be polled before the program
// has created its output folder. Hidden names must be included because temporaries start with a
// dot.
QStringList temporaries_in(const QString& dir) {
    QStringList found;
    for (const QString& name : QDir(dir).entryList(QDir::Files | QDir::Hidden))
        if (name.contains(".sorvane-")) found << name;
    return found;
}

} // namespace

// A signal in the middle of a normalization of ffmpeg-decoded files ends the program with
// 128 + the signal's number and leaves neither a temporary nor an ffmpeg process behind.
TEST(CliSignals, NormalizeStopsCleanOnSigintAndSigterm) {
    const QString ffmpeg = QStandardPaths::findExecutable("ffmpeg");
    if (ffmpeg.isEmpty()) GTEST_SKIP() << "ffmpeg not installed";
    // SIGINT is 2 and SIGTERM is 15, hence 128 + 2 = 130 and 128 + 15 = 143.
    for (const auto& [sig, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
        QTemporaryDir tmp, home;
        QStringList files;
        // Four inputs of two minutes each keep the job busy long enough to be caught in the
        // middle.
        for (int k = 1; k <= 4; ++k) {
            const QString mp3 = tmp.filePath(QStringLiteral("in%1.mp3").arg(k));
            QProcess make;
            make.start(ffmpeg,
                       {"-hide_banner", "-loglevel", "error", "-f", "lavfi", "-i",
                        QStringLiteral("sine=frequency=%1:duration=120").arg(200 * k), "-ac", "2", mp3});
            ASSERT_TRUE(make.waitForFinished(120000) && make.exitCode() == 0);
            files << mp3;
        }
        const QString out = tmp.filePath("out");
        QProcess cli;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("HOME", home.path());
        cli.setProcessEnvironment(env);
        cli.start(SORVANE_CLI, QStringList{"normalize", "--out", out} + files);
        ASSERT_TRUE(cli.waitForStarted());
        // Wait until an output is being written (its temporary exists) while ffmpeg runs.
        bool caught = false;
        // The loop sleeps for at most 6000 times 10 ms, about a minute plus the time for the
        // scans, and stops early if the program ends by itself.
        for (int i = 0; i < 6000 && cli.state() == QProcess::Running; ++i) {
            // Both must hold in the same round: with only one of them, the signal could arrive
            // when there is no temporary or no child to clean up.
            if (!temporaries_in(out).isEmpty() && !processes_mentioning(tmp.path()).isEmpty()) {
                caught = true;
                break;
            }
            QThread::msleep(10);
        }
        // A job that finished first would leave nothing behind either, so going on would prove
        // nothing.
        ASSERT_TRUE(caught) << "the job ended before it could be interrupted";
        ::kill(pid_t(cli.processId()), sig);
        ASSERT_TRUE(cli.waitForFinished(60000));
        // The program has to catch the signal and exit by itself. Dying from the signal would show
        // up as CrashExit.
        EXPECT_EQ(cli.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(cli.exitCode(), status);
        // There is no grace period here: the temporaries must be gone by the time the program
        // exits.
        EXPECT_EQ(temporaries_in(out), QStringList{});
        // killed children are reaped by their new parent: give it a moment
        QStringList left;
        // The wait lasts at most 500 times 10 ms, about five seconds; a child still listed after
        // that fails the check below, which prints its command line.
        for (int i = 0; i < 500; ++i) {
            left = processes_mentioning(tmp.path());
            if (left.isEmpty()) break;
            QThread::msleep(10);
        }
        EXPECT_EQ(left, QStringList{});
    }
}

#endif
