#pragma once
// Beneath the application logger: the message record, the formatter that
// turns it into a comma-separated file line or a console line, the file
// manager that names, creates and prunes the log files, the loggers (file,
// terminal, system log) and the asynchronous dispatcher that feeds them, and
// the backend wrapper that switches loggers by the logging mode.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

struct OrvLogMessage {
  std::string text;  // the format already applied
  int level = 0;
  int flag = 0;
  int context = 1;  // logger type: 1 diagnostics, 2 performance
  int line = 0;
  std::string tag, file, function;
  std::chrono::system_clock::time_point timestamp;
  std::string threadId;                   // kernel thread number, lower-case hex
  std::optional<std::string> queueLabel;  // none on this platform
  int appState = -1;                      // 0 active, 1 inactive, 2 background; -1 off the main thread
};

class OrvLogMessageFormatter {
 public:
  enum ConsoleType { kConsolePlain = 0, kConsoleTerminal = 1, kConsoleSystemLog = 2 };

  OrvLogMessageFormatter(int loggerType, std::string appName, int mode);

  std::optional<std::string> formatLogMessage(const OrvLogMessage& m) const;
  void didAddToLogger() { ++loggerCount_; }
  void willRemoveFromLogger() { --loggerCount_; }

  std::string fileMessageFromMessage(const OrvLogMessage& m) const;
  std::string consoleMessageFromMessage(const OrvLogMessage& m) const;
  static std::string messageClassForLevel(int level);
  static std::string eventKind(int64_t kind);
  // Keys "orvPerfEventName", "orvPerfEventType", "orvPerfEventContext",
  // "orvActualLogMsg".
  static std::map<std::string, std::string> perfArgsFromMessage(const std::string& text);
  // "yyyy-MM-dd'T'HH:mm:ss.SSSZ", local time.
  static std::string formattedStringFromDate(std::chrono::system_clock::time_point t);

  void setConsoleType(int t) { consoleType_ = t; }
  int consoleType() const { return consoleType_; }
  const std::string& appName() const { return appName_; }
  int loggerType() const { return loggerType_; }
  int loggingMode() const { return mode_; }

 private:
  int loggerType_;
  std::string appName_;
  int mode_;
  int consoleType_ = kConsolePlain;
  std::atomic<int> loggerCount_{0};
};

class OrvLogFileManager {
 public:
  OrvLogFileManager(const std::string& loggerName, int loggerType, const std::string& appName);
  OrvLogFileManager();  // "DefaultLogger", type 0, no application name

  static std::filesystem::path rootLogsDirectory();  // <private files>/OrvaneLogs
  std::optional<std::filesystem::path> createNewLogFile();
  void deleteOldLogFiles();
  std::vector<std::filesystem::path> unsortedLogFilePaths() const;
  // Newest first.
  std::vector<std::filesystem::path> sortedLogFilePaths() const;
  bool isLogFile(const std::filesystem::path&) const { return true; }
  std::string headersForLogFile() const;
  std::string currentTimeStamp() const;
  // "yyyy-MM-dd-HH-mm-ssZ", local time.
  static std::string formattedStringFromDate(std::chrono::system_clock::time_point t);

  void setMaximumNumberOfLogFiles(int n) { maxFiles_ = n; }
  int maximumNumberOfLogFiles() const { return maxFiles_; }
  const std::string& appName() const { return appName_; }
  const std::string& loggerName() const { return loggerName_; }
  int loggerType() const { return loggerType_; }
  const std::filesystem::path& logsDirectoryPath() const { return dir_; }

 private:
  std::string loggerName_;
  int loggerType_;
  std::string appName_;
  std::filesystem::path dir_;
  std::atomic<int> maxFiles_{5};
};

// A logger of the framework: receives messages on the dispatcher's thread.
class OrvLogLogger {
 public:
  virtual ~OrvLogLogger() = default;
  virtual void logMessage(const OrvLogMessage& m) = 0;
  virtual void flush() {}
  void setFormatter(std::shared_ptr<OrvLogMessageFormatter> f);
  std::shared_ptr<OrvLogMessageFormatter> formatter() const;

 protected:
  mutable std::mutex mu_;
  std::shared_ptr<OrvLogMessageFormatter> formatter_;
};

class OrvLogFileLogger : public OrvLogLogger {
 public:
  explicit OrvLogFileLogger(std::shared_ptr<OrvLogFileManager> manager);
  ~OrvLogFileLogger() override;
  void logMessage(const OrvLogMessage& m) override;
  void flush() override;
  void setMaximumFileSize(uint64_t bytes) { maxFileSize_ = bytes; }
  uint64_t maximumFileSize() const { return maxFileSize_; }
  void setRollingFrequency(double seconds) { rollingFrequency_ = seconds; }
  void rollLogFile();
  std::filesystem::path currentLogFilePath();
  OrvLogFileManager& logFileManager() { return *manager_; }

 private:
  bool openCurrentLocked();
  void rollLocked();
  std::shared_ptr<OrvLogFileManager> manager_;
  std::atomic<uint64_t> maxFileSize_{2 * 1048576};
  double rollingFrequency_ = 0;
  int fd_ = -1;
  uint64_t size_ = 0;
  std::filesystem::path path_;
};

class OrvLogTtyLogger : public OrvLogLogger {
 public:
  static std::shared_ptr<OrvLogTtyLogger> sharedInstance();
  void logMessage(const OrvLogMessage& m) override;
};

class OrvLogSystemLogger : public OrvLogLogger {
 public:
  static std::shared_ptr<OrvLogSystemLogger> sharedInstance();
  void logMessage(const OrvLogMessage& m) override;
};

// The process-wide dispatcher: one queue, one thread, every added logger.
// The queue is bounded in lines and bytes, since any peer that can make a
// parser log could otherwise grow it without end: a line that does not fit
// is dropped, and one line later says how many were. A line identical to the
// one before it (same tag, place, level and text) is counted, not queued;
// the count is written when a different line comes or on flush.
class OrvLogDispatcher {
 public:
  static constexpr size_t kDefaultMaxLines = 10000;
  static constexpr size_t kDefaultMaxBytes = 4u << 20;

  struct QueueStats {
    size_t lines = 0, bytes = 0;          // queued now
    size_t peakLines = 0, peakBytes = 0;  // most ever queued at once
    uint64_t dropped = 0;                 // lines dropped since the start
  };

  static OrvLogDispatcher& shared();
  void setQueueLimits(size_t maxLines, size_t maxBytes);
  QueueStats queueStats() const;
  void addLogger(const std::shared_ptr<OrvLogLogger>& logger);
  void removeLogger(const std::shared_ptr<OrvLogLogger>& logger);
  bool hasLogger(const std::shared_ptr<OrvLogLogger>& logger) const;
  void logAsync(OrvLogMessage m);
  // Waits until everything queued so far has been written.
  void flush();

 private:
  OrvLogDispatcher();
  void run();
  struct State;
  std::shared_ptr<State> state_;
};

class OrvLogBackendWrapper {
 public:
  OrvLogBackendWrapper(const std::string& loggerName, const std::string& appName, int loggerType);
  OrvLogBackendWrapper(const std::string& loggerName, const std::string& appName, int logLevel, int mode,
                       bool enabled, int maxLogFileSizeInMB, int maxLogFileCount, int loggerType);
  ~OrvLogBackendWrapper();

  void setLoggingMode(int mode);
  int loggingMode() const { return mode_; }
  void setMaxLogFileCount(int count);
  int maxLogFileCount() const { return maxCount_; }
  void setMaxLogFileSizeInMB(int mb);
  int maxLogFileSizeInMB() const { return maxSizeMB_; }
  void setEnabled(bool e) { enabled_ = e; }
  bool isEnabled() const { return enabled_; }
  void setLogLevel(int l) { level_ = l; }
  int logLevel() const { return level_; }
  void setLoggerType(int t) { loggerType_ = t; }
  int loggerType() const { return loggerType_; }
  const std::string& loggerName() const { return loggerName_; }
  const std::string& appName() const { return appName_; }
  std::shared_ptr<OrvLogFileLogger> fileLogger() const { return fileLogger_; }
  std::shared_ptr<OrvLogTtyLogger> ttyLogger() const { return ttyLogger_; }
  std::shared_ptr<OrvLogSystemLogger> aslLogger() const { return aslLogger_; }

  // The message is formatted here, on the caller's thread; writing happens
  // on the dispatcher's.
  void logMessageFromModule(const char* tag, int level, const char* file, const char* function, int line,
                            const char* format, va_list args);
  void rollCurrentLogFile();

  // The application's state for messages made on the main thread.
  static void setApplicationStateProvider(std::function<int()> provider);

 private:
  std::string loggerName_, appName_;
  int level_, mode_ = 0;
  bool enabled_;
  int maxSizeMB_, maxCount_, loggerType_;
  std::shared_ptr<OrvLogFileLogger> fileLogger_;
  std::shared_ptr<OrvLogTtyLogger> ttyLogger_;
  std::shared_ptr<OrvLogSystemLogger> aslLogger_;
};

// Formats with the usual placeholders; "%@" takes a NUL-terminated
// description text.
std::string OrvLogFormat(const char* format, va_list args);
// The application's name when none is given (the program's name).
std::string OrvLogDefaultAppName();

// The URL's text with every query value replaced by "***".
std::string orvStringByObfuscatingQueryParameters(const std::string& url);
std::string orvFormNewQueryFromQuery(const std::string& query);
