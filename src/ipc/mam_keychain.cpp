#include "ipc/mam_keychain.h"

#include <mutex>

#include "platform/device_environment.h"

namespace ipc::mamkeychain {

namespace {

// One writer at a time within the process: each call opens the file anew.
std::mutex gMu;

platform::SecQuery queryFor(const std::string& account, const std::string& service) {
  platform::SecQuery q;
  q.cls = platform::SecClass::GenericPassword;
  q.match[platform::secattr::kAccount] = platform::secBytes(account);
  q.match[platform::secattr::kService] = platform::secBytes(service);
  return q;
}

}  // namespace

std::string bundleService() { return platform::DeviceEnvironment::current().bundleIdentifier(); }

ReadResult read(const std::string& account, const std::string& service) {
  std::lock_guard<std::mutex> lock(gMu);
  ReadResult r;
  try {
    platform::SecretStore keychain;
    std::vector<platform::SecItem> found;
    r.status = keychain.copyMatching(queryFor(account, service), found);
    if (r.status == platform::SecStatus::Success) {
      if (found.empty()) {
        r.status = platform::SecStatus::ItemNotFound;
      } else {
        r.value = std::move(found.front().value);
      }
    }
  } catch (const std::exception&) {
    r.status = platform::SecStatus::NotAvailable;
  }
  return r;
}

platform::SecStatus store(const std::string& account, const std::string& service, const std::vector<uint8_t>& value) {
  std::lock_guard<std::mutex> lock(gMu);
  try {
    platform::SecretStore keychain;
    auto q = queryFor(account, service);
    auto st = keychain.update(q, value);
    if (st != platform::SecStatus::ItemNotFound) return st;
    platform::SecItem item;
    item.cls = platform::SecClass::GenericPassword;
    item.attributes = q.match;
    item.value = value;
    return keychain.add(item);
  } catch (const std::exception&) {
    return platform::SecStatus::NotAvailable;
  }
}

platform::SecStatus remove(const std::string& account, const std::string& service) {
  std::lock_guard<std::mutex> lock(gMu);
  try {
    platform::SecretStore keychain;
    return keychain.remove(queryFor(account, service));
  } catch (const std::exception&) {
    return platform::SecStatus::NotAvailable;
  }
}

}  // namespace ipc::mamkeychain
