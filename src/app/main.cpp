// PortivoiPad: the application's executable. On Linux, files and URLs that
// are "opened in the application" arrive as command-line arguments; a launch
// file runs the session engine's main road and reports each step.

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "app/launch_runner.h"
#include "engine/log/trace_file.h"
#include "platform/host_paths.h"
#include "platform/thread.h"
#include "sdk/zox_sdk_manager.h"
#include "store/mobile_app_resource.h"
#include "store/store.h"
#include "store/store_manager.h"

#ifndef PORTIVO_VERSION
#define PORTIVO_VERSION "0.0.0"
#endif

namespace {

void printUsage(FILE* out) {
  std::fprintf(out,
               "Usage: PortivoiPad [OPTIONS] [FILE]\n"
               "\n"
               "A client for remote applications and desktops. A launch file given\n"
               "on the command line is handed to the session engine, which loads its\n"
               "drivers, connects and runs the session; each step is reported on\n"
               "standard output.\n"
               "\n"
               "Options:\n"
               "  --help       show this text and exit\n"
               "  --version    show the version and exit\n"
               "  --snapshot OUT.png\n"
               "               write the session screen to OUT.png when the session ends\n"
               "  --stores     read the store list and the managed-app list as at\n"
               "               start-up and print the manager's, each store's and each\n"
               "               managed app's description\n"
               "\n"
               "Exit status: 0 the session ran and ended, 1 the file could not be used,\n"
               "2 bad usage, 3 the driver stack could not be assembled, 4 the connection\n"
               "failed, 5 there is no home folder to keep the program's data in.\n");
}

// Keys, pins and logs go under the data root; a shared folder will not do.
bool dataRootKnown() {
  if (platform::HostPaths::rootKnown()) return true;
  std::fprintf(stderr, "PortivoiPad: no home folder and no passwd entry; set HOME or PORTIVO_HOME\n");
  return false;
}

// The store list and the managed-app list as the manager reads them at
// start-up.
int printStores() {
  if (!dataRootKnown()) return 5;
  Store::registerArchiveClasses();
  auto& manager = StoreManager::sharedStoreManager();
  manager.readStores();
  manager.readMobileApps();
  std::fputs(manager.description().c_str(), stdout);
  for (auto& store : manager.storeList()) std::fputs(store->description().c_str(), stdout);
  for (auto& app : manager.mobileAppList()) std::printf("Mobile App : %s\n", app->description().c_str());
  return manager.flushPendingWrite() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  platform::setCurrentThreadName("PortivoMainThread");
  const char* file = nullptr;
  LaunchRunOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--snapshot") {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "PortivoiPad: --snapshot needs a file name\n\n");
        printUsage(stderr);
        return 2;
      }
      options.snapshotPath = argv[++i];
      continue;
    }
    if (arg == "--stores") return printStores();
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("PortivoiPad %s\n%s\n", PORTIVO_VERSION, ZoxSdkManager::getVersionString().c_str());
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "PortivoiPad: unknown option %s\n\n", argv[i]);
      printUsage(stderr);
      return 2;
    }
    if (file) {
      std::fprintf(stderr, "PortivoiPad: one launch file at a time\n\n");
      printUsage(stderr);
      return 2;
    }
    file = argv[i];
  }
  if (!file) {
    printUsage(stdout);
    return 0;
  }
  if (!dataRootKnown()) return 5;
  // The application's start: the trace writer follows "ZoxSdk_VaRodiv.ini"
  // in the Documents folder, and writes out what it holds at the end.
  Ae_Trace_Initialize();
  LaunchRunResult r = RunLaunchFile(file, stdout, options);
  Ae_Trace_Terminate(0);
  if (r.exitCode != 0) std::fprintf(stderr, "%s\n", r.message.c_str());
  return r.exitCode;
}
