#pragma once
// What the application-road tests read back: the session statuses among a
// run's lines, the test store's requests in order, and whether a written
// screen shows anything.
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "app_run.h"
#include "platform/image.h"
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

// Whether the picture is more than one colour (every seventh pixel looked at).
inline bool notOneColour(const platform::Image& image) {
  const uint8_t* first = image.pixel(0, 0);
  for (int y = 0; y < image.height; y += 7)
    for (int x = 0; x < image.width; x += 7)
      if (!std::equal(first, first + 3, image.pixel(x, y))) return true;
  return false;
}

// The agent-service store of the add-account roads, with these settings
// beside its root; "" when it listens.
inline std::string startAgentStore(testsupport::TestStore& store, const testsupport::TempDir& dir,
                                   const std::vector<std::string>& settings) {
  testsupport::TestStoreOptions o;
  o.scenario = "markers+agent";
  o.settings = {"root=morvath"};
  o.settings.insert(o.settings.end(), settings.begin(), settings.end());
  return store.start(o, dir.path());
}

// The editor's new account at that address, its credentials typed, saved.
inline std::string agentAddDrive(const std::string& address) {
  return "wait Address 10\ntype Address \"" + address +
         "\"\ntap Next\nwait \"User Name\" 30\ntype \"User Name\" alice\n"
         "type Password secret\ntype Domain corp\ntap Save\n";
}

// From the launch pad: the account switcher, then that account's details.
inline std::string detailsDrive(const std::string& account) {
  return "tap Accounts\nwait \"" + account + "\" 10\nsettle 3\ndetail \"" + account + "\"\n";
}

}  // namespace apptest
