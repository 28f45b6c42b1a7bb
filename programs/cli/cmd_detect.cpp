/*
 * Detects tempo and key on several threads while the calling thread prints the results in argument
 * order. Workers draw file indexes from one atomic counter and put each result into the slot of
 * its index under the mutex; the printing loop waits for slot 0, then 1, and so on. The two
 * --bpm-range helpers also serve cmd_analyse_all, which needs the same option and the same
 * refusal.
 */
#include "core/tools/detect.h"
#include "programs/cli/args.h"
#include "programs/cli/commands.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sorvane::cli {

Args& bpm_range_option(Args& a) {
    return a.option(QStringLiteral("bpm-range"),
                    QStringLiteral("double or halve each tempo into LO-HI (whole BPM, 0 < LO, 2*LO-1 <= HI)"),
                    QStringLiteral("LO-HI"));
}

std::optional<BpmRange> bpm_range_argument(const Args& a) {
    // A missing option gives the default range, an unreadable one gives nothing, so callers can
    // treat an empty result as a usage error.
    if (!a.is_set(QStringLiteral("bpm-range"))) return BpmRange{};
    return _parse_bpm_range(a.value(QStringLiteral("bpm-range")));
}

// detect [--bpm-range LO-HI] FILE...: one line "FILE<TAB>bpm<TAB>key" per file, in argument order; a field
// stays empty when there is no result. A file that cannot be read keeps its line (empty
// fields), says why on standard error and makes the status 1. Files are analysed on all
// cores at once.
int cmd_detect(const QStringList& arguments) {
    Args a(
        QStringLiteral("detect [--bpm-range LO-HI] FILE..."),
        QStringLiteral("prints FILE<TAB>bpm<TAB>key a line, in argument order; empty fields for no result"));
    bpm_range_option(a);
    if (const auto status = a.parse(arguments, 1)) return *status;
    const std::optional<BpmRange> range = bpm_range_argument(a);
    if (!range)
        return a.bad(QStringLiteral("unreadable --bpm-range: ") + a.value(QStringLiteral("bpm-range")));
    const QStringList files = loaded_files(a.operands());
    const int count = int(files.size());
    std::vector<std::optional<DetectResult>> results(static_cast<size_t>(count));
    std::mutex mutex;
    std::condition_variable ready;
    std::atomic<int> next{0};

    // hardware_concurrency() may return 0, which becomes 1. On 16 cores, 3 files get 3 workers and
    // 20 files get 8.
    const int workers = std::clamp(int(std::thread::hardware_concurrency()), 1, std::min(count, 8));
    std::vector<std::thread> threads;
    for (int w = 0; w < workers; ++w)
        threads.emplace_back([&] {
            for (int i = next++; i < count; i = next++) {
                // Runs outside the lock; holding it here would make the workers take turns.
                auto result = _detect_file(files[i], *range);
                std::lock_guard lock(mutex);
                results[size_t(i)] = std::move(result);
                ready.notify_all();
            }
        });

    int status = 0;
    for (int i = 0; i < count; ++i) {
        DetectResult result;
        {
            std::unique_lock lock(mutex);
            // File 2 may finish before file 0; its result then waits in its slot.
            ready.wait(lock, [&] { return results[size_t(i)].has_value(); });
            result = *results[size_t(i)];
        }
        out(files[i] + QLatin1Char('\t') + result.bpm + QLatin1Char('\t') + result.key + QLatin1Char('\n'));
        if (!result.error.isEmpty()) {
            err(files[i] + QStringLiteral(": ") + result.error + QLatin1Char('\n'));
            status = 1;
        }
    }
    // The threads use this function's locals by reference, so they must end before it returns.
    for (std::thread& t : threads) t.join();
    return status;
}

} // namespace sorvane::cli
