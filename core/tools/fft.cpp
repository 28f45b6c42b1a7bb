#include "core/tools/fft.h"

#include <map>
#include <stdexcept>

namespace sorvane {

// Both live until the process ends, never destroyed: a detached analysis thread may still be
// running a plan while the program exits.
std::mutex& fftw_planner_mutex() {
    static std::mutex* m = new std::mutex;
    return *m;
}

fftwf_plan fft_r2c_plan(int n) {
    if (n <= 0) throw std::invalid_argument("FFT length must be positive");
    static auto* plans = new std::map<int, fftwf_plan>; // guarded by fftw_planner_mutex()
    std::lock_guard lock(fftw_planner_mutex());
    const auto it = plans->find(n);
    if (it != plans->end()) return it->second;
    float* in = fftwf_alloc_real(size_t(n));
    fftwf_complex* out = fftwf_alloc_complex(size_t(n / 2 + 1));
    // FFTW_ESTIMATE picks the same algorithm on every run, so a file always gets the
    // same result; measuring would choose by timing and could change the rounding.
    fftwf_plan plan = (in && out) ? fftwf_plan_dft_r2c_1d(n, in, out, FFTW_ESTIMATE) : nullptr;
    fftwf_free(in);
    fftwf_free(out);
    if (!plan) throw std::runtime_error("FFTW could not make a plan");
    plans->emplace(n, plan);
    return plan;
}

} // namespace sorvane
