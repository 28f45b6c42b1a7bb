#pragma once
// The main window. Its operations are its methods; each screen's methods live in
// screens/<screen>.cpp, the shell's in app/app.cpp.
#include "app/jobs.h"
#include "app/vars.h"

#include <QList>
#include <QMainWindow>
#include <QPointer>
#include <QStringList>
#include <functional>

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

// Starts a detached worker thread; it never keeps the program alive.
void start_worker(std::function<void()> fn);

// The screen body of the Normalization, Conversion and ID3 screens.
struct TimelineLayout {
    QList<QWidget*> steps;           // one frame per step name; each has a QVBoxLayout
    std::function<void(int)> select; // shows one step frame, hides the others
};

// Initial window geometry for a screen (pure, tested).
struct WindowGeometry {
    int x, y, width, height;
};
WindowGeometry initial_geometry(int screen_w, int screen_h, bool windows);
std::pair<int, int> center_position(int screen_w, int screen_h, int width, int height);
// New bottom-area height while dragging the log grip.
int grip_height(int start_height, int start_y, int current_y);

class App : public QMainWindow {
    Q_OBJECT
public:
    App();
    ~App() override;

    // Finds a live window by its serial (UI thread only).
    static App* find(quint64 serial);
    UiPoster poster() const { return UiPoster(serial_); }
    // Log sink and progress setter for workers: post to the UI thread.
    LogFn log_sink() const;
    std::function<void(int)> progress_sink() const;

    // ---- shell: widget makers
    QPushButton* _btn(QWidget* parent, const QString& text, std::function<void()> command,
                      const QString& style = QStringLiteral("Secondary"), bool enabled = true);
    QPushButton* _sbtn(QWidget* parent, const QString& text, std::function<void()> command,
                       const QString& style = QStringLiteral("Secondary"), bool enabled = true);
    QWidget* _section_label(QWidget* parent, const QString& text);
    TimelineLayout _build_timeline_layout(QWidget* parent, const QString& tab_title,
                                          const QString& tab_subtitle, const QStringList& step_labels);

    // ---- shell: window
    void _build_menu();
    void _build_ui();
    void _build_sidebar_nav(QWidget* parent);
    void _build_tabs_content(QWidget* parent);
    void _select_tab(int index);
    QPixmap _load_logo(int size = 44);
    void _center(int width, int height);
    void _on_close();
    void _on_lang_change(const QString& code);
    void _check_for_updates();
    void _show_help();
    int bottom_height() const;
    void set_bottom_height(int h);

    // ---- job runner, progress bar and log
    void _build_progress(QWidget* parent);
    void _build_log(QWidget* parent);
    void _log_append(const QString& text);
    void _log_clear();
    void _run(const QStringList& files, ProcessFn process, const QString& header, const QString& footer);
    void _finish(const QString& footer);
    void _id3_cd_start(const QString& header, int seconds = 30);
    void _id3_cd_tick(int seconds);
    void _id3_cd_stop();
    QString log_text() const;

    // ---- screen builders (screens/*.cpp)
    void _build_norm_tab_merged(QWidget* parent);
    void _build_conv_tab(QWidget* parent);
    void _build_id3_tab(QWidget* parent);
    void _build_batch_tab(QWidget* parent);
    void _build_info_tab(QWidget* parent);
    void _build_right_panel(QWidget* parent);

    // -- Normalization screen (screens/norm_screen.cpp)
    void _build_norm_tab(QWidget* parent);
    void _reset_norm_params();
    void _start_norm();
    void _start_analyse();
    void _norm_pick_files();
    void _norm_pick_folder();
    void _norm_pick_dst();
    void _norm_refresh_src();
    void _norm_update_buttons();
    bool _norm_read_params(double& target, double& ceiling);
    bool _norm_ff = false; // ffmpeg found, read when the screen is built
    QLabel* _norm_src_lbl = nullptr;
    QLabel* _norm_dst_lbl = nullptr;
    QLabel* _norm_hint_lbl = nullptr;

    // -- Conversion screen (screens/conv_screen.cpp)
    void _conv_format_changed();
    void _start_conv();
    void _conv_pick_files();
    void _conv_pick_folder();
    void _conv_pick_dst();
    void _conv_refresh_src();
    void _conv_update_buttons();
    bool _conv_ff = false; // ffmpeg found, read when the screen is built
    QLabel* _conv_src_lbl = nullptr;
    QLabel* _conv_dst_lbl = nullptr;
    QLabel* _conv_hint_lbl = nullptr;
    QList<QWidget*> _conv_radios;

    // ---- window state
    bool _running = false;
    QList<QPushButton*> _all_src_btns;
    QList<QPushButton*> _conv_src_btns; // the Conversion screen's part of _all_src_btns
    int _current_tab = 0;
    QWidget* _content_frame = nullptr;
    QTimer* _id3_cd_after = nullptr;
    int _id3_cd_line = -1; // block number of the countdown line, -1 = none
    struct TabEntry {
        QWidget* row;
        QWidget* bar;
        QWidget* inner;
        QLabel* glyph;
        QLabel* name;
    };
    QList<TabEntry> _tab_btns;
    QList<std::function<void(QWidget*)>> _tab_builders;
    QList<QWidget*> _tab_frames;
    QFrame* _right_panel_sep = nullptr;
    QWidget* _right_panel = nullptr;
    QProgressBar* _bar = nullptr;
    QPlainTextEdit* _log = nullptr;
    QLabel* _logo_img = nullptr;
    QWidget* _bottom = nullptr;
    QWidget* _grip = nullptr;
    QComboBox* _lang_box = nullptr;
    std::function<void()> _batch_refresh;

    // Normalization screen
    QStringList _norm_files;
    QString _norm_dst; // empty = none chosen
    TextVar _lufs_var{QStringLiteral("-14.0")};
    TextVar _peak_var{QStringLiteral("-1.0")};
    QPushButton* _norm_btn = nullptr;
    QPushButton* _analyse_btn = nullptr;

    // Conversion screen
    QStringList _conv_files;
    QString _mp3_dst; // empty = none chosen
    TextVar _conv_format_var{QStringLiteral("MP3")};
    IntVar _bitrate{320};
    QPushButton* _conv_btn = nullptr;
    QWidget* _conv_br_frame = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;
    bool eventFilter(QObject* obj, QEvent* ev) override;

private:
    void append_now(const QString& text);
    quint64 serial_;
    int grip_start_y_ = 0;
    int grip_start_h_ = 0;
    bool grip_dragging_ = false;
};

} // namespace sorvane
