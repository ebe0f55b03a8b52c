#pragma once
// The device's cameras. What they "see" comes from the folder the setting
// "CameraFolder" names: its "rear" and "front" sub-folders hold the
// pictures (.png, .jpg, .jpeg) and movies (.mp4, .mov, .m4v) each camera
// gives, in name order, one after another and round again. A camera is
// there when its folder holds a picture or a movie.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/image.h"

namespace platform {

enum class CameraPosition { Rear, Front };

struct CameraPicture {
  std::shared_ptr<const Image> image;
  // The picture file's EXIF block (the APP1 payload from "Exif\0\0" on),
  // empty when it carries none.
  std::vector<uint8_t> exif;
  std::filesystem::path file;
};

class CameraDevice {
 public:
  static constexpr const char* kFolderKey = "CameraFolder";

  static bool available(CameraPosition p);
  // The camera's next picture; nullopt (and why) when it has none or the
  // file does not decode.
  static std::optional<CameraPicture> takePicture(CameraPosition p, std::string* error = nullptr);
  // The camera's next movie file; nullopt when it has none.
  static std::optional<std::filesystem::path> recordMovie(CameraPosition p);
  // Starts every camera at its first file again (tests).
  static void rewind();
};

// The EXIF block of a JPEG file's APP1 segment, empty when there is none
// (or the file is no JPEG).
std::vector<uint8_t> jpegExifBlock(const std::vector<uint8_t>& jpeg);
// The JPEG with `exif` (as jpegExifBlock gives it) as its APP1 segment right
// after the start of image; the JPEG unchanged when `exif` is empty or too
// long for a segment.
std::vector<uint8_t> jpegWithExif(const std::vector<uint8_t>& jpeg, const std::vector<uint8_t>& exif);

// The values of an EXIF block by the names the picture's metadata
// dictionary gives them ("Make", "Model", "DateTimeOriginal",
// "ExposureTime", "ApertureValue", "FocalLength", "FocalLenIn35mmFilm",
// "Flash", "PixelXDimension", "PixelYDimension"), printed as the platform
// prints them: texts as they are, numbers in their shortest exact decimal
// form. "ISOSpeedRatings" is a list. A block libexif cannot read gives none.
struct ExifValues {
  std::map<std::string, std::string> values;
  std::vector<std::string> isoSpeedRatings;
  const std::string* find(const std::string& key) const;
};
ExifValues readExifValues(const std::vector<uint8_t>& exif);

}  // namespace platform
