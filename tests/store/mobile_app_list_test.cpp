// The managed-app list: its encrypted file under the installation's key, the
// start-up clean-up, the state rules, the update that keeps the stored
// record, the enumeration clean-up, unsafe names in the download clean-up,
// and the lock under many threads.
#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <random>
#include <thread>

#include "platform/main_loop.h"
#include "platform/real_deadline.h"
#include "store/crypto.h"
#include "store/list_file.h"
#include "mobile_app_fixture.h"
#include "sealed_file_oracle.h"
#include "support/peer.h"
#include "support/pki.h"

namespace {

using namespace storetest;
namespace fs = std::filesystem;

// Drives the shared manager's app list and compares three results: the records in memory, the
// records read back from the sealed file, and the fixture's counts of file renames and
// notifications. Where a test counts writes, it reads the counter just before the call, so that
// set-up work is not counted. A second StoreManager stands in for a restart, since it shares
// nothing with the first but the files. The helper here builds a record together with the files on
// disk that its fields name, for the tests of the download clean-up.
class MobileAppList : public MobileAppTest {
 protected:
  // A record with a full download directory.
  std::shared_ptr<MobileAppResource> downloading(const std::string& id, int32_t state) {
    auto r = app(id, state);
    r->appWebSubDir = "dir-" + id;
    r->appArchiveName = id + ".ipa";
    r->bundleID = "com.example." + id;
    r->appIconFileName = "icon.png";
    r->appUrl = "https://apps.example/files/" + id + "-download.ipa";
    // The sub-directory must be set by now, because downloadDir dereferences it. It writes the
    // manifest, the archive and the icon; the two files below are added by hand.
    auto d = downloadDir(*r);
    // The plist is named after the bundle id with its dots turned into underscores: com.example.a3
    // gives com_example_a3.plist.
    tmp.write(fs::relative(d / ("com_example_" + id + ".plist"), tmp.path()), "x");
    // The last part of appUrl names a file of its own, a3-download.ipa beside a3.ipa. If the
    // clean-up left either one, the directory would not be empty and would stay.
    tmp.write(fs::relative(d / (id + "-download.ipa"), tmp.path()), "x");
    return r;
  }
};

TEST_F(MobileAppList, FileUsesTheInstallKeyAndReadsBack) {
  PORTIVO_REQUIRE_PROGRAM("openssl");
  PORTIVO_REQUIRE_PROGRAM("plistutil");
  auto& m = manager();
  m.addMobileAppResource(app("alpha"), false);
  // Both records have to be in the file after this call, although the first add passed false: a
  // write stores the whole list, not just the record being added.
  m.addMobileAppResource(app("beta", MOBILE_APP_STATE_AVAILABLE), true);
  fs::path file = StoreManager::mobileAppsPath();
  EXPECT_EQ(file, tmp / "Library" / "MobileApps" / "List");
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(modeOf(file), 0600u);
  EXPECT_EQ(modeOf(file.parent_path()), 0700u);

  // Sealed under the store list's install key, which the built-in one does
  // not open; openssl reads it.
  auto key = m.storeKeyForRead();
  ASSERT_EQ(key.size(), 16u);
  auto bytes = *platform::readFile(file);
  std::vector<uint8_t> plain;
  // A wrong key has its own outcome, which keeps a file sealed under another key apart from a
  // damaged one.
  EXPECT_EQ(storefile::openBytes(bytes, storefile::builtInKey(), plain), storefile::OpenOutcome::OtherKey);
  ASSERT_TRUE(opensslOpenSealed(key, file, tmp / "plain"));
  std::string out;
  ASSERT_EQ(testsupport::runCommand("plistutil -i '" + (tmp / "plain").string() + "'", &out), 0) << out;
  for (auto text : {"MobileAppResource", "alpha", "beta", "mobileAppState"})
    EXPECT_NE(out.find(text), std::string::npos) << text;

  // A new manager's start-up reads the same records.
  StoreManager other;
  other.readMobileApps();
  auto list = other.mobileAppList();
  // The order of adding survives the file, so index 1 is beta.
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1]->appID, "beta");
  EXPECT_EQ(list[1]->mobileAppState, MOBILE_APP_STATE_AVAILABLE);
}

#ifdef PORTIVO_APP_BINARY
// Runs the real program as a separate process on this test's data root, so its start-up read,
// clean-up and printout are checked from outside.
TEST_F(MobileAppList, PortivoiPadReadsTheListAtStartUp) {
  auto r = app("printed-app", MOBILE_APP_STATE_DOWNLOADING);
  r->staTicket = "TICKET-SECRET";
  manager().addMobileAppResource(r, true);
  std::string out;
  ASSERT_EQ(testsupport::runCommand("PORTIVO_HOME='" + tmp.path().string() + "' " PORTIVO_APP_BINARY " --stores", &out),
            0)
      << out;
  EXPECT_NE(out.find("Mobile App : packageID: (null)\nappID: printed-app\n"), std::string::npos) << out;
  EXPECT_NE(out.find("mobileAppState: 1\n"), std::string::npos) << out;  // the start-up clean-up ran
  EXPECT_EQ(out.find("TICKET-SECRET"), std::string::npos);
  // The child process did the clean-up and this process's manager was not told. The file is opened
  // again here to show that the paused state was saved as well as printed.
  EXPECT_EQ(fileRecords()[0]->mobileAppState, MOBILE_APP_STATE_DOWNLOAD_PAUSED);
}
#endif

// The start-up read of a data root without a list file gives no records,
// whatever an earlier read held.
TEST_F(MobileAppList, AReadWithoutAListFileLeavesNoRecords) {
  auto& m = manager();
  m.addMobileAppResource(app("alpha"), true);
  ASSERT_EQ(m.mobileAppList().size(), 1u);
  ASSERT_TRUE(fs::remove(StoreManager::mobileAppsPath()));
  // The manager still holds alpha in memory here. If this read kept it, the next add would write
  // alpha back into the new file.
  m.readMobileApps();
  EXPECT_TRUE(m.mobileAppList().empty());
  m.addMobileAppResource(app("beta"), true);
  StoreManager other;
  other.readMobileApps();
  auto list = other.mobileAppList();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0]->appID, "beta");
}

// Covers two kinds of file the install key cannot open: one sealed under the built-in key, which
// is taken over, and one cut short, which is set aside.
TEST_F(MobileAppList, OldKeyFilesAreReadAndRewrittenAndDamagedOnesKeptAside) {
  fs::path file = StoreManager::mobileAppsPath();
  fs::create_directories(file.parent_path());
  auto plain = archiveMobileAppList({app("old")});
  // seal answers an error text, and an empty one means success.
  ASSERT_EQ(storefile::seal(file, plain, storefile::builtInKey()), "");
  manager().readMobileApps();
  EXPECT_EQ(manager().stateForMobileAppID("old"), 0);
  // fileRecords opens the file with the install key only, so finding the record proves that the
  // file was sealed anew.
  ASSERT_EQ(fileRecords().size(), 1u);  // the start-up write used the install key

  // A file cut in half: no records, nothing written, then kept aside.
  std::string whole = testsupport::TempDir::read(file);
  tmp.write("Library/MobileApps/List", whole.substr(0, whole.size() / 2));
  StoreManager fresh;
  int before = writes;
  fresh.readMobileApps();
  EXPECT_TRUE(fresh.mobileAppList().empty());
  // A write at this point would replace the damaged file with an empty list before its bytes had
  // been saved elsewhere.
  EXPECT_EQ(writes, before);
  fresh.addMobileAppResource(app("new"), true);
  // The first write after the failed read moves the old file to List.damaged, byte for byte, and
  // only the new record is in List.
  EXPECT_EQ(testsupport::TempDir::read(fs::path(file.string() + ".damaged")), whole.substr(0, whole.size() / 2));
  ASSERT_EQ(fileRecords().size(), 1u);
  EXPECT_EQ(fileRecords()[0]->appID, "new");
}

// Work that was running when the program stopped goes back to its paused state, two lower: 3 to 1,
// 7 to 5, 12 to 10 and 16 to 14. State 18 is at rest and stays.
TEST_F(MobileAppList, StartupPausesInterruptedWorkAndCleansDownloads) {
  std::vector<std::shared_ptr<MobileAppResource>> records;
  for (auto [id, state] : {std::pair{"a3", 3}, {"a7", 7}, {"a12", 12}, {"a16", 16}, {"a18", 18}})
    records.push_back(downloading(id, state));
  fs::path file = StoreManager::mobileAppsPath();
  fs::create_directories(file.parent_path());
  ASSERT_EQ(storefile::seal(file, archiveMobileAppList(records), manager().storeKeyForWrite()), "");

  int before = writes;
  manager().readMobileApps();
  // Four records change, yet the file is written once, after the whole pass.
  EXPECT_EQ(writes, before + 1);
  std::vector<int32_t> states;
  for (auto& r : fileRecords()) states.push_back(r->mobileAppState);
  EXPECT_EQ(states, (std::vector<int32_t>{1, 5, 10, 14, 18}));
  // The paused downloads, a3 and a12, lose their directories. The paused installs, a7 and a16,
  // keep theirs, because the archive and the manifest are still needed to go on.
  EXPECT_FALSE(fs::exists(webroot / "dir-a3"));
  EXPECT_TRUE(fs::exists(webroot / "dir-a7" / "a7.ipa"));
  EXPECT_FALSE(fs::exists(webroot / "dir-a12"));
  EXPECT_TRUE(fs::exists(webroot / "dir-a16" / "manifest.xml"));
  EXPECT_TRUE(fs::exists(webroot / "dir-a18"));
  // This reads 1 while the list lock is free and 0 while it is held, so the start-up read has
  // given the lock back.
  EXPECT_EQ(manager().getMobileAppListCondBusy(), 1u);
}

// Each row puts a fresh record in state "from", asks for "to" with an error code, and gives the
// state that must result and whether a file write and a notification follow.
TEST_F(MobileAppList, StateUpdates) {
  auto& m = manager();
  struct Case {
    const char* what;
    int32_t from;
    int32_t to;
    uint32_t error;
    int32_t want;
    bool written, notified;
  };
  // A request is not always granted: 0 on a record in state 5 leaves it at 5, and only a new error
  // code, such as 42 over 0, is worth a write. That write sends no notification.
  const Case cases[] = {
      {"0 on 5 records only a changed error", 5, 0, 42, 5, true, false},
      {"0 on 5 with the same error does nothing", 5, 0, 0, 5, false, false},
      {"0 on -1 subscribes", -1, 0, 0, 0, true, true},
      {"7 resets and stamps the install state", 6, 7, 0, 7, true, true},
      {"16 likewise", 15, 16, 0, 16, true, true},
      {"18 copies the enumerated fields", 8, 18, 0, 18, true, true},
      {"8 likewise", 7, 8, 0xFFFFFFFF, 8, true, true},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = filledRecord();
    r->appID = "app-1";
    r->mobileAppState = c.from;
    r->lastError = 0;
    // Cleared so that a later value can only come from the update. The filled record's version is
    // "version-a", which the rows for 8 and 18 expect to find here.
    r->installedVersion.reset();
    const int32_t installState = r->installState;
    const uint64_t installStateStamp = r->installStateStamp;
    m.addMobileAppResource(r, false);
    int before = writes;
    notified.clear();
    clock.advanceMs(5000);
    // The id is matched without regard to case, and the call answers the state the record ends in,
    // not the one asked for.
    EXPECT_EQ(m.updateMobileForAppID("APP-1", c.to, c.error, false), c.want);
    EXPECT_EQ(r->mobileAppState, c.want);
    // The code is unsigned in the call and signed in the record, so 0xFFFFFFFF is stored as -1.
    EXPECT_EQ(r->lastError, int32_t(c.error));
    EXPECT_EQ(writes, before + (c.written ? 1 : 0));
    ASSERT_EQ(notified.size(), c.notified ? 1u : 0u);
    if (c.notified) {
      // Observers get a copy, so a later change to the stored record does not alter what they were
      // told.
      EXPECT_NE(notified[0], r);
      EXPECT_EQ(fieldsOf(*notified[0])["mobileAppState"], std::to_string(c.want));
    }
    if (c.to == 7 || c.to == 16) {
      EXPECT_EQ(r->installState, 0);
      // The stamp is the test clock's wall time in whole seconds. The filled record starts with a
      // value above 2^63, so an untouched stamp could not pass.
      EXPECT_EQ(int64_t(r->installStateStamp),
                std::chrono::duration_cast<std::chrono::seconds>(clock.wallTime().time_since_epoch()).count());
    } else {
      EXPECT_EQ(r->installState, installState);
      EXPECT_EQ(r->installStateStamp, installStateStamp);
    }
    if (c.to == 8 || c.to == 18) {
      EXPECT_EQ(r->installedVersion, "version-a");
      EXPECT_EQ(r->timestamp, "");
    } else {
      EXPECT_FALSE(r->installedVersion);
    }
    // The record has to go before the next row adds another "app-1", or the lookup could find the
    // old one.
    EXPECT_TRUE(m.removeMobileAppResource(r.get(), false));
  }

  // No record of that id: -1, nothing written or sent.
  m.addMobileAppResource(app("known", 5), false);
  int before = writes;
  notified.clear();
  EXPECT_EQ(m.updateMobileForAppID("unknown", 7, 0, true), -1);
  EXPECT_EQ(m.updateMobileForAppID(std::nullopt, 7, 0, true), -1);
  EXPECT_EQ(m.setMobileForAppID("unknown", 7), -1);
  // The state it already has: nothing written; another: written, not sent.
  EXPECT_EQ(m.setMobileForAppID("known", 5), 5);
  EXPECT_EQ(writes, before);
  EXPECT_EQ(m.setMobileForAppID("KNOWN", 9), 9);
  EXPECT_EQ(writes, before + 1);
  EXPECT_TRUE(notified.empty());
}

// An update finds the record by id without regard to case and copies the fields into the object
// already in the list, so pointers held elsewhere stay valid and see the new values.
TEST_F(MobileAppList, UpdateCopiesIntoTheStoredRecord) {
  auto& m = manager();
  auto stored = app("app-1", MOBILE_APP_STATE_INSTALLED);
  stored->version = "1.0";
  m.addMobileAppResource(stored, false);

  auto fresh = app("APP-1", MOBILE_APP_STATE_AVAILABLE);
  fresh->version = "2.0";
  m.updateMobileAppResource(fresh, true);
  EXPECT_EQ(m.mobileAppForAppID("app-1"), stored);  // the list keeps its object
  EXPECT_EQ(stored->version, "2.0");
  EXPECT_EQ(stored->mobileAppState, MOBILE_APP_STATE_AVAILABLE);
  // The id is copied like any other field, so the stored spelling changes from app-1 to APP-1.
  EXPECT_EQ(stored->appID, "APP-1");
  EXPECT_EQ(fresh->version, "2.0");  // the caller's record is left alone
  ASSERT_EQ(fileRecords().size(), 1u);
  EXPECT_EQ(fileRecords()[0]->version, "2.0");

  // The stored record itself: nothing to copy; a new id is appended.
  stored->version = "3.0";
  m.updateMobileAppResource(stored, false);
  m.updateMobileAppResource(app("app-2"), true);
  auto list = m.mobileAppList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->version, "3.0");
  EXPECT_EQ(list[1]->appID, "app-2");
  EXPECT_NE(list[0], stored);  // the whole list hands out copies
}

// Finding an app by id, bundle id, scheme or address ignores case, while finding the store of an
// app compares exactly.
TEST_F(MobileAppList, LookupsAndStores) {
  auto& m = manager();
  auto s = add("Offering");
  auto a = app("App-A", MOBILE_APP_STATE_AVAILABLE, s->storeUUID);
  a->bundleID = "com.example.A";
  a->urlScheme = "SchemeA";
  // This record has no address and stands before the one that has, so the address lookup must pass
  // over it. An empty address must not match it either.
  auto noUrl = app("no-url");
  auto b = app("App-B", MOBILE_APP_STATE_SUBSCRIBED, s->storeUUID);
  b->appUrl = "https://apps.example/b.ipa";
  for (auto& r : {a, noUrl, b}) m.addMobileAppResource(r, false);

  EXPECT_EQ(m.mobileAppForAppID("app-a"), a);
  EXPECT_EQ(m.mobileAppForBundleID("COM.EXAMPLE.a"), a);
  EXPECT_EQ(m.mobileAppForUrlScheme("schemea"), a);
  EXPECT_EQ(m.mobileAppForAppUrl("HTTPS://apps.example/B.ipa"), b);
  EXPECT_EQ(m.mobileAppForAppUrl(""), nullptr);
  EXPECT_EQ(m.mobileAppForAppID(std::nullopt), nullptr);
  EXPECT_EQ(m.stateForMobileAppID("APP-A"), MOBILE_APP_STATE_AVAILABLE);
  EXPECT_EQ(m.stateForMobileAppID("nothing"), -1);
  EXPECT_EQ(m.storeForMobileAppById("App-A"), s);
  EXPECT_EQ(m.storeForMobileAppById("app-a"), nullptr);  // case counts here
  EXPECT_EQ(m.storeForMobileAppByName("Name App-B"), s);
  EXPECT_EQ(m.storeForMobileAppByName("name app-b"), nullptr);
  EXPECT_EQ(m.storeForMobileAppById("no-url"), nullptr);  // its store is not listed
}

// Records of the given store whose ids are not in the enumerated list are dropped; records of
// other stores are not touched.
TEST_F(MobileAppList, EnumerationCleanupKeepsOtherStoresRecords) {
  auto& m = manager();
  for (auto& r : {app("a1", 0, "A"), app("a2", 0, "A"), app("A3", 0, "A"), app("b1", 0, "B")})
    m.addMobileAppResource(r, false);
  Store storeA("A");
  int before = writes;
  // An empty or absent list removes nothing. Read literally, it would wipe every app of the store,
  // for instance after an enumeration that brought no result.
  m.cleanupMobileAppList(std::vector<std::string>{}, storeA, true);
  m.cleanupMobileAppList(std::nullopt, storeA, true);
  EXPECT_EQ(m.mobileAppList().size(), 4u);
  EXPECT_EQ(writes, before);

  // a2 is dropped because it is not listed, A3 because the comparison is exact, and b1 stays
  // because it belongs to store B. The listed b9 has no record, and none is made for it.
  m.cleanupMobileAppList(std::vector<std::string>{"a1", "a3", "b9"}, storeA, true);
  std::vector<std::string> ids;
  for (auto& r : m.mobileAppList()) ids.push_back(*r->appID);
  EXPECT_EQ(ids, (std::vector<std::string>{"a1", "b1"}));  // "A3" is not "a3"
  EXPECT_EQ(fileRecords().size(), 2u);
}

// The clean-up deletes the files the record names and then the directory, which goes only if
// nothing else is left in it.
TEST_F(MobileAppList, DownloadCleanupRemovesTheDirectory) {
  auto r = downloading("x", MOBILE_APP_STATE_DOWNLOADED);
  manager().CleanUpUnZipDir(r.get());
  EXPECT_FALSE(fs::exists(webroot / "dir-x"));
  EXPECT_TRUE(fs::exists(webroot));

  // A file the record does not name keeps the directory.
  auto d = downloadDir(*r);
  tmp.write(fs::relative(d / "other", tmp.path()), "x");
  manager().CleanUpUnZipDir(r.get());
  EXPECT_TRUE(fs::exists(d / "other"));
  EXPECT_FALSE(fs::exists(d / "x.ipa"));
  EXPECT_FALSE(fs::exists(d / "manifest.xml"));

  // No webroot hook: nothing happens.
  storeLinks().HttpServer_webrootPath = nullptr;
  // The clean-up above deleted the manifest, so it is written again; otherwise the last check
  // would have nothing to find.
  tmp.write(fs::relative(d / "manifest.xml", tmp.path()), "x");
  manager().CleanUpUnZipDir(r.get());
  EXPECT_TRUE(fs::exists(d / "manifest.xml"));
}

// Puts a file where each bad name would lead if it were simply joined to the path, runs the
// clean-up, and expects the file to be there still.
TEST_F(MobileAppList, DownloadCleanupRefusesNamesThatLeaveTheDirectory) {
  // Where a plain join of each bad name would reach; the file there stays.
  struct Case {
    const char* field;
    std::string value;
  };
  std::vector<Case> cases;
  for (const char* field : {"appWebSubDir", "appArchiveName", "appIconFileName"})
    for (std::string value : {"../x", "a/b", "", "..", "../outside"}) cases.push_back({field, value});
  // ".." is not in this list because dots become underscores in a plist name: ".." gives
  // "__.plist", an ordinary name inside the directory.
  for (std::string value : {"../x", "a/b", ""}) cases.push_back({"bundleID", value});
  cases.push_back({"appUrl", "https://h.example/d/.."});
  cases.push_back({"appUrl", "https://h.example/d/"});
  for (auto& c : cases) {
    SCOPED_TRACE(std::string(c.field) + " = \"" + c.value + "\"");
    auto r = app("id");
    r->appWebSubDir = "sub";
    // Made anew for each case, since the clean-up of the case before may have removed it once it
    // was empty.
    fs::create_directories(webroot / "sub");
    std::string field = c.field;
    fs::path target;
    if (field == "appWebSubDir") {
      r->appWebSubDir = c.value;
      target = webroot / c.value / "manifest.xml";
    } else if (field == "appArchiveName") {
      r->appArchiveName = c.value;
      target = webroot / "sub" / c.value;
    } else if (field == "bundleID") {
      r->bundleID = c.value;
      std::string n = c.value;
      for (auto& ch : n)
        if (ch == '.') ch = '_';
      target = webroot / "sub" / (n + ".plist");
    } else if (field == "appIconFileName") {
      r->appIconFileName = c.value;
      target = webroot / "sub" / c.value;
    } else {
      r->appUrl = c.value;
      target = webroot / "sub" / "..";
    }
    // Resolves the dots as text: webroot/sub/../x becomes webroot/x. An empty name or ".." leaves
    // a trailing slash and so an empty file name, which the next line strips to give the directory
    // itself.
    target = target.lexically_normal();
    if (target.filename().empty()) target = target.parent_path();
    // Asked before anything is written. When the name leads to a directory, such as sub or the
    // webroot, a file is put inside it and both must survive.
    bool isDir = fs::is_directory(target);
    if (!isDir) tmp.write(fs::relative(target, tmp.path()), "keep");
    fs::path victim = isDir ? target / "keep" : target;
    if (isDir) tmp.write(fs::relative(victim, tmp.path()), "keep");
    manager().CleanUpUnZipDir(r.get());
    EXPECT_TRUE(fs::exists(victim)) << victim;
    EXPECT_TRUE(fs::exists(target)) << target;
  }
}

// Eight threads look up, replace and change states at random while a ninth keeps writing the file.
// The test ends only if no thread is left waiting for the lock.
TEST_F(MobileAppList, ManyThreadsShareTheLockWithoutDeadlock) {
  auto& m = manager();
  for (int i = 0; i < 20; ++i) m.addMobileAppResource(app("app-" + std::to_string(i), i % 19), false);
  std::atomic<int> done{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      // Seeded with the thread's number, so each thread makes the same choices in every run; only
      // the interleaving differs.
      std::mt19937 rng{unsigned(t)};
      for (int i = 0; i < 150; ++i) {
        std::string id = "app-" + std::to_string(rng() % 20);
        // Nothing removes records here, so a null answer would mean that the lookup gave up on a
        // busy lock instead of waiting for it.
        EXPECT_TRUE(m.mobileAppForAppID(id));
        auto fresh = app(id, int32_t(rng() % 19));
        fresh->version = std::to_string(i);
        // True on every tenth round, so 15 of each thread's 150 updates ask for a file write while
        // the others change memory alone.
        m.updateMobileAppResource(fresh, i % 10 == 0);
        m.updateMobileForAppID(id, int32_t(rng() % 19), uint32_t(i), false);
        (void)m.mobileAppList();
      }
      ++done;
    });
  threads.emplace_back([&] {
    for (int i = 0; i < 60; ++i) EXPECT_TRUE(m.writeMobileApps(true));
    ++done;
  });
  // The state updates deliver their notifications through this thread.
  ASSERT_TRUE(platform::runUntilReal(platform::MainLoop::main(), [&] { return done == 9; }, 120'000))
      << "the threads did not finish";
  for (auto& t : threads) t.join();

  // The last write holds the list as it is now.
  ASSERT_TRUE(m.writeMobileApps(true));
  auto inFile = fileRecords();
  auto inMemory = m.mobileAppList();
  ASSERT_EQ(inFile.size(), inMemory.size());
  // Compared by position, so the file must match the list in order as well as in content.
  for (size_t i = 0; i < inFile.size(); ++i) EXPECT_EQ(fieldsOf(*inFile[i]), fieldsOf(*inMemory[i]));
  EXPECT_EQ(m.getMobileAppListCondBusy(), 1u);
}

// The lock is not recursive: a second take by the same thread answers false at once instead of
// blocking for ever.
TEST_F(MobileAppList, ATakeByTheHolderFailsCleanly) {
  auto& m = manager();
  m.addMobileAppResource(app("a"), false);
  ASSERT_TRUE(m.mobileAppListLock());
  EXPECT_EQ(m.getMobileAppListCondBusy(), 0u);
  EXPECT_FALSE(m.mobileAppListLock());
  // While the holder asks, the public lookups give the same answers as for an unknown app: null,
  // -1 or an empty list. Code that already holds the lock must use the internal lookup further
  // down.
  EXPECT_EQ(m.mobileAppForAppID("a"), nullptr);
  EXPECT_EQ(m.stateForMobileAppID("a"), -1);
  // The argument says whether the call takes the lock itself. True fails for the holder; false
  // writes under the lock the caller already has.
  EXPECT_FALSE(m.writeMobileApps(true));
  EXPECT_TRUE(m.writeMobileApps(false));  // the holder's own write
  EXPECT_TRUE(m.mobileAppList().empty());
  EXPECT_EQ(m.internalMobileAppForAppID("A")->appID, "a");
  // Another thread neither takes nor opens it.
  std::thread([&] { m.mobileAppListUnLock(); }).join();
  EXPECT_EQ(m.getMobileAppListCondBusy(), 0u);
  m.mobileAppListUnLock();
  EXPECT_EQ(m.getMobileAppListCondBusy(), 1u);
  m.mobileAppListUnLock();  // not held: refused, the gate stays single
  EXPECT_EQ(m.getMobileAppListCondBusy(), 1u);
  EXPECT_EQ(m.mobileAppForAppID("A")->appID, "a");
}

}  // namespace

namespace {

// Root's permission override off in this thread (capabilities are a
// thread's own), back on at the end of the scope.
class NoPermissionOverride {
 public:
  NoPermissionOverride() {
    if (::syscall(SYS_capget, &header_, saved_) != 0) return;
    // Version 3 of the call describes capabilities in two 32-bit halves, hence two elements. Both
    // bits cleared below are in the first.
    __user_cap_data_struct less[2] = {saved_[0], saved_[1]};
    // Only the effective set is reduced. The permitted set keeps both bits, and that is what
    // allows the destructor to raise them again.
    less[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    ok_ = ::syscall(SYS_capset, &header_, less) == 0;
  }
  ~NoPermissionOverride() {
    // Does nothing if the constructor did not get as far as changing the set, since saved_ may
    // then hold no real values.
    if (ok_) ::syscall(SYS_capset, &header_, saved_);
  }

 private:
  __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct saved_[2]{};
  bool ok_ = false;
};

// A write that fails is told once with its cause and tried again from the
// main loop until one lands; a file that cannot be read is no damage and is
// neither moved nor written over.
TEST_F(MobileAppList, AFailedWriteIsToldAndTriedAgainAndAnUnreadableFileKept) {
  auto& m = manager();
  tmp.write("Library/MobileApps", "in the way");  // a file where the folder goes
  // The folder cannot be made while a file has its name, so this write fails, but the record stays
  // in memory for the retry.
  m.addMobileAppResource(app("alpha"), true);
  const std::string why = m.mobileAppsSaveFailure();
  EXPECT_NE(why.find("MobileApps"), std::string::npos) << why;
  fs::remove(tmp / "Library/MobileApps");
  // Goes just past the retry delay. No other call asks for a write, so the file can only come from
  // the retry.
  advance(StoreManager::kWriteRetryMs + 5);
  EXPECT_EQ(m.mobileAppsSaveFailure(), "");
  ASSERT_EQ(fileRecords().size(), 1u);
  EXPECT_EQ(fileRecords()[0]->appID, "alpha");

  // No permission: the file is kept as it is, and not written over.
  const fs::path file = StoreManager::mobileAppsPath();
  const std::string whole = testsupport::TempDir::read(file);
  fs::permissions(file, fs::perms::none);
  {
    // Root may read a file whatever its mode, so without this the read would succeed and the test
    // would prove nothing. It is declared before the manager, so it also outlasts it.
    NoPermissionOverride asUser;
    StoreManager fresh;
    fresh.readMobileApps();
    EXPECT_TRUE(fresh.mobileAppList().empty());
    // The manager holds an empty list because the read failed, not because there were no records.
    // Writing now would replace alpha with beta alone.
    fresh.addMobileAppResource(app("beta"), true);
  }
  // The mode has to be restored first so that the file can be read back without relying on root's
  // override.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(testsupport::TempDir::read(file), whole);
  EXPECT_FALSE(fs::exists(file.string() + ".damaged"));
}

}  // namespace
