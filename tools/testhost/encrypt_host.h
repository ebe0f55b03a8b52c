#pragma once
// The host's side of the two encryption protocol drivers: the basic
// one-byte key chain and the RC5 driver's Diffie-Hellman reset, reply and
// key changes, as StreamLayers of the test host; and a bench that runs one
// protocol driver between a fake lower driver and a fake layer above, for
// table tests and the fuzz target.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "runtime/driver/driver_calls.h"
#include "runtime/module.h"
#include "testhost_lib.h"

struct CkAlgorithmObject;
struct CkKeyObject;

namespace testhost {

// Levels as a launch file names them.
constexpr const char* kLevelBasic = "Basic";
constexpr const char* kLevelRc5_40 = "RC5 (40 bit)";
constexpr const char* kLevelRc5_56 = "MS6 (69 ylw)";
constexpr const char* kLevelRc5_128 = "RC5 (128 bit)";
constexpr const char* kLevelRc5LoginOnly = "RC5 (128 bit - Login Only)";

// Sets options.encryptionLevel and names the encryption driver's class in
// the host's INIT_CONNECT.
void UseEncryption(HostOptions& options, const std::string& level);

// Built-in host parameters (PKCS#3 DHParameter, DER): 512 and 1024 bits.
const std::vector<uint8_t>& BuiltinDhParams(int bits);
// The AlgorithmIdentifier form the reset offer carries, made by the toolkit
// from a PKCS#3 DHParameter (DER); empty when the DER does not parse.
std::vector<uint8_t> DhParamsBer(const std::vector<uint8_t>& pkcs3Der);
// The same from raw p and g (big-endian), for deliberately bad parameters.
std::vector<uint8_t> DhParamsBerFrom(const std::vector<uint8_t>& p, const std::vector<uint8_t>& g);

// What the host offers in its reset; defaults follow the level.
struct Rc5Offer {
  std::vector<uint8_t> paramsBer;  // empty: built-in parameters of the level's size
  uint16_t primeBytes = 0;         // 0: the parameters' prime length
  uint16_t keyLength[4] = {};      // auth h2c, auth c2h, data h2c, data c2h (bytes)
  uint16_t rounds[4] = {12, 12, 12, 12};
};
Rc5Offer DefaultOffer(const std::string& level);

// The host's RC5 state. Directions are the client's names: "h2c" is what the
// host sends.
class Rc5Host {
 public:
  explicit Rc5Host(Rc5Offer offer);
  ~Rc5Host();
  Rc5Host(const Rc5Host&) = delete;
  Rc5Host& operator=(const Rc5Host&) = delete;

  // The reset packet (type 2 and the offer).
  bool makeReset(std::vector<uint8_t>* packet, std::string* error);
  // The client's reply (type 3); computes the secret with OpenSSL's numbers.
  bool takeReply(const std::vector<uint8_t>& packet, std::string* error);
  // A key change (type 4 authentication, 5 data) under the current send key;
  // the host sends under the new keys from the next packet on. badCheck
  // spoils the challenge.
  bool makeKeyChange(uint8_t type, std::vector<uint8_t>* packet, std::string* error, bool badCheck = false);
  // The client's one-byte acknowledgement: the receive side changes too.
  bool takeAck(const std::vector<uint8_t>& packet, std::string* error);
  // Data packets (type 1 and the padded, encrypted body) both ways.
  bool seal(std::vector<uint8_t>& body, std::string* error);
  bool open(std::vector<uint8_t>& body, std::string* error);
  bool established() const { return established_; }
  const uint8_t* secret() const { return secret_.data(); }
  size_t secretLength() const { return secret_.size(); }

 private:
  bool cipher(bool send, std::string* error);
  void forget(bool send);

  Rc5Offer offer_;
  std::vector<uint8_t> p_, g_;
  void* x_ = nullptr;  // BIGNUM
  std::vector<uint8_t> secret_;
  bool established_ = false;
  uint8_t keys_[4][256] = {};
  uint8_t check_[8] = {}, sendIv_[8] = {}, recvIv_[8] = {};
  uint8_t pendingRecvIv_[8] = {};
  int sendPhase_ = 0, recvPhase_ = 0, pendingPhase_ = -1;
  CkAlgorithmObject* send_ = nullptr;
  CkKeyObject* sendKey_ = nullptr;
  CkAlgorithmObject* recv_ = nullptr;
  CkKeyObject* recvKey_ = nullptr;
};

// The basic driver's host side.
class BasicHost {
 public:
  static std::vector<uint8_t> reset() { return {2}; }
  bool takeReply(const std::vector<uint8_t>& packet, std::string* error);
  std::vector<uint8_t> modeMessage(uint8_t mode, size_t bytes = 64);  // type 6 or 7
  // Marks the mode as sent/answered: send side now, receive side on the answer.
  bool takeModeAnswer(const std::vector<uint8_t>& packet, std::string* error);
  void seal(std::vector<uint8_t>& body);
  bool open(std::vector<uint8_t>& body, std::string* error);
  bool established() const { return established_; }

  uint8_t key = 0, sendChain = 0, recvChain = 0;
  bool sendOff = false, recvOff = false, sendPermanent = false, recvPermanent = false;
  uint8_t pendingMode = 0;

 private:
  bool established_ = false;
};

// After handshake(): runs the key exchange of options.encryptionLevel and
// adds the matching layer. Plain packets the client sent meanwhile are kept
// for the command stream. offer: RC5 levels only, null for the defaults.
bool StartHostEncryption(TestHost& host, const HostOptions& options, std::string* error,
                         const Rc5Offer* offer = nullptr);
// Sends a basic mode message through the layer that StartHostEncryption
// added and waits for the client's answer.
bool SwitchBasicMode(TestHost& host, uint8_t mode, std::string* error);

// One protocol driver between a fake lower driver and a fake layer above.
class PdBench {
 public:
  using LoadFn = int32_t (*)(DllLink*, void*);
  PdBench() = default;
  ~PdBench();
  PdBench(const PdBench&) = delete;
  PdBench& operator=(const PdBench&) = delete;

  // Loads and opens the driver; section: "key=value" lines.
  int32_t start(LoadFn load, const std::vector<std::string>& section, uint16_t outBufLength = 1460);
  // Detected, the host's record naming pdClass, enabled.
  void handshake(uint8_t pdClass = 11);
  int32_t setInfo(uint32_t infoClass, void* data = nullptr, uint16_t length = 0);
  void input(const std::vector<uint8_t>& packet);
  int32_t write(const std::vector<uint8_t>& body, bool raw = false);
  int32_t poll();
  int32_t info(std::vector<uint8_t>* record);
  void close();

  uint8_t hostVersion = 8;
  int32_t lowerPoll = 1;  // what the fake transport answers
  std::vector<std::vector<uint8_t>> written;    // reached the driver below
  std::vector<std::vector<uint8_t>> delivered;  // reached the layer above
  DllLink link{};
  PdCallUp below{};  // the record the driver handed down

 private:
  std::string sectionText_;
  bool open_ = false;
  std::vector<OutBuf*> buffers_;
};

}  // namespace testhost
