#pragma once
// The system log, which here is the systemd journal: opened from the
// system's journals or from given files, walked entry by entry with the
// fields the log readers need.

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

struct sd_journal;

namespace platform {

class SystemJournal {
 public:
  // The local journals, or file when it is not empty; ok() tells.
  explicit SystemJournal(const std::filesystem::path& file = {});
  ~SystemJournal();
  SystemJournal(const SystemJournal&) = delete;
  SystemJournal& operator=(const SystemJournal&) = delete;
  bool ok() const { return j_ != nullptr; }

  // Only the entries of this process.
  void matchPid(pid_t pid);
  void seekRealtimeUsec(uint64_t usec);
  bool next();
  // Waits up to usec for more entries.
  void wait(uint64_t usec);
  // The current entry's field NAME ("MESSAGE", ...), empty without it.
  std::string field(const char* name) const;
  uint64_t realtimeUsec() const;

  struct Entry {
    double time = 0;  // seconds since 1970
    std::string sender, pid, level, message;
  };
  // Every entry of pid from the start, or none when the journal cannot be read.
  static std::optional<std::vector<Entry>> processEntries(pid_t pid, const std::filesystem::path& file = {});

 private:
  sd_journal* j_ = nullptr;
};

}  // namespace platform
