// The upload's address and finishing replies, and the service's answer to
// each of its requests, on arbitrary bytes. The first byte picks the reader
// (below 0x80 the upload's, below 0xC0 the configuration, wipe-status and
// zone replies, above them every other request's on the same value); none
// may throw, an accepted size must read back the same, zones come sorted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/qz/qz_account_requests.h"
#include "documents/qz/qz_folder_requests.h"
#include "documents/qz/qz_item_requests.h"
#include "documents/qz/qz_logon_requests.h"
#include "documents/qz/qz_saml.h"
#include "documents/qz/qz_search.h"
#include "documents/qz/qz_sharing_requests.h"
#include "documents/qz/qz_upload_task.h"

namespace {

// No exception is caught here, so a throw from the reader or from the second parse below counts as
// a failure.
void addressReply(const std::string& text) {
  std::string error;
  auto r = qz::parseUploadAddressReply(text, &error);
  // A result and an error text exclude each other.
  if (r && !error.empty()) std::abort();
  if (!r && text.empty() && error != "Initial upload response was nil") std::abort();
  if (!r) return;
  // This parse may throw, unlike the ones below, so a reply that was accepted has to be JSON. The
  // lookups of "value" throw on an array or a number, so it has to be an object too.
  auto j = nlohmann::json::parse(text);
  if (!j["value"].is_object() || !j["value"].contains("size")) return;
  const auto& size = j["value"]["size"];
  // Only a size sent as a string is compared; a numeric one passes unchecked.
  if (size.is_string() && qz::parseUnsignedCBase(size.get<std::string>()) != r->bytesTransferred) std::abort();
}

void envelopeValue(uint8_t which, const std::string& text) {
  // The last argument makes bad JSON a discarded value instead of an exception, so only the
  // readers can throw.
  auto j = nlohmann::json::parse(text, nullptr, false);
  if (j.is_discarded()) return;
  // The caller passes 0x80 to 0xBF, which gives each case sixteen first bytes; 0x86, for instance,
  // leaves 2 and reads zones.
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
      // Without a list the case ends here, so the zone list request below sees only values the
      // zone reader accepted.
      if (!zones) break;
      // Each name is compared with the one before it. Equal names pass, and a list of none or one
      // has no pair to check.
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

// A fresh request for each value keeps one answer's state out of the next. R needs a default
// constructor.
template <class R>
void answer(const nlohmann::json& j) {
  R request;
  (void)request.parseResponseFromJSONValue(j);
}

using Answer = void (*)(const nlohmann::json&);
// Every instantiation has the same signature, so a request is added by one more entry.
const Answer kAnswers[] = {
    answer<qz::QZGetFolderContentsExRequest>, answer<qz::QZFolderBreadcrumbRequest>,
    answer<qz::QZDeleteFolderRequest>,        answer<qz::QZDeleteFileRequest>,
    answer<qz::QZGetFileLinkRequest>,         answer<qz::QZGetFileDownloadLinkRequest>,
    answer<qz::QZCreateFolderRequest>,        answer<qz::QZGetFavoriteFoldersRequest>,
    answer<qz::QZGetTreeViewFolderRequest>,   answer<qz::QZGetFileInfoExRequest>,
    answer<qz::QZMoveFileRequest>,            answer<qz::QZMoveFolderRequest>,
    answer<qz::QZEditFolderRequest>,          answer<qz::QZEditFileRequest>,
    answer<qz::QZGetFolderInfoExRequest>,     answer<qz::QZGetAuthidRequest>,
    answer<qz::QZGetSubdomainsRequest>,       answer<qz::QZGetBrandingRequest>,
    answer<qz::QZRequiresSubdomainRequest>,   answer<qz::QZGetSSOInfoRequest>,
    answer<qz::QZEmployeeAddressbookRequest>, answer<qz::QZCreateUserIfNeededRequest>,
    answer<qz::QZAddUserToFolderRequest>,     answer<qz::QZGetFolderPermissionsRequest>,
    answer<qz::QZCreateANoteRequest>,         answer<qz::QZGetSAMLAuthidRequest>,
    answer<qz::QZGetSubdomainsViaEmailRequest>, answer<qz::QZManageFavoriteFolderRequest>,
    answer<qz::QZRemoveUserFromFolderRequest>, answer<qz::QZRequestFilesRequest>,
    answer<qz::QZRevokeFolderAccessRequest>,  answer<qz::QZSearchRequest>,
    answer<qz::QZSendFileRequest>,            answer<qz::QZSendFolderRequest>,
    answer<qz::QZLogoutRequest>,              answer<qz::QZManageConfigRequest>,
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A lone first byte gives an empty text, which is how the empty reply's error gets checked. The
  // explicit length keeps zero bytes inside the text.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  if (data[0] < 0x80) {
    addressReply(text);
    (void)qz::isUploadFinishedReply(text);
  } else if (data[0] < 0xC0) {
    envelopeValue(data[0], text);
  } else {
    // Parsed once and passed as const, so no reader can change what the next one sees.
    auto j = nlohmann::json::parse(text, nullptr, false);
    if (!j.is_discarded())
      for (Answer a : kAnswers) a(j);
  }
  return 0;
}
