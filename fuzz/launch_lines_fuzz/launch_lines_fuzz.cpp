// Feeds arbitrary bytes to the launch file's line list, rewrites and readers,
// the launcher's reliability amendment, and the device policy's reader.
#include <cstddef>
#include <cstdint>
#include <string>

#include "sdk/launch_lines.h"
#include "sdk/screen/session_view_controller.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  RxpLineList l = RXP_makeLineList(text);
  size_t total = 0;
  for (const char* const* p = l.lines.data(); *p; ++p) total += std::string(*p).size();
  if (total > size) __builtin_trap();
  // The launcher's amendment adds one line at most and is idempotent.
  std::string amended = RXP_addSessionReliabilityAddress(text);
  if (amended != text && amended.size() != text.size() + 15) __builtin_trap();
  if (RXP_addSessionReliabilityAddress(amended) != amended) __builtin_trap();
  rxp_lines_to_c_strings(amended, (size & 1) != 0);
  RXP_freeLineList();
  std::string c = text.c_str();  // the readers take NUL-ended text
  std::string out;
  bool on = false;
  getInitialProgramFromRXPLines(c.c_str(), &out, size & 2 ? 1252 : 0);
  getSessionSharingKeyFromRXPLines(c.c_str(), &out);
  getTWIMode(c.c_str(), &on);
  // The device policy reads the whole text, NULs included.
  bool allow = false;
  int policy = SessionViewController::getallowJailBrokenLaunch(text, &allow);
  if (policy < 0 || policy > 2 || (policy != 0 && !allow)) __builtin_trap();
  return 0;
}
