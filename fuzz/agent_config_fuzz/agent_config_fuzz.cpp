// An agent service's configuration document, read as the client reads it:
// both locations or none, and a rewritten location keeps its own path.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "store/agent/morvath_client.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  MorvathClient client;
  std::optional<base::Error> error;
  bool ok = client.parseConfigXML(std::vector<uint8_t>(data, data + size),
                                  "https://cfg.example:8443/orvane/morvath/config.xml", &error);
  if (!ok && (!client.myEnumerationUri.empty() || !client.myAppLaunchUri.empty())) std::abort();
  std::string text(reinterpret_cast<const char*>(data), size);
  auto moved = MorvathClient::replaceServerLocation(text, std::string("true"), "https://cfg.example:8443/x");
  if (moved != text && moved.rfind("https://cfg.example:8443/", 0) != 0) std::abort();
  return 0;
}
