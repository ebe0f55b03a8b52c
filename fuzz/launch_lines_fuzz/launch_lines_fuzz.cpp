// Feeds arbitrary bytes to the launch file's line list, rewrites and readers,
// the launcher's reliability amendment, the device policy's reader, the
// launch view's documents rewrite (first line: the document's path) and the
// catalogue's keyword parse of a description.
#include <cstddef>
#include <cstdint>
#include <cctype>
#include <string>

#include "app/launch/modal_app_launch_view_controller.h"
#include "base/ascii.h"
#include "sdk/launch_lines.h"
#include "store/catalogue/jx_application_services.h"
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

  // The documents rewrite: a path with a line break is refused; a file
  // without the key comes back as it was; otherwise the new value stays on
  // the key's line and adds one "MountPoint=" line, the rest kept.
  size_t nl = text.find('\n');
  std::string path = nl == std::string::npos ? text : text.substr(0, nl);
  std::string file = nl == std::string::npos ? std::string() : text.substr(nl + 1);
  auto rewritten = JXModalAppLaunchViewController::rewriteForDocument(file, path);
  bool breaks = path.find_first_of("\r\n") != std::string::npos;
  size_t key = base::toLowerAscii(file).find("longcommandline=");
  if (breaks != !rewritten) __builtin_trap();
  if (rewritten && key == std::string::npos && *rewritten != file) __builtin_trap();
  if (rewritten && key != std::string::npos) {
    if (rewritten->compare(0, key + 16, file, 0, key + 16) != 0) __builtin_trap();
    if (rewritten->find("\nMountPoint=", key) == std::string::npos) __builtin_trap();
    size_t end = file.find_first_of("\r\n", key + 16);
    std::string tail = end == std::string::npos ? std::string() : file.substr(end);
    if (rewritten->size() < tail.size() || rewritten->compare(rewritten->size() - tail.size(), tail.size(), tail) != 0)
      __builtin_trap();
  }

  // The keyword parse: trimmed parts, never longer than the text.
  auto parts = JXApplicationServices::parseDescription(text);
  if (parts.shortDescription.size() > text.size() || parts.keyword.size() > text.size()) __builtin_trap();
  if (base::toLowerAscii(text).find("keyword") == std::string::npos &&
      (parts.shortDescription != text || !parts.keyword.empty()))
    __builtin_trap();
  for (const std::string* t : {&parts.keyword}) {
    if (!t->empty() && (std::isspace(uint8_t(t->front())) || std::isspace(uint8_t(t->back())))) __builtin_trap();
  }
  return 0;
}
