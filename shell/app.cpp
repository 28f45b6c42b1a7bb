/*
 * Runs the main window: it lays out the header, sidebar, screens, file panel and log, and moves
 * slow work onto background threads. Workers reach the widgets by posting closures that carry the
 * window's serial; the UI thread runs them only while that window is still registered. A job goes
 * from _run through a worker to JobEnd, whose posted _finish gives the controls back. Entries,
 * sidebar rows, frames and screens share one index, so they must stay in the same order. Closing
 * tells the screens first and then stops the workers.
 */
#include "shell/app.h"

#include "core/library/loaded_files.h"
#include "core/library/panel.h"

#include "core/i18n.h"
#include "platform/atomic_file.h"
#include "platform/children.h"
#include "screens/file_panel.h"
#include "screens/kit.h"
#include "shell/dialogs.h"
#include "shell/help_dialog.h"
#include "shell/style.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QMenuBar>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QShortcut>
#include <QTextBlock>
#include <QTextCursor>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

namespace sorvane {

namespace {

// Live windows by serial; touched on the UI thread only.
QHash<quint64, App*>& live_windows() {
    static QHash<quint64, App*> m;
    return m;
}
// Serials only go up, so a closure posted for a destroyed window cannot reach a later window, even
// one created at the same address.
quint64 g_next_serial = 1;

// A label that acts as a button: hand pointer, hover colour, click with the first button.
// Its look, hover colour included, is the style sheet's "link" rule.
class ClickLabel : public QLabel {
public:
    ClickLabel(const QString& text, QWidget* parent, std::function<void()> on_click)
        : QLabel(text, parent), on_click_(std::move(on_click)) {
        setCursor(Qt::PointingHandCursor);
        setFont(ui_font(15 + _FS));
        setAttribute(Qt::WA_Hover, true);
        setProperty("link", true);
    }

protected:
    void mousePressEvent(QMouseEvent* e) override {
        // Acts on the press, not the release. The on_click_ test matters because calling an empty
        // std::function throws.
        if (e->button() == Qt::LeftButton && on_click_) on_click_();
    }

private:
    std::function<void()> on_click_;
};

// Shows an optional label of a row only while the row has room for it: the header's
// subtitle repeats the sidebar and gives way in a narrow window instead of running under
// the version and the Help button.
class ShowWhenRoom : public QObject {
public:
    // The row is the QObject parent, so the filter is deleted with it. The row needs a layout
    // before its first resize or show event, as the filter reads it without a check.
    ShowWhenRoom(QWidget* row, QWidget* optional) : QObject(row), row_(row), optional_(optional) {
        row->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* obj, QEvent* ev) override {
        if (obj == row_ && (ev->type() == QEvent::Resize || ev->type() == QEvent::Show)) {
            // what the row needs with the label shown, whether it is shown now or not
            const int others = row_->layout()->minimumSize().width() -
                               (optional_->isVisible() ? optional_->minimumSizeHint().width() : 0);
            // With a row minimum of 900 and a visible label taking 200, others is 700 and the
            // label stays from a width of 900 up. Once hidden, the label no longer counts in the
            // layout's minimum, so nothing is subtracted for it.
            optional_->setVisible(others + optional_->minimumSizeHint().width() <= row_->width());
        }
        // Only watches: the row still handles the event itself.
        return false;
    }

private:
    QWidget* row_;
    QWidget* optional_;
};

// Posts the end of a runner job when the worker leaves its scope, however it leaves.
struct JobEnd {
    UiPoster poster;
    std::function<QString(int)> footer;
    int total = 0;
    JobResult result;
    // Works as a scope guard: whether the job loop returns or throws, _finish gets posted and the
    // window leaves its running state.
    ~JobEnd() {
        QString text;
        try {
            // A stopped job reports the files it got through, a full one the total. An exception
            // from the footer may not leave a destructor, so it is dropped and the text stays
            // empty.
            if (footer) text = footer(result.stopped ? result.done : total);
        } catch (...) {
        }
        poster.post([text, stopped = result.stopped](App& a) { a._finish(text, stopped); });
    }
};

} // namespace

// ---------------------------------------------------------------- threads

void UiPoster::post(std::function<void(App&)> fn) const {
    // Without an application object there is no event loop to deliver to, so the closure is
    // dropped.
    QCoreApplication* qapp = QCoreApplication::instance();
    if (!qapp) return;
    const quint64 serial = serial_;
    // The lookup by serial happens when the closure runs, on the application's thread, not when it
    // is posted. A window destroyed in between is simply not found, so no dangling pointer is
    // used.
    QMetaObject::invokeMethod(
        qapp,
        [serial, fn = std::move(fn)] {
            if (App* a = App::find(serial)) fn(*a);
        },
        Qt::QueuedConnection);
}

// The flags are shared with the running thread, so they outlive this entry if the thread is
// detached and the entry erased.
struct Workers::Entry {
    std::thread thread;
    std::shared_ptr<StopToken> stop = std::make_shared<StopToken>();
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

// Destroying a std::thread that is still joinable ends the program, so every entry is joined or
// detached before the list goes.
Workers::~Workers() {
    stop_and_join(JOIN_BOUND_MS);
}

// Joins the workers that have finished, then starts a new one. The returned token is the one the
// worker sees, so the caller can stop this worker alone.
std::shared_ptr<StopToken> Workers::start(std::function<void(const StopToken&)> fn) {
    reap();
    auto e = std::make_unique<Entry>();
    // Captures the two flags and not the Entry, which may be erased while a detached thread still
    // runs.
    e->thread = std::thread([fn = std::move(fn), stop = e->stop, done = e->done] {
        lower_thread_priority();
        try {
            fn(*stop);
        } catch (...) {
            // a worker's failure must never take the program down
        }
        // Set last, after a failure as well. A worker that skipped this would count as running
        // until the time limit.
        done->store(true);
    });
    std::shared_ptr<StopToken> stop = e->stop;
    entries_.push_back(std::move(e));
    return stop;
}

void Workers::request_stop() {
    for (const auto& e : entries_) e->stop->request_stop();
}

// Joins and removes the finished workers and returns how many still run. It does not wait for a
// running one, so the UI thread can call it freely.
int Workers::reap() {
    int running = 0;
    for (auto it = entries_.begin(); it != entries_.end();) {
        // The flag is the thread's last step, so this join waits only for the thread to wind down.
        if ((*it)->done->load()) {
            (*it)->thread.join();
            it = entries_.erase(it);
        } else {
            ++running;
            ++it;
        }
    }
    return running;
}

// Asks all workers to stop and waits up to ms milliseconds. Returns true when every thread was
// joined, false when some had to be let go.
bool Workers::stop_and_join(int ms, const std::function<void()>& while_waiting) {
    request_stop();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    // Polls about every 10 ms, because std::thread has no join with a time limit. The callback
    // runs on the calling thread between polls.
    while (reap() > 0 && std::chrono::steady_clock::now() < deadline) {
        if (while_waiting) while_waiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // One more look, for a worker that finished during the last sleep.
    if (reap() == 0) return true;
    // Past the bound: let them go. They hold no pointer to the window, and the program
    // leaves right after its window.
    for (const auto& e : entries_) e->thread.detach();
    entries_.clear();
    return false;
}

// ---------------------------------------------------------------- geometry

std::pair<int, int> center_position(int screen_w, int screen_h, int width, int height) {
    // floor division, as the remainder is dropped even when the window is larger
    auto floordiv = [](int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); };
    // A 1280-wide window on a 1279-wide screen has a difference of -1, which gives -1 here, where
    // plain C++ division would give 0.
    return {floordiv(screen_w - width, 2), floordiv(screen_h - height, 2)};
}

WindowGeometry initial_geometry(int screen_w, int screen_h, bool windows) {
    // On a 1920 × 1080 screen with windows set, the height is 1080 - 80 = 1000 and the top lands
    // at (1080 - 1000) / 2 = 40. Without the reserve the window fills the screen from 0.
    const int reserve = windows ? 80 : 0;
    const int w = std::min(1920, screen_w);
    const int h = std::min(1080, screen_h - reserve);
    const auto pos = center_position(screen_w, screen_h, w, h);
    return {pos.first, pos.second, w, h};
}

int grip_height(int start_height, int start_y, int current_y) {
    // Screen y grows downwards, so dragging up makes the area taller: from height 200, a move from
    // y 600 to 550 gives 250. The result stays within 80 and 700.
    return std::clamp(start_height + (start_y - current_y), 80, 700);
}

// ---------------------------------------------------------------- window

App::App(std::vector<ScreenEntry> screens)
    : files_(std::make_unique<LoadedFiles>(
          std::make_unique<LibraryIndex>(2, std::make_shared<IndexCache>(IndexCache::default_file())))),
      _screen_entries(std::move(screens)), serial_(g_next_serial++) {
    _setup_style();
    live_windows().insert(serial_, this);
    setWindowTitle(QStringLiteral("Keldrith - Sorvane"));
    setMinimumSize(1280, 800);

    _build_menu();
    _build_ui();

    // This size stands in when Qt reports no primary screen.
    QSize screen(1920, 1080);
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry().size();
    const WindowGeometry g = initial_geometry(screen.width(), screen.height(), _WINDOWS);
    // Only the size is taken from the geometry, as _center works out the position again.
    _center(g.width, g.height);
}

App::~App() {
    // Leaves the registry first, so closures still queued, or posted by workers during the join
    // below, find no window and do nothing.
    live_windows().remove(serial_);
    if (_id3_cd_after) _id3_cd_after->stop();
    // a window closed in a test or destroyed mid-job: its workers end with it
    _workers.stop_and_join(Workers::JOIN_BOUND_MS);
}

App* App::find(quint64 serial) {
    return live_windows().value(serial, nullptr);
}

// The returned sink holds a poster and no window pointer, so a worker can keep calling it after
// the window has gone. Each call queues one append on the UI thread.
LogFn App::log_sink() const {
    const UiPoster p = poster();
    return [p](const QString& text) { p.post([text](App& a) { a.append_now(text); }); };
}

std::function<void(int)> App::progress_sink() const {
    const UiPoster p = poster();
    // Passes the value on unscaled; it must fit the range that _run gave the bar.
    return [p](int value) {
        p.post([value](App& a) {
            if (a._bar) a._bar->setValue(value);
        });
    };
}

void App::_center(int width, int height) {
    QSize screen(width, height);
    // With no primary screen the window's own size is used, which puts it at 0, 0.
    if (QScreen* s = QGuiApplication::primaryScreen()) screen = s->geometry().size();
    resize(width, height);
    const auto pos = center_position(screen.width(), screen.height(), width, height);
    move(pos.first, pos.second);
}

void App::closeEvent(QCloseEvent* e) {
    _on_close();
    e->accept();
}

void App::_on_close() {
    // The preview player stops first: no sound after the window has gone.
    for (const auto& s : _screens) s->closing();
    if (_id3_cd_after) _id3_cd_after->stop();
    stop_workers();
}

void App::stop_workers() {
    // With no worker left there is nothing to stop, and neither child processes nor temporaries
    // are touched.
    if (_workers.reap() == 0) return;
    // No new file begins, running children die (their operations fail and clean up),
    // temporaries go now rather than whenever their owners notice.
    _workers.request_stop();
    kill_all_children();
    discard_all_temporaries();
    // a child started between the kill and the stop check is killed while waiting
    _workers.stop_and_join(Workers::JOIN_BOUND_MS, [] { kill_all_children(); });
    // Catches temporaries that workers created after the first discard, while they were winding
    // down.
    discard_all_temporaries();
}

void App::_build_menu() {
    QMenuBar* bar = menuBar();
    QMenu* file = bar->addMenu(_("menu_file"));
    // The text after the tab is only a label in the menu; the QShortcut below is what reacts to
    // the keys.
    QAction* quit = file->addAction(_("menu_quit") + QStringLiteral("\tCmd+Q"));
    connect(quit, &QAction::triggered, this, &QWidget::close);
    QMenu* help = bar->addMenu(_("menu_help"));
    QAction* upd = help->addAction(_("menu_check_updates"));
    connect(upd, &QAction::triggered, this, [this] { _check_for_updates(); });
    // Command+Q (Ctrl+Q off macOS) anywhere in the program.
    auto* sc = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    sc->setContext(Qt::ApplicationShortcut);
    connect(sc, &QShortcut::activated, this, &QWidget::close);
}

// Builds the window from top to bottom. The order matters: the helpers add themselves to their
// parent's layout, so that layout must exist before each call.
void App::_build_ui() {
    auto* central = new QWidget(this);
    set_bg(central, BG);
    setCentralWidget(central);
    auto* root = new QVBoxLayout(central);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);
    _build_header(central);

    // main area: sidebar | line | screens | right panel | line
    auto* main_area = new QWidget(central);
    set_bg(main_area, BG);
    auto* row = new QHBoxLayout(main_area);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    auto* sidebar = new QWidget(main_area);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    set_bg(sidebar, SIDEBAR);
    sidebar->setFixedWidth(196);
    row->addWidget(sidebar);
    auto* vline = new QFrame(main_area);
    vline->setFixedWidth(1);
    set_bg(vline, BORDER);
    row->addWidget(vline);
    _content_frame = new QWidget(main_area);
    set_bg(_content_frame, BG);
    row->addWidget(_content_frame, 1);
    // Built before the screens, so the file panel already exists when their build() runs.
    _build_right_panel(main_area);
    if (_right_panel) row->addWidget(_right_panel);
    _right_panel_sep = new QFrame(main_area);
    _right_panel_sep->setObjectName(QStringLiteral("right_panel_sep"));
    _right_panel_sep->setFixedWidth(1);
    set_bg(_right_panel_sep, BORDER);
    row->addWidget(_right_panel_sep);
    _build_sidebar_nav(sidebar);
    // a translation longer than the sidebar widens it rather than being cut
    sidebar->setFixedWidth(std::max(196, sidebar->layout()->sizeHint().width()));
    _build_tabs_content(_content_frame);
    root->addWidget(main_area, 1);

    // log grip
    _grip = new QWidget(central);
    _grip->setObjectName(QStringLiteral("grip"));
    set_bg(_grip, CARD);
    _grip->setFixedHeight(14);
    _grip->setCursor(Qt::SizeVerCursor);
    auto* gl = new QHBoxLayout(_grip);
    gl->setContentsMargins(0, 0, 0, 0);
    QLabel* dots = text_label(_grip, QStringLiteral("• • •"), 13, false, TEXT);
    dots->setCursor(Qt::SizeVerCursor);
    dots->setAlignment(Qt::AlignCenter);
    gl->addWidget(dots);
    // The dots cover part of the grip and receive the mouse events there first, so both widgets
    // need the filter.
    _grip->installEventFilter(this);
    dots->installEventFilter(this);
    _grip->setAttribute(Qt::WA_Hover, true);
    root->addWidget(_grip);

    // bottom area
    _bottom = new QWidget(central);
    _bottom->setObjectName(QStringLiteral("bottom"));
    set_bg(_bottom, BG);
    _bottom->setFixedHeight(BOTTOM_HEIGHT);
    auto* bl = new QVBoxLayout(_bottom);
    bl->setContentsMargins(20, 8, 20, 8);
    bl->setSpacing(0);
    _build_progress(_bottom);
    _build_log(_bottom);
    root->addWidget(_bottom);

    // Comes last because it shows a frame, recolours the sidebar rows and toggles the file panel,
    // all of which must exist.
    _select_tab(0);
}

void App::_build_header(QWidget* parent) {
    auto* header = new QWidget(parent);
    header->setObjectName(QStringLiteral("header"));
    set_bg(header, SIDEBAR);
    header->setFixedHeight(62);
    auto* hl = new QHBoxLayout(header);
    hl->setContentsMargins(0, 0, 10, 0);
    hl->setSpacing(0);
    auto* stripe = new QWidget(header);
    set_bg(stripe, ACCENT);
    stripe->setFixedWidth(4);
    hl->addWidget(stripe);
    const QPixmap logo = _load_logo(44);
    // A missing or unreadable logo gives a null pixmap, and the header is then laid out without
    // it.
    if (!logo.isNull()) {
        _logo_img = new QLabel(header);
        _logo_img->setPixmap(logo);
        hl->addSpacing(10);
        hl->addWidget(_logo_img, 0, Qt::AlignVCenter);
    }
    const auto label = [&](const QString& text, int px, bool bold, const char* fg) {
        hl->addSpacing(10);
        QLabel* l = text_label(header, text, px, bold, fg);
        hl->addWidget(l, 0, Qt::AlignVCenter);
        return l;
    };
    label(QStringLiteral("KELDRITH — SORVANE"), 21, true, TEXT);
    QLabel* subtitle = label(_("header_subtitle"), 19, false, MUTED);
    subtitle->setObjectName(QStringLiteral("header_subtitle"));
    new ShowWhenRoom(header, subtitle);
    label(QStringLiteral("v") + QLatin1String(APP_VERSION), 15, false, ACCENT);
    hl->addStretch(1);
    auto* help_btn = new ClickLabel(_("header_help_btn"), header, [this] { _show_help_dialog(); });
    help_btn->setObjectName(QStringLiteral("help_btn"));
    hl->addWidget(help_btn, 0, Qt::AlignVCenter);
    hl->addSpacing(6 + 20);
    auto* upd_btn = new ClickLabel(_("header_update_btn"), header, [this] { _check_for_updates(); });
    upd_btn->setObjectName(QStringLiteral("update_btn"));
    hl->addWidget(upd_btn, 0, Qt::AlignVCenter);
    hl->addSpacing(20);

    // language box
    hl->addWidget(text_label(header, _("lang_label"), 14, false, MUTED), 0, Qt::AlignVCenter);
    hl->addSpacing(4);
    _lang_box = new QComboBox(header);
    _lang_box->setObjectName(QStringLiteral("lang_box"));
    _lang_box->setFont(ui_font(14 + _FS));
    _lang_box->addItems(LANG_CODES);
    _lang_box->setMinimumContentsLength(4);
    const QString lang = current_lang();
    if (LANG_CODES.contains(lang)) {
        _lang_box->setCurrentIndex(int(LANG_CODES.indexOf(lang)));
    } else {
        // a stored code outside the six is shown as it is
        _lang_box->setCurrentIndex(-1);
        _lang_box->setPlaceholderText(lang);
    }
    // The activated signal comes only from a choice by the user, so setting the index above does
    // not save the language or show the restart message.
    connect(_lang_box, &QComboBox::activated, this,
            [this](int index) { _on_lang_change(_lang_box->itemText(index)); });
    hl->addWidget(_lang_box, 0, Qt::AlignVCenter);
    parent->layout()->addWidget(header);
}

// Returns 0 until the bottom area has been built.
int App::bottom_height() const {
    return _bottom ? _bottom->height() : 0;
}

void App::set_bottom_height(int h) {
    // Applies the same limits as grip_height, so callers other than the grip are held to them too.
    if (_bottom) _bottom->setFixedHeight(std::clamp(h, 80, 700));
}

// Serves two sets of widgets: the grip with its dots, where a drag resizes the bottom area, and
// the parts of the sidebar rows, where a press selects a screen. Returning true consumes the
// event; the rest goes on to QMainWindow.
bool App::eventFilter(QObject* obj, QEvent* ev) {
    // log grip: hover colour and drag resizing of the bottom area
    const bool on_grip = obj == _grip || (_grip && obj->parent() == _grip);
    if (on_grip) {
        switch (ev->type()) {
        case QEvent::Enter:
            set_bg(_grip, SURFACE);
            break;
        case QEvent::Leave:
            set_bg(_grip, CARD);
            break;
        case QEvent::MouseButtonPress: {
            auto* me = static_cast<QMouseEvent*>(ev);
            if (me->button() == Qt::LeftButton) {
                grip_dragging_ = true;
                // Global coordinates are needed because the grip itself moves while the area is
                // resized, which would shift local ones. Each move is measured from this starting
                // point, so the limits add no drift over a long drag.
                grip_start_y_ = int(me->globalPosition().y());
                grip_start_h_ = bottom_height();
                return true;
            }
            break;
        }
        case QEvent::MouseMove: {
            auto* me = static_cast<QMouseEvent*>(ev);
            // Checks the button as well as the flag, so a move without the left button held does
            // not resize anything.
            if (grip_dragging_ && (me->buttons() & Qt::LeftButton)) {
                set_bottom_height(grip_height(grip_start_h_, grip_start_y_, int(me->globalPosition().y())));
                return true;
            }
            break;
        }
        case QEvent::MouseButtonRelease:
            grip_dragging_ = false;
            break;
        default:
            break;
        }
        return QMainWindow::eventFilter(obj, ev);
    }
    // sidebar entries: a click anywhere on the row selects its screen
    if (ev->type() == QEvent::MouseButtonPress && static_cast<QMouseEvent*>(ev)->button() == Qt::LeftButton) {
        for (int i = 0; i < _tab_btns.size(); ++i) {
            const TabEntry& t = _tab_btns[i];
            if (obj == t.row || obj == t.inner || obj == t.glyph || obj == t.name || obj == t.bar) {
                _select_tab(i);
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(obj, ev);
}

void App::_build_sidebar_nav(QWidget* parent) {
    auto* col = new QVBoxLayout(parent);
    col->setContentsMargins(0, 20, 0, 0);
    col->setSpacing(0);
    for (const ScreenEntry& e : _screen_entries) {
        auto* row = new QWidget(parent);
        row->setCursor(Qt::PointingHandCursor);
        auto* rl = new QHBoxLayout(row);
        rl->setContentsMargins(0, 0, 0, 0);
        rl->setSpacing(0);
        auto* bar = new QWidget(row);
        bar->setFixedWidth(4);
        rl->addWidget(bar);
        auto* inner = new QWidget(row);
        auto* il = new QHBoxLayout(inner);
        il->setContentsMargins(12, 13, 12, 13);
        il->setSpacing(10);
        QLabel* glyph = text_label(inner, QString::fromUtf8(e.glyph), 19, false, MUTED);
        glyph->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        QLabel* name = text_label(inner, _(QString::fromLatin1(e.title_key)), 16, false, MUTED);
        // The list's size before the append is this row's index, so the first row gets
        // sidebar_glyph_0 and sidebar_name_0.
        glyph->setObjectName(QStringLiteral("sidebar_glyph_%1").arg(_tab_btns.size()));
        name->setObjectName(QStringLiteral("sidebar_name_%1").arg(_tab_btns.size()));
        name->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        il->addWidget(glyph);
        il->addWidget(name, 1);
        rl->addWidget(inner, 1);
        // Mouse events go to the innermost widget under the pointer, so each part of the row is
        // watched. The casts give the braced list a single element type.
        for (QWidget* w : {row, bar, inner, static_cast<QWidget*>(glyph), static_cast<QWidget*>(name)})
            w->installEventFilter(this);
        col->addWidget(row);
        // Appended in entry order, as eventFilter passes this position to _select_tab as the
        // screen's index.
        _tab_btns.append({row, bar, inner, glyph, name});
    }
    col->addStretch(1);
}

void App::_build_tabs_content(QWidget* parent) {
    auto* grid = new QGridLayout(parent);
    grid->setContentsMargins(0, 0, 0, 0);
    for (const ScreenEntry& e : _screen_entries) {
        auto* frame = new QWidget(parent);
        frame->setObjectName(QStringLiteral("screen_frame_%1").arg(_tab_frames.size()));
        set_bg(frame, BG);
        auto* fl = new QVBoxLayout(frame);
        fl->setContentsMargins(0, 0, 0, 0);
        fl->setSpacing(0);
        // All frames share one grid cell, and _select_tab keeps just one of them visible. Each
        // starts hidden so that they do not show on top of each other.
        grid->addWidget(frame, 0, 0);
        frame->hide();
        _tab_frames.append(frame);
        // The screen is stored before build() is called, which keeps _screens in step with
        // _tab_frames.
        _screens.push_back(e.make(*this));
        _screens.back()->build(frame);
    }
    // the screen is selected once the bottom area exists (end of _build_ui)
}

void App::_build_right_panel(QWidget* parent) {
    _file_panel = std::make_unique<FilePanel>(*this);
    _right_panel = _file_panel->_build_right_panel(parent);
}

// The returned token can be passed to _offer_stop, which lets the Stop button reach this worker.
std::shared_ptr<StopToken> App::start_worker(std::function<void(const StopToken&)> fn) {
    return _workers.start(std::move(fn));
}

void App::_open_paths(const QStringList& paths) {
    // listing a large folder on a slow drive must not hold up the interface
    _workers.start([p = poster(), paths](const StopToken&) {
        QStringList files = expand_open_paths(paths);
        // Loading happens on the UI thread; if the window has gone by then, the list is dropped.
        p.post([files = std::move(files)](App& a) { a.files().load(files); });
    });
}

Screen* App::current_screen() const {
    // Gives null when no valid screen is selected, so callers must check.
    return _current_tab >= 0 && _current_tab < int(_screens.size()) ? _screens[size_t(_current_tab)].get()
                                                                    : nullptr;
}

const QStringList& App::loaded_files() const {
    // The function returns a reference, so the empty case needs a list that outlives the call.
    static const QStringList none;
    return files_ ? files_->files() : none;
}

void App::_select_tab(int index) {
    _current_tab = index;
    for (int i = 0; i < _tab_btns.size(); ++i) {
        const TabEntry& t = _tab_btns[i];
        const bool sel = i == index;
        const char* row_bg = sel ? SURFACE : SIDEBAR;
        set_bg(t.row, row_bg);
        set_bg(t.inner, row_bg);
        set_bg(t.bar, sel ? ACCENT : SIDEBAR);
        set_fg(t.glyph, sel ? ACCENT : MUTED);
        set_fg(t.name, sel ? TEXT : MUTED);
    }
    for (int i = 0; i < _tab_frames.size(); ++i) _tab_frames[i]->setVisible(i == index);
    if (index >= 0 && index < int(_screens.size())) {
        QPointer<App> self(this);
        // A zero timer fires once control is back in the event loop, so the screen appears before
        // its shown() work starts. Having the window as context cancels the call if the window is
        // destroyed first.
        QTimer::singleShot(0, this, [self, index] {
            if (self && index < int(self->_screens.size())) self->_screens[size_t(index)]->shown();
        });
    }
    const bool panel =
        index >= 0 && index < int(_screen_entries.size()) && _screen_entries[size_t(index)].file_panel;
    if (_right_panel) _right_panel->setVisible(panel);
    if (_right_panel_sep) _right_panel_sep->setVisible(panel);
    // Applies the changed visibility to the layout now instead of waiting for the next layout
    // event.
    if (centralWidget() && centralWidget()->layout()) centralWidget()->layout()->activate();
}

QPixmap App::_load_logo(int size) {
    const QString exe_dir = QCoreApplication::applicationDirPath();
    const QStringList candidates = {
        QDir(exe_dir).filePath(QStringLiteral("../Frameworks/logo.png")),
        QDir(exe_dir).filePath(QStringLiteral("_internal/logo.png")),
        QDir(exe_dir).filePath(QStringLiteral("logo.png")),
        QDir(exe_dir).filePath(QStringLiteral("../share/sorvane/logo.png")),
    };
    for (const QString& path : candidates) {
        // The first path that exists decides the result: if that file cannot be read as an image,
        // the search ends with a null pixmap and later paths are not tried.
        if (!QFileInfo::exists(path)) continue;
        QPixmap pm(path);
        if (pm.isNull()) return {};
        return pm.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
    }
    return {};
}

void App::_on_lang_change(const QString& code) {
    // Only stores the choice and tells the user; the open window keeps the texts it was built
    // with.
    save_lang(code);
    dialogs().info(this, _("lang_restart_title"), _("lang_restart_msg"));
}

// ---------------------------------------------------------------- progress bar and log

void App::_build_progress(QWidget* parent) {
    _bar = new QProgressBar(parent);
    _bar->setObjectName(QStringLiteral("progress"));
    _bar->setTextVisible(false);
    _bar->setRange(0, 100);
    _bar->setValue(0);
    _bar->setFixedHeight(6);
    parent->layout()->addWidget(_bar);
    // The cast relies on _build_ui having given the bottom area a QVBoxLayout; _build_log depends
    // on the same.
    static_cast<QVBoxLayout*>(parent->layout())->addSpacing(14);
}

void App::_build_log(QWidget* parent) {
    // the section title, with the Stop button at its right while a job runs
    auto* title_row = new QHBoxLayout();
    title_row->setSpacing(10);
    title_row->addWidget(_section_label(parent, _("log_section_label")), 1);
    _stop_btn = _sbtn(
        parent, _("btn_stop"), [this] { _stop_job(); }, QStringLiteral("Teal"));
    _stop_btn->setObjectName(QStringLiteral("stop_btn"));
    _stop_btn->hide();
    title_row->addWidget(_stop_btn, 0, Qt::AlignTop);
    static_cast<QVBoxLayout*>(parent->layout())->addLayout(title_row);

    auto* frame = new QWidget(parent);
    set_bg(frame, BORDER);
    auto* fl = new QVBoxLayout(frame);
    fl->setContentsMargins(1, 1, 1, 1);
    _log = new QPlainTextEdit(frame);
    _log->setObjectName(QStringLiteral("log"));
    _log->setReadOnly(true);
    _log->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    _log->setWordWrapMode(QTextOption::WordWrap);
    _log->setFont(mono_font(16 + _FS));
    _log->setFrameShape(QFrame::NoFrame);
    fl->addWidget(_log);
    parent->layout()->addWidget(frame);
    static_cast<QVBoxLayout*>(parent->layout())->setStretchFactor(frame, 1);
}

// Must run on the UI thread. It adds no line break, so the text has to bring its own, and it
// scrolls to the end each time.
void App::append_now(const QString& text) {
    if (!_log) return;
    // A cursor on the document can insert even though the widget is read-only, and it leaves the
    // user's own cursor object alone.
    QTextCursor c(_log->document());
    c.movePosition(QTextCursor::End);
    c.insertText(text);
    _log->verticalScrollBar()->setValue(_log->verticalScrollBar()->maximum());
}

QString App::log_text() const {
    return _log ? _log->toPlainText() : QString();
}

void App::_log_append(const QString& text) {
    // On the interface thread the text goes in at once: an operation's end appends its
    // summary and then gives its buttons back, in that order. The lines its worker posted
    // came before the end was posted, so they are in already.
    if (QThread::currentThread() == thread())
        append_now(text);
    else
        log_sink()(text);
}

void App::_log_clear() {
    if (_log) _log->clear();
}

// Starts a job over the files. Everything up to the worker's start happens on the UI thread, so
// the controls are locked and the log is cleared before the first line can arrive.
void App::_run(const QStringList& files, ProcessFn process, const QString& header,
               std::function<QString(int)> footer) {
    // Set before the hooks, so a screen that checks it in job_started() already sees a running
    // job.
    _running = true;
    for (const auto& s : _screens) s->job_started();
    // The bar counts in files: 12 files give a range of 0 to 12.
    _bar->setRange(0, int(files.size()));
    _bar->setValue(0);
    _log_clear();
    append_now(header);
    _stop_btn->setEnabled(true);
    _stop_btn->show();
    // Even a job that ends at once cannot reach _finish before this assignment, because its end is
    // queued for this same thread. The worker gets copies and sinks, not the window.
    _job_stop =
        _workers.start([files, process = std::move(process), log = log_sink(), progress = progress_sink(),
                        p = poster(), footer = std::move(footer), loop = _job_loop](const StopToken& stop) {
            // Created before the loop runs, so an exception from the loop still posts the end of
            // the job.
            JobEnd end{p, footer, int(files.size()), {}};
            end.result = loop(files, process, log, progress, &stop, default_job_workers());
        });
}

// Runs on the UI thread after the worker's log lines, which were queued earlier, so the footer
// comes after them.
void App::_finish(const QString& footer, bool stopped) {
    if (stopped) append_now(_("log_stopped"));
    append_now(footer);
    // Cleared before job_ended(), since the screens work out their button states from it.
    _running = false;
    _job_stop.reset();
    if (_stop_btn) _stop_btn->hide();
    for (const auto& s : _screens) s->job_ended();
    // The worker posts its end shortly before it sets its done flag, so it may still count as
    // running here; a later reap then joins it.
    _workers.reap();
}

void App::_stop_job() {
    if (_job_stop) _job_stop->request_stop();
    // Greyed out, not hidden, because the worker still has to notice the request. _finish hides
    // the button, and the next job enables it again.
    if (_stop_btn) _stop_btn->setEnabled(false);
}

// Lends the Stop button to an operation that is not a runner job. It is refused while a job or
// another operation holds the button, so one press stops one thing.
bool App::_offer_stop(std::shared_ptr<StopToken> stop) {
    if (_running || _job_stop || !stop || !_stop_btn) return false;
    _job_stop = std::move(stop);
    _stop_btn->setEnabled(true);
    _stop_btn->show();
    return true;
}

void App::_withdraw_stop(const std::shared_ptr<StopToken>& stop) {
    // Only the current holder may take the button back; a late call from an earlier operation
    // changes nothing.
    if (!stop || _job_stop != stop) return;
    _job_stop.reset();
    if (_stop_btn) _stop_btn->hide();
}

// ---------------------------------------------------------------- countdown line

namespace {
// Removes the count text of a countdown line: from two characters before the first "⏱"
// to the end of the line, with its line break (the log's final line end stays).
// Returns the position where the count stood, or -1.
int cut_countdown(QPlainTextEdit* log, int line) {
    QTextBlock block = log->document()->findBlockByNumber(line);
    if (!block.isValid()) return -1;
    const int idx = int(block.text().indexOf(QStringLiteral("⏱")));
    if (idx < 0) return -1;
    // For "Wait  ⏱ 5s" at the start of the log the sign is at 6, so the cut starts at 4 and takes
    // the two spaces as well. The lower bound keeps the start inside the line when fewer than two
    // characters come before the sign.
    const int start = block.position() + std::max(0, idx - 2);
    // A block's length includes its separator, so one less is the end of the visible text.
    int end = block.position() + block.length() - 1; // end of the line's text
    if (block.next().isValid()) end += 1;            // its line break
    QTextCursor c(log->document());
    c.setPosition(start);
    c.setPosition(end, QTextCursor::KeepAnchor);
    c.removeSelectedText();
    return start;
}
} // namespace

void App::_id3_cd_start(const QString& header, int seconds) {
    // A countdown that is still running is ended first, so two timers never rewrite the log at
    // once.
    if (_id3_cd_after) {
        _id3_cd_after->stop();
        _id3_cd_after->deleteLater();
        _id3_cd_after = nullptr;
    }
    if (!_log) return;
    append_now(header + QStringLiteral("  ⏱ ") + QString::number(seconds) + QStringLiteral("s\n"));
    // the count stands on the line before the (empty) last one
    _id3_cd_line = _log->document()->blockCount() - 2;
    _id3_cd_after = new QTimer(this);
    _id3_cd_after->setSingleShot(true);
    connect(_id3_cd_after, &QTimer::timeout, this, [this, seconds] { _id3_cd_tick(seconds - 1); });
    _id3_cd_after->start(1000);
}

void App::_id3_cd_tick(int seconds) {
    if (_id3_cd_after) {
        // The timer's own signal is calling this method, so it must not be deleted outright;
        // deleteLater waits until control is back in the event loop.
        _id3_cd_after->deleteLater();
        _id3_cd_after = nullptr;
    }
    // The line is -1 once the countdown has been stopped, and the tick then leaves the log alone.
    if (_id3_cd_line < 0 || !_log) return;
    const int pos = cut_countdown(_log, _id3_cd_line);
    if (pos >= 0) {
        QTextCursor c(_log->document());
        c.setPosition(pos);
        c.insertText(QStringLiteral("  ⏱ ") + QString::number(seconds) + QStringLiteral("s"));
    }
    // A start with 3 seconds shows 3, then 2, 1 and 0. The tick that writes 0 starts no further
    // timer, so the line stays until _id3_cd_stop removes the count.
    if (seconds > 0) {
        _id3_cd_after = new QTimer(this);
        _id3_cd_after->setSingleShot(true);
        connect(_id3_cd_after, &QTimer::timeout, this, [this, seconds] { _id3_cd_tick(seconds - 1); });
        _id3_cd_after->start(1000);
    }
}

// Ends the countdown and removes the count, keeping the header text before it. A second call finds
// line -1 and does nothing.
void App::_id3_cd_stop() {
    if (_id3_cd_after) {
        _id3_cd_after->stop();
        _id3_cd_after->deleteLater();
        _id3_cd_after = nullptr;
    }
    const int line = _id3_cd_line;
    _id3_cd_line = -1;
    if (line >= 0 && _log) cut_countdown(_log, line);
}

void App::_show_help_dialog() {
    // The dialog can live on the stack because exec is modal and returns before it goes out of
    // scope.
    HelpDialog dlg(this);
    centre_over(&dlg, this);
    dialogs().exec(&dlg);
}

void App::_check_for_updates() {
    // The check runs on a worker so that waiting for it does not block the window. The outcome is
    // copied into the closure and shown on the UI thread, or dropped if the window has closed.
    _workers.start([p = poster()](const StopToken&) {
        const UpdateOutcome o = check_for_update();
        p.post([o](App& app) { show_update_outcome(&app, o); });
    });
}

} // namespace sorvane
