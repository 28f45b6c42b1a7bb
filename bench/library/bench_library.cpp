// The file panel on the library index with 10,000 generated tagged files (MP3 and WAV, some
// with covers, fields missing here and there), all in one run: folder load until the list is
// usable and until the index is full, filter keystrokes, each sort, the File info rebuild
// from the index and after one save, the longest stall of the user-interface thread during a
// load, and peak memory.
//
// Then the persistent cache: the first open with an empty database until every entry is filled,
// the second open of the unchanged library, the second open after 100 files changed, and
// `sorvane-cli list` with a warm database, beside TagLib alone reading the same files on as
// many threads.
//
//   bench_library [--files N] [--workers N] [--links K]
//
// With --links K the N files are also hard-linked into K-1 further folders, and every figure is
// taken over all K·N paths (a large library without K times the disk space).
//
// The "user-interface thread" here is the main thread doing what the panel does per event:
// re-validate the entries (one stat each), filter, sort, make the row texts and colours and
// count the statistics. Files are written straight into a temporary folder (no fsync), so
// the cache is warm.
#include "bench/library/library_files.h"
#include "core/library/index_cache.h"
#include "core/library/panel.h"
#include "core/tags/id3.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <taglib/fileref.h>
#include <taglib/tag.h>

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

// TagLib alone: tags and audio properties of every file, split over `threads` threads.
double taglib_read(const QStringList& files, int threads) {
    const auto t = Clock::now();
    std::atomic<qsizetype> next{0};
    std::atomic<size_t> chars{0};
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i)
        pool.emplace_back([&] {
            for (qsizetype k; (k = next++) < files.size();) {
                TagLib::FileRef f(QFile::encodeName(files[k]).constData(), true,
                                  TagLib::AudioProperties::Average);
                if (f.isNull()) continue;
                if (f.tag()) chars += f.tag()->title().size() + f.tag()->artist().size();
                if (f.audioProperties()) chars += size_t(f.audioProperties()->lengthInMilliseconds() > 0);
            }
        });
    for (std::thread& th : pool) th.join();
    return ms_since(t);
}

// One open of the library with the cache: until every entry is filled, then what it wrote.
void cached_open(const char* what, const QString& db, const QStringList& files, int workers) {
    const auto t = Clock::now();
    auto cache = std::make_shared<IndexCache>(db);
    LibraryIndex index(workers, cache);
    index.load(files);
    index.wait_idle();
    const double filled = ms_since(t);
    cache->flush();
    std::printf("%s: every entry filled after %.0f ms (%lld read from the files, %lld from the database), "
                "written after %.0f ms\n",
                what, filled, (long long)index.reads(), (long long)index.cache_hits(), ms_since(t));
}

double cli_ms(const QStringList& args, const QString& cache_home) {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_CACHE_HOME"), cache_home);
    p.setProcessEnvironment(env);
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    const auto t = Clock::now();
    p.start(QStringLiteral(SORVANE_CLI), args);
    p.waitForFinished(-1);
    return ms_since(t);
}

void cache_figures(const QStringList& folders, const QStringList& files, int workers) {
    std::printf("\n---- persistent cache (%lld files) ----\n", (long long)files.size());
    // a library on a drive is older than the moment (files written just now are not kept)
    const QDateTime past = QDateTime::currentDateTime().addDays(-30);
    for (const QString& f : files) {
        QFile file(f);
        if (file.open(QIODevice::ReadWrite)) file.setFileTime(past, QFileDevice::FileModificationTime);
    }
    QTemporaryDir cache_home;
    const QString db = cache_home.filePath(QStringLiteral("sorvane/library-index.sqlite"));
    std::printf("TagLib alone, tags and audio properties, %d threads: %.0f ms\n", workers,
                taglib_read(files, workers));
    cached_open("first open, empty database", db, files, workers);
    std::printf("database: %.1f MB\n", double(QFileInfo(db).size()) / 1e6);
    cached_open("second open, unchanged", db, files, workers);
    for (int i = 0; i < 100 && i < files.size(); ++i) {
        const QString& f = files[qsizetype(i) * (files.size() / 100)];
        update_tags(f, [](TagMap& m, Cover&) { m["comment"] = QStringLiteral("changed"); });
    }
    cached_open("second open after 100 files changed", db, files, workers);
    std::printf("TagLib alone again: %.0f ms\n", taglib_read(files, workers));
    const QStringList list = QStringList{QStringLiteral("list")} + folders;
    cli_ms(list, cache_home.path()); // the changed files are kept once they are old enough; warm it
    double warm = 1e9, plain = 1e9;
    for (int i = 0; i < 3; ++i) {
        warm = std::min(warm, cli_ms(list, cache_home.path()));
        plain = std::min(plain, cli_ms(QStringList{QStringLiteral("--no-cache")} + list, cache_home.path()));
    }
    std::printf("sorvane-cli list (best of 3): warm database %.0f ms, --no-cache %.0f ms\n", warm, plain);
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int n = 10000, workers = 2, links = 1;
    const QStringList args = app.arguments();
    for (int i = 1; i + 1 < args.size(); ++i) {
        if (args[i] == "--files") n = args[i + 1].toInt();
        if (args[i] == "--workers") workers = args[i + 1].toInt();
        if (args[i] == "--links") links = std::max(1, args[i + 1].toInt());
    }
    QTemporaryDir dir;
    auto t = Clock::now();
    const QString first = dir.filePath(QStringLiteral("1"));
    QDir().mkpath(first);
    make_files(first, n);
    QStringList folders{first};
#ifdef Q_OS_UNIX
    for (int k = 2; k <= links; ++k) {
        const QString folder = dir.filePath(QString::number(k));
        QDir().mkpath(folder);
        for (const QString& f : folder_audio_files(first)) {
            const QString to = folder + f.mid(first.size());
            if (::link(QFile::encodeName(f).constData(), QFile::encodeName(to).constData()) != 0) {
                std::fprintf(stderr, "cannot link %s\n", qPrintable(to));
                return 1;
            }
        }
        folders << folder;
    }
#endif
    std::printf("generated %d files in %.0f ms, %d paths (peak memory so far %ld KB)\n", n, ms_since(t),
                n * links, peak_kb());

    LibraryIndex index(workers);
    // ---- load: usable list, then full index, with the UI thread's longest stall ----
    t = Clock::now();
    QStringList files;
    for (const QString& folder : folders) files << folder_audio_files(folder);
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
        update_tags(files[files.size() / 2], [](TagMap& m, Cover&) { m["genre"] = "Saved"; }).text;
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
    cache_figures(folders, files, workers);
    return 0;
}
