#pragma once
// The basic encryption driver "Encrypt": a one-byte key agreed in the clear
// on the host's reset and a byte-chaining XOR; the host can turn it off or
// make it permanent (no type bytes) with a mode message. Also the helpers
// both encryption drivers use to send packets of their own.

#include <cstdint>
#include <initializer_list>
#include <utility>
#include <vector>

#include "runtime/module.h"
#include "wd/pd/pd_frame.h"

int32_t CrLoad(DllLink* link, void* zero);

// Packet types after the framing header.
enum : uint8_t {
  kCrPlain = 0,
  kCrEncrypted = 1,
  kCrReset = 2,
  kCr2ResetReply = 3,
  kCrResetReply = 4,  // basic driver; the RC5 driver's key change to authentication keys
  kCr2DataKeys = 5,
  kCrModeOff = 6,
  kCrModePermanent = 7,
};

// The cipher's own constants; both ends must use the same ones.
constexpr uint8_t kCr1ChainConstant = 0x55;
constexpr uint8_t kCr1ZeroKeyReplacement = 0x5A;
constexpr uint8_t kCr1KeyStart = 0x3C;
constexpr uint16_t kCr1ModeBytes = 64;
constexpr uint16_t kCr1KeywordAt = 55;
extern const uint8_t kCr1KeywordOff[9];
extern const uint8_t kCr1KeywordPermanent[9];

struct Cr1State {
  uint16_t keyEstablished;
  uint16_t off;
  uint16_t permanent;
  uint8_t key;
  uint8_t recvChain;
  uint8_t sendChain;
};

PdInstance* Encrypt_instance();
Cr1State* Encrypt_state();

// The byte chain, in place; *chain is the last cipher byte of the direction.
void Cr1Encrypt(uint8_t key, uint8_t* chain, uint8_t* bytes, size_t n);
void Cr1Decrypt(uint8_t key, uint8_t* chain, uint8_t* bytes, size_t n);
// A key byte from the millisecond clock; never 0.
uint8_t Cr1KeyFromClock(uint32_t ms);

// Packets a driver sends on its own (reset replies, acknowledgements, mode
// messages) go straight to the driver below in a buffer of the layer above.
// One the pool cannot take now waits and goes first on a later poll or write.
class PdOwnPackets {
 public:
  int32_t send(PdInstance* pd, const uint8_t* bytes, uint16_t length);
  int32_t flush(PdInstance* pd);
  void clear();
  bool empty() const { return pending_.empty(); }

 private:
  std::vector<std::vector<uint8_t>> pending_;
};

constexpr int32_t kPdNoOutBuf = 1016;

// Loads a driver on the frame, then puts the driver's own procedures in
// place of some of the frame's (which they call through *frame).
int32_t PdLoadWithOwnSteps(DllLink* link, PdInstance* pd, const PdDriverKind* kind, DllProc (&table)[9],
                           DllProc** frame, std::initializer_list<std::pair<uint16_t, DllProc>> own);
