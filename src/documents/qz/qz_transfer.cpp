#include "documents/qz/qz_transfer.h"

#include <cstdio>
#include <filesystem>
#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>

#include "documents/qz/qz_connection.h"
#include "documents/qz/qz_user.h"
#include "documents/qz/qz_utils.h"
#include "platform/main_loop.h"

namespace qz {

void transferDebugLine(const std::string& line) {
  if (QZAPIFramework::sharedFramework().shouldDebugToConsole) std::fprintf(stderr, "%s\n", line.c_str());
}

bool QZTransferObject::isValidTransferObject() {
  bool ok = true;
  if (type == 0 && (!user || !user->isValidLogin())) ok = false;
  int32_t now = int32_t(QZUtils::getNowUnixTime());
  if (lastTimestamp < 0) lastTimestamp = now;
  if (dateCreated < 0) dateCreated = now;
  if (QZUtils::isStringNullOrEmpty(sourcePath) || QZUtils::isStringNullOrEmpty(destinationFileName) ||
      QZUtils::isStringNullOrEmpty(destinationFolderPath))
    ok = false;
  return ok;
}

bool QZDownloadFile::isValidTransferObject() {
  bool ok = QZTransferObject::isValidTransferObject();
  return ok && !QZUtils::isStringNullOrEmpty(qzid) &&
         (!QZUtils::isStringNullOrEmpty(location) || !QZUtils::isStringNullOrEmpty(sourceURL));
}

bool QZUploadFile::isValidTransferObject() {
  bool ok = QZTransferObject::isValidTransferObject();
  return ok && !QZUtils::isStringNullOrEmpty(destinationFolderID) &&
         !QZUtils::isStringNullOrEmpty(destinationFileName);
}

// Assets.

std::optional<std::string> assetFileExtension(const AssetSource::Asset& asset) {
  if (!asset.hasRepresentation || !asset.url) return std::nullopt;
  auto at = asset.url->find("ext=");
  if (at == std::string::npos) return std::nullopt;
  return asset.url->substr(at + 4);
}

std::shared_ptr<QZUploadFile> uploadFileRepresentationForAsset(
    const AssetSource::Asset& asset, std::shared_ptr<QZUser> user, const std::optional<std::string>& destinationFilename,
    const std::string& destinationFolderID, const std::optional<std::string>& details, bool shouldOverwriteOnUpload) {
  if (!asset.hasRepresentation || asset.size == 0 || !asset.url || !asset.type || !asset.creationDate) return nullptr;
  try {
    auto ext = assetFileExtension(asset);
    std::string name;
    if (destinationFilename) {
      name = *destinationFilename;
    } else {
      UErrorCode status = U_ZERO_ERROR;
      icu::SimpleDateFormat format(icu::UnicodeString("dd-MMM-yyyy.(hh.mm.ss)"), icu::Locale::getDefault(), status);
      if (U_FAILURE(status)) return nullptr;
      icu::UnicodeString out;
      format.format(UDate(double(*asset.creationDate) * 1000.0), out);
      std::string date;
      out.toUTF8String(date);
      std::string suffix = ext ? "." + *ext : std::string();
      const char* prefix = *asset.type == kAssetTypePhoto ? "photo-" : *asset.type == kAssetTypeVideo ? "capture-" : "unknown-";
      name = prefix + date + suffix;
    }
    auto f = std::make_shared<QZUploadFile>();
    f->ALAssetExtension = ext.value_or("");
    f->ALAssetType = asset.type;
    f->sourceFilename = asset.url;
    f->sourcePath = asset.url;
    f->destinationFileName = name;
    f->destinationFolderID = destinationFolderID;
    f->destinationFolderPath = destinationFolderID;
    f->details = details;
    f->lastTimestamp = int32_t(QZUtils::getNowUnixTime());
    f->dateCreated = f->lastTimestamp;
    f->shouldOverwriteOnUpload = shouldOverwriteOnUpload;
    f->user = std::move(user);
    f->totalBytes = asset.size;
    f->metadata = nlohmann::json{{"asset_create_date", *asset.creationDate}};
    return f;
  } catch (const std::exception& e) {
    transferDebugLine(std::string("Exception: ") + e.what());
    return nullptr;
  }
}

std::string FolderAssetSource::urlForFile(const std::string& name) {
  auto dot = name.rfind('.');
  std::string url = std::string(kAssetURLScheme) + name;
  if (dot != std::string::npos) url += "?ext=" + name.substr(dot + 1);
  return url;
}

std::optional<std::string> FolderAssetSource::pathFor(const std::string& url) const {
  std::string prefix = kAssetURLScheme;
  if (url.rfind(prefix, 0) != 0) return std::nullopt;
  std::string name = url.substr(prefix.size());
  name = name.substr(0, name.find('?'));
  // One file of the folder, nothing outside it.
  if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return std::nullopt;
  return folder_ + "/" + name;
}

std::optional<AssetSource::Asset> FolderAssetSource::assetForURL(const std::string& url) {
  auto path = pathFor(url);
  if (!path) return std::nullopt;
  struct stat st {};
  if (::stat(path->c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  Asset a;
  a.size = uint64_t(st.st_size);
  a.url = url;
  std::string lower;
  if (auto at = url.find("ext="); at != std::string::npos) lower = url.substr(at + 4);
  for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
  a.type = (lower == "jpg" || lower == "jpeg" || lower == "png" || lower == "heic") ? kAssetTypePhoto
           : (lower == "mov" || lower == "mp4")                                     ? kAssetTypeVideo
                                                                                    : "ALAssetTypeUnknown";
  a.creationDate = int64_t(st.st_mtime);
  return a;
}

std::optional<std::vector<uint8_t>> FolderAssetSource::read(const std::string& url, uint64_t offset, size_t length) {
  auto path = pathFor(url);
  if (!path) return std::nullopt;
  int fd = ::open(path->c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::vector<uint8_t> out(length);
  ssize_t n = ::pread(fd, out.data(), length, off_t(offset));
  ::close(fd);
  if (n < 0) return std::nullopt;
  out.resize(size_t(n));
  return out;
}

// The task base.

void QZNetworkTask::updateWithProgress(float progress) {
  if (!delegate()) return;
  float current = currentProgress_.load();
  if (!(progress - current > 0.015f || progress == 0.0f)) return;
  currentProgress_.store(progress);
  auto self = shared_from_this();
  platform::MainLoop::main().post([self, progress] {
    if (auto* d = self->delegate()) d->networkTaskUpdatedWithProgress(self.get(), progress);
  });
}

void QZNetworkTask::finishWithError(const std::string& text) {
  if (!delegate()) return;
  auto self = shared_from_this();
  platform::MainLoop::main().post([self, text] {
    if (auto* d = self->delegate()) d->networkTaskFinishedWithError(self.get(), text);
  });
}

void QZNetworkTask::finishWithSuccess(bool complete) {
  if (!delegate()) return;
  auto self = shared_from_this();
  platform::MainLoop::main().post([self, complete] {
    if (auto* d = self->delegate()) d->networkTaskFinishedSuccessfully(self.get(), complete);
  });
}

}  // namespace qz
