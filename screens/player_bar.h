#pragma once
// The tag editor's preview player row: Play/Pause, Stop and the position, or a notice when
// this build has no playback. The player's decoder thread never touches a widget; its news
// comes through the window's poster.
#include <QString>
#include <memory>

class QLabel;
class QLayout;
class QPushButton;
class QWidget;

namespace sorvane {

class App;

class PlayerBar {
public:
    explicit PlayerBar(App& app);
    ~PlayerBar();
    PlayerBar(const PlayerBar&) = delete;
    PlayerBar& operator=(const PlayerBar&) = delete;

    // The row, its widgets children of `box`.
    QLayout* build(QWidget* box);
    void toggle();
    void stop();
    // `path` is the file to play now (empty: none): playback stops, the next Play plays it.
    void open(const QString& path);
    // Stops playback and releases the output.
    void shutdown();
    // Shows the position while playing (every 500 ms by the player's timer); at the end of
    // the data playback stops.
    void tick();
    // The play button and the position label as the player's state says.
    void update_controls();

private:
    struct Playback; // the player and its timer, made at the first open
    App& app_;
    QPushButton* play_btn_ = nullptr;
    QPushButton* stop_btn_ = nullptr;
    QLabel* pos_lbl_ = nullptr;
    std::shared_ptr<Playback> playback_;
};

} // namespace sorvane
