#pragma once
// The one way a Batch & Export operation runs: it names itself, says what it holds, logs
// its header, does its work on a worker, and always ends in the same order on the
// interface thread: the summary into the log, the changes drawn, its own closing step, the
// holds released, its result handed to the loaded files.
#include "core/jobs.h"
#include "screens/screen.h"

#include <QString>
#include <functional>

namespace sorvane {

class App;
class LoadedFiles;

// What a worker body gives back to the interface thread.
struct BoardEnd {
    QString summary;        // appended to the log (nothing when empty)
    bool clear_log = false; // the log starts over before the summary
    // On the interface thread after the summary, while the holds still stand (a dialog of
    // results, state of the screen that started it).
    std::function<void(App&)> then;
    // What the operation hands the loaded files at its very end (a replaced or moved list).
    std::function<void(LoadedFiles&)> hand_over;
};

// What the worker body may use; log and progress post to the window.
struct BoardContext {
    LogFn log;
    std::function<void(int)> progress;
    const StopToken* stop = nullptr;
};

struct BoardOperation {
    QString name; // also the name its holds go by; one run per name at a time
    BoardHold holds;
    int total = -1;         // the progress bar's range 0..total; negative leaves the bar alone
    bool clear_log = false; // the log starts over before the header
    QString header;         // logged at the start (nothing when empty)
    bool stoppable = false; // offers the log's Stop button while it runs
    std::function<BoardEnd(const BoardContext&)> body; // on a worker thread
};

} // namespace sorvane
