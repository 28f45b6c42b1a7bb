#include "platform/children.h"

#include <QObject>
#include <QProcess>
#include <algorithm>
#include <mutex>
#include <set>

#ifdef Q_OS_WIN
#define NOMINMAX
#include <windows.h>
#else
#include <cerrno>
#include <csignal>
#include <sys/resource.h>
#include <unistd.h>
#ifdef Q_OS_LINUX
#include <sys/syscall.h>
#endif
#ifdef Q_OS_MACOS
#include <pthread.h>
#endif
#endif

namespace sorvane {

namespace {

std::mutex g_mutex;
std::set<qint64>& registered() {
    static auto* pids = new std::set<qint64>; // never destroyed: a worker may outlive main
    return *pids;
}
bool g_blocked = false;

void kill_now(qint64 pid) {
#ifdef Q_OS_WIN
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, DWORD(pid))) {
        TerminateProcess(h, 1);
        CloseHandle(h);
    }
#else
    ::kill(pid_t(pid), SIGKILL);
#endif
}

#ifndef Q_OS_WIN
// How far below the program's own priority job threads and children run: low enough that
// the window stays responsive while every core encodes, not so low that other programs
// starve the job.
constexpr int LOWER_BY = 5;

int lowered_nice() {
    static const int nice = [] {
        errno = 0;
        int base = getpriority(PRIO_PROCESS, 0);
        if (base == -1 && errno != 0) base = 0;
        return std::min(base + LOWER_BY, 19);
    }();
    return nice;
}
#endif

// Unregisters its child once the QProcess that owns it is gone (it reaps the child first).
class ChildGuard : public QObject {
public:
    ChildGuard(qint64 pid, QProcess* owner) : QObject(owner), pid_(pid) {}
    ~ChildGuard() override { unregister_child(pid_); }

private:
    qint64 pid_;
};

} // namespace

void register_child(qint64 pid) {
    if (pid <= 0) return;
    std::lock_guard lock(g_mutex);
    if (g_blocked) kill_now(pid); // still registered: it is unregistered once reaped
    registered().insert(pid);
}

void unregister_child(qint64 pid) {
    std::lock_guard lock(g_mutex);
    registered().erase(pid);
}

void kill_all_children(bool block_new) {
    std::lock_guard lock(g_mutex);
    if (block_new) g_blocked = true;
    for (const qint64 pid : registered()) kill_now(pid);
}

bool children_blocked() {
    std::lock_guard lock(g_mutex);
    return g_blocked;
}

void lower_thread_priority() {
#if defined(Q_OS_WIN)
    SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL);
#elif defined(Q_OS_LINUX)
    // Linux keeps a nice value per thread; children started from it inherit it.
    const id_t tid = id_t(syscall(SYS_gettid));
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, tid);
    if (errno == 0 && now < lowered_nice()) setpriority(PRIO_PROCESS, tid, lowered_nice());
#elif defined(Q_OS_MACOS)
    pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
#endif
}

void lower_child_priority(QProcess& p) {
#ifdef Q_OS_WIN
    p.setCreateProcessArgumentsModifier(
        [](QProcess::CreateProcessArguments* args) { args->flags |= BELOW_NORMAL_PRIORITY_CLASS; });
#else
    // Runs in the child between fork and exec: plain system calls only.
    const int nice = lowered_nice();
    p.setChildProcessModifier([nice] {
        errno = 0;
        const int now = getpriority(PRIO_PROCESS, 0);
        if (errno == 0 && now < nice) setpriority(PRIO_PROCESS, 0, nice);
    });
#endif
}

void track_child(QProcess& p) {
    const qint64 pid = p.processId();
    if (pid <= 0) return;
    auto* guard = new ChildGuard(pid, &p);
    // A finished child is reaped at once: unregister then, so its number, free for reuse,
    // is never killed later.
    QObject::connect(&p, &QProcess::finished, guard, [pid] { unregister_child(pid); });
    register_child(pid);
}

} // namespace sorvane
