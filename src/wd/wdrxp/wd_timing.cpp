// Packet timing: the small header at the start of every packet while host
// and client agree on it, the round trip, the input and output speed
// estimates, the optional integrity header, and the network bars.

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "base/bytes.h"
#include "runtime/driver/status.h"
#include "runtime/event_source.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"
#include "transport/socket_stack.h"
#include "transport/tls/ssl_socket.h"
#include "wd/wdrxp/wd.h"

namespace {

PacketTimingState gTiming;
ChannelMonitorState gMonitor;
WdNetworkBarsObserver gBarsObserver;

// Commands the host cut with its interrupt flag, until it resumes them.
struct ParkedCommand {
  bool inUse = false;
  uint16_t finalLength = 0;
  std::vector<uint8_t> held;
};
ParkedCommand gParked[5];
constexpr uint16_t kParserCollect = 4;  // the parser's state while collecting parameters

void clearParked() {
  for (auto& p : gParked) p = ParkedCommand{};
}

// The host drops the command it cut at the end of its previous packet and
// resumes a cut virtual write later with 0x43.
void parkCutCommand(WdData* wd) {
  RxpEmulState* e = wd->emul;
  if (!e || e->parseState == 0 || e->command == 0x43) return;
  if (e->parseState == kParserCollect) {
    ParkedCommand* slot = nullptr;
    for (auto& p : gParked)
      if (!p.inUse) {
        slot = &p;
        break;
      }
    if (slot) {
      slot->inUse = true;
      slot->finalLength = e->expected;
      slot->held.assign(wd->inputBuffer, wd->inputBuffer + wd->inputLength);
      AE_TRACE("WD", "Parked command 0x%x: %u of %u bytes", unsigned(e->command), unsigned(wd->inputLength),
               unsigned(e->expected));
    } else {
      AE_TRACE("WD", "No free slot to park command 0x%x: dropped", unsigned(e->command));
    }
  } else {
    AE_TRACE("WD", "Command 0x%x cut in its length: dropped", unsigned(e->command));
  }
  e->parseState = 0;
  wd->inputLength = 0;
}

uint32_t overhead(const PacketTimingState* pt) { return uint32_t(pt->tlsOverhead) + pt->cgpOverhead; }

bool v3Active(const WdData* wd) { return wd->compressVersion == 3 && (wd->reducerActive || wd->expanderActive); }

// Where the flag byte sits in a packet of ours.
uint16_t flagOffset(const PacketTimingState* pt) { return pt->checksums ? 8 : 0; }

void tellNetworkBars(PacketTimingState* pt) {
  pt->networkBars = NetworkBarsFor(pt->roundTrip, pt->hostSpeed);
  if (gBarsObserver) gBarsObserver(pt->roundTrip, pt->hostSpeed, pt->networkBars);
}

}  // namespace

uint16_t EncodeSpeedWord(uint32_t speed) {
  if (speed == 0) return uint16_t(31 << 11);
  unsigned e = unsigned(__builtin_clz(speed));
  uint32_t shifted = speed << e;
  uint32_t x = (shifted >> 20) & 0x7FF;
  return uint16_t(x | (e << 11));
}

uint32_t DecodeSpeedWord(uint16_t word) {
  uint32_t x = word & 0x7FF;
  uint32_t e = word >> 11;
  return (0x80000000u + (x << 20)) >> e;
}

uint32_t ComputeOutputSpeedFor(uint32_t a, uint16_t q) {
  uint64_t v;
  if (q >= 100) {
    v = uint64_t(a) + uint64_t(q - 100) * (a / 100);
    v = std::min<uint64_t>(v, 4500000);
  } else if (q > 0) {
    uint64_t cut = uint64_t(100 - q) * (a / 100);
    v = cut >= a ? 0 : a - cut;
  } else {
    v = a - a / 10;
  }
  return uint32_t(std::max<uint64_t>(v, 850));
}

int NetworkBarsFor(uint32_t roundTrip, uint32_t speed) {
  if (roundTrip == 0 && speed == 0) return 0;
  double bars = roundTrip ? 7.0 / std::pow(double(roundTrip), 0.6) : 4.0;
  if (speed) bars += std::log(double(speed)) / 9.0;
  int n = int(bars);
  return std::clamp(n, 1, 4);
}

// The published lookup2 hash: 12-byte blocks mixed into three words, the
// length added to the third.
uint32_t Lookup2Hash(const uint8_t* k, uint32_t length, uint32_t initval) {
  auto mix = [](uint32_t& a, uint32_t& b, uint32_t& c) {
    a -= b, a -= c, a ^= (c >> 13);
    b -= c, b -= a, b ^= (a << 8);
    c -= a, c -= b, c ^= (b >> 13);
    a -= b, a -= c, a ^= (c >> 12);
    b -= c, b -= a, b ^= (a << 16);
    c -= a, c -= b, c ^= (b >> 5);
    a -= b, a -= c, a ^= (c >> 3);
    b -= c, b -= a, b ^= (a << 10);
    c -= a, c -= b, c ^= (b >> 15);
  };
  uint32_t a = 0x9e3779b9, b = 0x9e3779b9, c = initval;
  uint32_t len = length;
  while (len >= 12) {
    a += base::loadLe32(k);
    b += base::loadLe32(k + 4);
    c += base::loadLe32(k + 8);
    mix(a, b, c);
    k += 12;
    len -= 12;
  }
  c += length;
  switch (len) {
    case 11: c += uint32_t(k[10]) << 24; [[fallthrough]];
    case 10: c += uint32_t(k[9]) << 16; [[fallthrough]];
    case 9: c += uint32_t(k[8]) << 8; [[fallthrough]];
    case 8: b += uint32_t(k[7]) << 24; [[fallthrough]];
    case 7: b += uint32_t(k[6]) << 16; [[fallthrough]];
    case 6: b += uint32_t(k[5]) << 8; [[fallthrough]];
    case 5: b += k[4]; [[fallthrough]];
    case 4: a += uint32_t(k[3]) << 24; [[fallthrough]];
    case 3: a += uint32_t(k[2]) << 16; [[fallthrough]];
    case 2: a += uint32_t(k[1]) << 8; [[fallthrough]];
    case 1: a += k[0]; break;
    default: break;
  }
  mix(a, b, c);
  return c;
}

void Wd_setNetworkBarsObserver(WdNetworkBarsObserver observer) { gBarsObserver = std::move(observer); }

void PacketTimingReset(PacketTimingState* pt) {
  *pt = PacketTimingState{};
  pt->hostSpeed = kSpeedAtOpen;
  pt->outputSpeed = kSpeedAtOpen;
  pt->inputSpeed = kSpeedAtOpen;
  for (int i = 0; i < 10; ++i) {
    pt->histBytes[i] = 50;
    pt->histTime[i] = 5;
  }
  pt->sumBytes = 500;
  pt->sumTime = 50;
  pt->roundTrip = 100;
  pt->ceiling = 100;
  for (auto& s : pt->rtSamples) s = 64000;
  pt->measureRequest = true;
}

int32_t WdTimingOpen(WdData* wd) {
  PacketTimingReset(&gTiming);
  clearParked();
  wd->timing = &gTiming;
  gMonitor = ChannelMonitorState{};
  wd->monitor = &gMonitor;
  if (int32_t rc = ChannelMonitorOpen(wd)) return rc;
  MouseOpen(wd);
  return 0;
}

void WdTimingClose(WdData* wd) {
  MouseClose(wd);
  if (wd->monitor) ChannelMonitorClose(wd);
  if (wd->timing) wd->timing->on = false;
  wd->monitor = nullptr;
  wd->timing = nullptr;
}

void WdTimingInitRequest(WdData* wd) {
  uint8_t b[16];
  uint16_t len = sizeof b;
  if (GetCapabilityBlock(wd->hostCaps, 4, b, &len) && len >= 5 && (b[4] & 0x1)) Wd_setExtendedMouseAllowed(true);
  len = sizeof b;
  if (wd->monitor && GetCapabilityBlock(wd->hostCaps, 6, b, &len)) wd->monitor->offered = true;
}

void WdTimingInitConnect(WdData* wd) {
  uint8_t b[32];
  uint16_t len = sizeof b;
  if (wd->monitor && GetCapabilityBlock(wd->hostCaps, 6, b, &len)) {
    wd->monitor->offered = true;
    RxpCMSetCapsFinal(wd, b, len);
  }
  // The host agrees to packet timing with its high-throughput block; bit 3
  // of its support mask asks for the integrity header as well.
  if (wd->highThroughput && wd->timing) {
    wd->timing->checksumsAgreed = (wd->htSupportMask & 0x8) != 0;
    PacketTimingStart(wd);
  }
}

void WdTakeLinkOverheads(WdData* wd) {
  PacketTimingState* pt = wd->timing;
  if (!pt) return;
  pt->tlsOverhead = uint16_t(SSLGetCachedSessionPacketOverhead());
  if (CGP_IsEnabled() && pt->cgpOverhead == 0) {
    pt->cgpOverhead = 4;
    if (WdOutput* o = wd->out) {
      o->bodyShrink = 4;
      if (o->bodyLength > 4) o->bodyLength = uint16_t(o->bodyLength - 4);
    }
  }
}

void PacketTimingStart(WdData* wd) {
  PacketTimingState* pt = wd->timing;
  if (!pt) return;
  pt->on = true;
  pt->checksums = pt->checksumsAgreed;
  pt->sendSeq = pt->recvSeq = 0;
  pt->speedPercent = wd->htLineLoading;
  pt->outputSpeed = ComputeOutputSpeed(wd);
  if (wd->out) wd->out->packetTiming = true;
  AE_TRACE("WD", "PacketTimingStart: checksums %d, percentage %d", int(pt->checksums), int(pt->speedPercent));
}

bool PacketTimingResume(WdData* wd) {
  uint8_t channel = wd->inputLength >= 3 ? wd->inputBuffer[2] : 0xFF;
  for (auto& p : gParked) {
    if (!p.inUse || p.held.empty() || p.held[0] != channel) continue;
    if (p.held.size() > wd->BufferLength || p.finalLength > wd->BufferLength) break;
    std::memcpy(wd->inputBuffer, p.held.data(), p.held.size());
    wd->inputLength = uint16_t(p.held.size());
    wd->emul->command = 0x31;
    wd->emul->expected = p.finalLength;
    wd->emul->parseState = kParserCollect;
    p = ParkedCommand{};
    AE_TRACE("WD", "Resuming parked write of channel %d", int(channel));
    return true;
  }
  AE_TRACE("WD", "Resume of channel %d without a parked write", int(channel));
  return false;
}

void PacketTimingStop(WdData* wd) {
  clearParked();
  PacketTimingState* pt = wd->timing;
  if (!pt) return;
  pt->on = false;
  pt->hostSpeedSent = false;
  pt->hostReports = 0;
  pt->echo = false;
  pt->measureRequest = false;
  pt->measuring = false;
  if (wd->out) wd->out->packetTiming = false;
}

uint32_t ComputeOutputSpeed(WdData* wd) {
  PacketTimingState* pt = wd->timing;
  return ComputeOutputSpeedFor(pt->hostSpeed, pt->speedPercent);
}

uint32_t PacketSendTime(WdData* wd, uint32_t length) {
  PacketTimingState* pt = wd->timing;
  uint32_t v = pt->outputSpeed;
  if (v >= 450000) return 0;
  uint64_t vv = v <= 80000 ? v : 2ull * v - 80000;
  uint64_t t = (uint64_t(length + overhead(pt)) * 1000 + 56000) / std::max<uint64_t>(vv, 1);
  // Until the host has reported enough, interactive packets are charged less.
  if (pt->hostReports < 10 && wd->out && wd->out->prio0Bytes > wd->out->otherBytes) t = t * (pt->hostReports + 2) / 12;
  return uint32_t(t);
}

int ProcessPacketTimingInput(WdData* wd, const uint8_t* h, uint16_t L) {
  PacketTimingState* pt = wd->timing;
  if (!h || L < 2) return -1;
  uint8_t flags = h[0];
  uint16_t at = 1;
  if ((flags & 0x10) && L < 3) return -1;
  if ((flags & 0x10) && (flags & 0x08) && L < 5) return -1;
  if ((flags & 0x08) && !(flags & 0x10) && L < 3) return -1;
  uint32_t now = Time_getMilliseconds();
  if (flags & 0x04) pt->echo = true;
  if (flags & 0x20) {
    int64_t s = int64_t(uint32_t(now - pt->requestTime));
    s -= int64_t(pt->requestSize) * 1000 / std::max<uint32_t>(pt->outputSpeed, 1);
    s -= (int64_t(L + overhead(pt)) * 1000 + 56000) / std::max<uint32_t>(pt->inputSpeed, 1);
    uint16_t sample = uint16_t(std::clamp<int64_t>(s, 1, 64000));
    pt->rtSamples[pt->rtCount++ % 64] = sample;
    pt->ceiling = uint16_t(std::min<uint32_t>(uint32_t(pt->ceiling) + 50, 64000));
    uint16_t smallest = *std::min_element(std::begin(pt->rtSamples), std::end(pt->rtSamples));
    uint16_t rt = std::min(pt->ceiling, smallest);
    if (rt != pt->roundTrip) {
      pt->roundTrip = rt;
      pt->sendRoundTrip = true;
      AE_TRACE("WD", "NEW ROUND TRIP RESULT = %d, RAW = %lu, SEND TIME = %lu, RECEIVE_TIME = %lu", int(rt),
               (unsigned long)sample, (unsigned long)pt->requestTime, (unsigned long)now);
    }
    pt->measureRequest = true;
  }
  if (flags & 0x10) {
    pt->hostSpeed = DecodeSpeedWord(base::loadLe16(h + at));
    pt->hostSpeedSent = true;
    pt->hostReports++;
    at = uint16_t(at + 2);
  }
  if (flags & 0x08) at = uint16_t(at + 2);
  uint32_t v = ComputeOutputSpeed(wd);
  if (v != pt->outputSpeed) pt->outputSpeed = v;
  tellNetworkBars(pt);
  return at;
}

void UpdateIncomingBandwidth(WdData* wd, uint32_t n, uint32_t t) {
  PacketTimingState* pt = wd->timing;
  t = std::min(t, n / 2);
  while (n > 2048) {
    n /= 2;
    t /= 2;
  }
  pt->accBytes += n;
  pt->accTime += t;
  if (pt->accBytes < 1000) return;
  uint32_t i = pt->sampleCount++ % 128;
  pt->sumBytes = pt->sumBytes - pt->histBytes[i] + uint16_t(std::min<uint32_t>(pt->accBytes, 0xFFFF));
  pt->sumTime = pt->sumTime - pt->histTime[i] + uint16_t(std::min<uint32_t>(pt->accTime, 0xFFFF));
  pt->histBytes[i] = uint16_t(std::min<uint32_t>(pt->accBytes, 0xFFFF));
  pt->histTime[i] = uint16_t(std::min<uint32_t>(pt->accTime, 0xFFFF));
  pt->accBytes = pt->accTime = 0;
  // Leave out the two slowest samples: one stalled packet must not sink the estimate.
  int first = 0, second = -1;
  for (int k = 1; k < 128; ++k) {
    if (pt->histTime[k] > pt->histTime[first]) {
      second = first;
      first = k;
    } else if (second < 0 || pt->histTime[k] > pt->histTime[second]) {
      second = k;
    }
  }
  uint32_t bytes = pt->sumBytes - pt->histBytes[first] - pt->histBytes[second];
  uint32_t time = pt->sumTime - pt->histTime[first] - pt->histTime[second];
  uint64_t speed = time ? uint64_t(bytes) * 1000 / time : 100000000;
  pt->inputSpeed = uint32_t(std::clamp<uint64_t>(speed, 1000, 100000000));
  pt->sendInputSpeed = true;
  AE_TRACE("WD", "INPUT SPEED RESULT =  %ld", long(pt->inputSpeed));
  uint32_t last = pt->inputSpeedSent;
  uint32_t diff = pt->inputSpeed > last ? pt->inputSpeed - last : last - pt->inputSpeed;
  if (pt->inputSpeed > 450000 && last > 450000) diff = 0;
  if ((uint64_t(diff) * 100 > uint64_t(last) * 2 || pt->inputReports < 10) && !pt->forced) {
    pt->forced = true;
    pt->lastForced = Time_getMilliseconds();
    AE_TRACE("WD", "FORCING INPUT SPEED SEND = %ld", long(pt->inputSpeed));
  }
  if (!pt->hostSpeedSent) {
    pt->hostSpeed = pt->inputSpeed;
    pt->outputSpeed = ComputeOutputSpeed(wd);
    AE_TRACE("WD", "USING INPUT SPEED AS DEFAULT FOR OUTPUT SPEED = %ld", long(pt->outputSpeed));
  }
}

void PacketTimingInputProcedure(WdData* wd, const uint8_t** data, uint16_t* length, uint32_t receiveTime) {
  PacketTimingState* pt = wd->timing;
  if (!pt || !pt->on || !*data) return;
  if (pt->checksums) {
    const uint8_t* p = *data;
    uint16_t n = *length;
    uint16_t expectSeq = uint16_t(pt->recvSeq);
    if (n < 9) {
      AE_TRACE("WD", "PACKET INTEGRITY FAULT: SEQ = %d/%d, LEN = %d/%d, CRC = %lx/%lx", -1, int(expectSeq), -1,
               int(n), 0ul, 0ul);
    } else {
      uint32_t stored = base::loadLe32(p);
      uint32_t hash = Lookup2Hash(p + 4, n - 4u, 0);
      uint16_t seq = base::loadLe16(p + 4);
      uint16_t len = base::loadLe16(p + 6);
      bool ok = stored == hash && seq == expectSeq && len == n;
      AE_TRACE("WD",
               ok ? "PACKET INTEGRITY OK: SEQ = %d/%d, LEN = %d/%d, CRC = %lx/%lx"
                  : "PACKET INTEGRITY FAULT: SEQ = %d/%d, LEN = %d/%d, CRC = %lx/%lx",
               int(seq), int(expectSeq), int(len), int(n), (unsigned long)stored, (unsigned long)hash);
    }
    pt->recvSeq++;
    uint16_t take = std::min<uint16_t>(n, 8);
    *data = p + take;
    *length = uint16_t(n - take);
  }
  if (receiveTime && *length) {
    if (pt->measuring) {
      pt->measuring = false;
      UpdateIncomingBandwidth(wd, uint32_t(*length) + overhead(pt) + 56, receiveTime - pt->measureStart);
    }
    if (((*data)[0] & 0x40) && !pt->measuring) {
      pt->measuring = true;
      pt->measureStart = receiveTime;
    }
  }
}

bool PacketTimingParserHeader(WdData* wd, const uint8_t** data, uint16_t* length) {
  PacketTimingState* pt = wd->timing;
  if (!pt || !pt->on) return true;
  int n = ProcessPacketTimingInput(wd, *data, *length);
  if (n < 0) return false;
  if (((*data)[0] & 0x80) && !v3Active(wd)) parkCutCommand(wd);
  *data += n;
  *length = uint16_t(*length - n);
  return true;
}

uint16_t PacketTimingWriteHeader(WdData* wd, OutBuf* b, uint16_t* maxLength) {
  PacketTimingState* pt = wd->timing;
  uint16_t M = *maxLength;
  if (!pt || !pt->on) {
    if (pt) pt->halfMark = uint16_t(M / 2);
    return 0;
  }
  if (wd->htMaxPacket && wd->htMaxPacket < M) {
    M = wd->htMaxPacket;
    AE_TRACE("WD", "USING CAPPED LENGTH OF %d", int(M));
  }
  if (pt->outputSpeed <= 6999) {
    uint32_t suggested = 730 + uint64_t(pt->outputSpeed) * 730 / 7000;
    if (suggested < M) {
      M = uint16_t(suggested);
      AE_TRACE("WD", "USING SUGGESTED LENGTH OF %d", int(M));
    }
  }
  M = uint16_t(M > pt->tlsOverhead ? M - pt->tlsOverhead : 0);
  pt->halfMark = uint16_t((M & ~1u) / 2);
  uint8_t* p = b->pBuffer;
  uint16_t n = flagOffset(pt);
  std::memset(p, 0, n);
  uint16_t flagAt = n++;
  uint8_t flags = 0;
  if (pt->sendInputSpeed) {
    flags |= 0x10;
    uint16_t word = EncodeSpeedWord(pt->inputSpeed);
    base::storeLe16(p + n, word);
    n = uint16_t(n + 2);
    AE_TRACE("WD", "SEND INPUT SPEED =  %ld, count = %x, result = %d", long(pt->inputSpeed), unsigned(pt->inputReports),
             int(word));
    pt->inputSpeedSent = pt->inputSpeed;
    pt->sendInputSpeed = false;
    pt->inputReports++;
  }
  pt->forced = false;
  if (pt->sendRoundTrip) {
    flags |= 0x08;
    base::storeLe16(p + n, pt->roundTrip);
    n = uint16_t(n + 2);
    AE_TRACE("WD", "SEND ROUND TRIP =  %d", int(pt->roundTrip));
    pt->sendRoundTrip = false;
  }
  p[flagAt] = flags;
  b->pBuffer += n;
  *maxLength = uint16_t(M > n ? M - n : 0);
  return n;
}

void PacketTimingFinishPacket(WdData*, OutBuf* b, uint16_t headerLength) {
  b->pBuffer -= headerLength;
  b->ByteCount = uint16_t(b->ByteCount + headerLength);
}

void DoPacketTimingOutputs(WdData* wd) {
  PacketTimingState* pt = wd->timing;
  WdOutput* o = wd->out;
  if (!pt || !pt->on || !o) return;
  AE_TRACE("WD", "DoPacketTimingOutputs: NP = %d\n", int(o->pendingCount));
  for (uint16_t i = 0; i < o->pendingCount; ++i) {
    OutBuf* b = o->pending[i];
    if (!b || b->ByteCount <= flagOffset(pt)) continue;
    uint8_t* p = b->pBuffer;
    uint8_t& flag = p[flagOffset(pt)];
    pt->sinceMark += b->ByteCount;
    if (i + 1 < o->pendingCount && o->pending[i + 1] && o->pending[i + 1]->ByteCount >= pt->halfMark) {
      pt->sinceMark = 0;
      flag |= 0x40;
    }
    if (pt->interrupt) {
      if (!v3Active(wd)) {
        flag |= 0x80;
        AE_TRACE("WD", "SENDING INTERRUPT ON THIS PACKET\n");
      }
      pt->interrupt = false;
    }
    if (pt->echo) {
      flag |= 0x04;
      pt->echo = false;
    }
    if (pt->measureRequest) {
      flag |= 0x20;
      pt->requestTime = Time_getMilliseconds();
      pt->requestSize = b->ByteCount + overhead(pt) + 56;
      pt->measureRequest = false;
    }
    if (pt->checksums) {
      base::storeLe16(p + 4, uint16_t(pt->sendSeq++));
      base::storeLe16(p + 6, b->ByteCount);
      base::storeLe32(p, Lookup2Hash(p + 4, b->ByteCount - 4u, 0));
    }
    if (flag) AE_TRACE("WD", "SENDING PT MESSAGE BYTE %x\n", unsigned(flag));
  }
}

void WdTimingPoll(WdData* wd, uint32_t time) {
  PacketTimingState* pt = wd->timing;
  ChannelMonitorState* cm = wd->monitor;
  RxpEmulState* e = wd->emul;
  if (!pt || !cm || !e) return;
  if (pt->on && cm->offered) {
    if (pt->echo) {
      wd->out->kbdHoldDuration = 0;
      if (!WdOutputPending(wd)) SendNopPacket(wd);
    } else if (!WdOutputPending(wd) && pt->forced && time - pt->lastNop >= 1000) {
      SendNopPacket(wd);
      pt->lastNop = time;
    }
    // The next forced keep-alive: an idle session sleeps until it.
    if (!pt->echo && pt->forced) Thrd_pollDueIn(time - pt->lastNop >= 1000 ? 0 : 1000 - (time - pt->lastNop));
  }
  if ((wd->flags & WDF_FOCUS) && (wd->flags & WDF_CONNECTED) && !e->mouseBacklog.empty()) MouseInput(wd, nullptr, 0);
  if ((wd->flags & WDF_CONNECTED) && cm->negotiated) ChannelMonitorPoll(wd);
}
