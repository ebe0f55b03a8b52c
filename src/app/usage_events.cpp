#include "app/usage_events.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <string_view>

#include <nlohmann/json.hpp>

#include "app/app_log.h"
#include "platform/clock.h"
#include "platform/host_paths.h"
#include "platform/private_files.h"

namespace {

std::string isoNow() {
  std::time_t t = std::chrono::system_clock::to_time_t(platform::clock().wallTime());
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}

}  // namespace

UsageEvents& UsageEvents::shared() {
  static UsageEvents* e = new UsageEvents();
  return *e;
}

void UsageEvents::start(const std::string& apiKey) {
  started_ = true;
  // The key names the service's account; it is not a secret, but neither is it needed in the log.
  APP_LOG(6, "Analytics client started (%s API key); events are kept under Library/Analytics.",
          apiKey.empty() ? "no" : "an");
}

void UsageEvents::logCustomEvent(const std::string& name, const Attributes& attributes) {
  logCustomEvents({{name, attributes}});
}

void UsageEvents::logCustomEvents(const std::vector<Event>& events) {
  if (events.empty()) return;
  std::string lines, now = isoNow();
  for (const auto& e : events) {
    events_.push_back(e);
    nlohmann::json line = {{"event", e.name}, {"attributes", e.attributes}, {"time", now}};
    lines += line.dump();
    lines += '\n';
  }
  append("events.jsonl", lines);
}

void UsageEvents::recordCrashReport(const std::string& text) {
  nlohmann::json line = {{"crash", text}, {"time", isoNow()}};
  append("crashes.jsonl", line.dump() + "\n");
}

UsageEvents::Batch::Batch() { ++UsageEvents::shared().holding_; }

UsageEvents::Batch::~Batch() {
  auto& e = UsageEvents::shared();
  if (--e.holding_ > 0 || e.held_.empty()) return;
  std::string lines = std::move(e.held_);
  e.held_.clear();
  e.append("events.jsonl", lines);
}

void UsageEvents::append(const char* file, const std::string& lines) {
  if (holding_ > 0 && std::string_view(file) == "events.jsonl") {
    held_ += lines;
    return;
  }
  if (!platform::HostPaths::rootKnown()) return;
  std::filesystem::path dir = platform::HostPaths::library() / "Analytics";
  if (!platform::makePrivateDirectories(dir)) return;
  platform::appendPrivateFile(dir / file, lines);
}
