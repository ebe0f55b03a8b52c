#include "crypto/vlt/key_database.h"

#include <openssl/crypto.h>
#include <sqlite3.h>
#include <syslog.h>

#include <cstring>

#include "platform/host_paths.h"
#include "platform/private_files.h"

namespace {

unsigned char* copyBlob(const void* p, int n) {
  auto* out = static_cast<unsigned char*>(OPENSSL_malloc(n > 0 ? n : 1));
  if (out && n > 0) memcpy(out, p, n);
  return out;
}

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() { sqlite3_finalize(s); }
};

}  // namespace

DatabaseAccess::~DatabaseAccess() {
  if (keysDB_) sqlite3_close(keysDB_);
  keysDB_ = nullptr;
}

int DatabaseAccess::dbInit() {
  try {
    databasePath_ = (platform::HostPaths::library() / "vlt.sql").string();
  } catch (const std::exception&) {
    syslog(LOG_ERR, "Vaultline dbInit: Failed to open database at location %s", "(no data root)");
    return kFailed;
  }
  // Made owner-only before SQLite opens it: its journals copy its mode.
  if (!platform::makePrivateFile(databasePath_)) {
    syslog(LOG_ERR, "Vaultline dbInit: Failed to open database at location %s", databasePath_.c_str());
    return kFailed;
  }
  if (sqlite3_open(databasePath_.c_str(), &keysDB_) != SQLITE_OK) {
    syslog(LOG_ERR, "Vaultline dbInit: Failed to open database at location %s", databasePath_.c_str());
    sqlite3_close(keysDB_);
    keysDB_ = nullptr;
    return kFailed;
  }
  static const char* kCreate[] = {
      "CREATE TABLE IF NOT EXISTS STORAGE (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, SALT BLOB, ENCKEY BLOB)",
      "CREATE TABLE IF NOT EXISTS VTABLE (ID INTEGER PRIMARY KEY AUTOINCREMENT, NAME TEXT, VPARAM BLOB)"};
  for (int i = 0; i < 2; ++i) {
    if (sqlite3_exec(keysDB_, kCreate[i], nullptr, nullptr, nullptr) != SQLITE_OK) {
      sqlite3_close(keysDB_);
      keysDB_ = nullptr;
      syslog(LOG_ERR, "Vaultline dbInit: Failed to exec SQL statement %d.", i + 1);
      return kFailed;
    }
  }
  return kOk;
}

int DatabaseAccess::insert(const char* sql, const std::string& name, const unsigned char* a, size_t aLen,
                           const unsigned char* b, size_t bLen, bool two) {
  if (!keysDB_) return kFailed;
  Stmt st;
  if (sqlite3_prepare_v2(keysDB_, sql, -1, &st.s, nullptr) != SQLITE_OK) return kFailed;
  if (sqlite3_bind_text(st.s, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT) != SQLITE_OK ||
      sqlite3_bind_blob(st.s, 2, a, static_cast<int>(aLen), SQLITE_TRANSIENT) != SQLITE_OK ||
      (two && sqlite3_bind_blob(st.s, 3, b, static_cast<int>(bLen), SQLITE_TRANSIENT) != SQLITE_OK))
    return kFailed;
  return sqlite3_step(st.s) == SQLITE_DONE ? kOk : kFailed;
}

int DatabaseAccess::remove(const char* sql, const std::string& name) {
  if (!keysDB_) return kFailed;
  Stmt st;
  if (sqlite3_prepare_v2(keysDB_, sql, -1, &st.s, nullptr) != SQLITE_OK) return kNoRow;
  if (sqlite3_bind_text(st.s, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return kFailed;
  return sqlite3_step(st.s) == SQLITE_DONE ? kOk : kFailed;
}

int DatabaseAccess::dbWrite(const KeyRow& row) {
  return insert("INSERT INTO STORAGE (NAME, SALT, ENCKEY) VALUES (?, ?, ?)", row.name, row.salt, row.saltLen,
                row.encKey, row.encKeyLen, true);
}

int DatabaseAccess::dbRead(const std::string& name, KeyRow& row) {
  if (!keysDB_) return kFailed;
  Stmt st;
  if (sqlite3_prepare_v2(keysDB_, "SELECT SALT, ENCKEY FROM STORAGE WHERE NAME = ? ORDER BY ID LIMIT 1", -1, &st.s,
                         nullptr) != SQLITE_OK)
    return kNoRow;
  if (sqlite3_bind_text(st.s, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return kFailed;
  if (sqlite3_step(st.s) != SQLITE_ROW) return kNoRow;
  int saltLen = sqlite3_column_bytes(st.s, 0);
  unsigned char* salt = copyBlob(sqlite3_column_blob(st.s, 0), saltLen);
  int keyLen = sqlite3_column_bytes(st.s, 1);
  unsigned char* key = copyBlob(sqlite3_column_blob(st.s, 1), keyLen);
  if (!salt || !key) {
    OPENSSL_free(salt);
    OPENSSL_clear_free(key, keyLen);
    return kFailed;
  }
  row.name = name;
  row.salt = salt;
  row.saltLen = saltLen;
  row.encKey = key;
  row.encKeyLen = keyLen;
  return kOk;
}

int DatabaseAccess::dbDelete(const std::string& name) { return remove("DELETE FROM STORAGE WHERE NAME = ?", name); }

int DatabaseAccess::dbStoreV1(const std::string& name, const unsigned char* v1, size_t v1Len) {
  return insert("INSERT INTO VTABLE (NAME, VPARAM) VALUES (?, ?)", name, v1, v1Len, nullptr, 0, false);
}

int DatabaseAccess::dbReadV1(const std::string& name, unsigned char** v1, size_t* v1Len) {
  if (!keysDB_) return kFailed;
  if (!v1 || !v1Len) return kFailed;
  Stmt st;
  if (sqlite3_prepare_v2(keysDB_, "SELECT VPARAM FROM VTABLE WHERE NAME = ? ORDER BY ID LIMIT 1", -1, &st.s,
                         nullptr) != SQLITE_OK)
    return kNoRow;
  if (sqlite3_bind_text(st.s, 1, name.c_str(), static_cast<int>(name.size()), SQLITE_TRANSIENT) != SQLITE_OK)
    return kFailed;
  if (sqlite3_step(st.s) != SQLITE_ROW) return kNoRow;
  int n = sqlite3_column_bytes(st.s, 0);
  unsigned char* out = copyBlob(sqlite3_column_blob(st.s, 0), n);
  if (!out) return kFailed;
  *v1 = out;
  *v1Len = n;
  return kOk;
}

int DatabaseAccess::dbDeleteV1(const std::string& name) { return remove("DELETE FROM VTABLE WHERE NAME = ?", name); }
