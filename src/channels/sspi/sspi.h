#pragma once
// The SSPI pass-through channel driver (channel "ORVSSPI"): the host logs
// the user on with tokens of the client's own security layer. Built, but not
// in the static driver table: no session loads it.

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/module.h"

int32_t SspiVdLoad(DllLink* link, void*);

// The host security layer. The default is stubs that report pass-through
// as unavailable; tests install a scripted layer.
class SspiHostLayer {
 public:
  virtual ~SspiHostLayer() = default;
  virtual bool isEnabled();        // [Server] SSPIEnabled or SSOnDetected
  virtual int isAvailable() { return 0; }
  virtual int init() { return 0; }
  // 0 done, 1 continue needed, anything else an error.
  virtual uint32_t getToken(const std::string& target, const std::vector<uint8_t>& input,
                            std::vector<uint8_t>* output) {
    return 0x100000;
  }
  virtual void release() {}
  // Canonical name and aliases of a host; empty when it does not resolve.
  virtual std::vector<std::string> resolve(const std::string& host);
};
// nullptr restores the stubs. The caller keeps the layer alive.
void Sspi_setHostLayer(SspiHostLayer* layer);

// "HOST/" + the name in lower case, and "@" + the part after its first dot
// in upper case when it has one.
std::string SspiTargetName(const std::string& host);

constexpr uint32_t kSspiMaxData = 0x80000;
constexpr int32_t kSspiTimedOut = 1076;
