#pragma once
// Accessories attached to the device (keyboard docks and the like). This
// desktop has no accessory framework: the list is empty unless a test sets
// it, and a connect is announced only when a test says so.

#include <string>
#include <vector>

namespace platform {

struct Accessory {
  std::string name;
};

// Posted with the accessory under kAccessoryKey.
inline constexpr const char* kAccessoryDidConnectNotification = "AccessoryDidConnectNotification";
inline constexpr const char* kAccessoryKey = "Accessory";

class AccessoryManager {
 public:
  static AccessoryManager& shared();
  std::vector<Accessory> connectedAccessories() const;
  void setConnectedAccessories(std::vector<Accessory> list);
  // Adds it to the list and posts the connect notification (main thread).
  void connect(const Accessory& a);

 private:
  std::vector<Accessory> list_;
};

}  // namespace platform
