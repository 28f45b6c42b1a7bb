// PortAudio is loaded when the program starts, not linked: a machine without it runs the
// program with the preview player unavailable.
#include "platform/handles.h"

#include <QLibrary>
#include <QStringList>
#include <QtGlobal>
#include <atomic>
#include <cstdio>
#include <mutex>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace sorvane {

// ---- standard error, silenced

namespace {
std::mutex g_quiet_lock;
int g_quiet_depth = 0;
int g_saved_stderr = -1;
} // namespace

QuietStderr::QuietStderr() {
    std::lock_guard<std::mutex> g(g_quiet_lock);
    if (g_quiet_depth++ > 0) return;
    std::fflush(stderr);
#ifdef _WIN32
    g_saved_stderr = ::_dup(2);
    const int null_fd = ::_open("NUL", _O_WRONLY);
    if (null_fd >= 0) {
        ::_dup2(null_fd, 2);
        ::_close(null_fd);
    }
#else
    g_saved_stderr = ::fcntl(2, F_DUPFD_CLOEXEC, 0);
    const int null_fd = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (null_fd >= 0) {
        ::dup2(null_fd, 2);
        ::close(null_fd);
    }
#endif
}

QuietStderr::~QuietStderr() {
    std::lock_guard<std::mutex> g(g_quiet_lock);
    if (--g_quiet_depth > 0) return;
    std::fflush(stderr);
    if (g_saved_stderr < 0) return;
#ifdef _WIN32
    ::_dup2(g_saved_stderr, 2);
    ::_close(g_saved_stderr);
#else
    ::dup2(g_saved_stderr, 2);
    ::close(g_saved_stderr);
#endif
    g_saved_stderr = -1;
}

#ifdef SORVANE_HANDLES_PORTAUDIO

struct PortAudioSession::Lib {
    QLibrary library;
    PortAudioApi api;
};

namespace {

std::atomic<const PortAudioApi*> g_current{nullptr};

// The names the library goes by: Linux and macOS (versioned), Windows builds.
const QStringList& library_names() {
    static const QStringList names = {QStringLiteral("portaudio"), QStringLiteral("libportaudio-2"),
                                      QStringLiteral("portaudio_x64")};
    return names;
}

template <typename F> bool resolve(QLibrary& lib, const char* name, F& fn) {
    fn = reinterpret_cast<F>(lib.resolve(name));
    return fn != nullptr;
}

// `forced`: the one file to try, else the usual names.
bool load(PortAudioSession::Lib& l, const QString& forced) {
    if (!forced.isEmpty()) {
        l.library.setFileName(forced);
        l.library.load();
    } else {
        for (const QString& name : library_names()) {
            l.library.setFileNameAndVersion(name, name == QLatin1String("portaudio") ? 2 : -1);
            if (l.library.load()) break;
        }
    }
    if (!l.library.isLoaded()) return false;
    PortAudioApi& a = l.api;
    QLibrary& lib = l.library;
    return resolve(lib, "Pa_Initialize", a.initialize) && resolve(lib, "Pa_Terminate", a.terminate) &&
           resolve(lib, "Pa_GetErrorText", a.error_text) &&
           resolve(lib, "Pa_GetDefaultOutputDevice", a.default_output_device) &&
           resolve(lib, "Pa_OpenDefaultStream", a.open_default_stream) &&
           resolve(lib, "Pa_StartStream", a.start_stream) && resolve(lib, "Pa_StopStream", a.stop_stream) &&
           resolve(lib, "Pa_AbortStream", a.abort_stream) && resolve(lib, "Pa_CloseStream", a.close_stream) &&
           resolve(lib, "Pa_IsStreamActive", a.is_stream_active) &&
           resolve(lib, "Pa_WriteStream", a.write_stream);
}

} // namespace

std::optional<PortAudioSession> PortAudioSession::start() {
    // The installation may name the library file, or "-" for no playback.
    const QString forced = qEnvironmentVariable("SORVANE_PORTAUDIO_LIBRARY");
    if (forced == QLatin1String("-")) return std::nullopt;
    auto lib = std::make_unique<Lib>();
    bool ok = false;
    {
        QuietStderr quiet;
        ok = load(*lib, forced);
        // Probing must not start a JACK server as a side effect.
        if (ok && !qEnvironmentVariableIsSet("JACK_NO_START_SERVER")) qputenv("JACK_NO_START_SERVER", "1");
        // After a failed initialisation Pa_Terminate must not be called.
        if (ok) ok = lib->api.initialize() == paNoError;
    }
    // Not unloaded on failure either: a half-done initialisation may have left the sound
    // system's plugins pointing into it.
    if (!ok) return std::nullopt;
    g_current = &lib->api;
    return PortAudioSession(std::move(lib));
}

PortAudioSession::PortAudioSession(std::unique_ptr<Lib> lib) : lib_(std::move(lib)) {}

PortAudioSession::~PortAudioSession() {
    end();
}

PortAudioSession::PortAudioSession(PortAudioSession&&) noexcept = default;

PortAudioSession& PortAudioSession::operator=(PortAudioSession&& other) noexcept {
    if (this != &other) {
        end();
        lib_ = std::move(other.lib_);
    }
    return *this;
}

void PortAudioSession::end() noexcept {
    if (!lib_) return;
    const PortAudioApi* mine = &lib_->api;
    g_current.compare_exchange_strong(mine, nullptr);
    {
        QuietStderr quiet; // ALSA and JACK talk on the way out too
        lib_->api.terminate();
    }
    // Left loaded: the sound system's own libraries may keep threads or handlers in it.
    lib_.reset();
}

const PortAudioApi& PortAudioSession::api() const {
    return lib_->api;
}

const PortAudioApi* portaudio_api() {
    return g_current.load();
}

#endif

} // namespace sorvane
