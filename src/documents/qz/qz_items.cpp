#include "documents/qz/qz_items.h"

#include <unicode/gregocal.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <deque>
#include <string_view>

#include "base/string_view_set.h"
#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_json.h"
#include "documents/qz/qz_utils.h"

namespace qz {

namespace items {

void debugLine(const std::string& line) {
  if (QZAPIFramework::sharedFramework().shouldDebugToConsole) std::fprintf(stderr, "%s\n", line.c_str());
}

bool isUnsignedValue(const nlohmann::json* v) { return v && (v->is_string() || v->is_number() || v->is_boolean()); }

uint64_t unsignedValue(const nlohmann::json* v) {
  if (!v) return 0;
  if (v->is_string()) {
    const std::string& s = v->get_ref<const std::string&>();
    return std::strtoull(s.c_str(), nullptr, 0);
  }
  if (v->is_boolean()) return v->get<bool>() ? 1 : 0;
  if (v->is_number_unsigned()) return v->get<uint64_t>();
  if (v->is_number_integer()) return uint64_t(v->get<int64_t>());
  if (v->is_number_float()) {
    double d = v->get<double>();
    if (!std::isfinite(d)) return 0;
    if (d >= 0) return d >= 1.8446744073709552e19 ? UINT64_MAX : uint64_t(d);
    return d <= -9.2233720368547758e18 ? uint64_t(INT64_MIN) : uint64_t(int64_t(d));
  }
  return 0;
}

float floatValue(const nlohmann::json* v) {
  if (!v) return 0;
  if (v->is_string()) return std::strtof(v->get_ref<const std::string&>().c_str(), nullptr);
  if (v->is_boolean()) return v->get<bool>() ? 1.0f : 0.0f;
  if (v->is_number()) return float(v->get<double>());
  return 0;
}

std::string creatorName(const nlohmann::json& e) {
  auto name = stringForKey(e, "creatorname");
  if (name && !name->empty()) return *name;
  std::string last = stringForKey(e, "creatorlname").value_or("");
  std::string first = stringForKey(e, "creatorfname").value_or("");
  if (!last.empty() && !first.empty()) return last + ", " + first;
  if (!last.empty()) return last;
  if (!first.empty()) return first;
  return "Anonymous";
}

std::optional<std::string> lowerString(const nlohmann::json& e, const char* key) {
  auto s = stringForKey(e, key);
  if (s)
    for (char& c : *s)
      if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
  return s;
}

std::string fileCountText(uint64_t count) {
  return std::to_string(count) + " File" + (count == 1 ? "" : "s");
}

QZComparisonResult compareNames(const std::optional<std::string>& a, const std::optional<std::string>& b) {
  if (!a || !b) return kOrderedSame;
  auto lower = [](char c) { return int(static_cast<unsigned char>(c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c)); };
  size_t n = std::min(a->size(), b->size());
  for (size_t i = 0; i < n; ++i) {
    int x = lower((*a)[i]);
    int y = lower((*b)[i]);
    if (x != y) return x < y ? kOrderedAscending : kOrderedDescending;
  }
  if (a->size() == b->size()) return kOrderedSame;
  return a->size() < b->size() ? kOrderedAscending : kOrderedDescending;
}

}  // namespace items

namespace {

using nlohmann::json;
using items::creatorName;
using items::lowerString;

int32_t toInt32(double seconds) {
  if (!std::isfinite(seconds)) return 0;
  double t = std::trunc(seconds);
  if (t > double(INT32_MAX)) return INT32_MAX;
  if (t < double(INT32_MIN)) return INT32_MIN;
  return int32_t(t);
}

// Reads the listing's "yyyyMMddHHmmss" dates with one calendar for the whole
// listing, in the device's time zone.
class ListingDates {
 public:
  ListingDates() {
    ::tzset();
    UErrorCode status = U_ZERO_ERROR;
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    calendar_ = std::make_unique<icu::GregorianCalendar>(zone ? *zone : *icu::TimeZone::getGMT(), status);
    if (U_FAILURE(status)) calendar_.reset();
  }
  // Seconds since 1970; nullopt unless the text is exactly 14 characters.
  std::optional<double> read(const std::string* text) {
    if (!text || !calendar_) return std::nullopt;
    char16_t units[14];
    bool ascii = std::all_of(text->begin(), text->end(), [](char c) { return (static_cast<unsigned char>(c) & 0x80) == 0; });
    if (ascii) {
      if (text->size() != 14) return std::nullopt;
      std::copy(text->begin(), text->end(), units);
    } else {
      icu::UnicodeString u = icu::UnicodeString::fromUTF8(*text);
      if (u.length() != 14) return std::nullopt;
      std::copy_n(reinterpret_cast<const char16_t*>(u.getBuffer()), 14, units);
    }
    auto part = [&](size_t at, size_t len) {
      // The leading integer value of the field: blanks, a sign, digits.
      size_t i = at, end = at + len;
      while (i < end && (units[i] == u' ' || units[i] == u'\t')) ++i;
      bool negative = false;
      if (i < end && (units[i] == u'+' || units[i] == u'-')) negative = units[i++] == u'-';
      int v = 0;
      for (; i < end && units[i] >= u'0' && units[i] <= u'9'; ++i) v = v * 10 + (units[i] - u'0');
      return negative ? -v : v;
    };
    UErrorCode status = U_ZERO_ERROR;
    calendar_->clear();
    calendar_->set(part(0, 4), part(4, 2) - 1, part(6, 2), part(8, 2), part(10, 2), part(12, 2));
    UDate ms = calendar_->getTime(status);
    if (U_FAILURE(status)) return std::nullopt;
    return ms / 1000.0;
  }

 private:
  std::unique_ptr<icu::GregorianCalendar> calendar_;
};

// The keys a listing entry is read for, found in one pass over the entry.
enum Key : int {
  kType, kCreatorName, kCreatorLast, kCreatorFirst, kPath, kDescription, kDisplayName, kFilename, kGrandparentID,
  kParentID, kID, kParentName, kURL, kSize, kStreamID, kCreationDate, kExpirationDate, kIsFavorite, kIsParent, kMD5,
  kThumb600, kFileCount, kProgenyEditDate, kCanDelete, kCanDownload, kCanUpload, kCanView, kCanManagePermissions,
  kKeyCount
};

constexpr std::string_view kKeyNames[kKeyCount] = {
    "type", "creatorname", "creatorlname", "creatorfname", "path", "description", "displayname", "filename",
    "grandparentid", "parentid", "id", "parentname", "url", "size", "streamid", "creationdate", "expirationdate",
    "isfavorite", "isparent", "md5", "thumb600", "filecount", "progenyeditdate", "candelete", "candownload",
    "canupload", "canview", "canmanagepermissions"};

// The keys in the order an object keeps its members (by byte), so one entry
// is matched in a single walk of both sorted lists.
struct SortedKeys {
  Key order[kKeyCount];
  SortedKeys() {
    for (int i = 0; i < kKeyCount; ++i) order[i] = Key(i);
    std::sort(std::begin(order), std::end(order), [](Key a, Key b) { return kKeyNames[a] < kKeyNames[b]; });
  }
};
const SortedKeys kSortedKeys;

struct Fields {
  const json* at[kKeyCount];
  void read(const json& e) {
    std::fill(std::begin(at), std::end(at), nullptr);
    if (!e.is_object()) return;
    int next = 0;
    for (auto it = e.begin(); it != e.end() && next < kKeyCount; ++it) {
      const std::string_view k = it.key();
      while (next < kKeyCount && kKeyNames[kSortedKeys.order[next]] < k) ++next;
      if (next < kKeyCount && kKeyNames[kSortedKeys.order[next]] == k) at[kSortedKeys.order[next++]] = &it.value();
    }
  }
  // The typed look-ups: another JSON type counts as absent.
  std::optional<std::string> text(Key k) const {
    if (!at[k] || !at[k]->is_string()) return std::nullopt;
    return at[k]->get<std::string>();
  }
  const std::string* textRef(Key k) const {
    return at[k] && at[k]->is_string() ? &at[k]->get_ref<const std::string&>() : nullptr;
  }
  bool flag(Key k) const {
    const json* v = at[k];
    if (!v) return false;
    if (v->is_boolean()) return v->get<bool>();
    if (v->is_number_float()) return v->get<double>() != 0.0;
    if (v->is_number_unsigned()) return v->get<uint64_t>() != 0;
    if (v->is_number_integer()) return v->get<int64_t>() != 0;
    return false;
  }
  const json* stringOrNumber(Key k) const {
    const json* v = at[k];
    return v && (v->is_string() || v->is_number() || v->is_boolean()) ? v : nullptr;
  }
  std::string creator() const {
    const std::string* name = textRef(kCreatorName);
    if (name && !name->empty()) return *name;
    const std::string* last = textRef(kCreatorLast);
    const std::string* first = textRef(kCreatorFirst);
    bool hasLast = last && !last->empty(), hasFirst = first && !first->empty();
    if (hasLast && hasFirst) return *last + ", " + *first;
    if (hasLast) return *last;
    if (hasFirst) return *first;
    return "Anonymous";
  }
};


void lowerInPlace(std::string& s);

// The fields of one listing entry, read once.
struct Entry {
  Fields fields;
  std::optional<std::string> type, creator, path, description, displayName, filename, grandparentID, parentID, id,
      parentName, url, streamID;
  uint64_t size = 0;
  std::optional<double> creationDate, expirationDate;
  bool isFavorite = false, isParent = false;
};

// The key's place among the keys an entry is read for, or -1.
int keyOf(std::string_view k) {
  const Key* begin = std::begin(kSortedKeys.order);
  const Key* end = std::end(kSortedKeys.order);
  const Key* at = std::lower_bound(begin, end, k, [](Key a, std::string_view b) { return kKeyNames[a] < b; });
  return at != end && kKeyNames[*at] == k ? *at : -1;
}

// Reads the entry from its fields, which are found already.
void readEntry(Entry& out, ListingDates& dates) {
  Fields& f = out.fields;
  out.type = f.text(kType);
  if (out.type) lowerInPlace(*out.type);
  out.creator = f.creator();
  out.path = f.text(kPath);
  out.description = f.text(kDescription);
  out.displayName = f.text(kDisplayName);
  out.filename = f.text(kFilename);
  out.grandparentID = f.text(kGrandparentID);
  out.parentID = f.text(kParentID);
  out.id = f.text(kID);
  out.parentName = f.text(kParentName);
  out.url = f.text(kURL);
  out.size = items::unsignedValue(f.stringOrNumber(kSize));
  out.streamID = f.text(kStreamID);
  out.creationDate = dates.read(f.textRef(kCreationDate));
  out.expirationDate = dates.read(f.textRef(kExpirationDate));
  out.isFavorite = f.flag(kIsFavorite);
  out.isParent = f.flag(kIsParent);
}

int32_t progenyDate(const Fields& f, ListingDates& dates) {
  return toInt32(dates.read(f.textRef(kProgenyEditDate)).value_or(0));
}

// Takes the texts over from the entry, which is read afresh for the next one.
void fillCommon(QZGenericDataType& item, Entry& en) {
  item.streamID = std::move(en.streamID);
  item.creationDate = en.creationDate ? toInt32(*en.creationDate) : 0;
  item.creatorName = std::move(en.creator);
  item.details = std::move(en.description);
  item.displayName = std::move(en.displayName);
  item.filename = std::move(en.filename);
  item.grandparentID = std::move(en.grandparentID);
  item.ID = std::move(en.id);
  item.parentID = std::move(en.parentID);
  item.parentName = std::move(en.parentName);
  item.type = std::move(en.type);
  item.expirationDate = en.expirationDate;
  item.url = std::move(en.url);
  item.qzPath = std::move(en.path);
}

void lowerInPlace(std::string& s) {
  for (char& c : s)
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
}

void fillFolderCounts(QZFolder& f, const Entry& en, bool onlyWhenGiven) {
  auto* count = en.fields.stringOrNumber(kFileCount);
  if (!onlyWhenGiven || count) f.numberOfFiles = items::unsignedValue(count);
  f.size = en.size;
  f.sizeAsString = QZUtils::getUserFriendlyFileSizeFromUnsignedLongLong(f.size);
  f.fileCountAsString = items::fileCountText(f.numberOfFiles);
  f.isFavoriteFolder = en.isFavorite;
}

template <class T>
std::shared_ptr<T> readStandalone(const json& value) {
  if (!value.is_object()) return nullptr;
  auto t = std::make_shared<T>();
  auto s = [&](const char* k) { return stringForKey(value, k); };
  t->type = lowerString(value, "type");
  t->creatorName = creatorName(value);
  t->details = s("details");
  t->displayName = s("displayname");
  t->filename = s("filename");
  t->grandparentID = s("grandparentid");
  t->parentID = s("parentid");
  t->ID = s("id");
  t->parentName = s("parentname");
  t->streamID = s("streamid");
  if (auto date = s("creationdate")) {
    auto at = QZUtils::getNSDateFromQZDate(date);
    if (!at) return nullptr;  // a date text the reader cannot take apart fails the record
    t->creationDate = toInt32(double(*at));
  }
  t->canDownload = flagForKey(value, "candownload").value_or(false);
  t->canUpload = flagForKey(value, "canupload").value_or(false);
  t->canDelete = flagForKey(value, "candelete").value_or(false);
  t->canManagePermissions = flagForKey(value, "canmanagepermissions").value_or(false);
  return t;
}

}  // namespace

QZComparisonResult QZGenericDataType::QZGenericDataTypeCompare(const QZGenericDataType& other) const {
  const std::string& mine = type ? *type : std::string();
  const std::string& theirs = other.type ? *other.type : std::string();
  if (type != other.type) {
    if (mine == "folder") return kOrderedAscending;
    if ((mine == "file" || mine == "note" || mine == "link") && theirs == "folder") return kOrderedDescending;
  }
  return items::compareNames(displayName, other.displayName);
}

nlohmann::json QZGenericDataType::dictionaryRepresentation() const {
  json d = json::object();
  auto put = [&](const char* k, const Text& v) {
    if (v) d[k] = *v;
  };
  d["size"] = size;
  d["rank"] = rank;
  put("details", details);
  put("parentSematicPath", parentSemanticPath);
  put("parentID", parentID);
  put("parentName", parentName);
  put("fileName", filename);
  put("displayName", displayName);
  put("grandparentID", grandparentID);
  d["canUpload"] = canUpload;
  d["canDownload"] = canDownload;
  d["canView"] = canView;
  d["canDelete"] = canDelete;
  d["creationDate"] = creationDate;
  put("creatorName", creatorName);
  put("ID", ID);
  put("type", type);
  put("creationDateString", creationDateString);
  put("alias", alias);
  put("sizeAsString", sizeAsString);
  put("streamID", streamID);
  if (expirationDate) d["expirationDate"] = *expirationDate;
  put("url", url);
  return d;
}

std::shared_ptr<QZFile> QZFile::parseQZFileUsingJSONValue(const nlohmann::json& value) {
  auto f = readStandalone<QZFile>(value);
  if (!f) return nullptr;
  f->size = items::unsignedValue(objectForKey(value, "size", {JsonClass::String, JsonClass::Number}));
  f->MD5 = lowerString(value, "md5");
  f->thumb600 = stringForKey(value, "thumb600");
  if (auto* v = objectForKey(value, "versions", JsonClass::Array)) f->versions = parseQZFilesUsingJSONArray(*v);
  return f;
}

std::vector<std::shared_ptr<QZFile>> QZFile::parseQZFilesUsingJSONArray(const nlohmann::json& array) {
  std::vector<std::shared_ptr<QZFile>> out;
  if (!array.is_array()) return out;
  for (const auto& e : array)
    if (auto f = parseQZFileUsingJSONValue(e)) out.push_back(std::move(f));
  return out;
}

nlohmann::json QZFile::dictionaryRepresentation() const {
  json d = QZGenericDataType::dictionaryRepresentation();
  if (MD5) d["MD5"] = *MD5;
  if (thumb600) d["thumb600"] = *thumb600;
  if (versions) {
    json list = json::array();
    for (const auto& v : *versions) list.push_back(v ? v->description() : std::string());
    d["versions"] = std::move(list);
  }
  return d;
}

template <class T>
static std::shared_ptr<T> parseNoteOrLink(const nlohmann::json& value) {
  auto t = readStandalone<T>(value);
  if (!t) return nullptr;
  t->size = 0;
  t->sizeAsString = "0KB";
  return t;
}

std::shared_ptr<QZNote> QZNote::parseQZNoteUsingJSONValue(const nlohmann::json& value) {
  return parseNoteOrLink<QZNote>(value);
}

std::shared_ptr<QZLink> QZLink::parseQZLinkUsingJSONValue(const nlohmann::json& value) {
  auto l = parseNoteOrLink<QZLink>(value);
  if (l) l->url = stringForKey(value, "url");
  return l;
}

nlohmann::json QZLink::dictionaryRepresentation() const {
  json d = QZGenericDataType::dictionaryRepresentation();
  if (url) d["url"] = *url;
  return d;
}

void QZFolder::addItem(QZItem item) {
  if (!contents) contents.emplace();
  contents->push_back(std::move(item));
}

nlohmann::json QZFolder::dictionaryRepresentation() const {
  json d = QZGenericDataType::dictionaryRepresentation();
  d["numberOfFiles"] = numberOfFiles;
  d["isEmpty"] = isEmpty;
  d["canManagePermissions"] = canManagePermissions;
  if (contents) {
    json list = json::array();
    for (const auto& c : *contents) list.push_back(c ? c->dictionaryRepresentation() : json());
    d["contents"] = std::move(list);
  }
  if (progenyEditDate) d["progenyEditDate"] = *progenyEditDate;
  return d;
}

namespace {

// A listing's entries, read one at a time into the folder record; the parent
// entry fills the folder itself.
class ListingReader {
 public:
  ListingReader(bool includeBox, bool forSync) : includeBox_(includeBox), forSync_(forSync) {
    folder_ = std::make_shared<QZFolder>();
    folder_->contents.emplace();
    if (forSync_) {
      folder_->md5Map.emplace();
      folder_->filenameMap.emplace();
      folder_->qzidMap.emplace();
      folder_->streamidMap.emplace();
    }
  }

  // The listing is an array of about n entries.
  void begin(size_t n) {
    dates_.emplace();
    if (forSync_) {
      folder_->md5Map->reserve(n);
      folder_->filenameMap->reserve(n);
      folder_->qzidMap->reserve(n);
      folder_->streamidMap->reserve(n);
    }
    taken_.reserve(n);
    folder_->contents->reserve(n);
  }

  // False when the walk ends here.
  bool add(const json& e) {
    if (!e.is_object()) {
      items::debugLine("QZFolder (parseQZFolderUsingJSONValue:shouldIncludeFileBox:forSync:): entry is not an object");
      return false;
    }
    en_.fields.read(e);
    return addFields();
  }
  // The next entry's fields, for a caller that finds them itself.
  Fields& fields() { return en_.fields; }
  // Adds the entry whose fields are found.
  bool addFields() {
    const std::string* id = en_.fields.textRef(kID);
    if (id && *id == "root") return true;
    readEntry(en_, *dates_);
    if (en_.isParent) {
      auto& f = *folder_;
      f.progenyEditDate = progenyDate(en_.fields, *dates_);
      f.canDelete = en_.fields.flag(kCanDelete);
      f.canDownload = en_.fields.flag(kCanDownload);
      f.canUpload = en_.fields.flag(kCanUpload);
      f.canView = en_.fields.flag(kCanView);
      f.canManagePermissions = en_.fields.flag(kCanManagePermissions);
      fillCommon(f, en_);
      fillFolderCounts(f, en_, true);
      if (f.ID) take(*f.ID);
      return true;
    }
    folder_->isEmpty = false;
    if (en_.id && taken_.contains(*en_.id)) return true;
    const size_t keptBefore = folder_->contents->size();
    const std::string type = en_.type.value_or("");
    if (type == "folder" || (type == "box" && includeBox_)) {
      auto child = std::make_shared<QZFolder>();
      child->progenyEditDate = progenyDate(en_.fields, *dates_);
      fillCommon(*child, en_);
      fillFolderCounts(*child, en_, false);
      folder_->contents->push_back(child);
      if (forSync_) {
        if (child->streamID) (*folder_->streamidMap)[*child->streamID] = child;
        if (child->ID) (*folder_->qzidMap)[*child->ID] = child;
      }
    } else if (type == "box") {
      return true;  // a skipped box does not take its id
    } else if (type == "link" || type == "note") {
      if (!forSync_) {
        QZItem item = type == "link" ? QZItem(std::make_shared<QZLink>()) : QZItem(std::make_shared<QZNote>());
        fillCommon(*item, en_);
        item->size = 0;
        item->sizeAsString = "0KB";
        folder_->contents->push_back(std::move(item));
      }
    } else {
      auto file = std::make_shared<QZFile>();
      fillCommon(*file, en_);
      file->size = en_.size;
      file->MD5 = en_.fields.text(kMD5);
      if (file->MD5) lowerInPlace(*file->MD5);
      file->thumb600 = en_.fields.text(kThumb600);
      file->sizeAsString = QZUtils::getUserFriendlyFileSizeFromUnsignedLongLong(file->size);
      folder_->contents->push_back(file);
      if (forSync_) {
        if (file->filename) {
          std::string key = *file->filename;
          lowerInPlace(key);
          (*folder_->filenameMap)[std::move(key)].push_back(file);
        }
        if (file->MD5) (*folder_->md5Map)[*file->MD5].push_back(file);
        if (file->ID) (*folder_->qzidMap)[*file->ID] = file;
        if (file->streamID) (*folder_->streamidMap)[*file->streamID] = file;
      }
    }
    if (folder_->contents->size() > keptBefore) {
      if (const auto& id = folder_->contents->back()->ID) taken_.insert(*id);
    } else if (en_.id) {
      take(*en_.id);
    }
    return true;
  }

  std::shared_ptr<QZFolder> finish() {
    // The order of QZGenericDataTypeCompare with each item's type classed once.
    // The type rule is not a strict order (a box against a file falls back to
    // names), so a merge sort, which stays within bounds whatever it is told.
    struct Keyed {
      bool folder, fileNoteOrLink;
      const std::optional<std::string>* name;
      QZItem item;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(folder_->contents->size());
    for (auto& item : *folder_->contents) {
      const std::string t = item->type.value_or("");
      keyed.push_back({t == "folder", t == "file" || t == "note" || t == "link", &item->displayName, std::move(item)});
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
      if (a.folder && !b.folder) return true;
      if (a.fileNoteOrLink && b.folder) return false;
      return items::compareNames(*a.name, *b.name) == kOrderedAscending;
    });
    for (size_t i = 0; i < keyed.size(); ++i) (*folder_->contents)[i] = std::move(keyed[i].item);
    if (forSync_) {
      auto byDate = [](const std::shared_ptr<QZFile>& a, const std::shared_ptr<QZFile>& b) {
        return a->creationDate < b->creationDate;
      };
      for (auto& [k, list] : *folder_->md5Map) std::stable_sort(list.begin(), list.end(), byDate);
      for (auto& [k, list] : *folder_->filenameMap) std::stable_sort(list.begin(), list.end(), byDate);
    }
    return std::move(folder_);
  }

 private:
  void take(const std::string& id) { taken_.insert(idsNotKept_.emplace_back(id)); }

  const bool includeBox_, forSync_;
  std::shared_ptr<QZFolder> folder_;
  std::optional<ListingDates> dates_;
  // Ids seen so far, read in the records kept in contents (they stay put)
  // or, for entries not kept, in copies of their own.
  base::StringViewSet taken_;
  std::deque<std::string> idsNotKept_;
  Entry en_;
};

// The parse events of a listing's text: an entry's members are read straight
// into the fields it is read for (others are passed over), so neither the
// reply nor an entry stands as a tree.
class ListingEvents final : public QZValueEvents {
 public:
  ListingEvents(bool includeBox, bool forSync) : reader_(includeBox, forSync) {}

  bool null() override { return scalar([](json& slot) { slot = nullptr; }); }
  bool boolean(bool v) override { return scalar([v](json& slot) { slot = v; }); }
  bool number_integer(json::number_integer_t v) override { return scalar([v](json& slot) { slot = v; }); }
  bool number_unsigned(json::number_unsigned_t v) override { return scalar([v](json& slot) { slot = v; }); }
  bool number_float(json::number_float_t v, const json::string_t&) override {
    return scalar([v](json& slot) { slot = v; });
  }
  bool string(json::string_t& v) override {
    return scalar([&v](json& slot) {
      // The slot keeps its buffer from entry to entry.
      if (slot.is_string())
        slot.get_ref<std::string&>() = v;
      else
        slot = v;
    });
  }
  bool binary(json::binary_t&) override { return scalar([](json& slot) { slot = nullptr; }); }
  bool key(json::string_t& k) override {
    if (inEntry_ == 1) pending_ = keyOf(k);
    return true;
  }

  bool start_object(std::size_t) override { return nest(json::value_t::object); }
  bool end_object() override {
    if (inEntry_ > 0) {
      if (--inEntry_ == 0) {
        --depth_;
        stopped_ = !reader_.addFields();
      }
      return true;
    }
    --depth_;
    return true;
  }
  bool start_array(std::size_t) override {
    if (inEntry_ == 0 && depth_ == 0) {
      listing_ = true;
      reader_.begin(0);
      ++depth_;
      return true;
    }
    return nest(json::value_t::array);
  }
  bool end_array() override {
    if (inEntry_ > 0) {
      --inEntry_;
      return true;
    }
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

  // The record, whatever the value was (not an array: no entries).
  std::shared_ptr<QZFolder> folder() { return reader_.finish(); }
  std::any result() override {
    if (!listing_) return {};
    return folder();
  }

 private:
  bool atEntry() const { return listing_ && depth_ == 1 && !stopped_; }
  // A scalar: a member of the entry being read, or a listing entry that is
  // not an object (it ends the walk), or the whole reply.
  template <typename Set>
  bool scalar(Set set) {
    if (inEntry_ == 1) {
      if (pending_ >= 0) {
        set(slots_[pending_]);
        reader_.fields().at[pending_] = &slots_[pending_];
      }
      pending_ = -1;
    } else if (inEntry_ == 0 && atEntry()) {
      stopped_ = !reader_.add(json());
    }
    return true;
  }
  // An object or array opens: an entry, a member of one (kept only as its
  // kind: no field reads into it), or a listing entry that ends the walk.
  bool nest(json::value_t kind) {
    if (inEntry_ > 0) {
      if (inEntry_ == 1 && pending_ >= 0) {
        slots_[pending_] = kind;
        reader_.fields().at[pending_] = &slots_[pending_];
      }
      pending_ = -1;
      ++inEntry_;
      return true;
    }
    if (atEntry()) {
      if (kind == json::value_t::object) {
        auto& at = reader_.fields().at;
        std::fill(std::begin(at), std::end(at), nullptr);
        pending_ = -1;
        inEntry_ = 1;
        ++depth_;
        return true;
      }
      stopped_ = !reader_.add(json::array());
    }
    ++depth_;
    return true;
  }

  ListingReader reader_;
  int depth_ = 0;
  // Nesting within the entry being read: 1 at its own members.
  int inEntry_ = 0;
  int pending_ = -1;  // the field the member whose key came last reads into
  bool listing_ = false, stopped_ = false;
  json slots_[kKeyCount];
};

}  // namespace

std::shared_ptr<QZFolder> QZFolder::parseQZFolderUsingJSONValue(const nlohmann::json& value, bool shouldIncludeFileBox,
                                                                bool forSync) {
  ListingReader reader(shouldIncludeFileBox, forSync);
  if (value.is_array()) {
    reader.begin(value.size());
    for (const auto& e : value)
      if (!reader.add(e)) break;
  }
  return reader.finish();
}

std::shared_ptr<QZFolder> QZTreeViewFolder::QZFolderRepresentation() const {
  auto f = std::make_shared<QZFolder>();
  f->ID = folderID;
  f->displayName = displayName;
  f->filename = displayName;
  f->parentID = parentID;
  f->canUpload = canUpload.value_or(false);
  f->canDownload = canDownload.value_or(false);
  return f;
}

nlohmann::json QZTreeViewFolder::dictionaryRepresentation() const {
  json d = json::object();
  if (parentID) d["parentID"] = *parentID;
  if (displayName) d["displayName"] = *displayName;
  if (folderID) d["folderID"] = *folderID;
  if (children) {
    json list = json::array();
    for (const auto& c : *children) list.push_back(c ? c->dictionaryRepresentation() : json());
    d["children"] = std::move(list);
  }
  auto flag = [&](const char* k, const std::optional<bool>& v) {
    if (v) d[k] = *v;
  };
  flag("canUpload", canUpload);
  flag("canDownload", canDownload);
  flag("isFilled", isFilled);
  flag("isRoot", isRoot);
  flag("canCreateSubFolder", canCreateSubFolder);
  return d;
}

std::shared_ptr<QZFolder> QZFolder::parseQZFolderUsingJSONText(std::string_view text, bool shouldIncludeFileBox,
                                                               bool forSync) {
  ListingEvents events(shouldIncludeFileBox, forSync);
  if (!json::sax_parse(text.begin(), text.end(), &events)) return nullptr;
  return events.folder();
}

std::unique_ptr<QZValueEvents> QZFolder::listingEvents(bool shouldIncludeFileBox, bool forSync) {
  return std::make_unique<ListingEvents>(shouldIncludeFileBox, forSync);
}

}  // namespace qz
