/*
 * Filters log messages and passes them to a backend, keeps the log settings in the host
 * preferences, and packs the logs with support details into a zip. The C entry points work on one
 * global manager pointer. Most of them set it up on first use, and messages are dropped by switch,
 * level and category before the manager forwards them. Support entries gather in a preferences
 * dictionary, which is written out as a text file before the log folder is zipped.
 */
#include "runtime/log/orv_log.h"

#include <fcntl.h>
#include <minizip/zip.h>
#include <strings.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/utsname.h>
#include <syslog.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "base/log_hook.h"
#include "base/xml_escape.h"
#include "platform/atomic_file.h"
#include "platform/host_paths.h"
#include "platform/host_prefs.h"
#include "platform/private_files.h"
#include "platform/thread.h"
#include "runtime/log/orv_log_backend.h"

namespace fs = std::filesystem;

namespace {

constexpr const char* kKeyInitialized = "orvLoggerInitialized";
constexpr const char* kKeyLevel = "orvLoggerDictKeyLogLevel";
constexpr const char* kKeyMode = "orvLoggerDictKeyMode";
constexpr const char* kKeyMaxSize = "orvLoggerDictKeyMaxFileSize";
constexpr const char* kKeyMaxCount = "orvLoggerDictKeyMaxFileCount";
constexpr const char* kKeyEnabled = "orvLoggerDictKeyLogEnabled";
constexpr const char* kKeySupportInfo = "orvLoggerDictKeySupportInfo";

// Null until OrvLoggerInitialize has succeeded once. The entry points load it without taking
// g_initMu.
std::atomic<OrvLogManager*> g_manager{nullptr};
std::mutex g_initMu;

// Guards the three strings below, which setBundleInfo writes and the support text copies.
std::mutex g_bundleMu;
std::string g_displayName, g_shortVersion, g_buildVersion;

platform::HostPrefs& prefs() { return platform::HostPrefs::standard(); }

// The format may hold up to two %s, filled by a and then b; surplus arguments are ignored.
void systemLog(const char* fmt, const std::string& a = {}, const std::string& b = {}) {
  ::syslog(LOG_NOTICE, fmt, a.c_str(), b.c_str());
}

std::string supportFileName(const char* name) {
  std::string n = name;
  // "AppInfo.txt" becomes "OrvLog_AppInfo.txt" and a name with the prefix is kept, so writing and
  // removing reach the same file under either form.
  if (n.rfind("OrvLog_", 0) != 0) n = "OrvLog_" + n;
  return n;
}

// Appends one value to out and calls itself for the members of objects and arrays, so nesting in
// the JSON becomes nesting in the XML.
void plistValue(const nlohmann::json& v, std::string& out) {
  if (v.is_object()) {
    out += "<dict>";
    for (auto it = v.begin(); it != v.end(); ++it) {
      out += "<key>" + base::xmlEscape(it.key()) + "</key>";
      plistValue(it.value(), out);
    }
    out += "</dict>";
  } else if (v.is_array()) {
    out += "<array>";
    for (const auto& e : v) plistValue(e, out);
    out += "</array>";
  } else if (v.is_boolean()) {
    out += v.get<bool>() ? "<true/>" : "<false/>";
  } else if (v.is_number_integer()) {
    // Tested before is_number, which also holds for integers and would turn 5 into a real.
    out += "<integer>" + v.dump() + "</integer>";
  } else if (v.is_number()) {
    out += "<real>" + v.dump() + "</real>";
  } else if (v.is_string()) {
    out += "<string>" + base::xmlEscape(v.get<std::string>()) + "</string>";
  } else {
    // A property list has no null, so null and other leftover kinds become an empty string.
    out += "<string></string>";
  }
}

std::string propertyList(const nlohmann::json& v) {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
      "<plist version=\"1.0\">";
  plistValue(v, out);
  return out + "</plist>\n";
}

base::Error loggerError(long code) {
  static const char* texts[] = {"Unknown error while writing config information.",
                                "Invalid data type passed for configInfo.", "Input file name can not be nil.",
                                "Input data can not be nil."};
  // Codes run from 100 to 103 and index the texts: 102 picks the third. A new code needs its text
  // added in the same place.
  return base::Error(OrvLogManager::kErrorDomain, code, texts[code - 100]);
}

}  // namespace

// --- C entry points ----------------------------------------------------------

extern "C" void OrvLogV(const char* tag, int level, int category, const char* file, const char* function, int line,
                        const char* format, va_list args) {
  // The first message sets the logger up. While the preferences are not available the pointer
  // stays null, and the message is dropped below.
  if (!g_manager.load()) OrvLogManager::OrvLoggerInitialize();
  OrvLogManager* m = g_manager.load();
  if (!m || !tag || !format) return;
  // With log level 4, levels 1 to 4 pass. Log level 0 lets nothing through.
  if (!m->enabled() || level < 1 || level > m->logLevel()) return;
  // Category 1 stops at level 5, however high the log level is set.
  if (category == 1 && level >= 6) return;
  m->logMessageFromModule(tag, level, file, function, line, format, args);
}

extern "C" void OrvLog(const char* tag, int level, int category, const char* file, const char* function, int line,
                       const char* format, ...) {
  va_list args;
  va_start(args, format);
  OrvLogV(tag, level, category, file, function, line, format, args);
  va_end(args);
}

// Runs expr with the manager as m, after trying to set one up. A return inside expr leaves the
// calling function, so the getters reach their own return 0 only without a manager.
#define ORV_WITH_MANAGER(expr)                                      \
  do {                                                              \
    if (!g_manager.load()) OrvLogManager::OrvLoggerInitialize();    \
    if (OrvLogManager* m = g_manager.load()) {                      \
      expr;                                                         \
    }                                                               \
  } while (0)

extern "C" void OrvLogSetLogLevel(int level) {
  ORV_WITH_MANAGER(m->setLogLevel(level));
  OrvLogManager::synchronizeUserDefaults();
}
extern "C" void OrvLogSetLoggingMode(int mode) {
  ORV_WITH_MANAGER(m->setLoggingMode(mode));
  OrvLogManager::synchronizeUserDefaults();
}
extern "C" void OrvLogSetMaxLogFileSizeInMB(int megabytes) {
  ORV_WITH_MANAGER(m->setMaxLogFileSizeInMB(megabytes));
  OrvLogManager::synchronizeUserDefaults();
}
extern "C" void OrvLogSetMaxLogFileCount(int count) {
  ORV_WITH_MANAGER(m->setMaxLogFileCount(count));
  OrvLogManager::synchronizeUserDefaults();
}
extern "C" int OrvLogGetLogLevel(void) {
  ORV_WITH_MANAGER(return m->logLevel());
  return 0;
}
extern "C" int OrvLogGetLoggingMode(void) {
  ORV_WITH_MANAGER(return m->loggingMode());
  return 0;
}
extern "C" int OrvLogGetMaxLogFileSizeInMB(void) {
  ORV_WITH_MANAGER(return m->maxLogFileSizeInMB());
  return 0;
}
extern "C" int OrvLogGetMaxLogFileCount(void) {
  ORV_WITH_MANAGER(return m->maxLogFileCount());
  return 0;
}
extern "C" void OrvLogFlush(void) {
  // Does not set the logger up: without a manager the call does nothing.
  if (g_manager.load()) OrvLogDispatcher::shared().flush();
}

// --- manager -----------------------------------------------------------------

OrvLogManager& OrvLogManager::sharedInstance() {
  // Lives to the end of the process: messages may come from any thread.
  static OrvLogManager* instance = new OrvLogManager();
  return *instance;
}

OrvLogManager* OrvLogManager::current() { return g_manager.load(); }

void OrvLogManager::OrvLoggerInitialize() {
  // The pointer stays unset here, so a later log call tries again.
  if (!isUserDefaultsAvailable()) {
    systemLog("User preferences are not yet available. Returning from Logger initializer..");
    return;
  }
  // First calls from several threads run one after another. One that waited finds the stored
  // manager further down and applies the settings to it again.
  std::lock_guard<std::mutex> lock(g_initMu);
  // Code below the logger (base) logs through this entry.
  base::setLogHook([](const char* tag, int level, int category, const char* function, const char* message) {
    // The message goes through "%s", so percent signs in it are not read as format directives.
    // This entry has no file or line to give.
    if (OrvLogGetLogLevel() >= level) OrvLog(tag, level, category, "", function, 0, "%s", message);
  });
  auto& p = prefs();
  // The defaults of a first start and the manager's own settings below go
  // to the file in one write.
  platform::HostPrefs::Batch batch(p);
  int level, mode, size, count;
  bool enabled;
  // The marker tells a first start from later ones. On later starts a setting that is missing by
  // itself still gets its default.
  if (p.boolean(kKeyInitialized)) {
    level = static_cast<int>(p.integer(kKeyLevel, defaultLogLevel()));
    mode = static_cast<int>(p.integer(kKeyMode, defaultLogMode()));
    size = static_cast<int>(p.integer(kKeyMaxSize, 2));
    count = static_cast<int>(p.integer(kKeyMaxCount, 5));
    enabled = p.boolean(kKeyEnabled, true);
  } else {
    level = defaultLogLevel();
    mode = defaultLogMode();
    size = 2;
    count = 5;
    enabled = true;
    p.setInteger(kKeyLevel, level);
    p.setInteger(kKeyMode, mode);
    p.setInteger(kKeyMaxSize, size);
    p.setInteger(kKeyMaxCount, count);
    p.setBool(kKeyEnabled, enabled);
    p.setBool(kKeyInitialized, true);
  }
  // A repeated call keeps the published manager. Otherwise an instance from
  // getWrapperLoggerInstance goes before the built-in one.
  OrvLogManager* m = g_manager.load();
  if (!m) m = getWrapperLoggerInstance();
  if (!m) m = &sharedInstance();
  // The setters skip values equal to the current ones, so only differences are written to the
  // preferences.
  m->setEnabled(enabled);
  m->setLoggingMode(mode);
  m->setLogLevel(level);
  m->setMaxLogFileCount(count);
  m->setMaxLogFileSizeInMB(size);
  m->setLoggerType(1);
  // Stored last, so on a first start no other thread sees the manager before its settings are
  // applied.
  g_manager.store(m);
}

// Starts at level 4, writing to file only, switched on, with five files of 2 MB.
OrvLogManager::OrvLogManager() : OrvLogManager("Diagnostics", "", 4, 1, true, 2, 5, 1) {}

OrvLogManager::OrvLogManager(const std::string& loggerName, const std::string& appName)
    : OrvLogManager(loggerName, appName, 4, 1, true, 2, 5, 1) {}

OrvLogManager::OrvLogManager(const std::string& loggerName, const std::string& appName, int logLevel, int mode,
                             bool enabled, int maxLogFileSizeInMB, int maxLogFileCount, int loggerType)
    : level_(logLevel),
      mode_(mode),
      maxCount_(maxLogFileCount),
      maxSizeMB_(maxLogFileSizeInMB),
      loggerType_(loggerType),
      enabled_(enabled) {
  std::string name = loggerName.empty() ? "DefaultLogger" : loggerName;
  // The starting values go straight to the members and the backend. They are neither clamped nor
  // written to the preferences, unlike in the setters.
  backend_ = std::make_shared<OrvLogBackendWrapper>(name, appName, loggerType);
  backend_->setEnabled(enabled);
  backend_->setLogLevel(logLevel);
  backend_->setMaxLogFileCount(maxLogFileCount);
  backend_->setMaxLogFileSizeInMB(maxLogFileSizeInMB);
  backend_->setLoggingMode(mode);
}

OrvLogManager::~OrvLogManager() = default;

void OrvLogManager::setLogLevel(int level) {
  if (level == level_) return;
  // 20 is kept as 15 and -3 as 0, and at 0 no message passes OrvLogV.
  level_ = std::clamp(level, 0, 15);
  prefs().setInteger(kKeyLevel, level_);
}

void OrvLogManager::setLoggingMode(int mode) {
  // A mode needs at least one target bit: 1 file, 2 console, 4 remote. A mode of 0 leaves the old
  // one in force; switching the log off is setEnabled's part.
  if ((mode & 7) == 0 || mode == mode_ || !backend_) return;
  mode_ = mode;
  prefs().setInteger(kKeyMode, mode_);
  backend_->setLoggingMode(mode);
}

void OrvLogManager::setEnabled(bool enabled) {
  if (enabled == enabled_ || !backend_) return;
  enabled_ = enabled;
  prefs().setBool(kKeyEnabled, enabled_);
  backend_->setEnabled(enabled);
}

void OrvLogManager::setMaxLogFileCount(int count) {
  if (count == maxCount_ || !backend_) return;
  // The clamped count is what gets stored and forwarded: 12 becomes 8.
  maxCount_ = std::clamp(count, 0, 8);
  prefs().setInteger(kKeyMaxCount, maxCount_);
  backend_->setMaxLogFileCount(maxCount_);
}

void OrvLogManager::setMaxLogFileSizeInMB(int mb) {
  if (mb == maxSizeMB_ || !backend_) return;
  // Same pattern with a range of 0 to 5, so a request for 10 MB gives 5.
  maxSizeMB_ = std::clamp(mb, 0, 5);
  prefs().setInteger(kKeyMaxSize, maxSizeMB_);
  backend_->setMaxLogFileSizeInMB(maxSizeMB_);
}

void OrvLogManager::logMessageFromModule(const char* tag, int level, const char* file, const char* function,
                                         int line, const char* format, va_list args) {
  // The callee may consume args, so a caller must not read from the list again after this call.
  if (backend_) backend_->logMessageFromModule(tag, level, file, function, line, format, args);
}

void OrvLogManager::logMessageFromModuleV(const char* tag, int level, const char* file, const char* function,
                                          int line, const char* format, ...) {
  va_list args;
  va_start(args, format);
  logMessageFromModule(tag, level, file, function, line, format, args);
  va_end(args);
}

void OrvLogManager::rollCurrentLogFile() {
  if (backend_) backend_->rollCurrentLogFile();
}

std::string OrvLogManager::logTargetStringFromMode(int mode) {
  // Indexed by the target bits: mode 3 is 1 + 2, which gives "file,console".
  static const char* texts[] = {"", "file", "console", "file,console", "remote", "file,remote", "console,remote",
                                "file,console,remote"};
  if (mode >= 0 && mode <= 7) return texts[mode];
  ::syslog(LOG_NOTICE, "%s: Invalid mode:%d", "+[OrvLogManager logTargetStringFromMode:]", mode);
  return "";
}

int OrvLogManager::logTargetFromString(const char* text) {
  if (!text) return 1;
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  int mode = 0;
  // Searches for the words anywhere, in any case: "Console+File" gives 3. A text with neither
  // word, like a null one, answers 1, the file target.
  if (lower.find("file") != std::string::npos) mode |= 1;
  if (lower.find("console") != std::string::npos) mode |= 2;
  return mode ? mode : 1;
}

std::optional<std::string> OrvLogManager::currentThreadNum() {
  // This platform's thread description: "<NSThread: 0x...>{number = N, name = ...}".
  std::string description = "{num = " + std::to_string(::syscall(SYS_gettid)) + "}";
  size_t at = description.find("num = ");
  if (at == std::string::npos) return std::nullopt;
  std::string rest = description.substr(at + 6);
  if (rest.empty()) return std::nullopt;
  // Drops the closing brace: "{num = 1234}" has become "1234}" and ends as "1234".
  return rest.substr(0, rest.size() - 1);
}

void OrvLogManager::synchronizeUserDefaults() {
  // Host preferences are written through on every change.
}

std::optional<std::string> OrvLogManager::logsDirectory() {
  fs::path dir = platform::HostPaths::privateFiles() / "OrvaneLogs";
  std::error_code ec;
  // The folder is made on demand, so callers can write into it right away. The second test also
  // requires that the path really is a directory.
  if (!platform::makePrivateDirectories(dir) || !fs::is_directory(dir, ec)) {
    ::syslog(LOG_NOTICE, "Error creating logsDirectory: %s", std::strerror(errno));
    return std::nullopt;
  }
  return dir.string();
}

std::optional<std::string> OrvLogManager::diagnosticsLogsDirectory() {
  auto root = logsDirectory();
  if (!root) return std::nullopt;
  // Names the subfolder without making it; only the root above it is created.
  return (fs::path(*root) / "Diagnostics").string();
}

std::string OrvLogManager::compressedLogFilePath() {
  // The archive lies beside the log folder, not in it, so zipping the folder does not take in the
  // archive itself.
  return (platform::HostPaths::privateFiles() / "OrvaneLogs.zip").string();
}

void OrvLogManager::setBundleInfo(const std::string& displayName, const std::string& shortVersion,
                                  const std::string& buildVersion) {
  // Call this before the support text is first asked for. That text is built once, and names set
  // later do not reach it.
  std::lock_guard<std::mutex> lock(g_bundleMu);
  g_displayName = displayName;
  g_shortVersion = shortVersion;
  g_buildVersion = buildVersion;
}

std::string OrvLogManager::machineName() {
  // The static is filled on the first call, also when several threads arrive together, and is
  // empty if uname fails.
  static const std::string name = [] {
    struct utsname u{};
    return ::uname(&u) == 0 ? std::string(u.machine) : std::string();
  }();
  return name;
}

namespace {
std::once_flag g_appInfoOnce;
std::string g_appInfo;
}  // namespace

void OrvLogManager::collectAppSpecificInfo() {
  // Builds the text once per process. After that g_appInfo no longer changes, so appSpecificInfo
  // can read it without a lock.
  std::call_once(g_appInfoOnce, [] {
    std::string name, version, build;
    {
      // Held just long enough to copy the names, not during the system calls below.
      std::lock_guard<std::mutex> lock(g_bundleMu);
      name = g_displayName.empty() ? OrvLogDefaultAppName() : g_displayName;
      version = g_shortVersion.empty() ? "Unknown version" : g_shortVersion;
      build = g_buildVersion;
    }
    struct utsname u{};
    ::uname(&u);
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    // With version 1.2 and build 34 the line ends in "(1.2 (34))".
    g_appInfo = "Application: " + name + " (" + version + " (" + build + "))\n";
    g_appInfo += "Hardware model : " + machineName() + "\n";
    g_appInfo += std::string("iOS Version : ") + u.release + "\n";
    g_appInfo += std::string("Device name : ") + host + "\n";
    g_appInfo += std::string("Device model : ") + u.sysname + "\n";
    g_appInfo += "OrvaneLogger SDK version: 2.2\n";
  });
}

std::string OrvLogManager::appSpecificInfo() {
  collectAppSpecificInfo();
  return g_appInfo;
}

void OrvLogManager::writeAppSpecificInfo() {
  std::string text = appSpecificInfo();
  auto info = prefs().value(kKeySupportInfo);
  if (info && info->is_object()) {
    for (auto it = info->begin(); it != info->end(); ++it) {
      // Strings are added without quotes; other values appear as their JSON text, so true gives
      // "key : true".
      std::string v = it.value().is_string() ? it.value().get<std::string>() : it.value().dump();
      text += it.key() + " : " + v + "\n";
    }
  }
  base::Error error;
  // A failure is only logged, so zipping goes on without this file.
  if (!writeConfigInfoToSupportBundle(text, "AppInfo.txt", &error))
    ::syslog(LOG_NOTICE, "%s: Error writing app specific info: %s", "+[OrvLogManager writeAppSpecificInfo]",
             error.description().c_str());
}

bool OrvLogManager::writeConfigInfoToSupportBundle(const OrvLogConfigInfo& data, const char* fileName,
                                                   base::Error* error) {
  // Fills the error when the caller passed one and answers false, so each failure below is a
  // single return.
  auto fail = [&](long code) {
    if (error) *error = loggerError(code);
    return false;
  };
  if (!fileName) return fail(102);
  // The empty alternative of the variant plays the part of nil data.
  if (std::holds_alternative<std::monostate>(data)) return fail(103);
  auto dir = logsDirectory();
  if (!dir) return fail(100);
  fs::path path = fs::path(*dir) / supportFileName(fileName);
  if (const auto* text = std::get_if<std::string>(&data)) {
    // An empty answer means success; otherwise it holds the reason, which is reduced to code 100
    // here. Mode 0600 keeps the file to its owner.
    std::string why = platform::writeFileAtomically(path, *text, 0600);
    if (!why.empty()) return fail(100);
    return true;
  }
  if (const auto* bytes = std::get_if<std::vector<uint8_t>>(&data)) {
    if (!platform::writeFileAtomically(path, std::span<const uint8_t>(*bytes), 0600).empty()) return fail(100);
    return true;
  }
  const auto& json = std::get<nlohmann::json>(data);
  // A property list is written for an array or an object only; a bare number or string gives code
  // 101.
  if (!json.is_array() && !json.is_object()) return fail(101);
  if (!platform::writeFileAtomically(path, propertyList(json), 0600).empty()) return fail(100);
  return true;
}

bool OrvLogManager::removeConfigFileFromSupportBundleWithName(const char* fileName, base::Error* error) {
  if (!fileName) {
    if (error) *error = loggerError(102);
    return false;
  }
  auto dir = logsDirectory();
  if (!dir) return false;
  std::error_code ec;
  // Also false when there was no such file. The error object is filled for a null name only.
  return fs::remove(fs::path(*dir) / supportFileName(fileName), ec);
}

bool OrvLogManager::addStringToSupportBundle(const char* text, const std::string& key) {
  if (key.empty() || !text) return false;
  // The double braces make an object with one pair, as the callee refuses other kinds. Passing
  // false keeps the entries already stored.
  return addDictionaryToSupportBundle(nlohmann::json{{key, text}}, false);
}

bool OrvLogManager::addDictionaryToSupportBundle(const nlohmann::json& dict, bool clearExistingEntries) {
  if (!dict.is_object()) return false;
  try {
    nlohmann::json merged = nlohmann::json::object();
    auto stored = prefs().value(kKeySupportInfo);
    // Starts from the stored entries unless they are to be cleared. Stored {a:1, b:2} with {b:3}
    // added gives {a:1, b:3}.
    if (!clearExistingEntries && stored && stored->is_object()) merged = *stored;
    for (auto it = dict.begin(); it != dict.end(); ++it) merged[it.key()] = it.value();
    prefs().set(kKeySupportInfo, merged);
    synchronizeUserDefaults();
    return true;
  } catch (const std::exception& e) {
    ::syslog(LOG_NOTICE, "Exception while adding dictionary to Support bundle: %s", e.what());
    return false;
  }
}

bool OrvLogManager::createZippedLogFiles(const std::string& folder, const std::string& zipPath) {
  std::vector<fs::path> files;
  std::error_code ec;
  // An empty or missing folder is no failure: the list stays empty and an archive without entries
  // is made.
  if (!folder.empty() && fs::is_directory(folder, ec)) {
    for (auto it = fs::recursive_directory_iterator(folder, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_regular_file(ec)) files.push_back(it->path());
  }
  // Directory iteration has no fixed order; sorting gives the same entry order for the same files.
  std::sort(files.begin(), files.end());
  // Made private first; the archive writer then truncates it in place.
  int fd = ::open(zipPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  // The mode given to open counts for a new file only, so the fchmod below also narrows an archive
  // left from an earlier run.
  if (fd < 0) return false;
  ::fchmod(fd, 0600);
  ::close(fd);
  zipFile zip = zipOpen64(zipPath.c_str(), APPEND_STATUS_CREATE);
  if (!zip) return false;
  bool ok = true;
  for (const auto& f : files) {
    std::ifstream in(f, std::ios::binary);
    // A log that cannot be opened is left out without failing the archive, while errors of the zip
    // writer make the result false.
    if (!in) continue;
    // Entries are named relative to the folder with forward slashes, such as "Diagnostics/a.log",
    // so no device path ends up in the archive.
    std::string relative = fs::relative(f, folder, ec).generic_string();
    zip_fileinfo info{};
    // The final 1 turns on zip64 for the entry, which allows sizes beyond 4 GB.
    if (zipOpenNewFileInZip64(zip, relative.c_str(), &info, nullptr, 0, nullptr, 0, nullptr, Z_DEFLATED,
                              Z_DEFAULT_COMPRESSION, 1) != ZIP_OK) {
      ok = false;
      continue;
    }
    char buf[65536];
    while (in) {
      in.read(buf, sizeof buf);
      // The last read usually ends short and sets the stream's fail state, yet its bytes still
      // have to be written. The count decides, not the state.
      std::streamsize n = in.gcount();
      if (n > 0 && zipWriteInFileInZip(zip, buf, static_cast<unsigned>(n)) != ZIP_OK) ok = false;
    }
    if (zipCloseFileInZip(zip) != ZIP_OK) ok = false;
  }
  // zipClose stands first so that the archive is closed even when an entry failed.
  return zipClose(zip, nullptr) == ZIP_OK && ok;
}

std::optional<nlohmann::json> OrvLogManager::createZippedLogFiles() {
  // The support text and the flush come before the folder is listed; otherwise the archive could
  // lack the details and messages still queued.
  writeAppSpecificInfo();
  if (g_manager.load()) OrvLogDispatcher::shared().flush();
  auto dir = logsDirectory();
  std::string zipPath = compressedLogFilePath();
  // Without a log folder an empty path is passed on, which gives an empty archive rather than no
  // answer.
  if (!createZippedLogFiles(dir.value_or(std::string()), zipPath)) return std::nullopt;
  return nlohmann::json{{"orvCompressedLogFolderPath", zipPath},
                        {"orvCompressedLogFolderMimeType", "application/zip"},
                        {"orvCompressedLogFolderName", "OrvaneLogs.zip"}};
}
