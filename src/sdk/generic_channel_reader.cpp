/*
 * Carries whole messages between the control driver's generic channels and programs on local
 * sockets. Driver calls run on the engine's queue, while one reader thread polls, accepts and
 * reads; both share a State under its mutex, the queue waking the thread through an eventfd and
 * the thread posting tasks back. Host messages go through drain, straight to the socket when it
 * has room, and a program's message waits in its channel until toHost offers it to the driver. A
 * channel holds at most one message each way, so a slow side holds the other back.
 */
#include "sdk/generic_channel_reader.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/bytes.h"
#include "channels/ctl/ctl.h"
#include "engine/core/message_loop.h"
#include "engine/core/request_layer.h"
#include "engine/core/status.h"
#include "sdk/sdk_log.h"

namespace GenericChannelReader {

namespace {

using Bytes = std::vector<uint8_t>;

// A host message fits the driver's 32 KiB data ring; so does one to send.
constexpr size_t kLargestMessage = kCtlGenericRingSize;
// How often a message the driver's full output queue refused is offered again.
constexpr int kRetryMs = 50;

// clientFd is -1 while no program is connected. Tasks and poll results refer to a channel by its
// index, so the list must not change once the thread runs.
struct Channel {
  std::string name, path;
  int listenFd = -1, clientFd = -1;
  // Taken from the driver (so acknowledged) but not yet sent to the program.
  std::optional<Bytes> toProgram;
  // From the program, not yet taken by the driver's full output queue.
  std::optional<Bytes> toHost;
};

// Adds one to the eventfd's counter. Several rings before the reader wakes merge into one wake-up,
// so this says only that something changed, not how often.
void ringFd(int fd) {
  uint64_t one = 1;
  if (fd >= 0) (void)!::write(fd, &one, sizeof one);
}

// mu guards the channels and stopped, which the engine queue and the reader thread both use.
// wakeFd is set before the thread starts and closed only after it is joined.
struct State {
  std::mutex mu;
  std::vector<Channel> channels;
  int wakeFd = -1;
  bool stopped = false;
  std::thread thread;
  // Ended by stop(); a state dropped without it (the process ending) still
  // ends its thread.
  ~State() {
    // After stop() the thread is already joined, so there is nothing left to end here.
    if (!thread.joinable()) return;
    {
      std::lock_guard<std::mutex> g(mu);
      stopped = true;
    }
    ringFd(wakeFd);
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
  }
};

std::shared_ptr<State> gState;  // engine queue only

void post(const std::function<void()>& task) { GetEngineMessage_dispatch_queue().async(task); }

void wake(State& s) { ringFd(s.wakeFd); }

// The control driver's class 27 with a request {op, name, value, length,
// data at 36}; the answered request comes back in `request`.
int32_t ask(bool set, uint32_t op, const std::string& name, uint32_t value, Bytes* request, const Bytes& data = {},
            uint32_t room = 0) {
  // A query sends no data and reserves room bytes for the answer; a set takes its length from
  // data. With 100 bytes of data the request is 36 + 100 = 136 bytes and the record, with its
  // 12-byte header, 148.
  uint32_t length = data.empty() ? room : uint32_t(data.size());
  Bytes r(kCtlGenericRequestSize + length, 0);
  base::storeLe16(r.data() + 4, 1);
  base::storeLe32(r.data() + 8, op);
  // At most 7 bytes of the name are copied; the zeroed buffer ends a shorter one.
  std::memcpy(r.data() + 12, name.data(), std::min<size_t>(name.size(), 7));
  base::storeLe32(r.data() + 24, value);
  base::storeLe32(r.data() + 28, length);
  base::storeLe32(r.data() + 32, kCtlGenericRequestSize);
  if (!data.empty()) std::memcpy(r.data() + kCtlGenericRequestSize, data.data(), data.size());
  Bytes record(12 + r.size());
  base::storeLe32(record.data(), Ctl_controlChannel());
  base::storeLe32(record.data() + 4, 27);
  base::storeLe32(record.data() + 8, uint32_t(r.size()));
  std::memcpy(record.data() + 12, r.data(), r.size());
  int32_t rc = vdInfo(reinterpret_cast<VdInfoRecord*>(record.data()), set ? 1 : 0);
  request->assign(record.begin() + 12, record.end());
  return rc;
}

uint32_t wordAt(const Bytes& request, size_t at) { return base::loadLe32(request.data() + at); }

// The caller holds mu, or has joined the reader thread as stop() has. Both held messages go with
// the connection, so the next program never receives or sends what belonged to the last one.
void closeClient(Channel& c, const char* why) {
  if (c.clientFd < 0) return;
  ::close(c.clientFd);
  c.clientFd = -1;
  if (c.toProgram)
    SDK_LOG(2, "Generic channel %s: a message of %zu bytes taken for the program is dropped (%s).", c.name.c_str(),
            c.toProgram->size(), why);
  else
    SDK_LOG(4, "Generic channel %s: the program left (%s).", c.name.c_str(), why);
  c.toProgram.reset();
  c.toHost.reset();
}

// Engine queue: hand what the host sent to each connected program, one
// message at a time; a message is taken only when it can be sent or held.
void drain(const std::shared_ptr<State>& s) {
  std::lock_guard<std::mutex> g(s->mu);
  if (s->stopped) return;
  for (Channel& c : s->channels) {
    // The loop ends at the first message that has to be held: taking another would acknowledge it
    // to the host with nowhere to put it.
    while (c.clientFd >= 0 && !c.toProgram) {
      Bytes r;
      // Operation 5 reports the length of the next message and operation 6 takes it, so the answer
      // buffer can be sized first. A length of 0 ends the loop.
      if (ask(false, 5, c.name, 0, &r) != 0) break;
      uint32_t length = wordAt(r, 28);
      if (length == 0) break;
      if (ask(false, 6, c.name, 0, &r, {}, length) != 0) break;
      // The length is read again from the second answer, since that one describes the bytes
      // actually delivered.
      Bytes message(r.begin() + kCtlGenericRequestSize, r.begin() + kCtlGenericRequestSize + wordAt(r, 28));
      ssize_t sent = ::send(c.clientFd, message.data(), message.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
      if (sent == ssize_t(message.size())) continue;
      if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == ENOBUFS)) {
        c.toProgram = std::move(message);  // sent once the socket has room
        // The reader may be asleep in a poll that does not watch for room on this socket; waking
        // it makes it build a new set with POLLOUT.
        wake(*s);
        break;
      }
      // Stored first so that closeClient finds it and logs its size as lost.
      c.toProgram = std::move(message);
      closeClient(c, std::strerror(errno));
    }
  }
}

// Engine queue: a program's message to the host; one the output queue has
// no room for is held and offered again.
void toHost(const std::shared_ptr<State>& s, size_t index) {
  std::lock_guard<std::mutex> g(s->mu);
  if (s->stopped || index >= s->channels.size()) return;
  Channel& c = s->channels[index];
  // The reader posts an offer on each pass while a message is held, so several can be queued for
  // one message; those that run after it is gone end here.
  if (!c.toHost) return;
  Bytes r;
  int32_t rc = ask(true, 7, c.name, 0, &r, *c.toHost);
  // A full output queue keeps the message; the reader offers it again soon.
  if (rc == CLIENT_ERROR_BUFFER_TOO_SMALL) return;
  // Other errors drop the message, as offering it again without end would block the channel for
  // what the program sends next.
  if (rc != 0)
    SDK_LOG(2, "Generic channel %s: a message of %zu bytes was refused (%d).", c.name.c_str(), c.toHost->size(),
            int(rc));
  c.toHost.reset();
  // With toHost empty the reader may ask for POLLIN on this client again, which takes a new poll
  // set.
  wake(*s);
}

// Compares the user the kernel recorded for the other end of the socket with our own effective
// user; a failed lookup counts as a stranger.
bool peerIsUs(int fd) {
  ucred who{};
  socklen_t n = sizeof who;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &who, &n) == 0 && who.uid == ::geteuid();
}

// The reader's thread; its state outlives it (stop() and ~State join it).
void run(State* s, std::weak_ptr<State> self) {
  // The thread keeps only a weak reference, since a strong one of its own would keep the state
  // alive for as long as it runs. A posted task holds a strong one until it has run.
  auto later = [&](std::function<void(const std::shared_ptr<State>&)> task) {
    if (std::shared_ptr<State> strong = self.lock()) post([strong, task] { task(strong); });
  };
  std::vector<uint8_t> buffer(kLargestMessage + 1);
  for (;;) {
    // Entry 0 is the wake descriptor, so the socket at fds[k] is described by whose[k - 1]. Both
    // lists are rebuilt on each pass because clients and held messages change.
    std::vector<pollfd> fds{{s->wakeFd, POLLIN, 0}};
    std::vector<std::pair<size_t, bool>> whose;  // channel, client (else listener)
    bool holding = false;
    {
      std::lock_guard<std::mutex> g(s->mu);
      for (size_t i = 0; i < s->channels.size(); ++i) {
        Channel& c = s->channels[i];
        fds.push_back({c.listenFd, POLLIN, 0});
        whose.push_back({i, false});
        if (c.clientFd < 0) continue;
        // While a message to the host is held, the client is not read, so further ones stay in the
        // socket and the program is slowed. POLLOUT is asked for only with something to send; an
        // idle socket is nearly always writable and poll would return at once.
        short events = short((c.toHost ? 0 : POLLIN) | (c.toProgram ? POLLOUT : 0));
        holding = holding || c.toHost;
        fds.push_back({c.clientFd, events, 0});
        whose.push_back({i, true});
      }
    }
    // The lock is not held here, so the engine queue can work while the thread sleeps. The 50 ms
    // limit applies only while a message waits for the driver, because nothing signals that its
    // queue has room again.
    int n = ::poll(fds.data(), fds.size(), holding ? kRetryMs : -1);
    if (n < 0 && errno != EINTR) {
      SDK_LOG(2, "Generic channels: poll failed: %s.", std::strerror(errno));
      return;
    }
    if (fds[0].revents & POLLIN) {
      // Reading sets the counter back to zero; otherwise each following poll would return
      // immediately.
      uint64_t v = 0;
      (void)!::read(s->wakeFd, &v, sizeof v);
    }
    std::lock_guard<std::mutex> g(s->mu);
    if (s->stopped) return;
    bool drainNow = false;
    for (size_t k = 1; k < fds.size(); ++k) {
      auto [i, client] = whose[k - 1];
      Channel& c = s->channels[i];
      short got = fds[k].revents;
      if (!client) {
        if (!(got & POLLIN)) continue;
        int fd = ::accept4(c.listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) continue;
        // A second program is accepted and closed at once rather than left waiting in the listen
        // queue.
        if (!peerIsUs(fd) || c.clientFd >= 0) {
          SDK_LOG(2, "Generic channel %s: a connection refused (%s).", c.name.c_str(),
                  c.clientFd >= 0 ? "a program is connected" : "another user");
          ::close(fd);
          continue;
        }
        c.clientFd = fd;
        SDK_LOG(4, "Generic channel %s: a program connected.", c.name.c_str());
        // The driver may have kept messages while nobody was connected, and no new arrival need
        // follow to fetch them.
        drainNow = true;
        continue;
      }
      // drain may have closed this client while poll ran, and the listener's entry just before may
      // have accepted another, so a result for a different descriptor is skipped.
      if (fds[k].fd != c.clientFd) continue;
      if ((got & POLLOUT) && c.toProgram) {
        ssize_t sent = ::send(c.clientFd, c.toProgram->data(), c.toProgram->size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (sent == ssize_t(c.toProgram->size())) {
          c.toProgram.reset();
          drainNow = true;
        } else if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS) {
          closeClient(c, std::strerror(errno));
          continue;
        }
      }
      if (got & POLLIN) {
        ssize_t r = ::recv(c.clientFd, buffer.data(), buffer.size(), MSG_DONTWAIT | MSG_TRUNC);
        if (r == 0) {
          closeClient(c, "closed");
          continue;
        }
        if (r < 0) {
          if (errno != EAGAIN && errno != EWOULDBLOCK) closeClient(c, std::strerror(errno));
          continue;
        }
        // MSG_TRUNC makes recv return the packet's real length even when the buffer cut it. A
        // packet of 40000 bytes returns 40000, over the limit of 32768, and is dropped whole
        // instead of being passed on cut.
        if (size_t(r) > kLargestMessage) {
          SDK_LOG(2, "Generic channel %s: a message of %zd bytes is over %zu and not sent.", c.name.c_str(), r,
                  kLargestMessage);
        } else if (r > 0) {
          // This cannot overwrite a held message: POLLIN is asked for only while toHost is empty,
          // and only this thread fills it.
          c.toHost = Bytes(buffer.begin(), buffer.begin() + r);  // offered below
        }
        continue;
      }
      if (got & (POLLHUP | POLLERR)) closeClient(c, "hung up");
    }
    for (size_t i = 0; i < s->channels.size(); ++i)
      if (s->channels[i].toHost && s->channels[i].clientFd >= 0)
        later([i](const std::shared_ptr<State>& st) { toHost(st, i); });
    if (drainNow) later([](const std::shared_ptr<State>& st) { drain(st); });
  }
}

// A folder of ours only: made 0700, or refused when it is someone else's or
// not a folder.
bool privateFolder(const std::string& path) {
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st{};
  // lstat does not follow links, so a symbolic link in the folder's place is refused even when it
  // leads to a folder of ours.
  if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid()) return false;
  if ((st.st_mode & 077) && ::chmod(path.c_str(), 0700) != 0) return false;
  return true;
}

// The name becomes the last part of a socket path. Without slashes and a leading dot it cannot
// point to another folder or be "." or "..".
bool plainName(const std::string& n) {
  if (n.empty() || n[0] == '.') return false;
  for (char ch : n)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '.')) return false;
  return true;
}

int listenAt(const std::string& path) {
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  // The path needs room for its closing zero. On Linux sun_path has 108 bytes, so 107 characters
  // fit and 108 are refused.
  if (path.size() >= sizeof a.sun_path) return -1;
  std::memcpy(a.sun_path, path.c_str(), path.size());
  // A socket an earlier run of ours left behind is replaced; anything else stays.
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (!S_ISSOCK(st.st_mode) || st.st_uid != ::geteuid()) return -1;
    ::unlink(path.c_str());
  }
  int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  // The mode is narrowed before listen, and until listen nobody can connect.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::chmod(path.c_str(), 0600) != 0 ||
      ::listen(fd, 4) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string socketFolder() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (!runtime || !*runtime) return {};
  return std::string(runtime) + "/portivo/channels";
}

// Replaces a running reader first. Operation 3 returns the number of channels in the value field,
// and operation 2 the name for each index; a channel whose name or socket fails is skipped and the
// others still open.
void start() {
  stop();
  Bytes r;
  if (ask(false, 3, "", 0, &r) != 0 || wordAt(r, 24) == 0) return;
  uint32_t count = wordAt(r, 24);
  std::string folder = socketFolder();
  if (folder.empty()) {
    SDK_LOG(2, "Generic channels: no XDG_RUNTIME_DIR, so no channel sockets.");
    return;
  }
  // mkdir makes one level only, so the parent folder comes first.
  if (!privateFolder(folder.substr(0, folder.rfind('/'))) || !privateFolder(folder)) {
    SDK_LOG(2, "Generic channels: %s is not a private folder of this user.", folder.c_str());
    return;
  }
  auto s = std::make_shared<State>();
  for (uint32_t i = 0; i < count; ++i) {
    if (ask(false, 2, "", i, &r) != 0) continue;
    std::string name(reinterpret_cast<const char*>(r.data() + 12), strnlen(reinterpret_cast<const char*>(r.data() + 12), 7));
    if (!plainName(name)) {
      SDK_LOG(2, "Generic channel %s: no socket for such a name.", name.c_str());
      continue;
    }
    Channel c;
    c.name = name;
    c.path = folder + "/" + name;
    c.listenFd = listenAt(c.path);
    if (c.listenFd < 0) {
      SDK_LOG(2, "Generic channel %s: no socket at %s (%s).", name.c_str(), c.path.c_str(), std::strerror(errno));
      continue;
    }
    // A program's long message goes to the host in pieces.
    Bytes ignored;
    ask(true, 8, name, 1, &ignored);
    SDK_LOG(4, "Generic channel %s: socket %s.", name.c_str(), c.path.c_str());
    s->channels.push_back(std::move(c));
  }
  if (s->channels.empty()) return;
  s->wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (s->wakeFd < 0) {
    for (Channel& c : s->channels) {
      ::close(c.listenFd);
      ::unlink(c.path.c_str());
    }
    return;
  }
  // Started only when the channel list and wakeFd are complete, as the thread reads them from its
  // first pass.
  s->thread = std::thread(run, s.get(), std::weak_ptr<State>(s));
  gState = std::move(s);
}

// gState is emptied first. Tasks still queued keep the state alive through their own reference,
// find stopped set and return without touching the closed sockets.
void stop() {
  std::shared_ptr<State> s = std::move(gState);
  if (!s) return;
  {
    std::lock_guard<std::mutex> g(s->mu);
    s->stopped = true;
  }
  wake(*s);
  // mu must be free here: the thread takes it to see stopped, so joining under the lock would
  // deadlock.
  if (s->thread.joinable()) s->thread.join();
  for (Channel& c : s->channels) {
    closeClient(c, "the session ended");
    ::close(c.listenFd);
    ::unlink(c.path.c_str());
  }
  ::close(s->wakeFd);
}

void dataArrived() {
  if (std::shared_ptr<State> s = gState) drain(s);
}

}  // namespace GenericChannelReader
