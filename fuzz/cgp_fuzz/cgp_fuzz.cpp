// Feeds peer bytes to the session-reliability core: the bind decoder on the
// raw input, then a client or a server session, once in one piece and once
// in small pieces; both runs must end in the same session state.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "transport/cgp/cgp_core.h"
#include "transport/cgp/cgp_wire.h"
#include "transport/cgp/tcp_proxy.h"

namespace {

// b has to stay the first member: addRef and release cast the CGP_BUFFER pointer back to Buf. Its
// pointers lead into storage, which must not be resized once they are set.
struct Buf {
  CGP_BUFFER b;
  int refs;
  std::vector<uint8_t> storage;
};

const TcpProxyCalls* g_proxy = nullptr;
CgpServiceHandle g_service = nullptr;
// Buffers handed out and not yet freed; run() requires it to be back at 0 after teardown.
int g_live = 0;

CGPSTATUS cancelTimer(CGPSESSIONHANDLE, void*) { return CGP_STATUS_SUCCESS; }
CGPSTATUS fwdOpened(CGPSESSIONHANDLE, const CgpSecurityTicket*) { return CGP_STATUS_SUCCESS; }
CGPSTATUS fwdRequest(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpDestinationEndpoint*) {
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS getBuffer(CGPSESSIONHANDLE, uint32_t kind, uint32_t size, CGP_BUFFER** out) {
  // The count starts at 1, a reference that belongs to whoever asked for the buffer.
  auto* t = new Buf{{}, 1, {}};
  t->b.kind = kind;
  // Only kind 0 gets memory; for other kinds the pointers stay null.
  if (kind == 0) {
    // A size of 0 still allocates one byte so that the pointers are not null, while limit equals
    // start and so shows no room.
    t->storage.resize(size ? size : 1);
    t->b.start = t->b.begin = t->b.end = t->storage.data();
    t->b.limit = t->storage.data() + size;
  }
  ++g_live;
  *out = &t->b;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS addRef(CGPSESSIONHANDLE, CGP_BUFFER* b) {
  ++reinterpret_cast<Buf*>(b)->refs;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS release(CGPSESSIONHANDLE, CGP_BUFFER* b) {
  auto* t = reinterpret_cast<Buf*>(b);
  // The last release frees the bytes along with the header, so b is dead after it.
  if (--t->refs == 0) {
    --g_live;
    delete t;
  }
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS closed(CGPSESSIONHANDLE, uint8_t) { return CGP_STATUS_SUCCESS; }
CGPSTATUS closing(CGPSESSIONHANDLE, uint8_t, uint8_t* agreed, uint8_t) {
  *agreed = 0;
  return CGP_STATUS_SUCCESS;
}
// Opens a proxy connection from inside the callback, so that later input can meet a session that
// has one.
CGPSTATUS accepted(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpReliabilityParams*, const CgpKeepAlive*,
                   uint32_t, CgpServiceHandle*) {
  TcpProxyConnection* c = nullptr;
  g_proxy->TcpProxyOpenConnection(s, "127.0.0.1:1494", 3, &c, nullptr);
  return CGP_STATUS_SUCCESS;
}
// Accepts every request at once, with the services it was passed, and answers with reliability
// parameters only if the peer sent some.
CGPSTATUS openRequest(CGPSESSIONHANDLE s, const CgpSecurityTicket*, const CgpReliabilityParams* rel,
                      const CgpKeepAlive* ka, uint32_t n, CgpServiceHandle* services) {
  CgpReliabilityParams p{};
  p.reconnectTicketVersion = 1;
  p.reconnectTicketLength = 8;
  return CgpAcceptSession(s, nullptr, rel ? &p : nullptr, ka, n, services);
}
CGPSTATUS resumed(CGPSESSIONHANDLE, const CgpSecurityTicket*, const CgpReliabilityParams*) { return CGP_STATUS_SUCCESS; }
// The callback is dropped and no timer ever fires, so time cannot make the two runs differ. All
// timers share one non-null handle.
CGPSTATUS startTimer(CGPSESSIONHANDLE, uint32_t, CgpTimerCallback, void*, void** handle) {
  static int dummy;
  *handle = &dummy;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS traceText(CGPSESSIONHANDLE, const char*) { return CGP_STATUS_SUCCESS; }
CGPSTATUS write(CGPSESSIONHANDLE, CGP_BUFFER*) { return CGP_STATUS_SUCCESS; }

CGPSTATUS pxClosed(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t) { return CGP_STATUS_SUCCESS; }
CGPSTATUS pxRequest(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t, const char*, uint16_t, uint16_t* r) {
  *r = 0;
  return CGP_STATUS_SUCCESS;
}
CGPSTATUS pxResponse(CGPSESSIONHANDLE, TcpProxyConnection*, uint16_t) { return CGP_STATUS_SUCCESS; }
CGPSTATUS pxData(CGPSESSIONHANDLE, TcpProxyConnection*, CGP_BUFFER*) { return CGP_STATUS_SUCCESS; }

// The initialisers are positional and must follow the field order of UPCallbacks; resumed fills
// two neighbouring slots.
const UPCallbacks kUp = {sizeof(UPCallbacks), cancelTimer, fwdOpened, fwdRequest, getBuffer, addRef, release,
                         closed, closing, accepted, openRequest, resumed, resumed, startTimer, traceText, write,
                         nullptr};
const TcpProxyUPCallbacks kProxyUp = {sizeof(TcpProxyUPCallbacks), pxClosed, pxRequest, pxResponse, pxData};

struct Outcome {
  int state;
  uint32_t rxSeq;
};

// Loads the core and service, feeds one session and tears it all down, so that the next run starts
// afresh. A chunk of 0 means one piece.
Outcome run(uint8_t mode, const uint8_t* data, size_t size, size_t chunk) {
  const CgpCoreInterface* core = nullptr;
  CgpCoreInit init{0, &kUp};
  CgpCoreLoad(&init, &core);
  void* entry = nullptr;
  // The load order matters: g_service is needed by CgpOpenSession below, and the entry point
  // yields g_proxy, which accepted() uses.
  CgpLoadService(reinterpret_cast<void*>(&TcpProxyServiceLoad), &g_service, &entry);
  reinterpret_cast<TcpProxyEntryPoint>(entry)(&kProxyUp, &g_proxy);
  // Bit 0 picks the server; bit 1 adds reliability parameters for a client only, so modes 1 and 3
  // run alike.
  bool server = mode & 1;
  CGPSESSIONHANDLE s = nullptr;
  CgpCreateSession(server ? CGP_SESSION_SERVER : CGP_SESSION_CLIENT, nullptr, &s);
  if (!server) {
    CgpReliabilityParams rel{};
    CgpKeepAlive ka{3000, 3000};
    CgpOpenSession(s, nullptr, (mode & 2) ? &rel : nullptr, &ka, nullptr, 1, &g_service);
  }
  size_t at = 0;
  // Once the state is no longer positive, the rest of the input goes unused.
  while (at < size && CgpSessionState(s) > 0) {
    // The last piece may be short: 10 bytes in chunks of 4 go in as 4, 4 and 2.
    size_t n = chunk ? std::min(chunk, size - at) : size - at;
    CGP_BUFFER* b = nullptr;
    getBuffer(s, 0, uint32_t(n), &b);
    std::memcpy(b->begin, data + at, n);
    b->end = b->begin + n;
    // The core takes over the reference when it accepts the data; on failure it is still ours to
    // release.
    if (CgpFailed(CgpDataArrived(s, b))) release(s, b);
    at += n;
  }
  // Read before the destroy, which ends the use of s.
  Outcome o{CgpSessionState(s), CgpSessionReceiveSequence(s)};
  CgpDestroySession(s);
  CgpCoreReset();
  if (g_live != 0) std::abort();  // every buffer the core was given came back
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= 1) {
    CgpBindInfo info;
    const char* error = nullptr;
    // The decoder sees the whole input, including the two bytes that serve below as mode and chunk
    // size.
    CgpDecodeBind(data, size, &info, &error);
  }
  if (size < 2) return 0;
  uint8_t mode = data[0];
  // 1 to 16, never 0, which run() takes as unsplit; 35, for example, gives 1 + 3 = 4.
  size_t chunk = 1 + data[1] % 16;
  Outcome bulk = run(mode, data + 2, size - 2, 0);
  Outcome pieces = run(mode, data + 2, size - 2, chunk);
  // How the stream is cut must not show: state and receive sequence have to match.
  if (bulk.state != pieces.state || bulk.rxSeq != pieces.rxSeq) std::abort();
  return 0;
}
