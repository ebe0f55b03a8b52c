// The element cache of 1,000 and 10,000 elements archived and decoded in
// memory, beside libplist's plist_to_bin / plist_from_bin of the same tree
// (the property list our archive is). Compare minimum CPU times of
// interleaved repetitions.
#include <benchmark/benchmark.h>
#include <plist/plist.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <vector>

#include "documents/model/qzm_caches.h"

namespace {

class BenchElement : public StowboxSystemElement {
 public:
  using StowboxSystemElement::StowboxSystemElement;
  // This name goes with the decoder registered in cacheOf. The two strings must stay equal, or the
  // archived elements would not find their decoder.
  std::string archiveClassName() const override { return "DocsBenchElement"; }
};

// Builds `count` elements that differ in ID, name, dates and size but share path, extension and
// author.
std::shared_ptr<QZMElements> cacheOf(int count) {
  // The static's initialiser runs once, so the classes are registered a single time although the
  // function is called for each size.
  static bool registered = [] {
    QZMRegisterArchiveClasses();
    platform::KeyedUnarchiver::registerClass("DocsBenchElement", [](platform::KeyedUnarchiver& u) {
      auto e = std::make_shared<BenchElement>(nullptr, nullptr);
      e->decodeBase(u);
      return std::shared_ptr<platform::Archivable>(e);
    });
    return true;
  }();
  (void)registered;
  auto cache = std::make_shared<QZMElements>();
  auto root = StowboxNode::initWithIDAndUserRoot("root", StowboxNode::kFolder);
  char buf[64];
  for (int i = 0; i < count; ++i) {
    std::snprintf(buf, sizeof buf, "e%05d", i);
    // Every tenth element, from 0 on, is a folder: 100 of 1,000. The same test sets isFile and
    // isFolder below, so the node's kind and the flags agree.
    auto e = std::make_shared<BenchElement>(StowboxNode::initWithID(buf, i % 10 ? StowboxNode::kFile : StowboxNode::kFolder),
                                            nullptr);
    std::snprintf(buf, sizeof buf, "Item %05d.txt", i);
    e->displayName = e->internalName = buf;
    e->pathString = "/Projects/Reports";
    e->extension = "txt";
    e->author = "Ann Lee";
    e->creationDate = e->modificationDate = 1700000000 + i;
    e->size = 1000 + uint64_t(i);
    e->isFile = i % 10 != 0;
    e->isFolder = !e->isFile;
    e->isDownloadable = e->isShareable = true;
    e->setParentNode("root");
    cache->addElement(e);
  }
  return cache;
}

// The tree is parsed from `bytes`, the archive of `cache`, so both libraries work on the same
// content.
struct Fixture {
  std::shared_ptr<QZMElements> cache;
  std::vector<uint8_t> bytes;
  plist_t tree = nullptr;
};

// Built on the first request for a size and then kept, so setup stays outside the timed loops. A
// std::map keeps references to its entries valid when another size is added.
Fixture& fixture(int count) {
  static std::map<int, Fixture> all;
  auto& f = all[count];
  if (!f.cache) {
    f.cache = cacheOf(count);
    f.bytes = platform::KeyedArchiver::archive(std::shared_ptr<platform::Archivable>(f.cache));
    plist_from_bin(reinterpret_cast<const char*>(f.bytes.data()), uint32_t(f.bytes.size()), &f.tree);
    // Without a tree the libplist write case would have nothing to measure, so the program stops
    // here.
    if (!f.tree) std::abort();
  }
  return f;
}

void BM_OursWrite(benchmark::State& state) {
  auto& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    auto bytes = platform::KeyedArchiver::archive(std::shared_ptr<platform::Archivable>(f.cache));
    benchmark::DoNotOptimize(bytes.data());
  }
}

void BM_AnchorWrite(benchmark::State& state) {
  auto& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    char* bin = nullptr;
    uint32_t len = 0;
    plist_to_bin(f.tree, &bin, &len);
    benchmark::DoNotOptimize(bin);
    // plist_to_bin allocates a new buffer on each call. Freeing it is part of the timed pass, as
    // is the release of our own vector in the case above.
    std::free(bin);
  }
}

void BM_OursRead(benchmark::State& state) {
  auto& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    auto back = QZMElements::fromArchiveBytes(f.bytes, nullptr);
    // The count check catches a decode that returns a cache with elements missing, whose time
    // would mean little.
    if (!back || back->count() != size_t(state.range(0))) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(back.get());
  }
}

// Ends at libplist's generic tree, while our read goes on to build the element objects, so the two
// differ by that work as well.
void BM_AnchorRead(benchmark::State& state) {
  auto& f = fixture(int(state.range(0)));
  for (auto _ : state) {
    plist_t t = nullptr;
    plist_from_bin(reinterpret_cast<const char*>(f.bytes.data()), uint32_t(f.bytes.size()), &t);
    benchmark::DoNotOptimize(t);
    plist_free(t);
  }
}

}  // namespace

// The argument is the element count. Each of the five repetitions is reported, which gives the
// minimum to compare.
BENCHMARK(BM_OursWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_AnchorWrite)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_OursRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK(BM_AnchorRead)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Repetitions(5);
BENCHMARK_MAIN();
