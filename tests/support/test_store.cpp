#include "support/test_store.h"

#include <fstream>
#include <regex>

#include "support/source_dir.h"
#include "support/temp_dir.h"

namespace testsupport {

std::string TestStore::start(const TestStoreOptions& options, const std::filesystem::path& workDir) {
  log_ = workDir / "teststore.log";
  PeerOptions p;
  p.argv = {"python3", sourcePath("tools/teststore/teststore.py").string(), "--scenario", options.scenario,
            "--log", log_.string(), "--bind", options.bindAddress};
  // On 127.0.0.1 a port left to choose is a reserved one: it stays this
  // process's once the store stops, so a test that asks the stopped store
  // again is refused rather than answered by another test's listener.
  auto port = [&](uint16_t given) {
    return given != 0 || options.bindAddress != "127.0.0.1" ? given : reservedLoopbackPort();
  };
  if (options.http) p.argv.insert(p.argv.end(), {"--http", std::to_string(port(options.httpPort))});
  if (options.https)
    p.argv.insert(p.argv.end(), {"--https", std::to_string(port(options.httpsPort)), "--cert", options.cert.string(),
                                 "--key", options.key.string()});
  if (options.https && options.secondHttps) p.argv.insert(p.argv.end(), {"--second-https", "0"});
  for (auto& s : options.settings) p.argv.insert(p.argv.end(), {"--set", s});
  p.readyText = options.https ? "teststore listening on https://" : "teststore listening on http://";
  std::string err = peer_.start(p);
  if (!err.empty()) return err;
  if (options.http && options.https && !peer_.waitForOutput("listening on http://", std::chrono::seconds(10)))
    return "no http line: " + peer_.output();
  std::string out = peer_.output();
  std::smatch m;
  static const std::regex http(R"(teststore listening on (http://127\.\d+\.\d+\.\d+:\d+))");
  static const std::regex https(R"(teststore listening on (https://127\.\d+\.\d+\.\d+:\d+))");
  if (options.http && std::regex_search(out, m, http)) http_ = m[1];
  if (options.https && std::regex_search(out, m, https)) https_ = m[1];
  static const std::regex https2(R"(teststore also listening on (https://127\.0\.0\.1:\d+))");
  if (options.secondHttps && std::regex_search(out, m, https2)) https2_ = m[1];
  if ((options.http && http_.empty()) || (options.https && https_.empty()) ||
      (options.https && options.secondHttps && https2_.empty()))
    return "no listening line: " + out;
  return {};
}

std::vector<std::string> TestStore::requestLog() const { return TempDir::readCompleteLines(log_); }

}  // namespace testsupport
