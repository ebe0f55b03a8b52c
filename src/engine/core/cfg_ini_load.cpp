#include "engine/core/cfg_ini_load.h"

#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "engine/core/driver_sections.h"
#include "engine/core/status.h"
#include "runtime/config/ini.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceCfg = 0x10;
const char kMissing[] = "\x01";

CfgLoadObserver& observer() {
  static CfgLoadObserver o;
  return o;
}
void observe(const char* kind, const char* name) {
  if (observer()) observer()(kind, name ? name : "");
}

bool eq(const std::string& a, const std::string& b) { return strcasecmp(a.c_str(), b.c_str()) == 0; }

std::string baseName(const char* file) {
  if (!file) return {};
  const char* p = std::strrchr(file, '\\');
  if (!p) p = std::strrchr(file, '/');
  return p ? p + 1 : file;
}

struct BuiltinSection {
  const char* name;
  const char* entries;  // entries separated by '\n'
};

// Defaults for a desktop build's files; the engine's own texts have other
// names, so in this system they only contribute section names.
const BuiltinSection kModuleIni[] = {
    {"TCP/IP", "DriverName=TDTCP.DLL\nDeviceName=\nProtocolSupport=RFrame, Encrypt, Compress\n"},
    {"RXP 3.0", "DriverName=WDRXP.DLL\nProtocolSupport=RFrame, Encrypt, Compress\n"},
    {"RFrame", "DriverName=PDRFRAME.DLL\n"},
    {"Encrypt", "DriverName=PDCRYPT1.DLL\n"},
    {"EncRC5-0", "DriverName=PDC0.DLL\n"},
    {"EncRC5-40", "DriverName=PDC40.DLL\n"},
    {"EncRC5-56", "DriverName=PDC56.DLL\n"},
    {"EncRC5-128", "DriverName=PDC128.DLL\n"},
    {"Basic", ""},
    {"RC5 (128 bit - Login Only)", ""},
    {"RC5 (40 bit)", ""},
    {"MS6 (69 ylw)", ""},
    {"RC5 (128 bit)", ""},
    {"EncryptionLevelSession",
     "Basic=Encrypt\nRC5 (128 bit - Login Only)=EncRC5-0\nRC5 (40 bit)=EncRC5-40\n"
     "MS6 (69 ylw)=EncRC5-56\nRC5 (128 bit)=EncRC5-128\n"},
    {"EncryptionLevelSession_Basic", ""},
    {"EncryptionLevelSession_40", ""},
    {"EncryptionLevelSession_56", ""},
    {"EncryptionLevelSession_128", ""},
    {"EncryptionLevelAuth", ""},
    {"Encryption Levels", ""},
    {"Tenvex3.0", "DriverName=VDTW30.DLL\n"},
    {"ClientDrive", "DriverName=VDCDM30.DLL\n"},
    {"Frame", ""},
    {"Compress", "DriverName=PDCOMP.DLL\n"},
    {"Reliable", ""},
    {"TAPIModem", ""},
    {"Standard COM Port", "DriverName=TDASYNC.DLL\n"},
    {"CTL", ""},
    {"SmartCard", ""},
    {"ClientComm", ""},
    {"ClientPrinter", ""},
    {"Clipboard", "DriverName=VDCLIPN.DLL\n"},
    {"TWI", "DriverName=Unsupported\n"},
    {"Keyboard Dll Codes", ""},
};
const BuiltinSection kRivorovuIni[] = {
    {"Tenvex3.0", "DesiredColor=2\n"},
    {"RIVorovu", "UpdatesAllowed=On\n"},
};

template <size_t N>
const BuiltinSection* findIn(const BuiltinSection (&table)[N], const std::string& section) {
  for (const auto& s : table)
    if (eq(s.name, section)) return &s;
  return nullptr;
}

// Built-in default text of a section for the file's base name.
std::optional<std::string> builtinText(const char* file, const std::string& section) {
  std::string base = baseName(file);
  const BuiltinSection* s = nullptr;
  if (eq(base, "module.ini")) s = findIn(kModuleIni, section);
  else if (eq(base, "rivorovu.ini")) s = findIn(kRivorovuIni, section);
  if (!s) return std::nullopt;
  std::vector<std::string> entries;
  std::string e;
  for (const char* p = s->entries; *p; ++p) {
    if (*p == '\n') {
      entries.push_back(e);
      e.clear();
    } else {
      e += *p;
    }
  }
  return CfgJoinText(entries);
}

// A key of a file's section; nullopt when the key is absent.
std::optional<std::string> readKey(const char* section, const char* key, int size, const char* file) {
  std::string buf(size_t(size), '\0');
  GetPrivateProfileString(section, key, kMissing, buf.data(), size, file);
  std::string v(buf.c_str());
  if (v == kMissing) return std::nullopt;
  return v;
}

std::string readKeyOr(const char* section, const char* key, const char* def, int size, const char* file) {
  auto v = readKey(section, key, size, file);
  return v ? *v : std::string(def);
}

// A key of a file's section, else of the built-in defaults for that file.
std::optional<std::string> readKeyOrBuiltin(const char* section, const char* key, int size, const char* file) {
  if (auto v = readKey(section, key, size, file)) return v;
  if (auto t = builtinText(file, section)) {
    char buf[kIniLineBuffer];
    if (bFindProfileEntryOffset(t->c_str(), key) >= 0) {
      bGetPrivateProfileString(t->c_str(), key, "", buf, size < int(sizeof buf) ? size : int(sizeof buf));
      return std::string(buf);
    }
  }
  return std::nullopt;
}

// A section's entries as its key listing gives them: the listing ends at an
// empty key, whose NUL reads as the listing's end.
std::vector<ProfileEntry> listedEntries(const char* section, const char* file) {
  std::vector<ProfileEntry> entries = Profile_readSectionEntries(section, file);
  for (size_t i = 0; i < entries.size(); ++i)
    if (entries[i].key.empty()) entries.resize(i);
  return entries;
}

std::vector<std::string> listKeys(const char* section, const char* file) {
  std::vector<std::string> keys;
  for (auto& e : listedEntries(section, file)) keys.push_back(std::move(e.key));
  return keys;
}

std::string lowerKey(const std::string& s) {
  std::string l = s;
  for (char& c : l) c = char(std::tolower(static_cast<unsigned char>(c)));
  return l;
}

std::vector<std::string> sectionHeaders(const char* file) {
  std::vector<std::string> names;
  if (!file) return names;
  char line[kIniLineBuffer];
  for (int n = 1; ReadOneLine(file, n, line, sizeof line) > 0; ++n) {
    if (line[0] != '[') continue;
    const char* close = std::strchr(line, ']');
    if (!close) continue;
    names.emplace_back(static_cast<const char*>(line + 1), close);
  }
  return names;
}

// The parameters by key (any case), the first of a key winning; made once
// per list, as it is laid over every section read and both can be long.
// The list must outlive the index.
class ParameterIndex {
 public:
  explicit ParameterIndex(const std::vector<std::string>& params) : params_(params) {
    byKey_.reserve(params.size());
    for (size_t i = 0; i < params.size(); ++i) byKey_.insert(keyView(params[i]), uint32_t(i), keyAt());
  }
  // Lays the parameters over a section's entries: a parameter replaces the
  // whole entry of its key.
  void apply(std::vector<std::string>& entries) const {
    if (byKey_.empty()) return;
    for (auto& e : entries)
      if (int64_t at = byKey_.find(keyView(e), keyAt()); at >= 0) e = params_[size_t(at)];
  }

 private:
  static std::string_view keyView(const std::string& entry) {
    return std::string_view(entry).substr(0, entry.find('='));
  }
  struct KeyAt {
    const std::vector<std::string>* list;
    std::string_view operator()(uint32_t i) const { return keyView((*list)[i]); }
  };
  KeyAt keyAt() const { return {&params_}; }
  const std::vector<std::string>& params_;
  IniNameIndex byKey_;
};

// Section text read for the combined buffer; nullopt when missing.
int32_t readSectionText(const std::string& section, const char* file, const ParameterIndex& params,
                        std::optional<std::string>* out) {
  *out = std::nullopt;
  // One pass over the file: a look-up per key made reading quadratic.
  std::vector<ProfileEntry> listed = file ? listedEntries(section.c_str(), file) : std::vector<ProfileEntry>{};
  std::vector<std::string> entries;
  if (listed.empty()) {
    auto t = builtinText(file, section);
    if (!t) return 0;
    entries = CfgSplitText(*t);
  } else {
    entries.reserve(listed.size());
    for (const auto& [k, value] : listed) {
      if (k.size() >= 268) return CLIENT_ERROR_BAD_PARAMETER;
      // The value as a look-up into 269 bytes less the key, at most 256, holds it.
      size_t room = std::min<size_t>(269 - k.size(), 256);
      entries.push_back(k + "=" + value.substr(0, room - 1));
    }
  }
  params.apply(entries);
  *out = CfgJoinText(entries);
  return 0;
}

struct ListEntry {
  int state;
  std::string name;
  const char* file;
};

bool isIn(const std::vector<std::string>& names, const std::string& n) {
  for (const auto& x : names)
    if (eq(x, n)) return true;
  return false;
}

// Names in any case, for look-ups that a long file would make quadratic.
class NameSet {
 public:
  explicit NameSet(std::vector<std::string> names) : names_(std::move(names)) {
    index_.reserve(names_.size());
    for (size_t i = 0; i < names_.size(); ++i) index_.insert(names_[i], uint32_t(i), keyAt());
  }
  bool contains(const std::string& n) const { return index_.find(n, keyAt()) >= 0; }

 private:
  struct KeyAt {
    const std::vector<std::string>* list;
    std::string_view operator()(uint32_t i) const { return (*list)[i]; }
  };
  KeyAt keyAt() const { return {&names_}; }
  std::vector<std::string> names_;
  IniNameIndex index_;
};

void addSectionsOf(std::vector<ListEntry>& list, const char* file, const std::vector<std::string>& exclude) {
  const NameSet excluded(exclude);
  for (const auto& n : sectionHeaders(file))
    if (!eq(n, "RIVorovu") && !excluded.contains(n)) list.push_back({1, n, file});
}

std::vector<ListEntry> buildSectionList(const std::string& transport, const char* sourceFile,
                                        const char* connectionFile, const char* moduleFile, const char* configFile,
                                        bool haveLaunchFile) {
  std::vector<ListEntry> list;
  addSectionsOf(list, sourceFile, listKeys("ApplicationServers", sourceFile));
  if (haveLaunchFile) addSectionsOf(list, connectionFile, listKeys("ApplicationServers", connectionFile));
  const NameSet transports(listKeys("TransportDriver", moduleFile));
  for (const auto& n : sectionHeaders(moduleFile)) {
    if (eq(n, "RIVorovu")) continue;
    if (transports.contains(n)) {
      if (eq(n, transport)) list.push_back({2, n, moduleFile});
    } else {
      list.push_back({1, n, moduleFile});
    }
  }
  std::vector<ListEntry> front;
  for (size_t i = std::size(kModuleIni); i-- > 0;) {
    const char* n = kModuleIni[i].name;
    if (!eq(n, "RIVorovu")) front.push_back({eq(n, transport) ? 2 : 1, n, moduleFile});
  }
  if (!eq(transport, "TCP/IP")) front.push_back({2, transport, moduleFile});
  list.insert(list.begin(), front.begin(), front.end());
  if (configFile) {
    addSectionsOf(list, configFile, {});
    std::vector<ListEntry> cfgFront;
    for (size_t i = std::size(kRivorovuIni); i-- > 0;)
      if (!eq(kRivorovuIni[i].name, "RIVorovu")) cfgFront.push_back({1, kRivorovuIni[i].name, configFile});
    list.insert(list.begin(), cfgFront.begin(), cfgFront.end());
  }
  return list;
}

int32_t buildCombined(void* engine, const char* connectionName, const CfgOverride* overrides,
                      const std::string& transport, const char* sourceFile, const char* connectionFile,
                      const char* moduleFile, const char* configFile, bool haveLaunchFile) {
  std::string device = readKeyOr(connectionName, "DeviceName", "", 270, sourceFile);
  std::vector<std::string> serverEntries;
  for (const CfgOverride* o = overrides; o && o->key; ++o)
    if (o->value && *o->value) serverEntries.push_back(std::string(o->key) + "=" + o->value);
  std::string serverText = CfgJoinText(serverEntries);

  std::optional<std::string> conn;
  if (int32_t rc = readSectionText(connectionName, sourceFile, ParameterIndex({}), &conn)) return rc;
  if (!conn) return CLIENT_ERROR_NO_CONNECTION_SECTION;
  serverText = CfgAddMissingEntries(serverText, *conn);
  std::vector<std::string> serverParams = CfgSplitText(serverText);
  const ParameterIndex serverIndex(serverParams);

  std::optional<std::string> rivSource, rivConfig, rivModule, rivConnection;
  if (int32_t rc = readSectionText("RIVorovu", sourceFile, serverIndex, &rivSource)) return rc;
  if (configFile)
    if (int32_t rc = readSectionText("RIVorovu", configFile, serverIndex, &rivConfig)) return rc;
  if (int32_t rc = readSectionText("RIVorovu", moduleFile, serverIndex, &rivModule)) return rc;
  if (haveLaunchFile)
    if (int32_t rc = readSectionText("RIVorovu", connectionFile, serverIndex, &rivConnection)) return rc;
  std::string riv = rivSource ? *rivSource : CfgJoinText({});
  if (rivConnection) riv = CfgAddMissingEntries(riv, *rivConnection);
  if (rivConfig) riv = CfgAddMissingEntries(riv, *rivConfig);
  if (rivModule) riv = CfgAddMissingEntries(riv, *rivModule);

  // Blocks in the order they are put in front; joined once at the end, as
  // putting each in front of a long buffer made the merge quadratic.
  // The last block keeps offset 0, which marks the end of the buffer.
  std::vector<std::string> blocks{CfgMakeSectionBlock(serverText, "Server")};
  auto prepend = [&blocks](const std::string& text, const std::string& name) {
    blocks.push_back(CfgPrependSectionBlock(std::string(), CfgMakeSectionBlock(text, name)));
  };
  prepend(riv, "RIVorovu");
  std::vector<std::string> params = CfgSplitText(riv);
  for (const auto& e : serverParams) params.push_back(e);
  const ParameterIndex index(params);

  std::vector<ListEntry> list =
      buildSectionList(transport, sourceFile, connectionFile, moduleFile, configFile, haveLaunchFile);
  // The later entries of each name, chained from entry to entry rather than
  // found by a scan of the rest of the list for every entry.
  std::vector<size_t> nextSame(list.size(), list.size());
  {
    // By name: the latest entry seen so far from the end.
    std::vector<size_t> latest;
    IniNameIndex later;
    later.reserve(list.size());
    auto nameAt = [&](uint32_t k) { return std::string_view(list[latest[k]].name); };
    for (size_t i = list.size(); i-- > 0;) {
      const uint32_t k = later.insert(list[i].name, uint32_t(latest.size()), nameAt);
      if (k == latest.size()) {
        latest.push_back(i);
      } else {
        nextSame[i] = latest[k];
        latest[k] = i;
      }
    }
  }
  for (size_t i = 0; i < list.size(); ++i) {
    if (list[i].state == 0) continue;
    std::optional<std::string> first;
    if (int32_t rc = readSectionText(list[i].name, list[i].file, index, &first)) return rc;
    std::string text = first ? *first : CfgJoinText({});
    if (!device.empty() && eq(list[i].name, device)) prepend(text, "Serial Port");
    if (list[i].state == 2) prepend(text, "Transport");
    list[i].state = 0;
    for (size_t j = nextSame[i]; j < list.size(); j = nextSame[j]) {
      if (list[j].state == 0) continue;
      list[j].state = 0;
      std::optional<std::string> more;
      if (int32_t rc = readSectionText(list[j].name, list[j].file, index, &more)) return rc;
      if (more) text = CfgAddMissingEntries(text, *more);
    }
    prepend(text, list[i].name);
  }
  size_t total = 1;
  for (const auto& b : blocks) total += b.size();
  std::string buffer;
  buffer.reserve(total);
  buffer += '\0';
  for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) buffer += *b;
  CfgLoadRecord record{0, nullptr, buffer.data(), buffer.size()};
  return YVEngLoadSession(engine, &record);
}

// A value list: items end at a blank, comma, tab or line feed; the next item
// starts after the next comma.
std::vector<std::string> splitList(const std::string& s) {
  std::vector<std::string> items;
  auto skip = [](char c) { return c == ' ' || c == '\t' || c == '\n'; };
  size_t p = 0;
  while (true) {
    while (p < s.size() && skip(s[p])) ++p;
    if (p >= s.size()) break;
    size_t b = p;
    while (p < s.size() && !skip(s[p]) && s[p] != ',') ++p;
    if (p > b) items.push_back(s.substr(b, p - b));
    size_t comma = s.find(',', p);
    if (comma == std::string::npos) break;
    p = comma + 1;
  }
  return items;
}

bool startsNoCase(const std::string& s, const char* prefix) { return strncasecmp(s.c_str(), prefix, std::strlen(prefix)) == 0; }

int32_t loadDriver(void* engine, const std::string& section, const char* moduleFile) {
  auto name = readKeyOrBuiltin(section.c_str(), "DriverName", 270, moduleFile);
  if (!name) return CLIENT_ERROR_NO_PD_DRIVER_NAME;
  if (eq(*name, "Unsupported")) return CLIENT_ERROR_UNSUPPORTED;
  for (const char* prefix : {"pdc0", "pdc40", "pdc56"}) {
    if (startsNoCase(*name, prefix)) {
      *name = "pdc128" + name->substr(std::strlen(prefix));
      break;
    }
  }
  CfgLoadRecord record{0, name->c_str(), "\0", 2};
  return YVEngLoadPd(engine, &record);
}

int32_t loadAll(void* engine, const char* connectionName, const CfgOverride* overrides, const char* connectionFile,
                const char* moduleFile, const char* configFile, const char* launchFile) {
  RXP_TRACE(kTraceCfg, 1, "CfgIniLoad: Connection %s, Daruvi File %s, Protocol File %s", connectionName,
            connectionFile, moduleFile);
  const char* sourceFile = connectionFile;
  if (launchFile) {
    RXP_TRACE(kTraceCfg, 1, "CfgIniLoad: Rxp File %s", launchFile);
    sourceFile = launchFile;
  } else {
    RXP_TRACE(kTraceCfg, 1, "CfgIniLoad: use Daruvi.ini instead of rxpfile");
  }
  bool telephony = false;
  std::string device;
  std::string transport = readKeyOr(connectionName, "TransportDriver", "", 270, sourceFile);
  if (transport.empty()) {
    device = readKeyOr(connectionName, "DeviceName", "", 60, sourceFile);
    if (!device.empty()) {
      std::string tapi = readKeyOr(connectionName, "TAPIDevice", "Off", 20, sourceFile);
      if (eq(tapi, "On")) {
        transport = "Standard COM Port";
        telephony = true;
      } else {
        transport = readKeyOr(device.c_str(), "TransportDriver", "Standard COM Port", 270, configFile);
      }
    }
  }
  if (transport.empty()) transport = "TCP/IP";
  RXP_TRACE(kTraceCfg, 1, "CfgIniLoad: Protocol Type %s", transport.c_str());

  std::string wd = readKeyOr(connectionName, "WinStationDriver", "RXP 3.0", 270, sourceFile);
  if (wd.empty()) return CLIENT_ERROR_EMPTY_WD_NAME;
  RXP_TRACE(kTraceCfg, 1, "CfgIniLoad: WinStation Type %s", wd.c_str());

  if (int32_t rc = buildCombined(engine, connectionName, overrides, transport, sourceFile, connectionFile,
                                 moduleFile, configFile, launchFile != nullptr))
    return rc;

  if (device.empty()) {
    device = readKeyOrBuiltin(transport.c_str(), "DeviceName", 60, moduleFile).value_or("");
    std::string own = readKeyOr(connectionName, "DeviceName", "", 60, sourceFile);
    if (!own.empty()) device = own;
  }
  RXP_TRACE(kTraceCfg, 1, "CfgIniLoad: Device(%s)", device.c_str());

  if (int32_t rc = loadDriver(engine, transport, moduleFile)) return rc;

  std::vector<std::string> wdSupport =
      splitList(readKeyOrBuiltin(wd.c_str(), "ProtocolSupport", 270, moduleFile).value_or(""));
  std::vector<std::string> tdSupport =
      splitList(readKeyOrBuiltin(transport.c_str(), "ProtocolSupport", 270, moduleFile).value_or(""));
  for (std::string name : wdSupport) {
    if (!isIn(tdSupport, name)) continue;
    if (!SupportRequired(transport.c_str(), connectionName, name.c_str(), device.c_str(), moduleFile, configFile,
                         sourceFile, telephony))
      continue;
    if (eq(name, "Encrypt")) {
      for (const CfgOverride* o = overrides; o && o->key; ++o)
        if (eq(o->key, "EncryptionDLL") && o->value) {
          name = o->value;
          break;
        }
    } else if (eq(name, "Modem") && telephony) {
      name = "TAPIModem";
    }
    if (int32_t rc = loadDriver(engine, name, moduleFile)) return rc;
  }

  auto wdModule = readKeyOrBuiltin(wd.c_str(), "DriverName", 270, moduleFile);
  if (!wdModule) return CLIENT_ERROR_NO_WD_DRIVER_NAME;
  if (eq(*wdModule, "Unsupported")) return CLIENT_ERROR_UNSUPPORTED;
  CfgLoadRecord wdRecord{0, wdModule->c_str(), "\0", 2};
  if (int32_t rc = YVEngLoadWd(engine, &wdRecord)) return rc;

  std::vector<std::string> vds =
      splitList(readKeyOrBuiltin(wd.c_str(), "VirtualDriver", 270, moduleFile).value_or(""));
  for (const auto& vd : vds) {
    RXP_TRACE(kTraceCfg, 1, "CfgIniLoad: vdSection(%s)", vd.c_str());
    auto firstThree = [](std::string v) { return v.substr(0, 3); };
    bool skip = false;
    if (eq(vd, "ClientAudio")) {
      const CfgOverride* ov = nullptr;
      for (const CfgOverride* o = overrides; o && o->key; ++o)
        if (eq(o->key, "ClientAudio")) {
          ov = o;
          break;
        }
      if (ov) skip = !eq(firstThree(ov->value ? ov->value : ""), "On");
      else skip = eq(firstThree(readKeyOr(connectionName, "ClientAudio", "Off", 4, sourceFile)), "Off");
    } else {
      static const char* const kSwitches[][2] = {{"ClientManagement", "UpdatesAllowed"},
                                                 {"ClientComm", "COMAllowed"},
                                                 {"ClientPrinterPort", "CPMAllowed"},
                                                 {"ClientPrinterQueue", "VSLAllowed"},
                                                 {"ClientDrive", "CDMAllowed"}};
      for (const auto& sw : kSwitches)
        if (eq(vd, sw[0])) skip = eq(readKeyOr("RIVorovu", sw[1], "On", 4, sourceFile), "Off");
    }
    if (skip) continue;
    std::string nameKey = readKeyOr(vd.c_str(), "DriverNameAlt", "DriverName", 20, configFile);
    auto module = readKeyOrBuiltin(vd.c_str(), nameKey.c_str(), 270, moduleFile);
    int32_t rc;
    if (!module) rc = CLIENT_ERROR_NO_VD_MODULE_NAME;
    else if (eq(*module, "Unsupported")) rc = CLIENT_ERROR_UNSUPPORTED;
    else {
      CfgLoadRecord record{0, module->c_str(), "\0", 2};
      rc = YVEngLoadVd(engine, &record);
    }
    if (rc != 0 && rc != CLIENT_ERROR_UNSUPPORTED && rc != CLIENT_ERROR_VD_SKIPPED) return rc;
  }
  return 0;
}

}  // namespace

std::vector<std::string> CfgSplitText(const std::string& text) {
  std::vector<std::string> entries;
  size_t p = 0;
  while (p < text.size() && text[p] != '\0') {
    size_t e = text.find('\0', p);
    if (e == std::string::npos) e = text.size();
    entries.push_back(text.substr(p, e - p));
    p = e + 1;
  }
  return entries;
}

std::string CfgJoinText(const std::vector<std::string>& entries) {
  size_t total = 2;
  for (const auto& e : entries) total += e.size() + 1;
  std::string t;
  t.reserve(total);
  for (const auto& e : entries) {
    t += e;
    t += '\0';
  }
  if (entries.empty()) t += '\0';
  t += '\0';
  return t;
}

std::string CfgAddMissingEntries(const std::string& base, const std::string& extra) {
  std::vector<std::string> out = CfgSplitText(base);
  // Whether the base has a value for a key, as the in-memory look-up finds
  // it (the first entry of the key, trimmed; comments passed over), by hash.
  std::unordered_map<std::string, bool> baseHasValue;
  for (const auto& e : out) {
    size_t eqPos = e.find('=');
    if (eqPos == std::string::npos) continue;
    size_t kb = e.find_first_not_of(" \t"), ke = e.find_last_not_of(" \t", eqPos == 0 ? 0 : eqPos - 1);
    std::string key = kb < eqPos && ke != std::string::npos && ke >= kb ? e.substr(kb, ke - kb + 1) : std::string();
    if (!key.empty() && (key[0] == '#' || key[0] == ';')) continue;
    bool value = e.find_first_not_of(" \t", eqPos + 1) != std::string::npos;
    baseHasValue.emplace(lowerKey(key), value);
  }
  for (const auto& e : CfgSplitText(extra)) {
    size_t eqPos = e.find('=');
    if (eqPos == std::string::npos) continue;
    size_t b = e.find_first_not_of(" \t");
    std::string key = e.substr(b, eqPos - b);
    size_t cut = key.find_first_of(" \t");
    if (cut != std::string::npos) key.resize(cut);
    auto it = baseHasValue.find(lowerKey(key));
    if (it == baseHasValue.end() || !it->second) out.push_back(e);
  }
  return CfgJoinText(out);
}

std::string CfgMakeSectionBlock(const std::string& text, const std::string& name) {
  std::string block = "[" + name + "]0";
  block += '\0';
  block += text;
  return block;
}

std::string CfgPrependSectionBlock(const std::string& buffer, const std::string& block) {
  size_t close = block.find(']');
  size_t headerEnd = block.find('\0');
  // The entries up to the first empty one, each with its NUL: the text up
  // to the end of the last of them, whose NULs are already there.
  const size_t from = headerEnd + 1;  // no NUL: the whole block, as a split of it reads
  size_t p = from, bytes = 0;
  while (p < block.size() && block[p] != '\0') {
    size_t e = block.find('\0', p);
    if (e == std::string::npos) e = block.size();
    bytes = e - from;
    p = e + 1;
  }
  const bool any = p > from;
  std::string out = block.substr(0, close + 1);
  out += std::to_string(bytes + (any ? 1 : 0) + 1);
  out.reserve(out.size() + bytes + 2 + buffer.size());
  out += '\0';
  out.append(block, from, bytes);
  if (any) out += '\0';
  out += buffer;
  return out;
}

size_t CfgTextLength(const char* text) {
  if (!text) return 0;
  size_t n = 0;
  while (text[n] != '\0' || text[n + 1] != '\0') ++n;
  return n + 2;
}

std::string CfgSetTextEntry(const std::string& text, const std::string& key, const std::string& value) {
  std::vector<std::string> entries = CfgSplitText(text);
  for (auto& e : entries) {
    size_t eqPos = e.find('=');
    if (eqPos != std::string::npos && eq(e.substr(0, eqPos), key)) {
      e = key + "=" + value;
      return CfgJoinText(entries);
    }
  }
  entries.push_back(key + "=" + value);
  return CfgJoinText(entries);
}

namespace {

// Header at p: fills name and offset; false when malformed.
bool parseHeader(const char* p, size_t avail, std::string* name, size_t* offset, size_t* headerLen) {
  if (avail < 3 || p[0] != '[') return false;
  const void* nul = std::memchr(p, '\0', avail);
  if (!nul) return false;
  size_t len = size_t(static_cast<const char*>(nul) - p);
  const char* close = static_cast<const char*>(std::memchr(p, ']', len));
  if (!close) return false;
  *name = std::string(p + 1, close);
  size_t n = 0;
  for (const char* d = close + 1; d < p + len; ++d) {
    if (*d < '0' || *d > '9') return false;
    n = n * 10 + size_t(*d - '0');
    if (n > avail) return false;
  }
  *offset = n;
  *headerLen = len;
  return true;
}

}  // namespace

size_t CfgCombinedLength(const char* buffer, size_t limit) {
  if (!buffer || limit < 2 || buffer[0] != '\0') return 0;
  size_t pos = 1;
  while (pos < limit) {
    std::string name;
    size_t offset = 0, headerLen = 0;
    if (!parseHeader(buffer + pos, limit - pos, &name, &offset, &headerLen)) return 0;
    size_t nulPos = pos + headerLen;
    if (offset == 0) {
      // Last section: its entries end with the extra NUL.
      for (size_t q = nulPos; q + 1 < limit; ++q)
        if (buffer[q] == '\0' && buffer[q + 1] == '\0') return q + 2;
      return 0;
    }
    pos = nulPos + offset;
  }
  return 0;
}

const char* CfgFindSection(const char* sections, size_t length, const char* name) {
  size_t pos = 0;
  while (sections && pos < length) {
    std::string n;
    size_t offset = 0, headerLen = 0;
    if (!parseHeader(sections + pos, length - pos, &n, &offset, &headerLen)) return nullptr;
    if (eq(n, name)) return sections + pos + headerLen + 1;
    if (offset == 0) return nullptr;
    pos += headerLen + offset;
  }
  return nullptr;
}

namespace {
std::string lowerName(std::string n) {
  for (char& c : n) c = char(std::tolower(static_cast<unsigned char>(c)));
  return n;
}
}  // namespace

void CfgSectionIndex::build(const char* sections, size_t length) {
  clear();
  sections_ = sections;
  size_t pos = 0;
  // The same walk as CfgFindSection's: the first section of a name wins, and
  // nothing past a header that does not parse is found.
  while (sections && pos < length) {
    std::string n;
    size_t offset = 0, headerLen = 0;
    if (!parseHeader(sections + pos, length - pos, &n, &offset, &headerLen)) return;
    first_.try_emplace(lowerName(std::move(n)), pos + headerLen + 1);
    if (offset == 0) return;
    pos += headerLen + offset;
  }
}

void CfgSectionIndex::clear() {
  sections_ = nullptr;
  first_.clear();
}

const char* CfgSectionIndex::find(const char* name) const {
  if (!sections_ || !name) return nullptr;
  auto it = first_.find(lowerName(name));
  return it == first_.end() ? nullptr : sections_ + it->second;
}

std::vector<std::string> CfgSectionNames(const char* sections, size_t length) {
  std::vector<std::string> names;
  size_t pos = 0;
  while (sections && pos < length) {
    std::string n;
    size_t offset = 0, headerLen = 0;
    if (!parseHeader(sections + pos, length - pos, &n, &offset, &headerLen)) break;
    names.push_back(n);
    if (offset == 0) break;
    pos += headerLen + offset;
  }
  return names;
}

int SupportRequired(const char* transport, const char* connectionName, const char* pdName, const char* device,
                    const char* moduleFile, const char* configFile, const char* sourceFile, int telephony) {
  std::string value;
  if (eq(pdName, "Modem")) {
    value = telephony ? "On" : readKeyOr(device, "Modem", "", 10, configFile);
  } else {
    value = readKeyOrBuiltin(transport, pdName, 10, moduleFile).value_or("");
    std::string own = readKeyOr(connectionName, pdName, "", 10, sourceFile);
    if (!own.empty()) value = own;
  }
  int yes = strncasecmp(value.c_str(), "On", 2) == 0;
  RXP_TRACE(kTraceCfg, 1, "SupportRequired: %s support needed? %s", pdName, yes ? "Yes" : "No");
  return yes;
}

int32_t CfgIniLoad(void* engine, const char* connectionName, const CfgOverride* overrides,
                   const char* connectionFile, const char* moduleFile, const char*, const char* configFile,
                   const char* launchFile) {
  if (!connectionName) connectionName = "";
  int32_t rc = loadAll(engine, connectionName, overrides, connectionFile, moduleFile, configFile, launchFile);
  if (rc != 0) YVEngUnloadDrivers(engine);
  return rc;
}

int32_t YVEngLoadPd(void*, const CfgLoadRecord* r) {
  RXP_TRACE(kTraceCfg, 1, "YVEngLoadPd: %s", r->moduleName);
  observe("PD", r->moduleName);
  return 0;
}
int32_t YVEngLoadWd(void*, const CfgLoadRecord* r) {
  RXP_TRACE(kTraceCfg, 1, "YVEngLoadWd: %s", r->moduleName);
  observe("WD", r->moduleName);
  return 0;
}
int32_t YVEngLoadVd(void*, const CfgLoadRecord* r) {
  RXP_TRACE(kTraceCfg, 1, "YVEngLoadVd: %s", r->moduleName);
  observe("VD", r->moduleName);
  return 0;
}
int32_t YVEngUnloadDrivers(void*) {
  RXP_TRACE(kTraceCfg, 1, "YVEngUnloadDrivers");
  observe("UNLOAD", nullptr);
  return 0;
}
void CfgIniLoad_setObserver(CfgLoadObserver o) { observer() = std::move(o); }
int32_t CfgIniUnload() { return 0; }
