// The editor's preview player row: the widgets side of audio/player.h. The player's decoder
// thread never touches a widget; its news comes through the window's poster.
#include "core/audio/player.h"
#include "core/i18n.h"
#include "screens/id3_screen.h"
#include "shell/app.h"

#include <QLabel>
#include <QPushButton>
#include <QTimer>

namespace sorvane {

struct Id3Screen::PlayerUi {
    std::unique_ptr<Player> player;
    QTimer* timer = nullptr; // a child of the play button
};

namespace {
constexpr int TICK_MS = 500;
} // namespace

void Id3Screen::_player_open(const QString& path) {
    if (!_HAS_SD || !_player_btn) return;
    if (!_player_ui) {
        if (path.isEmpty()) return _player_update_controls();
        auto ui = std::make_shared<PlayerUi>();
        const UiPoster poster = app().poster();
        ui->player = std::make_unique<Player>(make_player_output(), [poster](std::function<void()> fn) {
            poster.post([fn = std::move(fn)](App&) { fn(); });
        });
        ui->player->on_change = [this] { _player_update_controls(); };
        ui->timer = new QTimer(_player_btn);
        ui->timer->setInterval(TICK_MS);
        QObject::connect(ui->timer, &QTimer::timeout, _player_btn, [this] { _player_tick(); });
        _player_ui = std::move(ui);
    }
    _player_ui->timer->stop();
    _player_ui->player->open(path);
    _player_update_controls();
}

void Id3Screen::_player_toggle() {
    if (!_player_ui || !_player_ui->player->can_play()) return;
    Player& p = *_player_ui->player;
    if (p.playing()) {
        p.pause();
        _player_ui->timer->stop();
    } else if (p.play()) {
        _player_ui->timer->start();
    }
    _player_update_controls();
}

void Id3Screen::_player_stop() {
    if (!_player_ui) {
        if (_player_pos_lbl) _player_pos_lbl->clear();
        return;
    }
    _player_ui->timer->stop();
    _player_ui->player->stop();
    _player_update_controls();
}

void Id3Screen::_player_tick() {
    if (!_player_ui) return;
    if (!_player_ui->player->tick()) _player_ui->timer->stop();
    _player_update_controls();
}

void Id3Screen::_player_update_controls() {
    if (!_player_btn) return;
    const Player* p = _player_ui ? _player_ui->player.get() : nullptr;
    const bool playing = p && p->playing();
    _player_btn->setEnabled(p && p->can_play());
    _player_btn->setText(playing ? _("player_pause") : _("player_play"));
    if (!_player_pos_lbl) return;
    // PortAudio runs but has no output device (or the device gave up): the row says so and
    // Play stays usable.
    if (p && !p->output_error().isEmpty())
        _player_pos_lbl->setText(_("id3_player_no_output"));
    else
        _player_pos_lbl->setText(p ? p->position_text() : QString());
}

void Id3Screen::_player_shutdown() {
    if (!_player_ui) return;
    _player_ui->timer->stop();
    _player_ui->player->shutdown();
    _player_update_controls();
}

} // namespace sorvane
