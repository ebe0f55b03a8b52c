#pragma once
// The built application (PORTIVO_APP_BINARY) run in a test's folder with a
// data root of its own there ("home"): its lines and its exit status.
#include <sys/wait.h>

#include <cstdio>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace apptest {

struct AppRun {
  int status = -1;
  std::vector<std::string> lines;
  std::string all;
};

// With errors the error stream is read too; else it is dropped. env: more
// "NAME=value " assignments for the program.
inline AppRun runAppIn(const testsupport::TempDir& dir, const std::string& args, bool errors,
                       const std::string& env = "") {
  std::string cmd = "cd " + dir.path().string() + " && PORTIVO_HOME=" + (dir / "home").string() + " " + env +
                    std::string(PORTIVO_APP_BINARY) + " " + args + (errors ? " 2>&1" : " 2>/dev/null");
  FILE* p = popen(cmd.c_str(), "r");
  AppRun r;
  char buf[2048];
  while (p && fgets(buf, sizeof buf, p)) {
    std::string l = buf;
    r.all += l;
    if (!l.empty() && l.back() == '\n') l.pop_back();
    r.lines.push_back(l);
  }
  int rc = p ? pclose(p) : -1;
  r.status = WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
  return r;
}

}  // namespace apptest
