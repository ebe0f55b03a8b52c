#include "documents/qz/qz_search.h"

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/timezone.h>

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "documents/qz/qz_json.h"
#include "documents/qz/qz_utils.h"

namespace qz {

using nlohmann::json;

std::vector<std::shared_ptr<QZContact>> QZContact::parseContactListFromJSONArray(const nlohmann::json& array) {
  std::vector<std::shared_ptr<QZContact>> out;
  if (!array.is_array()) return out;
  for (const auto& e : array) {
    if (!e.is_object()) {
      items::debugLine("QZContact(parseContactListFromJSONArray): ERROR - JSON parse error:\nelement is not an object");
      return {};
    }
    auto c = std::make_shared<QZContact>();
    c->name = stringForKey(e, "name");
    c->primaryEmailAddress = stringForKey(e, "primaryemail");
    c->userID = stringForKey(e, "id");
    c->company = stringForKey(e, "company");
    const auto& mail = c->primaryEmailAddress;
    c->isGroup = !QZUtils::isStringNullOrEmpty(mail) && mail->find('@') == std::string::npos && (*mail)[0] == 'g';
    out.push_back(std::move(c));
  }
  return out;
}

QZContact::SortDescriptor QZContact::getQZContactSortDescriptor() {
  SortDescriptor d;
  d.comparator = [](const QZContact& a, const QZContact& b) {
    if (a.isGroup != b.isGroup) return a.isGroup ? kOrderedAscending : kOrderedDescending;
    return items::compareNames(a.name, b.name);
  };
  return d;
}

void QZContact::SortDescriptor::sort(std::vector<std::shared_ptr<QZContact>>& list) const {
  auto want = ascending ? kOrderedAscending : kOrderedDescending;
  std::stable_sort(list.begin(), list.end(),
                   [&](const auto& a, const auto& b) { return comparator(*a, *b) == want; });
}

nlohmann::json QZContact::dictionaryRepresentation() const {
  json d = json::object();
  if (name) d["name"] = *name;
  if (primaryEmailAddress) d["primaryEmailAddress"] = *primaryEmailAddress;
  if (userID) d["userID"] = *userID;
  if (company) d["company"] = *company;
  d["isGroup"] = isGroup;
  return d;
}

namespace {

// "M/d/yyyy h:mm:s a" in the device's locale and time zone, made once per parse.
class SearchDates {
 public:
  SearchDates() {
    ::tzset();
    UErrorCode status = U_ZERO_ERROR;
    format_ = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("M/d/yyyy h:mm:s a"),
                                                     icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
      format_.reset();
      return;
    }
    std::unique_ptr<icu::TimeZone> zone(icu::TimeZone::detectHostTimeZone());
    if (zone) format_->setTimeZone(*zone);
    format_->setLenient(false);
  }
  int32_t read(const std::optional<std::string>& text) {
    if (!text || !format_) return 0;
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(*text);
    icu::ParsePosition pos(0);
    UDate ms = format_->parse(u, pos);
    if (pos.getIndex() == 0 || pos.getIndex() != u.length() || U_FAILURE(status)) return 0;
    double s = ms / 1000.0;
    if (!(s > double(INT32_MIN) && s < double(INT32_MAX))) return 0;
    return int32_t(s);
  }

 private:
  std::unique_ptr<icu::SimpleDateFormat> format_;
};

}  // namespace

std::vector<QZItem> QZSearchResults::parseSearchResultsUsingJSONArray(const nlohmann::json& array,
                                                                      QZSearchResults* output,
                                                                      bool shouldFilterOutVersions) {
  std::vector<QZItem> results;
  if (!array.is_array()) return results;
  SearchDates dates;
  std::unordered_set<std::string> taken;
  std::unordered_map<std::string, QZItem> byStream;
  for (size_t i = 0, n = array.size(); i < n; ++i) {
    const json& e = array[i];
    if (!e.is_object()) {
      items::debugLine(
          "QZSearchResults (parseSearchResultsUsingJSONArray:outputSearchResults:andShouldFilterOutVersions:): "
          "element is not an object");
      return {};
    }
    if (auto it = e.find("partialResults"); it != e.end()) {
      if (output) {
        const json* v = &*it;
        bool truth = false;
        if (v->is_boolean()) truth = v->get<bool>();
        else if (v->is_number()) truth = v->get<double>() != 0;
        else if (v->is_string()) {
          // A text's boolean value: a leading Y, y, T, t or non-zero digit.
          const auto& s = v->get_ref<const std::string&>();
          size_t k = s.find_first_not_of(" \t\n+-0");
          truth = k != std::string::npos && std::string("YyTt123456789").find(s[k]) != std::string::npos;
        }
        output->partialResultsReturned = truth;
      }
      continue;
    }
    auto parentID = stringForKey(e, "parentid");
    if (parentID && *parentID == "box") continue;
    auto id = stringForKey(e, "id");
    if (id && taken.count(*id)) continue;
    auto type = items::lowerString(e, "type");
    const std::string t = type.value_or("");
    QZItem item;
    auto size = items::unsignedValue(objectForKey(e, "size", {JsonClass::String, JsonClass::Number}));
    if (t == "folder") {
      auto f = std::make_shared<QZFolder>();
      f->canDelete = flagForKey(e, "candelete").value_or(false);
      f->canUpload = flagForKey(e, "canupload").value_or(false);
      f->canManagePermissions = flagForKey(e, "canmanagepermissions").value_or(false);
      f->numberOfFiles = items::unsignedValue(objectForKey(e, "filecount", {JsonClass::String, JsonClass::Number}));
      f->size = size;
      item = f;
    } else if (t == "link") {
      auto l = std::make_shared<QZLink>();
      l->url = stringForKey(e, "url");
      item = l;
    } else if (t == "note") {
      item = std::make_shared<QZNote>();
    } else {
      auto f = std::make_shared<QZFile>();
      f->size = size;
      f->MD5 = items::lowerString(e, "md5");
      f->thumb600 = stringForKey(e, "thumb600");
      item = f;
    }
    auto created = stringForKey(e, "creationdate");
    item->creationDateString = created;
    item->creatorName = items::creatorName(e);
    item->details = stringForKey(e, "details");
    item->displayName = stringForKey(e, "displayname");
    item->filename = stringForKey(e, "filename");
    item->grandparentID = stringForKey(e, "grandparentid");
    item->ID = id;
    item->parentID = parentID;
    item->parentName = stringForKey(e, "parentname");
    item->type = type;
    item->rank = items::floatValue(objectForKey(e, "rank", {JsonClass::String, JsonClass::Number}));
    item->parentSemanticPath = stringForKey(e, "parentsemanticpath");
    item->canDownload = flagForKey(e, "candownload").value_or(false);
    item->canView = flagForKey(e, "canview").value_or(false);
    item->streamID = stringForKey(e, "streamid");
    item->creationDate = dates.read(created);

    if (!shouldFilterOutVersions) {
      results.push_back(item);
    } else if (item->streamID) {
      auto held = byStream.find(*item->streamID);
      if (held == byStream.end()) {
        byStream.emplace(*item->streamID, item);
        results.push_back(item);
      } else if (item->creationDate > held->second->creationDate) {
        results.erase(std::find(results.begin(), results.end(), held->second));
        held->second = item;
        results.push_back(item);
      }
    } else {
      results.push_back(item);
    }
    if (id) taken.insert(*id);
  }
  std::stable_sort(results.begin(), results.end(), [](const QZItem& a, const QZItem& b) {
    if (a->rank != b->rank) return a->rank < b->rank;
    return items::compareNames(a->displayName, b->displayName) == kOrderedAscending;
  });
  return results;
}

nlohmann::json QZSearchResults::dictionaryRepresentation() const {
  json d = json::object();
  if (searchQuery) d["searchQuery"] = *searchQuery;
  if (results) {
    json list = json::array();
    for (const auto& r : *results) list.push_back(r->dictionaryRepresentation());
    d["results"] = std::move(list);
  }
  if (partialResultsReturned) d["partialResultsReturned"] = *partialResultsReturned;
  return d;
}

bool QZSearchRequest::isValidRequest() {
  return QZAPIRequest::isValidRequest() && !QZUtils::isStringNullOrEmpty(searchQuery);
}

std::optional<std::string> QZSearchRequest::getURLString() {
  if (!isValidRequest()) return std::nullopt;
  return getURLStringWithPath(kPathSearch);
}

std::optional<QZParameters> QZSearchRequest::getHeaders() {
  if (!isValidRequest()) return std::nullopt;
  QZParameters p;
  p.set("authid", getAuthID());
  p.set("query", urlEncoded(*searchQuery));
  p.set("showpartial", shouldReturnPartialResults.value_or(false) ? "true" : "false");
  p.set("op", "search");
  p.set("fmt", "json");
  if (auto tz = getTimeZoneParameter()) p.set("tz", *tz);
  return p;
}

std::any QZSearchRequest::parseResponseFromJSONValue(const nlohmann::json& value) {
  if (!value.is_array()) return {};
  auto r = std::make_shared<QZSearchResults>();
  r->results = QZSearchResults::parseSearchResultsUsingJSONArray(value, r.get(), shouldFilterOutVersions.value_or(false));
  r->searchQuery = searchQuery;
  return r;
}

}  // namespace qz
