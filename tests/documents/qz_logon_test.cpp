#include <gtest/gtest.h>

#include "documents/qz/qz_logon_records.h"
#include "documents/qz/qz_utils.h"
#include "qz_fixture.h"

namespace {

using namespace qztest;

class QZLogonTest : public QZServiceTest {};

TEST_F(QZLogonTest, SubdomainsOfAUserFromTheAnonymousHost) {
  auto req = std::make_shared<qz::QZGetSubdomainsRequest>();
  req->user = qz::QZUser::user();
  req->user->username = kUser;
  req->user->password = kPassword;
  auto r = run(req);
  ASSERT_FALSE(r.error) << r.reason();
  auto* list = std::any_cast<std::vector<std::shared_ptr<qz::QZSubdomainInfo>>>(&r.result);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0]->subdomain, "acme");
  EXPECT_EQ((*list)[0]->companyName, "Acme");
  EXPECT_EQ((*list)[1]->apiControlPlane, service.controlPlane());
  auto e = service.requestLog().back();
  EXPECT_EQ(e.value("host", ""), "g." + service.controlPlane());
  EXPECT_EQ(e["headers"].value("op", ""), "getsubdomainbyuser");
}

TEST_F(QZLogonTest, ControlPlaneFromAReplyOnlyUnderTheConfiguredDomain) {
  startService({{"apicp=evil.example:443", "appcp=app.localhost:1"}});
  auto req = std::make_shared<qz::QZGetSubdomainsRequest>();
  req->user = qz::QZUser::user();
  req->user->username = kUser;
  req->user->password = kPassword;
  auto r = run(req);
  ASSERT_FALSE(r.error) << r.reason();
  auto list = std::any_cast<std::vector<std::shared_ptr<qz::QZSubdomainInfo>>>(r.result);
  EXPECT_EQ(list[0]->apiControlPlane, service.controlPlane());
  EXPECT_EQ(qz::QZAPIConnection::acceptedControlPlane(std::string("eu." + service.controlPlane())),
            "eu." + service.controlPlane());
  EXPECT_EQ(qz::QZAPIConnection::acceptedControlPlane(std::string("x" + service.controlPlane())), service.controlPlane());
}

TEST_F(QZLogonTest, PasswordLogonRegistersThenSendsTheDeviceId) {
  auto user = loggedOnUser();
  user->authid.reset();
  auto logon = std::make_shared<qz::QZGetAuthidRequest>();
  logon->user = user;
  auto r = run(logon);
  ASSERT_FALSE(r.error) << r.reason();
  auto info = std::any_cast<std::shared_ptr<qz::QZAuthidInfo>>(r.result);
  EXPECT_EQ(info->authID, "AUTH-1");
  EXPECT_EQ(info->deviceID, "DEV-NEW");
  EXPECT_EQ(info->canOpenExternal, true);
  auto first = service.requestLog().back()["headers"];
  EXPECT_EQ(first.value("register", ""), "true");
  EXPECT_FALSE(first.contains("deviceid"));
  EXPECT_EQ(first.value("auto", ""), "false");
  EXPECT_EQ(service.requestLog().back().value("host", ""), "acme." + service.controlPlane());

  ASSERT_TRUE(user->updateUserWithQZAuthidInfo(info.get()));
  ASSERT_TRUE(qz::QZUtils::saveDeviceID(*info->deviceID));
  auto again = std::make_shared<qz::QZGetAuthidRequest>();
  again->user = qz::QZUser::user();
  again->user->username = kUser;
  again->user->password = kPassword;
  again->user->subdomain = "acme";
  r = run(again);
  ASSERT_FALSE(r.error) << r.reason();
  auto second = service.requestLog().back()["headers"];
  EXPECT_EQ(second.value("deviceid", ""), "DEV-NEW");
  EXPECT_FALSE(second.contains("register"));
  EXPECT_EQ(again->deviceID, "DEV-NEW");
}

TEST_F(QZLogonTest, WrongPasswordIsTheServiceError) {
  auto logon = std::make_shared<qz::QZGetAuthidRequest>();
  logon->user = loggedOnUser();
  logon->user->password = "wrong";
  auto r = run(logon);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, 0);
  EXPECT_EQ(r.errorCode, 104);
  EXPECT_EQ(r.reason(), "Invalid username or password");
}

TEST_F(QZLogonTest, InvalidAuthidOnceLogsOnAgainAndResendsOnce) {
  auto user = loggedOnUser("STALE");
  auto req = std::make_shared<OpRequest>("list");
  req->user = user;
  auto r = run(req);
  ASSERT_FALSE(r.error) << r.reason();
  EXPECT_EQ(std::any_cast<nlohmann::json>(r.result).value("op", ""), "list");
  EXPECT_EQ(user->authid, "AUTH-1");
  EXPECT_EQ(countOp(qz::kPathGetAuthID, "login"), 1u);
  EXPECT_EQ(countOp(qz::kPathFolder, "list"), 2u);
  auto log = service.requestLog();
  EXPECT_EQ(log[1]["headers"].value("auto", ""), "true");
  EXPECT_EQ(log[2]["headers"].value("authid", ""), "AUTH-1");
}

TEST_F(QZLogonTest, InvalidAuthidTwiceEndsWithTheServiceError) {
  startService({{"always124=1"}});
  auto req = std::make_shared<OpRequest>("list");
  req->user = loggedOnUser("STALE");
  auto r = run(req);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, 0);
  EXPECT_EQ(r.errorCode, 124);
  EXPECT_EQ(r.reason(), "[auth] invalid authid. please log in again.");
  EXPECT_EQ(countOp(qz::kPathGetAuthID, "login"), 1u);
  EXPECT_EQ(countOp(qz::kPathFolder, "list"), 2u);
}

TEST_F(QZLogonTest, FailedRelogonEndsTheInterruptedRequest) {
  startService({{"login=fail"}});
  auto req = std::make_shared<OpRequest>("list");
  req->user = loggedOnUser("STALE");
  auto r = run(req);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.error->code, 0);  // the logon's error type
  EXPECT_FALSE(r.errorCode);
  EXPECT_EQ(countOp(qz::kPathFolder, "list"), 1u);
}

TEST_F(QZLogonTest, NoRelogonWithoutCredentials) {
  auto req = std::make_shared<OpRequest>("list");
  req->user = loggedOnUser("STALE");
  req->user->password.reset();
  auto r = run(req);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(r.errorCode, 124);
  EXPECT_EQ(countOp(qz::kPathGetAuthID, "login"), 0u);
}

TEST(QZLogonRecords, AuthidRecordDefaultsAndPoisonPill) {
  using qz::QZAuthidInfo;
  auto j = nlohmann::json::parse(R"({"authid":"a","canopenexternal":"false","cancachefiles":false,"poisionpillinterval":"0x10"})");
  auto info = QZAuthidInfo::parseAuthidInfoFromJSONDictionary(j);
  EXPECT_EQ(info->canOpenExternal, true);
  EXPECT_EQ(info->canCacheFiles, false);
  EXPECT_EQ(info->canSelectZone, false);
  EXPECT_EQ(info->poisionPillInterval, 16);
  const std::pair<const char*, long> pills[] = {{R"("010")", 8}, {"30", 30}, {"true", 1}, {"[1]", 0}};
  for (const auto& [text, expect] : pills) {
    auto v = nlohmann::json::parse(std::string(R"({"poisionpillinterval":)") + text + "}");
    EXPECT_EQ(QZAuthidInfo::parseAuthidInfoFromJSONDictionary(v)->poisionPillInterval, expect) << text;
  }
  EXPECT_FALSE(info->dictionaryRepresentation().dump().find("\"a\"") != std::string::npos);
}

TEST(QZLogonRecords, UserValidityEqualityCopyAndOrder) {
  auto u = qz::QZUser::user();
  u->authid = "a";
  u->subdomain = "s";
  EXPECT_FALSE(u->isValidLogin());
  u->loginType = qz::kLoginTypeSamlAdfsBasic;
  EXPECT_TRUE(u->isValidLogin());
  u->authid = "  ";
  EXPECT_FALSE(u->isValidLogin());
  auto other = qz::QZUser::user();
  EXPECT_FALSE(u->isEqual(other.get()));
  EXPECT_TRUE(u->isEqual(u.get()));
  u->apiControlPlane = "x";
  u->requireCompanyInfo = true;
  u->password = "pw";
  auto c = u->copy();
  EXPECT_FALSE(c->apiControlPlane);
  EXPECT_EQ(c->requireCompanyInfo, true);
  EXPECT_EQ(u->description().find("pw"), std::string::npos);

  auto list = qz::QZUser::parseQZUsersUsingJSONArray(nlohmann::json::parse(R"([
    {"type":"user","userlname":"Young","isowner":false},
    {"type":"group","groupname":"Sales"},
    {"type":"user","userlname":"Adams","isowner":true},
    {"type":"group","groupname":"Admins","canmanagepermissions":true}])"), true);
  qz::QZUser::sortUserListBasedOnPermissions(list);
  ASSERT_TRUE(list);
  std::vector<std::string> names;
  for (auto& e : *list) names.push_back(e->groupName.value_or(e->lastName.value_or("")));
  EXPECT_EQ(names, (std::vector<std::string>{"Admins", "Sales", "Adams", "Young"}));
  EXPECT_EQ((*list)[0]->isAdmin, true);
  auto plain = qz::QZUser::parseQZUserUsingJSONDictionary(nlohmann::json::parse(R"({"apicontrolplane":" "})"), false);
  EXPECT_EQ(plain->userID, "");
  EXPECT_EQ(plain->apiControlPlane, qz::QZAPIConnection::getControlPlane());
}

}  // namespace
