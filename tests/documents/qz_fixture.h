/*
 * Gives each test a fresh service and points the process-wide settings at it: the reachability
 * flags, the connection's control plane and the framework's CA list. SetUp makes the temporary
 * folder before the service that writes into it, and TearDown undoes this in reverse. A test then
 * passes a request with a loggedOnUser to run() and may read the service's log to see what
 * arrived.
 */
#pragma once
// A scripted file-sharing service on loopback and a way to run one request
// on this thread's MainLoop until it reports.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_logon_requests.h"
#include "platform/main_loop.h"
#include "platform/reachability.h"
#include "support/file_share.h"
#include "support/temp_dir.h"

namespace qztest {

inline constexpr const char* kUser = "ann@acme.test";
// Has + and &, which mean something else in a query string, so a missing encoding step would
// change the value.
inline constexpr const char* kPassword = "s3cret+&pw";

// An authenticated request of the service naming its operation in "op".
class OpRequest : public qz::QZAPIRequest {
 public:
  explicit OpRequest(std::string op, std::string path = qz::kPathFolder) : op_(std::move(op)), path_(std::move(path)) {
    type = qz::kQZGetFolderContentsExRequest;
  }
  std::optional<std::string> getURLString() override {
    if (!isValidRequest()) return std::nullopt;
    return getURLStringWithPath(path_);
  }
  std::optional<qz::QZParameters> getHeaders() override {
    if (!isValidRequest()) return std::nullopt;
    qz::QZParameters p;
    p.set("authid", getAuthID());
    p.set("fmt", "json");
    p.set("op", op_);
    for (const auto& [k, v] : extra.pairs()) p.set(k, v);
    return p;
  }
  qz::QZParameters extra;

 private:
  std::string op_, path_;
};

class QZServiceTest : public testsupport::TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    platform::Reachability::setFakeFlagsForTesting(platform::reach::kReachable);
    startService({});
  }
  void TearDown() override {
    service.stop();
    platform::Reachability::setFakeFlagsForTesting(std::nullopt);
    TempDirTest::TearDown();
  }
  void startService(const testsupport::FileShareOptions& options) {
    service.stop();
    // The counter gives each start its own folder, svc1 then svc2, so a restart within a test does
    // not meet the earlier one's files.
    ASSERT_EQ(service.start(options, tmp / ("svc" + std::to_string(++starts_))), "");
    qz::QZAPIConnection::setControlPlane(service.controlPlane());
    qz::QZAPIFramework::sharedFramework().extraCaFiles = {service.caFile().string()};
  }
  std::shared_ptr<qz::QZUser> loggedOnUser(const std::string& authid = "") {
    auto u = qz::QZUser::user();
    u->username = kUser;
    u->password = kPassword;
    u->subdomain = "acme";
    // An authid is always set, so a request gets as far as the service.
    u->authid = authid.empty() ? std::string("STALE") : authid;
    return u;
  }
  // Runs the request to its report; nullopt when it failed validation with
  // no connection made (the report is then in *immediate).
  qz::QZAPIResponse run(std::shared_ptr<qz::QZAPIRequest> request) {
    bool done = false;
    qz::QZAPIResponse out;
    // No start() follows: with a handler the exchange begins by itself, whereas tests using a
    // delegate call start().
    auto c = qz::QZAPIConnection::getQZAPIConnectionWithRequest(
        request, [&](qz::QZAPIConnection*, const qz::QZAPIResponse& r) {
          out = r;
          done = true;
        });
    // A refused request has already reported inside the factory, so the loop is skipped.
    if (!done) { EXPECT_TRUE(platform::MainLoop::current().runUntil([&] { return done; }, 60000)); }
    return out;
  }
  size_t countOp(const std::string& path, const std::string& op) {
    size_t n = 0;
    for (const auto& e : service.requestLog())
      if (e.value("path", "") == path && e["headers"].value("op", "") == op) ++n;
    return n;
  }
  testsupport::FileShareService service;
  int starts_ = 0;
};

}  // namespace qztest
