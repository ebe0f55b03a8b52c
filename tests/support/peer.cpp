#include "support/peer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string_view>
#include <thread>

#include "support/temp_dir.h"

namespace testsupport {

namespace {

bool bindsOnLoopback(int type, uint16_t port) {
  int fd = ::socket(AF_INET, type, 0);
  if (fd < 0) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// The lowest port the kernel hands out on its own (connections' local ports,
// binds to port 0).
int lowestEphemeralPort() {
  std::ifstream in("/proc/sys/net/ipv4/ip_local_port_range");
  int low = 0, high = 0;
  if (!(in >> low >> high)) return 0;
  return low;
}

// Ports below the kernel's own range: no connection's local port and no
// bind to port 0 ever lands there, so only another test can take one, and
// the reservation below keeps the tests (every process, every worktree) apart.
constexpr int kFirstReservedPort = 10000;

// A port's reservation is an abstract Unix socket bound to its name: the
// kernel holds the name while the socket is open, lets go of it however the
// process ends, and no file-system removal (a sweep of /tmp, of leftover
// test folders) can take it away. Abstract names are per network namespace,
// as the ports are. scripts/reserve-port takes the same names.
std::mutex reservedMutex;
std::vector<int> reservedLocks;

int bindReservation(uint16_t port) {
  int fd = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_un addr{};
  const socklen_t length = abstractUnixAddress("portivo-port-" + std::to_string(port), &addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), length) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool bindsBoth(uint16_t port) { return bindsOnLoopback(SOCK_STREAM, port) && bindsOnLoopback(SOCK_DGRAM, port); }

// count consecutive ports, each free for both protocols and locked: a peer
// given one may take either protocol, and one that binds the next ports too
// (vpcd's second reader, a client's port range) must find them as safe.
uint16_t reservedPorts(int type, uint16_t count, bool evenFirst) {
  static const int low = lowestEphemeralPort();
  const int end = low > kFirstReservedPort + 1000 ? low : 32768;
  const uint32_t span = uint32_t(end - kFirstReservedPort);
  if (count == 0 || count > span) return 0;
  std::lock_guard<std::mutex> hold(reservedMutex);
  // Each process starts at a place of its own, so parallel tests seldom
  // contend for a lock.
  static uint32_t next = uint32_t(::getpid()) * 2654435761u % span;
  for (uint32_t tries = 0; tries < span; ++tries) {
    const uint32_t first = kFirstReservedPort + next % span;
    next = (next + 1) % span;
    if ((evenFirst && first % 2 != 0) || first + count > uint32_t(end)) continue;
    std::vector<int> locks;
    bool taken = true;
    for (uint32_t p = first; p < first + count && taken; ++p) {
      const uint16_t port = uint16_t(p);
      int fd = bindsBoth(port) ? bindReservation(port) : -1;
      // Bound by someone who does not take the lock (a peer left over from
      // a test that ended) between the first look and the lock.
      if (fd >= 0 && !bindsOnLoopback(type, port)) {
        ::close(fd);
        fd = -1;
      }
      if (fd < 0) taken = false;
      else locks.push_back(fd);
    }
    if (!taken) {
      for (int fd : locks) ::close(fd);
      continue;
    }
    reservedLocks.insert(reservedLocks.end(), locks.begin(), locks.end());
    return uint16_t(first);
  }
  return 0;
}

}  // namespace

socklen_t abstractUnixAddress(const std::string& name, sockaddr_un* address) {
  *address = sockaddr_un{};
  address->sun_family = AF_UNIX;
  const size_t n = std::min(name.size(), sizeof address->sun_path - 1);
  std::memcpy(address->sun_path + 1, name.data(), n);  // sun_path[0] == 0: abstract
  return socklen_t(offsetof(sockaddr_un, sun_path) + 1 + n);
}

uint16_t reservedLoopbackPort() { return reservedPorts(SOCK_STREAM, 1, false); }
uint16_t reservedLoopbackUdpPort() { return reservedPorts(SOCK_DGRAM, 1, false); }
uint16_t reservedLoopbackPorts(uint16_t count, bool evenFirst) { return reservedPorts(SOCK_STREAM, count, evenFirst); }

bool loopbackPortIsReserved(uint16_t port) {
  int fd = bindReservation(port);
  if (fd < 0) return true;
  ::close(fd);
  return false;
}

std::filesystem::path findProgram(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0 ? name : "";
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  dirs += ":/usr/sbin:/sbin:/usr/local/sbin";
  std::stringstream ss(dirs);
  std::string dir;
  while (std::getline(ss, dir, ':')) {
    if (dir.empty()) continue;
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
  }
  return {};
}

bool tcpPortAccepts(uint16_t port) {
  int fd = connectToLoopback(port);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

bool unixSocketAccepts(const std::filesystem::path& path) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name = path.string();
  if (name.size() >= sizeof address.sun_path) return false;
  std::memcpy(address.sun_path, name.c_str(), name.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  const bool accepted = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return accepted;
}

int listenOnLoopback(uint16_t* port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof addr;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &length) != 0) {
    ::close(fd);
    return -1;
  }
  if (port) *port = ntohs(addr.sin_port);
  return fd;
}

int connectToLoopback(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

std::string PeerProcess::start(const PeerOptions& options) {
  stop();
  if (options.argv.empty()) return "no program given";
  std::filesystem::path program = findProgram(options.argv[0]);
  if (program.empty()) return "program '" + options.argv[0] + "' is not installed (scripts/install-deps)";

  std::string logPattern = tempPattern("portivo-peer-");
  int logFd = ::mkstemp(logPattern.data());
  if (logFd < 0) return "cannot create the peer's log file";
  logFile_ = logPattern;

  int inPipe[2] = {-1, -1};
  if (options.withStdin && ::pipe2(inPipe, O_CLOEXEC) != 0) {
    ::close(logFd);
    return "cannot create a pipe";
  }

  // Everything the child needs is built before the fork: between fork and exec
  // a threaded parent's child may only make async-signal-safe calls (an
  // allocator lock held by another thread at the fork never opens there).
  std::vector<std::string> args = options.argv;
  args[0] = program.string();
  std::vector<char*> cargv;
  for (auto& a : args) cargv.push_back(a.data());
  cargv.push_back(nullptr);
  std::vector<std::string> envText;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& extra : options.extraEnv) {
      auto eq = extra.find('=');
      if (eq != std::string::npos && entry.substr(0, eq + 1) == std::string_view(extra).substr(0, eq + 1))
        replaced = true;
    }
    if (!replaced) envText.emplace_back(entry);
  }
  for (const auto& extra : options.extraEnv) envText.push_back(extra);
  std::vector<char*> cenv;
  for (auto& e : envText) cenv.push_back(e.data());
  cenv.push_back(nullptr);
  const char* workDir = options.workingDirectory.empty() ? nullptr : options.workingDirectory.c_str();
  int devnull = options.withStdin ? -1 : ::open("/dev/null", O_RDONLY | O_CLOEXEC);

  // A test that dies (a sanitizer's abort, a failed check in a child) never
  // runs stop(): the kernel ends the peer with it, or a peer holding a
  // system-wide name (pcscd's socket) fails every later test. The signal
  // comes when the forking thread ends, so only peers of the main thread,
  // which lives as long as the test, take it.
  const pid_t parent = ::getpid();
  const bool mainThread = ::gettid() == parent;
  pid_ = ::fork();
  if (pid_ < 0) {
    ::close(logFd);
    if (devnull >= 0) ::close(devnull);
    return "fork failed";
  }
  if (pid_ == 0) {
    // Own process group, so stop() reaches the peer's children too.
    ::setpgid(0, 0);
    if (mainThread && (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)) ::_exit(126);
    ::dup2(options.withStdin ? inPipe[0] : devnull, 0);
    ::dup2(logFd, 1);
    ::dup2(logFd, 2);
    if (workDir && ::chdir(workDir) != 0) ::_exit(126);
    ::execve(cargv[0], cargv.data(), cenv.data());
    ::_exit(127);
  }
  if (devnull >= 0) ::close(devnull);
  ::close(logFd);
  if (options.withStdin) {
    ::close(inPipe[0]);
    stdinFd_ = inPipe[1];
  }

  auto deadline = std::chrono::steady_clock::now() + options.readyTimeout;
  for (;;) {
    bool ready = true;
    if (options.readyTcpPort) ready = tcpPortAccepts(*options.readyTcpPort);
    if (ready && options.readyText) ready = output().find(*options.readyText) != std::string::npos;
    if (ready && options.readyUnixSocket) ready = unixSocketAccepts(*options.readyUnixSocket);
    if (ready) return {};
    if (!running()) return "peer " + options.argv[0] + " exited before it was ready:\n" + output();
    if (std::chrono::steady_clock::now() > deadline) {
      std::string out = output();
      stop();
      return "peer " + options.argv[0] + " was not ready in time:\n" + out;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool PeerProcess::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, WNOHANG);
  if (r == pid_) {
    pid_ = -1;
    exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : WIFSIGNALED(status) ? 128 + WTERMSIG(status) : -1;
    return false;
  }
  return true;
}

void PeerProcess::stop() {
  if (stdinFd_ >= 0) {
    ::close(stdinFd_);
    stdinFd_ = -1;
  }
  if (pid_ > 0) {
    ::kill(-pid_, SIGTERM);
    ::kill(pid_, SIGTERM);
    for (int i = 0; i < 100 && running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
      pid_ = -1;
    }
  }
  if (!logFile_.empty()) {
    std::error_code ec;
    std::filesystem::remove(logFile_, ec);
    logFile_.clear();
  }
}

std::string PeerProcess::output() const {
  if (logFile_.empty()) return {};
  std::ifstream in(logFile_, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

bool PeerProcess::sendInput(const std::string& text) {
  if (stdinFd_ < 0) return false;
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(stdinFd_, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += size_t(n);
  }
  return true;
}

bool PeerProcess::waitForOutput(const std::string& text, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    if (output().find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return output().find(text) != std::string::npos;
}

double processCpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name may hold spaces: the fields start after its ')'.
  auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(stat.substr(close + 2));
  std::string f;
  long ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; ++i)
    if (i == 14 || i == 15) ticks += std::stol(f);
  return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

std::map<pid_t, long> threadContextSwitches(pid_t pid) {
  std::map<pid_t, long> out;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
    std::ifstream in(task.path() / "status");
    long n = 0;
    bool seen = false;
    for (std::string line; std::getline(in, line);)
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
        n = std::stol(line.substr(line.find(':') + 1));
        seen = true;
      }
    if (seen) out[pid_t(std::stol(task.path().filename().string()))] = n;
  }
  return out;
}

uint64_t peakAllocatedKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  uint64_t hwm = 0, files = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) hwm = std::stoull(line.substr(6));
    if (line.rfind("RssFile:", 0) == 0) files = std::stoull(line.substr(8));
  }
  return hwm > files ? hwm - files : 0;
}

}  // namespace testsupport
