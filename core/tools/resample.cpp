#include "core/tools/resample.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <stdexcept>

namespace sorvane {

namespace {

constexpr double kPi = 3.14159265358979323846;

// Largest reduced up or down factor accepted (every real audio rate is far below).
constexpr int kMaxRate = 1 << 20;

// Modified Bessel function of the first kind, order 0 (power series; fine for the
// small arguments of a Kaiser window).
double bessel_i0(double x) {
    const double q = x * x / 4.0;
    double term = 1.0;
    double sum = 1.0;
    for (int k = 1; k < 500; ++k) {
        term *= q / (double(k) * double(k));
        sum += term;
        if (term < sum * 1e-17) break;
    }
    return sum;
}

double sinc(double x) {
    if (x == 0.0) return 1.0;
    return std::sin(kPi * x) / (kPi * x);
}

// Each dot product runs in eight independent lanes summed in a fixed order at the end, so
// every code path below gives the same bits.
constexpr int kLanes = 8;

#if defined(__GNUC__)
typedef float f4 __attribute__((vector_size(16)));
typedef float f8 __attribute__((vector_size(32)));

// Eight lanes as two 4-wide halves (SSE, NEON).
inline float dot_4x2(const float* c, const float* x, int width) {
    f4 lo = {}, hi = {};
    for (int j = 0; j < width; j += kLanes) {
        f4 c0, c1, x0, x1;
        __builtin_memcpy(&c0, c + j, sizeof c0);
        __builtin_memcpy(&c1, c + j + 4, sizeof c1);
        __builtin_memcpy(&x0, x + j, sizeof x0);
        __builtin_memcpy(&x1, x + j + 4, sizeof x1);
        lo += c0 * x0;
        hi += c1 * x1;
    }
    return ((lo[0] + lo[1]) + (lo[2] + lo[3])) + ((hi[0] + hi[1]) + (hi[2] + hi[3]));
}

// Eight lanes in one 8-wide register (AVX).
inline float dot_8(const float* c, const float* x, int width) {
    f8 acc = {};
    for (int j = 0; j < width; j += kLanes) {
        f8 cv, xv;
        __builtin_memcpy(&cv, c + j, sizeof cv);
        __builtin_memcpy(&xv, x + j, sizeof xv);
        acc += cv * xv;
    }
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}
#else
inline float dot_4x2(const float* c, const float* x, int width) {
    float acc[kLanes] = {};
    for (int j = 0; j < width; j += kLanes)
        for (int l = 0; l < kLanes; ++l) acc[l] += c[j + l] * x[j + l];
    return ((acc[0] + acc[1]) + (acc[2] + acc[3])) + ((acc[4] + acc[5]) + (acc[6] + acc[7]));
}
#endif

// The polyphase layout: output m needs the zero-stuffed input around t = m * down + half_len.
// Only every up-th tap meets a real sample: phase t mod up, starting at input t div up and
// going back. Each phase's taps are stored reversed and padded to whole lanes, so an output is
// one forward dot product over the input window [t div up - (q - 1), ... + width).
struct Polyphase {
    int up, down, half_len, q, width;
    std::vector<float> bank; // up rows of width taps
};

template <float (*Dot)(const float*, const float*, int)>
inline void run_polyphase(const Polyphase& p, const float* x, int64_t len, float* y, int64_t n_out) {
    const int64_t step_base = p.down / p.up;
    const int step_phase = p.down % p.up;
    int64_t base = p.half_len / p.up;
    int phase = p.half_len % p.up;
    const int width = p.width;
    std::vector<float> edge(static_cast<size_t>(width));
    for (int64_t m = 0; m < n_out; ++m) {
        const int64_t lo = base - (p.q - 1);
        const float* c = p.bank.data() + size_t(phase) * size_t(width);
        if (lo >= 0 && lo + width <= len) {
            y[m] = Dot(c, x + lo, width);
        } else {
            for (int j = 0; j < width; ++j) {
                const int64_t k = lo + j;
                edge[size_t(j)] = (k >= 0 && k < len) ? x[k] : 0.0f;
            }
            y[m] = Dot(c, edge.data(), width);
        }
        base += step_base;
        phase += step_phase;
        if (phase >= p.up) {
            phase -= p.up;
            ++base;
        }
    }
}

void run_default(const Polyphase& p, const float* x, int64_t len, float* y, int64_t n_out) {
    run_polyphase<dot_4x2>(p, x, len, y, n_out);
}

#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
__attribute__((target("avx2"))) void run_avx2(const Polyphase& p, const float* x, int64_t len, float* y,
                                              int64_t n_out) {
    run_polyphase<dot_8>(p, x, len, y, n_out);
}
#endif

void run(const Polyphase& p, const float* x, int64_t len, float* y, int64_t n_out) {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
    if (__builtin_cpu_supports("avx2")) return run_avx2(p, x, len, y, n_out);
#endif
    run_default(p, x, len, y, n_out);
}

} // namespace

std::vector<double> resample_filter(int up, int down) {
    if (up <= 0 || down <= 0) throw std::invalid_argument("resample factors must be positive");
    const int g = std::gcd(up, down);
    up /= g;
    down /= g;
    const int max_rate = std::max(up, down);
    // A header can claim any sample rate; past this the filter would not even fit in memory.
    if (max_rate > kMaxRate) throw std::invalid_argument("resample factor too large");
    const double cutoff = 1.0 / max_rate;
    const int half_len = 10 * max_rate;
    const int ntaps = 2 * half_len + 1;
    const double beta = 5.0;
    const double i0_beta = bessel_i0(beta);

    std::vector<double> h(static_cast<size_t>(ntaps));
    double sum = 0.0;
    for (int i = 0; i < ntaps; ++i) {
        const double m = double(i - half_len);
        const double r = m / half_len;
        const double w = bessel_i0(beta * std::sqrt(std::max(0.0, 1.0 - r * r))) / i0_beta;
        h[size_t(i)] = cutoff * sinc(cutoff * m) * w;
        sum += h[size_t(i)];
    }
    for (double& v : h) v = v / sum * up;
    return h;
}

std::vector<float> resample_poly(const float* x, std::size_t n, int up, int down) {
    std::vector<float> y;
    y.resize(resample_poly_into(x, n, up, down, y));
    return y;
}

std::size_t resample_poly_into(const float* x, std::size_t n, int up, int down, std::vector<float>& out) {
    if (up <= 0 || down <= 0) throw std::invalid_argument("resample factors must be positive");
    const int g = std::gcd(up, down);
    up /= g;
    down /= g;
    if (up == 1 && down == 1) {
        if (out.size() < n) out.resize(n);
        std::copy(x, x + n, out.begin());
        return n;
    }

    const std::vector<double> h = resample_filter(up, down);
    Polyphase p;
    p.up = up;
    p.down = down;
    const int ntaps = int(h.size());
    p.half_len = (ntaps - 1) / 2;
    p.q = (ntaps + up - 1) / up;
    p.width = (p.q + kLanes - 1) / kLanes * kLanes;
    p.bank.assign(size_t(up) * size_t(p.width), 0.0f);
    for (int ph = 0; ph < up; ++ph)
        for (int j = 0; j < p.q; ++j) {
            const int i = ph + (p.q - 1 - j) * up;
            if (i < ntaps) p.bank[size_t(ph) * size_t(p.width) + size_t(j)] = float(h[size_t(i)]);
        }

    const int64_t len = int64_t(n);
    const int64_t n_out = (len * up + down - 1) / down;
    if (out.size() < size_t(n_out)) out.resize(size_t(n_out));
    run(p, x, len, out.data(), n_out);
    return size_t(n_out);
}

} // namespace sorvane
