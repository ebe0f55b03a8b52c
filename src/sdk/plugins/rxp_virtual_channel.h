#pragma once
// What a plug-in virtual channel implements, and what it may call on the
// controller. A bundle is <name>.bundle/<name>.so whose extern "C" factory
// RXPVirtualChannelCreate makes one channel object (owned by the caller,
// deleted with delete). Built with this compiler and these headers.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"

class RXPConfiguration;
namespace platform {
class SerialQueue;
}

struct RXPPacket {
  int32_t channelID = 0;
  std::vector<uint8_t> packetData;
  static RXPPacket packetForChannel(int32_t channel, std::vector<uint8_t> data) { return {channel, std::move(data)}; }
  std::string description() const {
    return "<channel=" + std::to_string(channelID) + ", " + std::to_string(packetData.size()) + " bytes>";
  }
};

class RXPVirtualChannel;

class RXPVirtualChannelControllerProtocol {
 public:
  virtual ~RXPVirtualChannelControllerProtocol() = default;
  // False for a packet longer than one write holds (refused, never cut).
  virtual bool sendPacket(std::vector<uint8_t> data, int32_t channel) = 0;
  virtual int32_t queryWinstation(int32_t infoClass, void* information, uint32_t infoLength) = 0;
  virtual uint32_t queryInformationAndChannelNamed(void* buffer, uint32_t maxSize, int32_t infoClass,
                                                   const std::string& name) = 0;
  virtual int32_t setInformationAndChannelNamed(const void* buffer, uint32_t size, int32_t infoClass,
                                                const std::string& name) = 0;
  virtual uint32_t queryInformationAndChannel(void* buffer, uint32_t maxSize, int32_t infoClass, int32_t channel) = 0;
  virtual int32_t setInformationAndChannel(const void* buffer, uint32_t size, int32_t infoClass, int32_t channel) = 0;
  virtual void requestSecurityAccess(int32_t type, const void* info) = 0;
  virtual void resetSecurityAccess(int32_t type) = 0;
  virtual platform::SerialQueue* queueForChannel(int32_t channel) = 0;
  virtual platform::SerialQueue* queueForChannelNamed(const std::string& name) = 0;
  virtual bool dispatchToChannel(int32_t channel, bool synchronously, std::function<void()> block) = 0;
  virtual bool dispatchToChannelNamed(const std::string& name, bool synchronously, std::function<void()> block) = 0;
  virtual RXPVirtualChannel* objectForChannel(int32_t channel) = 0;
  virtual RXPVirtualChannel* objectForChannelNamed(const std::string& name) = 0;
  virtual int32_t sendStatusMessage(int32_t code) = 0;
};

class RXPVirtualChannel {
 public:
  virtual ~RXPVirtualChannel() = default;
  // False refuses the channel (error tells why when given).
  virtual bool openChannel(base::Error* error, RXPVirtualChannelControllerProtocol* controller,
                           RXPConfiguration* configuration) = 0;
  // The channel's own part of its init response; nothing with error set
  // leaves it out.
  virtual std::vector<uint8_t> driverInfo(base::Error* error) = 0;
  virtual void closeChannel() = 0;
  virtual bool processPacket(const RXPPacket& packet) = 0;
  virtual std::string description() const { return name(); }
  // At most 7 characters.
  virtual std::string name() const = 0;
  virtual int32_t channelId() const = 0;
  virtual void setChannelId(int32_t channel) = 0;
  virtual std::string moduleName() const = 0;
  virtual std::string hostModuleName() const = 0;
  virtual int32_t minVersion() const = 0;
  virtual int32_t maxVersion() const = 0;
  virtual int32_t flowBandwidthQuota() const = 0;
  virtual int32_t flowType() const = 0;
  virtual int32_t flowParam1() const = 0;
  virtual int32_t flowParam2() const = 0;
  // Optional information methods: a channel that has them says so.
  virtual bool hasQueryInformation() const { return false; }
  virtual uint32_t queryInformation(void* /*buffer*/, uint32_t /*maxSize*/, int32_t /*infoClass*/) { return 0; }
  virtual bool hasSetInformation() const { return false; }
  virtual int32_t setInformation(const void* /*buffer*/, uint32_t /*size*/, int32_t /*infoClass*/) { return 1043; }
  virtual std::optional<nlohmann::json> debugInformation() { return std::nullopt; }
};

extern "C" {
using RXPVirtualChannelFactory = RXPVirtualChannel* (*)();
}
inline constexpr const char* kRXPVirtualChannelFactorySymbol = "RXPVirtualChannelCreate";
