/*
 * Runs the preview player row: its buttons and a timer drive a Player, and update_controls()
 * redraws the row from the player's state. build() comes first, since open() does nothing without
 * the play button. The first open() with a path creates the player and its timer, and later calls
 * reuse them. The timer runs only during playback and is stopped before the player is stopped,
 * shut down or given another file.
 */
#include "screens/player_bar.h"

#include "core/audio/player.h"
#include "core/i18n.h"
#include "screens/kit.h"
#include "shell/app.h"
#include "shell/style.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace sorvane {

struct PlayerBar::Playback {
    std::unique_ptr<Player> player;
    // Deleted by Qt with that button, so the methods that use the timer need the button to be
    // alive still.
    QTimer* timer = nullptr; // a child of the play button
};

namespace {
constexpr int TICK_MS = 500;
} // namespace

PlayerBar::PlayerBar(App& app) : app_(app) {}

PlayerBar::~PlayerBar() = default;

QLayout* PlayerBar::build(QWidget* box) {
    auto* pr = new QHBoxLayout();
    pr->setSpacing(0);
    // Without playback support the three widget pointers stay null, which the other methods check
    // for.
    if (_HAS_SD) {
        play_btn_ = _sbtn(
            box, _("id3_player_play"), [this] { toggle(); }, QStringLiteral("Green"), false);
        play_btn_->setObjectName(QStringLiteral("player_btn"));
        // Enabled from the start, unlike Play, so stop() has to cope with there being no player
        // yet.
        stop_btn_ = _sbtn(
            box, _("id3_player_stop"), [this] { stop(); }, QStringLiteral("Amber"));
        stop_btn_->setObjectName(QStringLiteral("player_stop_btn"));
        pos_lbl_ = text_label(box, QString(), 15, false, MUTED);
        pos_lbl_->setObjectName(QStringLiteral("player_pos_lbl"));
        pos_lbl_->setWordWrap(true); // the no-device notice is longer than a time
        pr->addWidget(play_btn_);
        pr->addSpacing(5);
        pr->addWidget(stop_btn_);
        pr->addSpacing(10);
        pr->addWidget(pos_lbl_, 1, Qt::AlignVCenter);
    } else {
        QLabel* na = text_label(box, _("id3_player_not_available"), 15, false, MUTED);
        na->setWordWrap(true);
        pr->addWidget(na, 1);
    }
    pr->addStretch(1);
    return pr;
}

void PlayerBar::open(const QString& path) {
    if (!_HAS_SD || !play_btn_) return;
    if (!playback_) {
        // With no file there is nothing to stop or load, so no player or output is made yet.
        if (path.isEmpty()) return update_controls();
        auto pb = std::make_shared<Playback>();
        const UiPoster poster = app_.poster();
        // Wraps each function the player hands over as a callback for the window's poster; the App
        // argument is not needed.
        pb->player = std::make_unique<Player>(make_player_output(), [poster](std::function<void()> fn) {
            poster.post([fn = std::move(fn)](App&) { fn(); });
        });
        pb->player->on_change = [this] { update_controls(); };
        pb->timer = new QTimer(play_btn_);
        pb->timer->setInterval(TICK_MS);
        // The play button as context ends the connection when the button goes.
        QObject::connect(pb->timer, &QTimer::timeout, play_btn_, [this] { tick(); });
        playback_ = std::move(pb);
    }
    playback_->timer->stop();
    playback_->player->open(path);
    update_controls();
}

void PlayerBar::toggle() {
    if (!playback_ || !playback_->player->can_play()) return;
    Player& p = *playback_->player;
    if (p.playing()) {
        p.pause();
        playback_->timer->stop();
    } else if (p.play()) {
        playback_->timer->start();
    }
    update_controls();
}

void PlayerBar::stop() {
    if (!playback_) {
        if (pos_lbl_) pos_lbl_->clear();
        return;
    }
    playback_->timer->stop();
    playback_->player->stop();
    update_controls();
}

void PlayerBar::tick() {
    if (!playback_) return;
    // False from the player means there is nothing more to follow, so the timer ends itself; the
    // refresh still runs to show the final state.
    if (!playback_->player->tick()) playback_->timer->stop();
    update_controls();
}

void PlayerBar::update_controls() {
    if (!play_btn_) return;
    // Without a player the row shows a disabled Play button and an empty position.
    const Player* p = playback_ ? playback_->player.get() : nullptr;
    const bool playing = p && p->playing();
    play_btn_->setEnabled(p && p->can_play());
    play_btn_->setText(playing ? _("player_pause") : _("player_play"));
    if (!pos_lbl_) return;
    // PortAudio runs but has no output device (or the device gave up): the row says so and
    // Play stays usable.
    if (p && !p->output_error().isEmpty())
        pos_lbl_->setText(_("id3_player_no_output"));
    else
        pos_lbl_->setText(p ? p->position_text() : QString());
}

// The playback object is kept, so a later open() reaches the same player instead of making a new
// one. Calling this before any file was opened does nothing.
void PlayerBar::shutdown() {
    if (!playback_) return;
    playback_->timer->stop();
    playback_->player->shutdown();
    update_controls();
}

} // namespace sorvane
