#pragma once
// One icon download of a resource-list refresh: the image hash shared by the
// records that show the icon, the URL as the server gave it and as it is
// requested, the downloaded data, and those records.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "store/apps/morvath_app_resource.h"

class ResourceImageTaskData {
 public:
  using Bytes = std::vector<uint8_t>;
  ResourceImageTaskData(std::string imageHash, std::string imageURL, std::string translatedImageURL)
      : imageHash(std::move(imageHash)), imageURL(std::move(imageURL)),
        translatedImageURL(std::move(translatedImageURL)) {}

  const std::string imageHash, imageURL, translatedImageURL;
  // Filled while the refresh builds the batch, read-only once it is dispatched.
  std::vector<std::shared_ptr<MorvathAppResource>> resourcesArray;

  // None until a download ended with an icon. Written on a queue thread,
  // read by the batch's completion.
  std::optional<Bytes> pngIconData() const {
    std::lock_guard lk(mu_);
    return pngIconData_;
  }
  void setPngIconData(std::optional<Bytes> data) {
    std::lock_guard lk(mu_);
    pngIconData_ = std::move(data);
  }

 private:
  mutable std::mutex mu_;
  std::optional<Bytes> pngIconData_;
};
