// Peak memory of `sorvane-cli csv-import` with a generated tags CSV of about 50 MB (goal:
// under 100 MB), as a dry run and as a run that writes the matched files.
//
//   bench_csv_import [--mb N] [--cli PATH]
//
// The CSV (N MB, default 50) and the loaded WAV files are generated in a temporary folder;
// twenty of the CSV's records name loaded files, the others name files that are not loaded.

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

void write_wav(const QString& path) {
    SF_INFO info{};
    info.channels = 2;
    info.samplerate = 44100;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    std::vector<short> silence(44100 * 2);
    sf_writef_short(f, silence.data(), 44100);
    sf_close(f);
}

struct Run {
    double peak_mb = 0;
    double seconds = 0;
    int status = -1;
};

// Runs the CLI in a child and takes its peak resident memory from wait4.
Run run(const QByteArray& cli, const QList<QByteArray>& args) {
    const auto start = std::chrono::steady_clock::now();
    std::fflush(stdout); // the child must not write our buffered lines again
    const pid_t pid = fork();
    if (pid == 0) {
        std::vector<char*> argv{const_cast<char*>(cli.constData())};
        for (const QByteArray& a : args) argv.push_back(const_cast<char*>(a.constData()));
        argv.push_back(nullptr);
        if (!freopen("/dev/null", "w", stdout)) _exit(127);
        execv(cli.constData(), argv.data());
        _exit(127);
    }
    int status = 0;
    rusage ru{};
    wait4(pid, &status, 0, &ru);
    Run r;
    r.peak_mb = double(ru.ru_maxrss) / 1024.0;
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return r;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int mb = 50;
    QString cli = QStringLiteral(SORVANE_CLI_PATH);
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == QLatin1String("--mb")) mb = args[i + 1].toInt();
        if (args[i] == QLatin1String("--cli")) cli = args[i + 1];
    }
    QTemporaryDir tmp;
    const QDir dir(tmp.path());
    qputenv("HOME", QFile::encodeName(tmp.path()));

    constexpr int LOADED = 20;
    QList<QByteArray> files;
    for (int i = 0; i < LOADED; ++i) {
        const QString p = dir.filePath(QStringLiteral("loaded%1.wav").arg(i));
        write_wav(p);
        files << QFile::encodeName(p);
    }
    // records of about 500 bytes, a comment with a quoted line break among them
    const QString csv_path = dir.filePath(QStringLiteral("tags.csv"));
    {
        QFile f(csv_path);
        if (!f.open(QIODevice::WriteOnly)) return 1;
        f.write("\xEF\xBB\xBF"
                "Dateiname;title;artist;album;albumartist;date;tracknumber;genre;bpm;key;energy;publisher;"
                "composer;rating;comment\r\n");
        const qint64 target = qint64(mb) * 1024 * 1024;
        const QByteArray filler(300, 'x');
        qint64 i = 0;
        while (f.size() < target) {
            const bool loaded = i % 5000 == 0 && i / 5000 < LOADED;
            const QByteArray name = loaded ? "loaded" + QByteArray::number(i / 5000) + ".wav"
                                           : "other" + QByteArray::number(i) + ".mp3";
            f.write(name + ";Title " + QByteArray::number(i) +
                    ";Artist;Album;;2021;3/12;House;128;8A;5;Label;;4;\"" + filler +
                    "\r\nsecond line; with \"\"quotes\"\"\"\r\n");
            ++i;
        }
    }
    const double size_mb = double(QFileInfo(csv_path).size()) / (1024.0 * 1024.0);
    std::printf("csv: %.1f MB, %d loaded files\n", size_mb, LOADED);
    const QByteArray exe = QFile::encodeName(cli);
    QList<QByteArray> dry{"csv-import", "--csv", QFile::encodeName(csv_path), "--dry-run"};
    dry += files;
    const Run d = run(exe, dry);
    std::printf("csv-import --dry-run: peak %.1f MB, %.2f s, exit %d\n", d.peak_mb, d.seconds, d.status);
    QList<QByteArray> full{"csv-import", "--csv", QFile::encodeName(csv_path)};
    full += files;
    const Run w = run(exe, full);
    std::printf("csv-import (writes %d files): peak %.1f MB, %.2f s, exit %d\n", LOADED, w.peak_mb, w.seconds,
                w.status);
    std::printf("goal: peak under 100 MB\n");
    return 0;
}
