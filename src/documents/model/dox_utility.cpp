#include "documents/model/dox_utility.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>

#include <nlohmann/json.hpp>
#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include "documents/model/stowbox_controller.h"
#include "documents/model/stowbox_model.h"
#include "documents/model/stowbox_node.h"
#include "platform/file_api.h"
#include "platform/host_paths.h"
#include "platform/localized_strings.h"
#include "platform/main_loop.h"
#include "platform/private_files.h"
#include "platform/resource_images.h"
#include "platform/ui/alert.h"
#include "runtime/log/orv_log.h"
#include "store/list_file.h"

using namespace qz;

namespace fs = std::filesystem;

namespace {

void debugLog(const char* function, const std::string& line) {
  if (OrvLogGetLogLevel() > 5) OrvLog("DOXUtility", 6, 2, __FILE__, function, __LINE__, "%@", line.c_str());
}

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return icu::UnicodeString::fromUTF8(a).caseCompare(icu::UnicodeString::fromUTF8(b), U_FOLD_CASE_DEFAULT) == 0;
}

std::string format2f(double v, const char* unit) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4.2f %s", v, unit);
  return buf;
}

nlohmann::json editableEntries(const std::string& blob) {
  auto parsed = DOXUtility_parseJSONString(blob);
  if (parsed && parsed->is_object()) {
    auto it = parsed->find("value");
    if (it != parsed->end() && it->is_array() && !it->empty()) return *it;
  }
  return nlohmann::json::array();
}

std::string blobWith(nlohmann::json entries) {
  nlohmann::json out = nlohmann::json::object();
  out["error"] = false;
  out["value"] = std::move(entries);
  return out.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool entryHasID(const nlohmann::json& entry, const std::string& folderID) {
  if (!entry.is_object()) return false;
  auto it = entry.find("Id");
  return it != entry.end() && it->is_string() && equalsIgnoringCase(it->get<std::string>(), folderID);
}

bool isNoSuchFile(const std::error_code& ec) { return ec == std::errc::no_such_file_or_directory; }

}  // namespace

std::string DOXUtility_sizeString(uint64_t bytes) {
  static const char* kUnits[] = {"B", "KB", "MB", "GB", "TB"};
  if (bytes <= 1024) return format2f(double(bytes), "B");
  double value = double(bytes);
  int divisions = 0;
  while (value > 1024) {
    value /= 1024;
    ++divisions;
  }
  if (divisions <= 4) return format2f(value, kUnits[divisions]);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%4.2llu %s", static_cast<unsigned long long>(bytes), "B");
  return buf;
}

std::string DOXUtility_removeSpaces(const std::string& text) {
  std::string out;
  for (char c : text)
    if (c != ' ') out += c;
  return out;
}

platform::Image DOXUtility_scaledImage(const platform::Image& image, float width, float height) {
  int w = std::max(0, int(std::lround(width))), h = std::max(0, int(std::lround(height)));
  platform::Image out(w, h);
  if (image.empty()) return out;
  for (int y = 0; y < h; ++y) {
    int sy = std::min(image.height - 1, int((int64_t(y) * image.height) / h));
    for (int x = 0; x < w; ++x) {
      int sx = std::min(image.width - 1, int((int64_t(x) * image.width) / w));
      std::copy_n(image.pixel(sx, sy), 4, out.pixel(x, y));
    }
  }
  return out;
}

void DOXUtility_createLocalFolder(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(path, ec))) return;
  debugLog(__func__, "creating folder=" + path.string());
  platform::makePrivateDirectories(path);
}

fs::path DOXUtility_localRootFolder() { return platform::HostPaths::documents() / "dox"; }

std::optional<fs::path> DOXUtility_localUserFolder(const std::string& userID) {
  if (!platform::isSinglePathComponent(userID)) return std::nullopt;
  fs::path root = DOXUtility_localRootFolder();
  DOXUtility_createLocalFolder(root);
  return platform::confinedDirectory(root, userID);
}

std::optional<fs::path> DOXUtility_pathInFolder(const fs::path& folder, const std::string& name) {
  if (!platform::isSinglePathComponent(name)) return std::nullopt;
  return folder / name;
}

std::string DOXUtility_iconNameForType(const std::optional<std::string>& typeGiven) {
  static const std::map<std::string, std::string> kTable = {
      {"img", "img.png"},
      {"mp3", "mp3.png"},
      {"unknown", "icon_doc_100_percent_large.png"},
      {"doc", "wrd.png"},
      {"docx", "wrd.png"},
      {"xls", "xl.png"},
      {"xlsx", "xl.png"},
      {"ppt", "ppt.png"},
      {"pptx", "ppt.png"},
      {"pdf", "pdf.png"},
      {"mov", "movie.png"},
      {"mp4", "icon_mp4_big.png"},
      {"wav", "icon_mp4_big.png"},
      {"wmv", "icon_mp4_big.png"},
      {"vsd", "icon_vsd_big.png"},
      {"exe", "exe.png"},
      {"rar", "icon_rar_big.png"},
      {"zip", "zip.png"},
      {"txt", "txt.png"},
      {"folder", "icon_folder_blue.png"},
      {"DOXFolderIcon_ReadWrite", "icon_folder_large_blue_write.png"},
  };
  if (!typeGiven || equalsIgnoringCase(*typeGiven, "DOXFolderIcon_ReadOnly")) return kTable.at("folder");
  if (equalsIgnoringCase(*typeGiven, "DOXFolderIcon_ReadWrite")) return kTable.at("DOXFolderIcon_ReadWrite");
  std::string lower;
  for (char c : *typeGiven) lower += char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  if (lower == "png" || lower == "jpg" || lower == "gif") return kTable.at("img");
  static const char* kOwn[] = {"mp3", "wav", "wmv", "mov",  "mp4", "exe",  "rar", "zip", "doc",
                               "docx", "xls", "xlsx", "ppt", "pptx", "vsd", "pdf", "txt"};
  for (const char* own : kOwn)
    if (lower == own) return kTable.at(own);
  return kTable.at("unknown");
}

std::shared_ptr<const platform::Image> DOXUtility_iconForType(const std::optional<std::string>& type) {
  // Loaded once per name for the life of the process.
  static std::mutex mu;
  static std::map<std::string, std::shared_ptr<const platform::Image>> images;
  std::string name = DOXUtility_iconNameForType(type);
  std::lock_guard lock(mu);
  auto it = images.find(name);
  if (it == images.end()) it = images.emplace(name, platform::resourceImage(name)).first;
  return it->second;
}

std::string DOXUtility_dateText(int64_t unixSeconds) {
  std::unique_ptr<icu::DateFormat> f(
      icu::DateFormat::createDateTimeInstance(icu::DateFormat::kFull, icu::DateFormat::kLong, icu::Locale::getDefault()));
  if (!f) return {};
  icu::UnicodeString out;
  f->format(UDate(double(unixSeconds) * 1000.0), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}

namespace {
std::string formatted(icu::DateFormat* f, int64_t unixSeconds) {
  std::unique_ptr<icu::DateFormat> own(f);
  if (!own) return {};
  icu::UnicodeString out;
  own->format(UDate(double(unixSeconds) * 1000.0), out);
  std::string text;
  out.toUTF8String(text);
  return text;
}
}  // namespace

std::string DOXUtility_fullDateText(int64_t unixSeconds) {
  return formatted(icu::DateFormat::createDateInstance(icu::DateFormat::kFull, icu::Locale::getDefault()), unixSeconds);
}

std::string DOXUtility_longTimeText(int64_t unixSeconds) {
  return formatted(icu::DateFormat::createTimeInstance(icu::DateFormat::kLong, icu::Locale::getDefault()), unixSeconds);
}

std::string DOXUtility_lastModifiedText(int64_t unixSeconds) {
  return platform::LocalizedStrings::main().localizedString("LastModified") + " " + DOXUtility_dateText(unixSeconds);
}

std::optional<nlohmann::json> DOXUtility_parseJSONString(const std::string& text) {
  bool tooDeep = false;
  nlohmann::json::parser_callback_t limit = [&tooDeep](int depth, nlohmann::json::parse_event_t, nlohmann::json&) {
    if (depth > 512) tooDeep = true;
    return !tooDeep;
  };
  nlohmann::json j = nlohmann::json::parse(text, limit, false);
  if (tooDeep || j.is_discarded()) return std::nullopt;
  return j;
}

std::string DOXUtility_removeFromConfigBlob(const std::string& blob, const std::string& folderID) {
  nlohmann::json entries = editableEntries(blob);
  for (auto it = entries.begin(); it != entries.end(); ++it) {
    if (entryHasID(*it, folderID)) {
      entries.erase(it);
      break;
    }
  }
  return blobWith(std::move(entries));
}

std::string DOXUtility_addToConfigBlob(const std::string& blob, const std::string& folderID, const std::string& name) {
  nlohmann::json entries = editableEntries(blob);
  for (auto& entry : entries) {
    if (entryHasID(entry, folderID)) {
      entry["Name"] = name;
      return blobWith(std::move(entries));
    }
  }
  entries.push_back({{"Id", folderID}, {"Name", name}});
  return blobWith(std::move(entries));
}

void DOXUtility_setWritable(const fs::path& path, bool writable) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) return;  // never through a link
  mode_t mode = S_ISDIR(st.st_mode) ? (writable ? 0700 : 0500) : (writable ? 0600 : 0400);
  ::chmod(path.c_str(), mode);
}

bool DOXUtility_clearFolder(const fs::path& path) {
  std::error_code ec;
  fs::directory_iterator it(path, ec);
  if (ec) return !isNoSuchFile(ec);
  std::vector<fs::path> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    entries.push_back(it->path());
  }
  bool failed = bool(ec);
  for (const auto& entry : entries) {
    DOXUtility_setWritable(entry, true);
    std::error_code rc;
    fs::remove_all(entry, rc);
    if (rc && !isNoSuchFile(rc)) failed = true;
  }
  return failed;
}

bool DOXUtility_performWipe(const std::string&) {
  debugLog(__func__, "Entry.");
  bool failed = DOXUtility_clearFolder(platform::HostPaths::documents());
  debugLog(__func__, "Exit.");
  return failed;
}

bool DOXUtility_SSOWipe() {
  debugLog(__func__, "Entry.");
  bool a = DOXUtility_clearFolder(platform::HostPaths::library() / "Stores");
  bool b = DOXUtility_clearFolder(platform::HostPaths::library() / "DocsStore");
  debugLog(__func__, "Exit.");
  return a || b;
}

bool DOXUtility_performWipe_user(const std::string& userID) {
  debugLog(__func__, "Entry.");
  auto folder = DOXUtility_localUserFolder(userID);
  bool failed = !folder || DOXUtility_clearFolder(*folder);
  debugLog(__func__, "Exit.");
  return failed;
}

bool DOXUtility_performWipe_otherUsers(const std::string& userID) {
  std::error_code ec;
  fs::directory_iterator it(DOXUtility_localRootFolder(), ec);
  if (ec) return !isNoSuchFile(ec);
  std::vector<std::string> names;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return true;
    names.push_back(it->path().filename().string());
  }
  bool failed = false;
  for (const auto& name : names)
    if (!equalsIgnoringCase(name, userID) && DOXUtility_performWipe_user(name)) failed = true;
  return failed;
}

bool DOXUtility_isValidEmail(const std::string& text) {
  // [A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\.[A-Za-z]{2,} matched by hand: neither
  // side may hold "@", so there is exactly one, and only the last dot can
  // start an all-letter ending.
  auto at = text.find('@');
  if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos) return false;
  auto isAlpha = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  for (size_t i = 0; i < at; ++i) {
    char c = text[i];
    if (!(isAlpha(c) || isDigit(c) || c == '.' || c == '_' || c == '%' || c == '+' || c == '-')) return false;
  }
  std::string domain = text.substr(at + 1);
  for (char c : domain)
    if (!(isAlpha(c) || isDigit(c) || c == '.' || c == '-')) return false;
  auto dot = domain.rfind('.');
  if (dot == std::string::npos || dot == 0 || domain.size() - dot - 1 < 2) return false;
  for (size_t i = dot + 1; i < domain.size(); ++i)
    if (!isAlpha(domain[i])) return false;
  return true;
}

std::vector<StowboxNodeRef> DOXUtility_sortedNodes(int mode, bool foldersFirst, const std::vector<StowboxNodeRef>& nodes,
                                                   StowboxModel* model) {
  std::vector<StowboxNodeRef> out = nodes;
  auto less = [&](const StowboxNodeRef& a, const StowboxNodeRef& b) {
    if (!a || !b || !model) return false;
    auto ea = model->resolve(a), eb = model->resolve(b);
    if (!ea || !eb) return false;
    bool fa = a->type() == StowboxNode::kFolder, fb = b->type() == StowboxNode::kFolder;
    if (fa != fb) return foldersFirst ? fa : fb;
    if (mode == 2 || mode == 3) {
      int c = icu::UnicodeString::fromUTF8(ea->displayName)
                  .caseCompare(icu::UnicodeString::fromUTF8(eb->displayName), U_FOLD_CASE_DEFAULT);
      return mode == 2 ? c > 0 : c < 0;
    }
    if (mode == 0) return ea->creationDate > eb->creationDate;
    return ea->creationDate < eb->creationDate;
  };
  // The order is not strict (unresolved items equal everything), so a merge
  // sort, which stays in bounds whatever the comparison does.
  std::stable_sort(out.begin(), out.end(), less);
  return out;
}

StowboxErrorRef DOXUtility_newStowboxController(StowboxModel* model, std::shared_ptr<StowboxController>* facade) {
  debugLog(__func__, "Entry.");
  StowboxErrorRef result = StowboxError::success();
  *facade = StowboxController::newControllerFromCachedQZUser();
  if (!*facade) {
    result = model ? model->reAuthenticateWithSubdomain() : StowboxError::createWithKind(StowboxError::kNotLoggedIn);
    if (result && result->errorKind() == 0) *facade = StowboxController::newControllerFromCachedQZUser();
  }
  debugLog(__func__, "Exit.");
  return result;
}

namespace {
std::atomic<int> gDamageAlerts{0};
}  // namespace

fs::path DOXUtility_setAsideDamagedFile(const fs::path& file, const std::string& why) {
  fs::path keptAs;
  std::string kept = storefile::keepAside(file, &keptAs);
  if (kept.empty())
    OrvLog("DOXUtility", 2, 2, __FILE__, __func__, __LINE__, "%s does not decode (%s); kept as %s.", file.c_str(),
           why.c_str(), keptAs.c_str());
  else
    OrvLog("DOXUtility", 2, 2, __FILE__, __func__, __LINE__, "%s does not decode (%s): %s", file.c_str(),
           why.c_str(), kept.c_str());
  int none = 0;
  if (gDamageAlerts.compare_exchange_strong(none, 1)) {
    auto alert = std::make_shared<platform::ui::AlertView>(
        platform::localizedString("DocsFilesDamagedTitle"), platform::localizedString("DocsFilesDamagedText"),
        nullptr, std::string(), std::vector<std::string>{platform::localizedString("OkButtonText")});
    platform::MainLoop::main().post([alert] { platform::ui::AlertView::showUntilDismissed(alert); });
  }
  return kept.empty() ? keptAs : fs::path();
}

int DOXUtility_damageAlertsPosted() { return gDamageAlerts.load(); }

void DOXUtility_resetDamageAlertForTesting() { gDamageAlerts = 0; }
