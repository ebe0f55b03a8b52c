#pragma once
// The CPU feature word the decoder and the colour converter choose kernels
// and threads by, derived from the ARM main ID and cache type words.

#include <cstdint>

enum : uint32_t {
  CPU_FEATURE_ARMV5TE = 0x1,
  CPU_FEATURE_INTEL_V5 = 0x2,
  CPU_FEATURE_INTEL_GEN2 = 0x4,
  CPU_FEATURE_ARM_DESIGN = 0x8,
  CPU_FEATURE_THREADS = 0x2000,
  CPU_FEATURE_ARMV6 = 0x8000,
  CPU_FEATURE_INTEL_GEN3 = 0x10000,
  CPU_FEATURE_ARMV7 = 0x20000,
  CPU_FEATURE_NEON = 0x40000,
};

// What an ID reader that returns zeros yields.
constexpr uint32_t CPU_FLAGS_DEFAULT = 0x6A001;

struct CpuDescription {
  const char* arch_name;
  const char* vendor_name;
  const char* core_name;
  int32_t flags;
  int32_t icache_bytes;
  int32_t dcache_bytes;
};

uint32_t cpu_get_flags();
void cpu_identify(CpuDescription* desc);
// The platform hook for the ID words: main ID, cache type, two unused.
uint32_t* cpu_read_id(uint32_t id[4]);
// cpu_identify's table walk on given ID words.
void cpu_identify_from_id(CpuDescription* desc, const uint32_t id[4]);

// The flags the kernel set-up takes: with PORTIVO_H264_PORTABLE set in the
// environment, ARMv6 and NEON are masked so that only the portable kernels
// are installed.
uint32_t h264d_dsp_cpu_flags(uint32_t cpu_flags);

// The widest x86 kernel set this CPU runs: 0 none (or not x86-64), 1 SSSE3,
// 2 AVX2. The sets need the NEON set under them, so they follow its flag.
int h264d_x86_level();
