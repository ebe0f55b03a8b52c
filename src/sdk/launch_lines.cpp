#include "sdk/launch_lines.h"

#include <strings.h>

#include <memory>
#include <mutex>
#include <unordered_map>

#include "base/ascii.h"
#include "engine/core/ncs.h"
#include "runtime/driver/code_page.h"
#include "sdk/sdk_log.h"

namespace {

std::mutex gListMu;
RxpLineList gList;
bool gHaveList = false;

bool equalsNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Offset of the value of the first line starting with key "=", or npos.
size_t valueStart(std::string_view text, std::string_view key) {
  size_t pos = 0;
  while (pos <= text.size()) {
    std::string_view rest = text.substr(pos);
    if (rest.size() > key.size() && equalsNoCase(rest.substr(0, key.size()), key) && rest[key.size()] == '=')
      return pos + key.size() + 1;
    size_t nl = text.find_first_of("\r\n", pos);
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  return std::string_view::npos;
}

size_t valueEnd(std::string_view text, size_t start) {
  size_t e = text.find_first_of("\r\n", start);
  return e == std::string_view::npos ? text.size() : e;
}

// The launch file read once: every lookup on the same text (the launch asks
// for the file's kind and a handful of values, each once scanned from the
// top) uses it. A line's key is its text before the first "=".
struct Record {
  std::string text;
  bool launchFile = false;
  std::unordered_map<std::string, std::pair<size_t, size_t>> firstValue;  // lower-case key -> value span

  explicit Record(std::string_view t) : text(t) {
    const std::string low = base::toLowerAscii(t);
    launchFile = low.find("[rivorovu]") != std::string::npos;
    for (size_t pos = 0; pos <= low.size();) {
      size_t end = low.find_first_of("\r\n", pos);
      if (end == std::string::npos) end = low.size();
      size_t eq = low.find('=', pos);
      if (eq < end) firstValue.try_emplace(low.substr(pos, eq - pos), eq + 1, end);
      pos = end + 1;
    }
  }
};

std::mutex gRecordMu;
std::shared_ptr<const Record> gRecord;

std::shared_ptr<const Record> recordOf(std::string_view text) {
  std::lock_guard lk(gRecordMu);
  if (!gRecord || gRecord->text != text) gRecord = std::make_shared<const Record>(text);
  return gRecord;
}

}  // namespace

bool RXP_isLaunchFile(std::string_view text) { return recordOf(text)->launchFile; }

std::string RXP_addSessionReliabilityAddress(std::string_view text) {
  const std::string low = base::toLowerAscii(text);
  std::string out(text);
  if (low.find("cgpaddress=") != std::string::npos || low.find("gallwind=") != std::string::npos) return out;
  size_t at = low.find("address=");
  if (at == std::string::npos) return out;
  size_t lf = text.find('\n', at);
  // At least two characters must follow the line feed.
  if (lf == std::string::npos || lf + 2 >= text.size()) return out;
  out.insert(lf + 1, "CGPAddress=*:0\n");
  return out;
}

void RXP_rewriteValue(std::string& text, std::string_view key, std::string_view value) {
  size_t s = valueStart(text, key);
  if (s == std::string::npos) return;
  text.replace(s, valueEnd(text, s) - s, value);
}

std::optional<std::string> RXP_findValue(std::string_view text, std::string_view key) {
  if (key.find('=') == std::string_view::npos) {
    auto r = recordOf(text);
    auto it = r->firstValue.find(base::toLowerAscii(key));
    if (it == r->firstValue.end()) return std::nullopt;
    return r->text.substr(it->second.first, it->second.second - it->second.first);
  }
  size_t s = valueStart(text, key);
  if (s == std::string_view::npos) return std::nullopt;
  return std::string(text.substr(s, valueEnd(text, s) - s));
}

RxpLineList RXP_makeLineList(std::string_view text) {
  RxpLineList l;
  l.block.reserve(text.size() + 1);
  bool lineOpen = false;
  for (char c : text) {
    if (c == '\r') continue;
    if (!lineOpen) {
      l.lines.push_back(reinterpret_cast<const char*>(l.block.size()));  // offset for now
      lineOpen = true;
    }
    if (c == '\n') {
      l.block.push_back('\0');
      lineOpen = false;
    } else {
      l.block.push_back(c);
    }
  }
  if (lineOpen) l.block.push_back('\0');
  if (l.block.empty()) l.block.push_back('\0');
  for (auto& p : l.lines) p = l.block.data() + reinterpret_cast<uintptr_t>(p);
  l.lines.push_back(nullptr);
  return l;
}

int rxp_lines_to_c_strings(const std::optional<std::string>& text, bool cgpEnabled) {
  SDK_LOG(6, "Entry.");
  int rc = 0;
  if (!text) {
    rc = 1;
  } else if (!RXP_isLaunchFile(*text)) {
    rc = 2;
  } else {
    std::string t = *text;
    RXP_rewriteValue(t, "DesiredVRES", "4294967295");
    RXP_rewriteValue(t, "DesiredHRES", "4294967295");
    if (!cgpEnabled) {
      RXP_rewriteValue(t, "CGPAddress", "");
      RXP_rewriteValue(t, "CGPSecurityTicket", "Off");
    }
    RxpLineList list = RXP_makeLineList(t);
    std::vector<std::string> lines;
    for (const char* const* p = list.lines.data(); *p; ++p) lines.emplace_back(*p);
    NCS_setConnectionLines(lines);
    std::lock_guard<std::mutex> lk(gListMu);
    gList = std::move(list);
    gHaveList = true;
  }
  SDK_LOG(6, "Return %d.", rc);
  return rc;
}

const char* const* RXP_lineList() {
  std::lock_guard<std::mutex> lk(gListMu);
  return gHaveList ? gList.lines.data() : nullptr;
}

void RXP_freeLineList() {
  std::lock_guard<std::mutex> lk(gListMu);
  gList = RxpLineList{};
  gHaveList = false;
}

int getInitialProgramFromRXPLines(const char* text, std::string* out, uint16_t hostCodePage) {
  if (!text || !out) return 1;
  if (!RXP_isLaunchFile(text)) return 2;
  std::optional<std::string> v = RXP_findValue(text, "InitialProgram");
  if (!v || v->empty()) return 1;
  if (hostCodePage != 0) {
    std::u16string wide;
    std::string converted;
    if (CodePage_toUtf16("UTF-8", reinterpret_cast<const uint8_t*>(v->data()), v->size(), &wide) &&
        CodePage_fromUtf16(CodePage_iconvName(hostCodePage), wide.data(), wide.size(), &converted))
      *v = std::move(converted);
  }
  *out = std::move(*v);
  return 0;
}

int getSessionSharingKeyFromRXPLines(const char* text, std::string* out) {
  if (!text || !out) return 1;
  if (!RXP_isLaunchFile(text)) return 2;
  std::optional<std::string> v = RXP_findValue(text, "SessionsharingKey");
  if (!v) return 0;
  if (v->empty()) return 1;
  *out = std::move(*v);
  return 0;
}

int getTWIMode(const char* text, bool* out) {
  if (!text || !out) return 1;
  if (!RXP_isLaunchFile(text)) return 2;
  std::optional<std::string> v = RXP_findValue(text, "TWIMode");
  if (!v || v->empty()) return 1;
  *out = *v == "On";
  return 0;
}
