// Start-up time: from launching the program to the main window's first paint,
// offscreen, median of several runs.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <vector>

// Launches the program once per run with an environment that makes it report its first paint, and
// stops the clock when "first-paint" turns up on its standard output. The sorted times give the
// median, minimum and maximum. All runs share one temporary HOME, so later ones see what earlier
// ones left there.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QString exe = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral(SORVANE_EXE);
    const int runs = argc > 2 ? std::atoi(argv[2]) : 11;
    QTemporaryDir home;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("SORVANE_FIRST_PAINT_EXIT", "1");
    env.insert("HOME", home.path());
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.setProcessChannelMode(QProcess::SeparateChannels);
        QElapsedTimer t;
        t.start();
        p.start(exe, {});
        bool painted = false;
        // The 10 s limit applies to each wait for output, not to the whole run.
        while (p.waitForReadyRead(10000)) {
            if (p.readAllStandardOutput().contains("first-paint")) {
                painted = true;
                break;
            }
        }
        // Taken before waiting for the exit, so shutdown time does not count.
        const double elapsed = double(t.nsecsElapsed()) / 1e6;
        p.waitForFinished(5000);
        if (!painted) {
            std::fprintf(stderr, "run %d: no first paint reported\n", i);
            return 1;
        }
        ms.push_back(elapsed);
    }
    std::sort(ms.begin(), ms.end());
    std::printf("start-up to first paint (offscreen), %d runs: median %.1f ms, min %.1f ms, max %.1f ms\n",
                runs, ms[ms.size() / 2], ms.front(), ms.back());
    return 0;
}
