#pragma once
// The built application in a real session against the test host: the
// sample launch file pointed at the host's port, multimedia switched on or
// off in a data root of the session's own.

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>

#include "support/source_dir.h"
#include "support/temp_dir.h"
#include "testhost_lib.h"

namespace mmroad {

inline std::string run(const std::string& command, int* status) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int rc = ::pclose(p);
  *status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return out;
}

struct Session {
  testsupport::TempDir home;
  testhost::TestHost host;
  bool played = false;
  int status = -1;
  std::string out;
  // The application's process id, once it has started.
  std::filesystem::path pidFile() const { return home.path() / "client.pid"; }
  pid_t clientPid() const {
    std::ifstream in(pidFile());
    long pid = 0;
    return in >> pid ? pid_t(pid) : pid_t(-1);
  }
  std::string hostLog() const {
    std::string s = host.error() + "\n";
    for (const auto& l : host.log()) s += l + "\n";
    return s;
  }
  void play(bool multimedia, const testhost::Scenario& scenario) {
    playWith(std::string("\"settings_multimedia_enabled\": ") + (multimedia ? "true" : "false"), "", "", scenario);
  }
  // prefs: more members of the preferences' JSON object; env: variables
  // for the application ("NAME=value ..."); drive: a drive script that
  // opens the launch file (LAUNCH_FILE in it is replaced), else the launch
  // file is given on the command line.
  void playWith(const std::string& prefs, const std::string& env, const std::string& drive,
                const testhost::Scenario& scenario) {
    home.write("Library/Preferences/com.orvane.portivo.json", "{" + prefs + "}");
    ASSERT_TRUE(host.listen()) << host.error();
    std::string sample = testsupport::TempDir::read(testsupport::sourcePath("samples/multimedia.rxp"));
    sample = std::regex_replace(sample, std::regex("127\\.0\\.0\\.1:1494"),
                                "127.0.0.1:" + std::to_string(host.port()));
    auto launch = home.write("multimedia.rxp", sample);
    std::thread peer([&] {
      testhost::HostOptions o;
      o.timeoutMs = 30000;
      played = host.accept(o) && scenario(host, o);
    });
    std::string args = "--timeout 60 '" + launch.string() + "'";
    if (!drive.empty()) {
      std::string script = std::regex_replace(drive, std::regex("LAUNCH_FILE"), "file://" + launch.string());
      auto file = home.write("session.drive", script);
      args = "--timeout 90 --screens '" + home.path().string() + "' --drive '" + file.string() + "'";
    }
    // The shell notes its process id and becomes the application.
    out = run("echo $$ > '" + pidFile().string() + "'; exec env " + env + " PORTIVO_HOME='" + home.path().string() +
                  "' " + PORTIVO_APP_BINARY + " " + args + " 2>&1",
              &status);
    peer.join();
  }
};

// Every frame of the received video decodes (ffprobe counts `frames`), at
// the camera's 352 pixels wide.
inline void expectDecodedCameraFrames(const std::string& received, int frames) {
  int status = -1;
  std::string out = run("ffprobe -v error -count_frames -select_streams v:0 -show_entries "
                        "stream=nb_read_frames,width,height -of default=nw=1 '" + received + "' 2>&1",
                        &status);
  ASSERT_EQ(status, 0) << out;
  EXPECT_NE(out.find("nb_read_frames=" + std::to_string(frames)), std::string::npos) << out;
  EXPECT_NE(out.find("width=352"), std::string::npos) << out;
}

}  // namespace mmroad
