#include "core/tools/resample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>

using sorvane::resample_filter;
using sorvane::resample_poly;

namespace {

constexpr double kPi = 3.14159265358979323846;

// I0 from its integral form, (1/pi) * integral over [0, pi] of exp(x cos t): a second,
// independent way to get the Kaiser window.
double i0_integral(double x) {
    const int steps = 2000;
    double s = 0.0;
    for (int i = 0; i < steps; ++i) s += std::exp(x * std::cos(kPi * (i + 0.5) / steps));
    return s / steps;
}

std::vector<float> noise(size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> d(-1.0f, 1.0f);
    std::vector<float> x(n);
    for (float& v : x) v = d(rng);
    return x;
}

// The literal definition: zero-stuff by `up`, filter, keep every `down`-th sample, aligned so
// output m sits on input time m * down / up. Slow, in double.
std::vector<double> direct_resample(const std::vector<float>& x, int up, int down) {
    const int g = std::gcd(up, down);
    up /= g;
    down /= g;
    const std::vector<double> h = resample_filter(up, down);
    const long long half = (long long)(h.size() - 1) / 2;
    std::vector<double> stuffed(x.size() * size_t(up), 0.0);
    for (size_t i = 0; i < x.size(); ++i) stuffed[i * size_t(up)] = x[i];
    const long long n_out = ((long long)x.size() * up + down - 1) / down;
    std::vector<double> y(size_t(n_out), 0.0);
    for (long long m = 0; m < n_out; ++m) {
        double s = 0.0;
        for (long long i = 0; i < (long long)h.size(); ++i) {
            const long long j = m * down + half - i;
            if (j >= 0 && j < (long long)stuffed.size()) s += h[size_t(i)] * stuffed[size_t(j)];
        }
        y[size_t(m)] = s;
    }
    return y;
}

} // namespace

TEST(ResampleFilter, KaiserWindowedSincWithGainUp) {
    const std::pair<int, int> factors[] = {{1, 2}, {2, 3}, {3, 1}, {147, 320}, {441, 160}, {22050, 44100}};
    for (const auto& [up0, down0] : factors) {
        const int g = std::gcd(up0, down0);
        const int up = up0 / g, down = down0 / g;
        const int max_rate = std::max(up, down);
        const std::vector<double> h = resample_filter(up0, down0);
        ASSERT_EQ(h.size(), size_t(20 * max_rate + 1)) << up << "/" << down;
        const int half = 10 * max_rate;

        // reference: cut-off 1 / max of Nyquist, Kaiser beta 5 (window from the integral of I0)
        std::vector<double> ref(h.size());
        const double fc = 1.0 / max_rate;
        const double i0b = i0_integral(5.0);
        for (int i = 0; i < int(h.size()); ++i) {
            const double m = i - half;
            const double sinc = m == 0 ? 1.0 : std::sin(kPi * fc * m) / (kPi * fc * m);
            const double r = m / half;
            ref[size_t(i)] = fc * sinc * i0_integral(5.0 * std::sqrt(1.0 - r * r)) / i0b;
        }
        const double ref_sum = std::accumulate(ref.begin(), ref.end(), 0.0);
        EXPECT_NEAR(std::accumulate(h.begin(), h.end(), 0.0), double(up), 1e-9 * up);
        for (size_t i = 0; i < h.size(); i += std::max<size_t>(1, h.size() / 97))
            EXPECT_NEAR(h[i], ref[i] / ref_sum * up, 1e-9) << up << "/" << down << " tap " << i;
        for (size_t i = 0; i < h.size() / 2; ++i) ASSERT_EQ(h[i], h[h.size() - 1 - i]);
    }
}

TEST(ResamplePoly, MatchesDirectEvaluationOfTheFilter) {
    struct Case {
        int up, down;
        size_t n;
    };
    // short signals (shorter than the filter: every output touches an end) and longer ones
    const Case cases[] = {{22050, 44100, 1},   {22050, 44100, 7},    {22050, 44100, 3001}, {22050, 48000, 5},
                          {22050, 48000, 700}, {22050, 48000, 9000}, {22050, 16000, 999},  {2, 3, 101},
                          {3, 1, 50},          {22050, 32000, 4000}, {22050, 96000, 3000}};
    for (const Case& c : cases) {
        const std::vector<float> x = noise(c.n, unsigned(c.n));
        const std::vector<float> y = resample_poly(x, c.up, c.down);
        const std::vector<double> ref = direct_resample(x, c.up, c.down);
        const int g = std::gcd(c.up, c.down);
        const long long expected_len = ((long long)c.n * (c.up / g) + (c.down / g) - 1) / (c.down / g);
        ASSERT_EQ((long long)y.size(), expected_len) << c.up << "/" << c.down << " n=" << c.n;
        ASSERT_EQ(ref.size(), y.size());
        for (size_t m = 0; m < y.size(); ++m)
            ASSERT_NEAR(y[m], ref[m], 2e-5) << c.up << "/" << c.down << " n=" << c.n << " m=" << m;
    }
}

TEST(ResamplePoly, EqualRatesAndEmptyInput) {
    const std::vector<float> x = noise(100, 1);
    EXPECT_EQ(resample_poly(x, 22050, 22050), x);
    EXPECT_TRUE(resample_poly(std::vector<float>{}, 22050, 48000).empty());
    EXPECT_THROW(resample_poly(x, 0, 48000), std::invalid_argument);
    // a sample rate no audio file has (a forged header) is refused instead of overflowing
    EXPECT_THROW(resample_poly(x, 22050, 2147483647), std::invalid_argument);
}

TEST(ResamplePoly, ZeroPhasePassbandAndStopband) {
    // 48 kHz to 22.05 kHz: a 1 kHz tone comes out in place (no delay) at full level, a 15 kHz
    // tone (above the new Nyquist) is removed.
    const int rate = 48000;
    const size_t n = 48000;
    for (const double freq : {1000.0, 15000.0}) {
        std::vector<float> x(n);
        for (size_t i = 0; i < n; ++i) x[i] = float(0.5 * std::sin(2 * kPi * freq * double(i) / rate));
        const std::vector<float> y = resample_poly(x, 22050, rate);
        double worst = 0.0, energy = 0.0;
        size_t count = 0;
        for (size_t m = 2000; m + 2000 < y.size(); ++m) {
            const double ideal = 0.5 * std::sin(2 * kPi * freq * double(m) / 22050.0);
            worst = std::max(worst, std::abs(y[m] - ideal));
            energy += double(y[m]) * y[m];
            ++count;
        }
        const double rms = std::sqrt(energy / double(count));
        if (freq < 11025.0) {
            EXPECT_LT(worst, 5e-3) << freq;
        } else {
            EXPECT_LT(rms, 5e-3) << freq;
        }
    }
}
