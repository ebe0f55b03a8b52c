#pragma once
// The diagnostics overlay's samplers: per-core CPU load from /proc/stat
// (user and system ticks against all but nice ones, since the previous
// sample) and the process's resident memory from /proc/self/statm.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <vector>

struct CPUUsageData {
  float userModeUsage = 0, systemModeUsage = 0, totalUsage = 0;
};

class CPUUsage {
 public:
  // None when the core count cannot be read.
  static std::unique_ptr<CPUUsage> create();
  // The "cpuN" lines of the statistics file.
  static uint32_t getNumberOfCores();
  void update();
  void cleanup() { prev_.clear(); }

  bool verbose = false;
  uint32_t numberOfCores() const { return cores_; }
  const CPUUsageData& cpuUsageData() const { return total_; }
  const std::vector<CPUUsageData>& coreUsageData() const { return perCore_; }

  // Reads another file than /proc/stat (tests); empty restores it.
  static void setStatFileForTesting(const std::filesystem::path& file);

 private:
  struct Ticks {
    uint64_t user = 0, nice = 0, system = 0, idle = 0;
  };
  static bool read(std::vector<Ticks>* out);
  uint32_t cores_ = 0;
  std::vector<Ticks> prev_;
  CPUUsageData total_;
  std::vector<CPUUsageData> perCore_;
};

// The process's resident bytes (0 when unknown).
uint64_t DiagResidentMemoryBytes();
