#pragma once
// The python3-thrift peer (mam_peer.py) over the service definition in this
// folder, compiled by thrift-compiler into the test's directory.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/peer.h"
#include "support/pki.h"
#include "support/source_dir.h"

namespace ipctest {

inline std::string shellQuote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

class PythonPeer {
 public:
  // Generates the peer's module into dir; empty on success, else why not.
  std::string generate(const std::filesystem::path& dir) {
    dir_ = dir / "gen";
    std::filesystem::create_directories(dir_);
    std::string out;
    int rc = testsupport::runCommand("thrift --gen py -out " + shellQuote(dir_.string()) + " " +
                                         shellQuote(testsupport::sourcePath("tests/ipc/mamidl.thrift").string()) +
                                         " 2>&1",
                                     &out);
    return rc == 0 ? std::string() : "thrift failed: " + out;
  }
  // The peer's output; the command's status in *rc.
  std::string run(const std::vector<std::string>& args, int* rc = nullptr, const std::string& prefix = "") const {
    std::string cmd = prefix + "/usr/bin/python3 " + shellQuote(testsupport::sourcePath("tests/ipc/mam_peer.py").string()) +
                      " " + shellQuote(dir_.string());
    for (auto& a : args) cmd += " " + shellQuote(a);
    std::string out;
    int status = testsupport::runCommand(cmd + " 2>&1", &out);
    if (rc) *rc = status;
    return out;
  }
  // The client's steps against a server: one JSON object per step.
  std::vector<nlohmann::json> client(uint16_t port, const nlohmann::json& steps, const std::string& prefix = "") const {
    int rc = 0;
    std::string out = run({"client", std::to_string(port), steps.dump()}, &rc, prefix);
    std::vector<nlohmann::json> lines;
    size_t at = 0;
    while (at < out.size()) {
      size_t end = out.find('\n', at);
      if (end == std::string::npos) end = out.size();
      std::string line = out.substr(at, end - at);
      at = end + 1;
      if (line.empty()) continue;
      auto j = nlohmann::json::parse(line, nullptr, false);
      if (j.is_discarded()) {
        ADD_FAILURE() << "peer said: " << out;
        return lines;
      }
      lines.push_back(j);
    }
    EXPECT_EQ(rc, 0) << out;
    return lines;
  }
  const std::filesystem::path& dir() const { return dir_; }
  // Moves the module to another folder (one another user may read).
  void useCopyIn(const std::filesystem::path& to) {
    std::filesystem::copy(dir_, to, std::filesystem::copy_options::recursive);
    dir_ = to;
  }

 private:
  std::filesystem::path dir_;
};

}  // namespace ipctest
