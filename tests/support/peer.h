#pragma once
// Real peer programs for tests (openssl s_server, tinyproxy, dante, ...):
// started on 127.0.0.1, waited for until ready, and always stopped. A peer
// program that is not installed is an install-deps fault, so the test fails.

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <sys/types.h>
#include <sys/un.h>

namespace testsupport {

// A TCP port on 127.0.0.1 for a peer to bind, held for this process until it
// ends: it lies below the kernel's ephemeral range (no connection's local
// port or bind to port 0 takes it) and a reservation the kernel holds for
// this process (no file to remove) keeps every other test process, and
// scripts/reserve-port, off it. Also a port where nothing listens. 0 when
// none is left.
uint16_t reservedLoopbackPort();
// Same for UDP.
uint16_t reservedLoopbackUdpPort();
// The first of count consecutive ports, each reserved as above for TCP and
// UDP, for a peer that binds more than the one port it is given (at an even
// port when asked). 0 when no such run is left.
uint16_t reservedLoopbackPorts(uint16_t count, bool evenFirst = false);
// True while some process in this network namespace holds port's
// reservation (a test's, or scripts/reserve-port's).
bool loopbackPortIsReserved(uint16_t port);
// The address of the abstract Unix socket NAME (per network namespace, no
// file); its length for bind or connect.
socklen_t abstractUnixAddress(const std::string& name, sockaddr_un* address);

// Full path of an installed program, or an empty path.
std::filesystem::path findProgram(const std::string& name);

struct PeerOptions {
  std::vector<std::string> argv;  // argv[0] is looked up on PATH
  std::optional<uint16_t> readyTcpPort;   // ready once 127.0.0.1:port accepts
  std::optional<std::string> readyText;   // ready once the output contains it
  // Ready once the Unix socket at this path accepts (a peer that prints its
  // ready line before it listens).
  std::optional<std::filesystem::path> readyUnixSocket;
  std::chrono::milliseconds readyTimeout{30000};  // generous: CI machines may be loaded
  std::filesystem::path workingDirectory;  // empty: inherit
  std::vector<std::string> extraEnv;       // "NAME=value"
  bool withStdin = false;                  // keep a pipe to the peer's input
};

class PeerProcess {
 public:
  PeerProcess() = default;
  ~PeerProcess() { stop(); }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // Starts the program and waits until it is ready. Returns an empty string
  // on success, else why it failed (with the peer's output).
  std::string start(const PeerOptions& options);
  // SIGTERM, then SIGKILL after a grace period. Safe to call twice.
  void stop();
  bool running();
  // How the peer ended, once running() saw it end: its exit status, or 128
  // and the signal that ended it; -1 before.
  int exitStatus() const { return exitStatus_; }
  pid_t pid() const { return pid_; }
  // Everything the peer wrote to stdout and stderr so far.
  std::string output() const;
  // Writes to the peer's stdin (needs withStdin).
  bool sendInput(const std::string& text);
  // Waits until the output contains text.
  bool waitForOutput(const std::string& text, std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  int exitStatus_ = -1;
  int stdinFd_ = -1;
  std::filesystem::path logFile_;
};

// User and system time a running process has used so far, in seconds; -1
// when it cannot be read.
double processCpuSeconds(pid_t pid);
// Every thread of a running process (by thread id) with the times it gave up
// its processor so far (each is a wake-up to come); empty when the process is
// gone. Preemptions are left out: they count the machine's load, not the
// program's wake-ups (a thread that spins shows in processCpuSeconds).
std::map<pid_t, long> threadContextSwitches(pid_t pid);
// The peak resident memory of a process in kB: VmHWM less the pages of
// mapped files (its code and libraries, 160 MB and more in a sanitized
// build, which no allocation grows); 0 when unknown.
uint64_t peakAllocatedKb(pid_t pid);

// True once 127.0.0.1:port accepts a connection.
bool tcpPortAccepts(uint16_t port);
// True once the Unix stream socket at path accepts a connection.
bool unixSocketAccepts(const std::filesystem::path& path);
// A TCP listener on 127.0.0.1 at a free port (put in *port), or -1.
int listenOnLoopback(uint16_t* port);
// A TCP socket connected to 127.0.0.1:port, or -1.
int connectToLoopback(uint16_t port);

}  // namespace testsupport

// Fails the current test when a program the test needs is missing.
#define PORTIVO_REQUIRE_PROGRAM(name)                                                             \
  do {                                                                                            \
    if (::testsupport::findProgram(name).empty())                                                \
      FAIL() << "required program '" << (name) << "' is not installed (scripts/install-deps)";   \
  } while (0)
