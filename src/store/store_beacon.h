#pragma once
// One address that the network-location test probes; archived as
// "StoreBeacon" inside the store.

#include <memory>
#include <optional>
#include <string>

#include "platform/keyed_archive.h"

class StoreBeacon : public platform::Archivable {
 public:
  static constexpr const char* kArchiveClassName = "StoreBeacon";

  std::optional<std::string> location;
  bool dsConfirmed = false;  // the store services confirmed this beacon
  bool isDSConfirmed() const { return dsConfirmed; }
  void setDsConfirmed(bool confirmed) { dsConfirmed = confirmed; }

  std::string description() const;

  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& archiver) const override;
  static std::shared_ptr<StoreBeacon> initWithCoder(platform::KeyedUnarchiver& coder);
};
