// An enumeration reply of 5,000 applications (each with a 32-pixel legacy
// icon, spread over 50 folders) read into the app tree as the agent client
// does it (cut into one document per application, each parsed on its own),
// beside the anchor: one SAX2 pass over the whole reply that only sees
// its elements and text.
#include <benchmark/benchmark.h>

#include <libxml/parser.h>

#include <cstring>
#include <string>

#include "store/agent/morvath_client.h"
#include "store/apps/morvath_app_tree_node.h"

namespace {

constexpr int kApps = 5000;

std::string reply() {
  std::string out =
      "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BrixaProtocol version=\"4.6\"><ResponseAppData>\n";
  const std::string icon(1280, 'C');
  for (int i = 0; i < kApps; ++i) {
    std::string name = "Application " + std::to_string(i);
    out += "<AppData><InName>" + name + "</InName><FName>" + name +
           "</FName><Details><Settings appisdesktop=\"false\"><Folder>Folder " + std::to_string(i % 50) +
           "</Folder><Description>" + name +
           " the application</Description><WinWidth>1024</WinWidth><WinHeight>768</WinHeight>"
           "<WinColor>24</WinColor></Settings><Icon>" +
           icon + "</Icon></Details></AppData>\n";
  }
  return out + "</ResponseAppData></BrixaProtocol>";
}

const std::string& theReply() {
  static const std::string text = reply();
  return text;
}

void BM_AgentReplyToTree(benchmark::State& state) {
  const std::string& text = theReply();
  MorvathClient client;
  size_t leaves = 0;
  for (auto _ : state) {
    auto root = client.createAppTreeNodeWithString(text);
    leaves = root->myChildren() ? root->myChildren()->size() : 0;
    benchmark::DoNotOptimize(root);
  }
  state.counters["folders"] = double(leaves);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_AgentReplyToTree)->Unit(benchmark::kMillisecond);

struct Counts {
  size_t elements = 0, characters = 0;
};

void BM_AnchorOneSaxPass(benchmark::State& state) {
  const std::string& text = theReply();
  xmlSAXHandler sax;
  std::memset(&sax, 0, sizeof sax);
  sax.initialized = XML_SAX2_MAGIC;
  sax.startElementNs = [](void* ctx, const xmlChar*, const xmlChar*, const xmlChar*, int, const xmlChar**, int, int,
                          const xmlChar**) { ++static_cast<Counts*>(ctx)->elements; };
  sax.characters = [](void* ctx, const xmlChar*, int len) { static_cast<Counts*>(ctx)->characters += size_t(len); };
  Counts counts;
  for (auto _ : state) {
    counts = {};
    xmlSAXUserParseMemory(&sax, &counts, text.data(), int(text.size()));
    benchmark::DoNotOptimize(counts);
  }
  state.counters["elements"] = double(counts.elements);
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_AnchorOneSaxPass)->Unit(benchmark::kMillisecond);

}  // namespace
