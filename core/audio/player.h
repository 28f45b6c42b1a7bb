#pragma once
// The preview player's core: one file at a time, streamed from its decoder through a ring
// buffer of fixed size into an audio output, so memory stays small whatever the file's
// length. The owner (the editor's player row) drives it from one thread (the UI thread);
// one decoder thread reads ahead; the output pulls frames on its own thread.
#include <QString>
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

namespace sorvane {

// Where the frames go: the sound device in the program, a fake sink in tests.
class AudioOutput {
public:
    // Fills `out` with up to `frames` interleaved frames and returns how many it filled;
    // the output plays silence for the rest. Called on the output's own thread.
    using Pull = std::function<long long(float* out, long long frames)>;

    virtual ~AudioOutput() = default;
    // Starts pulling 32-bit float frames of `channels` at `rate` Hz and returns at once.
    // False, with a reason in `error`, when no device can be opened.
    virtual bool start(int rate, int channels, Pull pull, QString* error) = 0;
    // When it returns, `pull` is not running and will not be called again. Harmless when
    // nothing runs.
    virtual void stop() = 0;
    // False once the device gave up during playback (unplugged, taken away).
    virtual bool healthy() const { return true; }
};

// PortAudio's default output device, through the session loaded at start-up; nothing when
// no session runs.
std::unique_ptr<AudioOutput> portaudio_output();
// The output the editor's player uses: PortAudio's, or what a test put in its place.
// Without either, an output that never starts (no device).
using AudioOutputFactory = std::function<std::unique_ptr<AudioOutput>()>;
void set_player_output_factory(AudioOutputFactory factory);
std::unique_ptr<AudioOutput> make_player_output();

// Monotonic seconds (tests inject their own).
using PlayerClock = std::function<double()>;
PlayerClock steady_player_clock();

// Runs a closure on the owner's thread, in posting order (the UI poster; a queue in tests).
using PlayerPost = std::function<void(std::function<void()>)>;

// "m:ss" of whole seconds, minutes neither padded nor limited to 59.
QString player_time_text(double seconds);
// "{m_e}:{s_e:02d} / {m_t}:{s_t:02d}"; without a known total only the elapsed time.
QString player_position_text(double elapsed, double total);

// A fixed-size queue of interleaved samples between one writer and one reader thread,
// without locks (the reader is the sound device's thread).
class SampleRing {
public:
    explicit SampleRing(std::size_t capacity);
    std::size_t capacity() const { return buf_.size(); }
    // Writer: how many samples fit / puts up to `n` samples; returns how many went in.
    std::size_t space() const;
    std::size_t write(const float* data, std::size_t n);
    // Reader: how many samples wait / takes up to `n`; returns how many came out.
    std::size_t available() const;
    std::size_t read(float* out, std::size_t n);
    // Empties the ring; only while the reader is known not to run.
    void clear();

private:
    std::vector<float> buf_;
    std::atomic<std::size_t> read_{0};
    std::atomic<std::size_t> write_{0};
};

// What the decoder found when it opened a file.
struct PlayerFormat {
    int rate = 44100;
    int channels = 2;
    double duration = 0; // seconds; 0 when unknown
    bool through_ffmpeg = false;
};

class Player {
public:
    enum class State { NoFile, Loading, Failed, Ready, Playing };

    // Seconds of audio the ring holds at most, whatever the file's length; the file's first
    // seconds are kept besides, so playing again sounds at once while the decoder opens the
    // file anew (ffmpeg takes up to a second to start on a busy machine).
    static constexpr double RING_SECONDS = 3.0;
    static constexpr double HEAD_SECONDS = 2.0; // less than the ring

    Player(std::unique_ptr<AudioOutput> output, PlayerPost post, PlayerClock clock = steady_player_clock());
    ~Player(); // shutdown()
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // ---- owner's thread
    // Stops playback and hands `path` to the decoder (empty: no file). The file before it
    // is dropped at once, its decoder ended; `on_change` runs when the decoder has opened
    // or failed to open it.
    void open(const QString& path);
    // Starts from the first sample. False when there is nothing to play or the output could
    // not start (`output_error()` says why); playback is then stopped.
    bool play();
    // Stops the output; the position text keeps its last value.
    void pause();
    // Stops the output; the position text empties.
    void stop();
    // Playing: pause; otherwise play.
    void toggle();
    // Updates the position from the clock; stops at the end of the data. Call every 500 ms
    // while playing. True while still playing.
    bool tick();
    // Stops playback and ends the decoder thread (before the window goes).
    void shutdown();

    State state() const { return state_; }
    bool playing() const { return state_ == State::Playing; }
    bool can_play() const { return state_ == State::Ready || state_ == State::Playing; }
    const QString& path() const { return path_; }
    const PlayerFormat& format() const { return format_; }
    const QString& position_text() const { return position_text_; }
    const QString& output_error() const { return output_error_; }
    // Called on the owner's thread after the state changed without the owner asking (the
    // decoder opened a file or failed, playback reached the end).
    std::function<void()> on_change;

    // ---- introspection for tests and the benchmark (any thread)
    // Decoders alive in the process now, and the most ever alive at once.
    static int decoders_alive();
    static int decoders_alive_peak();
    static void reset_decoders_alive_peak();
    // Bytes of sample memory the player holds: the ring and the file's kept start (fixed
    // per open file, whatever its length).
    std::size_t ring_bytes() const;
    // Frames handed to the output since the last play().
    long long frames_played() const { return frames_played_.load(); }
    // Blocks until the decoder has nothing left to do for now (opened the file and filled
    // the ring, or reached the end, or failed); false when `timeout_ms` ran out.
    bool wait_decoder_idle(int timeout_ms);

private:
    struct Decoder;
    long long pull(float* out, long long frames);
    void stop_output();
    void finished_opening(unsigned long long generation, bool ok, const PlayerFormat& f);

    std::unique_ptr<AudioOutput> output_;
    PlayerPost post_;
    PlayerClock clock_;
    std::shared_ptr<Decoder> decoder_;

    // owner's thread
    State state_ = State::NoFile;
    QString path_;
    PlayerFormat format_;
    unsigned long long generation_ = 0;
    double start_ = 0;
    bool output_running_ = false;
    QString position_text_;
    QString output_error_;

    // shared with the output's thread
    std::atomic<long long> frames_played_{0};
};

} // namespace sorvane
