#pragma once
// Usage events and crash reports of the analytics client: kept as JSON lines
// under Library/Analytics ("events.jsonl", "crashes.jsonl"); nothing is
// sent. The client starts with the API key of the setting
// "settings_analytics_api_key" (empty unless set).

#include <map>
#include <string>
#include <vector>

inline constexpr const char* kAnalyticsApiKeySetting = "settings_analytics_api_key";

class UsageEvents {
 public:
  using Attributes = std::map<std::string, std::string>;
  struct Event {
    std::string name;
    Attributes attributes;
    bool operator==(const Event&) const = default;
  };

  static UsageEvents& shared();

  void start(const std::string& apiKey);
  bool started() const { return started_; }
  // One line {"event": NAME, "attributes": {...}, "time": ISO}.
  void logCustomEvent(const std::string& name, const Attributes& attributes);
  // Several at once, in one append (one line each, in order).
  void logCustomEvents(const std::vector<Event>& events);
  // While one lives, the events logged are written in one append when the
  // last one ends (the start-up's events).
  class Batch {
   public:
    Batch();
    ~Batch();
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;
  };

  // A crash report rendered as text, one line {"crash": TEXT, "time": ISO}.
  void recordCrashReport(const std::string& text);
  // The events logged since the process started, oldest first.
  std::vector<Event> events() const { return events_; }

 private:
  // Whole lines, each ending in a newline.
  void append(const char* file, const std::string& lines);
  bool started_ = false;
  std::vector<Event> events_;
  int holding_ = 0;
  std::string held_;
};
