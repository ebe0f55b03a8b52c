#include "platform/session_bus.h"

#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace platform {

namespace {
constexpr const char* kAddress = "DBUS_SESSION_BUS_ADDRESS";
constexpr const char* kNone = "disabled:";
}  // namespace

bool sessionBusNamed() {
  const char* bus = std::getenv(kAddress);
  return bus && *bus && std::strncmp(bus, kNone, std::strlen(kNone)) != 0;
}

void refuseSessionBusLaunch() {
  const char* named = std::getenv(kAddress);
  if (named && *named) return;
  // The bus a user session keeps in its runtime folder, which the libraries
  // find without an address.
  if (const char* run = std::getenv("XDG_RUNTIME_DIR"); run && *run) {
    struct stat st;
    if (::stat((std::string(run) + "/bus").c_str(), &st) == 0 && S_ISSOCK(st.st_mode)) return;
  }
  setenv(kAddress, kNone, 1);
}

}  // namespace platform
