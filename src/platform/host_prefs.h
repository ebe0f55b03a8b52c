#pragma once
// The typed key/value store behind user defaults and host preferences. Each
// named domain is one JSON file under <Library>/Preferences, rewritten
// atomically (temporary file + rename, mode 0600) on every change (a value
// set to what it holds is none), or once for all the changes made while a
// Batch of the store is open, as the launch is. Binary
// values are stored as {"$data": "<base64>"}.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace platform {

class HostPrefs {
 public:
  using Json = nlohmann::json;

  // The process-wide store of a named domain (created on first use).
  static HostPrefs& domain(const std::string& name);
  // A store in a file that two processes share (the app and its widget):
  // a changed file is read again before a read, and each write merges just
  // the keys this process changed into the file as it is now, under an
  // flock, so neither side's keys clobber the other's. When another process
  // rewrites the file, kDidChangeNotification is posted on the default
  // centre (sender: the suite) from the "prefs-inotify" thread.
  static HostPrefs& suite(const std::string& name);
  static constexpr const char* kDidChangeNotification = "UserDefaultsDidChangeNotification";
  // The application's own domain.
  static HostPrefs& standard() { return domain(kStandardDomain); }
  static constexpr const char* kStandardDomain = "com.orvane.portivo";

  // A store kept in the given file.
  static std::unique_ptr<HostPrefs> openFile(const std::filesystem::path& file);
  // A store that never touches the disk.
  static std::unique_ptr<HostPrefs> inMemory();
  // Forgets the process-wide domain stores, so the next domain() reads the
  // files again (tests).
  static void resetDomainsForTesting();

  std::optional<Json> value(const std::string& key) const;
  bool contains(const std::string& key) const { return value(key).has_value(); }
  std::string string(const std::string& key, const std::string& fallback = {}) const;
  int64_t integer(const std::string& key, int64_t fallback = 0) const;
  double real(const std::string& key, double fallback = 0) const;
  bool boolean(const std::string& key, bool fallback = false) const;
  std::optional<std::vector<uint8_t>> data(const std::string& key) const;
  std::vector<std::string> keys() const;

  void set(const std::string& key, Json value);
  void setString(const std::string& key, const std::string& v) { set(key, v); }
  void setInteger(const std::string& key, int64_t v) { set(key, v); }
  void setReal(const std::string& key, double v) { set(key, v); }
  void setBool(const std::string& key, bool v) { set(key, v); }
  void setData(const std::string& key, const std::vector<uint8_t>& v);
  void remove(const std::string& key);
  void clear();

  // While one lives, changes to the store are kept in memory; when the last
  // open batch of the store ends, the file is written once (and durably) if
  // anything changed. Batches nest and may be opened on any thread.
  class Batch {
   public:
    explicit Batch(HostPrefs& prefs);
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    HostPrefs& prefs_;
  };

  // Why the last write or the initial read failed; empty when all went well.
  std::string lastError() const;
  const std::filesystem::path& file() const { return file_; }

 private:
  explicit HostPrefs(std::filesystem::path file);
  void load();
  void persistLocked();
  void changedLocked();
  void changedKeyLocked(const std::string& key, bool removed);
  void refreshLocked() const;
  void persistSharedLocked();
  // The watcher's call for a changed file: true when another process wrote
  // what is there now (or wrote something this process took in since).
  bool foreignChangeLocked();
  friend class SuiteWatcher;

  std::filesystem::path file_;  // empty: in memory
  mutable std::mutex mu_;
  mutable Json values_ = Json::object();
  // Shared suites: what this process changed since its last write, and
  // the file's state when it was last read or written.
  bool shared_ = false;
  Json pending_ = Json::object();
  std::set<std::string> removed_;
  mutable std::string stamp_;
  std::string ownStamp_;  // the file as this process last wrote it
  // Another process's change was read or merged and not yet told.
  mutable bool untoldForeign_ = false;
  std::string lastError_;
  int batches_ = 0;     // open Batch objects
  bool dirty_ = false;  // changed while a batch was open
};

}  // namespace platform
