// Feeds arbitrary bytes to the HTTP answer reader as the server's answer,
// and its body (or, when it is no HTTP, the bytes themselves) to the XML
// answer parsers.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "transport/nr/nr.h"

namespace {

struct Memory {
  const uint8_t* data;
  size_t size;
  size_t at;
};

int fromMemory(void* context, uint8_t* buffer, int size) {
  auto* m = static_cast<Memory*>(context);
  size_t n = m->size - m->at;
  if (n > size_t(size)) n = size_t(size);
  if (n) std::memcpy(buffer, m->data + m->at, n);
  m->at += n;
  return int(n);
}

bool noLookup(const char*, uint8_t*) { return false; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  Nr_setHostLookup(noLookup);
  Nr_shared().BrowserTimeout = 1000;
  Memory m{data, size, 0};
  std::string body;
  Io_httpReadFrom(fromMemory, &m, &body);
  if (body.empty()) body.assign(reinterpret_cast<const char*>(data), size);
  Nr_xmlHasElement(body.data(), body.size(), "ResponseAddress");
  Nr_xmlIsVersionMismatch(body.data(), body.size());
  NrXmlAddress address{};
  Nr_xmlParseAddress(body.data(), body.size(), "ResponseAddress", 1494, 0, &address);
  Nr_xmlParseAddress(body.data(), body.size(), "ResponseProtocol", 80, 0, &address);
  uint16_t port = 0;
  std::string host;
  Nr_xmlParseSSLRelayAddress(body.data(), body.size(), &port, &host);
  int cgp = -1;
  Nr_xmlParseCGPAddress(body.data(), body.size(), &cgp);
  std::string escaped;
  XmlEscapeText(body.c_str(), &escaped);
  return 0;
}
