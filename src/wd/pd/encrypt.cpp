/*
 * Carries session packets through a one-byte XOR chain, with a separate running chain byte for
 * each direction. crInput takes the host's reset, makes the key and queues the answer; from then
 * on crWrite encrypts what goes down and crInput decrypts what comes up. Both ask active() first,
 * and while that is false they hand data on untouched. Packets the driver makes itself wait in
 * gOwn, which crWrite and crPoll try to empty. State, queue and work buffer are file-wide, so the
 * code serves a single instance, set up by crCreate and wiped by crFree.
 */
#include "wd/pd/encrypt.h"

#include <cstring>

#include "base/secure.h"
#include "runtime/driver/driver_calls.h"
#include "runtime/driver/status.h"
#include "runtime/log/trace.h"
#include "runtime/time.h"

const uint8_t kCr1KeywordOff[9] = {'C', 'R', 'Y', 'P', 'T', '-', 'O', 'F', 'F'};
const uint8_t kCr1KeywordPermanent[9] = {'C', 'R', 'Y', 'P', 'T', 'P', 'E', 'R', 'M'};

// Each cipher byte is the plain byte XOR the key XOR the cipher byte before it, and the last one
// stays in *chain for the next call. With key 0x21 and chain 0x75, plain 0x41 0x42 becomes 0x15
// 0x76. Packets must therefore be decrypted in the order they were encrypted.
void Cr1Encrypt(uint8_t key, uint8_t* chain, uint8_t* bytes, size_t n) {
  uint8_t c = *chain;
  for (size_t i = 0; i < n; ++i) {
    c = uint8_t(c ^ key ^ bytes[i]);
    bytes[i] = c;
  }
  *chain = c;
}

void Cr1Decrypt(uint8_t key, uint8_t* chain, uint8_t* bytes, size_t n) {
  uint8_t prev = *chain;
  for (size_t i = 0; i < n; ++i) {
    // Saved before the write below replaces it, because the next byte's decryption needs the
    // cipher byte, not the plain one.
    uint8_t c = bytes[i];
    bytes[i] = uint8_t(c ^ prev ^ key);
    prev = c;
  }
  *chain = prev;
}

uint8_t Cr1KeyFromClock(uint32_t ms) {
  // The index terms 0, 1, 2 and 3 cancel out under XOR, leaving 0x3C XOR the four clock bytes: ms
  // 0x12345678 gives 0x34, while ms 0x3C gives 0 and so returns 0x5A.
  uint8_t k = kCr1KeyStart;
  for (int i = 0; i < 4; ++i) k = uint8_t(k ^ uint8_t(ms >> (8 * i)) ^ uint8_t(i));
  return k ? k : kCr1ZeroKeyReplacement;
}

// Queues first and sends through flush(), so older packets leave before this one. After
// kPdNoOutBuf the packet is still queued; passing it in again would send it twice.
int32_t PdOwnPackets::send(PdInstance* pd, const uint8_t* bytes, uint16_t length) {
  try {
    pending_.emplace_back(bytes, bytes + length);
  } catch (const std::bad_alloc&) {
    return CLIENT_ERROR_NO_MEMORY;
  }
  return flush(pd);
}

int32_t PdOwnPackets::flush(PdInstance* pd) {
  while (!pending_.empty()) {
    std::vector<uint8_t>& p = pending_.front();
    OutBuf* b = nullptr;
    if (!pd->up.pOutBufAlloc || pd->up.pOutBufAlloc(pd->up.pContext, &b) != 0 || !b) return kPdNoOutBuf;
    if (p.size() > b->MaxByteCount) {
      // Cannot happen with the pool's sizes; never write past the buffer.
      PdReturnBuffer(pd, b);
      base::secureWipe(p);
      pending_.erase(pending_.begin());
      return CLIENT_ERROR_BUFFER_TOO_SMALL;
    }
    std::memcpy(b->pBuffer, p.data(), p.size());
    b->ByteCount = uint16_t(p.size());
    b->Flags = 0;
    // The packet leaves the queue before the lower write, so a failed write is not retried; the
    // packets behind it stay queued.
    base::secureWipe(p);
    pending_.erase(pending_.begin());
    if (int32_t rc = PdWriteLower(pd, b)) return rc;
  }
  return 0;
}

void PdOwnPackets::clear() {
  for (auto& p : pending_) base::secureWipe(p);
  pending_.clear();
}

namespace {

PdInstance gEncrypt;
Cr1State gState;
PdOwnPackets gOwn;
uint8_t* gWork = nullptr;
uint16_t gWorkLength = 0;
DllProc* gFrameProcs = nullptr;
DllProc gProcs[9];

Cr1State* S(PdInstance* pd) { return static_cast<Cr1State*>(pd->state); }

void wipeState() {
  base::secureWipe(&gState, sizeof gState);
  gOwn.clear();
}

int32_t crCreate(PdInstance* pd) {
  wipeState();
  gWorkLength = pd->OutBufLength ? pd->OutBufLength : 1;
  gWork = new (std::nothrow) uint8_t[gWorkLength];
  if (!gWork) return CLIENT_ERROR_NO_MEMORY;
  pd->state = &gState;
  return 0;
}

void crFree(PdInstance*) {
  if (gWork) {
    // The buffer still holds the decrypted bytes of earlier packets.
    base::secureWipe(gWork, gWorkLength);
    delete[] gWork;
  }
  gWork = nullptr;
  gWorkLength = 0;
  wipeState();
}

bool active(PdInstance* pd) {
  Cr1State* s = S(pd);
  return s && (pd->flags & kPdHostDetected) && (pd->flags & kPdEnabled) && !pd->passThrough && !s->off;
}

int32_t crWrite(PdInstance* pd, OutBuf* b) {
  Cr1State* s = S(pd);
  if (!active(pd) || (b->Flags & kOutBufRaw)) return PdWriteLower(pd, b);
  gOwn.flush(pd);
  bool typed = !(s->keyEstablished && s->permanent);
  // Tested before encrypting, since Cr1Encrypt would move sendChain on for a packet that never
  // leaves.
  if (typed && b->pBuffer - b->pMemory < 1) {
    PdReturnBuffer(pd, b);
    return CLIENT_ERROR_BUFFER_TOO_SMALL;
  }
  uint8_t type = kCrPlain;
  if (s->keyEstablished) {
    AE_TRACE("PD", "PdCrypt: before encrypt, %d", int(b->ByteCount));
    Cr1Encrypt(s->key, &s->sendChain, b->pBuffer, b->ByteCount);
    type = kCrEncrypted;
  }
  // Added after encryption, so the type byte travels in clear and can be read before decrypting; 5
  // data bytes leave as 6.
  if (typed) {
    b->pBuffer -= 1;
    b->pBuffer[0] = type;
    b->ByteCount = uint16_t(b->ByteCount + 1);
  }
  return PdWriteLower(pd, b);
}

int32_t writeCryptMode(PdInstance* pd, uint8_t mode) {
  Cr1State* s = S(pd);
  uint8_t m[1 + kCr1ModeBytes];
  m[0] = mode;
  uint32_t ms = Time_getMilliseconds();
  // Body bytes 0 to 54 are clock-derived filler and the keyword fills 55 to 63; crInput compares
  // only the keyword.
  for (int i = 0; i < kCr1KeywordAt; ++i) m[1 + i] = Cr1KeyFromClock(ms + uint32_t(i) * 2654435761u);
  std::memcpy(m + 1 + kCr1KeywordAt, mode == kCrModeOff ? kCr1KeywordOff : kCr1KeywordPermanent, 9);
  Cr1Encrypt(s->key, &s->sendChain, m + 1, kCr1ModeBytes);
  AE_TRACE("PD", "PdCrypt: send mode %d", int(mode));
  int32_t rc = gOwn.send(pd, m, sizeof m);
  base::secureWipe(m, sizeof m);
  return rc;
}

int32_t crInput(PdInstance* pd, const uint8_t* data, uint16_t count) {
  Cr1State* s = S(pd);
  if (!active(pd)) return PdInputUp(pd, data, count);
  uint8_t type = kCrEncrypted;
  // In permanent mode no type byte arrives, so every packet is taken as encrypted and resets or
  // mode messages are no longer recognised.
  if (!s->permanent) {
    if (count == 0) return 0;
    type = data[0];
    ++data;
    --count;
  }
  switch (type) {
    case kCrPlain:
      AE_TRACE("PD", "PdCrypt: recv unencrypted data bc=%d", int(count));
      return PdInputUp(pd, data, count);
    case kCrEncrypted: {
      if (!s->keyEstablished) {
        AE_TRACE("PD", "PdCrypt: encrypted data before the key, dropped (bc=%d)", int(count));
        return 0;
      }
      if (count > gWorkLength) {
        AE_TRACE("PD", "PdCrypt: packet of %d bytes exceeds the buffer, dropped", int(count));
        return 0;
      }
      // Decrypts in a copy because the input is const; the next encrypted packet overwrites it.
      std::memcpy(gWork, data, count);
      Cr1Decrypt(s->key, &s->recvChain, gWork, count);
      AE_TRACE("PD", "PdCrypt: after decrypt, %d", int(count));
      return PdInputUp(pd, gWork, count);
    }
    case kCrReset: {
      AE_TRACE("PD", "PdCrypt: recv [ rst]");
      if (s->keyEstablished) {
        AE_TRACE("PD", "PdCrypt: Second key?");
        return 0;
      }
      s->key = Cr1KeyFromClock(Time_getMilliseconds());
      // Both directions start from the same byte: key 0x21 gives 0x75.
      s->sendChain = s->recvChain = uint8_t(s->key | kCr1ChainConstant);
      s->keyEstablished = 1;
      const uint8_t reply[3] = {kCrResetReply, 0x00, s->key};
      AE_TRACE("PD", "PdCrypt: send [ rst]");
      // Going through gOwn bypasses crWrite, which would encrypt the reply now that keyEstablished
      // is set.
      gOwn.send(pd, reply, sizeof reply);
      pd->flags |= kPdReady;
      return 0;
    }
    case kCrModeOff:
    case kCrModePermanent: {
      // The exact length also keeps the copy below within m.
      if (!s->keyEstablished || s->permanent || count != kCr1ModeBytes) return 0;
      uint8_t m[kCr1ModeBytes];
      std::memcpy(m, data, count);
      // This moves recvChain past the 64 bytes even when the keyword then fails to match, keeping
      // it level with the sender's chain.
      Cr1Decrypt(s->key, &s->recvChain, m, count);
      const uint8_t* keyword = type == kCrModeOff ? kCr1KeywordOff : kCr1KeywordPermanent;
      bool match = std::memcmp(m + kCr1KeywordAt, keyword, 9) == 0;
      base::secureWipe(m, sizeof m);
      if (!match) return 0;
      AE_TRACE("PD", type == kCrModeOff ? "PdCrypt: recv Off" : "PdCrypt: recv Perm");
      // The answer still goes out in the old mode; everything after it in the new.
      writeCryptMode(pd, type);
      // Set only after the answer is built: off makes active() false for both directions, while
      // permanent drops the type byte in both.
      if (type == kCrModeOff) s->off = 1;
      else s->permanent = 1;
      return 0;
    }
    default:
      return 0;
  }
}

// A host that does not take the driver into its session gets the stream as
// it is; the connected status must still pass.
void crSet(PdInstance* pd, const PdInformation* info) {
  Cr1State* s = S(pd);
  if (s && info->InfoClass == 22 && !(pd->flags & kPdHostInitialised)) {
    AE_TRACE("PD", "PdCrypt: not named by the host, passing the stream unchanged");
    s->off = 1;
    pd->flags |= kPdReady;
  }
}

const PdDriverKind kEncrypt = {"Encrypt", 11, 1, 0, 44, 1, 1, "PDCRYPT1", false, crCreate, crFree, crWrite, crInput,
                               crSet};

int32_t crInfo(void* d, void* a, void* s) {
  int32_t rc = gFrameProcs[DLLxINFO](d, a, s);
  PdInstance* pd = static_cast<PdInstance*>(d);
  if (pd->passThrough) {
    if (Cr1State* st = S(pd)) st->off = 1;
    pd->flags |= kPdReady;
  }
  // Byte 40 of the module record is the strength code, filled in only when the frame's own
  // procedure succeeded.
  if (rc == 0) static_cast<ModuleInfoRequest*>(a)->block[40] = 1;
  return rc;
}

int32_t crPoll(void* d, void* a, void* s) {
  PdInstance* pd = static_cast<PdInstance*>(d);
  if ((pd->flags & kPdOpen) && !gOwn.empty()) gOwn.flush(pd);
  return gFrameProcs[DLLxPOLL](d, a, s);
}

}  // namespace

PdInstance* Encrypt_instance() { return &gEncrypt; }
Cr1State* Encrypt_state() { return &gState; }

int32_t PdLoadWithOwnSteps(DllLink* link, PdInstance* pd, const PdDriverKind* kind, DllProc (&table)[9],
                           DllProc** frame, std::initializer_list<std::pair<uint16_t, DllProc>> own) {
  if (int32_t rc = PdFrameLoad(link, pd, kind)) return rc;
  *frame = link->pProcedures;
  // The changes go into a copy, leaving the frame's table as it was. The link keeps a pointer to
  // this copy, so it must outlive the call, and each slot must be below 9.
  std::memcpy(table, *frame, sizeof table);
  for (const auto& [slot, proc] : own) table[slot] = proc;
  link->pProcedures = table;
  return 0;
}

int32_t CrLoad(DllLink* link, void*) {
  return PdLoadWithOwnSteps(link, &gEncrypt, &kEncrypt, gProcs, &gFrameProcs, {{DLLxINFO, crInfo}, {DLLxPOLL, crPoll}});
}
