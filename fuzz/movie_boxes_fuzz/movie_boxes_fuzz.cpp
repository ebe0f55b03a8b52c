// A movie file's boxes: duration, time scale and picture size.
#include <cstdint>
#include <span>

#include "platform/movie_boxes.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string error;
  auto facts = platform::readMovieBoxes(std::span<const uint8_t>(data, size), &error);
  if (facts) (void)facts->seconds();
  return 0;
}
