#include "app/usage_events.h"

#include <chrono>
#include <cstdio>
#include <ctime>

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
  events_.push_back({name, attributes});
  nlohmann::json line = {{"event", name}, {"attributes", attributes}, {"time", isoNow()}};
  append("events.jsonl", line.dump());
}

void UsageEvents::recordCrashReport(const std::string& text) {
  nlohmann::json line = {{"crash", text}, {"time", isoNow()}};
  append("crashes.jsonl", line.dump());
}

void UsageEvents::append(const char* file, const std::string& line) {
  if (!platform::HostPaths::rootKnown()) return;
  std::filesystem::path dir = platform::HostPaths::library() / "Analytics";
  if (!platform::makePrivateDirectories(dir)) return;
  platform::appendPrivateFile(dir / file, line + "\n");
}
