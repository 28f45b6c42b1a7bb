// The file panel and File info as the window runs them, offscreen, over 10,000 generated tagged
// files: what the user waits for between an action and the redrawn list, measured on the
// interface thread with the real widgets, and the memory the window then holds. The core-only
// figures are in bench_library.
//
//   bench_panel [--files N] [--dir FOLDER]
//
// With --dir the audio files already in FOLDER are loaded (N are generated there when it has
// none): a large library is made once and measured again after each change.
#include "bench/library/library_files.h"
#include "core/i18n.h"
#include "core/library/panel.h"
#include "screens/info_screen.h"
#include "shell/app.h"

#include <QApplication>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <vector>

using namespace sorvane;

namespace {

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

// Milliseconds of this thread's processor time so far: on a machine shared with other work
// the wall clock also counts the time the thread waited for a core.
double thread_cpu_ms() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return double(ts.tv_sec) * 1e3 + double(ts.tv_nsec) / 1e6;
}

// The interface thread's processor time of every timed() call, in the order made.
std::vector<double> cpu_times;

// Milliseconds one call takes, including the events it posts (repaints, queued redraws).
template <typename F> double timed(F&& f) {
    QElapsedTimer t;
    const double cpu = thread_cpu_ms();
    t.start();
    f();
    QCoreApplication::processEvents();
    cpu_times.push_back(thread_cpu_ms() - cpu);
    return double(t.nsecsElapsed()) / 1e6;
}

// The processor times of the last `n` timed() calls.
std::vector<double> last_cpu(size_t n) {
    return {cpu_times.end() - std::ptrdiff_t(std::min(n, cpu_times.size())), cpu_times.end()};
}

// A line of /proc/self/status in megabytes ("VmHWM", "VmRSS"); 0 where there is none.
double status_mb(const char* field) {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith(key)) return line.mid(key.size()).trimmed().split(' ').value(0).toDouble() / 1024;
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QApplication qapp(argc, argv);
    int n = 10000;
    const QStringList args = qapp.arguments();
    QString folder;
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--files") n = args[i + 1].toInt();
        if (args[i] == "--dir") folder = args[i + 1];
    }

    QTemporaryDir dir;
    if (folder.isEmpty()) folder = dir.path();
    if (folder_audio_files(folder).isEmpty()) bench::make_files(folder, n);
    const QStringList files = folder_audio_files(folder);
    std::printf("memory before the window: %.0f MB resident\n", status_mb("VmRSS"));

    App app;
    app.show();
    auto* filter = app.findChild<QLineEdit*>(QStringLiteral("id3_filter_entry"));
    auto* sort_box = app.findChild<QComboBox*>(QStringLiteral("id3_sort_box"));
    if (!filter || !sort_box) {
        std::fprintf(stderr, "the file panel's filter or sort box is missing\n");
        return 1;
    }
    QCoreApplication::processEvents();

    // ---- load: the call returns with the list shown; then the index fills while a timer
    // measures how long the event loop goes without turning
    double longest_gap = 0;
    QElapsedTimer since_tick;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        longest_gap = std::max(longest_gap, double(since_tick.nsecsElapsed()) / 1e6);
        since_tick.restart();
    });
    const double usable = timed([&] { app.files().load(files); });
    QElapsedTimer full;
    full.start();
    since_tick.start();
    tick.start(5);
    while (app.files().index().pending() > 0) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    QCoreApplication::processEvents();
    tick.stop();
    std::printf("load %lld files: list shown after %.1f ms, index full %.0f ms later; longest event-loop "
                "stall meanwhile %.1f ms\n",
                (long long)files.size(), usable, double(full.elapsed()), longest_gap);

    // ---- filter keystrokes, typed one character at a time and erased again
    const QString word = QStringLiteral("night drive");
    std::vector<double> keys;
    for (int round = 0; round < 3; ++round) {
        for (int i = 1; i <= word.size(); ++i) keys.push_back(timed([&] { filter->setText(word.left(i)); }));
        for (int i = word.size() - 1; i >= 0; --i)
            keys.push_back(timed([&] { filter->setText(word.left(i)); }));
    }
    std::printf(
        "filter keystroke in the window (%zu): median %.1f ms, 95th percentile %.1f ms, worst %.1f ms\n",
        keys.size(), percentile(keys, 0.5), percentile(keys, 0.95), percentile(keys, 1.0));
    const std::vector<double> key_cpu = last_cpu(keys.size());
    std::printf("  interface thread's processor time: median %.1f ms, 95th percentile %.1f ms\n",
                percentile(key_cpu, 0.5), percentile(key_cpu, 0.95));

    // ---- each sort chosen in the drop-down
    double worst_sort = 0;
    for (int i = 0; i < sort_box->count(); ++i)
        worst_sort = std::max(worst_sort, timed([&] { sort_box->setCurrentIndex(i); }));
    std::printf("slowest of the %d sorts in the window: %.1f ms\n", sort_box->count(), worst_sort);
    const std::vector<double> sort_cpu = last_cpu(size_t(sort_box->count()));
    std::printf("  interface thread's processor time: slowest %.1f ms\n", percentile(sort_cpu, 1.0));

    // ---- File info shown, then after a save
    auto* info = app.screen<InfoScreen>();
    const double info_ms = info ? timed([&] { app.show_screen<InfoScreen>(); }) : 0;
    const double info_cpu = info ? cpu_times.back() : 0;
    const double after_save = timed([&] {
        update_tags(files[files.size() / 2], [](TagMap& m, Cover&) { m["genre"] = QStringLiteral("Saved"); });
    });
    std::printf("File info shown: %.1f ms (processor %.1f ms); a save and the redraws it causes: %.1f ms\n",
                info_ms, info_cpu, after_save);
    std::printf("window memory: peak %.0f MB, resident now %.0f MB\n", status_mb("VmHWM"),
                status_mb("VmRSS"));
    return 0;
}
