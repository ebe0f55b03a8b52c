#pragma once
// The tablet's side of a phone used as its trackpad: the 12-byte touch
// message and the peer link the session input view drives. The link is the
// SDK's single-connection manager unless a test installs another maker.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "sdk/peer/zox_sdk_single_connection_manager.h"

// The phone's message: little-endian, no header.
struct BluetoothTouch {
  int32_t messageType = 0;
  float deltaX = 0;
  float deltaY = 0;
};
inline constexpr size_t kBluetoothTouchSize = 12;

// Nothing for a message under 12 bytes; longer ones are read from the front.
std::optional<BluetoothTouch> BluetoothTouch_decode(std::span<const uint8_t> data);
// The 12 bytes the phone sends: kind, then x and y as IEEE 754 floats.
std::vector<uint8_t> BluetoothTouch_encode(const BluetoothTouch& t);

// What the input view uses of the single-connection manager.
class TrackpadPeerLink {
 public:
  virtual ~TrackpadPeerLink() = default;
  virtual int startAdvertisingService() = 0;
  virtual int stopAdvertisingService() = 0;
  virtual void disconnectSession() = 0;
  virtual void setDelegate(std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> delegate) = 0;
};

using TrackpadPeerFactory = std::function<std::shared_ptr<TrackpadPeerLink>(
    std::shared_ptr<ZoxSdkSingleConnectionManagerDelegate> delegate, const std::string& serviceType)>;
// The maker of links (the single-connection manager by default).
TrackpadPeerFactory& SessionInput_trackpadPeerFactory();
