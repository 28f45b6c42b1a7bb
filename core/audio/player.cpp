#include "core/audio/player.h"

#include "core/audio/ffmpeg.h"
#include "core/audio/source_file.h"
#include "platform/children.h"
#include "platform/handles.h"

#include <QRegularExpression>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

namespace sorvane {

// ---------------------------------------------------------------- texts and clock

PlayerClock steady_player_clock() {
    return [] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
    };
}

QString player_time_text(double seconds) {
    const long long total = seconds > 0 ? static_cast<long long>(seconds) : 0;
    return QStringLiteral("%1:%2").arg(total / 60).arg(total % 60, 2, 10, QLatin1Char('0'));
}

QString player_position_text(double elapsed, double total) {
    if (!(total > 0)) return player_time_text(elapsed);
    return player_time_text(elapsed) + QStringLiteral(" / ") + player_time_text(total);
}

// ---------------------------------------------------------------- ring

SampleRing::SampleRing(std::size_t capacity) : buf_(std::max<std::size_t>(capacity, 1)) {}

std::size_t SampleRing::space() const {
    return buf_.size() - (write_.load(std::memory_order_relaxed) - read_.load(std::memory_order_acquire));
}

std::size_t SampleRing::available() const {
    return write_.load(std::memory_order_acquire) - read_.load(std::memory_order_relaxed);
}

std::size_t SampleRing::write(const float* data, std::size_t n) {
    const std::size_t w = write_.load(std::memory_order_relaxed);
    n = std::min(n, space());
    const std::size_t at = w % buf_.size();
    const std::size_t first = std::min(n, buf_.size() - at);
    std::memcpy(buf_.data() + at, data, first * sizeof(float));
    std::memcpy(buf_.data(), data + first, (n - first) * sizeof(float));
    write_.store(w + n, std::memory_order_release);
    return n;
}

std::size_t SampleRing::read(float* out, std::size_t n) {
    const std::size_t r = read_.load(std::memory_order_relaxed);
    n = std::min(n, available());
    const std::size_t at = r % buf_.size();
    const std::size_t first = std::min(n, buf_.size() - at);
    std::memcpy(out, buf_.data() + at, first * sizeof(float));
    std::memcpy(out + first, buf_.data(), (n - first) * sizeof(float));
    read_.store(r + n, std::memory_order_release);
    return n;
}

void SampleRing::clear() {
    read_.store(0, std::memory_order_relaxed);
    write_.store(0, std::memory_order_release);
}

// ---------------------------------------------------------------- sources

namespace {

std::atomic<int> g_alive{0};
std::atomic<int> g_alive_peak{0};

// One open file being decoded, from its first frame on.
class FrameSource {
public:
    FrameSource() {
        const int now = ++g_alive;
        int peak = g_alive_peak.load();
        while (now > peak && !g_alive_peak.compare_exchange_weak(peak, now)) {
        }
    }
    virtual ~FrameSource() { --g_alive; }
    FrameSource(const FrameSource&) = delete;
    FrameSource& operator=(const FrameSource&) = delete;
    // Up to `frames` interleaved frames; 0 at the end (or when the owner gave up).
    virtual long long read(float* out, long long frames) = 0;
    // Reads on from frame `frame` of the file; false when that failed (the source then reads
    // as ended).
    virtual bool seek(long long frame) = 0;
    PlayerFormat format;
};

class SndSource : public FrameSource {
public:
    explicit SndSource(SndFile f) : f_(std::move(f)) {}
    long long read(float* out, long long frames) override { return sf_readf_float(f_.get(), out, frames); }
    bool seek(long long frame) override { return sf_seek(f_.get(), frame, SEEK_SET) == frame; }

private:
    SndFile f_;
};

std::unique_ptr<FrameSource> open_with_sndfile(const QString& path) {
    SF_INFO info;
    std::memset(&info, 0, sizeof info);
    SndFile f = open_sndfile(path, info);
    if (!f || info.channels <= 0 || info.samplerate <= 0) return nullptr;
    auto src = std::make_unique<SndSource>(std::move(f));
    src->format.rate = info.samplerate;
    src->format.channels = info.channels;
    src->format.duration = info.frames > 0 ? double(info.frames) / info.samplerate : 0.0;
    return src;
}

// The "Duration:" of ffmpeg's description of its input, in seconds; 0 when it has none.
double probe_duration(const QString& text) {
    static const QRegularExpression re(QStringLiteral("^\\s+Duration: (\\d+):(\\d\\d):(\\d\\d(?:\\.\\d+)?)"),
                                       QRegularExpression::MultilineOption);
    const auto m = re.match(text);
    if (!m.hasMatch()) return 0;
    return m.captured(1).toDouble() * 3600 + m.captured(2).toDouble() * 60 + m.captured(3).toDouble();
}

// ffmpeg's decoder as a child, its 32-bit float output read from a pipe as it comes.
class FfmpegSource : public FrameSource {
public:
    FfmpegSource(const QString& path, std::function<bool()> stop) : path_(path), stop_(std::move(stop)) {}

    bool start() {
        reader_.reset();
        pending_.clear();
        reader_ = std::make_unique<ProcessReader>(
            FFMPEG, ffmpeg_decode_args(path_, format.rate, format.channels), stop_);
        return reader_->started();
    }

    long long read(float* out, long long frames) override {
        if (!reader_) return 0;
        // after a seek the child starts from the beginning again: the frames before go unheard
        while (skip_ > 0) {
            std::vector<float> sink(size_t(std::min<long long>(skip_, 8192) * format.channels));
            const long long n = read_frames(sink.data(), std::min<long long>(skip_, 8192));
            if (n <= 0) return 0;
            skip_ -= n;
        }
        return read_frames(out, frames);
    }

    bool seek(long long frame) override {
        skip_ = frame;
        return start();
    }

private:
    long long read_frames(float* out, long long frames) {
        const qint64 frame_bytes = qint64(format.channels) * qint64(sizeof(float));
        const qint64 want = frames * frame_bytes;
        // a frame may arrive in pieces: what is left over waits for the next read
        while (pending_.size() < frame_bytes) {
            const qsizetype had = pending_.size();
            pending_.resize(want);
            const qint64 got = reader_->read(pending_.data() + had, want - had);
            pending_.resize(had + std::max<qint64>(got, 0));
            if (got <= 0) return 0;
        }
        const qint64 whole = std::min<qint64>(pending_.size() / frame_bytes, frames);
        std::memcpy(out, pending_.constData(), size_t(whole * frame_bytes));
        pending_.remove(0, whole * frame_bytes);
        return whole;
    }

    QString path_;
    long long skip_ = 0;
    std::function<bool()> stop_;
    std::unique_ptr<ProcessReader> reader_;
    QByteArray pending_;
};

// ffmpeg decodes to the player's default format whatever the file's own, so the decoder can
// start at once; its start-up (a good part of a second on a busy machine) then overlaps with
// the description that gives the length.
std::unique_ptr<FrameSource> open_with_ffmpeg(const QString& path, const std::function<bool()>& stop) {
    if (FFMPEG.isEmpty() || !is_regular_file(path)) return nullptr;
    auto src = std::make_unique<FfmpegSource>(path, stop);
    src->format.rate = PlayerFormat{}.rate;
    src->format.channels = PlayerFormat{}.channels;
    src->format.through_ffmpeg = true;
    if (!src->start()) return nullptr;
    const ProcessResult probe = run_process(FFMPEG, ffmpeg_probe_args(path), {}, 15000);
    if (!probe.started || (stop && stop())) return nullptr;
    // the file's name is cut out of the description first: a name may look like anything
    QString text = QString::fromUtf8(probe.err);
    text.replace(QStringLiteral("from '") + ffmpeg_file_arg(path) + QStringLiteral("'"),
                 QStringLiteral("from ''"));
    static const QRegularExpression re_audio(QStringLiteral("^\\s+Stream #\\d+:\\d+\\S*: Audio: "),
                                             QRegularExpression::MultilineOption);
    if (!re_audio.match(text).hasMatch()) return nullptr;
    src->format.duration = probe_duration(text);
    return src;
}

constexpr long long CHUNK_FRAMES = 4096;

} // namespace

// ---------------------------------------------------------------- decoder thread

struct Player::Decoder {
    std::mutex m;
    std::condition_variable wake;    // the owner asked for something
    std::condition_variable idle_cv; // the decoder has nothing to do
    // under m
    QString want_path;
    unsigned long long want_gen = 0;
    unsigned long long done_gen = 0; // the request the decoder serves now
    bool quit = false;
    bool idle = false;
    bool ended = false;      // the thread has left its loop
    Player* owner = nullptr; // owner's thread only

    std::atomic<unsigned long long> want_gen_now{0};
    std::atomic<bool> quit_now{false};
    // Playback from the start is asked by a new epoch (only while the output is stopped);
    // the decoder rewinds and publishes the epoch the ring then holds.
    std::atomic<unsigned> want_epoch{0};
    std::atomic<unsigned> ring_epoch{0};
    std::atomic<bool> eof{false};     // the data of ring_epoch is all in the ring
    std::atomic<bool> drained{false}; // ... and all of it went out
    std::atomic<bool> consuming{false};
    std::atomic<bool> src_open{false}; // the decoder holds the file open
    std::atomic<int> ring_channels{2};
    std::unique_ptr<SampleRing> ring; // replaced by the decoder only while nobody reads
    std::atomic<std::size_t> ring_bytes{0};

    PlayerPost post;

    // under m: whether the decoder has something to do now
    bool has_work() const;
    // Any thread: whether a wait inside the decoder (ffmpeg starting up) should give up:
    // the owner wants another file, playback from the start, or the end.
    bool interrupted(unsigned long long gen) const {
        return quit_now.load() || want_gen_now.load() != gen || want_epoch.load() != ring_epoch.load();
    }
    void run(const std::shared_ptr<Decoder>& self);

    // What the decoder thread alone holds: the file it reads and where it stands.
    struct Reading {
        std::unique_ptr<FrameSource> src;
        std::vector<float> chunk;
        // The file's first frames, kept: playing again starts from them at once while the
        // decoder seeks (ffmpeg takes a good part of a second to start again).
        std::vector<float> head;
        long long head_frames = 0;
        bool head_is_all = false;
        // the file being played, and the frame its decoder reads next
        QString path;
        unsigned long long gen = 0;
        PlayerFormat format;
        long long next_frame = 0;
    };
    // What the thread does next, as decided under m.
    enum class Next { Quit, Again, Open, Serve };
    // Waits while there is nothing to do; a new file is taken over with its path and generation.
    Next take_request(QString& path, unsigned long long& gen);
    void close_source(Reading& r);
    // Opens the new file, fills the ring with its start and tells the owner how it went.
    void open_file(Reading& r, const QString& path, unsigned long long gen,
                   const std::shared_ptr<Decoder>& self);
    void read_head(Reading& r, const PlayerFormat& f);
    // One step of playback: a rewind, letting the file go, opening it again, or a chunk read.
    void serve(Reading& r);
    void reopen(Reading& r);
};

bool Player::Decoder::has_work() const {
    if (want_gen != done_gen) return true;
    if (!ring) return false; // no file, or one that failed
    if (want_epoch.load() != ring_epoch.load()) return true;
    // Nothing to read while nothing plays: the file is let go (a save renames over it,
    // which Windows refuses while it is open).
    if (!consuming.load() || eof.load()) return src_open.load();
    return !src_open.load() || ring->space() >= std::size_t(ring_channels.load());
}

void Player::Decoder::run(const std::shared_ptr<Decoder>& self) {
    lower_thread_priority();
    Reading r;
    for (;;) {
        QString path;
        unsigned long long gen = 0;
        const Next next = take_request(path, gen);
        if (next == Next::Quit) break;
        if (next == Next::Open)
            open_file(r, path, gen, self);
        else if (next == Next::Serve)
            serve(r);
    }
    close_source(r);
    std::lock_guard<std::mutex> lk(m);
    ring.reset();
    ring_bytes = 0;
    ended = true;
    idle_cv.notify_all();
}

Player::Decoder::Next Player::Decoder::take_request(QString& path, unsigned long long& gen) {
    std::unique_lock<std::mutex> lk(m);
    if (quit) return Next::Quit;
    if (!has_work()) {
        idle = true;
        idle_cv.notify_all();
        // while the output reads, space frees up without anyone saying so
        if (consuming.load())
            wake.wait_for(lk, std::chrono::milliseconds(20));
        else
            wake.wait(lk);
        return Next::Again;
    }
    idle = false;
    if (want_gen == done_gen) return Next::Serve;
    path = want_path;
    gen = done_gen = want_gen;
    // the file before it goes first: one decoder at a time
    ring.reset();
    ring_bytes = 0;
    // a new file starts at its beginning: no playback from the start is pending
    ring_epoch.store(want_epoch.load(), std::memory_order_release);
    return Next::Open;
}

void Player::Decoder::close_source(Reading& r) {
    r.src.reset();
    src_open = false;
}

void Player::Decoder::open_file(Reading& r, const QString& path, unsigned long long gen,
                                const std::shared_ptr<Decoder>& self) {
    close_source(r);
    r.path = path;
    r.gen = gen;
    if (!path.isEmpty()) {
        const auto stop = [this, gen] { return interrupted(gen); };
        r.src = open_with_sndfile(path);
        if (!r.src) r.src = open_with_ffmpeg(path, stop);
    }
    PlayerFormat f;
    src_open = r.src != nullptr;
    if (r.src) {
        f = r.src->format;
        const std::size_t cap = std::size_t(std::max(1.0, RING_SECONDS * f.rate)) * std::size_t(f.channels);
        r.chunk.assign(std::size_t(CHUNK_FRAMES * f.channels), 0.0f);
        std::lock_guard<std::mutex> lk(m);
        ring = std::make_unique<SampleRing>(cap);
        ring_bytes = cap * sizeof(float);
        ring_channels = f.channels;
        eof = false;
        drained = false;
        ring_epoch.store(want_epoch.load(), std::memory_order_release);
    }
    r.head.clear();
    r.head_frames = 0;
    r.head_is_all = false;
    if (r.src) read_head(r, f);
    r.format = f;
    if (!path.isEmpty()) {
        const bool ok = r.src != nullptr;
        std::weak_ptr<Decoder> weak = self;
        post([weak, gen, ok, f] {
            if (auto d = weak.lock())
                if (d->owner) d->owner->finished_opening(gen, ok, f);
        });
    }
}

void Player::Decoder::read_head(Reading& r, const PlayerFormat& f) {
    // Play is offered once sound waits in the ring, so a press plays at once.
    const long long want = std::max<long long>(1, (long long)(HEAD_SECONDS * f.rate));
    r.head.reserve(std::size_t(want * f.channels));
    while (r.head_frames < want) {
        const long long n = r.src->read(r.chunk.data(), std::min(CHUNK_FRAMES, want - r.head_frames));
        if (n <= 0) {
            r.head_is_all = true;
            break;
        }
        r.head.insert(r.head.end(), r.chunk.begin(), r.chunk.begin() + n * f.channels);
        r.head_frames += n;
    }
    ring->write(r.head.data(), r.head.size());
    r.next_frame = r.head_frames;
    ring_bytes = (ring->capacity() + r.head.capacity()) * sizeof(float);
    eof = r.head_is_all; // a file shorter than the head (even empty) is all there
    if (r.head_frames == 0 && f.through_ffmpeg) {
        close_source(r); // ffmpeg gave no sound: not playable
        std::lock_guard<std::mutex> lk(m);
        ring.reset();
        ring_bytes = 0;
    }
}

void Player::Decoder::serve(Reading& r) {
    const unsigned we = want_epoch.load(std::memory_order_acquire);
    if (we != ring_epoch.load()) {
        // from the beginning: the kept start, then the file from where it ends
        ring->clear();
        ring->write(r.head.data(), r.head.size());
        r.next_frame = r.head_frames;
        eof = r.head_is_all;
        drained = false;
        ring_epoch.store(we, std::memory_order_release);
        // the kept start plays while the file is opened again where it ends
        close_source(r);
        return;
    }
    if (!consuming.load() || eof.load()) {
        close_source(r);
        return;
    }
    if (!r.src) {
        reopen(r);
        return;
    }
    const int ch = ring_channels.load();
    const long long room = std::min<long long>(ring->space() / std::size_t(ch), CHUNK_FRAMES);
    const long long n = r.src->read(r.chunk.data(), room);
    if (n <= 0) {
        if (interrupted(r.gen)) return; // not the end: asked for something else
        eof.store(true, std::memory_order_release);
    } else {
        ring->write(r.chunk.data(), std::size_t(n * ch));
        r.next_frame += n;
    }
}

void Player::Decoder::reopen(Reading& r) {
    // playing again after the file was let go: open it anew where the ring ends
    const auto stop = [this, gen = r.gen] { return interrupted(gen); };
    if (r.format.through_ffmpeg && !FFMPEG.isEmpty() && is_regular_file(r.path)) {
        auto again = std::make_unique<FfmpegSource>(r.path, stop);
        again->format = r.format;
        r.src = std::move(again);
    } else if (!r.format.through_ffmpeg) {
        r.src = open_with_sndfile(r.path);
    }
    // a file changed meanwhile into something else plays no further
    if (!r.src || r.src->format.rate != r.format.rate || r.src->format.channels != r.format.channels ||
        !r.src->seek(r.next_frame)) {
        r.src.reset();
        eof.store(true, std::memory_order_release);
        return;
    }
    src_open = true;
}

// ---------------------------------------------------------------- player

Player::Player(std::unique_ptr<AudioOutput> output, PlayerPost post, PlayerClock clock)
    : output_(std::move(output)), post_(std::move(post)), clock_(std::move(clock)) {
    decoder_ = std::make_shared<Decoder>();
    decoder_->owner = this;
    decoder_->post = post_;
    // The thread keeps its own share: a decoder stuck in a child at shutdown is let go,
    // never left pointing at a gone player.
    std::thread([d = decoder_] { d->run(d); }).detach();
}

Player::~Player() {
    shutdown();
}

void Player::shutdown() {
    stop_output();
    if (state_ == State::Playing) state_ = State::Ready;
    Decoder& d = *decoder_;
    std::unique_lock<std::mutex> lk(d.m);
    d.owner = nullptr;
    if (d.quit) return;
    d.quit = true;
    d.quit_now = true;
    d.wake.notify_all();
    // a decoder inside ffmpeg's start notices within its polling; it is not waited for longer
    d.idle_cv.wait_for(lk, std::chrono::seconds(2), [&] { return d.ended; });
}

void Player::open(const QString& path) {
    stop_output();
    position_text_.clear();
    output_error_.clear();
    path_ = path;
    format_ = PlayerFormat{};
    state_ = path.isEmpty() ? State::NoFile : State::Loading;
    Decoder& d = *decoder_;
    std::lock_guard<std::mutex> lk(d.m);
    if (d.quit) {
        state_ = path.isEmpty() ? State::NoFile : State::Failed;
        return;
    }
    d.want_path = path;
    d.want_gen = ++generation_;
    d.want_gen_now = generation_;
    d.want_epoch.fetch_add(1); // nothing of the file before is played from here on
    d.idle = false;
    d.wake.notify_all();
}

void Player::finished_opening(unsigned long long generation, bool ok, const PlayerFormat& f) {
    if (generation != generation_) return; // a file opened before the current one
    format_ = f;
    state_ = ok ? State::Ready : State::Failed;
    if (on_change) on_change();
}

long long Player::pull(float* out, long long frames) {
    Decoder& d = *decoder_;
    // the decoder has not yet rewound for this playback: silence until it has
    if (d.ring_epoch.load(std::memory_order_acquire) != d.want_epoch.load(std::memory_order_relaxed))
        return 0;
    SampleRing* ring = d.ring.get();
    if (!ring) return 0;
    const long long ch = d.ring_channels.load(std::memory_order_relaxed);
    const long long n = static_cast<long long>(ring->read(out, std::size_t(frames * ch))) / ch;
    frames_played_.fetch_add(n, std::memory_order_relaxed);
    if (n < frames && d.eof.load(std::memory_order_acquire)) d.drained.store(true, std::memory_order_release);
    return n;
}

void Player::stop_output() {
    if (!output_running_) return;
    output_->stop();
    output_running_ = false;
    Decoder& d = *decoder_;
    std::lock_guard<std::mutex> lk(d.m);
    d.consuming = false;
    // whatever was played is gone from the ring: the decoder starts over now, so the next
    // play finds the beginning waiting
    if (frames_played_.load() > 0 || d.drained.load()) d.want_epoch.fetch_add(1);
    frames_played_ = 0;
    d.drained = false;
    d.idle = false;
    d.wake.notify_all();
}

bool Player::play() {
    if (!can_play()) return false;
    stop_output();
    output_error_.clear();
    Decoder& d = *decoder_;
    {
        std::lock_guard<std::mutex> lk(d.m);
        d.consuming = true;
        d.wake.notify_all();
    }
    QString error;
    if (!output_->start(
            format_.rate, format_.channels, [this](float* out, long long n) { return pull(out, n); },
            &error)) {
        std::lock_guard<std::mutex> lk(d.m);
        d.consuming = false;
        output_error_ = error.isEmpty() ? QStringLiteral("no output") : error;
        state_ = State::Ready;
        position_text_.clear();
        return false;
    }
    output_running_ = true;
    start_ = clock_();
    state_ = State::Playing;
    position_text_ = player_position_text(0, format_.duration);
    return true;
}

void Player::pause() {
    stop_output();
    if (state_ == State::Playing) state_ = State::Ready;
}

void Player::stop() {
    pause();
    position_text_.clear();
}

void Player::toggle() {
    if (playing())
        pause();
    else
        play();
}

bool Player::tick() {
    if (state_ != State::Playing) return false;
    if (!output_->healthy()) {
        stop();
        output_error_ = QStringLiteral("output failed");
        return false;
    }
    const double elapsed = clock_() - start_;
    // The clock decides where a length is known; a stream without one ends when drained.
    const bool ended = format_.duration > 0 ? elapsed >= format_.duration : decoder_->drained.load();
    if (ended) {
        stop();
        return false;
    }
    position_text_ = player_position_text(elapsed, format_.duration);
    return true;
}

int Player::decoders_alive() {
    return g_alive.load();
}

int Player::decoders_alive_peak() {
    return g_alive_peak.load();
}

void Player::reset_decoders_alive_peak() {
    g_alive_peak = g_alive.load();
}

std::size_t Player::ring_bytes() const {
    return decoder_->ring_bytes.load();
}

bool Player::wait_decoder_idle(int timeout_ms) {
    Decoder& d = *decoder_;
    std::unique_lock<std::mutex> lk(d.m);
    return d.idle_cv.wait_for(lk, std::chrono::milliseconds(timeout_ms),
                              [&] { return d.ended || (d.idle && !d.has_work()); });
}

// ---------------------------------------------------------------- PortAudio output

#ifdef SORVANE_HANDLES_PORTAUDIO
namespace {

class PortAudioOutput : public AudioOutput {
public:
    ~PortAudioOutput() override { stop(); }

    bool start(int rate, int channels, Pull pull, QString* error) override {
        stop();
        api_ = portaudio_api();
        auto fail = [&](const QString& why) {
            if (error) *error = why;
            return false;
        };
        if (!api_) return fail(QStringLiteral("PortAudio not loaded"));
        pull_ = std::move(pull);
        channels_ = channels;
        PaStream* s = nullptr;
        PaError e = paNoError;
        {
            QuietStderr quiet; // ALSA and JACK describe every device they try
            if (api_->default_output_device() == paNoDevice) return fail(QStringLiteral("no output device"));
            e = api_->open_default_stream(&s, 0, channels, paFloat32, rate, paFramesPerBufferUnspecified,
                                          &PortAudioOutput::callback, this);
        }
        if (e != paNoError || !s) return fail(QString::fromLocal8Bit(api_->error_text(e)));
        stream_ = PortAudioStream(s, PaStreamClose{api_});
        e = api_->start_stream(s);
        if (e != paNoError) {
            stream_.reset();
            return fail(QString::fromLocal8Bit(api_->error_text(e)));
        }
        return true;
    }

    void stop() override {
        if (!stream_) return;
        api_->abort_stream(stream_.get()); // at once, not after the queued buffers
        stream_.reset();
    }

    bool healthy() const override { return !stream_ || api_->is_stream_active(stream_.get()) == 1; }

private:
    static int callback(const void*, void* output, unsigned long frames, const PaStreamCallbackTimeInfo*,
                        PaStreamCallbackFlags, void* user) {
        auto* self = static_cast<PortAudioOutput*>(user);
        auto* out = static_cast<float*>(output);
        const long long got = std::max(0LL, self->pull_(out, static_cast<long long>(frames)));
        std::fill(out + got * self->channels_, out + static_cast<long long>(frames) * self->channels_, 0.0f);
        return paContinue;
    }

    const PortAudioApi* api_ = nullptr;
    PortAudioStream stream_;
    Pull pull_;
    int channels_ = 2;
};

} // namespace

std::unique_ptr<AudioOutput> portaudio_output() {
    if (!portaudio_api()) return nullptr;
    return std::make_unique<PortAudioOutput>();
}
#else
std::unique_ptr<AudioOutput> portaudio_output() {
    return nullptr;
}
#endif

namespace {

class NoOutput : public AudioOutput {
public:
    bool start(int, int, Pull, QString* error) override {
        if (error) *error = QStringLiteral("no output device");
        return false;
    }
    void stop() override {}
};

std::mutex g_factory_lock;
AudioOutputFactory g_factory;

} // namespace

void set_player_output_factory(AudioOutputFactory factory) {
    std::lock_guard<std::mutex> g(g_factory_lock);
    g_factory = std::move(factory);
}

std::unique_ptr<AudioOutput> make_player_output() {
    std::unique_ptr<AudioOutput> out;
    {
        std::lock_guard<std::mutex> g(g_factory_lock);
        if (g_factory) out = g_factory();
    }
    if (!out) out = portaudio_output();
    if (!out) out = std::make_unique<NoOutput>();
    return out;
}

} // namespace sorvane
