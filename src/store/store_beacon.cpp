#include "store/store_beacon.h"

#include "store/archive_values.h"

using namespace storearchive;

std::string StoreBeacon::description() const {
  return "Location:    " + orNull(location) + "\n" + "DSConfirmed:    " + std::to_string(int(dsConfirmed)) + "\n";
}

void StoreBeacon::encode(platform::KeyedArchiver& a) const {
  a.encode("location", value(location));
  a.encode("dsConfirmed", dsConfirmed);
}

std::shared_ptr<StoreBeacon> StoreBeacon::initWithCoder(platform::KeyedUnarchiver& u) {
  auto b = std::make_shared<StoreBeacon>();
  b->location = text(u, "location");
  b->dsConfirmed = u.decodeBool("dsConfirmed");
  return b;
}
