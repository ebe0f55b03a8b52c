// The facade against the scripted service (tools/fileshare) and nginx:
// every action synchronously and with a delegate, replaced calls, the wipe
// answers, a model's queued address-book request across a wipe, and a
// synchronous wait that sleeps.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <sstream>

#include "documents/model/stowbox_controller.h"
#include "documents/model/stowbox_model.h"
#include "documents/qz/qz_transfer.h"
#include "documents/qz/qz_user.h"
#include "qz_fixture.h"
#include "support/nginx.h"
#include "support/peer.h"

namespace fs = std::filesystem;

namespace {

struct Delegate : StowboxControllerDelegate {
  std::vector<QZCActionResult> results;
  // Optional hook, run after the result is stored, so a nested call's results follow the outer
  // one's in the list.
  std::function<void(StowboxController*, const QZCActionResult&)> then;
  void stowboxActionCompleted(StowboxController* f, const QZCActionResult& r) override {
    results.push_back(r);
    if (then) then(f, r);
  }
  // Results that end an action (progress does not).
  size_t finals() const {
    // Progress arrives as a float in the result; any_cast on a pointer gives null for other types
    // instead of throwing, so all else counts as an end. Three progress reports and one answer
    // give 1.
    size_t n = 0;
    for (const auto& r : results)
      if (!std::any_cast<float>(&r.result)) ++n;
    return n;
  }
};

// Adds user and system time of the calling thread, so work done by the service or nginx doesn't
// count, and neither does sleep. It has to be called on the main thread to measure that one.
double mainThreadCpuSeconds() {
  rusage u{};
  ::getrusage(RUSAGE_THREAD, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + double(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

}  // namespace

class DocsFacade : public qztest::QZServiceTest {
 protected:
  void SetUp() override {
    QZServiceTest::SetUp();
    fs::create_directories(tmp / "stored");
    testsupport::FileShareOptions o;
    // Each access-list call takes 2 s, which gives the replacement test time to step in and the
    // sleep test something to wait for.
    o.settings = {"uploaddir=" + (tmp / "stored").string(), "slowop=getacl", "slow=2"};
    startService(o);
    QZCSharedData::sharedInstance().resetForTesting();
    tmp.write("www/doc.bin", std::string(300000, 'd'));
    port = testsupport::reservedLoopbackPort();
    std::ostringstream conf;
    conf << "server {\n  listen 127.0.0.1:" << port << ";\n  access_log off;\n  root " << (tmp / "www").string()
         << "/;\n}\n";
    ASSERT_EQ(nginx.start(tmp / "nginx", port, conf.str()), "");
  }
  void TearDown() override {
    nginx.stop();
    // The framework object is shared by the whole process, so its setting is put back for the
    // tests that follow.
    qz::QZAPIFramework::sharedFramework().parameterLocationSetting = 0;
    QZServiceTest::TearDown();
  }
  // Returns a facade that is still in synchronous mode. The checks are non-fatal because the
  // function has a result; the message tests r and its error again, since either may be absent
  // when the check fails.
  std::shared_ptr<StowboxController> logon() {
    auto f = StowboxController::newControllerWithCredentials(qztest::kUser, qztest::kPassword);
    f->setSynchronous(true);
    auto r = f->LogonWithSubdomain("acme", nullptr);
    EXPECT_TRUE(r && r->error() && r->error()->errorKind() == 0) << (r && r->error() ? r->error()->errorText() : "");
    EXPECT_TRUE(f->isValidLogin());
    return f;
  }
  // A fresh request on each call, so the two passes don't share one. totalBytes equals the 300000
  // bytes that SetUp wrote to doc.bin.
  std::shared_ptr<qz::QZDownloadFile> download() {
    auto d = std::make_shared<qz::QZDownloadFile>();
    d->destinationFolderPath = (tmp / "docs").string();
    d->destinationFileName = "doc.bin";
    d->qzid = "fi1";
    d->sourceURL = "http://127.0.0.1:" + std::to_string(port) + "/doc.bin";
    d->sourcePath = "p1";
    d->totalBytes = 300000;
    return d;
  }
  std::shared_ptr<qz::QZUploadFile> upload() {
    tmp.write("src/up.txt", std::string(1000, 'u'));
    auto u = std::make_shared<qz::QZUploadFile>();
    u->sourcePath = (tmp / "src").string();
    u->sourceFilename = "up.txt";
    u->destinationFileName = "up.txt";
    u->destinationFolderID = "fo1";
    u->destinationFolderPath = "fo1";
    u->totalBytes = 1000;
    return u;
  }
  testsupport::Nginx nginx;
  uint16_t port = 0;
};

TEST_F(DocsFacade, EveryActionSynchronouslyAndWithADelegate) {
  using Call = std::function<StowboxController::Answer(StowboxController&, Delegate*)>;
  using Check = std::function<void(const QZCActionResult&)>;
  auto kindZero = [](const QZCActionResult& r) {
    ASSERT_TRUE(r.error());
    EXPECT_EQ(r.error()->errorKind(), 0) << r.error()->errorText();
  };
  auto value = [](const QZCActionResult& r) {
    EXPECT_FALSE(r.isError()) << r.error()->errorText();
    EXPECT_TRUE(r.result.has_value());
  };
  // Builds a check for one exact string. The text is captured by value because the parameter is
  // gone by the time the check runs.
  auto text = [](std::string expected) {
    return [expected](const QZCActionResult& r) {
      auto* s = std::any_cast<std::string>(&r.result);
      ASSERT_TRUE(s) << (r.error() ? r.error()->errorText() : "no text");
      EXPECT_EQ(*s, expected);
    };
  };
  auto absent = [](const QZCActionResult& r) { EXPECT_FALSE(r.result.has_value()) << (r.isError() ? r.error()->errorText() : ""); };
  struct Row {
    int type;
    Call call;
    Check check;
  };
  // Order counts at types 21 and 20: the setting is stored first, then read back as the same
  // string. In the folder rows {} leaves out the optional arguments that the matching file rows
  // give. The last row has an empty folder id and must fail with type 3.
  std::vector<Row> rows = {
      {3, [](auto& f, auto* d) { return f.getFolderContents("f1", d); }, value},
      {4, [](auto& f, auto* d) { return f.getFileDetails("fi1", d); }, value},
      {5, [](auto& f, auto* d) { return f.getDownloadLink("fi1", d); }, text("https://share.localhost/download/fi1")},
      {6, [&](auto& f, auto* d) { return f.downloadFile(download(), d); }, absent},
      {7, [&](auto& f, auto* d) { return f.uploadFile(upload(), d); }, absent},
      {8, [](auto& f, auto* d) { return f.sendItemToUsers("fi1", true, {"bo@acme.test"}, "s", "n", true, false, true, 3, d); }, kindZero},
      {8, [](auto& f, auto* d) { return f.sendItemToUsers("fo1", false, {"bo@acme.test"}, "s", "n", {}, {}, {}, {}, d); }, kindZero},
      {9, [](auto& f, auto* d) { return f.getPublicItemDownloadLink("fi1", true, true, false, 2, d); }, text("https://share.localhost/getlink/fi1")},
      {9, [](auto& f, auto* d) { return f.getPublicItemDownloadLink("fo1", false, {}, {}, {}, d); }, text("https://share.localhost/f/fo1")},
      {10, [](auto& f, auto* d) { return f.getEmployeeAddressBook(d); }, value},
      {11, [](auto& f, auto* d) { return f.getClientAddressBook(d); }, value},
      {15, [](auto& f, auto* d) { return f.addUserToFolderPermissions("fo1", "u2", true, "hi", d); }, kindZero},
      {16, [](auto& f, auto* d) { return f.removeUserFromFolderPermissions("fo1", "u2", d); }, kindZero},
      {17, [](auto& f, auto* d) { return f.deleteFile("fi1", d); }, kindZero},
      {18, [](auto& f, auto* d) { return f.performSearch("report", d); }, value},
      {19, [](auto& f, auto* d) { return f.getTreeViewFolder("root", d); }, value},
      {21, [](auto& f, auto* d) { return f.setConfig("DOXSubscribedFolders", R"({"error":false,"value":[]})", d); }, kindZero},
      {20, [](auto& f, auto* d) { return f.getConfig("DOXSubscribedFolders", d); }, text(R"({"error":false,"value":[]})")},
      // An invalid request reports its own type at once.
      {3, [](auto& f, auto* d) { return f.getFolderContents("", d); }, [](const QZCActionResult& r) { EXPECT_TRUE(r.isError()); }},
  };
  // One facade serves all rows in both modes, so a row also fails if the one before left the
  // facade busy.
  auto facade = logon();
  for (bool synchronous : {true, false}) {
    facade->setSynchronous(synchronous);
    for (const auto& row : rows) {
      SCOPED_TRACE(std::to_string(row.type) + (synchronous ? " synchronous" : " with a delegate"));
      Delegate d;
      auto answer = row.call(*facade, &d);
      if (synchronous) {
        // In synchronous mode the answer is returned and the delegate hears it as well, which is
        // why the checks after this branch hold for both modes.
        ASSERT_TRUE(answer);
        EXPECT_EQ(answer->type, row.type);
        row.check(*answer);
      } else {
        // An asynchronous call returns an empty answer; the outcome then has to come through the
        // delegate, which may need the loop to run first.
        EXPECT_FALSE(answer);
        EXPECT_TRUE(platform::MainLoop::current().runUntil([&] { return d.finals() > 0; }, 60000));
      }
      ASSERT_EQ(d.finals(), 1u);
      EXPECT_TRUE(facade->actionComplete());
      const auto& last = d.results.back();
      EXPECT_EQ(last.type, row.type);
      row.check(last);
      for (const auto& r : d.results) EXPECT_EQ(r.type, row.type);
    }
  }
  EXPECT_EQ(testsupport::TempDir::read(tmp / "docs/doc.bin").size(), 300000u);
  EXPECT_TRUE(fs::exists(tmp / "stored/up.txt"));

  // The logon facades: subdomains with the facade's own user, and a logon
  // on a facade without one fails as an invalid request.
  auto fresh = StowboxController::newControllerWithCredentials(qztest::kUser, qztest::kPassword);
  fresh->setSynchronous(true);
  auto subs = fresh->GetSubdomains(nullptr);
  ASSERT_TRUE(subs);
  EXPECT_EQ(subs->type, 0);
  EXPECT_FALSE(subs->isError());
  auto cached = StowboxController::newControllerFromCachedQZUser();
  ASSERT_TRUE(cached);
  // The cached facade has no user of its own, yet it reads the first name from the session logged
  // on above; a new logon needs credentials and so is refused.
  EXPECT_FALSE(cached->user());
  EXPECT_EQ(cached->getFirstName(), std::optional<std::string>("Ann"));
  cached->setSynchronous(true);
  auto refused = cached->LogonWithSubdomain("acme", nullptr);
  ASSERT_TRUE(refused);
  EXPECT_TRUE(refused->isError());
  auto saml = StowboxController::newControllerWithToken("TOKEN-OK");
  saml->setSynchronous(true);
  auto samlAnswer = saml->LogonWithSubdomain("acme", "TOKEN-OK", nullptr);
  ASSERT_TRUE(samlAnswer);
  EXPECT_EQ(samlAnswer->type, 2);
  ASSERT_TRUE(samlAnswer->error());
  EXPECT_EQ(samlAnswer->error()->errorKind(), 0) << samlAnswer->error()->errorText();
  // The same user again with a new session: both facades stay logged on.
  EXPECT_TRUE(facade->isValidLogin());
  EXPECT_TRUE(saml->isValidLogin());

  // The three logon actions with a delegate.
  struct {
    int type;
    std::function<std::shared_ptr<StowboxController>(Delegate*)> start;
  } logons[] = {
      {0, [](Delegate* d) {
         auto f = StowboxController::newControllerWithCredentials(qztest::kUser, qztest::kPassword);
         f->GetSubdomains(d);
         return f;
       }},
      {1, [](Delegate* d) {
         auto f = StowboxController::newControllerWithCredentials(qztest::kUser, qztest::kPassword);
         f->LogonWithSubdomain("acme", d);
         return f;
       }},
      {2, [](Delegate* d) {
         auto f = StowboxController::newControllerWithToken("TOKEN-OK");
         f->LogonWithSubdomain("acme", "TOKEN-OK", d);
         return f;
       }},
  };
  for (const auto& l : logons) {
    Delegate d;
    auto f = l.start(&d);
    EXPECT_TRUE(platform::MainLoop::current().runUntil([&] { return d.finals() > 0; }, 60000));
    ASSERT_EQ(d.results.size(), 1u);
    EXPECT_EQ(d.results[0].type, l.type);
    EXPECT_FALSE(d.results[0].isError()) << d.results[0].error()->errorText();
    if (l.type != 0) { EXPECT_TRUE(f->isValidLogin()); }
  }
}

TEST_F(DocsFacade, ReplacedCallsEndCancelledAndEachCallGetsItsOwnResult) {
  auto facade = logon();
  // A synchronous call started from inside another's callback: the outer
  // call ends cancelled, not with the inner call's result.
  Delegate d;
  // Also serves as the flag that stops the hook from starting a second inner call.
  std::optional<QZCActionResult> inner;
  d.then = [&](StowboxController* f, const QZCActionResult& r) {
    if (r.type == 5 && !inner) inner = f->getFolderContents("f1", &d);
  };
  facade->setSynchronous(true);
  // The link result reaches the delegate first, and the hook then runs a whole folder call inside
  // that callback. By then the outer action has its text, so it returns type 5 with its own string
  // although the inner call has already returned type 3.
  auto outer = facade->getDownloadLink("fi1", &d);
  ASSERT_TRUE(outer && inner);
  EXPECT_EQ(inner->type, 3);
  EXPECT_FALSE(inner->isError());
  EXPECT_EQ(outer->type, 5);
  EXPECT_TRUE(std::any_cast<std::string>(&outer->result)) << "the outer call keeps its own result";

  // A call replaced while it waits ends with a cancelled error.
  facade->setSynchronous(false);
  Delegate first, second;
  // Starts without running the loop, so the call is still open when the next one takes the facade
  // over.
  facade->getDownloadLink("fi1", &first);
  facade->setSynchronous(true);
  auto replaced = facade->getFolderContents("f1", &second);
  ASSERT_TRUE(replaced);
  EXPECT_EQ(replaced->type, 3);
  // A predicate that stays false runs the loop for the full 300 ms, time in which a late report
  // from the replaced call would show up.
  platform::MainLoop::current().runUntil([] { return false; }, 300);
  EXPECT_TRUE(first.results.empty()) << "a replaced asynchronous call never reports";

  auto waiting = std::make_shared<StowboxController>();
  waiting = StowboxController::newControllerFromCachedQZUser();
  waiting->setSynchronous(true);
  std::optional<QZCActionResult> cancelledAnswer;
  Delegate other;
  // While the slow access-list call waits, a timer starts another action on
  // the same facade: the waiting call ends cancelled.
  platform::MainLoop::current().addTimer(100, [&] {
    waiting->setSynchronous(false);
    waiting->getDownloadLink("fi1", &other);
  });
  cancelledAnswer = waiting->getFolderPermissions("fo1", nullptr);
  ASSERT_TRUE(cancelledAnswer);
  ASSERT_TRUE(cancelledAnswer->error());
  EXPECT_EQ(cancelledAnswer->error()->errorKind(), StowboxError::kCancelled);
  EXPECT_TRUE(platform::MainLoop::current().runUntil([&] { return other.finals() == 1; }, 60000));
}

TEST_F(DocsFacade, WipeAnswersAndASleepingWait) {
  auto facade = StowboxController::newControllerForAnonymousCalls();
  // The answer is -1 for a wipe and 0 for none. DEV-MIX shows that it can depend on the user.
  // DEV-NOVALUE, DEV-BADJSON and DEV-ERR all end as 0, so an answer that can't be used doesn't
  // lead to a wipe.
  struct {
    const char* device;
    const char* user;
    long answer;
  } cases[] = {{"DEV-ALL", "anyone", -1}, {"DEV-MIX", "u2", -1}, {"DEV-MIX", "u3", 0}, {"DEV-NONE", "u1", 0},
               {"DEV-NOVALUE", "u1", 0},  {"DEV-BADJSON", "u1", 0}, {"DEV-ERR", "u1", 0}, {"DEV-X", "u1", -1}};
  for (const auto& c : cases)
    EXPECT_EQ(facade->isWipeRequired(c.device, "tablet", c.user), c.answer) << c.device << " " << c.user;
  facade->notifyWipeComplete("DEV-X", "u1");
  facade->notifyWipeComplete("DEV-ERR", "u1");  // a failed report still returns
  auto reports = 0;
  // Reads the service's own log, as the calls above hand no outcome to the test; both count, the
  // failed one included.
  for (const auto& e : service.requestLog())
    if (e["headers"].value("op", "") == "wipedone") ++reports;
  EXPECT_EQ(reports, 2);

  // A 2 s synchronous wait sleeps in the loop instead of spinning.
  auto user = logon();
  double before = mainThreadCpuSeconds();
  auto slow = user->getFolderPermissions("fo1", nullptr);
  double spent = mainThreadCpuSeconds() - before;
  ASSERT_TRUE(slow);
  EXPECT_FALSE(slow->isError()) << slow->error()->errorText();
  // A loop that spun through the 2 s would use close to 2 s of CPU; 0.1 s leaves room for the
  // request itself.
  EXPECT_LT(spent, 0.1);

  // A stopped service: the wipe check fails, which means no wipe.
  service.stop();
  // DEV-ALL answered -1 above, so the 0 comes from the unreachable service and not from the
  // device.
  EXPECT_EQ(facade->isWipeRequired("DEV-ALL", "tablet", "u1"), 0);
}

namespace {
struct ModelRecorder : DOXFileModelListener {
  std::vector<std::pair<int, int32_t>> events;
  // -1 stands for a notice without an error object and keeps it apart from success, which is 0.
  void modelChanged(int kind, const StowboxErrorRef& s) override { events.emplace_back(kind, s ? s->errorKind() : -1); }
};
}  // namespace

TEST_F(DocsFacade, ModelQueuesAddressBooksBehindASearchAndAWipeEndsThem) {
  logon();
  StowboxModel model;
  model.userModel().qzUserID = "u1";
  ModelRecorder rec;
  model.addListener(&rec);
  // No loop runs between these three calls, so the search is still under way when the others
  // arrive.
  model.SearchStowbox("report");
  model.SearchStowbox("dropped");  // a second text while one runs is dropped
  model.RefreshStowboxAccounts();  // the facade is busy: only queued
  EXPECT_TRUE(model.employeeAccountsRefreshQueued() && model.clientAccountsRefreshQueued());
  auto& loop = platform::MainLoop::current();
  EXPECT_TRUE(loop.runUntil([&] { return rec.events.size() >= 2; }, 60000));
  // The search notice (kind 1) comes before that of the address books (kind 0), which shows that
  // the queue waited.
  EXPECT_EQ(rec.events[0], std::make_pair(1, 0));
  EXPECT_EQ(rec.events[1], std::make_pair(0, 0));
  EXPECT_FALSE(model.GetSearchResults().empty());
  EXPECT_FALSE(model.GetStowboxAccounts().empty());
  EXPECT_TRUE(fs::exists(tmp.path() / "Documents/dox/u1/QZMAccounts"));

  // Queued behind a running search, then the model is wiped: the queued
  // requests end with the refusal and nothing more is sent.
  size_t before = service.requestLog().size();
  model.SearchStowbox("again");
  model.RefreshStowboxAccounts();
  rec.events.clear();
  model.wipeMemory();  // reports the refusals, then drops the listeners
  EXPECT_TRUE(loop.runUntil([&] { return rec.events.size() >= 3; }, 60000));
  // Gives a wrongly sent request time to reach the service's log before it is read.
  loop.runUntil([] { return false; }, 300);
  int refused = 0;
  for (auto [kind, errorKind] : rec.events)
    if (kind == 0 && errorKind == StowboxError::kActionNotAllowed) ++refused;
  // One refusal for the employee book and one for the client book.
  EXPECT_EQ(refused, 2);
  size_t addressBooks = 0;
  auto log = service.requestLog();
  for (size_t i = before; i < log.size(); ++i)
    if (log[i]["headers"].value("op", "") == "liste" || log[i]["headers"].value("op", "") == "listc") ++addressBooks;
  EXPECT_EQ(addressBooks, 0u);
}

namespace {
// Adds nothing but an archive class name, so the actions tested are those of the base element.
class LinkElement : public StowboxSystemElement {
 public:
  using StowboxSystemElement::StowboxSystemElement;
  std::string archiveClassName() const override { return "DocsTestElement"; }
};
struct NodeRecorder : DOXFileModelListener {
  std::vector<int> kinds;
  void nodeChanged(int kind, const StowboxNodeRef&) override { kinds.push_back(kind); }
};
}  // namespace

TEST_F(DocsFacade, ElementActionsQueueOnTheirFacadeAndRefuseWhenNotPopulated) {
  logon();
  StowboxModel model;
  model.userModel().qzUserID = "u1";
  NodeRecorder rec;
  model.addListener(&rec);
  // Has no parent node, in contrast to e below; that is what makes it count as not populated.
  auto sparse = std::make_shared<LinkElement>(StowboxNode::initWithID("fi9", StowboxNode::kFile), &model);
  sparse->isFile = true;
  // Never populated: refused as the action's own error, not raised.
  sparse->requestPublicDownloadLink(true, false, 1);
  // Read right after the call, so the refusal is filed without a loop run, and notice 11 still
  // reaches the listener as it does after a real request.
  ASSERT_TRUE(sparse->requestPublicDownloadLinkError);
  EXPECT_EQ(sparse->requestPublicDownloadLinkError->errorKind(), StowboxError::kActionNotAllowed);
  EXPECT_EQ(sparse->node()->lastError, sparse->requestPublicDownloadLinkError);
  EXPECT_EQ(rec.kinds, std::vector<int>{11});

  auto e = std::make_shared<LinkElement>(StowboxNode::initWithID("fi1", StowboxNode::kFile), &model);
  e->isFile = true;
  e->setParentNode("root");
  rec.kinds.clear();
  // The link request takes the facade and the send waits behind it, hence kinds 11 and then 10
  // below.
  e->requestPublicDownloadLink(true, false, 1);
  e->sendToUsers({"bo@acme.test"}, "s", "n", false, false, false, 1);
  e->sendToUsers({"cy@acme.test"}, "s", "n", false, false, false, 1);  // already queued: dropped
  auto& loop = platform::MainLoop::current();
  EXPECT_TRUE(loop.runUntil([&] { return rec.kinds.size() >= 2; }, 60000));
  // Another 200 ms, so that a second send, if it were queued, would show in the notices and the
  // log.
  loop.runUntil([] { return false; }, 200);
  EXPECT_EQ(rec.kinds, (std::vector<int>{11, 10}));
  EXPECT_EQ(e->publicDownloadLink, std::optional<std::string>("https://share.localhost/getlink/fi1"));
  EXPECT_EQ(e->sendToUsersError->errorKind(), 0);
  size_t sends = 0;
  for (const auto& r : service.requestLog())
    if (r["headers"].value("op", "") == "send") ++sends;
  EXPECT_EQ(sends, 1u);
}
