#pragma once
// A screen of the main window. The window (`App`) owns one object per screen; the object
// holds that screen's widgets, state and operations. A screen registers with the shell
// through a `ScreenEntry` (sidebar name and glyph, whether the file panel shows, how to
// make it); the shell reaches it only through the hooks below.
//
// Adding a screen: a file pair screens/<name>_screen.{h,cpp} with a class derived from
// `Screen`, and one line in `default_screens()` (screens/screens.cpp).
#include <QList>
#include <QString>
#include <functional>
#include <memory>
#include <vector>

class QPushButton;
class QWidget;

namespace sorvane {

class App;

// What a board operation holds while it runs; each screen holds its own part.
struct BoardHold {
    QList<QPushButton*> buttons; // the board's own buttons
    bool editor_writes = false;  // the editor's Save, Fetch Online and Analyse
    bool editor_tagging = false; // those and the editor's From Filename and Fingerprint Search
};

class Screen {
public:
    explicit Screen(App& app) : app_(app) {}
    virtual ~Screen() = default;
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;

    // Fills `parent`, an empty BG frame with a vertical layout; once, at start-up, before
    // the progress bar and log exist (so it must not write to them).
    virtual void build(QWidget* parent) = 0;
    // Runs once the UI thread is idle after the screen was shown (each time).
    virtual void shown() {}
    // A runner job started: disable whatever must not change while it runs.
    virtual void job_started() {}
    // The runner job ended (`App::_running` is false again): return the screen's buttons to
    // the state its own rules give.
    virtual void job_ended() {}
    // The window is closing: stop what plays or waits (before the workers are stopped).
    virtual void closing() {}
    // A board operation named `operation` started and holds `what` until it ends: the screen
    // disables its part and keeps it disabled whatever its own rules say meanwhile.
    virtual void hold(const QString& operation, const BoardHold& what) {
        (void)operation;
        (void)what;
    }
    // That operation ended: what it held comes back as the screen's own rules say.
    virtual void release(const QString& operation) { (void)operation; }
    // An operation's result for the user (the editor's status line, the board's own).
    virtual void report(const QString& text) { (void)text; }
    // The online source the user chose here ("MusicBrainz", "Discogs", "Spotify"); empty
    // when the screen offers no such choice.
    virtual QString online_source() const { return {}; }
    // Offers to connect the named service; true when the screen did.
    virtual bool connect_source(const QString& name) {
        (void)name;
        return false;
    }

protected:
    App& app() const { return app_; }

private:
    App& app_;
};

struct ScreenEntry {
    const char* title_key; // catalogue key of the sidebar name
    const char* glyph;     // UTF-8
    bool file_panel;       // the right-hand file panel shows with this screen
    std::function<std::unique_ptr<Screen>(App&)> make;
};

template <typename S> ScreenEntry screen_entry(const char* title_key, const char* glyph, bool file_panel) {
    return {title_key, glyph, file_panel, [](App& app) { return std::make_unique<S>(app); }};
}

// The sidebar's screens, in order.
std::vector<ScreenEntry> default_screens();

} // namespace sorvane
