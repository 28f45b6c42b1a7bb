#pragma once
// Every child process the program starts (ffmpeg, fpcalc) is registered here while it runs,
// so a stopped job, a closing window or a signalled CLI can end them all at once.
#include <QtGlobal>

class QProcess;

namespace sorvane {

// Called by whoever starts a child, right after it started / once it was reaped.
void register_child(qint64 pid);
void unregister_child(qint64 pid);

// Kills every registered child now (SIGKILL / TerminateProcess); the operations waiting on
// them see a failed child and clean up. Further children started afterwards are killed at
// once while `children_blocked()` holds (the process is shutting down).
void kill_all_children(bool block_new = true);
bool children_blocked();

// Lowers the calling thread's scheduling priority below the user-interface thread's
// (worker threads of jobs). Children inherit it on POSIX.
void lower_thread_priority();

// For QProcess owners. Before `start`: the child runs at the job workers' lower priority,
// whichever thread starts it. After a successful start: the child is registered until it
// has ended or `p` is destroyed, whichever comes first.
void lower_child_priority(QProcess& p);
void track_child(QProcess& p);

} // namespace sorvane
