// Floating-point mode of the processing: flush-to-zero with
// denormals-are-zero, round to nearest, no traps. Set on entry to run and
// the caller's exact mode restored on return, so the host's own arithmetic
// is never changed and decaying values reach exactly 0 on any thread.
#pragma once

#include <cstdint>

#if defined(__x86_64__) || defined(__i386__)
#include <xmmintrin.h>
#elif defined(__aarch64__)
#else
#error "no floating-point mode control for this architecture"
#endif

namespace ostrevo {

#if defined(__x86_64__) || defined(__i386__)
using fp_mode_word = unsigned int;
// MXCSR: flush-to-zero (bit 15), all six exception masks (bits 7-12),
// denormals-are-zero (bit 6), rounding to nearest (bits 13-14 clear), no
// sticky flags.
inline constexpr fp_mode_word PROCESSING_FP_MODE = 0x8000u | 0x1F80u | 0x0040u;

inline fp_mode_word fp_mode_get() { return _mm_getcsr(); }
inline void fp_mode_set(fp_mode_word mode) { _mm_setcsr(mode); }
#else
using fp_mode_word = uint64_t;
// FPCR: flush-to-zero (bit 24), rounding to nearest (bits 22-23 clear), all
// trap enables clear.
inline constexpr fp_mode_word PROCESSING_FP_MODE = uint64_t{1} << 24;

inline fp_mode_word fp_mode_get()
{
    uint64_t mode;
    __asm__ __volatile__("mrs %0, fpcr" : "=r"(mode));
    return mode;
}
inline void fp_mode_set(fp_mode_word mode) { __asm__ __volatile__("msr fpcr, %0" : : "r"(mode)); }
#endif

class scoped_processing_fp_mode {
public:
    scoped_processing_fp_mode() : saved_(fp_mode_get()) { fp_mode_set(PROCESSING_FP_MODE); }
    ~scoped_processing_fp_mode() { fp_mode_set(saved_); }
    scoped_processing_fp_mode(const scoped_processing_fp_mode&) = delete;
    scoped_processing_fp_mode& operator=(const scoped_processing_fp_mode&) = delete;

private:
    fp_mode_word saved_;
};

}  // namespace ostrevo
