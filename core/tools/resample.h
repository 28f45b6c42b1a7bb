#pragma once
// Polyphase resampling by a rational factor, with a Kaiser-windowed sinc low-pass.
#include <cstddef>
#include <vector>

namespace sorvane {

// The anti-aliasing filter for the factor up/down (reduced by their gcd first):
// 20 * max(up, down) + 1 taps, cut-off at 1 / max(up, down) of Nyquist, Kaiser window
// with beta 5.0, taps summing to `up`.
std::vector<double> resample_filter(int up, int down);

// Resamples x[0..n) by up/down. Output m is centred on input time m * down / up, samples
// beyond the ends count as zero, and there are ceil(n * up / down) outputs. Only those
// outputs are computed, each from the filter taps that meet real input samples.
// Throws std::invalid_argument for factors that are not positive or, once reduced, above 2^20.
std::vector<float> resample_poly(const float* x, std::size_t n, int up, int down);
// The same into `out`, which grows when too small but never shrinks (so a caller can keep it
// between signals); returns the number of outputs written at its start.
std::size_t resample_poly_into(const float* x, std::size_t n, int up, int down, std::vector<float>& out);
inline std::vector<float> resample_poly(const std::vector<float>& x, int up, int down) {
    return resample_poly(x.data(), x.size(), up, down);
}

} // namespace sorvane
