#include "h264/control/cpu.h"

#include <cstdlib>
#include <cstring>

uint32_t* cpu_read_id(uint32_t id[4]) {
  // Linux gives user space no main ID register: all zeros.
  std::memset(id, 0, 4 * sizeof(uint32_t));
  return id;
}

void cpu_identify_from_id(CpuDescription* desc, const uint32_t id[4]) {
  *desc = CpuDescription{};
  desc->arch_name = "ARM";
  uint32_t main_id = id[0];
  if (main_id == 0) {
    desc->flags = static_cast<int32_t>(CPU_FLAGS_DEFAULT);
    return;
  }
  uint32_t cache = id[1];
  desc->icache_bytes = 512 << ((cache >> 6) & 7);
  desc->dcache_bytes = 512 << ((cache >> 18) & 7);
  uint32_t part = (main_id >> 4) & 0xFFF;
  uint32_t implementer = main_id >> 24;
  switch (implementer) {
    case 0x41: {
      struct Core {
        uint32_t part;
        const char* name;
        int32_t flags;
      };
      static constexpr Core kArm[] = {
          {0x920, "920T", 0x2008},  {0x922, "922T", 0x2008},   {0x926, "926E", 0x2009},
          {0x940, "940T", 0x2008},  {0x946, "946E", 0x2009},   {0xA22, "1022E", 0x2009},
          {0xB36, "1136J", 0xA009}, {0xC08, "C-A8", 0x6A009},  {0xC09, "C-A9", 0x2A009},
          {0xC0F, "C-A15", 0x2008},
      };
      desc->flags = 0x2008;
      for (const Core& c : kArm)
        if (c.part == part) {
          desc->core_name = c.name;
          desc->flags = c.flags;
        }
      break;
    }
    case 0x4E:
      desc->vendor_name = "NVIDIA";
      desc->flags = 0x2000;
      break;
    case 0x51:
      desc->vendor_name = "Qualcomm";
      desc->flags = 0x2000;
      if (part == 0x06F) {
        desc->core_name = "Krait";
        desc->flags = 0x6A001;
      } else if (part == 0x00F) {
        desc->core_name = "Scorpion";
        desc->flags = 0x6A001;
      }
      break;
    case 0x54:
      desc->vendor_name = "TI";
      desc->flags = 0x2008;
      if (part == 0x926) {
        desc->core_name = "926T";
        desc->flags = 0x2009;
      } else if (part == 0x925) {
        desc->core_name = "925T";
      } else if (part == 0x915) {
        desc->core_name = "915T";
      }
      break;
    case 0x69: {
      desc->vendor_name = "Intel";
      int32_t flags = 0x2000;
      if (((main_id >> 16) & 0xFF) == 5) flags |= 0x3;
      if (part == 0xB11) {
        desc->core_name = "SA1110";
      } else {
        uint32_t generation = (main_id >> 13) & 7;
        if (generation == 2) flags |= 0x4;
        if (generation == 3) flags |= 0x10004;
        switch ((main_id >> 4) & 0x1F) {
          case 16: desc->core_name = "PXA25x/26x"; break;
          case 17: desc->core_name = "PXA27x"; break;
          case 18: desc->core_name = "PXA210"; break;
          case 3: desc->core_name = "PXA30x"; break;
          case 9: desc->core_name = "PXA31x"; break;
          default: break;
        }
      }
      desc->flags = flags;
      break;
    }
    default:
      desc->flags = 0x2000;
      break;
  }
}

void cpu_identify(CpuDescription* desc) {
  uint32_t id[4];
  cpu_identify_from_id(desc, cpu_read_id(id));
}

uint32_t cpu_get_flags() {
  CpuDescription desc;
  cpu_identify(&desc);
  return static_cast<uint32_t>(desc.flags);
}

uint32_t h264d_dsp_cpu_flags(uint32_t cpu_flags) {
  const char* portable = std::getenv("PORTIVO_H264_PORTABLE");
  if (portable && *portable && std::strcmp(portable, "0") != 0) cpu_flags &= ~(CPU_FEATURE_ARMV6 | CPU_FEATURE_NEON);
  return cpu_flags;
}

int h264d_x86_level() {
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
  static const int level = [] {
    __builtin_cpu_init();  // also when a static initialiser asks first
    if (__builtin_cpu_supports("avx2")) return 2;
    return __builtin_cpu_supports("ssse3") ? 1 : 0;
  }();
  return level;
#else
  return 0;
#endif
}
