// Stubs of a library opened at its first call (cmake/PortivoLazyLibrary.cmake):
// the library is not there before, every kind of argument reaches it as in
// a direct call, first calls from many threads at once all land, a name the
// library looks up in the program is its own function, not the stub, and a
// function the library lacks ends the program with its name.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

extern "C" {
double lazy_probe_mix(int a, long b, int c, long d, int e, long f, int g, double x0, double x1, double x2, double x3,
                      double x4, double x5, double x6, double x7, double x8);
int lazy_probe_format(char* out, int size, const char* format, ...);
struct lazy_probe_pair {
  long first, second;
};
lazy_probe_pair lazy_probe_swap(long a, long b);
int lazy_probe_finds_its_own(const char* name);
void lazy_probe_missing();
}

namespace {

bool probeLoaded() {
  void* h = dlopen(LAZY_PROBE_PATH, RTLD_NOW | RTLD_NOLOAD);
  if (h) dlclose(h);
  return h != nullptr;
}

double expectedMix() {
  return 1 + 2.0 * 2 + 4.0 * 3 + 8.0 * 4 + 16.0 * 5 + 32.0 * 6 + 64.0 * 7 + 128.0 * 0.5 + 256.0 * 1.5 + 512.0 * 2.5 +
         1024.0 * 3.5 + 2048.0 * 4.5 + 4096.0 * 5.5 + 8192.0 * 6.5 + 16384.0 * 7.5 + 32768.0 * 8.5;
}

TEST(LazyLibrary, TheLibraryOpensAtTheFirstCallAndEveryArgumentArrives) {
  EXPECT_FALSE(probeLoaded());
  EXPECT_EQ(lazy_probe_mix(1, 2, 3, 4, 5, 6, 7, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5), expectedMix());
  EXPECT_TRUE(probeLoaded());
  // Bound now: the same again, and the other functions' first calls.
  EXPECT_EQ(lazy_probe_mix(1, 2, 3, 4, 5, 6, 7, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5), expectedMix());
  char out[128];
  int n = lazy_probe_format(out, sizeof out, "%d %s %.3f %ld %.1f", 42, "text", 2.25, 1L << 40, -0.5);
  EXPECT_STREQ(out, "42 text 2.250 1099511627776 -0.5");
  EXPECT_EQ(n, int(std::string(out).size()));
  lazy_probe_pair p = lazy_probe_swap(7, -9);
  EXPECT_EQ(p.first, -9);
  EXPECT_EQ(p.second, 7);
}

// The program exports its names (as the product does, for plug-ins): the
// stubs must not be among them.
TEST(LazyLibrary, ANameTheLibraryLooksUpInTheProgramIsItsOwn) {
  EXPECT_EQ(lazy_probe_finds_its_own("lazy_probe_swap"), 1);
  EXPECT_EQ(lazy_probe_finds_its_own("lazy_probe_mix"), 1);
}

TEST(LazyLibrary, FirstCallsFromManyThreadsAtOnceAllLand) {
  ASSERT_FALSE(probeLoaded());
  constexpr int kThreads = 16;
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<int> right(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      ready.fetch_add(1);
      while (!go.load()) std::this_thread::yield();
      if (t % 2) {
        right[t] = lazy_probe_mix(1, 2, 3, 4, 5, 6, 7, 0.5, 1.5, 2.5, 3.5, 4.5, 5.5, 6.5, 7.5, 8.5) == expectedMix();
      } else {
        char out[32];
        lazy_probe_format(out, sizeof out, "%d:%.1f", t, t + 0.5);
        right[t] = std::string(out) == std::to_string(t) + ":" + std::to_string(t) + ".5";
      }
    });
  }
  while (ready.load() < kThreads) std::this_thread::yield();
  go = true;
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(right[t], 1) << "thread " << t;
}

TEST(LazyLibraryDeathTest, AFunctionTheLibraryLacksEndsTheProgramWithItsName) {
  EXPECT_DEATH(lazy_probe_missing(), "has no lazy_probe_missing");
}

}  // namespace
