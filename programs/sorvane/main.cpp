// Entry point: start-up order, then the main window until it is closed.
#include "core/audio/ffmpeg.h"
#include "core/i18n.h"
#include "core/online/acoustid.h"
#include "core/online/discogs.h"
#include "core/online/spotify.h"
#include "platform/atomic_file.h"
#include "platform/handles.h"
#include "screens/file_panel.h"
#include "screens/id3_screen.h"
#include "shell/app.h"
#include "shell/qt_texts.h"

#include <QApplication>
#include <QEvent>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace {
// For the start-up benchmark: report the first paint of the window and leave.
class FirstPaintProbe : public QObject {
protected:
    bool eventFilter(QObject*, QEvent* ev) override {
        if (ev->type() == QEvent::Paint) {
            std::fputs("first-paint\n", stdout);
            std::fflush(stdout);
            std::_Exit(0);
        }
        return false;
    }
};
} // namespace

int main(int argc, char** argv) {
    // The stored language comes first, so every text looked up later is in it.
    sorvane::load_lang();
    QApplication qapp(argc, argv);
    sorvane::install_qt_translations(sorvane::current_lang());
    // Preview playback is optional: without a loadable, working PortAudio the player is
    // unavailable. Terminated on the way out, after the window (and its player) are gone.
    std::optional<sorvane::PortAudioSession> playback = sorvane::PortAudioSession::start();
    sorvane::_HAS_SD = playback.has_value();
    sorvane::init_ffmpeg();
    // stored service credentials, in this order
    sorvane::_discogs_load_token();
    sorvane::_spotify_load_creds();
    sorvane::_acoustid_load_key();

    auto* app = new sorvane::App();
    app->setAttribute(Qt::WA_DeleteOnClose);
    if (qEnvironmentVariableIsSet("SORVANE_FIRST_PAINT_EXIT")) app->installEventFilter(new FirstPaintProbe);
    app->show();
    // "Open with": files and folders from the command line are loaded
    const QStringList paths = qapp.arguments().mid(1);
    if (!paths.isEmpty()) {
        app->_open_paths(paths);
        app->show_screen<sorvane::Id3Screen>();
    }
    const int rc = qapp.exec();
    // Outputs still being written by a worker are dropped, never left behind half-written.
    sorvane::discard_all_temporaries();
    playback.reset();
    // Workers are detached and must not keep the program alive, nor race static
    // destructors on the way out: leave at once.
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(rc);
}
