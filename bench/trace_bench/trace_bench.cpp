// Cost of one engine trace record against spdlog's async logger writing the
// same record (three integers) to a null sink, at 1, 4 and 8 threads, and the
// cost of a trace point whose tracing flag is off.

#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <thread>

#include "runtime/log/trace.h"
#include "runtime/log/trace_buffer.h"

namespace {

// Drains segments the way the flush thread will, so writers never wait.
struct Drainer {
  std::atomic<bool> stop{false};
  std::thread thread;
  void start() {
    thread = std::thread([this] {
      while (!stop.load()) {
        Ae_Trace_WriteReadySegments([](const uint8_t*, uint32_t, uint32_t) {});
        std::this_thread::sleep_for(std::chrono::microseconds(200));
      }
    });
  }
  void finish() {
    stop = true;
    thread.join();
  }
};

Drainer* gDrainer = nullptr;

void traceSetup(const benchmark::State&) {
  AeTraceBufferSettings s;
  s.bufferSize = 16 * 1024 * 1024;
  Ae_Trace_StartBuffer(s);
  gDrainer = new Drainer;
  gDrainer->start();
}
void traceTeardown(const benchmark::State&) {
  gDrainer->finish();
  delete gDrainer;
  Ae_Trace_StopBuffer();
}

void BM_TraceRecord(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    RXP_TRACE(0x800000, 2, "record %d", i);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TraceRecord)->Setup(traceSetup)->Teardown(traceTeardown)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

std::shared_ptr<spdlog::logger> gAsync;
void spdSetup(const benchmark::State&) {
  spdlog::init_thread_pool(1 << 16, 1);
  auto sink = std::make_shared<spdlog::sinks::null_sink_mt>();
  gAsync = std::make_shared<spdlog::async_logger>("bench", sink, spdlog::thread_pool(),
                                                  spdlog::async_overflow_policy::block);
}
void spdTeardown(const benchmark::State&) {
  gAsync->flush();
  gAsync.reset();
  spdlog::shutdown();
}

void BM_SpdlogAsyncNull(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    gAsync->info("[TRACE] {}, {}: record {}", 0x800000, 2, i);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SpdlogAsyncNull)->Setup(spdSetup)->Teardown(spdTeardown)->Threads(1)->Threads(4)->Threads(8)->UseRealTime();

void BM_TraceDisabled(benchmark::State& state) {
  gAeTraceEnabled.store(false);
  int i = 0;
  for (auto _ : state) {
    RXP_TRACE(0x800000, 2, "disabled %d", i);
    ++i;
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_TraceDisabled);

}  // namespace
