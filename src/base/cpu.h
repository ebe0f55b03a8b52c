#pragma once
// Which build of a hot loop this processor runs. A loop built for newer
// instructions (`[[PORTIVO_BITOPS_TARGET]]`) is taken only after
// cpuHasBitOps(); the portable build stays the default.

#include <atomic>

namespace base {

namespace cpu_detail {
// Set from the processor when the program starts (false until then, so
// that anything running earlier takes the portable build).
extern std::atomic<bool> bitOps;
}  // namespace cpu_detail

// x86-64 with BMI1, BMI2 and LZCNT: shifts by a register that leave the
// flags and the count register alone, and a one-cycle leading-zero count.
// Inline: a coder asks once per run, and runs can be a byte long.
inline bool cpuHasBitOps() { return cpu_detail::bitOps.load(std::memory_order_relaxed); }

// With `on`, cpuHasBitOps() answers false, so that tests run the portable
// builds as well.
void usePortableCode(bool on);

}  // namespace base

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define PORTIVO_BITOPS 1
#define PORTIVO_BITOPS_TARGET gnu::target("bmi,bmi2,lzcnt")
#else
#define PORTIVO_BITOPS 0
#endif
