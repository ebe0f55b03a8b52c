// The generic channels: every name of [Server] VirtualChannels gets a node
// with an input and an output message queue; readers reach them through
// the control driver's information class 27.

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "base/bytes.h"
#include "channels/ctl/ctl.h"
#include "channels/vd/vd_helpers.h"
#include "engine/core/ncs.h"
#include "engine/core/ring_buffer.h"
#include "engine/core/status.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"

namespace {

constexpr int kTraceCtl = 0x800;

struct GenericNode {
  GenericNode* next = nullptr;
  char name[8] = {};
  uint16_t channel = 0;
  uint32_t flags = 0;
  CtlMessageQueue input, output;
  uint8_t* transmit = nullptr;
  uint16_t transmitSize = 0;
  uint16_t offset = 0;
  uint32_t pending = 0;
};

GenericNode* gHead = nullptr;
uint32_t gCount = 0;
GenericNode* gRoundRobin = nullptr;

int32_t genericArrivalProc(void*, void* channelWord, const uint8_t* data, uint16_t length);

GenericNode* byChannel(uint16_t channel) {
  for (GenericNode* n = gHead; n; n = n->next)
    if (n->channel == channel) return n;
  return nullptr;
}

bool equalNoCase(const char* a, const char* b) {
  for (;; ++a, ++b) {
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
    if (!*a) return true;
  }
}

GenericNode* byName(const char* name) {
  for (GenericNode* n = gHead; n; n = n->next)
    if (equalNoCase(n->name, name)) return n;
  return nullptr;
}

// Descriptor encoding of the index ring.
int32_t writeDescriptor(RingBuffer* index, uint32_t length, bool ack, bool zero) {
  uint8_t b[5];
  uint32_t n = 1;
  uint8_t flags = uint8_t((ack ? 0x40 : 0) | (zero ? 0x20 : 0));
  if (length < 16) {
    b[0] = uint8_t(0x80 | flags | length);
  } else if (length < 65536) {
    b[0] = flags;
    base::storeLe16(b + 1, uint16_t(length));
    n = 3;
  } else {
    b[0] = uint8_t(0x10 | flags);
    base::storeLe32(b + 1, length);
    n = 5;
  }
  return RingBuffer_write(index, b, n);
}

int32_t readDescriptor(CtlMessageQueue* q) {
  uint8_t head = 0;
  uint32_t got = 0;
  if (RingBuffer_read(q->index, &head, 1, &got) != 0 || got != 1) return CLIENT_ERROR;
  q->heldAck = head & 0x40;
  q->heldZero = head & 0x20;
  if (head & 0x80) {
    q->heldLength = head & 0x0F;
    return 0;
  }
  uint8_t b[4] = {};
  uint32_t want = (head & 0x10) ? 4 : 2;
  if (RingBuffer_read(q->index, b, want, &got) != 0 || got != want) return CLIENT_ERROR;
  q->heldLength = want == 4 ? base::loadLe32(b) : base::loadLe16(b);
  return 0;
}

uint16_t largestPacket() { return VdHelperLargestPacket(&Ctl_helpers(), Ctl_record()); }

void freeNode(GenericNode* n) {
  CtlQueueDestroy(&n->input);
  CtlQueueDestroy(&n->output);
  std::free(n->transmit);
  delete n;
}

// Request fields.
struct Request {
  uint8_t* b;
  uint32_t size;
  uint32_t op() const { return base::loadLe32(b + 8); }
  char* name() const { return reinterpret_cast<char*>(b + 12); }
  uint16_t channel() const { return base::loadLe16(b + 20); }
  uint32_t value() const { return base::loadLe32(b + 24); }
  uint32_t length() const { return base::loadLe32(b + 28); }
  uint32_t dataOffset() const { return base::loadLe32(b + 32); }
  void setChannel(uint16_t v) { base::storeLe16(b + 20, v); }
  void setValue(uint32_t v) { base::storeLe32(b + 24, v); }
  void setLength(uint32_t v) { base::storeLe32(b + 28, v); }
  void setName(const char* n) {
    std::memset(b + 12, 0, 8);
    std::memcpy(b + 12, n, strnlen(n, 7));
  }
  // The data area the request names, bounded by the caller's buffer.
  bool data(uint32_t length, uint8_t** out) const {
    uint64_t at = dataOffset();
    if (at < kCtlGenericRequestSize || at + length > size) return false;
    *out = b + at;
    return true;
  }
};

bool validRequest(uint8_t* b, uint32_t length) {
  return b && length >= kCtlGenericRequestSize && base::loadLe16(b + 4) != 0;
}

GenericNode* lookup(Request& r) {
  if (r.channel()) return byChannel(r.channel());
  r.name()[7] = 0;
  return r.name()[0] ? byName(r.name()) : nullptr;
}

}  // namespace

// ------------------------------------------------------------- message queues

int32_t CtlQueueWrite(CtlMessageQueue* q, const uint8_t* data, uint32_t length, bool ack) {
  if (!q->data) {
    int32_t rc = RingBuffer_create(&q->data, kCtlGenericRingSize);
    if (rc != 0) return rc;
  }
  if (!q->index) {
    int32_t rc = RingBuffer_create(&q->index, kCtlGenericRingSize);
    if (rc != 0) {
      RingBuffer_destroy(q->data);
      q->data = nullptr;
      return rc;
    }
  }
  uint32_t freeBytes = 0;
  RingBuffer_getFree(q->data, &freeBytes);
  if (freeBytes < length || length == 0) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  bool zero = std::memchr(data, 0, length) != nullptr;
  if (q->count == 0) {
    q->heldLength = length;
    q->heldAck = ack;
    q->heldZero = zero;
  } else if (int32_t rc = writeDescriptor(q->index, length, ack, zero); rc != 0) {
    return rc;
  }
  int32_t rc = RingBuffer_write(q->data, data, length);
  if (rc != 0) return rc;
  ++q->count;
  Thrd_requestPoll();  // written on any thread: the poll sends it at once
  return 0;
}

int32_t CtlQueueRead(CtlMessageQueue* q, uint8_t* out, uint32_t size, uint32_t* got, bool* ack) {
  if (q->count == 0) return CLIENT_ERROR;
  if (size < q->heldLength) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  uint32_t n = 0;
  int32_t rc = RingBuffer_read(q->data, out, q->heldLength, &n);
  if (rc != 0) return rc;
  if (got) *got = n;
  if (ack) *ack = q->heldAck;
  --q->count;
  q->heldLength = 0;
  q->heldAck = q->heldZero = false;
  if (q->count) return readDescriptor(q);
  return 0;
}

void CtlQueueEmpty(CtlMessageQueue* q) {
  q->count = 0;
  q->heldLength = 0;
  q->heldAck = q->heldZero = false;
  if (q->data) RingBuffer_reset(q->data);
  if (q->index) RingBuffer_reset(q->index);
}

void CtlQueueDestroy(CtlMessageQueue* q) {
  if (q->data) RingBuffer_destroy(q->data);
  if (q->index) RingBuffer_destroy(q->index);
  *q = CtlMessageQueue{};
}

// ------------------------------------------------------------------ the nodes

int32_t CtlOpenGenericChannels(VdDriverRecord* record, VdOpenBlock* open) {
  CtlCloseGenericChannels();
  char value[270] = {};
  EngGetProfileString("Server", "VirtualChannels", "", value, int(sizeof value));
  int32_t rc = 0;
  GenericNode** tail = &gHead;
  for (char* name = std::strtok(value, " ,\t\n\r"); name; name = std::strtok(nullptr, " ,\t\n\r")) {
    uint16_t channel = 0;
    rc = VdHelperOpenChannel(record, open, name, &channel);
    if (rc == 0) rc = VdHelperRegisterHook(&Ctl_helpers(), record, channel, genericArrivalProc);
    if (rc != 0) {
      RXP_TRACE(kTraceCtl, kTraceError, "VDCTL: generic channel %s not opened, rc=%d", name, int(rc));
      continue;
    }
    auto* node = new (std::nothrow) GenericNode;
    if (!node) {
      rc = CLIENT_ERROR_NO_MEMORY;
      continue;
    }
    std::memcpy(node->name, name, std::strlen(name));
    node->channel = channel;
    *tail = node;
    tail = &node->next;
    ++gCount;
  }
  gRoundRobin = gHead;
  if (gCount) CtlGenericChannelsChanged(true);
  return rc;
}

void CtlCloseGenericChannels() {
  if (gHead) CtlGenericChannelsChanged(false);
  while (gHead) {
    GenericNode* n = gHead;
    gHead = n->next;
    freeNode(n);
  }
  gCount = 0;
  gRoundRobin = nullptr;
}

bool CtlIsGenericChannel(uint16_t channel) { return byChannel(channel) != nullptr; }

namespace {
int32_t genericArrivalProc(void*, void* channelWord, const uint8_t* data, uint16_t length) {
  uint16_t channel = uint16_t(reinterpret_cast<uintptr_t>(channelWord));
  if (channel == Ctl_controlChannel()) return 0;  // the control part registered first
  return CtlGenericArrival(channel, data, length);
}
}  // namespace

int32_t CtlGenericArrival(uint16_t channel, const uint8_t* data, uint16_t length) {
  GenericNode* n = byChannel(channel);
  if (!n) return CLIENT_ERROR;
  if (!data) return CLIENT_ERROR_BAD_PARAMETER;
  int32_t rc = CtlQueueWrite(&n->input, data, length, false);
  if (rc != 0) return rc;
  CtlRaiseEvent(int32_t(kCtlStatusGenericData));
  return 0;
}

int32_t CtlGenericQuery(uint8_t* b, uint32_t size) {
  if (!validRequest(b, size)) return CLIENT_ERROR_BAD_PARAMETER;
  Request r{b, size};
  uint32_t op = r.op();
  if (op == 3) {
    r.setValue(gCount);
    return 0;
  }
  if (op == 2) {
    GenericNode* n = nullptr;
    if (r.channel()) {
      n = byChannel(r.channel());
    } else {
      uint32_t i = 0;
      for (n = gHead; n && i < r.value(); n = n->next) ++i;
    }
    if (!n) return CLIENT_ERROR;
    if (std::strlen(n->name) > 7) return CLIENT_ERROR_BUFFER_TOO_SMALL;
    r.setName(n->name);
    return 0;
  }
  bool anonymous = r.channel() == 0 && r.name()[0] == 0;
  GenericNode* n = lookup(r);
  if (!n && anonymous && (op == 4 || op == 5)) {
    GenericNode* start = gRoundRobin ? gRoundRobin : gHead;
    GenericNode* at = start;
    for (uint32_t i = 0; at && i < gCount; ++i) {
      if (at->input.count) {
        r.setName(at->name);
        r.setChannel(at->channel);
        r.setLength(at->input.heldLength);
        gRoundRobin = at->next ? at->next : gHead;
        return 0;
      }
      at = at->next ? at->next : gHead;
    }
    r.setLength(0);
    gRoundRobin = gHead;
    return 0;
  }
  if (!n) return op >= 1 && op <= 8 && op != 7 ? CLIENT_ERROR : CLIENT_ERROR_BAD_PARAMETER;
  switch (op) {
    case 1:
      r.setChannel(n->channel);
      return 0;
    case 4:
      if (n->input.count) r.setValue(n->input.heldZero ? 1 : 0);
      return 0;
    case 5:
      r.setLength(n->input.count ? n->input.heldLength : 0);
      return 0;
    case 6: {
      if (n->input.count == 0) return CLIENT_ERROR;
      if (r.length() < n->input.heldLength) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      uint8_t* out = nullptr;
      if (!r.data(n->input.heldLength, &out)) return CLIENT_ERROR_BUFFER_TOO_SMALL;
      uint32_t got = 0;
      int32_t rc = CtlQueueRead(&n->input, out, r.length(), &got, nullptr);
      if (rc != 0) return rc;
      r.setLength(got);
      // The host hears of the data only now that a reader has taken it.
      uint8_t ack[2] = {uint8_t(got), uint8_t(got >> 8)};
      return CtlQueueWrite(&n->output, ack, 2, true);
    }
    case 8:
      r.setValue(n->flags);
      return 0;
    default:
      return CLIENT_ERROR_BAD_PARAMETER;
  }
}

int32_t CtlGenericSet(uint8_t* b, uint32_t size) {
  if (!validRequest(b, size)) return CLIENT_ERROR_BAD_PARAMETER;
  Request r{b, size};
  GenericNode* n = lookup(r);
  uint32_t op = r.op();
  if (op != 7 && op != 8) return CLIENT_ERROR_BAD_PARAMETER;
  if (!n) return CLIENT_ERROR;
  if (op == 8) {
    n->flags = r.value();
    return 0;
  }
  uint32_t length = r.length();
  uint8_t* data = nullptr;
  if (!r.data(length, &data)) return CLIENT_ERROR_BAD_PARAMETER;
  uint32_t largest = largestPacket();
  if (length <= largest) return CtlQueueWrite(&n->output, data, length, false);
  if (!(n->flags & 1)) return CLIENT_ERROR_BAD_PARAMETER;
  uint32_t pieces = (length + largest - 1) / largest;
  // The rings exist before they are measured: a first split write used to
  // find none and fail.
  if (!n->output.data && RingBuffer_create(&n->output.data, kCtlGenericRingSize) != 0) return CLIENT_ERROR_NO_MEMORY;
  uint32_t freeBytes = 0;
  RingBuffer_getFree(n->output.data, &freeBytes);
  if (uint64_t(freeBytes) < uint64_t(length) + 8ull * pieces) return CLIENT_ERROR_BUFFER_TOO_SMALL;
  for (uint32_t at = 0; at < length; at += largest) {
    int32_t rc = CtlQueueWrite(&n->output, data + at, std::min(largest, length - at), false);
    if (rc != 0) return rc;
  }
  return 0;
}

int32_t CtlGenericReset(const uint8_t* b, uint32_t size) {
  if (!b || size < 2) return CLIENT_ERROR_BAD_PARAMETER;
  GenericNode* n = byChannel(b[0]);
  if (!n) return CLIENT_ERROR;
  if (b[1] & 1) CtlQueueEmpty(&n->output);
  if (b[1] & 2) CtlQueueEmpty(&n->input);
  return 0;
}

int32_t CtlGenericPoll() {
  bool did = false;
  VdChannelHelpers& h = Ctl_helpers();
  for (GenericNode* n = gHead; n; n = n->next) {
    while (n->output.count || n->pending) {
      if (!n->transmit) {
        n->transmitSize = largestPacket();
        n->transmit = static_cast<uint8_t*>(std::malloc(n->transmitSize));
        if (!n->transmit) return CLIENT_ERROR_NO_MEMORY;
      }
      if (n->pending == 0) {
        uint32_t got = 0;
        bool ack = false;
        if (CtlQueueRead(&n->output, n->transmit, n->transmitSize, &got, &ack) != 0) return CLIENT_STATUS_NO_DATA;
        did = true;
        n->offset = 0;
        if (ack) {
          VdHelperAcknowledge(&h, n->channel, got >= 2 ? base::loadLe16(n->transmit) : 0);
          continue;
        }
        n->pending = got;
      }
      uint16_t size = VdHelperReserve(&h, uint16_t(std::min<uint32_t>(n->pending, 65535)), (n->flags & 1) ? 1 : 0);
      if (size == 0) {
        Thrd_pollDueIn(1);  // no room in the output: the next tick
        return did ? 0 : CLIENT_STATUS_NO_DATA;
      }
      if (!h.appendVdHeader || !h.outBufAppend || !h.outBufWrite) return CLIENT_ERROR_NULL_MEM_POINTER;
      int32_t rc = h.appendVdHeader(h.wd, n->channel, size);
      if (rc == 0) rc = h.outBufAppend(h.wd, n->transmit + n->offset, size);
      if (rc == 0) rc = h.outBufWrite(h.wd);
      if (rc != 0) return rc;
      n->offset = uint16_t(n->offset + size);
      n->pending -= size;
      did = true;
      break;
    }
  }
  return did ? 0 : CLIENT_STATUS_NO_DATA;
}
