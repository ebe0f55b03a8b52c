// PortivoiPad: the application's executable. On Linux, files and URLs that
// are "opened in the application" arrive as command-line arguments.

#include <cstdio>
#include <cstring>
#include <string_view>

#include "platform/thread.h"

#ifndef PORTIVO_VERSION
#define PORTIVO_VERSION "0.0.0"
#endif

namespace {

void printUsage(FILE* out) {
  std::fprintf(out,
               "Usage: PortivoiPad [OPTIONS] [FILE|URL]...\n"
               "\n"
               "A client for remote applications and desktops. Files and URLs given\n"
               "on the command line are opened in the application.\n"
               "\n"
               "Options:\n"
               "  --help       show this text and exit\n"
               "  --version    show the version and exit\n");
}

}  // namespace

int main(int argc, char** argv) {
  platform::setCurrentThreadName("PortivoMainThread");
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      printUsage(stdout);
      return 0;
    }
    if (arg == "--version") {
      std::printf("PortivoiPad %s\n", PORTIVO_VERSION);
      return 0;
    }
    if (arg.size() > 1 && arg[0] == '-') {
      std::fprintf(stderr, "PortivoiPad: unknown option %s\n\n", argv[i]);
      printUsage(stderr);
      return 2;
    }
  }
  if (argc < 2) {
    printUsage(stdout);
    return 0;
  }
  std::fprintf(stderr, "PortivoiPad: opening files and URLs is not available yet\n");
  return 1;
}
