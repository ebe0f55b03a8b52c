#pragma once
// What the engine's files share among themselves: the trace class, a file
// opened through the engine's file layer, and the common cache-file header.

#include <cstdint>
#include <string>
#include <vector>

#include "font/zl_engine.h"
#include "platform/file_api.h"
#include "runtime/log/trace.h"

constexpr int kTraceZlFont = 0x400;
#define ZL_TRACE(format, ...) RXP_TRACE(kTraceZlFont, 1, format __VA_OPT__(, ) __VA_ARGS__)

namespace zl {

// A cache file for reading or writing; closed when it goes.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() { close(); }
  bool openRead(const std::string& path) { return File_openShared(path.c_str(), kFileAccessRead, kFileShareDenyWrite, &h_) == 0; }
  bool openWrite(const std::string& path) { return File_openShared(path.c_str(), kFileAccessCreate, kFileShareDenyWrite, &h_) == 0; }
  bool read(void* out, uint32_t n) {
    uint32_t got = 0;
    return h_ && File_read(h_, n, &got, out) == 0 && got == n;
  }
  bool read32(uint32_t* v);
  bool write(const void* data, uint32_t n) {
    uint32_t put = 0;
    return h_ && File_write(h_, n, &put, data) == 0 && put == n;
  }
  bool write32(uint32_t v);
  // The whole rest of the file, at most `limit` bytes; false when longer.
  bool readRest(std::vector<uint8_t>* out, uint32_t limit);
  void close() {
    if (h_) File_close(&h_);
    h_ = nullptr;
  }

 private:
  FileHandle h_ = nullptr;
};

// True when the stream starts with "CALA", "1301".
bool readCommonHeader(File& f);
bool writeCommonHeader(File& f);

// Whether the disk budget holds `bytes`; charging takes them from it (the
// volume's free space is only compared, never charged).
bool diskHolds(uint32_t bytes);
void chargeDisk(uint32_t bytes);

// Font side: forget everything (exit); keyboard side has its own reset.
void fontsReset();
void rangesReset();
void languagesReset();
// The start-up scans' callbacks.
bool fontCacheCallback(void* context, const char* name);
bool langListCallback(void* context, const char* name);
void destroyMemoryContext();

}  // namespace zl
