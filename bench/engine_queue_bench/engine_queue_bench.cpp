// The engine's serial queue and the session input's two hops, side by side
// with an io_context and strands doing the same work in the same run:
// post-to-run latency, a synchronous round trip from the main thread, and a
// burst of 1,000 mouse moves through the user action queue into the engine
// queue (each hop waiting for the second, as the mouse layer does).

#include <benchmark/benchmark.h>

#include <atomic>
#include <future>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>

#include "engine/core/host_glue.h"
#include "engine/core/message_loop.h"
#include "sdk/engine_queues.h"

namespace {

namespace asio = boost::asio;

void waitFor(const std::atomic<bool>& flag) {
  while (!flag.load(std::memory_order_acquire)) std::this_thread::yield();
}

// An io_context served by `threads` threads for the life of the benchmark.
struct Context {
  explicit Context(int threads) : work(asio::make_work_guard(io)) {
    for (int i = 0; i < threads; ++i) pool.emplace_back([this] { io.run(); });
  }
  ~Context() {
    work.reset();
    io.stop();
    for (auto& t : pool) t.join();
  }
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> pool;
};

void BM_PostToRun_EngineQueue(benchmark::State& state) {
  platform::SerialQueue& q = GetEngineMessage_dispatch_queue();
  for (auto _ : state) {
    std::atomic<bool> ran{false};
    q.async([&] { ran.store(true, std::memory_order_release); });
    waitFor(ran);
  }
}
BENCHMARK(BM_PostToRun_EngineQueue);

void BM_PostToRun_AsioStrand(benchmark::State& state) {
  Context c(1);
  auto strand = asio::make_strand(c.io);
  for (auto _ : state) {
    std::atomic<bool> ran{false};
    asio::post(strand, [&] { ran.store(true, std::memory_order_release); });
    waitFor(ran);
  }
}
BENCHMARK(BM_PostToRun_AsioStrand);

// From the main thread: counted, waiting in a nested main-loop run.
void BM_SyncRoundTrip_DispatchSyncOnEngineQueue(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) DispatchSyncOnEngineQueue([&] { ++n; });
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SyncRoundTrip_DispatchSyncOnEngineQueue);

void BM_SyncRoundTrip_AsioStrandFuture(benchmark::State& state) {
  Context c(1);
  auto strand = asio::make_strand(c.io);
  int n = 0;
  for (auto _ : state) {
    std::promise<void> done;
    asio::post(strand, [&] {
      ++n;
      done.set_value();
    });
    done.get_future().wait();
  }
  benchmark::DoNotOptimize(n);
}
BENCHMARK(BM_SyncRoundTrip_AsioStrandFuture);

constexpr int kMoves = 1000;
std::atomic<int> gMoves{0};
std::atomic<bool> gBurstDone{false};

// The mouse layer's move: a synchronous hop onto the engine queue.
void countedMove(EngineWindow*, int32_t, int32_t) {
  DispatchSyncOnEngineQueue([] {
    if (gMoves.fetch_add(1) + 1 == kMoves) gBurstDone.store(true, std::memory_order_release);
  });
}

void BM_MoveBurst_UserActionQueueToEngineQueue(benchmark::State& state) {
  SdkInputCalls saved = Sdk_inputCalls();
  Sdk_inputCalls().mouseMove = countedMove;
  EngineWindow window;
  for (auto _ : state) {
    gMoves = 0;
    gBurstDone = false;
    for (int i = 0; i < kMoves; ++i) DispatchUserMouseActionToHost(3, uint32_t(i) << 16 | 7, 0, 0, 0, 0, &window);
    waitFor(gBurstDone);
  }
  Sdk_inputCalls() = saved;
  state.SetItemsProcessed(state.iterations() * kMoves);
}
BENCHMARK(BM_MoveBurst_UserActionQueueToEngineQueue)->Unit(benchmark::kMicrosecond);

void BM_MoveBurst_AsioTwoStrands(benchmark::State& state) {
  Context c(2);  // the first hop blocks its thread while the second runs
  auto actions = asio::make_strand(c.io);
  auto engine = asio::make_strand(c.io);
  std::atomic<int> moves{0};
  std::atomic<bool> done{false};
  for (auto _ : state) {
    moves = 0;
    done = false;
    for (int i = 0; i < kMoves; ++i)
      asio::post(actions, [&] {
        std::promise<void> hop;
        asio::post(engine, [&] {
          if (moves.fetch_add(1) + 1 == kMoves) done.store(true, std::memory_order_release);
          hop.set_value();
        });
        hop.get_future().wait();
      });
    waitFor(done);
  }
  state.SetItemsProcessed(state.iterations() * kMoves);
}
BENCHMARK(BM_MoveBurst_AsioTwoStrands)->Unit(benchmark::kMicrosecond);

}  // namespace
