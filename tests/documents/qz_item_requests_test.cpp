// The item, favourite, folder-information, revoke, subdomain, configuration,
// wipe, logout and zone requests: parameters, address and validity as one
// table, each valid one run against tools/fileshare and checked as the
// service logged it, with its reply.
#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "documents/qz/qz_account_requests.h"
#include "documents/qz/qz_item_requests.h"
#include "qz_fixture.h"

namespace {

using Params = std::map<std::string, std::string>;
using qz::QZAPIRequest;

Params asMap(const qz::QZParameters& p) {
  Params out;
  for (const auto& [k, v] : p.pairs()) out[k] = v;
  return out;
}

struct Case {
  const char* name;
  std::function<std::shared_ptr<QZAPIRequest>()> make;
  int type;
  const char* host;  // "acme", "g"; nullptr: invalid
  const char* path;
  const char* method;
  Params params;  // "authid" is added for the authenticated ones
  std::function<void(const std::any&)> reply;
};

template <class T>
std::shared_ptr<T> with(std::function<void(T&)> fill) {
  auto r = std::make_shared<T>();
  fill(*r);
  return r;
}

template <class T>
T as(const std::any& a) {
  const T* v = std::any_cast<T>(&a);
  EXPECT_TRUE(v) << "result of another type";
  return v ? *v : T();
}

class QZServiceCalls : public qztest::QZServiceTest {
 protected:
  void SetUp() override {
    QZServiceTest::SetUp();
    renew();
  }
  void renew() {
    user = loggedOnUser();
    auto warm = std::make_shared<qztest::OpRequest>("ping");
    warm->user = user;
    auto r = run(warm);
    ASSERT_FALSE(r.error) << r.reason();
  }
  nlohmann::json last() { return service.requestLog().back(); }
  std::shared_ptr<qz::QZUser> user;
};

using QZServiceCallsConfig = QZServiceCalls;

TEST_F(QZServiceCalls, EachClassAsOneTable) {
  using namespace qz;
  auto file = [](const char* id) {
    return [id](const std::any& a) {
      const QZItem* item = std::any_cast<QZItem>(&a);
      const std::shared_ptr<QZFile>* edited = std::any_cast<std::shared_ptr<QZFile>>(&a);
      ASSERT_TRUE((item && *item) || (edited && *edited));
      EXPECT_EQ(item ? (*item)->ID : (*edited)->ID, id);
    };
  };
  auto folder = [](const char* id) {
    return [id](const std::any& a) {
      auto f = as<std::shared_ptr<QZFolder>>(a);
      ASSERT_TRUE(f);
      EXPECT_EQ(f->ID, id);
    };
  };
  auto text = [](const char* t) { return [t](const std::any& a) { EXPECT_EQ(as<std::string>(a), t); }; };
  const std::vector<Case> cases = {
      {"move file by id", [] { return QZMoveFileRequest::initWithItemID("x1", "f2"); }, 35, "acme", kPathFile, "GET",
       {{"fmt", "json"}, {"op", "move"}, {"extended", "true"}, {"id", "x1"}, {"destid", "f2"}}, file("x1")},
      {"move file: a path and a destination path win", [] {
         return with<QZMoveFileRequest>([](auto& r) {
           r.itemID = "x1";
           r.itemPath = "/A&op=delete";
           r.destinationFolderID = "f2";
           r.destinationFolderPath = "/B";
         });
       }, 35, "acme", kPathFile, "GET",
       {{"fmt", "json"}, {"op", "move"}, {"extended", "true"}, {"path", "/A&op=delete"}, {"destpath", "/B"}},
       file("/A&op=delete")},
      {"move of a note", [] { return QZMoveFileRequest::initWithItemID("n1", "f2"); }, 35, "acme", kPathFile, "GET",
       {{"fmt", "json"}, {"op", "move"}, {"extended", "true"}, {"id", "n1"}, {"destid", "f2"}},
       [](const std::any& a) { EXPECT_TRUE(std::dynamic_pointer_cast<QZNote>(as<QZItem>(a))); }},
      {"move file of blanks", [] { return QZMoveFileRequest::initWithItemID("  ", "f2"); }, 35, nullptr, "", "", {},
       nullptr},
      {"move file with no destination", [] { return QZMoveFileRequest::initWithItemID("x1", "\n"); }, 35, nullptr, "",
       "", {}, nullptr},
      {"copy file", [] { return QZCopyFileRequest::initWithItemPath("/a b", "/c"); }, 45, "acme", kPathFile, "GET",
       {{"fmt", "json"}, {"op", "copy"}, {"path", "/a b"}, {"destpath", "/c"}}, file("/a b")},
      {"move folder", [] { return QZMoveFolderRequest::initWithFolderID("f1", "f2"); }, 36, "acme", kPathFolder, "GET",
       {{"fmt", "json"}, {"op", "move"}, {"extended", "true"}, {"id", "f1"}, {"destid", "f2"}}, folder("f1")},
      {"copy folder", [] { return QZCopyFolderRequest::initWithFolderPath("/P", "/Q"); }, 44, "acme", kPathFolder,
       "GET", {{"fmt", "json"}, {"op", "copy"}, {"extended", "true"}, {"path", "/P"}, {"destpath", "/Q"}},
       folder("/P")},
      {"edit folder name", [] {
         return with<QZEditFolderRequest>([](auto& r) {
           r.folderID = "f1";
           r.folderName = "A & B";
         });
       }, 16, "acme", kPathFolder, "GET", {{"fmt", "json"}, {"op", "edit"}, {"id", "f1"}, {"name", "A%20%26%20B"}},
       [](const std::any& a) { EXPECT_EQ(as<std::shared_ptr<QZFolder>>(a)->displayName, "A & B"); }},
      {"edit folder with nothing to change", [] {
         return with<QZEditFolderRequest>([](auto& r) {
           r.folderID = "f1";
           r.details = " ";
         });
       }, 16, nullptr, "", "", {}, nullptr},
      {"edit all versions of a file", [] {
         return with<QZEditFileRequest>([](auto& r) {
           r.fileID = "x1";
           r.details = "d";
           r.shouldEditAllVersions = true;
         });
       }, 17, "acme", kPathFile, "GET",
       {{"fmt", "json"}, {"op", "edit"}, {"id", "x1"}, {"details", "d"}, {"singleversion", "false"}}, file("x1")},
      {"edit one file, versions unset", [] {
         return with<QZEditFileRequest>([](auto& r) {
           r.fileID = "x1";
           r.fileName = "n";
         });
       }, 17, "acme", kPathFile, "GET", {{"fmt", "json"}, {"op", "edit"}, {"id", "x1"}, {"name", "n"}}, file("x1")},
      {"set favourite", [] { return with<QZManageFavoriteFolderRequest>([](auto& r) { r.folderID = "f1"; }); }, 34,
       "acme", kPathUsers, "GET", {{"fmt", "json"}, {"op", "setfavoritefolder"}, {"id", "f1"}},
       text("setfavoritefolder:f1")},
      {"remove favourite", [] {
         auto r = std::make_shared<QZManageFavoriteFolderRequest>(2);
         r->folderID = "f1";
         return r;
       }, 34, "acme", kPathUsers, "GET", {{"fmt", "json"}, {"op", "removefavoritefolder"}, {"id", "f1"}},
       text("removefavoritefolder:f1")},
      {"folder information by id and path", [] {
         return with<QZGetFolderInfoExRequest>([](auto& r) {
           r.folderID = "f1";
           r.folderPath = "/P";
           r.timeZone = "Etc/GMT+5";
         });
       }, 30, "acme", kPathFolder, "GET",
       {{"fmt", "json"}, {"op", "getex"}, {"extended", "true"}, {"id", "f1"}, {"path", "/P"}, {"tz", "-1080000"}},
       folder("f1")},
      {"folder information of nothing", [] { return std::make_shared<QZGetFolderInfoExRequest>(); }, 30, nullptr, "",
       "", {}, nullptr},
      {"revoke: a set empty id still picks id", [] {
         return with<QZRevokeFolderAccessRequest>([](auto& r) {
           r.folderID = "";
           r.folderPath = "/P";
           r.emailAddress = "b+1@x.test";
         });
       }, 27, "acme", kPathFolder, "GET", {{"fmt", "json"}, {"op", "revoke"}, {"id", ""}, {"email", "b%2B1%40x.test"}},
       text("revoke:")},
      {"revoke without a user", [] { return with<QZRevokeFolderAccessRequest>([](auto& r) { r.folderID = "f1"; }); },
       27, nullptr, "", "", {}, nullptr},
      {"subdomains by mail", [] {
         return with<QZGetSubdomainsViaEmailRequest>([](auto& r) { r.emailAddress = "ann@acme.test"; });
       }, 26, "g", kPathAnon, "GET", {{"fmt", "json"}, {"op", "findsubdomainbyemail"}, {"email", "ann%40acme.test"}},
       text("acme,beta")},
      {"logout", [] { return std::make_shared<QZLogoutRequest>(); }, 42, "acme", kPathGetAuthID, "GET",
       {{"fmt", "json"}, {"op", "logout"}}, text("loggedout")},
      {"zones in name order whatever was asked", [] {
         return with<QZGetZoneListRequest>([](auto& r) { r.sortDescending = true; });
       }, 43, "acme", kPathZone, "GET", {{"fmt", "json"}, {"op", "list"}, {"sortDescending", "true"}},
       [](const std::any& a) {
         auto zones = as<std::vector<std::shared_ptr<QZZone>>>(a);
         ASSERT_EQ(zones.size(), 3u);
         EXPECT_EQ(zones[0]->name, "Alpha");
         EXPECT_EQ(zones[1]->name, "beta");
         EXPECT_EQ(zones[2]->name, "gamma");
         EXPECT_EQ(zones[2]->zoneID, std::nullopt);  // a numeric id is no id
         QZZone other = *zones[2];
         EXPECT_FALSE(zones[2]->isEqual(&other));
         EXPECT_TRUE(zones[2]->isEqual(zones[2].get()));
         other = *zones[0];
         EXPECT_TRUE(zones[0]->isEqual(&other));
       }},
      {"zones, order unset", [] { return std::make_shared<QZGetZoneListRequest>(); }, 43, "acme", kPathZone, "GET",
       {{"fmt", "json"}, {"op", "list"}}, nullptr},
      {"wipe status", [] { return QZGetWipeStatusRequest::initWithDeviceID("DEV-MIX"); }, 40, "g", kPathDevice, "GET",
       {{"op", "wipecheck"}, {"fmt", "json"}, {"deviceID", "DEV-MIX"}},
       [](const std::any& a) {
         auto list = as<std::vector<std::shared_ptr<QZWipeStatusInfo>>>(a);
         ASSERT_EQ(list.size(), 2u);  // the string element is skipped
         EXPECT_EQ(list[0]->wipeToken, "t1");
         EXPECT_EQ(list[1]->userID, "u2");
         EXPECT_EQ(list[1]->wipeToken, std::nullopt);
       }},
      {"wipe status without a device", [] { return std::make_shared<QZGetWipeStatusRequest>(); }, 40, nullptr, "", "",
       {}, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto req = c.make();
    req->user = user;
    EXPECT_EQ(req->type, c.type);
    if (!c.host) {
      EXPECT_FALSE(req->isValidRequest());
      EXPECT_EQ(req->getURLString(), std::nullopt);
      EXPECT_FALSE(req->getHeaders());
      continue;
    }
    ASSERT_TRUE(req->isValidRequest());
    auto params = req->getHeaders();
    ASSERT_TRUE(params);
    Params want = c.params;
    if (std::string(c.host) == "acme") want["authid"] = *user->authid;
    EXPECT_EQ(asMap(*params), want);
    EXPECT_EQ(req->getURLString(), "https://" + std::string(c.host) + "." + service.controlPlane() + c.path);
    auto reply = run(req);
    ASSERT_FALSE(reply.error) << reply.reason();
    // The request as the service logged it: method, host, page and each
    // parameter as a header field, as sent.
    const auto logged = last();
    EXPECT_EQ(logged.value("method", ""), c.method);
    EXPECT_EQ(logged.value("host", ""), std::string(c.host) + "." + service.controlPlane());
    EXPECT_EQ(logged.value("path", ""), c.path);
    const auto fields = logged.value("headers", nlohmann::json::object());
    for (const auto& [k, v] : want) {
      std::string key = k;
      for (auto& ch : key) ch = char(std::tolower(static_cast<unsigned char>(ch)));
      EXPECT_EQ(fields.value(key, std::string("(none)")), v) << k;
    }
    if (c.reply) c.reply(reply.result);
  }
}

TEST_F(QZServiceCalls, ValuesAreEncodedOnceAndCannotAddParameters) {
  qz::QZAPIFramework::sharedFramework().parameterLocationSetting = 1;
  auto move = qz::QZMoveFileRequest::initWithItemPath("/A&op=delete", "/B C");
  move->user = user;
  auto url = move->getURLString().value_or("");
  EXPECT_NE(url.find("path=%2FA%26op%3Ddelete"), std::string::npos) << url;
  EXPECT_NE(url.find("destpath=%2FB%20C"), std::string::npos) << url;
  EXPECT_EQ(url.find("authid"), std::string::npos) << url;
  // An encoded value is not encoded again.
  auto edit = std::make_shared<qz::QZEditFolderRequest>();
  edit->user = user;
  edit->folderID = "f1";
  edit->folderName = "A & B";
  EXPECT_NE(edit->getURLString().value_or("").find("name=A%20%26%20B"), std::string::npos);
  auto reply = run(move);
  qz::QZAPIFramework::sharedFramework().parameterLocationSetting = 0;
  ASSERT_FALSE(reply.error) << reply.reason();
  auto e = last();
  EXPECT_EQ(e["headers"].value("op", ""), "move");
  EXPECT_EQ(e["headers"].value("path", ""), "/A&op=delete");

  // A line break would add header fields of its own: no request goes out.
  size_t before = service.requestLog().size();
  for (auto bad : {"a\r\nop: delete", "a\nb"}) {
    auto r = qz::QZMoveFileRequest::initWithItemPath(bad, "/B");
    r->user = user;
    auto refused = run(r);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(std::any_cast<long>(refused.error->userInfo.at(qz::kQZAPIConnection_ErrorCodeKey)), 101);
  }
  EXPECT_EQ(service.requestLog().size(), before);
}

TEST_F(QZServiceCalls, WipeResultsBody) {
  auto r = qz::QZSendWipeResultsRequest::initWithDeviceID("DEV-1");
  EXPECT_EQ(r->httpMethod, "POST");
  auto log = qz::QZUserLog::userLogWithAction(1);
  log->fileName = "a b.txt";
  log->externalAppBundleID = "com.x";
  r->addUserWithID("u1", std::vector<std::any>{log, std::string("unrelated")}, true, "t1", "");
  r->addUserWithID("u2", std::nullopt, false, "t2", "disk busy");
  r->addUserWithID("", std::nullopt, true, "t3", std::nullopt);
  r->addUserWithID("u4", std::nullopt, true, " ", std::nullopt);
  auto reply = run(r);
  ASSERT_FALSE(reply.error) << reply.reason();
  EXPECT_EQ(as<nlohmann::json>(reply.result), "recorded");
  auto e = last();
  EXPECT_EQ(e.value("host", ""), "g." + service.controlPlane());
  EXPECT_EQ(e["headers"].value("op", ""), "wipedone");
  EXPECT_FALSE(e["headers"].contains("authid"));
  auto body = nlohmann::json::parse(e.value("body", ""));
  EXPECT_EQ(body, nlohmann::json::parse(R"({
    "wiperesults": [{"id": "u1", "success": true, "wipetoken": "t1"},
                    {"id": "u2", "success": false, "wipetoken": "t2", "error": "disk busy"}],
    "logs": [{"action": 1, "additionalinfo": "", "filename": "a b.txt", "externalappid": "com.x"}]})"));
}

TEST_F(QZServiceCallsConfig, PutGetListAndDeleteABlob) {
  const std::string blob = R"({"favorites":["f1","f2"]})";
  auto put = std::make_shared<qz::QZManageConfigRequest>();
  put->user = user;
  put->configName = "favs";
  put->setBlobDataWithString(std::nullopt);
  EXPECT_FALSE(put->isValidRequest());
  put->setBlobDataWithString(blob);
  auto r = run(put);
  ASSERT_FALSE(r.error) << r.reason();
  EXPECT_EQ(as<std::string>(r.result), "stored");
  auto e = last();
  EXPECT_EQ(e.value("method", ""), "POST");
  EXPECT_EQ(e.value("body", ""), blob);
  EXPECT_EQ(e["headers"].value("op", ""), "put");
  EXPECT_EQ(e["headers"].value("config", ""), "favs");

  auto empty = std::make_shared<qz::QZManageConfigRequest>();
  empty->user = user;
  empty->configName = "blank";
  empty->setBlobDataWithString("");
  ASSERT_FALSE(run(empty).error);
  EXPECT_EQ(last().value("bodylen", 1), 0);

  // The blob comes back through the stream, whether the service types it
  // as text or as JSON.
  for (const char* type : {"text/plain", "application/json"}) {
    SCOPED_TRACE(type);
    testsupport::FileShareOptions o;
    o.settings = {std::string("configtype=") + type};
    startService(o);
    renew();
    auto again = std::make_shared<qz::QZManageConfigRequest>();
    again->user = user;
    again->configName = "favs";
    again->setBlobDataWithString(blob);
    ASSERT_FALSE(run(again).error);
    auto get = std::make_shared<qz::QZGetConfigRequest>();
    get->user = user;
    get->configName = "favs";
    EXPECT_FALSE(get->isValidRequest());  // no stream yet
    auto out = std::make_shared<qz::QZMemoryOutputStream>();
    get->dataStreamOut = out;
    auto got = run(get);
    ASSERT_FALSE(got.error) << got.reason();
    EXPECT_EQ(as<std::string>(got.result), "OK");
    EXPECT_EQ(out->text(), blob);
    EXPECT_TRUE(out->closed);
    EXPECT_EQ(last()["headers"].value("op", ""), "get");
  }

  // A missing blob is the service's error envelope, not a blob.
  auto missing = std::make_shared<qz::QZGetConfigRequest>();
  missing->user = user;
  missing->configName = "nothing";
  auto sink = std::make_shared<qz::QZMemoryOutputStream>();
  missing->dataStreamOut = sink;
  auto failed = run(missing);
  ASSERT_TRUE(failed.error);
  EXPECT_EQ(failed.errorCode, 404);
  EXPECT_TRUE(sink->bytes.empty());

  auto list = std::make_shared<qz::QZGetConfigRequest>(1);
  list->user = user;
  list->configName = "ignored";
  auto listed = run(list);
  ASSERT_FALSE(listed.error) << listed.reason();
  EXPECT_FALSE(last()["headers"].contains("config"));
  auto infos = as<std::vector<std::shared_ptr<qz::QZConfigInfo>>>(listed.result);
  ASSERT_EQ(infos.size(), 2u);
  EXPECT_EQ(infos[0]->configName, "favs");
  EXPECT_EQ(infos[0]->size, blob.size());
  EXPECT_GT(infos[0]->lastModifiedDate.value_or(0), 0);
  EXPECT_EQ(infos[1]->size, 16u);  // "0x10"

  auto del = std::make_shared<qz::QZManageConfigRequest>(1);
  del->user = user;
  del->configName = "favs";
  auto deleted = run(del);
  ASSERT_FALSE(deleted.error) << deleted.reason();
  EXPECT_EQ(as<std::string>(deleted.result), "deleted");
  e = last();
  EXPECT_EQ(e.value("method", ""), "GET");
  EXPECT_EQ(e.value("bodylen", 1), 0);
  EXPECT_EQ(e["headers"].value("op", ""), "delete");
}

TEST_F(QZServiceCallsConfig, ConfigInfoSizes) {
  struct Case {
    nlohmann::json size;
    uint64_t want;
  };
  const std::vector<Case> cases = {{"0x10", 16}, {2048, 2048}, {"017", 15}, {nlohmann::json::object(), 0},
                                   {nlohmann::json::array({1}), 0}};
  for (const auto& c : cases) {
    auto info = qz::QZConfigInfo::parseConfigInfoFromJSONDictionary({{"size", c.size}, {"name", "n"}});
    ASSERT_TRUE(info);
    EXPECT_EQ(info->size, c.want) << c.size.dump();
  }
  EXPECT_EQ(qz::QZConfigInfo::parseConfigInfoFromJSONDictionary({{"name", "n"}})->dictionaryRepresentation(),
            nlohmann::json::parse(R"({"size":0,"lastModifiedDate":0,"configName":"n"})"));
}

}  // namespace
