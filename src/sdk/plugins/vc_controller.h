#pragma once
// The process-wide controller of plug-in virtual channels: it finds, loads
// and opens one bundle per configured channel name when the driver stack is
// bound, numbers the channels through the winstation driver, hands each
// inbound packet of a plug-in's number to that channel on its own serial
// queue "com.orvane.portivo.vc.<name>", builds their init-response records
// and carries what the channels ask of the session. The registry is locked:
// the bind writes it while the engine and the channels read it.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial_queue.h"
#include "sdk/plugins/rxp_packets.h"
#include "sdk/plugins/rxp_virtual_channel.h"

class RXPVirtualChannelSecurityController;

// One open channel: the plug-in's object, its queue and the bundle that
// holds its code (closed after the object is gone).
class RXPVirtualChannelInstance {
 public:
  // code: the descriptor of the library's file, held while it is loaded so
  // that no other bundle's file gets its number (and so its name) meanwhile.
  RXPVirtualChannelInstance(std::unique_ptr<RXPVirtualChannel> channel, void* library, int code = -1);
  ~RXPVirtualChannelInstance();
  RXPVirtualChannel* virtualChannel() const { return channel_.get(); }
  platform::SerialQueue& dispatchQueue() { return *queue_; }
  // Runs call on the channel's queue and waits (at once when already there).
  void runOnQueue(const std::function<void()>& call);

 private:
  std::unique_ptr<RXPVirtualChannel> channel_;
  std::unique_ptr<platform::SerialQueue> queue_;
  void* library_;
  int code_;
};

class RXPVirtualChannelController final : public RXPVirtualChannelControllerProtocol,
                                          public RXPVirtualChannelQueueDelegate {
 public:
  static RXPVirtualChannelController& sharedController();

  bool loadAndOpenVirtualChannels();
  // Closes every channel on the calling thread and empties the registry.
  void closeAndUnloadVirtualChannels();
  bool recvPacket(std::vector<uint8_t> data, int32_t channel);
  std::optional<std::vector<uint8_t>> infoPacketForChannel(int32_t channel, uint32_t numLeftToSend);
  uint32_t numberOfChannels();
  bool nextChannelId(int32_t* channel);
  bool ownsChannelWithId(int32_t channel);
  int32_t channelIdForName(const std::string& name);
  RXPVirtualChannelSecurityController& securityController();
  nlohmann::json channelDebugInformation();
  std::vector<std::string> virtualChannelDescriptions();
  std::string description();

  // RXPVirtualChannelControllerProtocol
  bool sendPacket(std::vector<uint8_t> data, int32_t channel) override;
  int32_t queryWinstation(int32_t infoClass, void* information, uint32_t infoLength) override;
  uint32_t queryInformationAndChannelNamed(void* buffer, uint32_t maxSize, int32_t infoClass,
                                           const std::string& name) override;
  int32_t setInformationAndChannelNamed(const void* buffer, uint32_t size, int32_t infoClass,
                                        const std::string& name) override;
  uint32_t queryInformationAndChannel(void* buffer, uint32_t maxSize, int32_t infoClass, int32_t channel) override;
  int32_t setInformationAndChannel(const void* buffer, uint32_t size, int32_t infoClass, int32_t channel) override;
  void requestSecurityAccess(int32_t type, const void* info) override;
  void resetSecurityAccess(int32_t type) override;
  platform::SerialQueue* queueForChannel(int32_t channel) override;
  platform::SerialQueue* queueForChannelNamed(const std::string& name) override;
  bool dispatchToChannel(int32_t channel, bool synchronously, std::function<void()> block) override;
  bool dispatchToChannelNamed(const std::string& name, bool synchronously, std::function<void()> block) override;
  RXPVirtualChannel* objectForChannel(int32_t channel) override;
  RXPVirtualChannel* objectForChannelNamed(const std::string& name) override;
  int32_t sendStatusMessage(int32_t code) override;
  // The controller keeps no inbound queues: a packet from one is dropped.
  bool processPacket(const RXPPacket& packet, RXPVirtualChannelQueue* queue) override;

  // The folders searched for bundles, in order.
  static std::vector<std::filesystem::path> defaultSearchDirectories();
  void setSearchDirectoriesForTesting(std::vector<std::filesystem::path> directories);
  // Registers a channel object under a number, as an opened bundle would be.
  void registerChannelForTesting(std::unique_ptr<RXPVirtualChannel> channel, int32_t number);
  // The calendar day of the module date (today's local date unless set).
  void setModuleDayForTesting(int year, int month, int day);

 private:
  RXPVirtualChannelController() = default;
  std::shared_ptr<RXPVirtualChannelInstance> instance(int32_t channel);
  std::shared_ptr<RXPVirtualChannelInstance> openBundle(const std::string& name, const std::filesystem::path& dir);
  int32_t numberChannel(const std::string& name);

  std::mutex lock_;
  // Ordered by number, so that walking the keys is stable.
  std::map<int32_t, std::shared_ptr<RXPVirtualChannelInstance>> virtualChannels_;
  std::unique_ptr<RXPVirtualChannelSecurityController> securityController_;
  std::optional<std::vector<std::filesystem::path>> searchDirectories_;
  std::optional<std::array<int, 3>> moduleDay_;
};

// The engine's and the winstation driver's entry points.
void VcControllerLoadAndOpenChannels();
bool VcControllerRecvPacket(int32_t channel, const uint8_t* data, uint32_t length);
uint32_t VcControllerNumberOfChannels();
bool VcControllerNextChannelId(int32_t* channel);
int32_t VcControllerGetInfoPacket(int32_t channel, uint32_t numLeftToSend, void** handle, uint32_t* length);
int32_t VcControllerCopyInfoPacket(void* handle, uint8_t* destination, uint32_t length);
void VcControllerReleaseInfoPacket(void** handle);
bool VcControllerOwnsChannel(int32_t channel);
struct VcInformation {
  int32_t infoClass;
  void* buffer;
  uint32_t length;
  uint32_t returnedLength;
};
void VcControllerQueryInformation(int32_t channel, VcInformation* information);
int32_t VcControllerSetInformation(int32_t channel, VcInformation* information);
// The session ended: channels close, the registry and the send queue empty.
void VcControllerSessionEnded();

// Installs the entry points with the winstation driver (the bridge does it).
void VcController_installDriverHooks();
