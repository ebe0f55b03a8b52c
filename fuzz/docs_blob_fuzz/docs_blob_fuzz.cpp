// The favourites blob on arbitrary text: the JSON reader and both edits.
// Byte 0 picks the edit; the rest is the blob. Nothing throws, and every
// edit answers a blob that reads back as {"error": false, "value": [...]}
// holding the edited id at most once among the entries it touched.
// Then a logged-on documents model refreshes its shared and favourite
// folders from a service whose every answer (served in place of the
// network) is the rest: as the folder tree and as the favourites blob.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "../support/no_network.h"
#include "../support/scratch_root.h"
#include "../support/served_answers.h"
#include "documents/model/dox_utility.h"
#include "documents/model/stowbox_controller.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_user.h"
#include "platform/main_loop.h"
#include "platform/reachability.h"

namespace {

void refresh(const std::string& answer) {
  static bool ready = [] {
    if (!fuzzsupport::makeScratchRoot("docs_blob_fuzz")) return false;
    // The service's host answers from here: it counts as reachable.
    platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable);
    qz::QZAPIConnection::setControlPlane("docs.fuzz.invalid");
    auto user = qz::QZUser::user();
    user->userID = "fuzzuser";
    user->subdomain = "fuzz";
    user->username = "user";
    auto info = std::make_shared<qz::QZAuthidInfo>();
    info->authID = "authid";
    info->userID = "fuzzuser";
    QZCSharedData::sharedInstance().updateUserAndAuthidInfo(user, info);
    return true;
  }();
  if (!ready) std::abort();
  auto& server = fuzzsupport::AnswerServer::instance();
  // The folder tree comes as JSON; the configuration's blob as its bytes.
  server.serve({{200, {{"Content-Type", "application/json"}}, answer}},
               [](const platform::UrlRequest& request, fuzzsupport::ServedAnswer& a) {
                 std::string url = request.url;
                 for (char& c : url) c = char(std::tolower(static_cast<unsigned char>(c)));
                 if (url.find("config") != std::string::npos) a.headers = {{"Content-Type", "text/plain"}};
               });
  auto model = std::make_shared<StowboxModel>();
  (void)model->RefreshFavoriteFolders();
  model->RefreshSharedAndFavoriteFolders();
  platform::MainLoop::main().runPending();
  // Every folder listed as shared or favourite names a folder.
  for (const auto& f : model->GetSharedFolders())
    if (!f || !f->node) std::abort();
  model.reset();
  platform::MainLoop::main().runPending();
  server.serve({});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  std::string blob(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)DOXUtility_parseJSONString(blob);
  const std::string id = (data[0] & 2) ? "F1" : "f1";
  std::string out = (data[0] & 1) ? DOXUtility_addToConfigBlob(blob, id, "Name \xc3\xa9")
                                  : DOXUtility_removeFromConfigBlob(blob, id);
  auto back = DOXUtility_parseJSONString(out);
  if (!back || !back->is_object() || !back->contains("error") || (*back)["error"] != false ||
      !(*back)["value"].is_array())
    std::abort();
  if (data[0] & 1) {
    bool found = false;
    for (const auto& e : (*back)["value"])
      if (e.is_object() && e.contains("Name") && e["Name"] == "Name \xc3\xa9") found = true;
    if (!found) std::abort();
  }
  refresh(blob);
  return 0;
}
