// A sample plug-in virtual channel: it answers every host packet with the
// same bytes behind the prefix "echo: ". The bundle is DADAZ.bundle/DADAZ.so.

#include <string>
#include <vector>

#include "sdk/plugins/rxp_virtual_channel.h"

namespace {

const char kPrefix[] = "echo: ";

class EchoChannel final : public RXPVirtualChannel {
 public:
  bool openChannel(base::Error*, RXPVirtualChannelControllerProtocol* controller, RXPConfiguration*) override {
    controller_ = controller;
    return controller_ != nullptr;
  }
  std::vector<uint8_t> driverInfo(base::Error*) override { return {}; }
  void closeChannel() override { controller_ = nullptr; }
  bool processPacket(const RXPPacket& packet) override {
    if (!controller_) return false;
    std::vector<uint8_t> reply(kPrefix, kPrefix + sizeof kPrefix - 1);
    reply.insert(reply.end(), packet.packetData.begin(), packet.packetData.end());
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
  int32_t channel_ = -1;
};

}  // namespace

extern "C" __attribute__((visibility("default"))) RXPVirtualChannel* RXPVirtualChannelCreate() {
  return new EchoChannel();
}
