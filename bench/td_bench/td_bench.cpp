// Round trip of a 64-byte ping-pong and bulk receive through the transport
// driver, side by side with the same traffic on a raw socket; and the same
// ping-pong with the transport polled by the engine's message loop, as a
// session polls it, which shows what the loop's turns add to a round trip.

#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "engine/core/driver_table.h"
#include "engine/core/engine_object.h"
#include "engine/core/message_loop.h"
#include "runtime/thread.h"
#include "transport/td.h"
#include "transport/td_codes.h"
#include "transport/td_profile.h"

namespace {

// A loopback peer: echoes, or streams bytes until the client goes.
class Peer {
 public:
  explicit Peer(bool stream) : stream_(stream) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listen_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listen_, 4);
    socklen_t len = sizeof a;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] { run(); });
  }
  ~Peer() {
    stop_ = true;
    if (int fd = client_.load(); fd >= 0) ::shutdown(fd, SHUT_RDWR);
    thread_.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }

 private:
  void run() {
    pollfd p{listen_, POLLIN, 0};
    while (!stop_ && ::poll(&p, 1, 20) <= 0) {
    }
    if (stop_) return;
    int fd = ::accept(listen_, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    client_ = fd;
    std::vector<char> buf(65536, 'x');
    while (!stop_) {
      ssize_t n = stream_ ? ::send(fd, buf.data(), buf.size(), MSG_NOSIGNAL) : ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      if (!stream_ && ::send(fd, buf.data(), size_t(n), MSG_NOSIGNAL) != n) break;
    }
    client_ = -1;
    ::close(fd);
  }
  bool stream_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> client_{-1};
  std::thread thread_;
};

// Thread switches of the whole process (the peer and the engine's threads
// among them), so that a row shows how many hand-overs a trip takes.
int64_t processSwitches() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return int64_t(u.ru_nvcsw) + int64_t(u.ru_nivcsw);
}

void countSwitches(benchmark::State& state, int64_t before, double trips) {
  if (trips > 0) state.counters["switches"] = double(processSwitches() - before) / trips;
}

std::string gAddress;
int getString(const char* section, const char* key, const char* def, char* buffer, int size) {
  const char* v = (std::strcmp(section, "Server") == 0 && std::strcmp(key, "Address") == 0) ? gAddress.c_str() : def;
  std::strncpy(buffer, v ? v : "", size_t(size) - 1);
  buffer[size - 1] = '\0';
  return int(std::strlen(buffer));
}
int32_t getInt(const char*, const char*, int32_t def) { return def; }
int getBool(const char*, const char*, int def) { return def; }
const TdProfileSource kSource{getString, getInt, getBool};

struct Sink {
  size_t received = 0;
};
int32_t processInput(void* ctx, const uint8_t*, uint16_t count) {
  static_cast<Sink*>(ctx)->received += count;
  return 0;
}
void ignoreBuffer(void*, OutBuf*) {}

// A connected transport driver.
struct Transport {
  DllLink link{};
  TdData* td = nullptr;
  Sink sink;
  explicit Transport(uint16_t port) {
    gAddress = "127.0.0.1:" + std::to_string(port);
    Td_setProfileSource(&kSource);
    TdLoad(&link, nullptr);
    td = static_cast<TdData*>(link.pData);
    PdOpenBlock open{};
    uint16_t size = 0;
    PdOpen(td, &open, &size);
    PdCallUp up{&sink, nullptr, ignoreBuffer, ignoreBuffer, processInput, nullptr, nullptr};
    PdInformation set2{2, &up, 0, 0};
    PdSetInformation(td, &set2, &size);
    PdInformation set3{3, nullptr, 0, 0};
    connected = PdSetInformation(td, &set3, &size) == 0;
    TdPoll(td);
    TdPoll(td);
  }
  ~Transport() {
    uint16_t size = 0;
    PdInformation set4{4, nullptr, 0, 0};
    PdSetInformation(td, &set4, &size);
    PdClose(td);
    TdUnload(td, &link);
    Td_setProfileSource(nullptr);
  }
  bool connected = false;
};

void BM_PingPong64_Transport(benchmark::State& state) {
  Peer peer(false);
  Transport t(peer.port());
  if (!t.connected) {
    state.SkipWithError("connect failed");
    return;
  }
  std::vector<uint8_t> mem[2] = {std::vector<uint8_t>(64, 'p'), std::vector<uint8_t>(64, 'q')};
  OutBuf bufs[2]{};
  int which = 0;
  for (auto _ : state) {
    OutBuf* b = &bufs[which];
    *b = OutBuf{};
    b->pBuffer = mem[which].data();
    b->ByteCount = 64;
    which ^= 1;
    size_t want = t.sink.received + 64;
    uint16_t size = 0;
    PdWrite(t.td, &b, &size);
    while (t.sink.received < want) {
      int32_t rc = TdPoll(t.td);
      if (rc >= 1000) {
        state.SkipWithError("poll failed");
        return;
      }
    }
  }
}
BENCHMARK(BM_PingPong64_Transport)->UseRealTime();

// The message loop's per-pass hook writes a ping when the benchmark asks
// for one and polls the transport on every pass, on the engine queue. The
// request is posted to the engine queue, as the session's input is; the
// answer is read by whichever comes first, the idle engine queue waiting on
// the socket or the transport's receive thread.
struct LoopTrip {
  Transport* t = nullptr;
  std::vector<uint8_t> mem = std::vector<uint8_t>(64, 'p');
  OutBuf buf{};
  std::atomic<bool> requested{false};
  bool sent = false;
  size_t want = 0;
  // Round trips asked for at once: each answer is followed by the next ping
  // in the same pass, so only the last one is handed back to the benchmark.
  uint32_t trips = 1;
  uint32_t left = 0;
  std::atomic<uint32_t> done{0};
  std::atomic<bool> failed{false};
};
LoopTrip* gTrip = nullptr;

void writePing(LoopTrip& g) {
  g.buf = OutBuf{};
  g.buf.pBuffer = g.mem.data();
  g.buf.ByteCount = 64;
  OutBuf* b = &g.buf;
  uint16_t size = 0;
  g.want = g.t->sink.received + 64;
  g.sent = true;
  PdWrite(g.t->td, &b, &size);
}

void loopPass() {
  LoopTrip& g = *gTrip;
  if (!g.sent && g.requested.load(std::memory_order_acquire)) {
    g.requested = false;
    g.left = g.trips;
    writePing(g);
  }
  if (TdPoll(g.t->td) >= 1000) g.failed = true;
  while (g.sent && (g.t->sink.received >= g.want || g.failed)) {
    g.sent = false;
    if (--g.left > 0 && !g.failed) {
      writePing(g);
      if (TdPoll(g.t->td) >= 1000) g.failed = true;
      continue;
    }
    g.done.fetch_add(1, std::memory_order_release);
    g.done.notify_one();
  }
}

// Runs `trips` round trips per benchmark iteration; "trip" is the time of one.
void runEngineLoop(benchmark::State& state, uint32_t trips) {
  Peer peer(false);
  Transport t(peer.port());
  if (!t.connected) {
    state.SkipWithError("connect failed");
    return;
  }
  LoopTrip trip;
  trip.t = &t;
  trip.trips = trips;
  gTrip = &trip;
  // Recorded once for the process; the benchmark runs several times.
  if (Mac_ThreadsGetMainThreadID() == pthread_t{}) Mac_ThreadsSaveMainThreadID(pthread_self());
  Thrd_load();
  RXPEngState& e = Eng_state();
  e.perPass = loopPass;
  RXPEngSession session{};
  std::thread loop([&] { srvRXPEngMessageLoop(&session); });
  const int64_t switches = processSwitches();
  for (auto _ : state) {
    uint32_t before = trip.done.load(std::memory_order_acquire);
    GetEngineMessage_dispatch_queue().async([&trip] { trip.requested.store(true, std::memory_order_release); });
    trip.done.wait(before, std::memory_order_acquire);
    if (trip.failed) {
      state.SkipWithError("poll failed");
      break;
    }
  }
  countSwitches(state, switches, double(trips) * double(state.iterations()));
  // The next pass sees polling stopped and ends the loop.
  e.pollingActive = 0;
  loop.join();
  e.perPass = nullptr;
  Thrd_unload();
  gTrip = nullptr;
  state.counters["trip"] = benchmark::Counter(double(trips) * double(state.iterations()),
                                              benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// Every round trip asked for by the benchmark thread and handed back to it:
// two thread hand-overs of its own beside the loop's.
void BM_PingPong64_EngineLoop(benchmark::State& state) { runEngineLoop(state, 1); }
BENCHMARK(BM_PingPong64_EngineLoop)->UseRealTime();

// The loop answering its own input, as a session answers the host: the
// reply read on the engine queue writes the next ping there, and the
// benchmark thread waits once per 64 trips.
void BM_PingPong64_EngineLoopChained(benchmark::State& state) { runEngineLoop(state, 64); }
BENCHMARK(BM_PingPong64_EngineLoopChained)->UseRealTime();

int rawConnect(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  return fd;
}

void BM_PingPong64_RawSocket(benchmark::State& state) {
  Peer peer(false);
  int fd = rawConnect(peer.port());
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char buf[64];
  std::memset(buf, 'p', sizeof buf);
  const int64_t switches = processSwitches();
  for (auto _ : state) {
    ::send(fd, buf, 64, MSG_NOSIGNAL);
    size_t got = 0;
    while (got < 64) {
      ssize_t n = ::recv(fd, buf + got, 64 - got, 0);
      if (n <= 0) {
        state.SkipWithError("recv failed");
        break;
      }
      got += size_t(n);
    }
  }
  countSwitches(state, switches, double(state.iterations()));
  ::close(fd);
  state.counters["trip"] =
      benchmark::Counter(double(state.iterations()), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_PingPong64_RawSocket)->UseRealTime();

constexpr size_t kBulkChunk = 4 << 20;

void BM_BulkReceive_Transport(benchmark::State& state) {
  Peer peer(true);
  Transport t(peer.port());
  if (!t.connected) {
    state.SkipWithError("connect failed");
    return;
  }
  for (auto _ : state) {
    size_t want = t.sink.received + kBulkChunk;
    while (t.sink.received < want) {
      if (TdPoll(t.td) >= 1000) {
        state.SkipWithError("poll failed");
        return;
      }
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBulkChunk));
}
BENCHMARK(BM_BulkReceive_Transport)->UseRealTime();

void BM_BulkReceive_RawSocket(benchmark::State& state) {
  Peer peer(true);
  int fd = rawConnect(peer.port());
  std::vector<char> buf(kTdRecvEntryData);
  for (auto _ : state) {
    size_t got = 0;
    while (got < kBulkChunk) {
      ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) {
        state.SkipWithError("recv failed");
        break;
      }
      got += size_t(n);
    }
  }
  ::close(fd);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBulkChunk));
}
BENCHMARK(BM_BulkReceive_RawSocket)->UseRealTime();

}  // namespace
