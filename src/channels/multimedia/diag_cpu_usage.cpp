#include "channels/multimedia/diag_cpu_usage.h"

#include <unistd.h>

#include <fstream>
#include <mutex>
#include <sstream>
#include <string>

#include "runtime/log/orv_log.h"

namespace {

std::mutex gStatLock;
std::filesystem::path gStatFile;

std::filesystem::path statFile() {
  std::lock_guard<std::mutex> lock(gStatLock);
  return gStatFile.empty() ? std::filesystem::path("/proc/stat") : gStatFile;
}

}  // namespace

void CPUUsage::setStatFileForTesting(const std::filesystem::path& file) {
  std::lock_guard<std::mutex> lock(gStatLock);
  gStatFile = file;
}

bool CPUUsage::read(std::vector<Ticks>* out) {
  std::ifstream in(statFile());
  if (!in) return false;
  std::string line;
  while (std::getline(in, line)) {
    // "cpuN user nice system idle ...": the per-core lines, not the sum.
    if (line.size() < 4 || line.compare(0, 3, "cpu") != 0 || !std::isdigit(static_cast<unsigned char>(line[3])))
      continue;
    std::istringstream fields(line.substr(line.find(' ')));
    Ticks t;
    if (!(fields >> t.user >> t.nice >> t.system >> t.idle)) return false;
    out->push_back(t);
  }
  return !out->empty();
}

uint32_t CPUUsage::getNumberOfCores() {
  std::vector<Ticks> t;
  return read(&t) ? uint32_t(t.size()) : 0;
}

std::unique_ptr<CPUUsage> CPUUsage::create() {
  uint32_t cores = getNumberOfCores();
  if (!cores) {
    OrvLog("PORTIVO", 2, 2, __FILE__, __func__, __LINE__, "error: failed to query for the number of CPU cores");
    return nullptr;
  }
  auto u = std::make_unique<CPUUsage>();
  u->cores_ = cores;
  return u;
}

void CPUUsage::update() {
  std::vector<Ticks> now;
  if (!read(&now)) {
    OrvLog("PORTIVO", 2, 2, __FILE__, __func__, __LINE__, "error: host_processor_info failed");
    prev_.clear();
    return;
  }
  if (now.size() != cores_) {
    OrvLog("PORTIVO", 2, 2, __FILE__, __func__, __LINE__, "error: the number of cores has changed");
    prev_.clear();
    return;
  }
  total_ = {};
  perCore_.assign(now.size(), {});
  for (size_t i = 0; i < now.size(); ++i) {
    Ticks base = i < prev_.size() ? prev_[i] : Ticks{};
    // Counters only grow; a smaller one (a reset) counts from zero.
    auto since = [](uint64_t a, uint64_t b) { return a >= b ? a - b : a; };
    double user = double(since(now[i].user, base.user));
    double system = double(since(now[i].system, base.system));
    double idle = double(since(now[i].idle, base.idle));
    double d = user + system + idle;
    CPUUsageData c;
    if (d > 0) c = {float(user / d), float(system / d), float((user + system) / d)};
    perCore_[i] = c;
    total_.userModeUsage += c.userModeUsage;
    total_.systemModeUsage += c.systemModeUsage;
    total_.totalUsage += c.totalUsage;
    if (verbose)
      OrvLog("PORTIVO", 6, 2, __FILE__, __func__, __LINE__, "Core %u | total: %f, user: %f, system: %f", unsigned(i),
             c.totalUsage * 100.0, c.userModeUsage * 100.0, c.systemModeUsage * 100.0);
  }
  if (now.size() > 1) {
    float n = float(now.size());
    total_.userModeUsage /= n;
    total_.systemModeUsage /= n;
    total_.totalUsage /= n;
  }
  prev_ = std::move(now);
}

uint64_t DiagResidentMemoryBytes() {
  std::ifstream in("/proc/self/statm");
  uint64_t size = 0, resident = 0;
  if (!(in >> size >> resident)) return 0;
  return resident * uint64_t(::sysconf(_SC_PAGESIZE));
}
