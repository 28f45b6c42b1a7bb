// Owners of C handles close exactly once; PortAudio is optional at run time and quiet.
#include "platform/handles.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <type_traits>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

using namespace sorvane;

// Checks that the handle owners can be moved but not copied, that a descriptor is closed by its
// last owner, that QuietStderr swallows output on descriptor 2 and then puts it back, and that
// PortAudio may be absent. The ownership traits are checked at compile time; the descriptor tests
// need a POSIX system and the PortAudio tests the SORVANE_HANDLES_PORTAUDIO macro. Descriptors are
// watched from outside by number. Descriptor 2 and the environment belong to the whole process, so
// tests that change them put them back.
template <typename T>
constexpr bool sole_owner = !std::is_copy_constructible_v<T> && !std::is_copy_assignable_v<T> &&
                            std::is_nothrow_move_constructible_v<T> && std::is_nothrow_move_assignable_v<T>;
static_assert(sole_owner<FileDescriptor>);
static_assert(sole_owner<SndFile>);
static_assert(sole_owner<Ebur128State>);
static_assert(sole_owner<CurlEasy>);
static_assert(sole_owner<CurlSlist>);
#ifdef SORVANE_HANDLES_PORTAUDIO
static_assert(sole_owner<PortAudioSession>);
static_assert(sole_owner<PortAudioStream>);
#endif

#ifndef _WIN32

namespace {
bool is_open(int fd) {
    // F_GETFD only reads the flags and fails on a number that is not open. Numbers are reused, so
    // the answer holds only until something else opens a file.
    return ::fcntl(fd, F_GETFD) != -1;
}
int open_null() {
    return ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}
} // namespace

TEST(FileDescriptor, ClosesOnceWhereverItWasMoved) {
    const int raw = open_null();
    ASSERT_GE(raw, 0);
    {
        FileDescriptor a(raw);
        FileDescriptor b(std::move(a));
        EXPECT_FALSE(a);
        EXPECT_EQ(b.get(), raw);
        FileDescriptor c;
        c = std::move(b);
        EXPECT_FALSE(b);
        EXPECT_TRUE(is_open(raw));
    }
    EXPECT_FALSE(is_open(raw));
}

TEST(FileDescriptor, ResetCloseAndRelease) {
    const int first = open_null();
    FileDescriptor fd(first);
    // Opened while `first` is still open, so the two numbers must differ and the checks below
    // cannot mix them up.
    const int second = open_null();
    fd.reset(second);
    EXPECT_FALSE(is_open(first));
    EXPECT_TRUE(is_open(second));
    EXPECT_EQ(fd.close(), 0);
    EXPECT_FALSE(is_open(second));
    EXPECT_EQ(fd.close(), 0); // nothing left to close

    const int third = open_null();
    FileDescriptor kept(third);
    EXPECT_EQ(kept.release(), third);
    EXPECT_TRUE(is_open(third)); // given up, not closed
    ::close(third);
}

TEST(FileDescriptor, AssigningOverAnOwnerClosesItsOldDescriptor) {
    const int a_raw = open_null(), b_raw = open_null();
    FileDescriptor a(a_raw), b(b_raw);
    a = std::move(b);
    EXPECT_FALSE(is_open(a_raw));
    EXPECT_TRUE(is_open(b_raw));
}

TEST(QuietStderr, KeepsOutputOffTheTerminalAndRestoresIt) {
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("err.txt"));
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    // Keeps the real standard error so that descriptor 2 can be pointed back before the file is
    // checked.
    const int saved = ::dup(2);
    ::dup2(file, 2);
    (void)!::write(2, "before ", 7);
    {
        QuietStderr quiet;
        (void)!::write(2, "probing ", 8);
        {
            // When this inner scope ends, output must stay hidden: "still " is written under the
            // outer one and must not reach the file either.
            QuietStderr nested;
            (void)!::write(2, "nested ", 7);
        }
        (void)!::write(2, "still ", 6);
    }
    (void)!::write(2, "after", 5);
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    QFile f(dir.filePath("err.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "before after");
}

#endif

#ifdef SORVANE_HANDLES_PORTAUDIO

namespace {
struct EnvVar {
    QByteArray name, old;
    bool had;
    // `had` keeps an unset variable apart from an empty one. The old state is read in the
    // initializers, before qputenv overwrites it.
    EnvVar(const char* n, const QByteArray& value)
        : name(n), old(qgetenv(n)), had(qEnvironmentVariableIsSet(n)) {
        qputenv(n, value);
    }
    ~EnvVar() {
        if (had)
            qputenv(name.constData(), old);
        else
            qunsetenv(name.constData());
    }
};
} // namespace

TEST(PortAudioSession, MissingLibraryMeansNoPlaybackAndNoSession) {
    for (const QByteArray& value : {QByteArray("/nonexistent/libportaudio.so.2"), QByteArray("-")}) {
        SCOPED_TRACE(value.toStdString());
        // Must be set before start() is called; the destructor restores the old value at the end
        // of each round.
        EnvVar lib("SORVANE_PORTAUDIO_LIBRARY", value);
        EXPECT_FALSE(PortAudioSession::start().has_value());
        EXPECT_EQ(portaudio_api(), nullptr);
    }
}

TEST(PortAudioSession, AStartedSessionIsTheCurrentOneUntilItEnds) {
    std::optional<PortAudioSession> s = PortAudioSession::start();
    if (!s) GTEST_SKIP() << "PortAudio is not installed or finds no sound system here";
    EXPECT_EQ(portaudio_api(), &s->api());
    PortAudioSession moved(std::move(*s));
    EXPECT_EQ(portaudio_api(), &moved.api());
    s.reset(); // a moved-from session ends nothing
    EXPECT_EQ(portaudio_api(), &moved.api());
    { PortAudioSession gone(std::move(moved)); }
    // `gone` took the session over and ended it with its scope, so no current API is left.
    EXPECT_EQ(portaudio_api(), nullptr);
}

#ifndef _WIN32
TEST(PortAudioSession, ProbingSaysNothingOnStandardError) {
    // Without a sound card ALSA prints a dozen lines while PortAudio probes it.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath("err.txt"));
    const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(file, 0);
    const int saved = ::dup(2);
    ::dup2(file, 2);
    bool started = false;
    {
        std::optional<PortAudioSession> s = PortAudioSession::start();
        // Kept for the failure message, as both outcomes must be silent. The session also ends
        // inside this block, so anything printed while it shuts down would land in the file too.
        started = s.has_value();
    }
    ::dup2(saved, 2);
    ::close(saved);
    ::close(file);
    QFile f(dir.filePath("err.txt"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), "") << (started ? "started" : "not started");
}
#endif

#endif // SORVANE_HANDLES_PORTAUDIO
