// One state change of a managed app in a list of 100 records: the list's
// way (the whole list archived, encrypted and written atomically, with its
// fsyncs) beside SQLite in WAL mode updating the one row in a table of the
// same records (synchronous FULL: each commit reaches the disk, as the
// atomic write does; NORMAL for what WAL gives without a sync per commit).
// The archive and the encryption alone show where the list's time goes.
#include <benchmark/benchmark.h>

#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/base64.h"
#include "platform/host_paths.h"
#include "store/crypto.h"
#include "store/mobile_app_resource.h"
#include "store/store_manager.h"

namespace {

constexpr int kRecords = 100;

// Every value derives from i or is constant, so the list is identical in each run and the appIDs
// are unique, as the table's primary key needs. The policy text, the 2,048-byte icon and the
// 392-character key give each record its bulk.
std::shared_ptr<MobileAppResource> record(int i) {
  auto r = std::make_shared<MobileAppResource>();
  std::string n = std::to_string(i);
  r->appID = "Store.App" + n;
  r->appName = "Managed App " + n;
  r->packageID = "pkg-" + n;
  r->resourceID = "Store.App" + n + "@@Controller.App" + n;
  r->version = "4.2." + n;
  r->timestamp = "2026-12-01T10:00:00Z";
  std::string policy = "<policies>";
  for (int p = 0; p < 20; ++p) policy += "<policy name=\"Policy" + std::to_string(p) + "\" value=\"true\"/>";
  policy += "</policies>";
  r->policies = base::base64Encode(std::vector<uint8_t>(policy.begin(), policy.end()));
  r->bundleID = "com.example.app" + n;
  r->urlScheme = "app" + n;
  r->appIconFileName = "icon.png";
  r->storeID = "0123456789abcdef0123456789abcdef";
  r->appUrl = "https://store.example/apps/app" + n + ".ipa";
  r->appArchiveName = "app" + n + ".ipa";
  r->appWebSubDir = "app" + n;
  r->mobileAppState = MOBILE_APP_STATE_AVAILABLE;
  r->pngIconData = std::vector<uint8_t>(2048, uint8_t(i));
  r->publicKey = std::string(392, 'K');
  r->toolsVersion = "20.1";
  // Called after the fields above are filled, so that it works on their final values.
  r->copyEnumerationFieldsToInstalledFields();
  return r;
}

struct Fixture {
  StoreManager* manager = nullptr;
  std::vector<std::shared_ptr<MobileAppResource>> records;
  std::vector<uint8_t> archive, key;
  std::filesystem::path dir;

  Fixture() {
    char tmp[] = "/tmp/mobile_app_list_bench.XXXXXX";
    if (!mkdtemp(tmp)) std::abort();
    dir = tmp;
    // The root must be redirected before the manager is created, so that host paths it looks up
    // resolve under the temporary directory.
    platform::HostPaths::setRootForTesting(dir);
    manager = new StoreManager;
    for (int i = 0; i < kRecords; ++i) {
      records.push_back(record(i));
      manager->addMobileAppResource(records.back(), false);
    }
    // The list is written once here, after all records are in. A failure aborts, since the
    // benchmarks would otherwise measure an incomplete setup.
    if (!manager->writeMobileApps(true)) std::abort();
    // Archive and key are prepared once, so the encryption benchmark times the cipher alone.
    archive = archiveMobileAppList(records);
    key = manager->storeKeyForWrite();
  }
};

Fixture& fixture() {
  // Allocated once and deliberately never deleted: all benchmarks share it, and no destructor runs
  // at exit.
  static Fixture* f = new Fixture;
  return *f;
}

void BM_ListStateChange(benchmark::State& state) {
  auto& f = fixture();
  int32_t next = MOBILE_APP_STATE_INSTALL_PAUSED;
  for (auto _ : state) {
    // A return value equal to the requested state is taken as success.
    if (f.manager->setMobileForAppID("Store.App50", next) != next) state.SkipWithError("no change");
    // Alternating between two states makes each call ask for a different state from the call
    // before it.
    next = next == MOBILE_APP_STATE_INSTALL_PAUSED ? MOBILE_APP_STATE_AVAILABLE : MOBILE_APP_STATE_INSTALL_PAUSED;
  }
  state.counters["file_bytes"] = double(std::filesystem::file_size(StoreManager::mobileAppsPath()));
}

void BM_ListArchiveOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(archiveMobileAppList(f.records));
  state.counters["archive_bytes"] = double(f.archive.size());
}

void BM_ListEncryptOnly(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(Crypto::aesCipher(f.archive, f.key, Crypto::kEncrypt));
}

// Each synchronous mode gets its own database file, apps-FULL.db or apps-NORMAL.db. Opening,
// filling and preparing happen before the loop, so only the single-row update is timed.
void sqliteUpdate(benchmark::State& state, const char* synchronous) {
  auto& f = fixture();
  std::string path = (f.dir / (std::string("apps-") + synchronous + ".db")).string();
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) std::abort();
  // On failure this marks the benchmark as skipped with SQLite's message, frees that message and
  // returns false, so the caller can stop.
  auto exec = [&](const std::string& sql) {
    char* err = nullptr;
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
      state.SkipWithError(err ? err : "sqlite");
      sqlite3_free(err);
      return false;
    }
    return true;
  };
  // The journal mode has to be set before BEGIN, as SQLite cannot switch to WAL inside a
  // transaction. The library may call this function several times on the same file, hence IF NOT
  // EXISTS here and OR REPLACE below: the table still ends up with 100 rows. One transaction
  // around the inserts means one commit, not 100.
  if (!exec("PRAGMA journal_mode=WAL") || !exec(std::string("PRAGMA synchronous=") + synchronous) ||
      !exec("CREATE TABLE IF NOT EXISTS apps (appID TEXT PRIMARY KEY, state INTEGER, record BLOB)") ||
      !exec("BEGIN"))
    return;
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO apps VALUES (?, ?, ?)", -1, &insert, nullptr);
  for (auto& r : f.records) {
    // Each row holds the record's own archive, as the list file does.
    auto one = archiveMobileAppList({r});
    // SQLITE_TRANSIENT makes SQLite take its own copy. The blob needs it because "one" dies at the
    // end of each pass while the binding stays on the statement.
    sqlite3_bind_text(insert, 1, r->appID->c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(insert, 2, r->mobileAppState);
    sqlite3_bind_blob(insert, 3, one.data(), int(one.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    // A stepped statement must be reset before new values can be bound to it.
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  if (!exec("COMMIT")) return;
  sqlite3_stmt* update = nullptr;
  sqlite3_prepare_v2(db, "UPDATE apps SET state = ? WHERE appID = ?", -1, &update, nullptr);
  int next = MOBILE_APP_STATE_INSTALL_PAUSED;
  for (auto _ : state) {
    // No transaction is open here, so each update commits by itself, which is the cost being
    // compared with one list write.
    sqlite3_bind_int(update, 1, next);
    // The literal lives as long as the program, so SQLITE_STATIC avoids a copy.
    sqlite3_bind_text(update, 2, "Store.App50", -1, SQLITE_STATIC);
    // An UPDATE that matches no row also ends in SQLITE_DONE; the change count of 1 proves that
    // the row was found.
    if (sqlite3_step(update) != SQLITE_DONE || sqlite3_changes(db) != 1) state.SkipWithError("update failed");
    sqlite3_reset(update);
    next = next == MOBILE_APP_STATE_INSTALL_PAUSED ? MOBILE_APP_STATE_AVAILABLE : MOBILE_APP_STATE_INSTALL_PAUSED;
  }
  // Statements are finalized first, because sqlite3_close refuses to close a connection that still
  // has any.
  sqlite3_finalize(update);
  sqlite3_close(db);
}
void BM_SqliteWalUpdateSyncFull(benchmark::State& state) { sqliteUpdate(state, "FULL"); }
void BM_SqliteWalUpdateSyncNormal(benchmark::State& state) { sqliteUpdate(state, "NORMAL"); }

}  // namespace

BENCHMARK(BM_ListStateChange)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteWalUpdateSyncFull)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteWalUpdateSyncNormal)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListArchiveOnly)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListEncryptOnly)->Unit(benchmark::kMicrosecond);
