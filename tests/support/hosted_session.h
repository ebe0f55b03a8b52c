#pragma once
// A whole session in a test: the scripted test host plays its part on a
// thread while the engine runs the launch text against it in-process.

#include <functional>
#include <string>
#include <thread>

#include "app/launch_runner.h"
#include "testhost_lib.h"

namespace testsupport {

struct HostedSession {
  bool served = false;     // the host's script returned true
  LaunchRunResult result;  // the engine's side
  std::string log;         // the host's log and error, for failure messages
};

// `script` runs on the host's thread; the host must already listen.
inline HostedSession RunHostedSession(testhost::TestHost& host, const std::function<bool()>& script,
                                      const std::string& launchText, uint64_t timeoutMs = 20000,
                                      LaunchRunOptions run = {}) {
  HostedSession s;
  std::thread peer([&] { s.served = script(); });
  run.sessionTimeoutMs = timeoutMs;
  s.result = RunLaunchText(launchText, nullptr, run);
  peer.join();
  for (const auto& l : host.log()) s.log += l + "\n";
  s.log += host.error() + "\n" + s.result.message;
  return s;
}

}  // namespace testsupport
