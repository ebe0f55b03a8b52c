#include "support/pcsc_peers.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

namespace testsupport {

namespace {

bool tcpPortFree(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_ANY);  // vpcd binds every address
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// vpcd listens on its port and the next one, one per reader: both are
// reserved, or another test's peer is handed the second.
uint16_t freePortPair() {
  for (int i = 0; i < 100; ++i) {
    uint16_t p = reservedLoopbackPorts(2);
    if (p != 0 && tcpPortFree(p) && tcpPortFree(uint16_t(p + 1))) return p;
  }
  return 0;
}

// pcscd's socket and pid file are fixed under /run/pcscd, and a second pcscd
// there refuses to start: each one runs in a mount namespace of its own, with
// a folder of this test process mounted on /run/pcscd, and this process's
// clients (its children too) are pointed at the socket in that folder. The
// client library reads the name once, at its first call, which may come
// before a pcscd starts (a test of "no service"): the folder is the same for
// every pcscd of the process, and named before main.
const std::filesystem::path& socketFolder() {
  static TempDir folder;
  static bool pointed = [] {
    return ::setenv("PCSCLITE_CSOCK_NAME", (folder / "pcscd.comm").c_str(), 1) == 0;
  }();
  (void)pointed;
  return folder.path();
}
const bool kPointedBeforeMain = !socketFolder().empty();

// Mounts the folder ($0) on /run/pcscd and becomes pcscd ("$@"). Where
// nothing made /run/pcscd yet, a tmpfs of the namespace's own takes /run.
constexpr const char* kPrivateRun =
    "if [ ! -d /run/pcscd ]; then mount -t tmpfs -o mode=0755 tmpfs /run && mkdir /run/pcscd || exit 1; fi\n"
    "mount --bind \"$0\" /run/pcscd || exit 1\n"
    "exec \"$@\"\n";

size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

}  // namespace

void PcscDaemon::writeConfig(bool present) {
  std::filesystem::path conf = dir_ / "reader.conf.d";
  std::filesystem::create_directories(conf);
  if (!present) return;
  char device[64];
  std::snprintf(device, sizeof device, "/dev/null:0x%04X", unsigned(port_));
  dir_.write("reader.conf.d/vpcd", std::string("FRIENDLYNAME \"Virtual PCD\"\nDEVICENAME ") + device +
                                       "\nLIBPATH /usr/lib/pcsc/drivers/serial/libifdvpcd.so\nCHANNELID 0x" +
                                       (device + 12) + "\n");
}

std::string PcscDaemon::start(bool withReader, bool debug) {
  if (findProgram("pcscd").empty()) return "pcscd is not installed";
  if (!std::filesystem::exists("/usr/lib/pcsc/drivers/serial/libifdvpcd.so")) return "vsmartcard-vpcd is missing";
  port_ = freePortPair();
  if (port_ == 0) return "no free port pair for vpcd";
  if (findProgram("unshare").empty()) return "unshare is not installed (util-linux)";
  writeConfig(withReader);
  const std::vector<std::string> pcscd = {findProgram("pcscd").string(), "--foreground", debug ? "--debug" : "--info",
                                          "--config", (dir_ / "reader.conf.d").string()};
  // Root mounts in a namespace of its own; anyone else (and a root without
  // the right to mount, in a container) through a user namespace.
  std::vector<std::vector<std::string>> ways;
  if (::geteuid() == 0) ways.push_back({"unshare", "--mount", "--propagation", "private"});
  ways.push_back({"unshare", "--mount", "--propagation", "private", "--map-root-user"});
  std::string why;
  for (const auto& way : ways) {
    PeerOptions o;
    o.argv = way;
    for (const char* part : {"--", "sh", "-c", kPrivateRun}) o.argv.emplace_back(part);
    o.argv.push_back(socketFolder().string());
    o.argv.insert(o.argv.end(), pcscd.begin(), pcscd.end());
    o.readyText = "daemon ready.";
    // pcscd prints its ready line before it binds its socket (and a stopped
    // one may have left the file behind): a client let in at the line was
    // refused a context now and then. Ready is when the socket takes a client.
    o.readyUnixSocket = socketFolder() / "pcscd.comm";
    std::string failed = process_.start(o);
    if (failed.empty()) {
      why.clear();
      break;
    }
    why += "\n" + failed;
  }
  if (!why.empty())
    return "pcscd could not start in a mount namespace of its own (it needs root or user namespaces):" + why;
  // The reader is up once vpcd waits for its card.
  if (withReader && !process_.waitForOutput("Waiting for virtual ICC on port " + std::to_string(port_),
                                            std::chrono::seconds(30)))
    return "vpcd did not start: " + output();
  return {};
}

void PcscDaemon::stop() { process_.stop(); }

bool PcscDaemon::waitForCount(const std::string& text, size_t n) {
  // Long enough for a loaded machine; a card that never comes fails here.
  for (int i = 0; i < 3000; ++i) {
    if (count(output(), text) >= n) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

bool PcscDaemon::waitForInsertions(size_t n) { return waitForCount("Card inserted into", n); }
bool PcscDaemon::waitForRemovals(size_t n) { return waitForCount("Card Removed From", n); }

std::string VirtualCard::start(uint16_t port) {
  if (findProgram("vicc").empty()) return "vicc is not installed (python3-virtualsmartcard)";
  // Debian's package installs its modules one folder too deep, and the
  // emulator imports pycryptodome under its older name.
  dir_.write("shim/Crypto/__init__.py", "import Cryptodome\n__path__ = Cryptodome.__path__\n");
  PeerOptions o;
  o.argv = {"vicc", "--type", "iso7816", "--hostname", "127.0.0.1", "--port", std::to_string(port)};
  o.readyText = "";
  o.extraEnv = {"PYTHONPATH=" + (dir_ / "shim").string() + ":/usr/lib/python3/site-packages/virtualsmartcard",
                "PYTHONUNBUFFERED=1"};
  return process_.start(o);
}

}  // namespace testsupport
