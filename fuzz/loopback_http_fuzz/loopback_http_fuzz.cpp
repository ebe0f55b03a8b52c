// Request bytes for the loopback file server, in any split: the input is
// records {u8 length; bytes}, each written on its own to one end of a socket
// pair whose other end is a server connection, with the loop turned between
// writes and the answers drained. Then the peer ends its side and the
// connection must end too.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "channels/multimedia/http/zox_sdk_http_server.h"
#include "platform/main_loop.h"
#include "../support/scratch_root.h"

namespace {

std::string makeRoot() {
  std::string templPattern = fuzzsupport::scratchPattern("loopback_http_fuzz_");
  char* templ = templPattern.data();
  std::string root = ::mkdtemp(templ) ? templ : "/nonexistent";
  std::filesystem::create_directories(root + "/abc/dir");
  std::ofstream(root + "/abc/x.ts") << std::string(300 * 1024, 'x');
  std::ofstream(root + "/abc/s.ts") << "small";
  std::ofstream(root + "/top.ts") << "top";
  return root;
}

void drain(int fd) {
  char buf[65536];
  while (::recv(fd, buf, sizeof buf, MSG_DONTWAIT) > 0) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string root = makeRoot();
  auto server = std::make_shared<ZoxSdkHttpServer>();
  server->setDocumentRoot(root);
  server->setWhiteList({"abc"});
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return 0;
  ::fcntl(pair[0], F_SETFL, O_NONBLOCK);
  platform::MainLoop& loop = platform::MainLoop::current();
  server->handleNewConnectionFromAddress({}, pair[0]);
  int peer = pair[1];

  size_t pos = 0;
  while (pos < size) {
    size_t length = data[pos++];
    size_t n = std::min(length, size - pos);
    if (n > 0) ::send(peer, data + pos, n, MSG_NOSIGNAL | MSG_DONTWAIT);
    pos += n;
    loop.runPending();
    drain(peer);
  }
  ::shutdown(peer, SHUT_WR);
  // Every answer goes out, then the connection ends.
  for (int turns = 0; server->openConnections() > 0; ++turns) {
    if (turns > 100000) std::abort();  // a connection that never ends
    loop.runPending();
    drain(peer);
  }
  if (server->keepAliveConnectCount() != 0) std::abort();
  ::close(peer);
  return 0;
}
