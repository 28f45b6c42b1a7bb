// The file panel on the library index with 10,000 generated tagged files (MP3 and WAV, some
// with covers, fields missing here and there), all in one run: folder load until the list is
// usable and until the index is full, filter keystrokes, each sort, the File info rebuild
// from the index and after one save, the longest stall of the user-interface thread during a
// load, and peak memory.
//
//   bench_library [--files N] [--workers N]
//
// The "user-interface thread" here is the main thread doing what the panel does per event:
// re-validate the entries (one stat each), filter, sort, make the row texts and colours and
// count the statistics. Files are written straight into a temporary folder (no fsync), so
// the cache is warm.
#include "bench/library/library_files.h"
#include "library/panel.h"
#include "tags/id3.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

using namespace sorvane;
using sorvane::bench::make_files;
using Clock = std::chrono::steady_clock;

namespace {

double ms_since(Clock::time_point t) {
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

// What the panel does for one event: the list's rows, colours and statistics.
size_t panel_pass(LibraryIndex& index, const QStringList& files, const QString& query, SortOption option) {
    const Entries all = index.entries(files);
    const Entries shown = filter_and_sort(all, query, option);
    size_t chars = 0;
    for (const EntryPtr& e : shown) {
        chars += size_t(row_text(*e).size());
        chars += size_t(row_colour_name(e->colour, QStringLiteral("#1E55BB")).size());
    }
    chars += size_t(stats_text(count_stats(all)).size());
    return chars;
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, size_t(p * double(v.size() - 1) + 0.5))];
}

long peak_kb() {
#ifdef Q_OS_UNIX
    rusage ru{};
    getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
#else
    return 0;
#endif
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int n = 10000, workers = 2;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--files") n = args[i + 1].toInt();
        if (args[i] == "--workers") workers = args[i + 1].toInt();
    }
    QTemporaryDir dir;
    auto t = Clock::now();
    make_files(dir.path(), n);
    std::printf("generated %d files in %.0f ms (peak memory so far %ld KB)\n", n, ms_since(t), peak_kb());

    LibraryIndex index(workers);
    // ---- load: usable list, then full index, with the UI thread's longest stall ----
    t = Clock::now();
    const QStringList files = folder_audio_files(dir.path());
    const double scan = ms_since(t);
    index.load(files);
    panel_pass(index, files, QString(), SortOption::NameAsc);
    const double usable = ms_since(t);
    double longest = 0;
    int passes = 0;
    while (index.pending() > 0) {
        const auto s = Clock::now();
        panel_pass(index, files, QString(), SortOption::NameAsc);
        longest = std::max(longest, ms_since(s));
        ++passes;
        std::this_thread::sleep_for(std::chrono::milliseconds(50)); // the user looks at the list
    }
    index.wait_idle();
    const double full = ms_since(t);
    std::printf(
        "load %lld files: folder pick %.1f ms, list usable after %.1f ms, index full after %.0f ms (%d "
        "workers)\n",
        (long long)files.size(), scan, usable, full, workers);
    std::printf("longest UI-thread pass during the load: %.1f ms over %d passes\n", longest, passes);

    // ---- filter keystrokes ----
    const QString typed = QStringLiteral("deep house night drive artist 12 track 7 techno warm");
    std::vector<double> keys;
    for (int i = 0; i < 100; ++i) {
        const QString query = typed.left(i % typed.size() + 1);
        const auto s = Clock::now();
        panel_pass(index, files, query, SortOption::NameAsc);
        keys.push_back(ms_since(s));
    }
    std::printf("filter keystroke (100): median %.1f ms, 95th percentile %.1f ms\n", percentile(keys, 0.5),
                percentile(keys, 0.95));

    // ---- each sort ----
    std::printf("sorts (whole pass incl. re-validation):");
    double worst_sort = 0;
    for (const SortChoice& c : SORT_CHOICES) {
        const auto s = Clock::now();
        panel_pass(index, files, QString(), c.option);
        const double ms = ms_since(s);
        worst_sort = std::max(worst_sort, ms);
        std::printf(" %s %.1f", c.key + 5, ms);
    }
    std::printf("\nslowest sort: %.1f ms\n", worst_sort);

    // ---- File info ----
    auto rebuild = [&] {
        const auto s = Clock::now();
        std::vector<QStringList> rows;
        rows.reserve(size_t(files.size()));
        for (const EntryPtr& e : index.entries(files)) rows.push_back(info_cells(*e));
        info_sort_rows(rows, INFO_COL_DURATION, false);
        return ms_since(s);
    };
    std::printf("File info rebuild from the index: %.1f ms\n", rebuild());
    const auto s = Clock::now();
    const QString saved =
        update_tags(files[files.size() / 2], [](TagMap& m, Cover&) { m["genre"] = "Saved"; });
    const double save_ms = ms_since(s);
    std::printf("one save (%s) %.1f ms, then File info rebuild: %.1f ms (%lld reads in all)\n",
                qPrintable(saved), save_ms, rebuild(), (long long)index.reads());

    // ---- a small list before the first paint, read from a cold page cache ----
    const QStringList small = files.mid(0, 300);
#ifdef Q_OS_LINUX
    for (const QString& f : small) { // drop the files' cached pages so the reads reach the drive
        const int fd = ::open(QFile::encodeName(f).constData(), O_RDONLY);
        if (fd < 0) continue;
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
        ::close(fd);
    }
#endif
    {
        LibraryIndex cold(workers);
        const auto c = Clock::now();
        cold.load(small);
        cold.fill(small, 80); // as the panel does before its first paint
        const double painted = ms_since(c);
        const int left = cold.pending();
        cold.wait_idle();
        std::printf("300 files before the first paint (cold cache): paint after %.1f ms with %d left to the "
                    "workers, all read after %.1f ms\n",
                    painted, left, ms_since(c));
    }
    std::printf("peak memory: %ld KB\n", peak_kb());
    return 0;
}
