#pragma once
// A winstation driver that records what a one-channel driver writes, for
// the channel tests: it gives the channel's number for its one name,
// answers the largest-write query when told a size, refuses as many
// reservations as asked, and keeps every write's bytes in order. A write
// must follow its channel header on that channel and hold what the header
// announced (and at most maxWrite bytes when set), or the test fails.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "base/bytes.h"
#include "channels/vd/vd_frame.h"
#include "engine/core/status.h"

namespace recording_wd {

struct RecordingWd {
  const char* name = "";  // the channel name class 33 must be asked for
  uint16_t number = 0;    // and its answer
  uint16_t largestWrite = 0;  // class 16's answer; 0: refused (the driver takes 2,044)
  size_t maxWrite = 0;        // 0: any
  int refuseReserves = 0;     // reservations to refuse from now on
  bool header = false;
  uint16_t headerLength = 0;
  std::vector<uint8_t> appended, stream;
  size_t writes = 0;
  VdWriteHookProc hook = nullptr;
};
// Reset with the channel's name and number before every test.
inline RecordingWd gWd;

inline int32_t reserve(void*, uint16_t) {
  if (gWd.refuseReserves > 0) {
    --gWd.refuseReserves;
    return CLIENT_ERROR_NO_SPACE;
  }
  return 0;
}
inline int32_t append(void*, const uint8_t* b, uint16_t n) {
  gWd.appended.insert(gWd.appended.end(), b, b + n);
  return 0;
}
inline int32_t writeOut(void*) {
  EXPECT_TRUE(gWd.header);
  EXPECT_EQ(gWd.headerLength, gWd.appended.size());
  if (gWd.maxWrite) {
    EXPECT_LE(gWd.appended.size(), gWd.maxWrite);
  }
  gWd.stream.insert(gWd.stream.end(), gWd.appended.begin(), gWd.appended.end());
  gWd.appended.clear();
  gWd.header = false;
  ++gWd.writes;
  return 0;
}
inline int32_t header(void*, uint16_t channel, uint16_t length) {
  EXPECT_EQ(channel, gWd.number);
  gWd.header = true;
  gWd.headerLength = length;
  return 0;
}
inline int32_t query(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass == 33) {
    EXPECT_STREQ(static_cast<VdChannelQuery*>(info->buffer)->name, gWd.name);
    static_cast<VdChannelQuery*>(info->buffer)->number = int16_t(gWd.number);
    return 0;
  }
  if (info->infoClass == 16 && gWd.largestWrite && info->buffer && info->length >= 2) {
    base::storeLe16(static_cast<uint8_t*>(info->buffer), gWd.largestWrite);
    return 0;
  }
  return CLIENT_ERROR_BAD_PARAMETER;
}
inline int32_t set(void*, void* a, void*) {
  auto* info = static_cast<WdInformation*>(a);
  if (info->infoClass != 10) return 0;
  auto* h = static_cast<VdWriteHookRecord*>(info->buffer);
  gWd.hook = h->hook;
  h->wdContext = &gWd;
  h->outBufReserve = reserve;
  h->outBufAppend = append;
  h->outBufWrite = writeOut;
  h->appendVdHeader = header;
  return 0;
}
inline int32_t none(void*, void*, void*) { return 0; }

// Makes `wd` this winstation driver's link.
inline void attach(DllLink& wd) {
  static DllProc procs[8] = {none, none, none, none, none, none, query, set};
  wd.ProcCount = 8;
  wd.pProcedures = procs;
}

}  // namespace recording_wd
