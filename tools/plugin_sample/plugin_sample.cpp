// A sample plug-in virtual channel: it answers every host packet with the
// same bytes behind a prefix ("echo: ", or the text of the setting
// "PlugEchoPrefix"). Packets go through a queue of its own, drained on the
// queue's thread; at open it reads the client-drive rules and asks for the
// audio permission, as a channel that maps drives or plays sound would. It
// uses only what the application exports for plug-ins: the packet queue and
// the flat configuration functions. The bundle is DADAZ.bundle/DADAZ.so.

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "sdk/plugins/rxp_configuration.h"
#include "sdk/plugins/rxp_packets.h"
#include "sdk/plugins/rxp_virtual_channel.h"

namespace {

constexpr int32_t kAudioAccess = 0;

class EchoChannel final : public RXPVirtualChannel, public RXPVirtualChannelQueueDelegate {
 public:
  bool openChannel(base::Error*, RXPVirtualChannelControllerProtocol* controller, RXPConfiguration*) override {
    controller_ = controller;
    if (!controller_) return false;
    prefix_ = "echo: ";
    if (RXPConfigIsValueDefined("PlugEchoPrefix"))
      if (std::optional<std::string> p = RXPConfigCopyString("PlugEchoPrefix")) prefix_ = *p;
    int paths = 0;
    for (uint32_t i = 0;; ++i) {
      char* path = RXPConfigCopyDrivePath(i);
      if (!path) break;
      std::free(path);
      ++paths;
    }
    std::fprintf(stderr, "DADAZ: %d drive rules, default read access %d, write access %d, mount %d\n", paths,
                 RXPConfigDefaultDriveReadAccess(), RXPConfigDefaultDriveWriteAccess(),
                 RXPConfigDefaultDriveMountBehaviour());
    controller_->requestSecurityAccess(kAudioAccess, nullptr);
    queue_ = RXPVirtualChannelQueue::create(this, true);
    return queue_ != nullptr;
  }
  std::vector<uint8_t> driverInfo(base::Error*) override { return {}; }
  void closeChannel() override {
    queue_.reset();  // its thread is joined before the controller goes
    controller_ = nullptr;
  }
  bool processPacket(const RXPPacket& packet) override {
    if (!queue_) return false;
    queue_->pushPacket(packet);
    return true;
  }
  // On the queue's thread.
  bool processPacket(const RXPPacket& packet, RXPVirtualChannelQueue*) override {
    if (!controller_) return false;
    std::vector<uint8_t> reply(prefix_.begin(), prefix_.end());
    reply.insert(reply.end(), packet.packetData.begin(), packet.packetData.end());
    std::fprintf(stderr, "DADAZ: %zu bytes echoed from the queue\n", packet.packetData.size());
    return controller_->sendPacket(std::move(reply), channel_);
  }
  std::string name() const override { return "DADAZ"; }
  int32_t channelId() const override { return channel_; }
  void setChannelId(int32_t channel) override { channel_ = channel; }
  std::string moduleName() const override { return "PLUGECHO.DLL"; }
  std::string hostModuleName() const override { return "DADAZ"; }
  int32_t minVersion() const override { return 1; }
  int32_t maxVersion() const override { return 1; }
  int32_t flowBandwidthQuota() const override { return 0; }
  int32_t flowType() const override { return 0; }
  int32_t flowParam1() const override { return 0; }
  int32_t flowParam2() const override { return 0; }

 private:
  RXPVirtualChannelControllerProtocol* controller_ = nullptr;
  std::unique_ptr<RXPVirtualChannelQueue> queue_;
  std::string prefix_;
  int32_t channel_ = -1;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) RXPVirtualChannel* RXPVirtualChannelCreate() {
  return new EchoChannel();
}
