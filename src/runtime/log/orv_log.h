#pragma once
// The application logger: one plain function callable from every part of the
// application (and from C), the process-wide manager that keeps the logging
// settings in the host preferences, and the diagnostics bundle.

#include <stdarg.h>

#ifdef __cplusplus
extern "C" {
#endif

// Levels 1 CRITICAL .. 15 DEBUG10. Category 1 ordinary messages (never
// written at levels 6 and above), 2 method traces. "%@" takes a
// NUL-terminated description text.
void OrvLog(const char* tag, int level, int category, const char* file, const char* function, int line,
            const char* format, ...);
void OrvLogV(const char* tag, int level, int category, const char* file, const char* function, int line,
             const char* format, va_list args);

void OrvLogSetLogLevel(int level);
void OrvLogSetLoggingMode(int mode);
void OrvLogSetMaxLogFileSizeInMB(int megabytes);
void OrvLogSetMaxLogFileCount(int count);
int OrvLogGetLogLevel(void);
int OrvLogGetLoggingMode(void);
int OrvLogGetMaxLogFileSizeInMB(void);
int OrvLogGetMaxLogFileCount(void);
// Waits until every message logged so far has been written.
void OrvLogFlush(void);

#ifdef __cplusplus
}

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

class OrvLogBackendWrapper;

// Text, binary data, or a list or dictionary (written as a property list).
using OrvLogConfigInfo = std::variant<std::monostate, std::string, std::vector<uint8_t>, nlohmann::json>;

class OrvLogManager {
 public:
  static constexpr const char* kErrorDomain = "OrvLoggerErrorDomain";

  // --- class operations
  static void load() { OrvLoggerInitialize(); }
  static OrvLogManager& sharedInstance();
  static void OrvLoggerInitialize();
  // The manager once initialised, else null.
  static OrvLogManager* current();
  static int defaultLogLevel() { return 4; }
  static int defaultLogMode() { return 3; }
  static std::string defaultLogTargetString() { return logTargetStringFromMode(defaultLogMode()); }
  static std::string logTargetStringFromMode(int mode);
  static int logTargetFromString(const char* text);
  static std::optional<std::string> currentThreadNum();
  static bool isUserDefaultsAvailable() { return true; }
  static void synchronizeUserDefaults();
  // No optional logger library ships on this platform.
  static void* GetLibraryHandle() { return nullptr; }
  static OrvLogManager* getWrapperLoggerInstance() { return nullptr; }
  static std::optional<std::string> logsDirectory();
  static std::optional<std::string> diagnosticsLogsDirectory();
  static std::string compressedLogFilePath();
  // Keys "orvCompressedLogFolderPath", "orvCompressedLogFolderMimeType",
  // "orvCompressedLogFolderName"; nullopt when the archive failed.
  static std::optional<nlohmann::json> createZippedLogFiles();
  // Zips every regular file under folder (none when it is missing) by its
  // path relative to folder into zipPath, replaced and owner-only; false
  // when the archive could not be written.
  static bool createZippedLogFiles(const std::string& folder, const std::string& zipPath);
  static void collectAppSpecificInfo();
  static std::string appSpecificInfo();
  static void writeAppSpecificInfo();
  static bool writeConfigInfoToSupportBundle(const OrvLogConfigInfo& data, const char* fileName,
                                             base::Error* error);
  static bool removeConfigFileFromSupportBundleWithName(const char* fileName, base::Error* error);
  static bool addStringToSupportBundle(const char* text, const std::string& key);
  static bool addDictionaryToSupportBundle(const nlohmann::json& dict) {
    return addDictionaryToSupportBundle(dict, false);
  }
  static bool addDictionaryToSupportBundle(const nlohmann::json& dict, bool clearExistingEntries);
  // What the application information names (the bundle's facts elsewhere).
  static void setBundleInfo(const std::string& displayName, const std::string& shortVersion,
                            const std::string& buildVersion);
  static std::string machineName();

  // --- instances
  OrvLogManager();
  OrvLogManager(const std::string& loggerName, const std::string& appName);
  OrvLogManager(const std::string& loggerName, const std::string& appName, int logLevel, int mode, bool enabled,
                int maxLogFileSizeInMB, int maxLogFileCount, int loggerType = 1);
  ~OrvLogManager();

  void setLogLevel(int level);
  int logLevel() const { return level_; }
  void setLoggingMode(int mode);
  int loggingMode() const { return mode_; }
  void setEnabled(bool enabled);
  bool enabled() const { return enabled_; }
  bool isEnabled() const { return enabled_; }
  void setMaxLogFileCount(int count);
  int maxLogFileCount() const { return maxCount_; }
  void setMaxLogFileSizeInMB(int mb);
  int maxLogFileSizeInMB() const { return maxSizeMB_; }
  void setLoggerType(int t) { loggerType_ = t; }
  int loggerType() const { return loggerType_; }
  OrvLogBackendWrapper* backendWrapper() const { return backend_.get(); }
  void setBackendWrapper(std::shared_ptr<OrvLogBackendWrapper> b) { backend_ = std::move(b); }

  void logMessageFromModule(const char* tag, int level, const char* file, const char* function, int line,
                            const char* format, va_list args);
  void logMessageFromModuleV(const char* tag, int level, const char* file, const char* function, int line,
                             const char* format, ...);
  void rollCurrentLogFile();

 private:
  int level_, mode_, maxCount_, maxSizeMB_, loggerType_;
  bool enabled_;
  std::shared_ptr<OrvLogBackendWrapper> backend_;
};

#endif
