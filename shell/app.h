#pragma once
// The main window, its posting path and the workers it owns.
#include "core/jobs.h"
#include "core/library/loaded_files.h"
#include "screens/screen.h"
#include "shell/board_runner.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <map>
#include <memory>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;
class QProgressBar;
class QPushButton;
class QPlainTextEdit;
class QTimer;
class QVBoxLayout;

namespace sorvane {

class App;
class FilePanel;

// Posts closures from any thread to the UI thread, in posting order. A closure posted
// after its window is gone is dropped. Copy it on the UI thread (App::poster()) and
// hand the copy to the worker: it holds no pointer to the window.
class UiPoster {
public:
    void post(std::function<void(App&)> fn) const;

private:
    friend class App;
    explicit UiPoster(quint64 serial) : serial_(serial) {}
    quint64 serial_ = 0;
};

// True when PortAudio playback could be set up at start-up (the preview player needs it).
inline bool _HAS_SD = false;

// Background threads the window owns. Each runs below the UI thread's priority with a
// stop request of its own; closing the window stops and joins them within a bound, so none
// outlives the window unnoticed. Workers never touch widgets: they post (UiPoster).
class Workers {
public:
    Workers() = default;
    ~Workers(); // stop_and_join(JOIN_BOUND_MS)
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    static constexpr int JOIN_BOUND_MS = 3000;

    // Starts `fn` on a new thread and returns its stop request. An exception leaving `fn`
    // ends that thread quietly (whoever needs a result posts it from a scope guard).
    std::shared_ptr<StopToken> start(std::function<void(const StopToken&)> fn);
    // Requests stop on every running thread.
    void request_stop();
    // Requests stop, then waits up to `ms` for the threads to end, running `while_waiting`
    // every few milliseconds; joins those that ended and lets go of the rest. True when
    // all ended.
    bool stop_and_join(int ms, const std::function<void()>& while_waiting = {});
    // Joins the threads that have ended; returns how many still run.
    int reap();

private:
    struct Entry;
    std::vector<std::unique_ptr<Entry>> entries_;
};

// Initial window geometry for a screen (pure, tested).
struct WindowGeometry {
    int x, y, width, height;
};
WindowGeometry initial_geometry(int screen_w, int screen_h, bool windows);
std::pair<int, int> center_position(int screen_w, int screen_h, int width, int height);
// New bottom-area height while dragging the log grip.
int grip_height(int start_height, int start_y, int current_y);

// The loop a runner job runs on its worker (run_job_loop; tests put a failing one in).
using JobLoopFn = std::function<JobResult(const QStringList&, const ProcessFn&, const LogFn&,
                                          const std::function<void(int)>&, const StopToken*, int)>;

// The one main window: the shell (header, sidebar, screen area, file-panel slot, bottom
// area with progress bar and log) and the job runner. Each screen is an object of its own
// (screens/), made from its registration and reached only through the Screen hooks.
class App : public QMainWindow {
    Q_OBJECT
    std::unique_ptr<LoadedFiles> files_; // made before the screens, gone after them

public:
    explicit App(std::vector<ScreenEntry> screens = default_screens());
    ~App() override;

    // Finds a live window by its serial (UI thread only).
    static App* find(quint64 serial);
    UiPoster poster() const { return UiPoster(serial_); }
    // Log sink and progress setter for workers: post to the UI thread.
    LogFn log_sink() const;
    std::function<void(int)> progress_sink() const;

    // The screen object of type S, or nothing.
    template <typename S> S* screen() const {
        for (const auto& s : _screens)
            if (auto* p = dynamic_cast<S*>(s.get())) return p;
        return nullptr;
    }
    // Shows the screen of type S (no screen index needed outside the shell).
    template <typename S> void show_screen() {
        for (size_t i = 0; i < _screens.size(); ++i)
            if (dynamic_cast<S*>(_screens[i].get())) return _select_tab(int(i));
    }

    // ---- shell: window
    void _build_menu();
    void _build_ui();
    void _build_header(QWidget* parent);
    void _build_sidebar_nav(QWidget* parent);
    void _build_tabs_content(QWidget* parent);
    void _build_right_panel(QWidget* parent);
    void _select_tab(int index);
    QPixmap _load_logo(int size = 44);
    void _center(int width, int height);
    void _on_close();
    void _on_lang_change(const QString& code);
    void _check_for_updates();
    void _show_help_dialog();
    int bottom_height() const;
    void set_bottom_height(int h);

    // The loaded files: the one collection the file panel, the editor, the board and File
    // info work on. Screens draw it and hand it their results.
    LoadedFiles& files() const { return *files_; }
    // The loaded files, in their current order (empty until files are loaded).
    const QStringList& loaded_files() const;
    // Loads the program's arguments: a folder stands for its audio files, a file for itself.
    // Listed on a worker, then handed to the loaded files.
    void _open_paths(const QStringList& paths);
    // Starts `fn` on a worker thread the window owns (see Workers::start).
    std::shared_ptr<StopToken> start_worker(std::function<void(const StopToken&)> fn);

    // ---- board operations (shell/board_runner.h)
    // Resets the progress bar, has every screen hold its part, logs the header, starts the
    // body on a worker and offers Stop; the end is always posted, also when the body throws.
    void run_board(BoardOperation op);
    // Whether an operation of that name is running.
    bool board_running(const QString& name) const { return board_stops_.count(name) > 0; }
    // An operation's result for the user: every screen reports it where it shows results.
    void _report(const QString& text);
    // The online source chosen in the editor, and the offer to connect one.
    QString _online_source() const;
    void _connect_source(const QString& name);

    // ---- job runner, progress bar and log
    void _build_progress(QWidget* parent);
    void _build_log(QWidget* parent);
    // Appends to the log: at once on the interface thread, posted from any other.
    void _log_append(const QString& text);
    void _log_clear();
    // `footer` is given the number of files processed (all of them unless stopped).
    void _run(const QStringList& files, ProcessFn process, const QString& header,
              std::function<QString(int processed)> footer);
    // Ends a job (posted by its worker, always): the stop notice when it was stopped, the
    // footer, then every screen restores its buttons.
    void _finish(const QString& footer, bool stopped = false);
    // The Stop button: no further file of the running job begins.
    void _stop_job();
    // A board operation that works through files one by one offers the log's Stop button
    // for its run while no runner job holds it; false when the button is taken.
    bool _offer_stop(std::shared_ptr<StopToken> stop);
    // Takes the button back at the end of that run (nothing when another run holds it).
    void _withdraw_stop(const std::shared_ptr<StopToken>& stop);
    void _id3_cd_start(const QString& header, int seconds = 30);
    void _id3_cd_tick(int seconds);
    void _id3_cd_stop();
    QString log_text() const;

    // ---- window state, for the screens and the tests
    // Whether a runner job is running.
    bool job_running() const { return _running; }
    // The number of screens (sidebar entries), the index of the one shown, and that screen.
    int screen_count() const { return int(_screens.size()); }
    int current_tab() const { return _current_tab; }
    Screen* current_screen() const;
    FilePanel* file_panel() const { return _file_panel.get(); }
    // Whether a countdown line waits for its next step.
    bool countdown_pending() const { return _id3_cd_after != nullptr; }
    // Joins the workers that have ended; returns how many still run.
    int reap_workers() { return _workers.reap(); }
    // The loop runner jobs run on their worker (tests put a failing one in).
    void set_job_loop(JobLoopFn loop) { _job_loop = std::move(loop); }

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    // ---- window state
    bool _running = false;
    int _current_tab = 0;
    QWidget* _content_frame = nullptr;
    QTimer* _id3_cd_after = nullptr;
    int _id3_cd_line = -1; // block number of the countdown line, -1 = none
    std::vector<ScreenEntry> _screen_entries;
    std::vector<std::unique_ptr<Screen>> _screens; // in sidebar order
    struct TabEntry {
        QWidget* row;
        QWidget* bar;
        QWidget* inner;
        QLabel* glyph;
        QLabel* name;
    };
    QList<TabEntry> _tab_btns;
    QList<QWidget*> _tab_frames;
    QFrame* _right_panel_sep = nullptr;
    QWidget* _right_panel = nullptr;
    std::unique_ptr<FilePanel> _file_panel;
    QProgressBar* _bar = nullptr;
    QPlainTextEdit* _log = nullptr;
    QPushButton* _stop_btn = nullptr;
    QLabel* _logo_img = nullptr;
    QWidget* _bottom = nullptr;
    QWidget* _grip = nullptr;
    QComboBox* _lang_box = nullptr;
    Workers _workers;
    std::shared_ptr<StopToken> _job_stop; // the running job's stop request
    JobLoopFn _job_loop = run_job_loop;

    void end_board(const QString& name, BoardEnd& end);
    std::map<QString, std::shared_ptr<StopToken>> board_stops_; // running board operations
    void append_now(const QString& text);
    // Stops every worker, kills their children, removes their temporaries, joins them.
    void stop_workers();
    quint64 serial_;
    int grip_start_y_ = 0;
    int grip_start_h_ = 0;
    bool grip_dragging_ = false;
};

} // namespace sorvane
