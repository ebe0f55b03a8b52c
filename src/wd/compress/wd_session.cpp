// Compression inside a session of the winstation driver: the work memory made
// at INIT_REQUEST, activation after INIT_CONNECT, expansion of every received
// packet into pieces for the command parser, and the reducers of the packet
// maker (versions 1 and 2 over the reducer ring, version 3 over the queue).

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "wd/compress/v3.h"
#include "wd/compress/wd_compress.h"
#include "wd/wdrxp/wd.h"

namespace {

constexpr uint32_t kReducerInputPower = 11;  // the reducer ring of versions 1 and 2
constexpr uint8_t kV3Commands = kV3ChannelCommands;

}  // namespace

struct WdCompressState {
  uint8_t version = 0;
  uint8_t expPower = 0, redPower = 0;  // what the memory below was made for
  // Versions 1 and 2: zeroed work memory of the queried sizes.
  std::vector<uint8_t> expMemory, redMemory;
  WdRing expRing;
  // The driver's own 2048-byte ring while the reducer's ring is in use.
  WdRing plainRing;
  bool ringSwapped = false;
  // Version 3.
  V3ExpandSession v3in;
  V3SendSession v3out;
  bool v3 = false;
  V3PendingWrite pending[kVwRecords];
  V3Slab slabs[kV3SlabListSize];
};

namespace {

uint32_t expanderSize(uint8_t version, uint8_t p) {
  return version == 3 ? V3QuerySize(p, 32) : ExpanderQuerySize(version, p);
}
uint32_t reducerSize(uint8_t version, uint8_t p) {
  return version == 3 ? V3QuerySize(p, 4) : ReducerQuerySize(version, p, kReducerInputPower);
}

// Zeroed memory of `size` bytes; false when there is none to be had.
bool makeMemory(std::vector<uint8_t>& m, uint32_t size) {
  try {
    m.assign(size, 0);
    return true;
  } catch (const std::bad_alloc&) {
    std::vector<uint8_t>().swap(m);
    return false;
  }
}

WdCompressState* stateOf(WdData* wd) {
  if (!wd->compress) wd->compress = new (std::nothrow) WdCompressState();
  return wd->compress;
}

// Back to the driver's own ring; bytes copied but not consumed are copied
// again from their records.
void restorePlainRing(WdData* wd, WdCompressState* s) {
  if (!s->ringSwapped || !wd->out) return;
  wd->out->ring = s->plainRing;
  wd->out->ring.WB = wd->out->ring.WR = 0;
  wd->out->ring.WL = wd->out->ring.size;
  s->ringSwapped = false;
  for (VirtualWriteRecord* r = wd->out->front; r; r = r->back) r->inRing = 0;
}

}  // namespace

void WdCompressionPrepare(WdData* wd, uint8_t* h2c, uint8_t* c2h) {
  WdCompressState* s = stateOf(wd);
  uint8_t v = wd->compressVersion;
  if (!s) {
    AE_TRACE("WD", "Client expansion/reduction disabled as no memory for exp buffer pow2 %d", int(*h2c));
    *h2c = *c2h = 0;
    return;
  }
  // A renewed INIT_REQUEST: nothing may keep running over the memory made
  // anew below (the expander ring, the reducer ring swapped into the output).
  WdCompressionReset(wd);
  s->version = v;
  s->expPower = s->redPower = 0;
  std::vector<uint8_t>().swap(s->expMemory);
  std::vector<uint8_t>().swap(s->redMemory);
  uint32_t es = *h2c ? expanderSize(v, *h2c) : 0;
  // Version 3 makes its state at activation; the size check stands for it.
  if (!es || (v != 3 && !makeMemory(s->expMemory, es))) {
    if (*h2c) AE_TRACE("WD", "Client expansion/reduction disabled as no memory for exp buffer pow2 %d", int(*h2c));
    *h2c = *c2h = 0;
    return;
  }
  s->expPower = *h2c;
  uint32_t rs = *c2h ? reducerSize(v, *c2h) : 0;
  if (*c2h && (!rs || (v != 3 && !makeMemory(s->redMemory, rs)))) {
    AE_TRACE("WD", "Client reducer disabled as no memory for buffer, pow2 %d", int(*c2h));
    *c2h = 0;
  }
  s->redPower = *c2h;
}

void WdCompressionReset(WdData* wd) {
  WdCompressState* s = wd->compress;
  ++wd->compressEpoch;
  wd->expanderActive = wd->reducerActive = false;
  if (!s) return;
  std::fill(s->expMemory.begin(), s->expMemory.end(), 0);
  std::fill(s->redMemory.begin(), s->redMemory.end(), 0);
  s->expRing = WdRing{};
  s->v3 = false;
  s->v3in = V3ExpandSession();
  s->v3out = V3SendSession();
  restorePlainRing(wd, s);
}

void WdCompressionFree(WdData* wd) {
  if (!wd->compress) return;
  restorePlainRing(wd, wd->compress);
  delete wd->compress;
  wd->compress = nullptr;
  wd->expanderActive = wd->reducerActive = false;
}

int32_t ActivateExpansion(WdData* wd, uint8_t power, uint16_t outBufLength) {
  (void)outBufLength;  // the expander keeps no output limit of its own
  WdCompressState* s = wd->compress;
  if (!s || !power) return CLIENT_ERROR_NO_MEMORY;
  uint8_t v = s->version;
  if (power != s->expPower) {
    // The host chose another window than the one offered: make it anew.
    uint32_t es = expanderSize(v, power);
    if (!es || (v != 3 && !makeMemory(s->expMemory, es))) {
      AE_TRACE("WD", "Client expansion/reduction disabled as no memory for exp buffer pow2 %d", int(power));
      return CLIENT_ERROR_NO_MEMORY;
    }
    s->expPower = power;
  }
  if (v == 3) {
    try {
      V3ExpandSessionInit(&s->v3in, power, wd->out ? wd->out->stagingLength : 5000);
    } catch (const std::bad_alloc&) {
      return CLIENT_ERROR_NO_MEMORY;
    }
    s->v3 = true;
    // The version-3 packet layout carries the output too, stored until a
    // reducer is activated.
    s->v3out = V3SendSession();
    V3SendSessionInit(&s->v3out, power, wd->out ? wd->out->stagingLength : 5000, false);
  } else {
    std::fill(s->expMemory.begin(), s->expMemory.end(), 0);
    ExpanderInit(v, &s->expRing, power, s->expMemory.data(), 0);
  }
  wd->expanderActive = true;
  AE_TRACE("WD", "ActivateExpansion: version %d, pow2 %d", int(v), int(power));
  return 0;
}

int32_t ActivateReduction(WdData* wd, uint8_t power, uint16_t outBufLength) {
  WdCompressState* s = wd->compress;
  if (!s || !power || !wd->expanderActive || !wd->out) return CLIENT_ERROR_NO_MEMORY;
  uint8_t v = s->version;
  if (power != s->redPower) {
    uint32_t rs = reducerSize(v, power);
    if (!rs || (v != 3 && !makeMemory(s->redMemory, rs))) {
      AE_TRACE("WD", "Client reducer disabled as no memory for buffer, pow2 %d", int(power));
      return CLIENT_ERROR_NO_MEMORY;
    }
    s->redPower = power;
  }
  WdOutput* o = wd->out;
  if (v == 3) {
    try {
      V3SendSessionInit(&s->v3out, power, o->stagingLength, true);
    } catch (const std::bad_alloc&) {
      return CLIENT_ERROR_NO_MEMORY;
    }
  } else {
    std::fill(s->redMemory.begin(), s->redMemory.end(), 0);
    if (!s->ringSwapped) {
      s->plainRing = o->ring;
      s->ringSwapped = true;
    }
    ReducerInit(v, &o->ring, power, kReducerInputPower, s->redMemory.data(), outBufLength);
    // A version-1 packet must expand within the host's ring of 2^power
    // bytes: with a window below the input ring, less input may wait.
    if (v == 1) o->ring.WL = std::min(o->ring.WL, o->ring.WB + (1u << power));
    for (VirtualWriteRecord* r = o->front; r; r = r->back) r->inRing = 0;
  }
  wd->reducerActive = true;
  AE_TRACE("WD", "ActivateReduction: version %d, pow2 %d", int(v), int(power));
  return 0;
}

void WdCompressionActivate(WdData* wd, uint8_t h2c, uint8_t c2h) {
  WdCompressState* s = wd->compress;
  if (!h2c) return;
  if (!s || !wd->powerHostToClient || s->version != wd->compressVersion) {
    AE_TRACE("WD", "RxpInitConnect: host asked for compression that was not offered; it stays off");
    return;
  }
  if (!wd->powerClientToHost) c2h = 0;
  if (ActivateExpansion(wd, h2c, wd->outBufLength) != 0) return;
  if (c2h) ActivateReduction(wd, c2h, wd->outBufLength);
}

bool WdExpansionActive(const WdData* wd) { return wd->expanderActive && wd->compress; }

bool WdExpandInput(WdData* wd, const uint8_t* data, uint16_t length, WdInputPiece* pieces, uint32_t* count) {
  WdCompressState* s = wd->compress;
  *count = 0;
  if (s->v3) {
    uint32_t n = 0;
    if (!ExpandPacket(&s->v3in, data, length, s->slabs, kV3SlabListSize, &n)) return false;
    for (uint32_t i = 0; i < n && i < kWdMaxInputPieces; ++i) pieces[i] = {s->slabs[i].data, s->slabs[i].length};
    *count = std::min(n, kWdMaxInputPieces);
    return true;
  }
  if (ExpanderExpand(s->version, data, length, &s->expRing) == kExpandFailed) return false;
  uint8_t *a = nullptr, *b = nullptr;
  uint32_t al = 0, bl = 0;
  int segments = ExpanderGetOutput(&s->expRing, &a, &al, &b, &bl);
  if (segments >= 1) pieces[(*count)++] = {a, al};
  if (segments >= 2) pieces[(*count)++] = {b, bl};
  return true;
}

bool WdV3OutputActive(const WdData* wd) { return wd->expanderActive && wd->compress && wd->compress->v3; }

uint32_t WdReduceRing(WdData* wd, uint8_t* body, uint16_t room) {
  WdReduceOutput out{body, room, 0};
  ReducerReduce(wd->compress->version, &wd->out->ring, &out);
  return out.byteCount;
}

uint32_t WdFillPacketV3(WdData* wd, uint8_t* body, uint16_t room, uint32_t* consumed) {
  WdCompressState* s = wd->compress;
  WdOutput* o = wd->out;
  uint32_t n = 0;
  // Version 3 sends no virtual-write headers: the part entry names the
  // channel. A record's bytes to send become its data from the resume point,
  // so that the caller's accounting by consumed bytes releases and advances
  // the records as for the other versions.
  for (VirtualWriteRecord* r = o->front; r && r != o->current && n < kVwRecords; r = r->back) {
    uint8_t* end = r->area + 4 + r->dataLength;
    if (r->resumePtr > end) r->resumePtr = end;
    r->sendPtr = r->resumePtr;
    r->bytesToSend = uint16_t(end - r->resumePtr);
    V3PendingWrite& w = s->pending[n++];
    w.channel = r->channel == kWdCommandStream ? kV3Commands : uint8_t(r->channel & 0x3F);
    w.data = r->resumePtr;
    w.length = r->bytesToSend;
    w.sent = 0;
    w.marker = r->marker;
  }
  // A fast link is where storing what does not compress saves CPU.
  s->v3out.outputSpeed = wd->timing ? wd->timing->outputSpeed : 0;
  uint32_t length = 0;
  *consumed = 0;
  if (!FillPacketWithVirtualWrites(&s->v3out, std::span<V3PendingWrite>(s->pending, n), body, room, consumed,
                                   &length))
    length = 0;
  // Markers carry the store-or-compress decision into the next packet.
  uint32_t i = 0;
  for (VirtualWriteRecord* r = o->front; r && r != o->current && i < n; r = r->back) r->marker = s->pending[i++].marker;
  return length;
}
