// The multimedia log's configuration: any bytes as "QuavaTraceConfig.plist"
// (XML or binary property list). Output stays off so nothing is written.
#include <cstddef>
#include <cstdint>

#include "channels/multimedia/quava_log.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  QuavaLogApplyConfig(data, size);
  QUAVALogSetFileEnabled(false);
  QUAVALogSetConsoleEnabled(false);
  QuavaTraceCatDetail(int(size % 12) - 1, "level %d", QuavaLogLevel(int(size % 10)));
  return 0;
}
