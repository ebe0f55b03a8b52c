#pragma once
// One remote-access gateway through which a store is reached from outside the
// company network; archived as "StoreGateway" inside the store.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/keyed_archive.h"

class StoreGateway : public platform::Archivable {
 public:
  static constexpr const char* kArchiveClassName = "StoreGateway";

  std::optional<std::string> name;
  std::optional<std::string> location;  // the gateway's address
  int32_t gatewayType = 0;              // edition: 1 standard, 2 advanced, 3 enterprise
  int32_t gatewayAuthType = 0;          // the store's gatewayAuth codes 1 to 10
  bool defaultGateway = false;
  bool isDefaultGateway() const { return defaultGateway; }
  std::optional<std::string> rewriteMode;
  bool userTrusted = false;
  bool isUserTrusted() const { return userTrusted; }
  bool serverTrusted = false;
  bool isServerTrusted() const { return serverTrusted; }

  std::string description() const;

  std::string archiveClassName() const override { return kArchiveClassName; }
  void encode(platform::KeyedArchiver& archiver) const override;
  static std::shared_ptr<StoreGateway> initWithCoder(platform::KeyedUnarchiver& coder);
};
