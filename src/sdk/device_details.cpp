#include "sdk/device_details.h"

#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/device_environment.h"
#include "platform/localized_strings.h"
#include "sdk/sdk_log.h"

namespace {

std::mutex gMu;
std::string gMachine;
std::string gLocalization;
int gIsPro = -1;  // decided once, until a stand-in changes the machine
ZoxSdkDevice::TouchIDCapability gTouchID;

const std::map<std::string, std::string>& platformNames() {
  static const std::map<std::string, std::string> t = {
      {"iPhone1,1", "iPhone 2G GSM"}, {"iPhone1,2", "iPhone 3G GSM"}, {"iPhone2,1", "iPhone 3GS GSM"},
      {"iPhone3,1", "iPhone 4 GSM"}, {"iPhone3,2", "iPhone 4 GSM 2012"}, {"iPhone3,3", "iPhone 4 CDMA"},
      {"iPhone4,1", "iPhone 4S"}, {"iPhone5,1", "iPhone 5 GSM"}, {"iPhone5,2", "iPhone 5 CDMA"},
      {"iPhone5,3", "iPhone 5c GSM"}, {"iPhone5,4", "iPhone 5c CDMA"}, {"iPhone6,1", "iPhone 5s GSM"},
      {"iPhone6,2", "iPhone 5s CDMA"}, {"iPhone7,1", "iPhone 6 Plus"}, {"iPhone7,2", "iPhone 6"},
      {"iPhone8,1", "iPhone 6s"}, {"iPhone8,2", "iPhone 6s Plus"}, {"iPhone8,4", "iPhone SE"},
      {"iPod1,1", "iPod 1G"}, {"iPod2,1", "iPod 2G"}, {"iPod3,1", "iPod 3G"}, {"iPod4,1", "iPod 4G"},
      {"iPod5,1", "iPod 5G"}, {"iPod7,1", "iPod 6G"}, {"iPad1,1", "iPad WiFi"}, {"iPad2,1", "iPad 2 WiFi"},
      {"iPad2,2", "iPad 2 GSM"}, {"iPad2,3", "iPad 2 CDMAV"}, {"iPad2,4", "iPad 2 CDMAS"},
      {"iPad2,5", "iPad Mini WiFi"}, {"iPad2,6", "iPad Mini GSM"}, {"iPad2,7", "iPad Mini CDMA"},
      {"iPad3,1", "iPad 3 WiFi"}, {"iPad3,2", "iPad 3 CDMA"}, {"iPad3,3", "iPad 3 GSM"},
      {"iPad3,4", "iPad 4 WiFi"}, {"iPad3,5", "iPad 4 GSM"}, {"iPad3,6", "iPad 4 CDMA"},
      {"iPad4,1", "iPad Air WiFi"}, {"iPad4,2", "iPad Air Cellular"}, {"iPad4,3", "iPad Air CDMA"},
      {"iPad4,4", "iPad Mini 2 Retina WiFi"}, {"iPad4,5", "iPad Mini 2 Retina Cellular"},
      {"iPad4,6", "iPad Mini 2 CDMA"}, {"iPad4,7", "iPad Mini 3 WiFi"}, {"iPad4,8", "iPad Mini 3 Cellular"},
      {"iPad4,9", "iPad Mini 3 CDMA"}, {"iPad5,1", "iPad Mini 4 WiFi"}, {"iPad5,2", "iPad Mini 4 Cellular"},
      {"iPad5,3", "iPad Air 2 WiFi"}, {"iPad5,4", "iPad Air 2 Cellular"}, {"iPad6,3", "iPad Pro 9.7-inch WiFi"},
      {"iPad6,4", "iPad Pro 9.7-inch Cellular"}, {"iPad6,7", "iPad Pro 12.9-inch WiFi"},
      {"iPad6,8", "iPad Pro 12.9-inch Cellular"}, {"i386", "Simulator i386"}, {"x86_64", "Simulator x86_64"},
  };
  return t;
}

const std::map<std::string, std::string>& coarseNames() {
  static const std::map<std::string, std::string> t = {
      {"iPhone1,1", "iPhone1G"}, {"iPhone1,2", "iPhone3G"}, {"iPhone2,1", "iPhone3GS"}, {"iPhone3,1", "iPhone4"},
      {"iPhone3,3", "iPhone4"},  {"iPhone4,1", "iPhone4S"}, {"iPhone5,1", "iPhone5"},   {"iPhone5,2", "iPhone5"},
      {"iPod1,1", "iPod 1G"},    {"iPod2,1", "iPod 2G"},    {"iPod3,1", "iPod 3G"},     {"iPod4,1", "iPod 4G"},
      {"iPad1,1", "iPad"},       {"iPad2,1", "iPad2"},      {"iPad2,2", "iPad2"},       {"iPad2,3", "iPad2"},
      {"iPad2,4", "iPad2"},      {"iPad2,5", "iPad Mini"},  {"iPad3,1", "iPad3"},       {"iPad3,2", "iPad3"},
      {"iPad3,3", "iPad3"},      {"i386", "Simulator"},     {"x86_64", "Simulator"},
  };
  return t;
}

std::string lookup(const std::map<std::string, std::string>& t, const std::string& code) {
  auto it = t.find(code);
  return it == t.end() ? code : it->second;
}

// Bytes of the /proc/meminfo line named key ("MemFree"), 0 when absent.
uint64_t meminfo(const char* key) {
  std::ifstream in("/proc/meminfo");
  std::string line;
  size_t n = std::strlen(key);
  while (std::getline(in, line))
    if (line.compare(0, n, key) == 0 && line.size() > n && line[n] == ':')
      return std::strtoull(line.c_str() + n + 1, nullptr, 10) * 1024;
  return 0;
}

}  // namespace

std::string ZoxSdkDevice::getSysInfoByName(const char* name) {
  if (!name) return {};
  if (std::strcmp(name, "hw.machine") == 0) {
    std::lock_guard<std::mutex> lk(gMu);
    if (!gMachine.empty()) return gMachine;
    utsname u{};
    return uname(&u) == 0 ? std::string(u.machine) : std::string();
  }
  if (std::strcmp(name, "kern.hostname") == 0) {
    utsname u{};
    return uname(&u) == 0 ? std::string(u.nodename) : std::string();
  }
  return {};
}

std::string ZoxSdkDevice::platformName(const std::string& code) { return lookup(platformNames(), code); }
std::string ZoxSdkDevice::hardwareModelName(const std::string& code) { return lookup(coarseNames(), code); }
std::string ZoxSdkDevice::platform() { return platformName(getSysInfoByName("hw.machine")); }
std::string ZoxSdkDevice::hardwareModel() { return hardwareModelName(getSysInfoByName("hw.machine")); }

uint32_t ZoxSdkDevice::totalMemory() {
  struct sysinfo si {};
  if (sysinfo(&si) != 0) return 0;
  return uint32_t((uint64_t(si.totalram) * si.mem_unit) >> 20);
}

uint32_t ZoxSdkDevice::userMemory() { return uint32_t(meminfo("MemAvailable") >> 20); }

uint32_t ZoxSdkDevice::applicationMemory() {
  std::ifstream in("/proc/self/statm");
  unsigned long size = 0, resident = 0;
  if (!(in >> size >> resident)) {
    SDK_LOG(6, "Error: %s", std::strerror(errno));
    return 0xFFFFFFFF;
  }
  uint64_t bytes = uint64_t(resident) * uint64_t(sysconf(_SC_PAGESIZE));
  SDK_LOG(6, "Memory in use (in bytes): %lu", static_cast<unsigned long>(bytes));
  return uint32_t(bytes >> 20);
}

uint32_t ZoxSdkDevice::freeMemory() {
  uint64_t free = meminfo("MemFree");
  uint64_t used = meminfo("Active") + meminfo("Inactive") + meminfo("Unevictable");
  if (free == 0) SDK_LOG(2, "Failed to fetch vm statistics");
  SDK_LOG(6, "used: %lu free: %lu total: %lu", static_cast<unsigned long>(used), static_cast<unsigned long>(free),
          static_cast<unsigned long>(used + free));
  return uint32_t(free >> 20);
}

bool ZoxSdkDevice::isTouchIDCapable(base::Error* error) {
  TouchIDCapability standIn;
  {
    std::lock_guard<std::mutex> lk(gMu);
    standIn = gTouchID;
  }
  if (standIn) {
    base::Error e;
    bool capable = standIn(&e);
    if (!capable)
      SDK_LOG(4, "Device is TouchID capable, but is not configured for use of it at the moment. error: %s",
              e.description().c_str());
    SDK_LOG(6, "isCapable: %d error: %s", capable ? 1 : 0, e.description().c_str());
    if (error) *error = e;
    return capable;
  }
  // The local-authentication class is absent on this platform.
  base::Error e("com.orvane.LocalAuthentication", -1000,
                platform::localizedString("TouchIDCouldNotBeDetected", "ZoxSdk_Localizable"));
  SDK_LOG(6, "isCapable: %d error: %s", 0, e.description().c_str());
  if (error) *error = e;
  return false;
}

bool ZoxSdkDevice::isDeviceiPadPro() {
  {
    std::lock_guard<std::mutex> lk(gMu);
    if (gIsPro >= 0) return gIsPro == 1;
  }
  std::string m = getSysInfoByName("hw.machine");
  std::lock_guard<std::mutex> lk(gMu);
  if (gIsPro < 0) gIsPro = (m == "iPad6,7" || m == "iPad6,8") ? 1 : 0;
  return gIsPro == 1;
}

bool ZoxSdkDevice::hasRearCamera() { return platform::DeviceEnvironment::current().hasRearCamera(); }

float ZoxSdkDevice::systemVersion() {
  return std::strtof(platform::DeviceEnvironment::current().systemVersion().c_str(), nullptr);
}

std::string ZoxSdkDevice::preferredLocalization() {
  {
    std::lock_guard<std::mutex> lk(gMu);
    if (!gLocalization.empty()) return gLocalization;
  }
  std::string v;
  for (const char* name : {"LANGUAGE", "LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* e = std::getenv(name);
    if (e && *e) {
      v = e;
      break;
    }
  }
  v = v.substr(0, v.find_first_of(":.@"));
  if (v.empty() || v == "C" || v == "POSIX") return "en";
  // Chinese keeps its region, as the bundle's localizations name it.
  if (v.rfind("zh", 0) == 0) return v;
  return v.substr(0, v.find('_'));
}

void ZoxSdkDevice::setMachineCode(const std::string& code) {
  std::lock_guard<std::mutex> lk(gMu);
  gMachine = code;
  gIsPro = -1;
}
void ZoxSdkDevice::setRearCamera(bool present) { platform::DeviceEnvironment::current().setRearCamera(present); }
void ZoxSdkDevice::setTouchIDCapability(TouchIDCapability capability) {
  std::lock_guard<std::mutex> lk(gMu);
  gTouchID = std::move(capability);
}
void ZoxSdkDevice::setPreferredLocalization(const std::string& localization) {
  std::lock_guard<std::mutex> lk(gMu);
  gLocalization = localization;
}
