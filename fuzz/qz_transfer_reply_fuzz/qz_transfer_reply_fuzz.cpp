// The upload's address reply and the configuration, wipe-status and zone
// replies on arbitrary bytes. The first byte picks the reader; none may
// throw, an accepted size must read back the same, zones come sorted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/qz/qz_account_requests.h"
#include "documents/qz/qz_upload_task.h"

namespace {

void addressReply(const std::string& text) {
  std::string error;
  auto r = qz::parseUploadAddressReply(text, &error);
  if (r && !error.empty()) std::abort();
  if (!r && text.empty() && error != "Initial upload response was nil") std::abort();
  if (!r) return;
  auto j = nlohmann::json::parse(text);
  if (!j["value"].is_object() || !j["value"].contains("size")) return;
  const auto& size = j["value"]["size"];
  if (size.is_string() && qz::parseUnsignedCBase(size.get<std::string>()) != r->bytesTransferred) std::abort();
}

void envelopeValue(uint8_t which, const std::string& text) {
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return;
  switch (which % 4) {
    case 0: {
      qz::QZGetConfigRequest get(1);
      (void)get.parseResponseFromJSONValue(j);
      for (const auto& info : qz::QZConfigInfo::parseConfigInfoFromJSONArray(j)) (void)info->description();
      break;
    }
    case 1: {
      qz::QZGetWipeStatusRequest status;
      (void)status.parseResponseFromJSONValue(j);
      for (const auto& info : qz::QZWipeStatusInfo::parseQZWipeStatusInfoUsingJSONArray(j)) (void)info->description();
      break;
    }
    case 2: {
      auto zones = qz::QZZone::parseQZZonesUsingJSONArray(j);
      if (!zones) break;
      for (size_t i = 1; i < zones->size(); ++i)
        if (qz::items::compareNames((*zones)[i]->name, (*zones)[i - 1]->name) == qz::kOrderedAscending) std::abort();
      qz::QZGetZoneListRequest list;
      (void)list.parseResponseFromJSONValue(j);
      break;
    }
    default: {
      qz::QZLogoutRequest logout;
      (void)logout.parseResponseFromJSONValue(j);
      qz::QZManageConfigRequest manage;
      (void)manage.parseResponseFromJSONValue(j);
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] < 0x80)
    addressReply(text);
  else
    envelopeValue(data[0], text);
  return 0;
}
