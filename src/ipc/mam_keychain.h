#pragma once
// Generic-password items of the managed-app code in the device keychain
// (platform::SecretStore): read one by account and service, store one
// (updating an existing item), delete one.

#include <optional>
#include <string>
#include <vector>

#include "platform/secret_store.h"

namespace ipc::mamkeychain {

struct ReadResult {
  platform::SecStatus status = platform::SecStatus::ItemNotFound;
  std::optional<std::vector<uint8_t>> value;  // set on Success only
};

ReadResult read(const std::string& account, const std::string& service);
platform::SecStatus store(const std::string& account, const std::string& service, const std::vector<uint8_t>& value);
platform::SecStatus remove(const std::string& account, const std::string& service);

// The application's bundle identifier: the service of its own items.
std::string bundleService();

}  // namespace ipc::mamkeychain
