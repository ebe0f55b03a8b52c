// Host virtual-channel packets through the winstation driver's handler with
// plug-in channels registered under 5, 31 and -1: records {u16 length,
// bytes} back to back, each one virtual write (channel byte first). The
// plug-ins echo what they get and answer information sets; their output
// meets no bound driver and is given up. Ends when every channel's queue has
// run.
#include <cstdint>
#include <cstring>

#include "sdk/plugins/vc_controller.h"
#include "wd/wdrxp/wd.h"

namespace {

// Keeps a copy of the latest packet in last_, which ties the calls together: driverInfo returns
// that copy and flowParam1 its length, so an information request made after the packets reflects
// the last one this channel processed.
class Echo : public RXPVirtualChannel {
 public:
  explicit Echo(std::string name) : name_(std::move(name)) {}
  // Must run before the first packet, because processPacket uses controller_ without a null check.
  bool openChannel(base::Error*, RXPVirtualChannelControllerProtocol* c, RXPConfiguration*) override {
    controller_ = c;
    return true;
  }
  std::vector<uint8_t> driverInfo(base::Error*) override { return last_; }
  void closeChannel() override {}
  bool processPacket(const RXPPacket& p) override {
    last_ = p.packetData;
    if (!p.packetData.empty() && p.packetData[0] == 0x53) {
      // Starting from zero keeps the value defined when the packet has fewer than four bytes: 53
      // 01 fills two bytes of v and leaves the other two zero.
      uint32_t v = 0;
      std::memcpy(&v, p.packetData.data(), std::min<size_t>(4, p.packetData.size()));
      controller_->setInformationAndChannelNamed(&v, 4, 18, "OTHER");
    }
    return controller_->sendPacket(p.packetData, id_);
  }
  std::string name() const override { return name_; }
  int32_t channelId() const override { return id_; }
  void setChannelId(int32_t c) override { id_ = c; }
  std::string moduleName() const override { return name_; }
  std::string hostModuleName() const override { return name_; }
  int32_t minVersion() const override { return 1; }
  int32_t maxVersion() const override { return 1; }
  int32_t flowBandwidthQuota() const override { return 0; }
  int32_t flowType() const override { return 2; }
  int32_t flowParam1() const override { return int32_t(last_.size()); }
  int32_t flowParam2() const override { return 0; }
  bool hasSetInformation() const override { return true; }
  int32_t setInformation(const void*, uint32_t size, int32_t) override { return int32_t(size); }

 private:
  std::string name_;
  RXPVirtualChannelControllerProtocol* controller_ = nullptr;
  std::vector<uint8_t> last_;
  int32_t id_ = -1;
};

bool setUp() {
  RXPVirtualChannelController& c = RXPVirtualChannelController::sharedController();
  const std::pair<const char*, int32_t> channels[] = {{"ECHO", 5}, {"OTHER", 31}, {"LOST", -1}};
  for (const auto& [name, number] : channels) {
    auto vc = std::make_unique<Echo>(name);
    // The channel has to be opened before registration, since the move below leaves vc null.
    vc->openChannel(nullptr, &c, nullptr);
    c.registerChannelForTesting(std::move(vc), number);
  }
  VcController_installDriverHooks();
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The static initialiser registers the channels once per process. Nothing here clears last_
  // between inputs, so a channel that outlives an input still holds its last packet.
  static bool ready = setUp();
  (void)ready;
  WdData* wd = Wd_instance();
  size_t at = 0;
  // Clamping n keeps at no greater than size, so the unsigned subtraction can't wrap. For 05 00 1F
  // 41 the stated length 5 becomes 2; a single byte left at the end is ignored.
  while (size - at >= 2) {
    uint16_t n = uint16_t(data[at] | data[at + 1] << 8);
    at += 2;
    if (n > size - at) n = uint16_t(size - at);
    RxpVirtualWrite(wd, data + at, n);
    at += n;
  }
  RXPVirtualChannelController& c = RXPVirtualChannelController::sharedController();
  for (int32_t id : {5, 31, -1}) {
    c.dispatchToChannel(id, true, [] {});
    void* handle = nullptr;
    uint32_t length = 0;
    // The handle is copied from and released only when the request returns 0, and the copy comes
    // first because it still needs the handle.
    if (VcControllerGetInfoPacket(id, 0, &handle, &length) == 0) {
      std::vector<uint8_t> out(length);
      VcControllerCopyInfoPacket(handle, out.data(), length);
      VcControllerReleaseInfoPacket(&handle);
    }
  }
  return 0;
}
