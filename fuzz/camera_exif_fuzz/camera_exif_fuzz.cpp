// A camera picture's JPEG segments and its EXIF block: the block found,
// read, and put back into a JPEG, as a capture does.
#include <cstdint>
#include <vector>

#include "platform/camera_device.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<uint8_t> file(data, data + size);
  std::vector<uint8_t> exif = platform::jpegExifBlock(file);
  platform::ExifValues values = platform::readExifValues(exif);
  (void)values.find("Make");
  // The input taken as a block by itself too: the reader must not trust it.
  (void)platform::readExifValues(file);
  std::vector<uint8_t> again = platform::jpegWithExif(file, exif);
  (void)again;
  return 0;
}
