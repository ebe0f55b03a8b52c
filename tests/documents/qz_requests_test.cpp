#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "documents/qz/qz_folder_requests.h"
#include "documents/qz/qz_search.h"
#include "documents/qz/qz_sharing_requests.h"
#include "listing_indexes.h"
#include "qz_fixture.h"
#include "support/source_dir.h"

namespace {

using Params = std::map<std::string, std::string>;
using qz::QZAPIRequest;

Params asMap(const qz::QZParameters& p) {
  Params out;
  for (const auto& [k, v] : p.pairs()) out[k] = v;
  return out;
}

struct RequestCase {
  const char* name;
  std::function<std::shared_ptr<QZAPIRequest>()> make;
  int type;
  const char* path;
  const char* method;
  Params params;  // besides "authid"
  std::function<void(const std::any&)> reply;
  Params form = {};
};

template <class T>
std::shared_ptr<T> make() {
  return std::make_shared<T>();
}

class QZRequests : public qztest::QZServiceTest {
 protected:
  void SetUp() override {
    QZServiceTest::SetUp();
    user = loggedOnUser();
    // One request renews the stale authid; the rest go straight through.
    auto warm = std::make_shared<qztest::OpRequest>("ping");
    warm->user = user;
    auto r = run(warm);
    ASSERT_FALSE(r.error) << r.reason();
  }
  nlohmann::json lastLogged(const std::string& path, const std::string& op) {
    nlohmann::json found;
    for (const auto& e : service.requestLog())
      if (e.value("path", "") == path && e["headers"].value("op", "") == op) found = e;
    return found;
  }
  std::shared_ptr<qz::QZUser> user;
};

TEST_F(QZRequests, EveryRequestAgainstTheService) {
  const std::vector<RequestCase> cases = {
      {"listing", [] {
         auto r = make<qz::QZGetFolderContentsExRequest>();
         r->folderID = "f1";
         r->folderPath = "/ignored";
         r->sortBy = "name asc";
         r->timeZone = "Etc/GMT+2";
         return r;
       }, 4, qz::kPathFolder, "GET",
       {{"op", "listex"}, {"fmt", "json"}, {"sortDescending", "false"}, {"includepath", "false"}, {"id", "f1"},
        {"sortby", "name%20asc"}, {"tz", "-432000"}},
       [](const std::any& a) {
         auto f = std::any_cast<std::shared_ptr<qz::QZFolder>>(a);
         EXPECT_EQ(f->ID, "f1");
         EXPECT_EQ(f->contentsCount(), 5);
       }},
      {"listing by path", [] {
         auto r = make<qz::QZGetFolderContentsExRequest>();
         r->folderPath = "/A B";
         r->shouldSortDescending = true;
         r->shouldIncludeItemPaths = true;
         r->timeZone = "UTC";
         return r;
       }, 4, qz::kPathFolder, "GET",
       {{"op", "listex"}, {"fmt", "json"}, {"sortDescending", "true"}, {"includepath", "true"}, {"path", "%2FA%20B"},
        {"tz", "0"}},
       nullptr},
      {"file details, one object", [] {
         auto r = make<qz::QZGetFileInfoExRequest>();
         r->fileID = "x1";
         return r;
       }, 29, qz::kPathFile, "GET", {{"op", "getex"}, {"fmt", "json"}, {"versions", "false"}, {"id", "x1"}},
       [](const std::any& a) {
         auto list = std::any_cast<std::vector<std::shared_ptr<qz::QZFile>>>(a);
         ASSERT_EQ(list.size(), 1u);
         EXPECT_EQ(list[0]->MD5, "aa");
       }},
      {"file details, all versions", [] {
         auto r = make<qz::QZGetFileInfoExRequest>();
         r->fileID = "x1";
         r->shouldGetAllVersions = true;
         return r;
       }, 29, qz::kPathFile, "GET", {{"op", "getex"}, {"fmt", "json"}, {"versions", "true"}, {"id", "x1"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::vector<std::shared_ptr<qz::QZFile>>>(a).size(), 2u); }},
      {"breadcrumbs", [] {
         auto r = make<qz::QZFolderBreadcrumbRequest>();
         r->folderID = "f1";
         return r;
       }, 8, qz::kPathFolder, "GET", {{"op", "breadcrumbs"}, {"fmt", "json"}, {"id", "f1"}},
       [](const std::any& a) {
         auto list = std::any_cast<std::vector<std::shared_ptr<qz::QZFolder>>>(a);
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[0]->ID, "root");
       }},
      {"favourites", [] { return make<qz::QZGetFavoriteFoldersRequest>(); }, 25, qz::kPathUsers, "GET",
       {{"op", "getfavoritefolders"}, {"fmt", "json"}},
       [](const std::any& a) {
         auto list = std::any_cast<std::vector<std::shared_ptr<qz::QZFolder>>>(a);
         ASSERT_EQ(list.size(), 2u);
         EXPECT_EQ(list[0]->displayName, "Alpha");
       }},
      {"tree", [] { return std::make_shared<qz::QZGetTreeViewFolderRequest>(std::string("r")); }, 28,
       qz::kPathTreeView, "GET",
       {{"fmt", "json"}, {"id", "r"}, {"mode", "sync"}, {"browser", "false"}, {"filebox", "true"}},
       [](const std::any& a) {
         auto t = std::any_cast<std::shared_ptr<qz::QZTreeViewFolder>>(a);
         EXPECT_EQ(t->children->size(), 2u);
       }},
      {"tree with a virtual root and no boxes", [] {
         auto r = std::make_shared<qz::QZGetTreeViewFolderRequest>(std::string("r"), qz::kQZVRootClassicVirtual);
         r->shouldIncludeFileBox = false;
         return r;
       }, 28, qz::kPathTreeView, "GET",
       {{"fmt", "json"}, {"id", "r"}, {"mode", "sync"}, {"browser", "false"}, {"filebox", "false"},
        {"vroot", "ClassicVirtual"}},
       nullptr},
      {"create folder", [] {
         auto r = make<qz::QZCreateFolderRequest>();
         r->parentFolderID = "f1";
         r->name = "New & old";
         r->details = " ";
         r->zoneID = "z1";
         return r;
       }, 22, qz::kPathFolder, "GET",
       {{"op", "create"}, {"fmt", "json"}, {"id", "f1"}, {"name", "New%20%26%20old"}, {"overwrite", "false"},
        {"zoneID", "z1"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::string>(a), "create:f1"); }},
      {"delete folder", [] {
         auto r = make<qz::QZDeleteFolderRequest>();
         r->folderID = "f1";
         return r;
       }, 15, qz::kPathFolder, "GET", {{"op", "delete"}, {"fmt", "json"}, {"id", "f1"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::string>(a), "delete:f1"); }},
      {"delete file", [] {
         auto r = make<qz::QZDeleteFileRequest>();
         r->fileID = "x1";
         return r;
       }, 18, qz::kPathFile, "GET", {{"op", "delete"}, {"fmt", "json"}, {"id", "x1"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::string>(a), "delete:x1"); }},
      {"file link, defaults", [] {
         auto r = make<qz::QZGetFileLinkRequest>();
         r->fileID = "x1";
         return r;
       }, 19, qz::kPathFile, "GET",
       {{"op", "getlink"}, {"fmt", "json"}, {"id", "x1"}, {"maxDownloads", "-1"}, {"expirationDays", "30"},
        {"requireLogin", "false"}, {"notifyOnDownload", "false"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::string>(a), "https://share.localhost/getlink/x1"); }},
      {"folder link", [] {
         auto r = make<qz::QZGetFolderLinkRequest>();
         r->folderID = "f1";
         r->maxDownloads = 3;
         r->numberOfDaysBeforeExpiration = 7;
         r->requireUserToLogin = true;
         r->requireUserInfo = false;
         return r;
       }, 20, qz::kPathFolder, "GET",
       {{"op", "send-url"}, {"fmt", "json"}, {"id", "f1"}, {"maxDownloads", "3"}, {"expirationDays", "7"},
        {"requireLogin", "true"}, {"notifyOnDownload", "false"}, {"requireUserInfo", "false"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::string>(a), "https://share.localhost/f/f1"); }},
      {"download link", [] {
         auto r = make<qz::QZGetFileDownloadLinkRequest>();
         r->fileID = "x1";
         return r;
       }, 21, qz::kPathFile, "GET", {{"op", "download"}, {"fmt", "json"}, {"id", "x1"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::string>(a), "https://share.localhost/download/x1"); }},
      {"search", [] {
         auto r = make<qz::QZSearchRequest>();
         r->searchQuery = "a b";
         r->shouldReturnPartialResults = true;
         return r;
       }, 23, qz::kPathSearch, "GET", {{"op", "search"}, {"fmt", "json"}, {"query", "a%20b"}, {"showpartial", "true"}},
       [](const std::any& a) {
         auto r = std::any_cast<std::shared_ptr<qz::QZSearchResults>>(a);
         EXPECT_EQ(r->partialResultsReturned, true);
         EXPECT_EQ(r->results->size(), 3u);
       }},
      {"employee address book", [] { return make<qz::QZEmployeeAddressbookRequest>(); }, 5, qz::kPathUsers, "GET",
       {{"op", "liste"}, {"fmt", "json"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::vector<std::shared_ptr<qz::QZContact>>>(a).size(), 6u); }},
      {"client address book", [] { return make<qz::QZClientAddressbookRequest>(); }, 6, qz::kPathUsers, "GET",
       {{"op", "listc"}, {"fmt", "json"}}, nullptr},
      {"address book of groups", [] {
         return std::make_shared<qz::QZGetAddressbookRequest>(qz::kQZAddressbookGroup, std::string("a&b"));
       }, 24, qz::kPathUsers, "GET", {{"op", "getaddressbook"}, {"fmt", "json"}, {"type", "group"}, {"filter", "a%26b"}},
       nullptr},
      {"address book of an unknown type", [] { return std::make_shared<qz::QZGetAddressbookRequest>(5); }, 24,
       qz::kPathUsers, "GET", {{"op", "getaddressbook"}, {"fmt", "json"}}, nullptr},
      {"create user", [] {
         auto r = make<qz::QZCreateUserIfNeededRequest>();
         r->emailAddress = "new@x.test";
         r->firstName = "Jo Ann";
         return r;
       }, 9, qz::kPathUsers, "GET",
       {{"op", "createifnec"}, {"fmt", "json"}, {"firstname", "Jo%20Ann"}, {"lastname", ""}, {"company", ""},
        {"email", "new%40x.test"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::shared_ptr<qz::QZUser>>(a)->firstName, "Jo Ann"); }},
      {"grant with defaults", [] {
         auto r = make<qz::QZAddUserToFolderRequest>();
         r->userID = "u2";
         r->folderID = "f1";
         return r;
       }, 10, qz::kPathFolder, "GET",
       {{"op", "grant"}, {"fmt", "json"}, {"get", "1"}, {"userid", "u2"}, {"id", "f1"}, {"recursive", "1"},
        {"delete", "0"}, {"download", "1"}, {"admin", "0"}, {"upload", "1"}, {"view", "1"},
        {"notifydownload", "0"}, {"notifyupload", "0"}, {"notifyaddeduser", "0"}},
       [](const std::any& a) {
         auto u = std::any_cast<std::shared_ptr<qz::QZUser>>(a);
         EXPECT_EQ(u->itemID, "f1");
         EXPECT_EQ(u->canDelete, false);
       }},
      {"grant of a manager", [] {
         auto r = make<qz::QZAddUserToFolderRequest>();
         r->userID = "u2";
         r->folderID = "f1";
         r->canManagePermissions = true;
         r->canDownload = false;
         r->canUpload = false;
         r->notifyAddedUser = true;
         r->customMessageToAddedUser = "Welcome in";
         return r;
       }, 10, qz::kPathFolder, "GET",
       {{"op", "grant"}, {"fmt", "json"}, {"get", "1"}, {"userid", "u2"}, {"id", "f1"}, {"recursive", "1"},
        {"delete", "1"}, {"download", "1"}, {"admin", "1"}, {"upload", "1"}, {"view", "1"},
        {"notifydownload", "0"}, {"notifyupload", "0"}, {"notifyaddeduser", "1"}, {"notifymessage", "Welcome%20in"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::shared_ptr<qz::QZUser>>(a)->isAdmin, true); }},
      {"revoke by id and path", [] {
         auto r = make<qz::QZRemoveUserFromFolderRequest>();
         r->userID = "u2";
         r->userEmailAddress = "b@acme.test";
         r->folderPath = "/P Q";
         return r;
       }, 37, qz::kPathFolder, "GET", {{"op", "revoke"}, {"fmt", "json"}, {"userid", "u2"}, {"path", "%2FP%20Q"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::string>(a), "revoke:%2FP%20Q"); }},
      {"revoke by mail and id", [] {
         auto r = make<qz::QZRemoveUserFromFolderRequest>();
         r->userEmailAddress = "b@acme.test";
         r->folderID = "f1";
         return r;
       }, 37, qz::kPathFolder, "GET", {{"op", "revoke"}, {"fmt", "json"}, {"email", "b%40acme.test"}, {"id", "f1"}},
       nullptr},
      {"access list", [] {
         auto r = make<qz::QZGetFolderPermissionsRequest>();
         r->folderID = "f1";
         return r;
       }, 14, qz::kPathFolder, "GET", {{"op", "getacl"}, {"fmt", "json"}, {"id", "f1"}},
       [](const std::any& a) {
         auto list = std::any_cast<std::vector<std::shared_ptr<qz::QZUser>>>(a);
         ASSERT_EQ(list.size(), 4u);
         EXPECT_EQ(list[0]->userID, "g1");
       }},
      {"request files", [] {
         auto r = make<qz::QZRequestFilesRequest>();
         r->folderID = "f1";
         r->subject = "Files please";
         r->recipients = {"a@x.test", "b@x.test"};
         return r;
       }, 11, qz::kPathFolder, "GET",
       {{"op", "request"}, {"fmt", "json"}, {"id", "f1"}, {"subject", "Files%20please"}, {"ccSender", "0"},
        {"requireLogin", "0"}, {"expirationDays", "365"}, {"notifyOnUpload", "1"},
        {"to", "a%40x.test%3Bb%40x.test"}, {"body", ""}},
       nullptr},
      {"send file without a note", [] {
         auto r = make<qz::QZSendFileRequest>();
         r->fileID = "x1";
         r->subject = "Here & now";
         r->recipients = {"a@x.test", "b@x.test"};
         return r;
       }, 12, qz::kPathFile, "POST",
       {{"op", "send"}, {"fmt", "json"}, {"id", "x1"}, {"ccSender", "0"}, {"requireLogin", "0"},
        {"requireUserInfo", "0"}, {"expirationDays", "365"}, {"notifyOnDownload", "1"}, {"maxDownloads", "-1"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::string>(a), "sent:x1"); },
       {{"subject", "Here%20%26%20now"}, {"to", "a%40x.test%3Bb%40x.test"}}},
      {"send folder with a note", [] {
         auto r = make<qz::QZSendFolderRequest>();
         r->folderID = "f1";
         r->subject = "s";
         r->noteText = "n";
         r->recipients = {"a@x.test"};
         r->maxDownloads = 2;
         r->shouldCCSender = true;
         return r;
       }, 13, qz::kPathFolder, "POST",
       {{"op", "send"}, {"fmt", "json"}, {"id", "f1"}, {"ccSender", "1"}, {"requireLogin", "0"},
        {"requireUserInfo", "0"}, {"expirationDays", "365"}, {"notifyOnDownload", "1"}, {"maxDownloads", "2"}},
       nullptr, {{"subject", "s"}, {"body", "n"}, {"to", "a%40x.test"}}},
      {"create note", [] {
         auto r = make<qz::QZCreateANoteRequest>();
         r->title = "T 1";
         r->text = "x=y";
         r->parentID = "f1";
         return r;
       }, 7, qz::kPathFile, "GET",
       {{"op", "createnote"}, {"fmt", "json"}, {"name", "T%201"}, {"parentid", "f1"}, {"description", "x%3Dy"}},
       [](const std::any& a) { EXPECT_EQ(std::any_cast<std::string>(a), "note:f1"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = c.make();
    req->user = user;
    EXPECT_EQ(req->type, c.type);
    ASSERT_TRUE(req->isValidRequest());
    auto params = req->getHeaders();
    ASSERT_TRUE(params);
    Params want = c.params;
    want["authid"] = *user->authid;
    EXPECT_EQ(asMap(*params), want);
    EXPECT_EQ(req->getURLString(), "https://acme." + service.controlPlane() + c.path);
    auto reply = run(req);
    ASSERT_FALSE(reply.error) << reply.reason();
    if (c.reply) c.reply(reply.result);

    // What reached the service, as a set of fields.
    std::string op = c.params.count("op") ? c.params.at("op") : "";
    auto logged = lastLogged(c.path, op);
    ASSERT_TRUE(logged.is_object());
    EXPECT_EQ(logged["method"], c.method);
    for (const auto& [k, v] : want) {
      std::string key = k;
      for (char& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(logged["headers"].value(key, "<absent>"), v) << k;
    }
    Params form;
    std::string body = logged.value("body", "");
    for (size_t at = 0; !body.empty() && at <= body.size();) {
      size_t amp = body.find('&', at);
      std::string pair = body.substr(at, amp == std::string::npos ? std::string::npos : amp - at);
      size_t eq = pair.find('=');
      form[pair.substr(0, eq)] = eq == std::string::npos ? "" : pair.substr(eq + 1);
      if (amp == std::string::npos) break;
      at = amp + 1;
    }
    EXPECT_EQ(form, c.form);
  }
}

TEST_F(QZRequests, InvalidRequestsSendNothing) {
  struct Invalid {
    const char* name;
    std::function<std::shared_ptr<QZAPIRequest>()> make;
  };
  const std::vector<Invalid> cases = {
      {"listing with an empty id and no path", [] {
         auto r = make<qz::QZGetFolderContentsExRequest>();
         r->folderID = "";
         return r;
       }},
      {"search of spaces", [] {
         auto r = make<qz::QZSearchRequest>();
         r->searchQuery = "   ";
         return r;
       }},
      {"grant without download or upload", [] {
         auto r = make<qz::QZAddUserToFolderRequest>();
         r->userID = "u";
         r->folderID = "f";
         r->canDownload = false;
         r->canUpload = false;
         return r;
       }},
      {"send without recipients", [] {
         auto r = make<qz::QZSendFileRequest>();
         r->fileID = "x";
         r->subject = "s";
         return r;
       }},
      {"request files without recipients", [] {
         auto r = make<qz::QZRequestFilesRequest>();
         r->folderID = "f";
         r->subject = "s";
         return r;
       }},
      {"revoke without a folder", [] {
         auto r = make<qz::QZRemoveUserFromFolderRequest>();
         r->userID = "u";
         return r;
       }},
      {"create folder without a name", [] {
         auto r = make<qz::QZCreateFolderRequest>();
         r->parentFolderID = "f";
         return r;
       }},
      {"tree without a folder", [] { return make<qz::QZGetTreeViewFolderRequest>(); }},
      {"note without text", [] {
         auto r = make<qz::QZCreateANoteRequest>();
         r->title = "t";
         r->parentID = "f";
         return r;
       }},
  };
  size_t before = service.requestLog().size();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = c.make();
    req->user = user;
    EXPECT_FALSE(req->isValidRequest());
    EXPECT_FALSE(req->getURLString());
    EXPECT_FALSE(req->getHeaders());
    auto reply = run(req);
    ASSERT_TRUE(reply.error);
    EXPECT_EQ(reply.errorCode.value_or(0), 0);
  }
  // A company is required when the account says so.
  auto create = make<qz::QZCreateUserIfNeededRequest>();
  create->user = user;
  create->emailAddress = "a@b.test";
  EXPECT_TRUE(create->isValidRequest());
  user->requireCompanyInfo = true;
  EXPECT_FALSE(create->isValidRequest());
  create->companyName = "Acme";
  EXPECT_TRUE(create->isValidRequest());
  // A tree request left without a box flag reads it back as true.
  auto tree = std::make_shared<qz::QZGetTreeViewFolderRequest>(std::string("r"));
  tree->user = user;
  EXPECT_FALSE(tree->getHeaders()->get("vroot"));
  EXPECT_EQ(tree->shouldIncludeFileBox, true);
  // With a proxy URL the listing is the proxy's address alone.
  auto proxied = make<qz::QZGetFolderContentsExRequest>();
  proxied->proxyURL = "https://proxy.test/l";
  EXPECT_TRUE(proxied->isValidRequest());
  EXPECT_TRUE(proxied->getHeaders()->empty());
  EXPECT_EQ(service.requestLog().size(), before);
}

TEST_F(QZRequests, TenThousandEntryListing) {
  for (bool sync : {false, true}) {
    SCOPED_TRACE(sync);
    auto req = make<qz::QZGetFolderContentsExRequest>();
    req->user = user;
    req->folderID = "big10000";
    req->shouldParseForSync = sync;
    auto reply = run(req);
    ASSERT_FALSE(reply.error) << reply.reason();
    auto f = std::any_cast<std::shared_ptr<qz::QZFolder>>(reply.result);
    ASSERT_EQ(f->contentsCount(), 10000);
    EXPECT_EQ(f->numberOfFiles, 10000u);
    // 1,000 folders first, then 9,000 files, each group by name.
    EXPECT_EQ(f->contents->at(999)->type, "folder");
    EXPECT_EQ(f->contents->at(1000)->type, "file");
    for (size_t i = 1; i < 1000; ++i)
      ASSERT_LT(*f->contents->at(i - 1)->displayName, *f->contents->at(i)->displayName);
    EXPECT_EQ(f->qzidMap.has_value(), sync);
    if (sync) {
      EXPECT_EQ(f->qzidMap->size(), 10000u);
      EXPECT_EQ(f->md5Map->size(), 9000u);
    }
  }
}


// A listing request whose reply is the given bytes; fromTree reads its value
// as a tree, as every other request does, instead of from parse events.
class EchoedListing : public qz::QZGetFolderContentsExRequest {
 public:
  EchoedListing(std::string body, bool fromTree) : body_(std::move(body)), fromTree_(fromTree) {
    folderID = "echo";
  }
  std::optional<qz::QZParameters> getHeaders() override {
    auto p = QZGetFolderContentsExRequest::getHeaders();
    if (!p) return p;
    static const char* kHex = "0123456789abcdef";
    std::string hex;
    for (unsigned char c : body_) {
      hex += kHex[c >> 4];
      hex += kHex[c & 15];
    }
    p->set("op", "fault-echo");
    p->set("body", hex);
    return p;
  }
  std::unique_ptr<qz::QZValueEvents> valueEvents() override {
    return fromTree_ ? nullptr : QZGetFolderContentsExRequest::valueEvents();
  }

 private:
  std::string body_;
  bool fromTree_;
};

// What a reply came to: its error, or the record with its order and indexes.
std::string replyText(const qz::QZAPIResponse& r) {
  if (r.error) return "error " + std::to_string(r.error->code) + " " + std::to_string(r.errorCode.value_or(-1)) + " " +
                      r.reason();
  auto f = std::any_cast<std::shared_ptr<qz::QZFolder>>(r.result);
  std::string out = f->description() + (f->isEmpty ? " empty" : "") + " |";
  for (const auto& c : *f->contents) out += " " + c->ID.value_or("-");
  return out + qztest::syncIndexes(*f);
}

TEST_F(QZRequests, AListingReadFromParseEventsIsTheListingReadAsATree) {
  std::ifstream in(testsupport::sourcePath("tests/documents/data/folder_listing.json"));
  const std::string fixture((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::string entries =
      R"([{"id":"p","isparent":true,"filecount":"0x10","value":[1]},
          {"id":"a","type":"file","md5":"AB","filename":"X.txt","streamid":"s1","value":{"value":[2]}},
          {"id":"b","type":"File","md5":"ab","filename":"x.TXT","displayname":"\u00e9t\u00e9","size":-4},
          {"id":"a","type":"folder","displayname":"dup"},{"id":"root","type":"file"},{"id":"g","type":"link"}])";
  struct Case {
    const char* name;
    std::string body;
    bool ok;  // a record, not an error
  };
  const std::vector<Case> cases = {
      {"the fixture", R"({"error":false,"value":)" + fixture + "}", true},
      {"value first, nested values named value", R"({"value":)" + entries + R"(,"error":false,"x":{"value":3}})", true},
      {"a repeated value: the last holds",
       R"({"error":false,"value":[{"id":"a","type":"file"}],"value":[{"id":"b","type":"file"}]})", true},
      {"a repeated value: the last is not a listing", R"({"error":false,"value":[{"id":"a","type":"file"}],"value":7})",
       false},
      {"an entry that is not an object ends the walk",
       R"({"error":false,"value":[{"id":"a","type":"file"},[{"id":"b"}],{"id":"c","type":"file"}]})", true},
      {"an empty listing", R"({"error":false,"value":[]})", true},
      {"a value that is not an array", R"({"error":false,"value":{"id":"a"}})", false},
      {"no value", R"({"error":false})", false},
      {"an error with a listing", R"({"error":true,"errorCode":42,"errorMessage":"nope","value":)" + entries + "}",
       false},
      {"cut short inside an entry", R"({"error":false,"value":[{"id":"a","type":"file"},{"id":)", false},
      {"cut short after the listing", R"({"error":false,"value":[{"id":"a","type":"file"}])", false},
      {"text after the envelope", R"({"error":false,"value":[{"id":"a","type":"file"}]} x)", false},
      {"a bad byte inside an entry", "{\"error\":false,\"value\":[{\"id\":\"a\",\"x\":\"\xff\"}]}", false},
      {"not JSON", "value", false},
      {"empty", "", false},
      {"a bare listing", R"([{"id":"a","type":"file"}])", false},
  };
  for (const auto& c : cases)
    for (bool sync : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (sync ? " sync" : ""));
      auto read = [&](bool fromTree) {
        auto req = std::make_shared<EchoedListing>(c.body, fromTree);
        req->user = user;
        req->shouldParseForSync = sync;
        return run(req);
      };
      auto events = read(false);
      auto tree = read(true);
      EXPECT_EQ(replyText(events), replyText(tree));
      EXPECT_EQ(!events.error, c.ok) << replyText(events);
      if (!c.ok) {
        EXPECT_FALSE(events.reason().empty());
      }
    }
}

}  // namespace
