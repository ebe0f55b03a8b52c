#pragma once
// The crypto library's small SQLite store "vlt.sql": protected keys in
// STORAGE, opaque named parameters in VTABLE. Names are always bound as
// parameters, never spliced into SQL.

#include <cstddef>
#include <string>

struct sqlite3;

// Key row exchanged with the caller. Byte buffers handed out are allocated
// with OPENSSL_malloc and belong to the caller.
struct KeyRow {
  std::string name;
  unsigned char* salt = nullptr;
  size_t saltLen = 0;
  unsigned char* encKey = nullptr;
  size_t encKeyLen = 0;
};

class DatabaseAccess {
 public:
  enum : int { kOk = 0, kNoRow = 9, kFailed = 14 };

  DatabaseAccess() = default;
  ~DatabaseAccess();  // dealloc: closes the connection
  DatabaseAccess(const DatabaseAccess&) = delete;
  DatabaseAccess& operator=(const DatabaseAccess&) = delete;

  int dbInit();
  int dbWrite(const KeyRow& row);
  int dbRead(const std::string& name, KeyRow& row);
  int dbDelete(const std::string& name);
  int dbStoreV1(const std::string& name, const unsigned char* v1, size_t v1Len);
  int dbReadV1(const std::string& name, unsigned char** v1, size_t* v1Len);
  int dbDeleteV1(const std::string& name);

  const std::string& databasePath() const { return databasePath_; }
  bool isOpen() const { return keysDB_ != nullptr; }

 private:
  int insert(const char* sql, const std::string& name, const unsigned char* a, size_t aLen,
             const unsigned char* b, size_t bLen, bool two);
  int remove(const char* sql, const std::string& name);

  std::string databasePath_;
  sqlite3* keysDB_ = nullptr;
};
