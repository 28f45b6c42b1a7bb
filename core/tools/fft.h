#pragma once
// Shared FFTW plans. FFTW's planner is not thread-safe, so every plan in the program is made
// under one lock and kept for the life of the process; executing a plan on new arrays
// (fftwf_execute_dft_r2c) is thread-safe and needs no lock.
#include <fftw3.h>
#include <mutex>

namespace sorvane {

// The lock every caller of the FFTW planner (plan creation and destruction) must hold.
std::mutex& fftw_planner_mutex();

// A real-to-complex plan of length n (n / 2 + 1 outputs), made once per length. Use it only
// with arrays from fftwf_alloc_real / fftwf_alloc_complex. Throws std::runtime_error when
// FFTW cannot make it.
fftwf_plan fft_r2c_plan(int n);

} // namespace sorvane
