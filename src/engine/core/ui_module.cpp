#include "engine/core/ui_module.h"

#include <cctype>
#include <cstdio>
#include <cstring>
#include <strings.h>

#include "base/bytes.h"
#include "base/secure.h"
#include "engine/core/host_glue.h"
#include "engine/core/keyboard.h"
#include "engine/core/ncs.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "graphics/render_hooks/render_hooks.h"
#include "runtime/config/ini.h"
#include "runtime/driver/code_page.h"
#include "runtime/driver/password_codec.h"
#include "runtime/log/trace.h"
#include "runtime/driver/engine_calls.h"

// The graphics layer's font smoothing and deferred refresh, when linked.
uint32_t Graph_getFontSmoothing(uint16_t* out) __attribute__((weak));

namespace {

constexpr int kTraceUi = 0x100;

std::vector<uint8_t> gBlock;
bool gHostVersionChecked = false;
bool gHostUnicodeNames = false;

// Texts hold credentials: every copy is wiped when it goes. The block made
// next is not scrambled yet, whatever the host answered for this one.
void dropBlock() {
  base::secureWipe(gBlock);
  gBlock.clear();
  gBlock.shrink_to_fit();
  gHostVersionChecked = false;
}

// A setting, cut to the field (size - 1 characters). The profile reader
// leaves the default in place for a value that does not fit, so the length
// is taken from the buffer.
size_t readText(const char* section, const char* key, const char* def, char* buffer, int size) {
  EngGetProfileString(section, key, def, buffer, size);
  buffer[size - 1] = '\0';
  return std::strlen(buffer);
}

struct TextField {
  uint16_t offsetField;
  const uint8_t* bytes;
  size_t length;
};

int32_t procLoad(void*, void* link, void* zero) { return MainLoad(static_cast<DllLink*>(link), zero); }
int32_t procUnload(void*, void* link, void* request) { return UiUnload(static_cast<DllLink*>(link), request); }
int32_t procOpen(void*, void*, void*) { return UiOpen(); }
int32_t procInfo(void*, void* request, void*) { return UiInfo(nullptr, static_cast<ModuleInfoRequest*>(request)); }
DllProc gProcs[5] = {procLoad, procUnload, procOpen, nullptr, procInfo};

void wipeText(uint16_t offsetField) {
  uint16_t at = base::loadLe16(gBlock.data() + offsetField);
  if (at && at < gBlock.size()) {
    size_t n = 0;
    if (gBlock[kUiTextForm] == 1) {
      while (at + 2 * n + 1 < gBlock.size() && (gBlock[at + 2 * n] || gBlock[at + 2 * n + 1])) ++n;
      base::secureWipe(gBlock.data() + at, 2 * n);
    } else {
      while (at + n < gBlock.size() && gBlock[at + n]) ++n;
      base::secureWipe(gBlock.data() + at, n);
    }
  }
  base::storeLe16(gBlock.data() + offsetField, 0);
}

struct HotkeyDefault {
  const char* shift;
  const char* key;
};
const HotkeyDefault kStandardDefaults[3] = {{"(None)", "F1"}, {"Option", "Tab"}, {"Option+Shift", "Tab"}};
const HotkeyDefault kJapaneseDefaults[11] = {
    {"Control", "Key5"},         {"Control", "Key6"}, {"Control+Shift", "Key7"},   {"Control", "Key7"},
    {"Control", "Key8"},         {"Control+Shift", "Key8"}, {"Control+Command", "Key8"},
    {"Control+Command", "Key5"}, {"Control", "Key9"}, {"Control+Command", "Key7"}, {"Control", "Key0"}};

struct KeyName {
  const char* name;
  int32_t code;
};
const KeyName kKeyNames[] = {{"Key0", 29}, {"Key1", 18},          {"Key2", 19},         {"Key3", 20},
                             {"Key4", 21}, {"Key5", 23},          {"Key6", 22},         {"Key7", 26},
                             {"Key8", 28}, {"Key9", 25},          {"Esc", 53},          {"Keypad_minus", 78},
                             {"Keypad_plus", 69}, {"Keypad_star", 67}, {"tab", 48},     {"F1", 122},
                             {"F2", 120},  {"F3", 99},            {"F4", 118},          {"F5", 96},
                             {"F6", 97},   {"F7", 98},            {"F8", 100},          {"F9", 101},
                             {"F10", 109}, {"F11", 103},          {"F12", 111}};

}  // namespace

int32_t MainLoad(DllLink* link, void*) {
  if (!link) return CLIENT_ERROR_NULL_MEM_POINTER;
  link->ProcCount = 5;
  link->pProcedures = gProcs;
  link->pData = nullptr;
  return 0;
}

const std::vector<uint8_t>& Ui_block() { return gBlock; }

int32_t UiOpen() {
  dropBlock();
  std::vector<uint8_t> block;
  try {
    block.reserve(1024);
  } catch (const std::bad_alloc&) {
    return MODULE_NO_MEMORY;
  }
  base::ByteWriter w(block);
  w.zeros(kUiTextStart);

  char text[526];
  readText("RIVorovu", "KeyboardType", "(Default)", text, 42);
  uint32_t kbd = uint32_t(ParseIntValue(text));
  uint16_t type;
  uint8_t subtype, functionKeys;
  if (kbd) {
    type = uint16_t(kbd & 0xFFFF);
    subtype = uint8_t(kbd >> 24);
    functionKeys = uint8_t(kbd >> 16);
  } else {
    type = uint16_t(Host_getKeyboardType());
    subtype = uint8_t(Host_getKeyboardSubtype());
    functionKeys = uint8_t(Host_getKeyboardFunctionKeys());
  }
  w.patchLe16(kUiKeyboardType, type);
  block[kUiKeyboardSubtype] = subtype;
  block[kUiFunctionKeys] = functionKeys;
  block[kUiScrambled] = 0;

  uint32_t flags = 0;
  if (IsTwiModeEnabled()) {
    flags = kUiFlagSeamless;
    block[kUiSeamless] = 31;
  }
  if (EngGetProfileBool("RIVorovu", "DeferredUpdateMode", 0)) {
    uint32_t refresh = uint32_t(EngGetProfileInt("RIVorovu", "UpdateTime", 100));
    RXP_TRACE(kTraceUi, 1, "UiOpen: deferred update mode, %u ms", unsigned(refresh));
    // In this order; the answers do not matter.
    SRCCSetDeferredRefreshTime(refresh);
    SRCCEnableMode(SRCC_MODE_DEFERRED);
    SRCCSetUserModes(SRCC_MODE_DEFERRED);
  }
  if (EngGetProfileBool("RIVorovu", "DisableSound", 0)) flags |= kUiFlagNoSound;
  if (EngGetProfileBool("Server", "DisableCtrlAltDel", 1)) flags |= kUiFlagNoCtrlAltDel;
  flags |= kUiFlagAlways;
  w.patchLe32(kUiFlags, flags);
  Eng_state().terminalConnection = EngGetProfileBool("RIVorovu", "ConnectTTY", 0);
  w.patchLe32(kUiKeyboardLayout, 0);
  Eng_setKeyboardLayout(0);
  w.patchLe16(kUiBuild, uint16_t(Host_getClientBuild()));
  block[97] = 0;
  // Fields at odd offsets; the host reads them unaligned.
  w.patchLe16(kUiHundred, 100);
  w.patchLe32(kUiMagic, 0x10006);

  int32_t smoothing = EngGetProfileInt("Server", "FontSmoothingType", 0);
  uint16_t fs;
  switch (smoothing) {
    case 0: {
      uint16_t g = 0;
      if (Graph_getFontSmoothing) Graph_getFontSmoothing(&g);
      fs = g;
      break;
    }
    case 1: fs = 0; break;
    case 2: fs = 1; break;
    case 3: fs = 2; break;
    default: fs = 3; break;
  }
  w.patchLe16(kUiFontSmoothing, fs);

  // Texts. The block grows by what goes in it: every text is bounded by its
  // field, so the 16-bit offsets always fit.
  char domain[257], user[257], work[257], program[257], clientName[21], clientSN[21], ime[16] = {},
      launchRef[257], version[256];
  uint8_t password[257] = {};
  size_t passwordLength = 0;
  size_t domainLength = readText("Server", "Domain", "", domain, sizeof domain);
  char level[39];
  readText("Server", "EncryptionLevelSession", "Basic", level, sizeof level);
  size_t userLength = 0;
  user[0] = '\0';
  if (strcasecmp(level, "Encrypt") == 0 || strcasecmp(level, "Basic") == 0 ||
      EngGetProfileBool("Server", "AutoLogonAllowed", 0)) {
    userLength = readText("Server", "Username", "", user, sizeof user);
    size_t stored = readText("Server", "Password", "", text, sizeof text);
    if (stored) {
      passwordLength = DecodePasswordText(text, stored, password, sizeof password - 1);
    } else {
      passwordLength = readText("Server", "ClearPassword", "", reinterpret_cast<char*>(password), sizeof password);
    }
    base::secureWipe(text, sizeof text);
  }
  size_t workLength = readText("Server", "WorkDirectory", "", work, sizeof work);
  size_t programLength = readText("Server", "InitialProgram", "", program, sizeof program);
  size_t clientLength = readText("RIVorovu", "ClientName", "", clientName, sizeof clientName);
  if (!clientLength) clientLength = readText("Server", "ClientName", "", clientName, sizeof clientName);
  if (!clientLength) {
    GetDefaultClientName(clientName, sizeof clientName, nullptr, 0);
    clientLength = std::strlen(clientName);
  }
  size_t snLength = readText("RIVorovu", "ClientSN", "", clientSN, sizeof clientSN);
  KbdGetImeFileName(ime, sizeof ime);
  size_t launchLength = readText("Server", "LaunchReference", "", launchRef, sizeof launchRef);
  Host_getAppVersionText(version, sizeof version, 0);

  const TextField fields[] = {
      {kUiDomain, reinterpret_cast<const uint8_t*>(domain), domainLength},
      {kUiUser, reinterpret_cast<const uint8_t*>(user), userLength},
      {kUiPassword, password, passwordLength},
      {kUiWorkDirectory, reinterpret_cast<const uint8_t*>(work), workLength},
      {kUiInitialProgram, reinterpret_cast<const uint8_t*>(program), programLength},
      {kUiClientName, reinterpret_cast<const uint8_t*>(clientName), clientLength},
      {kUiClientSN, reinterpret_cast<const uint8_t*>(clientSN), snLength},
      {kUiImeFile, reinterpret_cast<const uint8_t*>(ime), std::strlen(ime)},
      {kUiLaunchReference, reinterpret_cast<const uint8_t*>(launchRef), launchLength},
      {kUiAppVersion, reinterpret_cast<const uint8_t*>(version), std::strlen(version)},
  };
  bool failed = false;
  try {
    for (const TextField& f : fields) {
      if (!f.length) continue;
      w.patchLe16(f.offsetField, uint16_t(w.size()));
      w.bytes(f.bytes, f.length);
      w.u8(0);
    }
  } catch (const std::bad_alloc&) {
    failed = true;
  }
  base::secureWipe(password, sizeof password);
  base::secureWipe(user, sizeof user);
  base::secureWipe(domain, sizeof domain);
  if (failed) {
    base::secureWipe(block);
    return MODULE_NO_MEMORY;
  }
  gBlock = std::move(block);
  gBlock.shrink_to_fit();
  uint32_t idle = uint32_t(EngGetProfileInt("RIVorovu", "IdlePollDelay", 1));
  Eng_state().idlePollDelay = idle;
  RXP_TRACE(kTraceUi, 1, "UiOpen: block of %u bytes", unsigned(gBlock.size()));
  return 0;
}

int32_t UiInfo(DllLink*, ModuleInfoRequest* request) {
  if (!request || gBlock.empty()) return CLIENT_ERROR_NULL_MEM_POINTER;
  uint8_t answer[4] = {};
  WdInformation q{62, answer, sizeof answer, 0};
  uint16_t qsize = kWdInfoBlockLength;
  if (EngWdQueryInformation(&q, &qsize) == 0 && base::loadLe32(answer) != 0) {
    wipeText(kUiDomain);
    wipeText(kUiUser);
    wipeText(kUiPassword);
  }
  uint16_t size = uint16_t(gBlock.size());
  if (request->length < size || !request->block) {
    request->length = size;
    return MODULE_BUFFER_TOO_SMALL;
  }
  if (!gHostVersionChecked) {
    gHostVersionChecked = true;
    uint8_t version[4] = {};
    if (wdHostVersionInit(version, sizeof version) == 0 && version[0] != 0) {
      gBlock[kUiScrambled] = 1;
      base::storeLe16(gBlock.data() + kUiScrambleStart, kUiTextStart);
      base::storeLe16(gBlock.data() + kUiScrambleLength, uint16_t(size - kUiTextStart));
      gBlock[kUiSeed] = 0;
      ScramblePassword(&gBlock[kUiSeed], gBlock.data() + kUiTextStart, size - kUiTextStart);
    }
  }
  request->length = size;
  std::memcpy(request->block + kUiHeaderSize, gBlock.data() + kUiHeaderSize, size - kUiHeaderSize);
  base::storeLe16(request->block, size);
  request->block[3] = 0;
  request->block[4] = 1;
  request->block[5] = 8;
  return 0;
}

int32_t UiUnload(DllLink* link, void*) {
  if (link) {
    link->ProcCount = 0;
    link->pProcedures = nullptr;
  }
  dropBlock();
  UiUnloadHook(PAL_getModifierState());
  return 0;
}

uint16_t Ui_parseShiftText(const char* text) {
  uint16_t m = 0;
  const char* p = text;
  while (p && *p) {
    while (*p && !std::isalnum(static_cast<unsigned char>(*p))) ++p;
    const char* start = p;
    while (*p && std::isalnum(static_cast<unsigned char>(*p))) ++p;
    std::string run(start, p);
    if (run.empty()) continue;
    if (strcasecmp(run.c_str(), "Control") == 0) m |= 0x9000;
    else if (strcasecmp(run.c_str(), "Shift") == 0) m |= 0x2200;
    else if (strcasecmp(run.c_str(), "Alt") == 0 || strcasecmp(run.c_str(), "Option") == 0) m |= 0x4800;
    else if (strcasecmp(run.c_str(), "Command") == 0) m |= 0x0100;
  }
  return m;
}

int32_t Ui_keyCodeForName(const char* text) {
  if (!text) return -1;
  const char* b = text;
  while (*b && !std::isalnum(static_cast<unsigned char>(*b))) ++b;
  const char* e = b + std::strlen(b);
  while (e > b && !std::isalnum(static_cast<unsigned char>(e[-1]))) --e;
  std::string name(b, e);
  for (const KeyName& k : kKeyNames)
    if (strcasecmp(k.name, name.c_str()) == 0) return k.code;
  return -1;
}

int32_t RegisterHotKeys(HotkeyEntry* block, uint32_t length) {
  uint32_t capacity = block ? length / kHotkeyEntrySize : 0;
  for (uint32_t i = 0; i < 21; ++i) {
    char shiftKey[24], charKey[24];
    const HotkeyDefault* def = nullptr;
    if (i < 10) {
      uint32_t k = i + 1;
      std::snprintf(shiftKey, sizeof shiftKey, "Hotkey%uShift", k);
      std::snprintf(charKey, sizeof charKey, "Hotkey%uChar", k);
      if (k <= 3) def = &kStandardDefaults[k - 1];
    } else {
      if (!KbdGetHotkeyFlags()) continue;
      int k = int(i) - 9;
      std::snprintf(shiftKey, sizeof shiftKey, "HotkeyJPN%dShift", k);
      std::snprintf(charKey, sizeof charKey, "HotkeyJPN%dChar", k);
      def = &kJapaneseDefaults[k - 1];
    }
    char shift[271], key[271];
    readText("RIVorovu", shiftKey, def ? def->shift : "", shift, sizeof shift);
    readText("RIVorovu", charKey, def ? def->key : "", key, sizeof key);
    uint16_t state = Ui_parseShiftText(shift);
    int32_t scan = Ui_keyCodeForName(key);
    RXP_TRACE(kTraceUi, 1, "YVEngx.Exe: srvYVEngInitSession reg hotkey(%d) Scan(%d) shift(%X)", int(900 + i),
              int(scan), unsigned(state));
    if (scan < 0) continue;
    if (i >= 10 && i <= 13) continue;
    uint32_t entry = i < 10 ? i : i - 4;
    if (entry < capacity) {
      HotkeyEntry& h = block[entry];
      h.scanCode = uint16_t(scan & 0xFF);
      h.shiftState = state;
      h.dataLength = 0;
    }
    KbdAddHotkey(900 + i, uint32_t(scan), state);
  }
  return 0;
}

// ============================================================ Unicode switch

void Ui_setHostTakesUnicodeNames(bool on) { gHostUnicodeNames = on; }

namespace {

// Bytes of the text an offset field names, up to its NUL inside the block;
// false when the field is empty or points outside.
bool blockText(uint16_t offsetField, size_t* at, size_t* length) {
  uint16_t start = base::loadLe16(gBlock.data() + offsetField);
  if (start < kUiTextStart || start >= gBlock.size()) return false;
  const void* end = std::memchr(gBlock.data() + start, 0, gBlock.size() - start);
  if (!end) return false;
  *at = start;
  *length = static_cast<const uint8_t*>(end) - (gBlock.data() + start);
  return true;
}

}  // namespace

int32_t SwitchUiToUnicode() {
  if (gBlock.size() < kUiTextStart || gBlock[kUiTextForm] == 1) return 0;
  // Hosts without Unicode user names take only the lengths they always took.
  if (!gHostUnicodeNames) {
    const std::pair<uint16_t, size_t> kLimits[] = {{kUiDomain, 17}, {kUiUser, 20}, {kUiPassword, 14}};
    for (auto [field, limit] : kLimits) {
      size_t at = 0, n = 0;
      if (blockText(field, &at, &n) && n > limit) base::storeLe16(gBlock.data() + field, 0);
    }
  }
  // Field order; the launch reference moves with the others, else its offset
  // would point into the area that is replaced.
  const uint16_t kFields[] = {kUiDomain,  kUiUser,       kUiPassword, 52,         kUiWorkDirectory,  kUiInitialProgram,
                              kUiClientName, kUiClientSN, kUiImeFile, kUiAppVersion, kUiLaunchReference};
  std::string encoding = CodePage_sessionEncoding(Host_getSessionCodePage());
  std::vector<uint8_t> block;
  // Room for every text at two bytes a byte: the credentials are never left
  // behind in a buffer that grew.
  block.reserve(gBlock.size() * 2 + 2 * std::size(kFields));
  block.assign(gBlock.begin(), gBlock.begin() + kUiTextStart);
  for (uint16_t field : kFields) {
    size_t at = 0, n = 0;
    if (!blockText(field, &at, &n)) {
      base::storeLe16(block.data() + field, 0);
      continue;
    }
    std::u16string wide;
    if (!CodePage_toUtf16(encoding, gBlock.data() + at, n, &wide)) {
      // Not of the session's code page: widened byte by byte rather than lost.
      RXP_TRACE(kTraceUi, 1, "SwitchUiToUnicode: field %u not in %s", unsigned(field), encoding.c_str());
      wide.assign(gBlock.begin() + at, gBlock.begin() + at + n);
    }
    if (field == kUiWorkDirectory || field == kUiInitialProgram) {
      for (char16_t& c : wide)
        if (c == 0x00A5) c = 0x005C;
    } else if (field == kUiDomain && !wide.empty() && wide[0] == 0x00A5 && gBlock[at] == '\\') {
      wide[0] = 0x005C;
    }
    if (block.size() + 2 * (wide.size() + 1) > 0xFFFF) {
      base::secureWipe(wide.data(), wide.size() * sizeof(char16_t));
      base::storeLe16(block.data() + field, 0);
      continue;
    }
    base::storeLe16(block.data() + field, uint16_t(block.size()));
    for (char16_t c : wide) {
      block.push_back(uint8_t(c & 0xFF));
      block.push_back(uint8_t(c >> 8));
    }
    block.push_back(0);
    block.push_back(0);
    base::secureWipe(wide.data(), wide.size() * sizeof(char16_t));
  }
  block[kUiTextForm] = 1;
  block[kUiTextForm + 1] = 0;
  dropBlock();
  gBlock = std::move(block);
  uint16_t mode = 0;
  const KeyboardProcs* kbd = Eng_keyboardProcs();
  if (kbd ? kbd->getMode(&mode) == 0 : KbdGetMode(&mode) == 0) {
    if (mode != 2) kbd ? kbd->setMode(3) : KbdSetMode(3);
  }
  RXP_TRACE(kTraceUi, 1, "SwitchUiToUnicode: block of %u bytes", unsigned(gBlock.size()));
  return 0;
}

namespace {
// The winstation driver turns the texts to UTF-16 for hosts that take them.
const bool kEngineCallsInstalled = [] {
  EngineCalls& c = Eng_calls();
  c.setHostTakesUnicodeNames = Ui_setHostTakesUnicodeNames;
  c.switchUiToUnicode = SwitchUiToUnicode;
  return true;
}();
}  // namespace
