#pragma once
// What the application-road tests read back: the session statuses among a
// run's lines, and the test store's requests in order.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_run.h"
#include "support/test_store.h"

namespace apptest {

// The codes of the run's "session: CODE NAME" lines.
inline std::vector<int> sessionCodes(const AppRun& r) {
  std::vector<int> out;
  for (const auto& l : r.lines)
    if (l.rfind("session: ", 0) == 0) out.push_back(std::atoi(l.c_str() + 9));
  return out;
}

// "METHOD path" of each request the store logged.
inline std::vector<std::string> requests(const testsupport::TestStore& store) {
  std::vector<std::string> out;
  for (const auto& line : store.requestLog()) {
    auto j = nlohmann::json::parse(line);
    out.push_back(j["method"].get<std::string>() + " " + j["path"].get<std::string>());
  }
  return out;
}

// The bodies the store was sent at path.
inline std::vector<std::string> bodiesSentTo(const testsupport::TestStore& store, const std::string& path) {
  std::vector<std::string> out;
  for (const auto& line : store.requestLog()) {
    auto j = nlohmann::json::parse(line);
    if (j["path"] == path) out.push_back(j["body"].get<std::string>());
  }
  return out;
}

// Whether the log holds the wanted entries in this order (others between).
inline bool inOrder(const std::vector<std::string>& log, const std::vector<std::string>& wanted) {
  auto at = log.begin();
  for (const auto& w : wanted) {
    at = std::find(at, log.end(), w);
    if (at == log.end()) return false;
    ++at;
  }
  return true;
}

}  // namespace apptest
