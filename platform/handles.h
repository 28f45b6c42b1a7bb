#pragma once
// Owners of the C libraries' handles. Each releases its handle exactly once, when it goes
// or is reset; none can be copied (a copy would close twice), all can be moved.
//
// A library's owners are declared only where its header is on the include path, so this
// header can be included anywhere; using an owner needs the library linked (PortAudio
// excepted: it is loaded at run time).
#include <memory>
#include <optional>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#if __has_include(<sndfile.h>)
#if defined(_WIN32) && !defined(ENABLE_SNDFILE_WINDOWS_PROTOTYPES)
#define ENABLE_SNDFILE_WINDOWS_PROTOTYPES 1 // sf_wchar_open for paths outside the ANSI code page
#endif
#include <QFile>
#include <QString>
#include <sndfile.h>
#define SORVANE_HANDLES_SNDFILE 1
#endif
#if __has_include(<ebur128.h>)
#include <ebur128.h>
#define SORVANE_HANDLES_EBUR128 1
#endif
#if __has_include(<curl/curl.h>)
#include <curl/curl.h>
#define SORVANE_HANDLES_CURL 1
#endif
#if __has_include(<portaudio.h>)
#include <portaudio.h>
#define SORVANE_HANDLES_PORTAUDIO 1
#endif

namespace sorvane {

// ---- file descriptors

class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept {
        if (this != &other) reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    // Gives the descriptor up without closing it (to a library that closes it itself).
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept {
        if (fd_ >= 0) close_fd(fd_);
        fd_ = fd;
    }
    // Closes now and returns close's result: for a written file a failure is a write error.
    int close() noexcept { return fd_ >= 0 ? close_fd(std::exchange(fd_, -1)) : 0; }

private:
    static int close_fd(int fd) noexcept {
#ifdef _WIN32
        return ::_close(fd);
#else
        return ::close(fd);
#endif
    }
    int fd_ = -1;
};

// ---- libsndfile

#ifdef SORVANE_HANDLES_SNDFILE
struct SndFileClose {
    void operator()(SNDFILE* f) const noexcept { sf_close(f); }
};
using SndFile = std::unique_ptr<SNDFILE, SndFileClose>;

FileDescriptor open_user_file(const QString& path, qint64 max_bytes, QString* why); // app/user_file.h

// Opens `path` for reading through the check every file the user names passes (a pipe or
// device named like a song is refused, never waited on). `why`: the reason on failure.
inline SndFile open_sndfile(const QString& path, SF_INFO& info, QString* why = nullptr) {
    FileDescriptor fd = open_user_file(path, -1, why);
    if (!fd) return {};
    SndFile f(sf_open_fd(fd.get(), SFM_READ, &info, SF_TRUE));
    if (f)
        (void)fd.release(); // libsndfile closes it
    else if (why)
        *why = QString::fromUtf8(sf_strerror(nullptr));
    return f;
}
#endif

// ---- libebur128

#ifdef SORVANE_HANDLES_EBUR128
struct Ebur128Destroy {
    void operator()(ebur128_state* s) const noexcept { ebur128_destroy(&s); }
};
using Ebur128State = std::unique_ptr<ebur128_state, Ebur128Destroy>;
#endif

// ---- libcurl

#ifdef SORVANE_HANDLES_CURL
struct CurlEasyCleanup {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
using CurlEasy = std::unique_ptr<CURL, CurlEasyCleanup>;

struct CurlSlistFree {
    void operator()(curl_slist* l) const noexcept { curl_slist_free_all(l); }
};
using CurlSlist = std::unique_ptr<curl_slist, CurlSlistFree>;
#endif

// ---- PortAudio, loaded at run time

#ifdef SORVANE_HANDLES_PORTAUDIO
// The functions of the loaded library (the player's whole need).
struct PortAudioApi {
    decltype(&::Pa_Initialize) initialize = nullptr;
    decltype(&::Pa_Terminate) terminate = nullptr;
    decltype(&::Pa_GetErrorText) error_text = nullptr;
    decltype(&::Pa_GetDefaultOutputDevice) default_output_device = nullptr;
    decltype(&::Pa_OpenDefaultStream) open_default_stream = nullptr;
    decltype(&::Pa_StartStream) start_stream = nullptr;
    decltype(&::Pa_StopStream) stop_stream = nullptr;
    decltype(&::Pa_AbortStream) abort_stream = nullptr;
    decltype(&::Pa_CloseStream) close_stream = nullptr;
    decltype(&::Pa_IsStreamActive) is_stream_active = nullptr;
    decltype(&::Pa_WriteStream) write_stream = nullptr;
};

// PortAudio loaded and initialised; terminated and unloaded when it goes.
class PortAudioSession {
public:
    // Loads the library and initialises it with the probing messages of PortAudio, ALSA
    // and JACK kept off the terminal. Nothing when either fails (no PortAudio installed,
    // no sound system): the preview player is then unavailable.
    static std::optional<PortAudioSession> start();
    ~PortAudioSession();
    PortAudioSession(PortAudioSession&&) noexcept;
    PortAudioSession& operator=(PortAudioSession&&) noexcept;
    PortAudioSession(const PortAudioSession&) = delete;
    PortAudioSession& operator=(const PortAudioSession&) = delete;

    const PortAudioApi& api() const;

    struct Lib;

private:
    explicit PortAudioSession(std::unique_ptr<Lib> lib);
    void end() noexcept;
    std::unique_ptr<Lib> lib_;
};

// The running session's functions, or nothing while none runs. For the preview player.
const PortAudioApi* portaudio_api();

// An open stream of the running session, closed (and thereby stopped) when it goes.
struct PaStreamClose {
    const PortAudioApi* api = nullptr;
    void operator()(PaStream* s) const noexcept {
        if (api) api->close_stream(s);
    }
};
using PortAudioStream = std::unique_ptr<PaStream, PaStreamClose>;
#endif

// While it lives, the process's standard error goes nowhere: for libraries that print
// their probing to the terminal (PortAudio, ALSA, JACK). Process-wide, so kept to short
// calls; nests.
class QuietStderr {
public:
    QuietStderr();
    ~QuietStderr();
    QuietStderr(const QuietStderr&) = delete;
    QuietStderr& operator=(const QuietStderr&) = delete;
};

} // namespace sorvane
