#pragma once
// SIGINT and SIGTERM (Ctrl+C / Ctrl+Break and console close on Windows): the running job
// stops between files, child processes are killed, temporaries removed, and the program
// exits with 128 + the signal's number (130, 143).
#include "core/jobs.h"

namespace sorvane::cli {

// The stop request the running command's job loop watches.
const StopToken* stop_token();

class SignalWatch {
public:
    SignalWatch(); // installs the handlers
    ~SignalWatch();
    SignalWatch(const SignalWatch&) = delete;
    SignalWatch& operator=(const SignalWatch&) = delete;

    // The program's exit status: `status`, or 128 + the signal's number when one came
    // (after its clean-up is complete).
    int finish(int status);

private:
    bool finished_ = false;
};

} // namespace sorvane::cli
