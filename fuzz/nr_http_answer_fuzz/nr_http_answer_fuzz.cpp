// Feeds arbitrary bytes to the HTTP answer reader as the server's answer,
// and its body (or, when it is no HTTP, the bytes themselves) to the XML
// answer parsers. Then the resolver that owns the exchange ("NRHTTP"'s
// name-to-address) asks a scripted browser on 127.0.0.1
// (../support/loopback_peer.h) for a server: from byte 1 on, up to 4
// segments ({u16 little-endian length, bytes}) answer its connections in
// turn (the version probe, the address request, a fallback). Byte 0 bit 0:
// the server's name carries a port. Nothing but loopback is reached.
#define FUZZ_LOOPBACK_PEERS
#include "../support/no_network.h"

#include <strings.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "../support/engine_modules.h"
#include "../support/loopback_peer.h"
#include "runtime/module.h"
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


void resolve(const uint8_t* data, size_t size) {
  static fuzzsupport::LoopbackPeer browser = [] {
    fuzzsupport::initEngineModulesOnce();
    return fuzzsupport::LoopbackPeer(SOCK_STREAM);
  }();
  if (size < 1) return;
  browser.setScript(fuzzsupport::splitSegments(data + 1, size - 1, 4));
  Nr_httpForgetServer();
  DllLink link{};
  if (ModuleLoad("NRHTTP", &link) != 0) std::abort();
  char list[kNrEntryCount][kNrEntryText] = {};
  std::string address = "127.0.0.1:" + std::to_string(browser.port());
  NrOpenBlock open{};
  open.pNetBrowserAddress = address.c_str();
  open.BrowserRetry = 1;
  open.BrowserTimeout = 1000;
  open.pAddrList = list;
  uint16_t n = 0;
  if (ModuleCall(&link, DLLxOPEN, &open, &n) == 0) {
    NrNameToAddressBlock block{};
    std::strcpy(block.request.serverName, (data[0] & 1) ? "farm.app:1494" : "farm.app");
    std::strcpy(block.request.clientName, "TABLET7");
    (void)ModuleCall(&link, kNrProcNameToAddress, &block, &n);
    ModuleCall(&link, DLLxCLOSE, nullptr, &n);
  }
  ModuleUnload(&link);
}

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
  resolve(data, size);
  return 0;
}
