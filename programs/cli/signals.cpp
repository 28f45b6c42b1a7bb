#include "programs/cli/signals.h"

#include "platform/atomic_file.h"
#include "platform/children.h"

#include <atomic>
#include <cstdio>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <thread>
#include <unistd.h>
#endif

namespace sorvane::cli {

namespace {

StopToken g_stop;
std::atomic<int> g_signal{0}; // the first signal that came, 0 for none

// What a signal sets off, outside the handler: nothing new starts, the children die (so
// the files they work on fail and clean up), and the temporaries go at once.
void stop_everything(int sig) {
    int none = 0;
    g_signal.compare_exchange_strong(none, sig);
    g_stop.request_stop();
    kill_all_children(true);
    discard_all_temporaries();
}

#ifdef Q_OS_WIN

// Runs on a thread of its own that the system starts for the event.
BOOL WINAPI on_console_event(DWORD event) {
    stop_everything(event == CTRL_C_EVENT ? 2 : 15);
    return TRUE;
}

#else

[[noreturn]] void exit_now(int sig) {
    discard_all_temporaries();
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(128 + sig);
}

// The handler only writes the signal's number into a pipe; a watcher thread does the rest.
int g_pipe[2] = {-1, -1};
std::thread* g_watcher = nullptr;
constexpr int GRACE_MS = 10000; // for the files still running to finish or fail

extern "C" void on_signal(int sig) {
    const int saved = errno;
    const unsigned char b = static_cast<unsigned char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_pipe[1], &b, 1);
    errno = saved;
}

// Reads one byte; -1 on a timeout.
int next_byte(int timeout_ms) {
    for (;;) {
        pollfd p{g_pipe[0], POLLIN, 0};
        const int r = ::poll(&p, 1, timeout_ms);
        if (r == 0) return -1;
        if (r < 0) {
            if (errno == EINTR) continue;
            return 0;
        }
        unsigned char b = 0;
        const ssize_t n = ::read(g_pipe[0], &b, 1);
        if (n == 1) return b;
        if (n < 0 && errno == EINTR) continue;
        return 0;
    }
}

// Byte 0 means the command has ended. After a signal the command gets a short while to
// wind down; a second signal or the end of that while exits at once.
void watch() {
    const int sig = next_byte(-1);
    if (sig <= 0) return;
    stop_everything(sig);
    const int then = next_byte(GRACE_MS);
    if (then == 0) return;
    exit_now(sig);
}

void set_handler(void (*fn)(int)) {
    struct sigaction sa {};
    sa.sa_handler = fn;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
}

#endif

} // namespace

const StopToken* stop_token() {
    return &g_stop;
}

SignalWatch::SignalWatch() {
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, TRUE);
#else
    if (::pipe(g_pipe) != 0) return;
    for (const int fd : g_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC); // children must not hold it
    ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);                      // the handler never blocks
    g_watcher = new std::thread(watch);
    set_handler(on_signal);
#endif
}

SignalWatch::~SignalWatch() {
    finish(0);
}

int SignalWatch::finish(int status) {
    if (finished_) return status;
    finished_ = true;
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(on_console_event, FALSE);
#else
    if (g_watcher) {
        const unsigned char done = 0;
        // the watcher takes it whether or not a signal came before
        while (::write(g_pipe[1], &done, 1) < 0 && errno == EINTR) {
        }
        g_watcher->join();
        delete g_watcher;
        g_watcher = nullptr;
        set_handler(SIG_DFL);
    }
#endif
    if (const int sig = g_signal.load()) {
        // Whatever the command still made after the stop goes too.
        discard_all_temporaries();
        std::fflush(stdout);
        return 128 + sig;
    }
    return status;
}

} // namespace sorvane::cli
