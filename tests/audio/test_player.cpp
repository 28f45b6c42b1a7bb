// The preview player's core with a fake sink, a hand-set clock and a queue in place of the
// UI thread: nothing here plays sound or depends on how fast anything runs.
#include "core/audio/ffmpeg.h"
#include "core/audio/player.h"
#include "fixtures.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <mutex>
#include <sndfile.h>

using namespace sorvane;

namespace {

// Handed to wait_decoder_idle, whose result the tests check, so a decoder that never goes idle
// ends in a failed test instead of a hang.
constexpr int WAIT_MS = 30000; // a bound for a stuck decoder, not a speed requirement

// The sample at frame `i`, channel `c` of the generated files: a ramp that tells where
// in the file a frame came from.
float ramp(long long i, int c) {
    // Climbs from 0 to 29999/30000 and starts over, so frame 45000 has the value of frame 15000: a
    // lost or repeated block shows unless it is a whole multiple of 30000 frames long. The same
    // expression writes the file and checks it, which is why the tests can compare floats with ==.
    const float v = float(i % 30000) / 30000.0f;
    // Channels past the first carry the negated value, so swapped channels differ everywhere
    // except at the zero of each ramp.
    return c == 0 ? v : -v;
}

// The ASSERT inside returns from this helper only; the calling test goes on with the failure
// recorded.
void make_ramp_wav(const QString& path, double seconds, int rate, int channels) {
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    // Stored as float so the samples come back bit for bit; a 16-bit file would round them and
    // break the exact comparisons.
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    ASSERT_NE(f, nullptr);
    const long long frames = static_cast<long long>(seconds * rate);
    std::vector<float> buf;
    for (long long at = 0; at < frames; at += 8192) {
        // The last block is cut to what is left: 12 s at 8000 Hz is 96000 frames, eleven blocks of
        // 8192 and one of 5888.
        const long long n = std::min<long long>(8192, frames - at);
        buf.assign(size_t(n * channels), 0.0f);
        for (long long i = 0; i < n; ++i)
            for (int c = 0; c < channels; ++c) buf[size_t(i * channels + c)] = ramp(at + i, c);
        // The count is in frames, so n frames take n * channels floats from the buffer.
        sf_writef_float(f, buf.data(), n);
    }
    // Closing completes the header and flushes the data, so it has to happen before a player opens
    // the path.
    sf_close(f);
}

// Stands in for the UI thread: posted closures wait here until the test runs them.
struct PostQueue {
    // Guards q, since closures may be posted from another thread while the test drains the queue.
    std::mutex m;
    std::deque<std::function<void()>> q;
    PlayerPost poster() {
        // The closure keeps a bare pointer to this queue, so the queue has to outlive every holder
        // of it.
        return [this](std::function<void()> fn) {
            std::lock_guard<std::mutex> g(m);
            q.push_back(std::move(fn));
        };
    }
    // Runs closures until the queue is empty, including those posted meanwhile, and returns how
    // many ran.
    int run_all() {
        int n = 0;
        for (;;) {
            std::function<void()> fn;
            {
                std::lock_guard<std::mutex> g(m);
                if (q.empty()) return n;
                // Taken out under the lock but run after it is released: a closure that posts
                // again would otherwise block on the mutex its own thread holds.
                fn = std::move(q.front());
                q.pop_front();
            }
            fn();
            ++n;
        }
    }
};

// The sound device's stand-in: the test pulls frames itself.
struct FakeSink {
    bool fail = false;
    bool healthy = true;
    int starts = 0, stops = 0;
    int rate = 0, channels = 0;
    bool running = false;
    // Set by a successful start and kept after a stop, so `running` decides whether it may be
    // called.
    AudioOutput::Pull pull;

    // Pulls `frames` frames and returns them (silence where the player gave none).
    std::vector<float> take(long long frames, long long* got = nullptr) {
        // Sized with the channel count of the last successful start; before the first one that
        // count is 0 and so is the buffer.
        std::vector<float> out(size_t(frames * channels), 0.0f);
        // A stopped sink asks the player for nothing and reports 0 frames.
        const long long n = running ? pull(out.data(), frames) : 0;
        if (got) *got = n;
        // Cut down to the frames really delivered: asking for 1000 stereo frames and getting 300
        // leaves 600 floats.
        out.resize(size_t(n * channels));
        return out;
    }
};

// Hands everything to a FakeSink it shares with the fixture, so the test can set failures
// beforehand and still read the counters once the player, which owns this object, is gone.
class FakeOutput : public AudioOutput {
public:
    explicit FakeOutput(std::shared_ptr<FakeSink> s) : s_(std::move(s)) {}
    bool start(int rate, int channels, Pull pull, QString* error) override {
        // A refused start changes neither the counters nor `running`, so `starts` counts successes
        // only.
        if (s_->fail) {
            *error = QStringLiteral("no output device");
            return false;
        }
        ++s_->starts;
        s_->rate = rate;
        s_->channels = channels;
        s_->pull = std::move(pull);
        s_->running = true;
        return true;
    }
    void stop() override {
        // A stop without a running stream is ignored, which makes `stops` the number of real
        // transitions.
        if (!s_->running) return;
        ++s_->stops;
        s_->running = false;
    }
    bool healthy() const override { return s_->healthy; }

private:
    std::shared_ptr<FakeSink> s_;
};

class PlayerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir.isValid());
        // The clock closure reads `now` through the fixture at each call, so a test moves playing
        // time just by changing that member.
        player = std::make_unique<Player>(std::make_unique<FakeOutput>(sink), queue.poster(),
                                          [this] { return now; });
        player->on_change = [this] { ++changes; };
    }
    void TearDown() override {
        // The player goes first and the queue is drained afterwards, so news still waiting is
        // delivered with the player already destroyed and has to cope with that.
        player.reset();
        queue.run_all();
    }
    QString path(const QString& name) const { return dir.filePath(name); }
    // Lets the decoder finish what it was asked and delivers its news.
    void settle() {
        // Waiting comes before draining: the other way round, news posted during the wait would
        // stay in the queue and the state would look stale.
        ASSERT_TRUE(player->wait_decoder_idle(WAIT_MS));
        queue.run_all();
    }
    QString open_ramp(const QString& name, double seconds, int rate = 8000, int channels = 2) {
        const QString p = path(name);
        // A name that already exists is reused as it is; seconds, rate and channels then have no
        // effect.
        if (!QFile::exists(p)) make_ramp_wav(p, seconds, rate, channels);
        player->open(p);
        settle();
        return p;
    }
    // Pulls every frame until the file is drained and checks it against the ramp.
    long long pull_all_checked(int channels) {
        // Counts from frame 0, so the check also proves that playback began at the start of the
        // file.
        long long pos = 0;
        int empty = 0;
        // One empty pull proves nothing, as the decoder may just be behind. After waiting for it
        // to go idle, a second empty pull in a row means the end.
        while (empty < 2) {
            long long got = 0;
            const std::vector<float> f = sink->take(1000, &got);
            for (long long i = 0; i < got; ++i)
                for (int c = 0; c < channels; ++c)
                    if (f[size_t(i * channels + c)] != ramp(pos + i, c)) {
                        // Only the first wrong sample is reported; the short count returned then
                        // fails the caller's total as well.
                        ADD_FAILURE() << "frame " << pos + i << " channel " << c;
                        return pos;
                    }
            pos += got;
            if (got > 0) {
                empty = 0;
                continue;
            }
            ++empty; // nothing waiting: either the decoder is behind or the file has ended
            if (!player->wait_decoder_idle(WAIT_MS)) return pos;
        }
        return pos;
    }

    QTemporaryDir dir;
    PostQueue queue;
    std::shared_ptr<FakeSink> sink = std::make_shared<FakeSink>();
    // Starts away from zero, so a position taken from the raw clock instead of the time since play
    // would not read 0:00.
    double now = 1000.0;
    int changes = 0;
    // Declared last and therefore destroyed first, while the queue, the sink and the clock it
    // refers to still exist.
    std::unique_ptr<Player> player;
};

} // namespace

// Seconds are cut, not rounded (65.9 gives 1:05), minutes run past 59 without hours (3605 gives
// 60:05), a total of 0 drops the second half and a negative time counts as 0.
TEST(PlayerText, PositionTexts) {
    struct Case {
        double elapsed, total;
        const char* text;
    } cases[] = {
        {0, 222, "0:00 / 3:42"},     {0.99, 222, "0:00 / 3:42"},       {65.9, 222, "1:05 / 3:42"},
        {40.5, 65.5, "0:40 / 1:05"}, {3605, 7200.7, "60:05 / 120:00"}, {12.3, 0, "0:12"},
        {-0.2, 10, "0:00 / 0:10"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(player_position_text(c.elapsed, c.total), QString::fromUtf8(c.text)) << c.elapsed;
}

TEST(PlayerRing, WrapsAroundAndKeepsOrder) {
    SampleRing ring(10);
    float in[7], out[10];
    float next_in = 0, next_out = 0;
    for (int round = 0; round < 20; ++round) {
        for (float& v : in) v = next_in++;
        // Each round fills the ring with 7 + 3 values and then empties it, so every round starts
        // from an empty ring.
        ASSERT_EQ(ring.write(in, 7), 7u);
        EXPECT_EQ(ring.space(), 3u);
        for (float& v : in) v = next_in++;
        EXPECT_EQ(ring.write(in, 7), 3u); // full: only what fits
        // The second write took 3 of its 7 values, so the other 4 are offered again: in round 0
        // the values 7 to 13 are offered, 7, 8 and 9 stay, and next_in goes from 14 back to 10.
        next_in -= 4;
        ASSERT_EQ(ring.read(out, 10), 10u);
        for (float v : out) EXPECT_EQ(v, next_out++);
        EXPECT_EQ(ring.available(), 0u);
        ASSERT_EQ(ring.read(out, 10), 0u);
    }
    // Five unread values are left in, so that clear has something to drop.
    ring.write(in, 5);
    ring.clear();
    EXPECT_EQ(ring.available(), 0u);
    EXPECT_EQ(ring.space(), 10u);
}

TEST_F(PlayerTest, OpeningWavEnablesPlayAndTheLabelCountsUpEveryHalfSecond) {
    EXPECT_EQ(player->state(), Player::State::NoFile);
    EXPECT_FALSE(player->play());
    make_ramp_wav(path("a.wav"), 65.5, 8000, 1);
    player->open(path("a.wav"));
    // This is no race: the decoder's news waits in the queue until settle runs it, however fast
    // the decoder was.
    EXPECT_EQ(player->state(), Player::State::Loading);
    EXPECT_FALSE(player->can_play());
    settle();
    // Neither the refused play nor the open itself reported a change; the one call came with the
    // decoder's news.
    EXPECT_EQ(changes, 1);
    ASSERT_EQ(player->state(), Player::State::Ready);
    EXPECT_EQ(player->format().channels, 1);
    EXPECT_EQ(player->format().rate, 8000);
    EXPECT_DOUBLE_EQ(player->format().duration, 65.5);
    EXPECT_FALSE(player->format().through_ffmpeg);

    ASSERT_TRUE(player->play());
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(sink->rate, 8000);
    EXPECT_EQ(sink->channels, 1);
    EXPECT_EQ(player->position_text(), "0:00 / 1:05");
    const struct {
        double at;
        const char* text;
    } steps[] = {{0.5, "0:00 / 1:05"},
                 {1.0, "0:01 / 1:05"},
                 {1.5, "0:01 / 1:05"},
                 {40.0, "0:40 / 1:05"},
                 {65.0, "1:05 / 1:05"}};
    const double t0 = now;
    for (const auto& s : steps) {
        // Only the clock moves and the sink pulls nothing, so the label must follow time, not
        // delivered samples. The last step, 65.0, is still short of 65.5 and the tick stays true.
        now = t0 + s.at;
        EXPECT_TRUE(player->tick());
        EXPECT_EQ(player->position_text(), QString::fromUtf8(s.text)) << s.at;
    }
}

TEST_F(PlayerTest, PauseKeepsTheLabelAndPlayStartsAgainFromTheFirstSample) {
    open_ramp("b.wav", 60.0, 4000, 2);
    ASSERT_TRUE(player->play());
    const std::vector<float> first = sink->take(3000);
    ASSERT_EQ(first.size(), 6000u);
    EXPECT_EQ(first[0], ramp(0, 0));
    // Index 5999 is the last float of 3000 stereo frames: channel 1 of frame 2999.
    EXPECT_EQ(first[5999], ramp(2999, 1));
    // 40.2 s on the clock, although the 3000 frames pulled are only 0.75 s at 4000 Hz.
    now += 40.2;
    ASSERT_TRUE(player->tick());
    EXPECT_EQ(player->position_text(), "0:40 / 1:00");
    player->toggle(); // pause
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(sink->stops, 1);
    EXPECT_EQ(player->position_text(), "0:40 / 1:00");
    EXPECT_FALSE(player->tick());
    EXPECT_EQ(player->position_text(), "0:40 / 1:00");

    settle();
    player->toggle(); // play
    EXPECT_TRUE(player->playing());
    EXPECT_EQ(player->position_text(), "0:00 / 1:00");
    // Half a second after the second start reads 0:00 again, so the 40 s from before the pause are
    // not carried over.
    now += 0.5;
    player->tick();
    EXPECT_EQ(player->position_text(), "0:00 / 1:00");
    // The sink had already taken 3000 frames, yet the next ones must be 0 to 99 again: pausing
    // gives up the place in the file.
    const std::vector<float> again = sink->take(100);
    ASSERT_EQ(again.size(), 200u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(again[size_t(i * 2)], ramp(i, 0)) << i;
}

TEST_F(PlayerTest, PlayingToTheEndClearsTheLabelAndStops) {
    open_ramp("c.wav", 3.0);
    ASSERT_TRUE(player->play());
    now += 2.5;
    EXPECT_TRUE(player->tick());
    EXPECT_EQ(player->position_text(), "0:02 / 0:03");
    // 2.5 + 0.5 reaches the duration exactly, and that is already the end. The tick that sees it
    // stops the output and empties the label, which a pause would keep.
    now += 0.5;
    EXPECT_FALSE(player->tick());
    EXPECT_FALSE(player->playing());
    EXPECT_EQ(player->state(), Player::State::Ready);
    EXPECT_EQ(player->position_text(), "");
    EXPECT_FALSE(sink->running);
    // and it plays again from the start
    settle();
    ASSERT_TRUE(player->play());
    EXPECT_EQ(sink->take(1)[0], ramp(0, 0));
}

TEST_F(PlayerTest, StreamsEveryFrameOfAFileLongerThanTheRing) {
    // 12 s at 8 kHz: four times the ring
    open_ramp("long.wav", 12.0, 8000, 2);
    // The limit depends on rate, channels and the two constants, not on the length of the file.
    EXPECT_LE(player->ring_bytes(),
              size_t((Player::RING_SECONDS + Player::HEAD_SECONDS) * 8000 * 2 * sizeof(float)));
    ASSERT_TRUE(player->play());
    // The clock stands still here, so no end by time can interfere; the pulled frames alone must
    // add up to 96000.
    EXPECT_EQ(pull_all_checked(2), 12 * 8000);
    // played again after stopping part-way: from the first frame, across the kept start
    // into what the decoder reads after its seek, without a gap or a repeat
    player->stop();
    settle();
    ASSERT_TRUE(player->play());
    // Leaves playback part-way, at frame 2500, before the pause.
    EXPECT_EQ(sink->take(2500).size(), 5000u);
    player->pause();
    settle();
    ASSERT_TRUE(player->play());
    EXPECT_EQ(pull_all_checked(2), 12 * 8000);
}

TEST_F(PlayerTest, OpeningAnotherFileWhilePlayingStopsAtOnce) {
    open_ramp("one.wav", 4.0, 8000, 2);
    ASSERT_TRUE(player->play());
    now += 1.0;
    player->tick();
    // Rate, channels and length all differ from the first file, so any value left over from it
    // would show below.
    make_ramp_wav(path("two.wav"), 7.0, 16000, 1);
    player->open(path("two.wav"));
    // Checked before settle: the stop happens inside open and does not wait for the decoder.
    EXPECT_FALSE(sink->running);
    EXPECT_FALSE(player->playing());
    EXPECT_FALSE(player->can_play());
    EXPECT_EQ(player->position_text(), "");
    settle();
    ASSERT_TRUE(player->can_play());
    EXPECT_EQ(player->path(), path("two.wav"));
    EXPECT_EQ(player->format().rate, 16000);
    EXPECT_DOUBLE_EQ(player->format().duration, 7.0);
    ASSERT_TRUE(player->play());
    EXPECT_EQ(sink->channels, 1);
    EXPECT_EQ(sink->take(1)[0], ramp(0, 0));
}

TEST_F(PlayerTest, StopWhileNothingPlaysOnlyEmptiesTheLabel) {
    open_ramp("d.wav", 3.0);
    ASSERT_TRUE(player->play());
    now += 1.2;
    player->tick();
    player->pause();
    ASSERT_EQ(player->position_text(), "0:01 / 0:03");
    // The pause has already stopped the output, so the stop below must leave this count alone.
    const int stops = sink->stops;
    player->stop();
    EXPECT_EQ(player->position_text(), "");
    EXPECT_EQ(sink->stops, stops);
    EXPECT_EQ(player->state(), Player::State::Ready);
    player->stop();
    EXPECT_EQ(player->state(), Player::State::Ready);
}

TEST_F(PlayerTest, NoOutputDeviceLeavesPlayUsable) {
    open_ramp("e.wav", 2.0);
    // Set after the file is open, so only starting the output fails.
    sink->fail = true;
    for (int i = 0; i < 3; ++i) {
        EXPECT_FALSE(player->play());
        EXPECT_FALSE(player->playing());
        EXPECT_TRUE(player->can_play());
        EXPECT_FALSE(player->output_error().isEmpty());
        EXPECT_FALSE(player->tick());
        // With nothing playing, toggle is another attempt to play, so each round fails twice and
        // the player must still be ready for the next.
        player->toggle();
    }
    sink->fail = false;
    EXPECT_TRUE(player->play());
    EXPECT_TRUE(player->output_error().isEmpty());
}

TEST_F(PlayerTest, AnOutputThatGivesUpDuringPlaybackStops) {
    open_ramp("f.wav", 5.0);
    ASSERT_TRUE(player->play());
    sink->healthy = false;
    // Only 0.5 of 5 s, so reaching the end cannot be what stops playback here.
    now += 0.5;
    EXPECT_FALSE(player->tick());
    EXPECT_FALSE(player->playing());
    EXPECT_FALSE(player->output_error().isEmpty());
    EXPECT_FALSE(sink->running);
}

TEST(PlayerOutput, WithoutAPortAudioSessionThereIsNoOutput) {
    EXPECT_EQ(portaudio_output(), nullptr);
}

TEST_F(PlayerTest, FilesThatCannotBeDecodedFailQuietly) {
    test::FfmpegScope no_ffmpeg{QString()};
    QFile f(path("text.mp3"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("<html>not audio</html>");
    f.close();
    // Three ways to fail: contents that are no audio, a path with no file, and a directory.
    const struct { QString path; } cases[] = {{path("text.mp3")}, {path("missing.wav")}, {dir.path()}};
    for (const auto& c : cases) {
        player->open(c.path);
        settle();
        EXPECT_EQ(player->state(), Player::State::Failed) << c.path.toStdString();
        EXPECT_FALSE(player->play());
        // The count never leaves 0: play on a failed file must not even reach the output.
        EXPECT_EQ(sink->starts, 0);
    }
    player->open(QString());
    settle();
    // Opening nothing is a state of its own, not a failure.
    EXPECT_EQ(player->state(), Player::State::NoFile);
}

TEST_F(PlayerTest, FiftyOpensInARowKeepOneDecoderAndBoundedMemory) {
    const QString files[] = {path("s1.wav"), path("s2.wav"), path("s3.wav"), path("s4.wav"),
                             path("long.wav")};
    make_ramp_wav(files[0], 1.0, 8000, 1);
    make_ramp_wav(files[1], 2.0, 44100, 2);
    make_ramp_wav(files[2], 0.5, 22050, 2);
    make_ramp_wav(files[3], 3.0, 16000, 1);
    make_ramp_wav(files[4], 60.0, 44100, 2); // 21 MB of samples on disk
    // Reckoned for 48000 Hz stereo, above the rate of each file here, so one bound fits them all.
    const size_t bound = size_t((Player::RING_SECONDS + Player::HEAD_SECONDS) * 48000 * 2 * sizeof(float));
    // The peak is shared by all players in the process; resetting it keeps earlier tests out and
    // lets it catch an overlap between two of the checks below.
    Player::reset_decoders_alive_peak();
    for (int i = 0; i < 50; ++i) {
        // The files take turns, and the last round, i = 49, opens files[4], which the checks after
        // the loop expect.
        player->open(files[i % 5]);
        if (i % 2) {
            ASSERT_FALSE(player->play()); // its news has not been delivered yet
        }
        EXPECT_LE(Player::decoders_alive(), 1);
        EXPECT_LE(player->ring_bytes(), bound);
        if (i % 7 == 0) queue.run_all(); // late news of earlier files arrives in between
    }
    settle();
    EXPECT_LE(Player::decoders_alive_peak(), 1);
    EXPECT_EQ(Player::decoders_alive(), 0); // nothing plays: the file is let go
    ASSERT_EQ(player->state(), Player::State::Ready);
    EXPECT_EQ(player->path(), files[4]);
    EXPECT_DOUBLE_EQ(player->format().duration, 60.0);
    EXPECT_EQ(player->format().rate, 44100);
    // the 60-second file holds no more than the 1-second one
    EXPECT_LE(player->ring_bytes(), bound);
    ASSERT_TRUE(player->play());
    EXPECT_EQ(sink->take(1)[0], ramp(0, 0));
    // Opened over a playing file, so the decoder in use has to be let go too.
    player->open(QString());
    settle();
    EXPECT_EQ(Player::decoders_alive(), 0);
}

TEST_F(PlayerTest, FormatsOnlyFfmpegDecodesPlayThroughIt) {
    if (!test::have_ffmpeg()) GTEST_SKIP() << "ffmpeg is not installed";
    test::FfmpegScope with_ffmpeg{QStandardPaths::findExecutable(QStringLiteral("ffmpeg"))};
    const QString wav = path("src.wav");
    test::write_file(wav, test::sine(3.0, 44100, 2, -6.0), 44100, SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const QString m4a = path("tone.m4a");
    ASSERT_TRUE(test::ffmpeg_encode(wav, m4a, {"-c:a", "aac", "-b:a", "128k"}));
    SF_INFO info{};
    // If libsndfile opened the file itself, playback would not need ffmpeg and the checks below
    // would prove nothing.
    ASSERT_EQ(sf_open(QFile::encodeName(m4a).constData(), SFM_READ, &info), nullptr)
        << "this libsndfile decodes AAC itself";

    player->open(m4a);
    settle();
    ASSERT_EQ(player->state(), Player::State::Ready);
    EXPECT_TRUE(player->format().through_ffmpeg);
    EXPECT_EQ(player->format().rate, 44100);
    EXPECT_EQ(player->format().channels, 2);
    // AAC works in fixed blocks with padding, so the length is only close to 3 s.
    EXPECT_NEAR(player->format().duration, 3.0, 0.1);
    ASSERT_TRUE(player->play());
    EXPECT_EQ(player->position_text(), "0:00 / 0:03");

    // the whole tone comes through, and it is a tone, not silence
    const auto play_through = [&] {
        std::vector<float> all;
        int empty = 0;
        while (empty < 2) {
            long long got = 0;
            const std::vector<float> f = sink->take(4096, &got);
            all.insert(all.end(), f.begin(), f.end());
            // The same rule as in pull_all_checked: two empty pulls in a row, with a wait for the
            // decoder after each, mean the end.
            empty = got > 0 ? 0 : empty + 1;
            if (got == 0 && !player->wait_decoder_idle(WAIT_MS)) break;
        }
        return all;
    };
    const std::vector<float> first = play_through();
    // Floats divided by 2 channels and 44100 Hz give seconds.
    EXPECT_NEAR(double(first.size()) / 2 / 44100.0, 3.0, 0.1);
    double peak = 0;
    for (float v : first) peak = std::max(peak, double(std::abs(v)));
    // -6 dB is an amplitude of about 0.501; the margin leaves room for the lossy codec.
    EXPECT_NEAR(peak, 0.5, 0.1);
    EXPECT_LE(Player::decoders_alive(), 1);

    // played again: the kept start, then the restarted decoder skipping what it held
    player->pause();
    settle();
    ASSERT_TRUE(player->play());
    // Compared sample for sample, so a join that is off by a single frame fails.
    EXPECT_EQ(play_through(), first);

    // what ffmpeg cannot decode either stays unplayable
    QFile page(path("page.m4a"));
    ASSERT_TRUE(page.open(QIODevice::WriteOnly));
    page.write("<html>not audio</html>");
    page.close();
    player->open(page.fileName());
    settle();
    EXPECT_EQ(player->state(), Player::State::Failed);
    EXPECT_LE(Player::decoders_alive(), 1);

    // without ffmpeg the same file cannot be played
    test::FfmpegScope none{QString()};
    player->open(m4a);
    settle();
    EXPECT_EQ(player->state(), Player::State::Failed);
}

#ifdef __linux__
// How many of this process's descriptors name `path`.
static int open_descriptors(const QString& path) {
    // The links under /proc name the resolved path, so a temporary directory reached through a
    // symbolic link has to be resolved before comparing.
    const QString target = QFileInfo(path).canonicalFilePath();
    int n = 0;
    // Each entry is a symbolic link from a descriptor number to what it has open; a file opened
    // twice counts twice.
    for (const QFileInfo& fd :
         QDir(QStringLiteral("/proc/self/fd")).entryInfoList(QDir::System | QDir::Files))
        if (fd.symLinkTarget() == target) ++n;
    return n;
}

TEST_F(PlayerTest, TheFileIsHeldOpenOnlyWhilePlaying) {
    // A tag save renames over the file; Windows refuses that while the player holds it.
    const QString p = open_ramp("held.wav", 6.0, 8000, 2);
    // Opening a file reads what it needs and closes it again; being ready to play does not keep a
    // descriptor.
    EXPECT_EQ(open_descriptors(p), 0);
    ASSERT_TRUE(player->play());
    // The decoder opens the file on its own time, so the count means something only once it is
    // idle.
    ASSERT_TRUE(player->wait_decoder_idle(WAIT_MS));
    EXPECT_EQ(open_descriptors(p), 1);
    EXPECT_EQ(sink->take(12000).size(), 24000u);
    player->pause();
    settle();
    EXPECT_EQ(open_descriptors(p), 0);
    // replaced meanwhile, as a save does: played again from the new file, the same audio
    const QString copy = path("held-copy.wav");
    ASSERT_TRUE(QFile::copy(p, copy));
    ASSERT_TRUE(QFile::remove(p));
    // The path now names a different file with the same contents, so the replay has to open it
    // afresh.
    ASSERT_TRUE(QFile::rename(copy, p));
    ASSERT_TRUE(player->play());
    EXPECT_EQ(pull_all_checked(2), 6 * 8000);
    // The file is let go on the decoder's side, so wait for that before counting.
    settle();
    EXPECT_EQ(open_descriptors(p), 0); // at the end it is let go as well
}
#endif

TEST_F(PlayerTest, ShutdownEndsTheDecoderAndLeavesThePlayerHarmless) {
    open_ramp("g.wav", 3.0);
    ASSERT_TRUE(player->play());
    player->shutdown();
    EXPECT_FALSE(player->playing());
    EXPECT_FALSE(sink->running);
    // Must come back true after a shutdown instead of running into the time limit.
    EXPECT_TRUE(player->wait_decoder_idle(WAIT_MS));
    EXPECT_EQ(Player::decoders_alive(), 0);
    // A later open must not bring a decoder back, and a second shutdown has to be harmless too.
    player->open(path("g.wav"));
    queue.run_all();
    EXPECT_FALSE(player->play());
    player->shutdown();
}

TEST_F(PlayerTest, PublicTestFilesOpenWithoutHarm) {
    const QDir data(QStringLiteral(SORVANE_TESTDATA) + QStringLiteral("/id3-public"));
    if (!data.exists()) GTEST_SKIP() << "public test files not found at " << data.path().toStdString();
    const QStringList names = data.entryList({"*.mp3", "*.wav"}, QDir::Files, QDir::Name);
    // A missing folder skips the test, but a folder with no matching files is an error, so the
    // loop cannot pass by doing nothing.
    ASSERT_FALSE(names.isEmpty());
    for (const QString& name : names) {
        player->open(data.filePath(name));
        settle();
        const auto st = player->state();
        // Either outcome will do; what must not happen is a file that stays in Loading.
        EXPECT_TRUE(st == Player::State::Ready || st == Player::State::Failed) << name.toStdString();
        if (player->play()) {
            long long got = 0;
            sink->take(512, &got);
            EXPECT_GE(got, 0);
            player->stop();
        }
    }
}
