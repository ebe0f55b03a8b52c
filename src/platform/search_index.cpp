#include "platform/search_index.h"

#include <sqlite3.h>

#include <memory>

#include "base/ascii.h"
#include "base/split.h"
#include "platform/host_paths.h"
#include "platform/private_files.h"

namespace platform {

namespace {

struct Db {
  sqlite3* db = nullptr;
  ~Db() {
    if (db) sqlite3_close(db);
  }
};

struct Stmt {
  sqlite3_stmt* s = nullptr;
  ~Stmt() {
    if (s) sqlite3_finalize(s);
  }
};

base::Error sqlError(sqlite3* db, const std::string& what) {
  return base::Error(SearchIndex::kErrorDomain, db ? sqlite3_errcode(db) : SQLITE_ERROR,
                     what + ": " + (db ? sqlite3_errmsg(db) : "no database"));
}

// Keywords are kept one per line; a keyword's own line breaks become blanks.
std::string joinKeywords(const std::vector<std::string>& keywords) {
  std::string out;
  for (auto k : keywords) {
    for (auto& c : k)
      if (c == '\n' || c == '\r') c = ' ';
    if (!out.empty()) out += '\n';
    out += k;
  }
  return out;
}

// An empty text is no keywords, not one empty keyword.
std::vector<std::string> splitKeywords(const std::string& text) {
  if (text.empty()) return {};
  return base::splitAt(text, '\n');
}

std::optional<base::Error> open(const std::filesystem::path& file, Db& db) {
  if (!makePrivateDirectories(file.parent_path()) || !makePrivateFile(file))
    return base::Error(SearchIndex::kErrorDomain, SQLITE_CANTOPEN, "cannot make " + file.string());
  if (sqlite3_open_v2(file.c_str(), &db.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK)
    return sqlError(db.db, "open");
  sqlite3_busy_timeout(db.db, 2000);
  const char* schema =
      "CREATE TABLE IF NOT EXISTS items (identifier TEXT PRIMARY KEY, domain TEXT, contentType TEXT, "
      "title TEXT, contentDescription TEXT, keywords TEXT, thumbnail BLOB)";
  if (sqlite3_exec(db.db, schema, nullptr, nullptr, nullptr) != SQLITE_OK) return sqlError(db.db, "schema");
  return std::nullopt;
}

std::string column(sqlite3_stmt* s, int i) {
  auto* t = sqlite3_column_text(s, i);
  return t ? std::string(reinterpret_cast<const char*>(t), size_t(sqlite3_column_bytes(s, i))) : std::string();
}

}  // namespace

SearchIndex& SearchIndex::defaultSearchableIndex() {
  static SearchIndex index;
  return index;
}

SearchIndex::SearchIndex(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

std::filesystem::path SearchIndex::path() const {
  return file_ ? *file_ : HostPaths::library() / "SearchIndex" / "index.sqlite";
}

std::optional<base::Error> SearchIndex::deleteAllSearchableItems() {
  Db db;
  if (auto e = open(path(), db)) return e;
  // An empty index is left as it is: a delete of nothing still commits, and
  // each start would wait for the disk on it.
  Stmt any;
  if (sqlite3_prepare_v2(db.db, "SELECT 1 FROM items LIMIT 1", -1, &any.s, nullptr) != SQLITE_OK)
    return sqlError(db.db, "look");
  const int found = sqlite3_step(any.s);
  sqlite3_reset(any.s);
  if (found == SQLITE_DONE) return std::nullopt;
  if (found != SQLITE_ROW) return sqlError(db.db, "look");
  if (sqlite3_exec(db.db, "DELETE FROM items", nullptr, nullptr, nullptr) != SQLITE_OK)
    return sqlError(db.db, "delete");
  return std::nullopt;
}

std::optional<base::Error> SearchIndex::indexSearchableItems(const std::vector<SearchableItem>& items) {
  Db db;
  if (auto e = open(path(), db)) return e;
  if (sqlite3_exec(db.db, "BEGIN", nullptr, nullptr, nullptr) != SQLITE_OK) return sqlError(db.db, "begin");
  Stmt st;
  const char* sql = "INSERT OR REPLACE INTO items VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7)";
  if (sqlite3_prepare_v2(db.db, sql, -1, &st.s, nullptr) != SQLITE_OK) return sqlError(db.db, "prepare");
  for (auto& item : items) {
    std::string keywords = joinKeywords(item.keywords);
    const std::string* texts[] = {&item.uniqueIdentifier, &item.domainIdentifier, &item.contentType, &item.title,
                                  &item.contentDescription, &keywords};
    for (int i = 0; i < 6; ++i) sqlite3_bind_text(st.s, i + 1, texts[i]->data(), int(texts[i]->size()), SQLITE_TRANSIENT);
    sqlite3_bind_blob(st.s, 7, item.thumbnailData.data(), int(item.thumbnailData.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st.s) != SQLITE_DONE) {
      auto e = sqlError(db.db, "insert");
      sqlite3_exec(db.db, "ROLLBACK", nullptr, nullptr, nullptr);
      return e;
    }
    sqlite3_reset(st.s);
  }
  if (sqlite3_exec(db.db, "COMMIT", nullptr, nullptr, nullptr) != SQLITE_OK) return sqlError(db.db, "commit");
  return std::nullopt;
}

std::vector<SearchableItem> SearchIndex::allItems(base::Error* error) const {
  std::vector<SearchableItem> out;
  Db db;
  if (auto e = open(path(), db)) {
    if (error) *error = *e;
    return out;
  }
  Stmt st;
  if (sqlite3_prepare_v2(db.db, "SELECT * FROM items ORDER BY identifier", -1, &st.s, nullptr) != SQLITE_OK) {
    if (error) *error = sqlError(db.db, "select");
    return out;
  }
  while (sqlite3_step(st.s) == SQLITE_ROW) {
    SearchableItem item{column(st.s, 0), column(st.s, 1), column(st.s, 2), column(st.s, 3), column(st.s, 4),
                        splitKeywords(column(st.s, 5)), {}};
    auto* blob = static_cast<const uint8_t*>(sqlite3_column_blob(st.s, 6));
    if (blob) item.thumbnailData.assign(blob, blob + sqlite3_column_bytes(st.s, 6));
    out.push_back(std::move(item));
  }
  return out;
}

std::vector<SearchableItem> SearchIndex::search(const std::string& text) const {
  std::vector<SearchableItem> out;
  for (auto& item : allItems()) {
    bool hit = base::containsIgnoringCase(item.title, text);
    for (auto& k : item.keywords) hit = hit || base::containsIgnoringCase(k, text);
    if (hit) out.push_back(std::move(item));
  }
  return out;
}

}  // namespace platform
