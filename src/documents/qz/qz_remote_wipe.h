#pragma once
// The service's device page: whether this device must wipe users' documents
// ("wipecheck") and the report that it did ("wipedone"), with logs of file
// actions. Each call is one uncached exchange on the wipe queue, answered
// once on MainLoop::main().

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "documents/qz/qz_json.h"

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_user.h"

namespace qz {

class QZUserLog {
 public:
  static std::shared_ptr<QZUserLog> userLog() { return std::make_shared<QZUserLog>(); }
  static std::shared_ptr<QZUserLog> userLogWithAction(int32_t action) {
    auto l = userLog();
    l->userAction = action;
    return l;
  }

  std::optional<std::string> fileID, fileName;
  std::optional<long> timeStamp;
  int32_t userAction = 0;
  std::optional<std::string> accountID, userID, externalAppBundleID;

  bool isValid() const;
  // encode: the file name and the external app id percent-encoded.
  nlohmann::json dictionaryRepresentation(bool encode) const;
  std::optional<std::string> jsonRepresentation(bool encode) const;
  std::string description() const { return textOf(dictionaryRepresentation(false)); }
  std::shared_ptr<QZUserLog> copy() const { return std::make_shared<QZUserLog>(*this); }
};

// Informal: only what a delegate overrides is heard.
class QZRemoteWipeDelegate {
 public:
  virtual ~QZRemoteWipeDelegate() = default;
  virtual void QZRemoteWipeStatusCheckFinishedWithUsersToWipe(const nlohmann::json&) {}
  virtual void QZRemoteWipeStatusCheckFailed() {}
  virtual void QZRemoteWipeSuccessReceived() {}
  virtual void QZRemoteWipeSuccessFailedReceipt() {}
};

// The parts of the exchange the calls of QZAPIConnection share with the
// tests and the fuzzers.
namespace wipe {
// A status reply body: the users to wipe, or nullopt for a failure.
std::optional<nlohmann::json> readStatusReply(const std::vector<uint8_t>& body);
// A success reply body: whether the service took the report.
bool readSuccessReply(const std::vector<uint8_t>& body);
// The "wipedex" header text of the wiped users.
std::string wipedexHeader(const std::vector<std::shared_ptr<QZUser>>& users);
}  // namespace wipe

}  // namespace qz
