// An agent service's configuration document, read as the client reads it:
// both locations or none, and a rewritten location keeps its own path.
// Then a whole logon of an agent-service store against answers served in
// place of the network: the text up to a line "--" is the configuration the
// store reads, what follows are the next answers (../support/served_answers.h;
// with none, the configuration answers every request): the enumeration the
// catalogue is made from, then the launch file of its first application.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "../support/no_network.h"
#include "../support/scratch_root.h"
#include "../support/served_answers.h"
#include "auth/net/async_http.h"
#include "platform/main_loop.h"
#include "store/agent/morvath_client.h"
#include "store/apps/morvath_app_tree_node.h"
#include "store/morvath_manager.h"
#include "store/store.h"

namespace {

std::shared_ptr<MorvathAppResource> firstApplication(const std::shared_ptr<MorvathAppTreeNode>& tree) {
  std::vector<std::shared_ptr<MorvathAppTreeNode>> stack{tree};
  while (!stack.empty()) {
    auto node = stack.back();
    stack.pop_back();
    if (!node) continue;
    if (node->myAppResource) return node->myAppResource;
    if (node->myChildren())
      for (auto& child : *node->myChildren()) stack.push_back(child);
  }
  return nullptr;
}

void logon(const std::string& text) {
  auto& server = fuzzsupport::AnswerServer::instance();
  size_t cut = text.find("\n--\n");
  std::vector<fuzzsupport::ServedAnswer> answers{{200, {}, text.substr(0, cut)}};
  if (cut != std::string::npos)
    for (auto& a : fuzzsupport::parseServedAnswers(text, cut + 4)) answers.push_back(std::move(a));
  server.serve(std::move(answers));

  auto store = std::make_shared<Store>("fuzz");
  store->address = "https://cfg.example:8443";
  store->user = "user";
  store->setPassword(base::SecretString("secret"));
  auto service = std::dynamic_pointer_cast<MorvathManager>(store->storeService());
  if (!service) std::abort();
  store->setConfigURL(service->createConfigUriFromHost(store->address, false));
  if (service->readAndParseConfigXMLForStore(*store)) {
    // Logged on as the logon leaves it: the catalogue's refresh reads no
    // configuration again.
    store->setLoggedIn(true);
    if (auto tree = service->retrieveAppTree(*store, false)) {
      if (auto app = firstApplication(tree)) (void)store->loadRXPFile(app);
    }
  }
  // The store-services edition reads its configuration with its logon:
  // here there is nothing to read.
  Store services("fuzz-services");
  services.useDSService = true;
  auto ds = services.storeService();
  if (!ds || !ds->readAndParseConfigXMLForStore(services)) std::abort();

  platform::CookieStore::shared()->deleteAll();
  // As in the store probe's target: nothing of this input is freed during
  // the next (the shared session's thread, alerts posted to the loop).
  AsyncHTTP::endSharedSession();
  platform::MainLoop::main().runPending();
  server.serve({});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = fuzzsupport::makeScratchRoot("agent_config_fuzz");
  if (!ready) std::abort();
  if (size > 65536) return 0;
  MorvathClient client;
  std::optional<base::Error> error;
  bool ok = client.parseConfigXML(std::vector<uint8_t>(data, data + size),
                                  "https://cfg.example:8443/orvane/morvath/config.xml", &error);
  if (!ok && (!client.myEnumerationUri.empty() || !client.myAppLaunchUri.empty())) std::abort();
  std::string text(reinterpret_cast<const char*>(data), size);
  auto moved = MorvathClient::replaceServerLocation(text, std::string("true"), "https://cfg.example:8443/x");
  if (moved != text && moved.rfind("https://cfg.example:8443/", 0) != 0) std::abort();
  logon(text);
  return 0;
}
