/*
 * Wraps one sd_journal handle as a cursor over log entries. Opening may fail, which leaves the
 * handle null; the other methods then do nothing or return empty values. A reader adds matches,
 * seeks, and calls next before it reads fields, as processEntries does from end to end.
 */
#include "platform/system_journal.h"

#include <systemd/sd-journal.h>

#include <string_view>

namespace platform {

SystemJournal::SystemJournal(const std::filesystem::path& file) {
  int rc;
  if (!file.empty()) {
    std::string f = file.string();
    // sd_journal_open_files wants a list that ends in null.
    const char* files[] = {f.c_str(), nullptr};
    rc = sd_journal_open_files(&j_, files, 0);
  } else {
    rc = sd_journal_open(&j_, SD_JOURNAL_LOCAL_ONLY);
  }
  if (rc < 0) j_ = nullptr;
}

SystemJournal::~SystemJournal() {
  if (j_) sd_journal_close(j_);
}

void SystemJournal::matchPid(pid_t pid) {
  if (!j_) return;
  std::string match = "_PID=" + std::to_string(pid);
  sd_journal_add_match(j_, match.c_str(), 0);
}

void SystemJournal::seekRealtimeUsec(uint64_t usec) {
  if (j_) sd_journal_seek_realtime_usec(j_, usec);
}

// False at the end of the journal as well as on an error.
bool SystemJournal::next() { return j_ && sd_journal_next(j_) > 0; }

void SystemJournal::wait(uint64_t usec) {
  if (j_) sd_journal_wait(j_, usec);
}

std::string SystemJournal::field(const char* name) const {
  if (!j_) return {};
  const void* data = nullptr;
  size_t length = 0;
  // The data comes as NAME=value and belongs to the journal handle, so the value is copied out.
  // "PRIORITY=6" gives "6"; a later = stays part of the value.
  if (sd_journal_get_data(j_, name, &data, &length) < 0) return {};
  std::string_view v(static_cast<const char*>(data), length);
  size_t eq = v.find('=');
  return eq == std::string_view::npos ? std::string() : std::string(v.substr(eq + 1));
}

uint64_t SystemJournal::realtimeUsec() const {
  uint64_t usec = 0;
  if (j_) sd_journal_get_realtime_usec(j_, &usec);
  return usec;
}

std::optional<std::vector<SystemJournal::Entry>> SystemJournal::processEntries(pid_t pid,
                                                                              const std::filesystem::path& file) {
  SystemJournal j(file);
  if (!j.ok()) return std::nullopt;
  j.matchPid(pid);
  // The seek stands before the first entry; the first next() moves onto it.
  sd_journal_seek_head(j.j_);
  std::vector<Entry> out;
  while (j.next()) {
    Entry e;
    // Microseconds to seconds: 1500000 becomes 1.5.
    e.time = double(j.realtimeUsec()) / 1e6;
    e.sender = j.field("SYSLOG_IDENTIFIER");
    e.pid = j.field("_PID");
    e.level = j.field("PRIORITY");
    e.message = j.field("MESSAGE");
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace platform
