/*
 * Keeps the process-wide list of attached accessories and announces one added through connect.
 */
#include "platform/accessories.h"

#include "platform/notification_center.h"

namespace platform {

AccessoryManager& AccessoryManager::shared() {
  static AccessoryManager m;
  return m;
}

std::vector<Accessory> AccessoryManager::connectedAccessories() const { return list_; }

void AccessoryManager::setConnectedAccessories(std::vector<Accessory> list) { list_ = std::move(list); }

void AccessoryManager::connect(const Accessory& a) {
  // Added before the post, so an observer that asks for the list already finds it.
  list_.push_back(a);
  NotificationCenter::defaultCenter().post(kAccessoryDidConnectNotification, this, {{kAccessoryKey, a}});
}

}  // namespace platform
