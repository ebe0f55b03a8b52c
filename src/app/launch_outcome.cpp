#include "app/launch_outcome.h"

#include <cstdlib>
#include <cstring>

#include "engine/core/error_text.h"
#include "engine/core/ncs.h"
#include "engine/core/status.h"

namespace {

// Codes whose message-table text would not tell the user what happened.
struct CodeText {
  int code;
  const char* text;
};
constexpr CodeText kCodeTexts[] = {
    {CLIENT_ERROR_WD_NOT_LOADED, "no winstation driver is loaded"},
    {CLIENT_ERROR_NOT_CONNECTED, "not connected"},
    {CLIENT_ERROR_MODULE_NOT_FOUND, "the driver is not built into this program"},
};

// "load transport NAME: RC" of the steps, or empty.
std::string failedTransport(const std::vector<std::string>& steps, int* rc) {
  for (const auto& s : steps) {
    if (s.rfind("load transport ", 0) != 0) continue;
    size_t colon = s.rfind(": ");
    if (colon == std::string::npos) continue;
    *rc = std::atoi(s.c_str() + colon + 2);
    if (*rc != 0) return s.substr(15, colon - 15);
  }
  return {};
}

}  // namespace

std::string LaunchOutcome_errorText(int code) {
  for (const auto& c : kCodeTexts)
    if (c.code == code) return c.text;
  const char* t = GetErrorText(code);
  if (!t || !*t || std::strcmp(t, "Unknown error") == 0) return {};
  return t;
}

LaunchOutcome LaunchOutcome_unreadable(const std::string& path, int error) {
  return {1, "PortivoiPad: cannot read launch file " + path + ": " + std::strerror(error)};
}

LaunchOutcome LaunchOutcome_notLaunchFile() {
  return {1, "PortivoiPad: not a launch file: it has no [RIVorovu] section"};
}

LaunchOutcome LaunchOutcome_fromEngine(const std::vector<std::string>& steps) {
  NcsConnectionState& st = NCS_state();
  int32_t status = st.lastLoadStatus.load();
  std::string server = st.serverText[0] ? st.serverText : st.statusText;
  if (server.empty()) server = "the server";
  if (status == 1020) {
    int rc = 0;
    std::string td = failedTransport(steps, &rc);
    std::string why = LaunchOutcome_errorText(rc);
    return {3, "PortivoiPad: the session could not start: the transport driver \"" + (td.empty() ? "?" : td) +
                   "\" could not be loaded (error " + std::to_string(rc) + (why.empty() ? "" : ": " + why) + ")"};
  }
  if (status != 0) {
    std::string why = LaunchOutcome_errorText(status);
    return {4, "PortivoiPad: the connection to " + server + " failed (error " + std::to_string(status) +
                   (why.empty() ? "" : ": " + why) + ")"};
  }
  return {0, "PortivoiPad: the session with " + server + " ended"};
}
