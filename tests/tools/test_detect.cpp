/*
 * Checks the tempo and key detection stage by stage and end to end. Signals with a known beat or
 * chord progression are synthesised, written through libsndfile into a temporary directory and
 * read back by the functions under test. The front-end tests settle which samples reach the
 * analysis, the tempo tests follow the onset envelope and its autocorrelation to a number, the key
 * tests follow the chroma to a name, and the last ones use several threads and the command-line
 * program. The envelope and the chroma are compared with direct DFTs written out here, so their
 * expected values do not depend on the code under test.
 */
#include "core/tools/detect.h"
#include "core/tools/keys.h"
#include "core/tools/resample.h"

#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <random>
#include <set>
#include <thread>
#include <tuple>

using namespace sorvane;

// Readable QString values in failure messages.
inline void PrintTo(const QString& s, std::ostream* os) {
    *os << '"' << s.toStdString() << '"';
}

namespace {

constexpr double kPi = 3.14159265358979323846;
// Onset envelope frames per second: 22050 Hz in hops of 256 samples, about 86.13. A beat of k
// frames is 60 * kFrameRate / k BPM, so lag 43 means 120.2 and lag 26 means 198.8. Tempi between
// two whole lags cannot be hit exactly, which is why some expected values below differ from the
// tempo that was synthesised.
constexpr double kFrameRate = 22050.0 / 256.0;

// Writes interleaved frames; false when this libsndfile cannot write the format.
bool write_audio(const QString& path, int rate, int channels, const std::vector<float>& frames,
                 int format = SF_FORMAT_WAV | SF_FORMAT_FLOAT) {
    // Zeroed first, because libsndfile reads the other fields too; the format check then needs
    // rate, channels and format together.
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = channels;
    info.format = format;
    if (!sf_format_check(&info)) return false;
    SNDFILE* f = sf_open(QFile::encodeName(path).constData(), SFM_WRITE, &info);
    if (!f) return false;
    const sf_count_t n = sf_count_t(frames.size()) / channels;
    // An empty vector counts as a success and leaves a file with a header and no frames, which the
    // tests on unreadable files rely on. Otherwise a short write makes the result false.
    const bool ok = n == 0 || sf_writef_float(f, frames.data(), n) == n;
    sf_close(f);
    return ok;
}

// The left channel sets the length, so the right one must be at least as long.
std::vector<float> stereo_of(const std::vector<float>& left, const std::vector<float>& right) {
    std::vector<float> out(2 * left.size());
    for (size_t i = 0; i < left.size(); ++i) {
        out[2 * i] = left[i];
        out[2 * i + 1] = right[i];
    }
    return out;
}

// The same seed gives the same samples within one build, but the standard does not fix the output
// of the distribution across libraries. Compare results with the returned vector, not with numbers
// written into a test.
std::vector<float> noise(size_t n, unsigned seed, float level = 0.5f) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-level, level);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

// Equal temperament around A4: note 69 is 440 Hz, and note 57, twelve semitones lower, is 220 Hz.
double midi_hz(int note) {
    return 440.0 * std::pow(2.0, (note - 69) / 12.0);
}

// A kick drum (a sub-bass sine falling from 60 to 40 Hz, with a noisy attack) every `period` seconds, over a
// quiet sustained A and a noise floor that carry no beat.
std::vector<float> kick_track(int rate, double seconds, double period, unsigned seed = 1) {
    const size_t n = size_t(seconds * rate);
    std::vector<float> x = noise(n, seed, 0.002f);
    // A second generator for the attacks, with a shifted seed so that they do not repeat the
    // sequence already used for the noise floor.
    std::mt19937 rng(seed + 100);
    std::uniform_real_distribution<double> d(-1.0, 1.0);
    for (size_t i = 0; i < n; ++i) x[i] += float(0.02 * std::sin(2 * kPi * 110.0 * double(i) / rate));
    for (double start = 0.05; start < seconds; start += period) {
        const size_t s0 = size_t(std::llround(start * rate));
        // Each kick is cut after 0.25 s, when its body has decayed to exp(-5), under 1 %. Kicks
        // are added to what is there, so periods shorter than that overlap instead of cutting each
        // other off.
        for (size_t i = s0; i < n && i < s0 + size_t(0.25 * rate); ++i) {
            const double t = double(i - s0) / rate;
            // The bracket is the integral of the falling frequency, not frequency times t. Its
            // derivative is 40 + 20 * exp(-40 t), which gives 60 Hz at the start and tends to 40
            // Hz. Writing f(t) * t instead would sweep through other frequencies.
            const double body =
                std::exp(-t * 20.0) * std::sin(2 * kPi * (40.0 * t + 0.5 * (1 - std::exp(-t * 40.0))));
            const double attack = std::exp(-t * 300.0) * d(rng);
            x[i] += float(0.6 * body + 0.3 * attack);
        }
    }
    return x;
}

// Chords (MIDI notes), each `chord_seconds` long, with a few harmonics and a gentle envelope.
std::vector<float> chord_track(int rate, const std::vector<std::vector<int>>& chords, double chord_seconds) {
    // Truncated to whole samples per chord, so the total can come out a little shorter than the
    // number of chords times chord_seconds. Callers that add this to another track need equal
    // lengths or must stop at the shorter one.
    const size_t per = size_t(chord_seconds * rate);
    std::vector<float> x(per * chords.size(), 0.0f);
    for (size_t c = 0; c < chords.size(); ++c)
        for (size_t i = 0; i < per; ++i) {
            const double t = double(i) / rate;
            // Each chord fades in over 50 ms (t * 20 reaches 1 at 0.05 s), because time and phase
            // start again at every chord and a hard start would click. The decay after it is slow:
            // exp(-1.2), about 0.3, is left after 3 s.
            const double env = std::min(1.0, t * 20.0) * std::exp(-t * 0.4);
            double s = 0.0;
            for (const int note : chords[c]) {
                const double f = midi_hz(note);
                s += std::sin(2 * kPi * f * t) + 0.5 * std::sin(2 * kPi * 2 * f * t) +
                     0.25 * std::sin(2 * kPi * 3 * f * t);
            }
            x[c * per + i] = float(0.08 * env * s);
        }
    return x;
}

// The directory and its files are removed when this goes out of scope. It is declared before the
// files and processes that use it, so it is destroyed after them.
struct TempDir {
    QTemporaryDir dir;
    QString file(const QString& name) const { return dir.filePath(name); }
};

std::string text(const QString& s) {
    return s.toStdString();
}

} // namespace

// ---- Front end ----

TEST(DetectFrontEnd, Only22050HzIsLeftAsItIs) {
    TempDir tmp;
    const std::vector<float> x = noise(30000, 3);
    struct Case {
        int rate;
        size_t expected_len;
    };
    // The resampled length is rounded up: 30000 * 22050 / 48000 = 13781.25 gives 13782, and 30000
    // * 22050 / 8000 = 82687.5 gives 82688. At 22050 Hz the samples must come back bit for bit,
    // and at other rates they must equal a direct resample_poly call, so nothing else may touch
    // the signal on the way.
    for (const Case& c : {Case{22050, 30000}, Case{44100, 15000}, Case{48000, 13782}, Case{8000, 82688}}) {
        const QString path = tmp.file(QString("r%1.wav").arg(c.rate));
        ASSERT_TRUE(write_audio(path, c.rate, 1, x));
        const std::optional<std::vector<float>> y = _read_analysis_signal(path, 90.0);
        ASSERT_TRUE(y) << c.rate;
        EXPECT_EQ(y->size(), c.expected_len) << c.rate;
        if (c.rate == 22050)
            EXPECT_EQ(*y, x);
        else
            EXPECT_EQ(*y, resample_poly(x, 22050, c.rate)) << c.rate;
    }
}

TEST(DetectFrontEnd, ReadsTheFirstSecondsOnly) {
    TempDir tmp;
    const std::vector<float> x = noise(3 * 44100 + 17, 4);
    const QString path = tmp.file("long.wav");
    ASSERT_TRUE(write_audio(path, 44100, 1, x));
    // The limit is seconds times rate, rounded down to whole frames: 1.00001 s is 44100.441 and
    // gives 44100, 2.9999999 s is 132299.996 and gives 132299. A limit beyond the end, such as 90
    // s, gives the whole file.
    const struct {
        double seconds;
        size_t frames;
    } cases[] = {{1.0, 44100}, {0.5, 22050}, {1.00001, 44100}, {2.9999999, 132299}, {90.0, x.size()}};
    for (const auto& c : cases) {
        const std::optional<MonoAudio> a = _read_mono(path, c.seconds);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->rate, 44100);
        EXPECT_EQ(a->samples.size(), c.frames) << c.seconds;
        EXPECT_TRUE(std::equal(a->samples.begin(), a->samples.end(), x.begin()));
    }
    // A limit of zero or NaN yields no signal at all, not an empty one.
    EXPECT_FALSE(_read_mono(path, 0.0));
    EXPECT_FALSE(_read_mono(path, std::nan("")));
}

TEST(DetectFrontEnd, StereoAndMonoGiveTheSameResults) {
    TempDir tmp;
    const int rate = 44100;
    // A beat every 43 envelope frames, 0.4992 s, which gives 120.2 BPM, exactly on a lag. The four
    // chords of 3 s fill the same 12 s, so the sum below may index both vectors alike.
    std::vector<float> music = kick_track(rate, 12.0, 43.0 / kFrameRate);
    const std::vector<float> chords =
        chord_track(rate, {{57, 60, 64, 45}, {62, 65, 69, 50}, {64, 68, 71, 52}, {57, 60, 64, 45}}, 3.0);
    for (size_t i = 0; i < music.size(); ++i) music[i] += chords[i];

    // the same signal in both channels, as 16-bit PCM
    ASSERT_TRUE(write_audio(tmp.file("mono16.wav"), rate, 1, music, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(write_audio(tmp.file("stereo16.wav"), rate, 2, stereo_of(music, music),
                            SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // different channels whose mean is the mono signal, as floats
    const std::vector<float> side = noise(music.size(), 9, 0.2f);
    std::vector<float> left(music.size()), right(music.size()), mean(music.size());
    for (size_t i = 0; i < music.size(); ++i) {
        left[i] = music[i] + side[i];
        right[i] = music[i] - side[i];
        // Taken from the rounded left and right values and not from the music itself: adding and
        // subtracting the side signal rounds in float, so the mean can differ from the music in
        // the last bit, and the comparison below is exact.
        mean[i] = (left[i] + right[i]) / 2.0f;
    }
    ASSERT_TRUE(write_audio(tmp.file("monof.wav"), rate, 1, mean));
    ASSERT_TRUE(write_audio(tmp.file("stereof.wav"), rate, 2, stereo_of(left, right)));

    for (const auto& [mono, stereo] :
         {std::pair{"mono16.wav", "stereo16.wav"}, std::pair{"monof.wav", "stereof.wav"}}) {
        const auto a = _read_mono(tmp.file(mono), 90.0);
        const auto b = _read_mono(tmp.file(stereo), 90.0);
        ASSERT_TRUE(a && b);
        EXPECT_EQ(a->samples, b->samples) << mono;
        const QString bpm = _detect_bpm(tmp.file(mono));
        const QString key = _detect_key(tmp.file(mono));
        EXPECT_EQ(bpm, "120") << mono;
        EXPECT_EQ(key, "Am") << mono;
        // Tempo and key are also checked after the exact sample comparison, so a path that treated
        // stereo differently from _read_mono would still show up here.
        EXPECT_EQ(_detect_bpm(tmp.file(stereo)), bpm) << stereo;
        EXPECT_EQ(_detect_key(tmp.file(stereo)), key) << stereo;
    }
}

TEST(DetectFrontEnd, MoreChannelsAndCutOffFiles) {
    TempDir tmp;
    // three channels: the mean of each frame
    const std::vector<float> a = noise(5000, 11), b = noise(5000, 12), c = noise(5000, 13);
    std::vector<float> frames;
    for (size_t i = 0; i < a.size(); ++i) frames.insert(frames.end(), {a[i], b[i], c[i]});
    // The name holds letters outside ASCII, so the path conversion on the way to libsndfile is
    // tested along with the channel mix.
    const QString three_path = tmp.file(QString::fromUtf8("Drei Kanäle – Ünïcode.wav"));
    ASSERT_TRUE(write_audio(three_path, 22050, 3, frames));
    const auto three = _read_mono(three_path, 90.0);
    ASSERT_TRUE(three);
    ASSERT_EQ(three->samples.size(), a.size());
    // Compared to within a few units in the last place, because the order of summing and dividing
    // by three may round differently. The one- and two-channel tests can ask for exact equality.
    for (size_t i = 0; i < a.size(); ++i)
        EXPECT_FLOAT_EQ(three->samples[i], (a[i] + b[i] + c[i]) / 3.0f) << i;

    // a file cut off mid-way (its header promises more): what is there is analysed
    const std::vector<float> x = kick_track(22050, 10.0, 43.0 / kFrameRate);
    const QString path = tmp.file("cut.wav");
    ASSERT_TRUE(write_audio(path, 22050, 1, x));
    QFile cut(path);
    // Cuts half of the sample data, 110250 of 220500 frames at 4 bytes each, from the end and
    // leaves the header as it was. One frame of slack is allowed in the count below, but what is
    // read must match the start of the signal exactly. The 5 s that remain still carry enough
    // beats for 120.
    ASSERT_TRUE(cut.resize(cut.size() - qint64(x.size() / 2 * sizeof(float))));
    const auto y = _read_mono(path, 90.0);
    ASSERT_TRUE(y);
    EXPECT_GE(y->samples.size(), x.size() / 2 - 1);
    EXPECT_LE(y->samples.size(), x.size() / 2 + 1);
    EXPECT_TRUE(std::equal(y->samples.begin(), y->samples.end(), x.begin()));
    EXPECT_EQ(_detect_bpm(path), "120");
}

// 16-bit files are read as integers for speed: the mono signal must still be exactly the
// mean of the floats libsndfile gives.
TEST(DetectFrontEnd, SixteenBitFilesReadAsLibsndfileFloats) {
    TempDir tmp;
    std::vector<float> left = noise(20000, 21, 1.0f), right = noise(20000, 22, 1.0f);
    left[0] = 1.0f, right[0] = 1.0f; // full scale, clipped to 32767 both
    left[1] = -1.0f, right[1] = -1.0f;
    // Opposite extremes in one frame: the sum of the channels nearly or wholly cancels, so a mean
    // that clipped or rounded on the way would stand out.
    left[2] = -1.0f, right[2] = 1.0f;
    const struct {
        const char* name;
        int format;
    } formats[] = {{"a.wav", SF_FORMAT_WAV},
                   {"a.aiff", SF_FORMAT_AIFF},
                   {"a.flac", SF_FORMAT_FLAC},
                   {"a.w64", SF_FORMAT_W64},
                   {"a.caf", SF_FORMAT_CAF}};
    for (const auto& f : formats)
        for (const int channels : {1, 2}) {
            const QString path = tmp.file(QString("%1_%2").arg(channels).arg(f.name));
            ASSERT_TRUE(write_audio(path, 44100, channels, channels == 1 ? left : stereo_of(left, right),
                                    f.format | SF_FORMAT_PCM_16))
                << f.name;
            // The expected signal comes from reading the file back through libsndfile as floats,
            // not from the vectors written, since 16-bit storage has already rounded those.
            SF_INFO info{};
            SNDFILE* sf = sf_open(QFile::encodeName(path).constData(), SFM_READ, &info);
            ASSERT_TRUE(sf);
            std::vector<float> frames(size_t(info.frames) * size_t(channels));
            ASSERT_EQ(sf_readf_float(sf, frames.data(), info.frames), info.frames);
            sf_close(sf);
            std::vector<float> expected(size_t(info.frames));
            for (size_t i = 0; i < expected.size(); ++i)
                expected[i] = channels == 1 ? frames[i] : (frames[2 * i] + frames[2 * i + 1]) / 2.0f;
            const auto got = _read_mono(path, 90.0);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->samples, expected) << f.name << " " << channels;
        }
}

TEST(DetectFrontEnd, UnreadableFilesGiveNoResults) {
    TempDir tmp;
    QFile text_file(tmp.file("notes.wav"));
    ASSERT_TRUE(text_file.open(QIODevice::WriteOnly));
    text_file.write("this is not audio\n");
    text_file.close();
    ASSERT_TRUE(write_audio(tmp.file("empty.wav"), 44100, 2, {}));
    // A missing file, a text file with an audio name, a header without frames, a directory and a
    // null path. The separate detectors and the combined one must all answer with empty strings,
    // so that callers need no other failure signal from them.
    for (const QString& path : {tmp.file("missing.flac"), tmp.file("notes.wav"), tmp.file("empty.wav"),
                                tmp.dir.path(), QString()}) {
        EXPECT_EQ(_detect_bpm(path), "") << text(path);
        EXPECT_EQ(_detect_key(path), "") << text(path);
        EXPECT_EQ(_detect_bpm_key(path), std::make_pair(QString(), QString())) << text(path);
    }
    // why: a file that could not be read at all says so; one read without a result does not
    const std::pair<QString, QString> reasons[] = {{tmp.file("missing.flac"), "Datei nicht gefunden"},
                                                   {QString(), "Datei nicht gefunden"},
                                                   {tmp.file("notes.wav"), "Format nicht lesbar"},
                                                   {tmp.dir.path(), "keine reguläre Datei"},
                                                   {tmp.file("empty.wav"), ""}};
    for (const auto& [path, why] : reasons) {
        // The result carries the reason apart from the values. An empty recording is readable, so
        // its error stays empty although tempo and key are empty too; a caller must not take an
        // empty error to mean that there is a result.
        const DetectResult r = _detect_file(path);
        EXPECT_EQ(r.error, why) << text(path);
        EXPECT_TRUE(r.bpm.isEmpty() && r.key.isEmpty()) << text(path);
    }
}

#ifndef _WIN32
// Opening a pipe waits for a writer: the detectors must not open one at all.
TEST(DetectFrontEnd, PipesNamedLikeAudioFilesAreRefusedUnopened) {
    TempDir tmp;
    // Several extensions, so that the refusal is seen not to depend on the one a name carries.
    for (const char* name : {"x.wav", "x.flac", "x.aiff", "x.ogg", "x.mp3"}) {
        const QString p = tmp.file(name);
        ASSERT_EQ(::mkfifo(QFile::encodeName(p).constData(), 0600), 0) << name;
        // a writer that never writes holds the pipe open: a reader that opened it would wait
        // for ever instead of seeing its end
        const int hold = ::open(QFile::encodeName(p).constData(), O_RDWR | O_NONBLOCK);
        ASSERT_GE(hold, 0);
        EXPECT_EQ(_detect_file(p).error, "keine reguläre Datei") << name;
        EXPECT_EQ(_detect_bpm(p), "") << name;
        EXPECT_EQ(_detect_key(p), "") << name;
        EXPECT_FALSE(_read_mono(p, 90.0)) << name;
        ::close(hold);
    }
}
#endif

// ---- Tempo ----

TEST(DetectTempo, AtMost6912SamplesGiveNoTempo) {
    // The limit comes from the lag search. 6912 = 27 * 256 samples make 28 frames and 27 envelope
    // values, so the largest usable lag is 26 and no tempo is given; one sample more makes 28
    // values and a tempo. It counts after resampling: 13825 frames at 44100 Hz become 6913, and
    // 15046 at 48000 Hz become 6912 (6911.76 rounded up).
    TempDir tmp;
    struct Case {
        int rate;
        size_t frames;
        bool has_tempo;
    };
    const Case cases[] = {{22050, 6912, false},  {22050, 6913, true},  {22050, 300, false},
                          {44100, 13824, false}, {44100, 13825, true}, {48000, 15046, false},
                          {48000, 15047, true}};
    for (const Case& c : cases) {
        const QString path = tmp.file(QString("short_%1_%2.wav").arg(c.rate).arg(c.frames));
        ASSERT_TRUE(write_audio(path, c.rate, 1, noise(c.frames, unsigned(c.frames))));
        const auto y = _read_analysis_signal(path, 90.0);
        ASSERT_TRUE(y);
        EXPECT_EQ(y->size() > 6912, c.has_tempo) << c.rate << " " << c.frames << " -> " << y->size();
        EXPECT_EQ(!_detect_bpm(path).isEmpty(), c.has_tempo) << c.rate << " " << c.frames;
    }
}

// The 99 agrees with the rules tested next: with every autocorrelation value equal, the tie goes
// to the smallest lag, 26 (198.8 BPM), and lag 52 is as strong as the peak, so the tempo is halved
// to 99.4. Key detection has no such fallback and stays empty.
TEST(DetectTempo, DigitalSilenceIs99AndHasNoKey) {
    TempDir tmp;
    for (const auto& [rate, seconds] :
         {std::pair{44100, 1.0}, std::pair{22050, 1.0}, std::pair{48000, 30.0}}) {
        const QString path = tmp.file(QString("silence_%1_%2.wav").arg(rate).arg(seconds));
        ASSERT_TRUE(write_audio(path, rate, 2, std::vector<float>(size_t(2 * rate * seconds), 0.0f),
                                SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        EXPECT_EQ(_detect_bpm(path), "99") << rate << " " << seconds;
        EXPECT_EQ(_detect_key(path), "") << rate << " " << seconds;
    }
}

// Feeds made-up autocorrelations straight into the lag choice. The strongest lag from 26 to 86
// wins; lags up to 32 are halved in tempo if the double lag is strong, and lags from 65 on are
// doubled if the half lag is. Strong means at least 0.9 of the peak: 0.9 passes and 0.8999999 does
// not.
TEST(DetectTempo, OctaveCorrectionOnSyntheticAutocorrelations) {
    struct Case {
        const char* what;
        long long env_len;
        int peak;                                // lag with the largest value (1.0)
        std::vector<std::pair<int, double>> set; // other lags; every lag not named is 0.1
        const char* expected;
    };
    // The correction doubles the tempo itself and does not take the tempo of the octave lag: lag
    // 65 is 79.507 BPM and becomes 159, where lag 32 would give 161. Half of an odd lag goes to
    // the even neighbour, so 65 looks at 32 (from 32.5) and ignores a strong 33.
    const Case cases[] = {
        {"79.5 BPM doubles when half lag 32 is strong", 1000, 65, {{32, 0.9}}, "159"},
        {"79.5 BPM stays when lag 32 is weak", 1000, 65, {{32, 0.8999999}, {33, 0.99}}, "80"},
        {"161.5 BPM halves when lag 64 is strong", 1000, 32, {{64, 0.95}}, "81"},
        {"161.5 BPM stays when lag 64 is weak", 1000, 32, {{64, 0.5}}, "161"},
        {"198.8 BPM halves to 99", 1000, 26, {{52, 0.9}}, "99"},
        {"60.1 BPM doubles to 120", 1000, 86, {{43, 0.91}}, "120"},
        {"78.3 BPM doubles by lag 33", 1000, 66, {{33, 0.9}}, "157"},
        {"the octave lag must lie inside the envelope", 60, 32, {{59, 0.95}}, "161"},
        {"ties go to the smallest lag", 1000, 40, {{50, 1.0}, {80, 1.0}}, "129"},
        {"lags below 26 are not searched", 1000, 30, {{20, 5.0}, {25, 5.0}}, "172"},
        {"envelope of 28 values: lags 26 and 27 only", 28, 27, {}, "191"},
        {"envelope of 27 values: no tempo", 27, 26, {}, ""},
    };
    for (const Case& c : cases) {
        std::vector<double> acf(size_t(c.env_len), 0.1);
        acf[size_t(c.peak)] = 1.0;
        for (const auto& [lag, v] : c.set)
            if (lag < c.env_len) acf[size_t(lag)] = v;
        // Records each lag the function asks for. Lags outside the envelope fail at once, and
        // afterwards no request may lie outside 26 to 86, octave lags included.
        std::set<int> asked;
        const QString bpm = _tempo_from_autocorrelation(c.env_len, [&](int k) {
            asked.insert(k);
            if (k <= 0 || k >= c.env_len) ADD_FAILURE() << c.what << ": lag " << k << " asked for";
            return acf.at(size_t(k));
        });
        EXPECT_EQ(bpm, c.expected) << c.what;
        for (const int k : asked) EXPECT_TRUE(k >= 26 && k <= 86) << c.what << ": lag " << k;
    }

    // a peak at any lag from 33 to 64 is never corrected, however strong the other lags
    for (int p = 33; p <= 64; ++p) {
        // Every other lag is set to 0.999, far above the 0.9 that counts as strong, so a
        // correction would fire if one were tried. Lag 33 is 156.6 BPM and lag 64 is 80.7, the two
        // ends of the span that is left alone.
        std::vector<double> acf(1000, 0.999);
        acf[size_t(p)] = 1.0;
        const QString bpm = _tempo_from_autocorrelation(1000, [&](int k) { return acf.at(size_t(k)); });
        EXPECT_EQ(bpm, QString::number(std::lround(60.0 * kFrameRate / p))) << p;
    }
}

TEST(DetectTempo, KickPatternsAtKnownTempi) {
    TempDir tmp;
    struct Case {
        int rate;
        double bpm;
        const char* expected;
    };
    // Expected values are tempi of whole lags, rounded: 35 frames give 147.7, so 148, and 70
    // frames give 73.8, so 74. The first three rows repeat one tempo at different sample rates to
    // show that resampling does not shift it.
    const Case cases[] = {
        {22050, 60.0 * kFrameRate / 43, "120"}, // exactly 43 envelope frames per beat
        {44100, 60.0 * kFrameRate / 43, "120"},
        {48000, 60.0 * kFrameRate / 43, "120"},
        {44100, 60.0 * kFrameRate / 35, "148"},
        // 40.4 frames a beat: the two-beat lag 81 (63.8) peaks and doubles, because its half
        // lag 40.5 goes to the even 40, which is strong enough; lag 41 would not be
        {44100, 128.0, "128"},
        {44100, 100.0, "99"}, // nearest lag 52 -> 99.4
        // 29.7 frames a beat: lag 30 (172.3) peaks, and lag 60 is too weak to halve it
        {44100, 174.0, "172"},
        {22050, 60.0 * kFrameRate / 70, "74"}, // slow and without off-beats: stays
    };
    for (const Case& c : cases) {
        const QString path = tmp.file(QString("kick_%1_%2.wav").arg(c.rate).arg(c.bpm));
        const std::vector<float> x = kick_track(c.rate, 20.0, 60.0 / c.bpm);
        ASSERT_TRUE(write_audio(path, c.rate, 2, stereo_of(x, x), SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        EXPECT_EQ(_detect_bpm(path), c.expected) << c.rate << " Hz, " << c.bpm << " BPM";
    }
}

// The onset envelope against a literal evaluation: padded signal, periodic Hann, direct DFT
// in double, magnitudes, summed rises.
TEST(TempoRange, ReadsOnlyWholeRangesThatHoldAnOctave) {
    struct Case {
        const char* text;
        std::optional<BpmRange> expected;
    };
    // A range passes when hi is at least 2 * lo - 1: 88-175 and 98-195 meet this exactly, and
    // 88-174 is one short. The text must be two plain whole numbers and a hyphen, without signs,
    // spaces, fractions or an en dash. The last row satisfies the octave rule and is still
    // refused, so size is limited too.
    const Case cases[] = {
        {"88-175", BpmRange{88, 175}},
        {"60-120", BpmRange{60, 120}},
        {"98-195", BpmRange{98, 195}},
        {"90-200", BpmRange{90, 200}},
        {"1-1", BpmRange{1, 1}},  // 2 * 1 - 1: every whole tempo still has an octave inside
        {"88-174", std::nullopt}, // 87 and 174 both miss it
        {"100-150", std::nullopt},
        {"0-10", std::nullopt},
        {"-5-10", std::nullopt},
        {"+88-175", std::nullopt},
        {"88 -175", std::nullopt},
        {"88\u2013175", std::nullopt},
        {"88.5-175", std::nullopt},
        {"88-175-", std::nullopt},
        {"88-", std::nullopt},
        {"-175", std::nullopt},
        {"", std::nullopt},
        {"off", std::nullopt},
        {"9999999-99999999", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto got = _parse_bpm_range(QString::fromUtf8(c.text));
        EXPECT_EQ(got.has_value(), c.expected.has_value()) << c.text;
        if (got && c.expected) {
            EXPECT_EQ(*got, *c.expected) << c.text;
        }
    }
    for (const BpmRange r : BPM_RANGES) {
        // The entry that is off is skipped because its text is empty, and empty text does not
        // parse into a range. The others must survive the way to text and back unchanged.
        if (!r.on()) continue;
        EXPECT_EQ(_parse_bpm_range(_bpm_range_text(r)), r) << text(_bpm_range_text(r));
    }
    EXPECT_EQ(_bpm_range_text({}), "");
    EXPECT_EQ(_bpm_range_text({88, 175}), "88-175");
}

TEST(TempoRange, DoublesOrHalvesIntoTheRange) {
    struct Case {
        double tempo;
        BpmRange range;
        double expected;
    };
    const Case cases[] = {
        {64.0, {88, 175}, 128.0},  {170.0, {88, 175}, 170.0}, {200.0, {78, 156}, 100.0},
        {64.6, {88, 175}, 129.2},                           // the value doubles, not its rounded text
        {88.0, {88, 175}, 88.0},                            // both edges belong to the range
        {175.0, {88, 175}, 175.0}, {87.9, {88, 175}, 87.9}, // 175.8 lies farther off: the nearer octave stays
        {175.4, {88, 175}, 175.4},                          // 87.7 lies farther off
        {175.6, {88, 175}, 87.8},                           // now 87.8 is the nearer one
        {30.0, {98, 195}, 120.0},                           // several octaves
        {199.0, {60, 120}, 99.5},  {60.0, {60, 120}, 60.0},   {120.0, {60, 120}, 120.0},
        {150.0, {70, 140}, 75.0},  {64.0, {}, 64.0}, // off: the detector's own value
        {0.0, {88, 175}, 0.0},
    };
    for (const Case& c : cases)
        EXPECT_DOUBLE_EQ(_tempo_into_range(c.tempo, c.range), c.expected)
            << c.tempo << " in " << c.range.lo << "-" << c.range.hi;
}

// With every other lag at 0.1 the octave correction stays out of the way, so the change comes from
// the range alone. Lag 80 is 64.6 BPM: doubling before rounding gives 129.2 and 129, while
// doubling the printed 65 would give 130.
TEST(TempoRange, AppliesToTheDetectedValueBeforeRounding) {
    struct Case {
        int peak; // lag with the largest autocorrelation; every other lag is weak
        BpmRange range;
        const char* expected;
    };
    const Case cases[] = {
        {80, {}, "65"},                                 // 64.6 BPM
        {80, {88, 175}, "129"},                         // 129.2, where the doubled text would say 130
        {80, {60, 120}, "65"},  {26, {}, "199"},        // 198.8 BPM
        {26, {78, 156}, "99"},                          // 99.4
        {26, {98, 195}, "99"},  {49, {88, 175}, "105"}, // inside already
    };
    for (const Case& c : cases) {
        std::vector<double> acf(1000, 0.1);
        acf[size_t(c.peak)] = 1.0;
        EXPECT_EQ(_tempo_from_autocorrelation(
                      1000, [&](int k) { return acf.at(size_t(k)); }, c.range),
                  c.expected)
            << c.peak << " in " << c.range.lo << "-" << c.range.hi;
    }

    // on a file: a slow kick (73.8 BPM) without off-beats
    TempDir tmp;
    const QString path = tmp.file("slow.wav");
    const std::vector<float> x = kick_track(22050, 20.0, 70.0 / kFrameRate);
    ASSERT_TRUE(write_audio(path, 22050, 1, x, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    // Serves as the reference for the last check: a tempo range may change the number but not the
    // key.
    const QString key = _detect_key(path);
    EXPECT_EQ(_detect_file(path).bpm, "74");
    EXPECT_EQ(_detect_file(path, BpmRange{}).bpm, "74");
    EXPECT_EQ(_detect_file(path, BpmRange{60, 120}).bpm, "74");
    EXPECT_EQ(_detect_file(path, BpmRange{88, 175}).bpm, "148");
    EXPECT_EQ(_detect_bpm_key(path, BpmRange{88, 175}), std::make_pair(QString("148"), key));
}

TEST(DetectTempo, OnsetEnvelopeMatchesDirectEvaluation) {
    const int win = 1024, hop = 256, bins = win / 2 + 1;
    // Lengths at the edges: nothing, a single sample, less than one window, and 2049, one sample
    // past 8 hops, which needs a ninth.
    for (const size_t len : {size_t(0), size_t(1), size_t(700), size_t(2049)}) {
        std::vector<float> y = kick_track(22050, 0.1, 0.03, 5);
        y.resize(len);
        const std::vector<double> env = _onset_envelope(y);
        // Hops are rounded up and one frame is added: 2049 samples give 9 + 1 = 10 frames. The
        // envelope holds one rise between each pair of neighbouring frames, so it is one shorter,
        // and an empty signal gives one frame and no envelope value.
        const long long frames = (long long)(len + hop - 1) / hop + 1;
        ASSERT_EQ(_stft_frame_count((long long)len, hop), frames);
        ASSERT_EQ((long long)env.size(), frames - 1) << len;

        std::vector<std::complex<double>> tw(static_cast<size_t>(win));
        for (int i = 0; i < win; ++i) tw[size_t(i)] = std::polar(1.0, -2 * kPi * i / win);
        std::vector<double> prev(static_cast<size_t>(bins)), cur(static_cast<size_t>(bins));
        for (long long k = 0; k < frames; ++k) {
            for (int b = 0; b < bins; ++b) {
                std::complex<double> s = 0.0;
                for (int i = 0; i < win; ++i) {
                    // Frame k is centred on sample k * 256, so the first and last windows hang
                    // over the ends of the signal. Positions outside count as zero and are
                    // skipped.
                    const long long j = k * hop - win / 2 + i;
                    if (j < 0 || j >= (long long)len) continue;
                    const double w = 0.5 - 0.5 * std::cos(2 * kPi * i / win);
                    // The twiddle table holds one turn, so the product of bin and sample index is
                    // reduced modulo the window length. The Hann window divides by win and not by
                    // win - 1, which makes it periodic; the other form would give different
                    // magnitudes.
                    s += w * double(y[size_t(j)]) * tw[size_t((long long)b * i % win)];
                }
                cur[size_t(b)] = std::abs(s);
            }
            if (k > 0) {
                // Only rises count: a bin that gets quieter adds nothing and does not cancel one
                // that gets louder. The tolerance is relative for large values and about 1e-4 near
                // zero.
                double flux = 0.0;
                for (int b = 0; b < bins; ++b) flux += std::max(0.0, cur[size_t(b)] - prev[size_t(b)]);
                EXPECT_NEAR(env[size_t(k - 1)], flux, 1e-4 * (1.0 + flux)) << len << " frame " << k;
            }
            std::swap(prev, cur);
        }
    }
}

// ---- Key ----

TEST(DetectKey, RotatedProfilesGiveTheirKeys) {
    for (int r = 0; r < 12; ++r)
        for (const bool minor : {false, true}) {
            std::array<double, 12> chroma{};
            // Turns the profile so that its first value lands on pitch class r; adding 12 keeps
            // the index from going negative. For r = 9 (A), chroma 0 takes profile value 3. The
            // factor 3 and the offset 0.5 must not change the answer, since a correlation ignores
            // both scale and offset.
            for (int i = 0; i < 12; ++i)
                chroma[size_t(i)] = 3.0 * (minor ? _KS_MINOR : _KS_MAJOR)[size_t((i - r + 12) % 12)] + 0.5;
            const QString expected = QString::fromLatin1(_KEY_NAMES[size_t(r)]) + (minor ? "m" : "");
            EXPECT_EQ(_key_from_chroma(chroma), expected);
        }
}

// A correlation needs a chroma that varies: a constant one has no variance to divide by. The level
// must also reach 1e-9, where the limit itself still passes and 0.9e-9 does not, and a single NaN
// rules out a key even when another class stands out.
TEST(DetectKey, NoKeyForFlatSilentOrBrokenChroma) {
    std::array<double, 12> constant;
    constant.fill(0.25);
    std::array<double, 12> tiny{};
    tiny[0] = 0.9e-9;
    std::array<double, 12> just_enough{};
    just_enough[0] = 1e-9;
    std::array<double, 12> with_nan{};
    with_nan.fill(1.0);
    with_nan[3] = std::nan("");
    with_nan[0] = 3.0;
    EXPECT_EQ(_key_from_chroma(constant), "");
    EXPECT_EQ(_key_from_chroma(std::array<double, 12>{}), "");
    EXPECT_EQ(_key_from_chroma(tiny), "");
    EXPECT_EQ(_key_from_chroma(with_nan), "");
    // a lone C right at the threshold still counts: C major correlates best
    EXPECT_EQ(_key_from_chroma(just_enough), "C");
}

// Each progression goes from the tonic to the fourth and fifth degrees and back, with the root
// doubled lower down. In the minor keys the fifth degree is a major chord, as E (64, 68, 71) is in
// A minor, so one note lies outside the natural minor scale. Names use sharps, hence A# and not
// its flat spelling.
TEST(DetectKey, ChordsOfKnownKeysAndNeverAFlat) {
    TempDir tmp;
    struct Case {
        const char* expected;
        std::vector<std::vector<int>> chords;
    };
    const Case cases[] = {
        {"C", {{60, 64, 67, 48}, {65, 69, 72, 41}, {67, 71, 74, 43}, {60, 64, 67, 48}}},
        {"Am", {{57, 60, 64, 45}, {62, 65, 69, 50}, {64, 68, 71, 52}, {57, 60, 64, 45}}},
        {"F#", {{66, 70, 73, 42}, {71, 75, 78, 47}, {61, 65, 68, 49}, {66, 70, 73, 42}}},
        {"D#m", {{63, 66, 70, 51}, {68, 71, 75, 56}, {70, 74, 77, 58}, {63, 66, 70, 51}}},
        {"G", {{67, 71, 74, 43}, {60, 64, 67, 48}, {62, 66, 69, 50}, {67, 71, 74, 43}}},
        {"A#", {{70, 74, 77, 46}, {63, 67, 70, 51}, {65, 69, 72, 53}, {70, 74, 77, 46}}},
    };
    for (const Case& c : cases) {
        const QString path = tmp.file(QString("chords_%1.wav").arg(c.expected));
        const std::vector<float> x = chord_track(22050, c.chords, 2.5);
        ASSERT_TRUE(write_audio(path, 22050, 1, x, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
        const QString key = _detect_key(path);
        EXPECT_EQ(key, c.expected);
        EXPECT_FALSE(key.contains('b'));
    }
}

// Chroma against a literal evaluation: mean magnitudes of a direct DFT, bins of 65-2100 Hz.
TEST(DetectKey, ChromaMatchesDirectEvaluation) {
    const int win = 4096, hop = 1024;
    const std::vector<float> y = chord_track(22050, {{57, 60, 64, 45}}, 0.3);
    const long long len = (long long)y.size();
    const long long frames = (len + hop - 1) / hop + 1;
    std::vector<std::complex<double>> tw(static_cast<size_t>(win));
    for (int i = 0; i < win; ++i) tw[size_t(i)] = std::polar(1.0, -2 * kPi * i / win);
    std::array<double, 12> expected{};
    for (int b = 0; b <= win / 2; ++b) {
        const double f = b * 22050.0 / win;
        // Bins lie 22050 / 4096 = 5.38 Hz apart, so the limits let in bins 13 (70.0 Hz) to 390
        // (2099.5 Hz). Bin 12, at 64.6 Hz, is just outside.
        if (f < 65.0 || f > 2100.0) continue;
        double sum = 0.0;
        for (long long k = 0; k < frames; ++k) {
            std::complex<double> s = 0.0;
            for (int i = 0; i < win; ++i) {
                const long long j = k * hop - win / 2 + i;
                if (j < 0 || j >= len) continue;
                s += (0.5 - 0.5 * std::cos(2 * kPi * i / win)) * double(y[size_t(j)]) *
                     tw[size_t((long long)b * i % win)];
            }
            sum += std::abs(s);
        }
        // Rounds the bin to its nearest MIDI note and folds octaves together: bin 82 is 441.4 Hz,
        // note 69, pitch class 9, which is A. The lowest bin let in is about note 37, so the
        // remainder is never negative.
        const int pc = int(std::lround(12.0 * std::log2(f / 440.0) + 69.0)) % 12;
        // The mean runs over every frame, including those at the ends that are partly padding.
        // Leaving them out would change the level and break the comparison.
        expected[size_t(pc)] += sum / double(frames) / (win / 2); // amplitude scale
    }
    const std::array<double, 12> chroma = _chroma(y);
    for (int i = 0; i < 12; ++i)
        EXPECT_NEAR(chroma[size_t(i)], expected[size_t(i)], 1e-4 * expected[size_t(i)] + 1e-9) << i;
    EXPECT_EQ(_key_from_chroma(chroma), _key_from_chroma(expected));
}

// ---- Threads and the command line ----

TEST(Detect, ManyThreadsAtOnceGiveTheSequentialResults) {
    TempDir tmp;
    std::vector<QString> paths;
    const std::vector<std::vector<int>> am = {{57, 60, 64, 45}, {62, 65, 69, 50}, {64, 68, 71, 52}};
    for (int i = 0; i < 4; ++i) {
        // The rates alternate and the tempi differ (100, 112, 124 and 136 BPM), so working memory
        // or results mixed up between threads would show. Three chords of 3 s match the 9 s of
        // kicks, which the sum below needs.
        const int rate = i % 2 ? 48000 : 44100;
        std::vector<float> x = kick_track(rate, 9.0, 60.0 / (100.0 + 12 * i), unsigned(i));
        const std::vector<float> c = chord_track(rate, am, 3.0);
        for (size_t j = 0; j < x.size(); ++j) x[j] += c[j];
        paths.push_back(tmp.file(QString("t%1.wav").arg(i)));
        ASSERT_TRUE(write_audio(paths.back(), rate, 1, x));
    }
    std::vector<std::pair<QString, QString>> sequential;
    for (const QString& p : paths) sequential.emplace_back(_detect_bpm(p), _detect_key(p));

    std::vector<std::vector<std::pair<QString, QString>>> got(3);
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&, t] {
            for (size_t i = 0; i < paths.size(); ++i) {
                // Every thread starts at another file, so different files are being analysed at
                // the same moment. Each one appends only to its own list, which needs no lock, and
                // the comparison after the joins applies the same shift to find the matching
                // sequential result.
                const size_t k = (i + size_t(t)) % paths.size();
                // The thread with the odd number uses the combined call and the others the two
                // separate ones, so both ways run at the same time and must agree.
                got[size_t(t)].push_back(t % 2 ? _detect_bpm_key(paths[k])
                                               : std::pair{_detect_bpm(paths[k]), _detect_key(paths[k])});
            }
        });
    for (std::thread& th : threads) th.join();
    for (size_t t = 0; t < got.size(); ++t)
        for (size_t i = 0; i < paths.size(); ++i)
            EXPECT_EQ(got[t][i], sequential[(i + t) % paths.size()]) << t << " " << i;
    for (const auto& r : sequential) {
        EXPECT_FALSE(r.first.isEmpty());
        EXPECT_EQ(r.second, "Am");
    }
}

// The detectors keep their working memory on the thread from file to file: a short file
// after a long one (at another rate, too) must be analysed exactly as on its own.
TEST(Detect, NothingCarriesOverFromTheFileBefore) {
    TempDir tmp;
    const std::vector<std::vector<int>> am = {{57, 60, 64, 45}, {62, 65, 69, 50}, {64, 68, 71, 52}};
    struct File {
        QString path;
        int rate;
        double seconds;
    };
    // Lengths and rates alternate on purpose, so that buffers shrink, grow and change rate between
    // neighbours; keep the order mixed. Even the shortest, 0.5 s or 11025 samples, is above the
    // 6912 that give no tempo.
    std::vector<File> files = {{tmp.file("long48.wav"), 48000, 14.0}, {tmp.file("short44.wav"), 44100, 2.0},
                               {tmp.file("mid22.wav"), 22050, 6.0},   {tmp.file("tiny22.wav"), 22050, 0.5},
                               {tmp.file("long44.wav"), 44100, 12.0}, {tmp.file("short48.wav"), 48000, 1.5}};
    unsigned seed = 30;
    for (const File& f : files) {
        std::vector<float> x = kick_track(f.rate, f.seconds, 60.0 / (90.0 + 7 * seed), seed);
        const std::vector<float> c = chord_track(f.rate, am, f.seconds / 3);
        // Stops at the shorter track, since a third of the duration cut to whole samples can leave
        // the chords a few samples short of the kicks.
        for (size_t i = 0; i < std::min(x.size(), c.size()); ++i) x[i] += c[i];
        ASSERT_TRUE(write_audio(f.path, f.rate, 1, x));
        ++seed;
    }
    for (const File& f : files) {
        const auto y = _read_analysis_signal(f.path, 90.0);
        ASSERT_TRUE(y);
        // The tempi here start at 300 BPM, above what the lag search can report, so no particular
        // number is expected. What counts is that the stages called one by one on the signal agree
        // with the three file-level calls.
        const std::pair<QString, QString> fresh{_tempo_from_signal(*y), _key_from_signal(*y)};
        EXPECT_EQ(_detect_bpm_key(f.path), fresh) << text(f.path);
        EXPECT_EQ(_detect_bpm(f.path), fresh.first) << text(f.path);
        EXPECT_EQ(_detect_key(f.path), fresh.second) << text(f.path);
    }
}

TEST(DetectCli, PrintsOneLinePerFileForEveryReadableFormat) {
    TempDir tmp;
    const int rate = 44100;
    std::vector<float> x = kick_track(rate, 12.0, 43.0 / kFrameRate);
    const std::vector<float> c =
        chord_track(rate, {{57, 60, 64, 45}, {62, 65, 69, 50}, {64, 68, 71, 52}, {57, 60, 64, 45}}, 3.0);
    for (size_t i = 0; i < x.size(); ++i) x[i] += c[i];
    const std::vector<float> stereo = stereo_of(x, x);

    struct Format {
        const char* name;
        int format;
    };
    const Format formats[] = {{"track.wav", SF_FORMAT_WAV | SF_FORMAT_PCM_16},
                              {"track.flac", SF_FORMAT_FLAC | SF_FORMAT_PCM_16},
                              {"track.aiff", SF_FORMAT_AIFF | SF_FORMAT_PCM_24},
                              {"track.ogg", SF_FORMAT_OGG | SF_FORMAT_VORBIS}};
    // The first word is the command, so file i stands at i + 1 in args but at i in expected. That
    // is why the missing file goes in at 2 here and at 1 there.
    QStringList args = {"detect"};
    QStringList expected;
    for (const Format& f : formats) {
        ASSERT_TRUE(write_audio(tmp.file(f.name), rate, 2, stereo, f.format)) << f.name;
        args << tmp.file(f.name);
        expected << tmp.file(f.name) + "\t120\tAm";
    }
    QProcess all_read;
    all_read.start(SORVANE_CLI, args);
    ASSERT_TRUE(all_read.waitForFinished(60000));
    EXPECT_EQ(all_read.exitCode(), 0);
    // Lines come in the order of the arguments: path, tempo and key separated by tabs, with a line
    // break after the last one too. Lossless and lossy formats must give the same answer.
    EXPECT_EQ(QString::fromUtf8(all_read.readAllStandardOutput()), expected.join('\n') + '\n');
    EXPECT_TRUE(all_read.readAllStandardError().isEmpty());

    // a file that cannot be read keeps its line, says why on standard error, status 1
    args.insert(2, tmp.file("missing.wav"));
    expected.insert(1, tmp.file("missing.wav") + "\t\t");
    QProcess proc;
    proc.start(SORVANE_CLI, args);
    ASSERT_TRUE(proc.waitForFinished(60000));
    EXPECT_EQ(proc.exitCode(), 1);
    const QString out = QString::fromUtf8(proc.readAllStandardOutput());
    EXPECT_EQ(out, expected.join('\n') + '\n');
    EXPECT_EQ(QString::fromUtf8(proc.readAllStandardError()),
              tmp.file("missing.wav") + ": Datei nicht gefunden\n");

    // Calling the command without files is a usage error with status 2, distinct from status 1 for
    // a file that could not be read.
    QProcess usage;
    usage.start(SORVANE_CLI, {"detect"});
    ASSERT_TRUE(usage.waitForFinished(60000));
    EXPECT_EQ(usage.exitCode(), 2);
    EXPECT_TRUE(usage.readAllStandardOutput().isEmpty());
}

TEST(DetectCli, TempoRangeDoublesOrHalvesTheNumberOnly) {
    TempDir tmp;
    const QString slow = tmp.file("slow.wav"), fast = tmp.file("fast.wav");
    const std::vector<float> s = kick_track(22050, 20.0, 70.0 / kFrameRate); // 73.8 BPM
    const std::vector<float> f = kick_track(44100, 20.0, 60.0 / 174.0);      // detected as 172
    ASSERT_TRUE(write_audio(slow, 22050, 1, s, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    ASSERT_TRUE(write_audio(fast, 44100, 1, f, SF_FORMAT_WAV | SF_FORMAT_PCM_16));
    const QString key_slow = _detect_key(slow), key_fast = _detect_key(fast);
    auto run = [](const QStringList& args) {
        QProcess p;
        p.start(SORVANE_CLI, args);
        // A non-fatal check, because the fatal kind returns without a value and cannot be used in
        // a function that returns one.
        EXPECT_TRUE(p.waitForFinished(60000));
        return std::make_tuple(p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()),
                               QString::fromUtf8(p.readAllStandardError()));
    };
    struct Case {
        QStringList range; // the option's words
        const char* slow_bpm;
        const char* fast_bpm;
    };
    // The slow track is 73.8 BPM and the fast one 172.3. 78-156 moves both: the slow one doubles
    // to 147.7, printed as 148, and the fast one halves to 86. The option is accepted as two words
    // and with an equals sign, and the key column must not change.
    const Case cases[] = {
        {{}, "74", "172"},
        {{"--bpm-range", "88-175"}, "148", "172"},
        {{"--bpm-range=60-120"}, "74", "86"},
        {{"--bpm-range", "78-156"}, "148", "86"},
    };
    for (const Case& c : cases) {
        const auto [status, out, err] = run(QStringList{"detect"} + c.range + QStringList{slow, fast});
        EXPECT_EQ(status, 0) << text(c.range.join(' '));
        EXPECT_EQ(out, slow + "\t" + c.slow_bpm + "\t" + key_slow + "\n" + fast + "\t" + c.fast_bpm + "\t" +
                           key_fast + "\n")
            << text(c.range.join(' '));
        EXPECT_EQ(err, "");
    }

    // analyse-all writes the number brought into the range; its lines keep their form
    const auto [status, out, err] = run({"analyse-all", "--bpm-range", "88-175", slow});
    EXPECT_EQ(status, 0) << text(err);
    EXPECT_TRUE(out.contains("  \u2713 slow.wav  (BPM 148, Tonart " + key_slow + ")\n")) << text(out);
    // The range holds for one run: a plain detect afterwards prints 74 again.
    EXPECT_EQ(std::get<1>(run({"detect", slow})), slow + "\t74\t" + key_slow + "\n");

    // an unreadable range is a bad argument: usage on standard error, status 2, nothing done
    for (const char* bad : {"175-88", "88-174", "0-120", "88", "88-175.5", "x-y", "", "88\u2013175"}) {
        for (const char* command : {"detect", "analyse-all"}) {
            const auto [st, o, e] = run({command, "--bpm-range", QString::fromUtf8(bad), slow});
            EXPECT_EQ(st, 2) << command << " " << bad;
            EXPECT_EQ(o, "") << command << " " << bad;
            EXPECT_TRUE(e.contains("usage: sorvane-cli " + QString(command) + " [--bpm-range LO-HI]"))
                << text(e);
        }
    }
}
