#include "base/cpu.h"

#include <gtest/gtest.h>

TEST(Cpu, BitOpsFollowTheProcessorAndYieldToThePortableSwitch) {
  const bool has = base::cpuHasBitOps();
#if PORTIVO_BITOPS
  __builtin_cpu_init();
  const bool bmi = __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2");
  if (has) {
    EXPECT_TRUE(bmi);
  }
#else
  EXPECT_FALSE(has);
#endif
  base::usePortableCode(true);
  EXPECT_FALSE(base::cpuHasBitOps());
  base::usePortableCode(false);
  EXPECT_EQ(base::cpuHasBitOps(), has);
}
