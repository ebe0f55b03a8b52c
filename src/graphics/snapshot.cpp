// PNG snapshots: the session image goes through the platform's PNG encoder.

#include "graphics/snapshot.h"

#include "graphics/screen.h"
#include "platform/image.h"

// Turns a surface or the current session into PNG through an optional image from the screen layer;
// without one, encoding yields an empty vector and the savers return a message, so a caller must
// test the result.
std::vector<uint8_t> Snapshot_encodePng(const GBitmap* surface) {
  auto image = GA_MacAPI_CreateImageFromBitmap(surface);
  if (!image) return {};
  return image->encodePng();
}

std::string Snapshot_savePng(const GBitmap* surface, const std::filesystem::path& file) {
  auto image = GA_MacAPI_CreateImageFromBitmap(surface);
  if (!image) return "no surface pixels to snapshot";
  return image->savePng(file);
}

std::string Snapshot_saveSessionPng(const std::filesystem::path& file) {
  auto image = GA_MacAPI_CreateSessionImage();
  if (!image) return "no current session surface";
  return image->savePng(file);
}
