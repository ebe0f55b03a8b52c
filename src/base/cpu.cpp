#include "base/cpu.h"

#if PORTIVO_BITOPS
#include <cpuid.h>
#endif

namespace base {

namespace {

// Asked of the processor itself: not every compiler's feature test knows
// lzcnt. Leaf 7 EBX bits 3 and 8 are BMI1 and BMI2, leaf 0x80000001 ECX
// bit 5 is LZCNT.
bool probe() {
#if PORTIVO_BITOPS
  unsigned a, b, c, d;
  if (!__get_cpuid_count(7, 0, &a, &b, &c, &d) || !(b & (1u << 3)) || !(b & (1u << 8))) return false;
  return __get_cpuid(0x80000001u, &a, &b, &c, &d) && (c & (1u << 5));
#else
  return false;
#endif
}

bool processorHasBitOps() {
  static const bool has = probe();
  return has;
}

}  // namespace

std::atomic<bool> cpu_detail::bitOps{processorHasBitOps()};

void usePortableCode(bool on) { cpu_detail::bitOps.store(!on && processorHasBitOps(), std::memory_order_relaxed); }

}  // namespace base
