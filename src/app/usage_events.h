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
  // A crash report rendered as text, one line {"crash": TEXT, "time": ISO}.
  void recordCrashReport(const std::string& text);
  // The events logged since the process started, oldest first.
  std::vector<Event> events() const { return events_; }

 private:
  void append(const char* file, const std::string& line);
  bool started_ = false;
  std::vector<Event> events_;
};
